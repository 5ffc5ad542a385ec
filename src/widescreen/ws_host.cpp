// The widescreen state the host frame reads: the native-wide extension of
// the frame, the displayed width and the debug record.
#include "widescreen/ws_host.h"

#include <cstring>

#include "widescreen/widescreen.h"
#include "widescreen/ws_backdrop_cover.h"
#include "widescreen/ws_census.h"
#include "widescreen/ws_cone.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_ui_prepass.h"
#include "widescreen/ws_view.h"

int g_ws_native_wide = 0;
uint32_t g_ws_anchor_addr = 0;
int g_ws_hud_sprt = 0;
int g_ws_engaged = 0;
int g_ws_projection_mode = -1;
int g_ws_adaptive_view = 0;
int g_ws_adaptive_max_num = 0;
int g_ws_adaptive_max_den = 0;

void gpu_ws_get_debug(WsDebugInfo* out) {
  if (!out) return;
  // Clearing the record first gives the fields not assigned below, such as reserved0 and
  // reserved1, a fixed value of 0.
  std::memset(out, 0, sizeof *out);
  WsDebugInfo& d = *out;
  d.configured = ws_xnum != ws_xden ? 1 : 0;
  d.active = d.configured && !ws_shown_native_43() ? 1 : 0;
  d.game_mode = ws_game_mode();
  // Taking this record is not a pure read: outside mode 0, unless the native-scene predicate
  // answers first, this call runs the scene decision, which can set or drop the scene latch.
  d.present_native_43 = gpu_ws_present_native_43();
  int margin_active = 0;
  ws_margin_debug(&d.x_margin, &d.activation_margin, &margin_active);
  d.squash[0] = ws_xnum;
  d.squash[1] = ws_xden;
  d.mode = ws_mode;
  d.nw_extra = ws_nw_extra();
  d.view_anchor = ws_view_enabled();
  const WsView v = ws_view_current();
  d.view_left = v.left;
  d.view_right = v.right;
  d.view_shift = v.shift;
  d.view_padding[0] = v.left_spare;
  d.view_padding[1] = v.right_spare;
  d.cur_frame = ws_frame_now();
  d.bg2d_generations = g_bg2d_host_generation;
  // Stamps are signed 32-bit frame numbers, and the cast shows a negative one as a huge value: a
  // stamp reset at frame 0 holds -1000 and is reported as 4294966296.
  d.last_tag_frame = static_cast<uint32_t>(ws_last_tag_stamp);
  d.last_3d_frame = static_cast<uint32_t>(ws_gpu_last_3d_stamp());
  d.gte_verts = static_cast<uint32_t>(ws_gte_prev_verts);
  // This field and last_ovh_frame report the sustained stamps, not ws_last_world3d_stamp and
  // ws_last_ovh_stamp.
  d.last_world3d_frame = static_cast<uint32_t>(ws_sust_world3d_stamp);
  d.ovh_prims = static_cast<uint32_t>(ws_ovh_prev);
  d.last_ovh_frame = static_cast<uint32_t>(ws_sust_ovh_stamp);
  d.auto_ui.configured = ws_auto_ui_squash;
  d.auto_ui.in_place = ws_auto_ui_in_place;
  d.auto_ui.dense = ws_auto_ui_dense;
  d.auto_ui.ot_rank = ws_ui_prepass_rank;
  d.candidates = ws_auto_ui_candidate_count;
  d.transforms = ws_auto_ui_transform_count;
  uint64_t cone[8];
  // The totals come back by position, so the indices below must stay in step with the order
  // ws_cone_totals writes; the queue high-water marks go straight into the record.
  ws_cone_totals(cone, d.aspect_cone.queue_highwater);
  d.aspect_cone.calls = cone[0];
  d.aspect_cone.identity_43 = cone[1];
  d.aspect_cone.vanilla_keep = cone[2];
  d.aspect_cone.visible_keep = cone[3];
  d.aspect_cone.guard_keep = cone[4];
  d.aspect_cone.hysteresis_keep = cone[5];
  d.aspect_cone.outside_reject = cone[6];
  d.aspect_cone.queue_reject = cone[7];
  d.terrain_angle.calls = ws_angle_stats.calls;
  d.terrain_angle.identity_43 = ws_angle_stats.identities;
  d.terrain_angle.max_vanilla = ws_angle_stats.max_vanilla;
  d.terrain_angle.max_widened = ws_angle_stats.max_widened;
  const WsBdx& b = ws_bdx;
  d.backdrop.veto = ws_bdx_recent_backdrop() ? 1 : 0;
  d.backdrop.eval_frame = b.eval_frame;
  d.backdrop.rects = b.eval_rects;
  d.backdrop.last_short = b.last_short;
  d.backdrop.full = b.full;
  d.backdrop.short_ = b.short_;
  // The extent is reported only when the evaluation counted rectangles; otherwise both ends read 0
  // instead of whatever eval_min_x and eval_max_x hold.
  d.backdrop.x[0] = b.eval_rects ? b.eval_min_x : 0;
  d.backdrop.x[1] = b.eval_rects ? b.eval_max_x : 0;
  d.backdrop.reveal = b.eval_offset;
  d.backdrop.canon_pct = b.canon_pct;
  d.backdrop.left_pct = b.left_pct;
  d.backdrop.right_pct = b.right_pct;
  d.backdrop.evaluations = b.evaluations;
  d.backdrop.short_frames = b.short_frames;
}
// The extension applies equally to both sides, so an offset of 53 gives a total of 106.
int ws_nw_extra() { return 2 * ws_nw_offset(); }
int gpu_ws_display_width() { return ws_disp_w(); }

// The vertical-blank step and the present hand-off, deferred under netplay
// to an interrupt check where the guest state is consistent.
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_links.h"
#include "input/sio.h"
#include "gpu/gpu_render.h"
#include "widescreen/local_viewport.h"
#include "widescreen/ws_tags.h"

namespace {

// Guest addresses where the title must not be interrupted by a present.
constexpr uint32_t kNoPresentPc1 = 0x8006CD54u;
constexpr uint32_t kNoPresentPc2 = 0x800768C8u;

void split_trace_frame_end() {
  split_trace_last = split_trace_this;
  // A width of 0 means no usable draw area was noted this frame, so the known size stays. A real
  // size change makes sightings from the old layout meaningless, and both ages go to their
  // maximum.
  if (split_trace_this.disp_w != 0 &&
      (split_trace_this.disp_w != split_seen_w || split_trace_this.disp_h != split_seen_h)) {
    split_seen_w = split_trace_this.disp_w;
    split_seen_h = split_trace_this.disp_h;
    split_recent_left_age = 255;
    split_recent_right_age = 255;
  }
  // The age is 0 in a frame that saw the half and stops at 255; wrapping round to 0 would look
  // like a fresh sighting.
  const auto age = [](uint8_t& a, bool seen) {
    if (seen) a = 0;
    else if (a != 255) ++a;
  };
  age(split_recent_left_age, split_trace_this.left_seen != 0);
  age(split_recent_right_age, split_trace_this.right_seen != 0);
  split_trace_this = SplitTraceFrame{};
  ws_local_viewport_publish();
  // The OpenGL presenter publishes the backdrop debug counts once per
  // present; without it the frame's end does.
  if (gr_backend() != 1) (void)psx_ws_dbg_gate_frame_snapshot();
}

}  // namespace

void split_trace_note_draw_area() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  const int W = info.width, H = info.height, x = info.display_x, y = info.display_y;
  if (info.disabled || info.depth24 || W < 256 || H < 128 || (W & 1) || x + W > 1024 || y + H > 512) return;
  if (!(draw_area_left < draw_area_right && draw_area_top < draw_area_bottom)) return;
  // Sightings made at another display size in the same frame are dropped.
  if (split_trace_this.disp_w != W || split_trace_this.disp_h != H) {
    split_trace_this.left_seen = split_trace_this.right_seen = 0;
    split_trace_this.disp_w = static_cast<int16_t>(W);
    split_trace_this.disp_h = static_cast<int16_t>(H);
  }
  // The tolerance t grows with the width. At W 320 and x 0, t is 10 and the centre c is 160: an
  // area of 0-159 counts as the left half, 160-319 as the right, and a full 0-319 as neither.
  const int t = W >= 288 ? W / 32 : 8, c = x + W / 2;
  const int left = draw_area_left, right = draw_area_right;
  if (left <= x + t && right >= c - t - 1 && right <= c + t - 1) split_trace_this.left_seen = 1;
  if (left >= c - t && left <= c + t && right >= x + W - t - 1) split_trace_this.right_seen = 1;
}

void gpu_set_vblank_callback(void (*callback)()) { vblank_callback = callback; }

void gpu_vblank_tick() {
  lcf ^= 1;
  g_gpu_links.debug->gpu_timeline_note(1, static_cast<uint32_t>(lcf), 0);
  if (vertical_interlace) interlace_field = lcf == 0 ? 1 : 0;
  // The flag is taken before the countdown, so a hold of 2 skips two vblanks and the third
  // presents again.
  s_d24_present_skip = s_d24_present_hold > 0 ? 1 : 0;
  if (s_d24_present_hold > 0) --s_d24_present_hold;
  // A frame without samples keeps the last published figures. The extreme start values below let
  // the first sample replace both minimum and maximum.
  if (g_doff_cnt_this != 0) {
    g_doff_cnt_last = g_doff_cnt_this;
    g_doff_min_last = g_doff_min_this;
    g_doff_max_last = g_doff_max_this;
  }
  g_doff_min_this = 2147483647;
  g_doff_max_this = -2147483647;
  g_doff_cnt_this = 0;
  split_trace_frame_end();
  gpustat_poll_count = 0;
  g_gpu_links.mod->mod_runtime_on_vblank();
  // Raised before any return, so the guest gets its vblank interrupt even with no callback set or
  // with the present deferred.
  psx_irq_raise(0, 0);
  if (!vblank_callback) return;
  if (!psx_link_netplay_active()) {
    vblank_callback();
    return;
  }
  // Pending presents do not pile up: two vblanks before a flush still give one present.
  if (s_present_pending < 1) s_present_pending = 1;
}

void gpu_vblank_flush_present() {
  // The first test stops a callback that leads back here from nesting. Leaving early keeps the
  // pending count, so a later call can still present.
  if (s_flushing_present || s_present_pending < 1 || psx_get_in_exception()) return;
  const bool netplay = psx_link_netplay_active() != 0;
  if (netplay && sio_hold_present_for_card()) return;
  if (netplay) {
    // A PC of 0 means that source has no answer, and the next one is asked.
    uint32_t pc = psx_compiled_irq_resume_pc();
    if (pc == 0) pc = psx_last_irq_check_pc();
    if (pc == 0) pc = g_gpu_links.netplay->psx_netplay_rb_sticky_bb_pc();
    if (pc == kNoPresentPc1 || pc == kNoPresentPc2) return;
  }
  s_flushing_present = 1;
  for (;;) {
    if (!vblank_callback) {
      if (s_present_pending > 0) s_present_pending = 0;
      break;
    }
    if (s_present_pending <= 0) break;
    // Counted down before the call, so a present armed inside the callback is still seen by this
    // loop. The callback pointer is tested again in each round because the callback may clear it.
    --s_present_pending;
    vblank_callback();
  }
  s_flushing_present = 0;
}

int gpu_vblank_present_pending() { return s_present_pending > 0 ? 1 : 0; }

void gpu_vblank_clear_deferred_present() {
  s_present_pending = 0;
  s_flushing_present = 0;
}

// Lifts only the re-entry guard; the pending count stays, unlike in the clear above.
void gpu_vblank_release_present_flush_guard() { s_flushing_present = 0; }

int gpu_vblank_arm_deferred_present() {
  const int previous = s_present_pending;
  if (s_present_pending <= 0) s_present_pending = 1;
  // The count before arming: 0 tells the caller that this call armed the present.
  return previous;
}

// Camera views: the view anchor's camera x between the world's minimum and
// maximum decides how the two side extensions are spent (more on the side
// where the world continues); the layer views of the background layers
// answer for the packets of their layer.
#include "widescreen/ws_view.h"

#include <algorithm>

#include "widescreen/widescreen.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"

WsView ws_view{0, 0, 0, 0, 0};
int64_t ws_view_frame = -1;
WsViewLayer ws_view_layers[kWsViewLayers];
int ws_view_layer = -1;
uint32_t ws_view_independent_mask = 0;

namespace {
int s_test_override = 0;
int s_test_enabled = 0;
WsView s_test_current{0, 0, 0, 0, 0};
WsView s_test_packet{0, 0, 0, 0, 0};

bool widened() { return ws_mode == 2 && ws_native_wide_active(); }

int64_t now() { return ws_frame_now(); }
bool fresh(int64_t frame) { return frame >= 0 && (frame == now() || frame + 1 == now()); }

// A signed 16-bit and an unsigned byte guest value (0 when unreadable).
int32_t guest_s16(uint32_t address) {
  uint32_t w = 0;
  ws_guest_word(address & ~3u, &w);
  return static_cast<int16_t>(w >> ((address & 2) * 8));
}
uint32_t guest_u8(uint32_t address) {
  uint32_t w = 0;
  ws_guest_word(address & ~3u, &w);
  return (w >> ((address & 3) * 8)) & 0xFF;
}

bool anchor_configured() {
  return ws_view_manual || (ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr);
}
}  // namespace

int ws_view_enabled() {
  if (s_test_override) return s_test_enabled;
  return anchor_configured() && widened() && ws_disp_w() <= 384;
}

void ws_view_sample() {
  WsView v{0, 0, 0, 0, 0};
  if (widened()) {
    const int32_t O = ws_nw_configured_offset();
    const int32_t cam = guest_s16(ws_view_camera_addr);
    int32_t lo = guest_s16(ws_view_min_addr), hi = guest_s16(ws_view_max_addr);
    if (ws_view_bounds_override) {
      lo = ws_view_bounds_min;
      hi = ws_view_bounds_max;
    }
    v = ws_view_symmetric(O);
    if (O >= 1 && hi >= lo && cam >= lo && cam <= hi && guest_u8(ws_view_active_addr) != 0) {
      const int32_t d = cam - lo, A = 2 * O;
      v.right = std::min(hi - cam, A - std::min(O, d));
      v.left = std::min(d, A - v.right);
      const int32_t spare = A - v.left - v.right;
      v.left_spare = spare / 2;
      v.right_spare = spare - v.left_spare;
      v.shift = v.left + v.left_spare - O;
    }
  }
  ws_view = v;
  ws_view_frame = now();
}

WsView ws_view_current() {
  if (s_test_override) return s_test_current;
  if (ws_view_enabled() && fresh(ws_view_frame)) return ws_view;
  return ws_view_symmetric(ws_mode == 2 ? ws_nw_configured_offset() : 0);
}

WsView ws_view_packet() {
  if (s_test_override) return s_test_packet;
  if (!ws_view_enabled()) return ws_view_current();
  int32_t source = -1;
  const uint32_t* words = nullptr;
  int count = 0;
  ws_gpu_command(&source, &words, &count);
  if (source == -1) return ws_view_current();
  const uint32_t a = static_cast<uint32_t>(source) & 0x1FFFFFFFu;
  // A tile record of the background layers' host arena keeps the view its
  // layer was built with for as long as the record lives (the host rebuilds
  // records only when the layer changes), so it is not aged like the game's
  // own packets, whose address ranges are reused every frame.
  const bool own = ws_bg2d_arena_packet(source) != 0;
  for (const WsViewLayer& l : ws_view_layers)
    if (l.frame >= 0 && (own || fresh(l.frame)) && a >= l.lo && a < l.hi) return l.view;
  return ws_view_current();
}

void ws_view_reset() {
  ws_view = WsView{0, 0, 0, 0, 0};
  ws_view_frame = -1;
  for (WsViewLayer& l : ws_view_layers) l = WsViewLayer{0, 0, -1, WsView{0, 0, 0, 0, 0}};
  ws_view_layer = -1;
  ws_view_independent_mask = 0;
}

void ws_view_set_for_test(int enabled, const WsView& current, const WsView& packet) {
  s_test_override = 1;
  s_test_enabled = enabled;
  s_test_current = current;
  s_test_packet = packet;
}

void ws_view_reset_for_test() {
  s_test_override = 0;
  ws_view_reset();
}

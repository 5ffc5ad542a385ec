// Split-screen local viewports: the layout of the local half from the GPU's
// split evidence, the display-width and position queries of the draw side
// and the present, the divider between the halves and the projection
// renderer's widened viewport width.
#include "widescreen/local_viewport.h"

#include <algorithm>
#include <atomic>

#include "widescreen/widescreen.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"

int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
int g_netplay_local_viewport_projection = 0;

namespace {

// Atomic because the GPU side stores it while other threads read it.
std::atomic<int> s_published_width{0};

WsDisplayFacts display() {
  WsDisplayFacts f{};
  g_ws_gpu_link->display(&f);
  return f;
}

// The gate is open when no address or no values are configured. Otherwise the guest word must
// equal one of the listed values, and a word that cannot be read closes it.
bool gate_passes() {
  if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count <= 0) return true;
  uint32_t word = 0;
  if (!ws_guest_word(ws_local_viewport_state_addr, &word)) return false;
  const int n = std::min(ws_local_viewport_state_value_count, kWsGateValues);
  return std::find(ws_local_viewport_state_values, ws_local_viewport_state_values + n, word) !=
         ws_local_viewport_state_values + n;
}

bool split_active(int32_t* left_age = nullptr, int32_t* right_age = nullptr) {
  // Starting at 255, far beyond the limit of 8, makes a half count as not drawn unless the GPU
  // reports an age for it.
  int32_t l = 255, r = 255;
  ws_gpu_split_ages(&l, &r);
  if (left_age) *left_age = l;
  if (right_age) *right_age = r;
  return l <= 8 && r <= 8 && gate_passes();
}

}  // namespace

int gpu_last_frame_vertical_split_screen() { return split_active() ? 1 : 0; }

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
  int32_t l = 255, r = 255;
  const int on = split_active(&l, &r) ? 1 : 0;
  if (active) *active = on;
  if (left_age) *left_age = l;
  if (right_age) *right_age = r;
}

int ws_local_native_split() {
  return ws_local_viewport_cfg && ws_local_viewport_native && split_active() ? 1 : 0;
}

int ws_local_viewport_layout(int* base_x, int* local_w, int* widened_w, int* extension) {
  if (!ws_local_viewport_cfg || ws_mode != 2) return 0;
  const int64_t num = ws_cfg_num, den = ws_cfg_den;
  // Cross-multiplied test for an aspect wider than 4:3: 16:9 gives 48 against 36 and passes, while
  // 4:3 itself gives no layout.
  if (den <= 0 || num * 3 <= den * 4 || !split_active()) return 0;
  const WsDisplayFacts d = display();
  const int W = d.width;
  if (!d.enabled || d.depth24 || W < 2 || (W & 1) || d.height <= 0) return 0;
  const int lw = W / 2;
  // The full display width at the wanted aspect, rounded to nearest. For W 320 at 16:9 it is 427;
  // the half is 160, so extra is 267, E is 133 and the widened width is 426. The odd pixel is
  // dropped to keep both sides equal.
  const int wf = static_cast<int>((W * 3 * num + 2 * den) / (4 * den));
  const int extra = std::max(wf, lw) - lw;
  if (extra <= 1) return 0;
  const int E = extra / 2;
  if (base_x) *base_x = d.area_x + (ws_local_viewport_slot ? lw : 0);
  if (local_w) *local_w = lw;
  if (extension) *extension = E;
  if (widened_w) *widened_w = lw + 2 * E;
  return 1;
}

int ws_local_viewport_draw_target(int* out_x) {
  int base = 0, lw = 0, h = 0, e = 0;
  if (!ws_local_viewport_layout(&base, &lw, &h, &e)) return 0;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  g_ws_gpu_link->draw_area(&left, &top, &right, &bottom);
  // The drawing area's right and bottom edges are inclusive, while base + lw is the first column
  // past the half.
  if (right < base || left >= base + lw || bottom < top) return 0;
  if (out_x) *out_x = base;
  return 1;
}

int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint16_t colour, int semi) {
  // Bit 15 is not part of the colour, so it is masked off before the test for black.
  if ((colour & 0x7FFF) != 0 || semi || ws_mode != 2 || !ws_native_wide_active()) return 0;
  int base = 0, lw = 0, h = 0, e = 0;
  if (!ws_local_viewport_layout(&base, &lw, &h, &e)) return 0;
  const WsDisplayFacts d = display();
  // The centre line in VRAM. With area_x 0 and width 320 it is 160, and the primitive must lie
  // within 159 to 161 and span the display's full height.
  const int o = d.area_x + d.width / 2, dx = ws_gpu_draw_offset_x();
  // A vertical line comes with x0 == x1; a one-column rectangle with x1 = x0 + 1.
  return x0 + dx >= o - 1 && x1 + dx <= o + 1 && x0 <= x1 && y0 <= 0 && y1 >= d.height ? 1 : 0;
}

int32_t psx_ws_local_viewport_width(int32_t loaded) {
  if (!ws_local_viewport_cfg || ws_mode != 1 || ws_xnum <= 0 || !split_active()) return loaded;
  const WsDisplayFacts d = display();
  // Only a viewport exactly half the display wide is a split half; other widths pass through
  // unchanged.
  if (loaded <= 0 || 2 * loaded != d.width) return loaded;
  // Scales by ws_xden / ws_xnum, rounding up so that no column is lost: with 4 / 3, 160 becomes
  // 214.
  return static_cast<int32_t>((static_cast<int64_t>(loaded) * ws_xden + ws_xnum - 1) / ws_xnum);
}

int gpu_ws_netplay_local_viewport_width() {
  int base = 0, lw = 0, h = 0, e = 0;
  return ws_local_viewport_layout(&base, &lw, &h, &e) ? h : 0;
}

int gpu_ws_netplay_local_viewport_base_x() {
  int base = 0, lw = 0, h = 0, e = 0;
  return ws_local_viewport_layout(&base, &lw, &h, &e) ? base : 0;
}

// The layout is worked out here and stored as one number, so readers on other threads need not
// touch the GPU state it depends on.
void ws_local_viewport_publish() { s_published_width.store(gpu_ws_netplay_local_viewport_width()); }
int gpu_ws_netplay_local_viewport_width_published() { return s_published_width.load(); }

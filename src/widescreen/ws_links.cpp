/*
 * Holds the function tables through which widescreen code calls the GPU and the GTE, and the
 * wrappers that make the GPU's optional entries callable at any time. Both pointers start at an
 * absent table and return to it when null is installed, so they can be followed without a check. A
 * wrapper tests its entry on each call and otherwise does nothing or gives a neutral answer. The
 * first three GPU entries have no wrapper, and their users call them directly.
 */
#include "widescreen/ws_links.h"

#include <cstring>

// Entries are matched to WsGpuLink by position, so a new member must be added at the same place
// here. The drawing area, display and MDEC entries are real functions because callers use them
// unchecked; an installed table must supply them too.
const WsGpuLink kWsAbsentGpuLink = {[](int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
                                      if (left) *left = 0;
                                      if (top) *top = 0;
                                      if (right) *right = 0;
                                      if (bottom) *bottom = 0;
                                    },
                                    [](WsDisplayFacts* out) {
                                      if (out) std::memset(out, 0, sizeof *out);
                                    },
                                    [](uint32_t) { return 0; },
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr,
                                    nullptr};

const WsGpuLink* g_ws_gpu_link = &kWsAbsentGpuLink;

void ws_link_install_gpu(const WsGpuLink* link) { g_ws_gpu_link = link ? link : &kWsAbsentGpuLink; }

void ws_gpu_command(int32_t* source_addr, const uint32_t** words, int* count) {
  // Static storage keeps the returned pointer valid after the call, so a caller that looks at the
  // first word reads 0 even though the count is 0.
  static const uint32_t kNone[1] = {0};
  *source_addr = -1;
  *words = kNone;
  *count = 0;
  if (g_ws_gpu_link->command) g_ws_gpu_link->command(source_addr, words, count);
}

int ws_gpu_command_word_count(uint32_t opcode) {
  return g_ws_gpu_link->command_word_count ? g_ws_gpu_link->command_word_count(opcode) : 0;
}

int32_t ws_gpu_draw_offset_x() { return g_ws_gpu_link->draw_offset_x ? g_ws_gpu_link->draw_offset_x() : 0; }

int ws_gpu_framebuffers(int32_t out[4]) {
  const int n = g_ws_gpu_link->framebuffers ? g_ws_gpu_link->framebuffers(out) : 0;
  // Bounds the count to the four slots of out, so callers can loop over it directly: -1 becomes 0
  // and 6 becomes 4.
  return n < 0 ? 0 : n > 4 ? 4 : n;
}
void ws_gpu_wide_configure(int width, int offset) {
  if (g_ws_gpu_link->wide_configure) g_ws_gpu_link->wide_configure(width, offset);
}
void ws_gpu_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
  if (g_ws_gpu_link->wide_set_view) g_ws_gpu_link->wide_set_view(enabled, shift, pad_left, pad_right);
}
void ws_gpu_wide_set_target(int base) {
  if (g_ws_gpu_link->wide_set_target) g_ws_gpu_link->wide_set_target(base);
}
void ws_gpu_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides) {
  if (g_ws_gpu_link->wide_clear_margins) g_ws_gpu_link->wide_clear_margins(base, y, h, colour, sides);
}
void ws_gpu_split_ages(int32_t* left, int32_t* right) {
  *left = *right = 255;
  if (g_ws_gpu_link->split_ages) g_ws_gpu_link->split_ages(left, right);
}
void ws_gpu_set_ot_rank(int32_t rank) {
  if (g_ws_gpu_link->set_ot_rank) g_ws_gpu_link->set_ot_rank(rank);
}
int ws_gpu_bg_phase_over() { return g_ws_gpu_link->bg_phase_over ? g_ws_gpu_link->bg_phase_over() : 1; }
int32_t ws_gpu_last_3d_stamp() { return g_ws_gpu_link->last_3d_stamp ? g_ws_gpu_link->last_3d_stamp() : 0; }
void ws_gpu_wide_disable_target() {
  if (g_ws_gpu_link->wide_disable_target) g_ws_gpu_link->wide_disable_target();
}

// These answer 0 without writing out_sign, so a caller must check the result before it uses the
// sign.
const WsGteLink kWsAbsentGteLink = {[](int, uint32_t) { return 0; }, [](int32_t, int*, int) { return 0; },
                                    [](int32_t, int*, int) { return 0; }};
const WsGteLink* g_ws_gte_link = &kWsAbsentGteLink;
void ws_link_install_gte(const WsGteLink* link) { g_ws_gte_link = link ? link : &kWsAbsentGteLink; }

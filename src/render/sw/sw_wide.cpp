// Native-wide surfaces: not built yet. No surface is ever created, so no
// primitive has a wide pass; the queries answer "nothing drawn".
#include "render/sw/sw_internal.h"

namespace swr {
// Drops every wide surface (a scale change resizes them by dropping them).
void wide_drop_surfaces() {}
}  // namespace swr

void sw_wide_configure(int, int) {}
int sw_wide_set_view(int, int, int, int) { return 0; }
void sw_wide_set_target(int) {}
void sw_wide_disable_target() {}
void sw_wide_clear(int, int, int, uint16_t) {}
void sw_wide_clear_margins(int, int, int, uint16_t, int) {}
int sw_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
int sw_wide_dump_full(uint32_t*, int, int*, int*, int) { return 0; }
int sw_wide_feedback_rect(int, int, int, int, int, int, int, int, int, int, int) { return 0; }
int sw_wide_width() { return 0; }

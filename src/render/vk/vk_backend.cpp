// The "vulkan" operation table and the draw state its state-setting
// operations record for the batches: semi-transparency, mask bits, texture
// window, colour modulation, texture filter, internal scale, the drawing
// area, and the precise and perspective vertex data of the next triangle.
#include <algorithm>

#include "gpu/gpu_render.h"
#include "render/sw/sw_renderer.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

namespace vkr {

int s_scale = 1;
uint16_t* s_vram = nullptr;
int s_texfilter = 0;
int s_semi_en = 0, s_semi_mode = 0;
int s_mask_set = 0, s_mask_check = 0;
int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128;
int s_mod_raw = 0;
int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;
int s_pc_valid = 0;
float s_pc_x[3] = {}, s_pc_y[3] = {};
int s_pq_valid = 0;
float s_pq[3] = {};

namespace {
VkHostLink s_host{};
}  // namespace

const VkHostLink& host_link() { return s_host; }

float draw_bias() { return 0.5f / static_cast<float>(s_scale) - 1.0f / 64.0f; }

float geo_bias() { return 0.5f / static_cast<float>(s_scale); }

void vkb_init(uint16_t* vram) {
  s_vram = vram;
  sw_renderer_init(vram);
}

int vkb_set_scale(int scale) {
  // Every scaled image is sized when the context is made: while one exists
  // the scale stays (a new scale needs a new context).
  if (scale >= 1 && scale <= 4 && !s_ctx_ok) s_scale = scale;
  return s_scale;
}

int vkb_scale() { return s_scale; }

void vkb_set_texture_filter(int on) { s_texfilter = on != 0 ? 1 : 0; }

int vkb_texture_filter() { return s_texfilter; }

void vkb_set_semi_transparency(int enabled, int mode) {
  s_semi_en = enabled != 0 ? 1 : 0;
  s_semi_mode = mode & 3;
}

void vkb_set_mask_bits(int set, int check) {
  s_mask_set = set != 0 ? 1 : 0;
  s_mask_check = check != 0 ? 1 : 0;
}

void vkb_set_texture_window(uint32_t word) {
  s_tw_mask_x = static_cast<int>(word & 31);
  s_tw_mask_y = static_cast<int>((word >> 5) & 31);
  s_tw_off_x = static_cast<int>((word >> 10) & 31);
  s_tw_off_y = static_cast<int>((word >> 15) & 31);
}

void vkb_set_color_modulation(int r, int g, int b, int raw) {
  s_mod_r = r;
  s_mod_g = g;
  s_mod_b = b;
  s_mod_raw = raw != 0 ? 1 : 0;
}

void vkb_set_precise_triangle(int valid, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  s_pc_valid = valid != 0 ? 1 : 0;
  if (!s_pc_valid) return;
  constexpr float k = 1.0f / 65536.0f;
  s_pc_x[0] = static_cast<float>(x0) * k;
  s_pc_x[1] = static_cast<float>(x1) * k;
  s_pc_x[2] = static_cast<float>(x2) * k;
  s_pc_y[0] = static_cast<float>(y0) * k;
  s_pc_y[1] = static_cast<float>(y1) * k;
  s_pc_y[2] = static_cast<float>(y2) * k;
}

void vkb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
  s_pq_valid = (valid != 0 && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) ? 1 : 0;
  s_pq[0] = q0;
  s_pq[1] = q1;
  s_pq[2] = q2;
  sw_set_perspective_triangle(valid, q0, q1, q2);
}

void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
  if (x1 == s_da_x1 && y1 == s_da_y1 && x2 == s_da_x2 && y2 == s_da_y2) return;
  // The area is applied through the scissor when a batch is drawn.
  flush_tex_batch();
  flush_geometry();
  s_da_x1 = x1;
  s_da_y1 = y1;
  s_da_x2 = x2;
  s_da_y2 = y2;
}

void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
  if (x1) *x1 = s_da_x1;
  if (y1) *y1 = s_da_y1;
  if (x2) *x2 = s_da_x2;
  if (y2) *y2 = s_da_y2;
}

// The GPU has already added the drawing offset to every coordinate.
void vkb_set_draw_offset(int, int) {}

void set_vp_scissor(VkCommandBuffer cb) {
  const int S = s_scale;
  const VkViewport vp{0.0f, 0.0f, static_cast<float>(kVramW * S), static_cast<float>(kVramH * S), 0.0f, 1.0f};
  p_vkCmdSetViewport(cb, 0, 1, &vp);
  const int x = std::max(s_da_x1, 0), y = std::max(s_da_y1, 0);
  const int w = std::max(std::min(s_da_x2, kVramW - 1) - x + 1, 0);
  const int h = std::max(std::min(s_da_y2, kVramH - 1) - y + 1, 0);
  const VkRect2D sc{{x * S, y * S}, {static_cast<uint32_t>(w * S), static_cast<uint32_t>(h * S)}};
  p_vkCmdSetScissor(cb, 0, 1, &sc);
}

namespace {

void wide_set_target_op(int base) { vkb_wide_set_target(base); }

}  // namespace

const RendererBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    nullptr,  // set_dither: nothing is dithered
    nullptr,  // set_skip_field: every line of a primitive is drawn
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_view,
    wide_set_target_op,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,  // wide_dump_full
    nullptr,  // set_depth_triangle: no precise depth
    nullptr,  // hd_texture_note: the dispatchers tell the HD texture session
    nullptr,  // vram_upload_open
    nullptr,  // wide_feedback_rect
    nullptr,  // display_mode_changed
};

}  // namespace vkr

const RendererBackend* vk_backend_get() { return &vkr::VK_BACKEND; }

void vk_renderer_set_host_link(const VkHostLink* link) { vkr::s_host = link ? *link : VkHostLink{}; }

int vk_pipeline_key(int kind, int blend, int stencil, int colour_off) {
  return kind * 60 + blend * 6 + stencil * 2 + (colour_off ? 1 : 0);
}

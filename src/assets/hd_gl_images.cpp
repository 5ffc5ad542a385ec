// Replacement images for the OpenGL back end (see hd_gl_images.h): handed
// over from the installed source, none without one; and the renderer's hooks.
#include "assets/hd_gl_images.h"

#include <atomic>

namespace {
GpuHdGlImageSource s_source{};
bool s_installed = false;
std::atomic<uint64_t> s_inserted{0}, s_evicted{0}, s_applied{0};
GpuHdGlRendererHooks s_renderer{};
}  // namespace

void gpu_hd_textures_set_gl_renderer(const GpuHdGlRendererHooks* hooks) {
  s_renderer = hooks ? *hooks : GpuHdGlRendererHooks{};
}
void gpu_hd_gl_set_mode(int on) {
  if (s_renderer.set_mode) s_renderer.set_mode(on);
}
void gpu_hd_gl_clear_cache() {
  if (s_renderer.clear_cache) s_renderer.clear_cache();
}
void gpu_hd_gl_sync(const char* reason) {
  if (s_renderer.sync) s_renderer.sync(reason);
}
int gpu_hd_gl_cached(uint64_t key_a, uint64_t key_b, int* width, int* height) {
  return s_renderer.cached ? s_renderer.cached(key_a, key_b, width, height) : 0;
}

void gpu_hd_textures_set_gl_image_source(const GpuHdGlImageSource* source) {
  s_installed = source && source->acquire;
  s_source = s_installed ? *source : GpuHdGlImageSource{};
}

int gpu_hd_textures_acquire_gl_draw(int page, int clut_x, int clut_y, int u_min, int v_min, int u_max, int v_max,
                                    uint32_t texture_window, int semi, GpuHdGlImage* image) {
  if (!image) return 0;
  *image = GpuHdGlImage{};
  if (!s_installed) return 0;
  return s_source.acquire(s_source.user, page, clut_x, clut_y, u_min, v_min, u_max, v_max, texture_window, semi,
                          image);
}

void gpu_hd_textures_release_image(GpuHdGlImage* image) {
  if (!image) return;
  // An image the renderer already holds comes without pixels, but its handle
  // is the source's all the same.
  if (s_installed && s_source.release && (image->pixels || image->owner)) s_source.release(s_source.user, image);
  *image = GpuHdGlImage{};
}

// Counted while images come from somewhere (HD textures are active).
void gpu_hd_textures_note_gl_cache(int evicted) {
  if (s_installed) (evicted ? s_evicted : s_inserted).fetch_add(1);
}
void gpu_hd_textures_note_applied() {
  if (s_installed) s_applied.fetch_add(1);
}

void gpu_hd_textures_gl_counts(uint64_t* inserted, uint64_t* evicted, uint64_t* applied) {
  if (inserted) *inserted = s_inserted.load();
  if (evicted) *evicted = s_evicted.load();
  if (applied) *applied = s_applied.load();
}

#pragma once
// Replacement images the OpenGL back end draws instead of a textured draw's
// native texels (HD texture replacement under HD authority): the image of a
// draw, its release, and the statistics of the back end's texture cache.
//
// Images come from the installed source: the HD texture session while a
// pack is open (or a test's own); with none installed no draw has a
// replacement.

#include <cstdint>

struct GpuHdGlImage {
  const uint8_t* pixels;  // RGBA8
  int32_t width, height;
  int32_t stride;         // bytes per row
  uint64_t key_a, key_b;  // identity: content hash and generation
  int32_t src_x, src_y;   // the native texels the image covers
  int32_t src_w, src_h;
  int32_t mode;           // replacement mode 1..5
  void* owner;            // the source's own handle
};

// Non-zero with the record filled when a replacement applies to the draw
// (page attribute, CLUT, sampling bounds, texture window, semi flag).
int gpu_hd_textures_acquire_gl_draw(int page, int clut_x, int clut_y, int u_min, int v_min, int u_max, int v_max,
                                    uint32_t texture_window, int semi, GpuHdGlImage* image);
// Hands the image (its pixels, or only its handle when the renderer already
// held the image) back to its source and clears the record (an empty record
// too).
void gpu_hd_textures_release_image(GpuHdGlImage* image);
// One GL-cache insertion (0) or eviction (1); one draw that used an image.
void gpu_hd_textures_note_gl_cache(int evicted);
void gpu_hd_textures_note_applied();
// Insertions, evictions and applied draws counted so far.
void gpu_hd_textures_gl_counts(uint64_t* inserted, uint64_t* evicted, uint64_t* applied);

struct GpuHdGlImageSource {
  int (*acquire)(void* user, int page, int clut_x, int clut_y, int u_min, int v_min, int u_max, int v_max,
                 uint32_t texture_window, int semi, GpuHdGlImage* image);
  void (*release)(void* user, GpuHdGlImage* image);
  void* user;
};
// Installs the source of images (null removes it).
void gpu_hd_textures_set_gl_image_source(const GpuHdGlImageSource* source);

// What the session asks of the OpenGL renderer, which registers these when it
// is linked in (the assets library cannot call the renderer directly). Every
// call is a no-op while nothing is registered.
struct GpuHdGlRendererHooks {
  void (*set_mode)(int on);              // draw replacements under HD authority
  void (*clear_cache)();                 // drop every cached HD texture
  void (*sync)(const char* reason);      // park the render thread
  int (*cached)(uint64_t key_a, uint64_t key_b, int* width, int* height);
};
void gpu_hd_textures_set_gl_renderer(const GpuHdGlRendererHooks* hooks);
void gpu_hd_gl_set_mode(int on);
void gpu_hd_gl_clear_cache();
void gpu_hd_gl_sync(const char* reason);
int gpu_hd_gl_cached(uint64_t key_a, uint64_t key_b, int* width, int* height);

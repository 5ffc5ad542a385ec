// Seam: HD texture replacement is not built yet, so there is never a session:
// it is inactive, dumps nothing and every notice is ignored.
#include "assets/hd_textures.h"

int gpu_hd_textures_active() { return 0; }
int gpu_hd_textures_dump_enabled() { return 0; }
void gpu_hd_textures_set_vram(uint16_t*) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy() {}
void gpu_hd_textures_restage() {}
void gpu_hd_textures_bind_vram(uint16_t*) {}
void gpu_hd_textures_observe_draw(int, int, int, int, int, int, int, uint32_t, int) {}

// No pack can be configured yet: the session stays absent.
namespace {
void put_error(char* error, size_t size, const char* text) {
  if (!error || size == 0) return;
  size_t i = 0;
  for (; text[i] && i + 1 < size; ++i) error[i] = text[i];
  error[i] = '\0';
}
}  // namespace

int gpu_hd_textures_configure(const char*, int, int, char* error, size_t error_size) {
  put_error(error, error_size, "HD texture packs are not supported in this build.");
  return 0;
}
void gpu_hd_textures_set_dump_enabled(int) {}
void gpu_hd_textures_get_diag(GpuHdTexturesDiag* out) {
  if (out) *out = GpuHdTexturesDiag{};
}
int gpu_hd_textures_debug_uploads_at(int, int, char* buffer, size_t size) {
  if (buffer && size > 0) buffer[0] = '\0';
  return 0;
}
int gpu_hd_textures_reload(char* error, size_t error_size) {
  put_error(error, error_size, "No texture-pack session is active.");
  return 0;
}
void gpu_hd_textures_shutdown() {}

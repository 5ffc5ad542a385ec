// Seam: HD texture sessions are not built yet, so no upload is tracked:
// there is never a residency blob to save, and a stored one (from a build
// with a texture pack) finds no session to restore into.
#include "assets/hd_residency.h"

int gpu_hd_textures_residency_save(uint8_t** blob, std::size_t* length) {
  if (blob) *blob = nullptr;
  if (length) *length = 0;
  return 0;
}

int gpu_hd_textures_residency_load(const uint8_t*, std::size_t) { return 0; }

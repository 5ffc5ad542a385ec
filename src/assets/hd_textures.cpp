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

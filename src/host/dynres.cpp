// Seam: the dynamic-resolution governors are not built yet. Without an
// OpenGL back end they never engage: a request is answered with the line
// that says the internal scale is fixed, and every frame step does nothing.
#include "host/dynres.h"

#include <cstdio>

#include "host/video/host_video_settings.h"

namespace {
bool s_enabled = false;
}  // namespace

void dynres_setup() {
  s_enabled = false;
  const int32_t requested = g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres;
  if (requested) {
    std::printf("kestralon: dynamic resolution off: the internal scale is fixed here (1x, the "
                "high-resolution window, or dual raster)\n");
    std::fflush(stdout);
  }
}

void dynres_tick() {}
void dynres_note_pacer_wait(uint64_t) {}

void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling) {
  if (enabled) *enabled = s_enabled ? 1 : 0;
  if (level) *level = g_video_scale;
  if (floor) *floor = 0;
  if (ceiling) *ceiling = 0;
}

double psx_dynres_load() { return 0.0; }

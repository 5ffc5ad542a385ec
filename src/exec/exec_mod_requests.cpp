// Seam: precise geometry is not built yet, so a mod's request is recorded
// (and can be read back) but nothing acts on it.
#include "exec/exec_mod_requests.h"

namespace {
int s_requested = 0, s_cpu_mode = 0, s_culling = 0;
int s_geometry = 0, s_texture = 0;
}  // namespace

void pgxp_mod_request(int on, int cpu_mode, int culling) {
  s_requested = on ? 1 : 0;
  s_cpu_mode = on && cpu_mode ? 1 : 0;
  s_culling = on && culling ? 1 : 0;
}

int pgxp_mod_requested(int* cpu_mode, int* culling) {
  if (cpu_mode) *cpu_mode = s_cpu_mode;
  if (culling) *culling = s_culling;
  return s_requested;
}

void psx_pgxp_session_request_corrections(int geometry, int texture) {
  s_geometry = geometry ? 1 : 0;
  s_texture = texture ? 1 : 0;
}

void psx_pgxp_session_corrections(int* geometry, int* texture) {
  if (geometry) *geometry = s_geometry;
  if (texture) *texture = s_texture;
}

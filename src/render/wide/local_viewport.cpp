// Seam: split-screen viewports are not built yet. The configuration is kept;
// nothing is drawn differently.
#include "render/wide/local_viewport.h"

#include <vector>

int g_netplay_local_viewport = 0;
int g_netplay_local_viewport_aspect = 0;
int g_netplay_local_viewport_projection = 0;

namespace {
std::vector<uint32_t> s_width_sites;
int s_native_wide = 0;
uint32_t s_gate_address = 0;
std::vector<uint32_t> s_gate_values;
}  // namespace

void gpu_ws_set_local_viewport_width_sites(const uint32_t* sites, int count) {
  s_width_sites.assign(sites, sites + (sites && count > 0 ? count : 0));
}

void gpu_ws_set_local_viewport_native_wide(int on) { s_native_wide = on ? 1 : 0; }

void gpu_ws_set_local_viewport_state_gate(uint32_t address, const uint32_t* values, int count) {
  s_gate_address = address;
  s_gate_values.assign(values, values + (values && count > 0 ? count : 0));
}

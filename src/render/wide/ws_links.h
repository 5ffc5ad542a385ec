#pragma once
// How widescreen reaches the GPU, which is built on top of it: the GPU calls
// the widescreen transforms and culls by name while it runs its commands,
// and the culls measure against the GPU's drawing area, which they ask
// through the table below (the pattern of core/psx_links.h). The GPU fills it
// in its own core link (gpu_core_link_install). Until then there is no GPU:
// the drawing area is empty, (0, 0) to (0, 0), as after a GPU reset.

#include <cstdint>

struct WsGpuLink {
  // The drawing area's corners (inclusive); each output may be null.
  void (*draw_area)(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
};

// The table in use; never null.
extern const WsGpuLink* g_ws_gpu_link;
// Installs the GPU's table (kept by pointer); null puts the absent GPU back.
void ws_link_install_gpu(const WsGpuLink* link);
extern const WsGpuLink kWsAbsentGpuLink;

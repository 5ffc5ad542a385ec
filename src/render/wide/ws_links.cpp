#include "render/wide/ws_links.h"

const WsGpuLink kWsAbsentGpuLink = {[](int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
  if (left) *left = 0;
  if (top) *top = 0;
  if (right) *right = 0;
  if (bottom) *bottom = 0;
}};

const WsGpuLink* g_ws_gpu_link = &kWsAbsentGpuLink;

void ws_link_install_gpu(const WsGpuLink* link) { g_ws_gpu_link = link ? link : &kWsAbsentGpuLink; }

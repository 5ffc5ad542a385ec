/*
 * Holds the tables of function pointers through which widescreen reaches the GPU and the GTE. Both
 * start out pointing at absent tables whose functions answer zero, so callers can call through
 * them without a null test, even before anything is installed. Installing null goes back to the
 * absent table; any other table is kept by pointer and has to stay alive while it is in use.
 */
#include "render/wide/ws_links.h"

#include <cstring>

const WsGpuLink kWsAbsentGpuLink = {[](int32_t* left, int32_t* top, int32_t* right, int32_t* bottom) {
                                      if (left) *left = 0;
                                      if (top) *top = 0;
                                      if (right) *right = 0;
                                      if (bottom) *bottom = 0;
                                    },
                                    [](WsDisplayFacts* out) {
                                      if (out) std::memset(out, 0, sizeof *out);
                                    },
                                    [](uint32_t) { return 0; }};

const WsGpuLink* g_ws_gpu_link = &kWsAbsentGpuLink;

void ws_link_install_gpu(const WsGpuLink* link) { g_ws_gpu_link = link ? link : &kWsAbsentGpuLink; }

const WsGteLink kWsAbsentGteLink = {[](int, uint32_t) { return 0; }, [](int32_t, int*, int) { return 0; },
                                    [](int32_t, int*, int) { return 0; }};
const WsGteLink* g_ws_gte_link = &kWsAbsentGteLink;
void ws_link_install_gte(const WsGteLink* link) { g_ws_gte_link = link ? link : &kWsAbsentGteLink; }

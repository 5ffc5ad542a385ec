// The per-frame performance ring: for each presented frame, the waits and
// the work of each kind it recorded; the last 256 frames are kept.
#include <cstdio>

#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"

namespace vkr {

VkPerfFrame s_perf_cur{};
uint64_t s_swapchain_us = 0;
VkPerfFrame s_perf_ring[kPerfRing] = {};
uint32_t s_perf_head = 0;
uint32_t s_present_idx = 0;

}  // namespace vkr

using namespace vkr;

uint64_t vk_renderer_swapchain_us() { return s_swapchain_us; }

int vk_perf_json(char* buffer, int size, unsigned max_count) {
  if (!buffer || size < 3) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  unsigned n = s_perf_head < static_cast<uint32_t>(kPerfRing) ? s_perf_head : kPerfRing;
  if (n > max_count) n = max_count;
  int pos = 0;
  buffer[pos++] = '[';
  for (unsigned i = 0; i < n; ++i) {
    // An object is started only while 256 bytes of room remain, and one that
    // would not fit whole ends the array.
    if (pos >= size - 256) break;
    const VkPerfFrame& e = s_perf_ring[(s_perf_head - n + i) & (kPerfRing - 1)];
    const int room = size - 2 - pos;
    const int w = std::snprintf(
        buffer + pos, static_cast<size_t>(room),
        "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
        "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
        "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
        i ? "," : "", e.f, static_cast<unsigned long long>(e.qpc), e.wait_us, e.acquire_us, e.present_us, e.alloc,
        e.alloc_kb, e.oneshot, e.submit, e.sync, e.pack, e.blit, e.upload, e.copy, e.geo, e.tex, e.wide, e.wclr);
    if (w < 0 || w >= room) break;
    pos += w;
  }
  buffer[pos++] = ']';
  buffer[pos] = '\0';
  return pos;
}

void vkr::perf_record_frame() {
  s_perf_cur.f = s_present_idx++;
  s_perf_cur.qpc = perf_counter();
  s_perf_ring[s_perf_head & (kPerfRing - 1)] = s_perf_cur;
  ++s_perf_head;
  s_perf_cur = VkPerfFrame{};
}

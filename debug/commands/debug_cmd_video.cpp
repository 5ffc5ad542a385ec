// Video commands: the Vulkan renderer's frame timings.
#include <cstdlib>

#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "render/vk/vk_renderer.h"

namespace {

// The newest `count` (60) frame records of the Vulkan renderer, oldest
// first; an empty array without a Vulkan renderer.
void handle_vk_perf(int id, const char* request) {
  constexpr int kBytes = 49152;
  const int count = json_get_int(request, "count", 60);
  char* text = static_cast<char*>(std::malloc(kBytes));
  if (!text) return debug_server_send_error(id, "oom");
  vk_perf_json(text, kBytes, static_cast<unsigned>(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, text);
  std::free(text);
}

}  // namespace

const DebugCommand kVideoCommands[] = {{"vk_perf", handle_vk_perf}, {nullptr, nullptr}};

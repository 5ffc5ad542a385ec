// The command table: every name of the protocol, in lookup order, with its
// handler. Commands of families that are not built answer with an error
// instead of being dropped.
#include "debug/commands/debug_commands.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"

namespace {

DebugHostLink s_host{};
DebugVideoLink s_video{};
std::vector<DebugCommand> s_table;

// The name the request was dispatched under (the "cmd" key or the bare form).
void request_name(const char* request, char* name, size_t cap) {
  if (!json_get_str(request, "cmd", name, cap)) {
    std::snprintf(name, cap, "%.63s", request);
    size_t n = std::strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = '\0';
  }
}

void handle_unavailable(int id, const char* request) {
  char name[64];
  request_name(request, name, sizeof name);
  char text[160];
  std::snprintf(text, sizeof text, "%s is not available in this build", name);
  debug_server_send_error(id, text);
}

const DebugCommand* const kFamilies[] = {kSessionCommands, kFrameCommands, kCaptureCommands,
                                         kMemoryCommands,  kGpuCommands,   kInputCommands,
                                         kMenuCommands,    kPostCommands,  kVideoCommands,
                                         kWtraceCommands,  kProbeCommands, kModCommands,
                                         kFnTraceCommands, kDispatchCommands, kOverlayCommands,
                                         kDirtyCommands,   kThreadCommands,   kCdromCommands,
                                         kAudioCommands,   kSioCommands,      kCardCommands,
                                         kDeviceCommands,  kGteCommands,      kTraceCommands,
                                         kAssetCommands,   kPgxpCommands,     kStatusCommands,
                                         kFreezeCommands,  kRingCommands,     kPerfCommands,
                                         kWidescreenCommands, kRenderPassCommands};

void (*find_handler(const char* name))(int, const char*) {
  for (const DebugCommand* family : kFamilies)
    for (const DebugCommand* c = family; c->name; ++c)
      if (std::strcmp(c->name, name) == 0) return c->handler;
  return handle_unavailable;
}

void on_start() {
  debug_session_on_start();
  debug_memory_on_start();
  debug_gpu_on_start();
  debug_gte_on_start();
}

}  // namespace

void debug_commands_install(const DebugHostLink* host) {
  s_host = host ? *host : DebugHostLink{};
  if (s_table.empty()) {
    s_table.reserve(static_cast<size_t>(kDebugCommandCount) + 1);
    for (int i = 0; i < kDebugCommandCount; ++i)
      s_table.push_back({kDebugCommandNames[i], find_handler(kDebugCommandNames[i])});
    s_table.push_back({nullptr, nullptr});
  }
  debug_server_set_commands(s_table.data(), on_start);
}

const DebugHostLink& debug_host_link() { return s_host; }

void debug_commands_set_video_link(const DebugVideoLink* video) { s_video = video ? *video : DebugVideoLink{}; }
const DebugVideoLink& debug_video_link() { return s_video; }

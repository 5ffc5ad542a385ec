// The frame counter and the frame history. Nothing records into the history
// yet, so it stays empty and is never allocated: every history command
// answers as for an empty ring.
#include <cstdint>
#include <cstdio>
#include <string>

#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"

namespace {

constexpr int kAbsent = -0x7FFFFFFF;

void handle_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id,
                        static_cast<unsigned long long>(s_frame_count));
}

void handle_history(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                        0ull, 0ull, 0ull);
}

void handle_first_failure(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void handle_get_frame(int id, const char* request) {
  if (json_get_int(request, "frame", kAbsent) == kAbsent)
    return debug_server_send_error(id, "missing frame");
  debug_server_send_error(id, "frame not in buffer");
}

// frame_range and frame_timeseries over the empty history. The range is
// checked before anything is built: the frames are counted, never stepped to
// `end` (an `end` at the top of the integer range would never be passed).
void range_reply(int id, const char* request, bool series) {
  const int start = json_get_int(request, "start", -1);
  const int end = json_get_int(request, "end", -1);
  if (start < 0 || end < 0) return debug_server_send_error(id, "missing start/end");
  if (start > end) return debug_server_send_error(id, "start after end");
  const int64_t count = static_cast<int64_t>(end) - static_cast<int64_t>(start) + 1;
  if (count > 200) return debug_server_send_error(id, "max 200 frames per request");
  std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true," + (series ? "\"ts\":[" : "\"frames\":[");
  char item[64];
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    if (series) {
      out += "null";
    } else {
      std::snprintf(item, sizeof item, "{\"frame\":%lld,\"available\":false}",
                    static_cast<long long>(start + i));
      out += item;
    }
  }
  out += "]}";
  debug_server_send_line(out.c_str());
}

void handle_frame_range(int id, const char* request) { range_reply(id, request, false); }
void handle_frame_timeseries(int id, const char* request) { range_reply(id, request, true); }

void handle_read_frame_ram(int id, const char* request) {
  if (json_get_int(request, "frame", kAbsent) == kAbsent)
    return debug_server_send_error(id, "missing frame");
  debug_server_send_error(id, "ring buffer not allocated");
}

}  // namespace

const DebugCommand kFrameCommands[] = {{"frame", handle_frame},
                                       {"history", handle_history},
                                       {"first_failure", handle_first_failure},
                                       {"get_frame", handle_get_frame},
                                       {"frame_range", handle_frame_range},
                                       {"frame_timeseries", handle_frame_timeseries},
                                       {"read_frame_ram", handle_read_frame_ram},
                                       {nullptr, nullptr}};

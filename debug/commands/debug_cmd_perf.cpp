// Performance and timing reports kept elsewhere: the OpenGL back end's
// per-frame timing aggregates, the memoised guest-call cache and the mod
// runtime's launch timings (`perf` is with the menu's commands).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/data_shards.h"
#include "debug/frame_trace.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "mods/runtime/launch_timing.h"
#include "render/gl/gl_renderer.h"

namespace {

using ull = unsigned long long;

// Three aggregates are read into arrays that share the index order listed below, and the argument
// selects the frames: -1 for the combined set, 1 for the block replied as "wide_16_9", 0 for
// "a4_3". The reply picks values by bare index, so a change to that order has to be carried
// through the derived values and the three blocks.
void handle_frame_perf(int id, const char*) {
  // n, total avg/max, CPU, present wall, scene GPU avg/max, present GPU
  // avg/max, primitives, mirror GPU avg/max, mirror passes, CPU flush, CPU
  // wide, batches, wide sets, framebuffer creations.
  double all[18], wide[18], narrow[18];
  gl_renderer_perf_aggregate(-1, all);
  gl_renderer_perf_aggregate(1, wide);
  gl_renderer_perf_aggregate(0, narrow);
  // Index 0 is the sample count. Wide or narrow may still be empty past this point, which is why
  // the ratios below guard their own divisors.
  if (all[0] <= 0)
    return debug_server_send_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
  double tex_frac = 0.0;
  gl_renderer_perf_prim_split(&tex_frac);
  uint64_t b[9] = {};
  gl_renderer_batch_diag(b);
  // Average scene GPU milliseconds become microseconds per primitive: 2.0 ms over 4000 primitives
  // gives 1000 * 2.0 / 4000 = 0.5. A set without primitives gives 0 instead of dividing by zero.
  const auto per_prim = [](const double* a) { return a[9] > 0 ? 1000.0 * a[5] / a[9] : 0.0; };
  // The same conversion for one mirror pass: 1.5 ms over an average of 3 passes gives 500 us.
  const double mirror_pass_us = wide[12] > 0 ? 1000.0 * wide[10] / wide[12] : 0.0;
  // Scene GPU time less the mirror's share, so 3.0 and 1.2 give 1.8. The floor at 0 keeps a mirror
  // average above the scene average from being reported as negative time.
  const double canon = std::max(0.0, wide[5] - wide[10]);
  DebugReplyText out(2048);
  out.add("{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,"
          "\"ws_ablate\":%d,\"batch_diag\":[%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu],",
          id, static_cast<int>(all[0]), static_cast<int>(wide[0]), static_cast<int>(narrow[0]), tex_frac,
          gl_renderer_get_ws_ablate(), ull(b[0]), ull(b[1]), ull(b[2]), ull(b[3]), ull(b[4]), ull(b[5]), ull(b[6]),
          ull(b[7]), ull(b[8]));
  // This block and the next end in a comma, and the last one closes the outer object, so the order
  // of the three calls matters for valid JSON.
  out.add("\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
          "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,"
          "\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f},",
          all[1], all[2], all[3], all[4], all[5], all[6], all[7], all[8], all[9]);
  out.add("\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
          "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
          "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,"
          "\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,"
          "\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},",
          static_cast<int>(wide[0]), wide[1], wide[3], wide[5], wide[6], wide[7], wide[9], per_prim(wide), wide[10],
          wide[11], canon, wide[12], mirror_pass_us, wide[13], wide[14], wide[15], wide[16], wide[17]);
  out.add("\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
          "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
          "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
          static_cast<int>(narrow[0]), narrow[1], narrow[3], narrow[5], narrow[6], narrow[7], narrow[9],
          per_prim(narrow), narrow[13], narrow[15]);
  debug_server_send_fmt("%s", out.text.c_str());
}

// Only an explicit 0 or 1 changes the switch. A missing key reads as -1, which makes a bare
// request a plain query. The statistics are fetched after the change.
void handle_data_shards(int id, const char* request) {
  const int enable = json_get_int(request, "enable", -1);
  if (enable == 0 || enable == 1) ds_set_enabled(enable);
  char fields[1024] = "";
  ds_stats_json(fields, sizeof fields);
  // An empty member list would leave a comma before the closing brace, so a stand-alone member is
  // put in its place.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fields[0] ? fields : "\"enabled\":0");
}

void handle_host_launch_timings(int id, const char* request) {
  // The count is held to 1..256, so a request for 5000 is served as 256 and one for 0 as 1.
  const uint32_t count = static_cast<uint32_t>(std::clamp(json_get_int(request, "count", 256), 1, 256));
  std::vector<KestralonV4::HostLaunchTimingEntry> records;
  DebugReplyText out;
  // A failed allocation becomes an error reply here instead of an exception leaving the handler.
  try {
    records.resize(count);
  } catch (...) {
    return debug_server_send_error(id, "alloc failed");
  }
  // The estimate is 700 bytes for an entry plus 256 for the frame around them; the largest request
  // reserves 256 * 700 + 256 = 179456 bytes.
  if (!out.reserve(static_cast<size_t>(count) * 700 + 256)) return debug_server_send_error(id, "alloc failed");
  uint64_t total = 0, dropped = 0;
  const uint32_t n = host_launch_timing_snapshot(records.data(), count, &total, &dropped);
  // "overwritten" is derived from the total: ten entries more than there are slots gives 10. The
  // comparison comes first because the unsigned subtraction would wrap while the ring is not yet
  // full.
  out.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":%u,"
          "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
          id, KestralonV4::kHostLaunchTimingSlots, ull(total),
          ull(total > KestralonV4::kHostLaunchTimingSlots ? total - KestralonV4::kHostLaunchTimingSlots : 0));
  // The returned number is also checked against count, since records has no more than count
  // elements.
  for (uint32_t i = 0; i < n && i < count; ++i) {
    const KestralonV4::HostLaunchTimingEntry& e = records[i];
    // The label arrays may be filled to their last byte without a terminator. The precision stops
    // the copy at the array's size, and the extra byte leaves room for the terminator.
    char package[sizeof e.label + 1], feature[sizeof e.detail + 1];
    std::snprintf(package, sizeof package, "%.*s", static_cast<int>(sizeof e.label), e.label);
    std::snprintf(feature, sizeof feature, "%.*s", static_cast<int>(sizeof e.detail), e.detail);
    char package_esc[385], feature_esc[385];
    json_escape_string(package_esc, sizeof package_esc, package);
    json_escape_string(feature_esc, sizeof feature_esc, feature);
    out.add("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
            "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
            i ? "," : "", ull(e.seq), ull(e.id), ull(e.parent_id), host_launch_timing_stage_name(e.stage),
            ull(e.start_us), ull(e.duration_us), static_cast<unsigned>(e.ok), package_esc, feature_esc,
            static_cast<unsigned>(e.truncated));
  }
  out.add("]}");
  debug_server_send_fmt("%s", out.text.c_str());
}

// The frame trace exported as plain JSON, or as a Chrome trace with format
// "chrome"; at most `max` frames.
void handle_frame_trace(int id, const char* request) {
  int max = json_get_int(request, "max", 240);
  if (max < 0) max = 0;
  char format[16];
  if (!json_get_str(request, "format", format, sizeof format)) std::snprintf(format, sizeof format, "json");
  // Any other name, such as "xml", gets the plain JSON export, while the reply still echoes the
  // name that was sent.
  const bool chrome = std::strcmp(format, "chrome") == 0;
  const auto run = [chrome, max](char* buf, long size) {
    return chrome ? psx_frame_trace_to_chrome_json(buf, size, max) : psx_frame_trace_to_json(buf, size, max);
  };
  // The export runs twice: once without a buffer to learn its length, then into a buffer of that
  // length plus one for the terminator.
  const long need = run(nullptr, 0);
  if (need <= 0) return debug_server_send_error(id, "frame trace export failed");
  std::string trace;
  try {
    trace.resize(static_cast<size_t>(need) + 1);
  } catch (...) {
    return debug_server_send_error(id, "out of memory");
  }
  // A different length on the second run means the text no longer matches its buffer, so the
  // request fails instead of embedding a damaged trace.
  if (run(&trace[0], need + 1) != need) return debug_server_send_error(id, "frame trace export failed");
  trace.resize(static_cast<size_t>(need));
  // The format is client text and has to be escaped. Its 15 characters at JSON's longest escape of
  // six need 91 bytes with the terminator, which fits in 96.
  char escaped[96];
  json_escape_string(escaped, sizeof escaped, format);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
      "\"format\":\"%s\",\"max\":%d,\"trace\":%s}",
      id, psx_frame_trace_enabled(), psx_frame_trace_capacity(), ull(psx_frame_trace_committed()),
      ull(psx_frame_trace_dropped()), ull(psx_frame_trace_missing()), escaped, max, trace.c_str());
}

}  // namespace

// The null pair marks the end, so new commands go above it.
const DebugCommand kPerfCommands[] = {{"frame_perf", handle_frame_perf},
                                      {"data_shards", handle_data_shards},
                                      {"host_launch_timings", handle_host_launch_timings},
                                      {"frame_trace", handle_frame_trace},
                                      {nullptr, nullptr}};

// Session and run-control commands: the fixed answers of the removed
// stepping commands, quit, the emulator-thread ping, savestate requests (not
// available until savestates exist), the RAM snapshot slots, turbo and the
// capture freeze frame.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crash_trace.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"

namespace {

uint32_t s_snapshot_addrs[4] = {};
int s_snapshot_active[4] = {};
int s_turbo_enabled = 0;
uint32_t g_capture_freeze_frame = 0;

void handle_pause(int id, const char*) {
  debug_server_send_error(id,
                          "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, "
                          "gpu_frame_dump, etc.) instead of synthesizing a snapshot");
}
void handle_continue(int id, const char*) {
  debug_server_send_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void handle_step(int id, const char*) {
  debug_server_send_error(id,
                          "step is removed; query a ring buffer over the window of interest "
                          "instead of advancing N frames synchronously");
}
void handle_run_to_frame(int id, const char*) {
  debug_server_send_error(id,
                          "run_to_frame is removed; use frame_range / read_frame_ram against the "
                          "live frame ring buffer instead");
}

void handle_quit(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
  // The reply reaches the client before the server stops.
  debug_server_flush_reply();
  psx_crash_trace_set_exit_origin("tcp_quit");
  debug_server_shutdown();
  std::fflush(stdout);
  std::exit(0);
}

void handle_ping(int id, const char*) {
  // No dispatch or segment-miss diagnostics are recorded yet: their counters are 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
      "\"dispatch_miss_unique\":%u,\"segment_miss_total\":%llu}",
      id, static_cast<unsigned long long>(s_frame_count), 0ull, 0u, 0ull);
}

void handle_synth_recurse(int, const char*) {}

void handle_savestate(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  if (slot < 0) return debug_server_send_error(id, "missing slot");
  if (slot > 11) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"slot %d out of range (0..%d)\"}", id,
                          slot, 11);
    return;
  }
  char op[16];
  if (!json_get_str(request, "op", op, sizeof op)) return debug_server_send_error(id, "missing op");
  if (std::strcmp(op, "save") != 0 && std::strcmp(op, "load") != 0)
    return debug_server_send_error(id, "op must be save|load");
  // Savestates are not built yet: every request is refused.
  debug_server_send_error(id,
                          "savestate request refused (LLE run cannot load states; check slot / "
                          "configuration / netplay host)");
}

void handle_savestate_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"generation\":0,\"pending\":0,\"last_ok\":0,\"last_op\":\"\","
      "\"last_slot\":-1,\"polls\":0,\"wait\":\"\"}",
      id);
}

void handle_rewind_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"enabled\":%s,\"open\":%s,\"title_blocked\":%s,\"snaps\":%u,"
      "\"hd_residency_bytes\":%u}\n",
      id, "false", "false", "false", 0u, 0u);
}

void handle_get_snapshots(int id, const char*) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
  for (int i = 0; i < 4; ++i)
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n),
                       "%s{\"slot\":%d,\"addr\":\"0x%08X\",\"active\":%s}", i ? "," : "", i,
                       s_snapshot_addrs[i], s_snapshot_active[i] ? "true" : "false");
  std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "]}");
  debug_server_send_line(buf);
}

void handle_set_snapshot(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  if (slot < 0 || slot > 3) return debug_server_send_error(id, "invalid slot (0-3)");
  char text[32];
  if (!json_get_str(request, "addr", text, sizeof text))
    return debug_server_send_error(id, "missing addr");
  const uint32_t addr = debug_parse_hex(text);
  s_snapshot_addrs[slot] = addr;
  s_snapshot_active[slot] = addr != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_turbo(int id, const char* request) {
  int v = json_get_int(request, "enabled", -1);
  if (v == -1) v = json_get_int(request, "on", -1);
  if (v == -1) return debug_server_send_error(id, "missing enabled");
  s_turbo_enabled = v != 0 ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_turbo_state(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, s_turbo_enabled);
}

void handle_capture_freeze(int id, const char* request) {
  const int frame = json_get_int(request, "frame", -1);
  if (frame >= 0) g_capture_freeze_frame = static_cast<uint32_t>(frame);
  const int frozen = (g_capture_freeze_frame != 0 && s_frame_count >= g_capture_freeze_frame) ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%llu,\"frozen\":%d}",
                        id, g_capture_freeze_frame, static_cast<unsigned long long>(s_frame_count),
                        frozen);
}

}  // namespace

int debug_server_turbo_enabled() { return s_turbo_enabled != 0 ? 1 : 0; }

void debug_session_on_start() {
  std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

const DebugCommand kSessionCommands[] = {
    {"pause", handle_pause},
    {"continue", handle_continue},
    {"step", handle_step},
    {"run_to_frame", handle_run_to_frame},
    {"quit", handle_quit},
    {"ping", handle_ping},
    {"synth_recurse", handle_synth_recurse},
    {"savestate", handle_savestate},
    {"savestate_status", handle_savestate_status},
    {"rewind_status", handle_rewind_status},
    {"get_snapshots", handle_get_snapshots},
    {"set_snapshot", handle_set_snapshot},
    {"turbo", handle_turbo},
    {"turbo_state", handle_turbo_state},
    {"capture_freeze", handle_capture_freeze},
    {nullptr, nullptr}};

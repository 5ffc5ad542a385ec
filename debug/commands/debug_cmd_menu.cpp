// The in-game menu's commands: the menu host's status, the fallback runtime
// menu driven from outside (disc changes), and the present cadence.
#include <cstdio>
#include <cstring>

#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "menu/psx_disc_tray.h"
#include "menu/psx_host_menu.h"
#include "menu/psx_runtime_menu.h"
#include "menu/video_telemetry.h"

namespace {

void handle_menu_host(int id, const char*) {
  char fields[768];
  psx_debug_menu_host_json(fields, sizeof fields);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fields);
}

void handle_perf(int id, const char* request) {
  const int window_ms = json_get_int(request, "window_ms", 0);
  const int reset = json_get_int(request, "reset", 0);
  char fields[512];
  psx_video_telemetry_cadence_json(window_ms < 0 ? 0u : static_cast<uint32_t>(window_ms), reset, fields,
                                   sizeof fields);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, fields);
}

void handle_runtime_menu(int id, const char* request) {
  char op[32] = {};
  const bool have_op = json_get_str(request, "op", op, sizeof op) != nullptr;
  const int n = json_get_int(request, "n", 0);
  const int button = json_get_int(request, "button", -1);
  bool ok = true;
  if (!have_op || std::strcmp(op, "status") == 0) {
  } else if (std::strcmp(op, "open") == 0) {
    ok = psx_runtime_menu_open() != 0;
  } else if (std::strcmp(op, "close") == 0) {
    psx_runtime_menu_close();
  } else if (std::strcmp(op, "select") == 0) {
    ok = psx_runtime_menu_select_disc(n) != 0;
  } else if (std::strcmp(op, "insert") == 0) {
    ok = psx_runtime_menu_insert() != 0;
  } else if (std::strcmp(op, "input") == 0) {
    psx_runtime_menu_input(button, 0);
  } else {
    ok = false;
  }
  PsxDiscTrayLogEntry log[kDiscTrayLogSize];
  const uint64_t total = psx_disc_tray_log(log);
  const int last = total > 0 ? log[(total - 1) & (kDiscTrayLogSize - 1)].result : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":%s,\"open\":%s,\"selected\":%d,\"mounted\":%d,\"tray_events\":%llu,\"last_result\":%d}", id,
      ok ? "true" : "false", psx_runtime_menu_is_open() ? "true" : "false", psx_runtime_menu_selected_disc(),
      psx_disc_tray_mounted_disc(), static_cast<unsigned long long>(total), last);
}

}  // namespace

const DebugCommand kMenuCommands[] = {{"menu_host", handle_menu_host},
                                      {"perf", handle_perf},
                                      {"runtime_menu", handle_runtime_menu},
                                      {nullptr, nullptr}};

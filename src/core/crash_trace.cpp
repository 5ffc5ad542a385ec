// The exit origin, the settings note, the crash text and a minimal fatal
// halt. The run report itself and the crash and exit handlers are not built
// yet: installing them does nothing, and the report is not written.
#include "core/crash_trace.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/freeze_heartbeat.h"
#include "core/psx_links.h"

const char* g_psx_fatal_reason = nullptr;

namespace {
const char* s_exit_origin = "unknown";
int s_settings_file_format = 0;
int s_settings_current_format = 0;
int s_settings_boot_keys_ignored = 0;
bool s_halted = false;
PsxFatalHaltKeeper s_keeper = nullptr;
}  // namespace

int psx_crash_trace_install_handlers() { return 0; }

void psx_crash_trace_set_exit_origin(const char* origin) {
  if (origin) s_exit_origin = origin;
}

const char* psx_crash_trace_exit_origin() { return s_exit_origin; }

void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored) {
  s_settings_file_format = file_format;
  s_settings_current_format = current_format;
  s_settings_boot_keys_ignored = boot_keys_ignored ? 1 : 0;
}

void psx_crash_trace_dump(const char*) {}

void psx_crash_text_write(const char* text) {
  std::FILE* f = std::fopen("psx_crash.txt", "w");
  if (!f) return;
  std::fprintf(f, "%s\n", text ? text : "");
  std::fclose(f);
}

void psx_fatal_halt_set_keeper(PsxFatalHaltKeeper keeper) { s_keeper = keeper; }

void psx_fatal_halt(const char* reason) {
  const char* text = reason ? reason : "(fatal)";
  if (!s_halted) {
    s_halted = true;
    g_psx_fatal_reason = text;
    psx_crash_trace_dump(g_psx_fatal_reason);
    freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
  }
  int listening = 0;
  int port = 0;
  g_psx_links.debug->debug_server_get_status(&listening, &port, nullptr);
  if (!listening) {
    std::fprintf(stderr, "FATAL: %s — emulation halted\n", text);
    std::fflush(stderr);
    if (s_keeper) s_keeper(text);
    std::exit(1);
  }
  std::fprintf(stderr,
               "FATAL: %s — emulation halted; TCP debug server stays live on port %d for "
               "post-mortem ring queries.\n",
               g_psx_fatal_reason, port);
  std::fflush(stderr);
  if (s_keeper) s_keeper(text);
  // Post-mortem: only the debug server runs from here on; a command (quit)
  // or a signal ends the process.
  for (;;) {
    g_psx_links.debug->debug_server_poll();
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

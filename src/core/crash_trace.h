#pragma once
// Run report and crash handling: the exit origin, the settings note, the run
// report, the crash text `psx_crash.txt` and the fatal halt.

// The reason of the first fatal halt; null until then.
extern const char* g_psx_fatal_reason;

// Installs the crash, soft-exit and exit handlers; the result of registering
// the exit handler (0 on success).
int psx_crash_trace_install_handlers();
// Records who asks for the coming exit; null is ignored, the last call wins.
// The text is kept by pointer: callers pass texts that live for the run.
void psx_crash_trace_set_exit_origin(const char* origin);
// The recorded exit origin ("unknown" until one is set).
const char* psx_crash_trace_exit_origin();
// The settings file's format, the current format, and whether its boot keys
// were ignored (stored as 0 or 1).
void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored);
// Builds and writes the run report.
void psx_crash_trace_dump(const char* reason);

// Writes `text` and a newline to `psx_crash.txt` in the working folder
// (created or truncated); nothing when the file cannot be opened.
void psx_crash_text_write(const char* text);

// Stops emulation for good: records the reason ("(fatal)" for null) the
// first time, writes the reports, prints the reason on standard error and
// hands over to the keeper when one is installed, else exits with status 1.
// Never returns.
[[noreturn]] void psx_fatal_halt(const char* reason);

// What takes over after a fatal halt instead of exiting: the post-mortem
// service of the host (a headless test driver leaves the guest here and
// inspects the machine). It is called with the reason of the halt and must
// not return; the guest never runs again on the stack it leaves. Null puts
// the exit back.
using PsxFatalHaltKeeper = void (*)(const char* reason);
void psx_fatal_halt_set_keeper(PsxFatalHaltKeeper keeper);

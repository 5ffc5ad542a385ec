#pragma once
// Run report and crash handling: the exit origin, the settings note, the run
// report `psx_last_run_report.json`, the crash text `psx_crash.txt`, the
// crash, soft-exit and exit handlers, and the fatal halt.
//
// Every run leaves the run report in the working folder: at a normal exit
// (reason "atexit"), at a soft exit by SIGINT, SIGTERM or SIGUSR1 (also
// "atexit", with the signal as the exit origin), at a crash signal
// ("signal_N") and at a fatal halt (the halt's reason). A later report of the
// same run replaces an earlier one.

#include <cstdint>

// The reason of the first fatal halt or crash signal; null until then.
extern const char* g_psx_fatal_reason;

// A function the recursion guard names, and a ring of recently entered guest
// functions with its running counter. Nothing fills them yet; the report
// keeps their keys.
extern uint32_t g_psx_recursion_func;
inline constexpr uint32_t kPsxRecentFnRing = 64;
extern uint32_t g_psx_recent_fn[kPsxRecentFnRing];
extern uint32_t g_psx_recent_fn_i;

// Installs SIGSEGV and SIGABRT (crash; the handler runs on an alternate
// signal stack of the calling thread, so a stack overflow still leaves the
// run report and the crash text "signal_N"), SIGINT, SIGTERM and SIGUSR1
// (soft exit) and the exit handler; the result of registering the exit
// handler (0 on success).
int psx_crash_trace_install_handlers();
// Records who asks for the coming exit; null is ignored, the last call wins.
// The text is kept by pointer: callers pass texts that live for the run.
void psx_crash_trace_set_exit_origin(const char* origin);
// The recorded exit origin ("unknown" until one is set).
const char* psx_crash_trace_exit_origin();
// The settings file's format, the current format, and whether its boot keys
// were ignored (stored as 0 or 1).
void psx_crash_trace_note_settings(int file_format, int current_format, int boot_keys_ignored);
// Builds the run report for `reason` and writes it to
// `psx_last_run_report.json` in the working folder. Best effort: a file that
// cannot be written is skipped silently.
void psx_crash_trace_dump(const char* reason);
// The build label of the report: source revision ("-dirty" when built from
// modified sources) and the compile date and time.
const char* psx_crash_trace_build_label();

// Copies guest memory (RAM or the scratchpad) without side effects; the
// number of bytes copied (cut at the end of RAM or the scratchpad; 0 for
// anything else).
int crash_peek_guest(uint32_t address, uint8_t* out, uint32_t length);
// The target of the J or JAL two instructions before a return address (the
// call that set it), read without side effects; 0 when there is none.
uint32_t crash_call_target_before(uint32_t ra);

// Writes `text` and a newline to `psx_crash.txt` in the working folder,
// replacing it; nothing when the file cannot be written.
void psx_crash_text_write(const char* text);

// Stops emulation for good. The first call records the reason ("(fatal)"
// for null) and writes the run report and the fatal freeze dump. Without a
// listening debug server a FATAL line with the reason goes to standard
// error, the notice (below) is told, and the process exits with status 1;
// with one, the FATAL line names the port and the debug server is served
// from here on (every millisecond) until a command or a signal ends the
// process. Never returns.
[[noreturn]] void psx_fatal_halt(const char* reason);

// What takes over after a fatal halt instead of exiting or serving: a
// headless test driver leaves the guest here and inspects the machine. It is
// called with the reason of the halt (after the reports) and must not
// return; the guest never runs again on the stack it leaves. Null puts the
// exit back.
using PsxFatalHaltKeeper = void (*)(const char* reason);
void psx_fatal_halt_set_keeper(PsxFatalHaltKeeper keeper);
// Only the first halt of a process writes its reports. A driver whose
// keeper lets a run end in a halt and then starts another run forgets it
// here, so that the next run's halt is reported too.
void psx_fatal_halt_forget();

// Told when the guest stops for a fatal halt, before the crash line and the
// reports are written (a headless driver stops its guest clock there: the
// reports are not the guest's run). A crash line followed by its halt tells
// it twice. Null: nobody is told.
using PsxFatalHaltOnset = void (*)();
void psx_fatal_halt_set_onset(PsxFatalHaltOnset onset);
// Told the reason when a halt ends the run (no debug server listening), just
// before the exit: the host shows it to the player in the window. Null:
// nobody is told.
using PsxFatalHaltNotice = void (*)(const char* reason);
void psx_fatal_halt_set_notice(PsxFatalHaltNotice notice);
void psx_fatal_halt_note_onset();

// The handlers, as installed (not called directly).
void psx_signal_handler(int signal_number);
void psx_soft_exit_handler(int signal_number);
// Ends the process (exit status 0) when a soft-exit signal has come; called
// at the run's poll points.
void psx_soft_exit_poll();
// 1 once a soft-exit signal has come: a loop with an orderly way out of its
// own (the launcher's quit) takes it instead of the poll's exit.
int psx_soft_exit_requested();
void psx_atexit_handler();

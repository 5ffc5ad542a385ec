#pragma once
// The command line: the usage text, the early scans (help, plugin audit) and
// the main pass that fills the start choices.

#include <array>
#include <filesystem>
#include <string_view>
#include <vector>

#include "host/startup/start_choices.h"

// The usage text; its one "%s" receives the executable's file name.
extern const char kCliUsage[];

// The options whose next argument is their value. The help scan skips those
// values, so `--window-title -h` is a title, not a request for help.
struct cli_help_requested {
  static constexpr std::array<std::string_view, 18> kTakesValue = {
      "--disc",          "--bios",           "--game",          "--renderer",
      "--window-title",  "--data-dir",       "--memcard-dir",   "--set",
      "--debug-port",    "--replay",         "--replay-verdict", "--net-slot",
      "--net-input-player", "--net-bind",    "--net-peer",      "--net-delay",
      "--net-session-id", "--netplay-query",
  };
};

// True when "--help" or "-h" appears among the arguments (values skipped).
bool cli_help_requested(int argc, char** argv);
// Prints the usage text for `argv0` on standard output and flushes it.
void cli_print_usage(const char* argv0);

// The folders after "--audit-mod-plugins" (up to the first argument that
// begins with "--"); false when the option is absent.
bool cli_audit_roots(int argc, char** argv, std::vector<std::filesystem::path>* roots);

// The main pass: fills `choices` (and the process-wide run flags and replay
// requests) from the arguments. Nothing here ends the run: an option the
// pass does not know is skipped, an option without its value falls through,
// and values are judged where they are used. A second positional argument
// is reported on standard error.
void cli_parse(int argc, char** argv, StartChoices& choices);

#pragma once
// One way out for behaviour-model switches (PSX_* variables read once when a
// device is initialised) that name a model this build cannot follow: running
// on with another model would silently give different timing or replies than
// the switch asked for, so the run ends before the guest starts.

// Prints one complete line (printf format and arguments, e.g.
// "Unsupported input route card model: %s\n" with the switch's value) to
// standard error and ends the process with exit status 2.
[[noreturn]] void psx_exit_unsupported_model(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

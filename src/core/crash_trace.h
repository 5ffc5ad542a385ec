#pragma once
// Fatal guest conditions: the emulation stops with a reason.

// Never returns. Prints "FATAL: <reason>" to standard error and ends the
// process with status 1.
[[noreturn]] void psx_fatal_halt(const char* reason);

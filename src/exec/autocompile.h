#pragma once
// Automatic overlay compilation, as the run report, the debug server and the
// host frame reach it.

// The degraded reason; null when the compiler is not degraded.
const char* autocompile_degraded_reason();
// 1 when a compile command is configured.
int autocompile_configured();
// Starts a compile run; 1 when one was started.
int autocompile_request();
// 1 while a run is in progress.
int autocompile_busy();
// Collects a finished run on the main thread.
void autocompile_poll_main();

// A code provider's operations, in this order.
struct CodeProvider {
  const char* name;
  int (*configured)();
  int (*request)();
  int (*busy)();
  void (*poll_main)();
};
// The active provider; never null (the gcc provider from the start).
const CodeProvider* code_provider_active();

// Whether a compiler (gcc, cc or clang) is on the search path; computed once.
// The BIOS module builder falls back to tcc without one.
int autocompile_toolchain_available();

/*
 * Flushes standard output before writing the message, so earlier output comes first, then records
 * the exit origin before ending the process.
 */
#include "core/model_switch_exit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/process_exit.h"
#include "core/crash_trace.h"

void psx_exit_unsupported_model(const char* format, ...) {
  std::fflush(stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  psx_crash_trace_set_exit_origin("unsupported_model");
  psx_exit(2);
}

/*
 * Both functions forward their variable arguments to vfprintf and add no newline, so the format
 * must end its own line.
 */
#include "host/startup/console_lines.h"

#include <cstdarg>
#include <cstdio>

namespace host_console {

void out_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stdout, fmt, ap);
  va_end(ap);
  std::fflush(stdout);
}

void err_line(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(stderr, fmt, ap);
  va_end(ap);
  std::fflush(stderr);
}

}  // namespace host_console

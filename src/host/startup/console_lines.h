#pragma once
// Start-up messages: one printf-style line to standard output or standard
// error, flushed at once so it is in order with the lines of other streams
// and survives an exit that follows.

namespace host_console {

void out_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace host_console

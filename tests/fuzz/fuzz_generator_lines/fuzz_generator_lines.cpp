// libFuzzer target: what the external generator prints, line by line, as the
// setup host reads it (JSON progress events, log lines, failure words), and
// the error text the run's outcome would give.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "launcher/codegen_host_internal.h"

namespace {
void progress(void* user, float, const char* text) {
  // The texts handed on are always terminated and cut to their buffers.
  if (text) *static_cast<size_t*>(user) += std::strlen(text);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CliRunLines run;
  size_t total = 0;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    // Lines arrive as the runner reads them: at most 16,383 bytes each.
    std::string line = input.substr(start, end - start).substr(0, 16383);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    line = line.c_str();  // the runner's lines end at a NUL
    handle_cli_line(line.c_str(), &run, progress, &total);
    char out[64];
    json_get_string(line.c_str(), "message", out, sizeof out);
    json_get_pct(line.c_str());
    start = end + 1;
  }
  if (std::strlen(run.last_line) >= sizeof run.last_line || std::strlen(run.failure) >= sizeof run.failure) __builtin_trap();
  char error[1024];
  cli_failure_text(size % 7, size & 1, run, "kestralon generate", error, sizeof error);
  return 0;
}

// What the BIOS module builder's toolchain gives the run-time as text: the
// first line of compiler.txt and every line the builder prints (turned into
// build progress). The first byte chooses the reader. Neither may read past
// its input, write past its buffer, or hand back text longer than it allows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/psx_bios_module.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t n = size - 1;
  if (data[0] & 1) {
    char line[1101 + 16];
    std::memset(line, 0x5A, sizeof line);
    psx_bios_module_compiler_line(bytes, n, line, 1101);
    const std::size_t len = std::strlen(line);
    if (len > 1100 || line[1101] != 0x5A) std::abort();
    if (len > 0 && (line[len - 1] == ' ' || line[len - 1] == '\r' || line[len - 1] == '\n')) std::abort();
    if (std::memchr(line, '\n', len)) std::abort();
  } else {
    const std::string text(bytes, n);  // NUL-terminated, as a line read from the pipe is
    char out[200 + 16];
    std::memset(out, 0x5A, sizeof out);
    float fraction = 0.0f;
    if (psx_bios_module_progress_of_line(text.c_str(), out, 200, &fraction)) {
      if (std::strlen(out) > 199 || out[200] != 0x5A) std::abort();
      if (!(fraction == -1.0f || (fraction > 0.0f && fraction <= 1.0f))) std::abort();
    }
  }
  return 0;
}

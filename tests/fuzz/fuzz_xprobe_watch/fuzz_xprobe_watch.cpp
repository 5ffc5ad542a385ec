// libFuzzer target: the boundary-crossing probe's watch list, as the debug
// server's request or PSX_XPROBE_WATCH gives it. Any text must give a clean
// answer: at most 32 physical addresses, each of them read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "exec/dirty_ram_probes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  dirty_ram_xprobe_watch_set(text.c_str());
  const int n = dirty_ram_xprobe_watch_count();
  if (n < 0 || n > 32) std::abort();
  for (int i = 0; i < n; ++i) {
    uint32_t a = 0xFFFFFFFFu;
    if (!dirty_ram_xprobe_watch_get(i, &a) || (a & 0xE0000000u) != 0) std::abort();
  }
  if (dirty_ram_xprobe_watch_get(n, nullptr)) std::abort();
  return 0;
}

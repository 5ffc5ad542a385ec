// libFuzzer target: snapshot section 23 (the interpreter checkpoint and the
// static load-delay slot) as a savestate file or a netplay peer may carry
// it. Any bytes must give a clean answer; a section that is accepted must be
// written back byte for byte, and one that is refused must change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "exec/dirty_ram_interp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  uint8_t before[kDirtyRamCheckpointBytes];
  dirty_ram_checkpoint_write(before);
  const uint32_t n = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  const int valid = dirty_ram_checkpoint_validate(data, n);
  const int read = dirty_ram_checkpoint_read(data, n);
  if (valid != read) std::abort();
  uint8_t after[kDirtyRamCheckpointBytes];
  dirty_ram_checkpoint_write(after);
  if (read) {
    if (size != kDirtyRamCheckpointBytes || std::memcmp(after, data, size) != 0) std::abort();
    if (dirty_ram_checkpoint_resume_pending() != static_cast<int>(data[0])) std::abort();
  } else if (std::memcmp(after, before, sizeof after) != 0) {
    std::abort();
  }
  dirty_ram_checkpoint_reset_for_tests();
  return 0;
}

// libFuzzer target: a memory-card file as a user might supply it (any size,
// any bytes) loaded into card slot 1, read, written back and summarised.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_scratch.h"
#include "input/memcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzz_scratch::folder() / "card1.mcd").string();
  if (!fuzz_scratch::write_file(path, data, size)) return 0;
  MemcardSlotPaths binds{};
  binds.card[0] = {path.c_str(), 1};
  binds.card[1] = {nullptr, 0};
  memcard_init_slots(nullptr, &binds);
  uint8_t sector[128];
  if (memcard_read_sector(0, 0, sector) == 0) {
    memcard_read_sector(0, 1023, sector);
    // Every other input also goes through a publish of the loaded card.
    if (size & 1) {
      sector[0] ^= 0xFF;
      memcard_write_sector(0, 5, sector);
      memcard_flush(0);
    }
  }
  MemcardSummary summary;
  memcard_summary_path(path.c_str(), &summary);
  return 0;
}

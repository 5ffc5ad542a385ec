// libFuzzer target: a memory-card file as a user might supply it (any size,
// any bytes) loaded into card slot 1, read, written back and summarised.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "input/memcard.h"

namespace {

// The scratch folder outlives every static destructor (it is removed at exit).
const std::string& folder() {
  static const std::string* dir = [] {
    const char* tmp = ::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kestralon-memcard-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    if (!made) ::abort();
    auto* kept = new std::string(made);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder(), ec);
    });
    return kept;
  }();
  return *dir;
}

bool write_input(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t put = 0;
  while (put < size) {
    const ssize_t n = ::write(fd, data + put, size - put);
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  ::close(fd);
  return put == size;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = folder() + "/card1.mcd";
  if (!write_input(path, data, size)) return 0;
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

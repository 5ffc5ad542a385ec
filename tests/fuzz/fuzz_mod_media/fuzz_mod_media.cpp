// Mod media from outside: the bytes as a donor file, ROM and disc image, and
// as a Mode-2 stream searched by path. Every load verifies or fails with a
// message; lookups answer without reading outside the stream.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "mods/runtime/mod_media.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool cue = [] {
    static const char sheet[] = "FILE \"donor.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    return fuzz_scratch::write_file(fuzz_scratch::folder() / "donor.cue", sheet, sizeof sheet - 1);
  }();
  if (!cue) std::abort();
  const fs::path file = fuzz_scratch::folder() / "donor.bin";
  if (!fuzz_scratch::write_file(file, data, size)) return 0;
  const std::string sha(64, '0');
  std::shared_ptr<const std::vector<uint8_t>> out;
  std::string error;
  struct Try {
    const char* format;
    uint64_t size;
  } tries[] = {{"file", size}, {"n64-rom", size}, {"psx-disc", (size / 2352) * 2048},
               {"psx-mode2", (size / 2352) * 2336}};
  for (const Try& t : tries) {
    const fs::path path = std::string(t.format).rfind("psx", 0) == 0 ? fuzz_scratch::folder() / "donor.cue" : file;
    if (load_mod_media(path, t.format, t.size, sha, out, &error) || error.empty() || out) std::abort();
  }
  const ModMode2Disc disc{data, size};
  uint64_t start = 0, length = 0;
  std::vector<uint8_t> bytes;
  for (const char* path : {"SYSTEM.CNF", "dir/file.bin", "A/B/C", "\\X;1"}) {
    if (disc.find(path, &start, &length) && (length == 0 || (start + (length + 2047) / 2048) * 2336 > size))
      std::abort();
    if (disc.read(path, bytes) && bytes.size() != length) std::abort();
  }
  return 0;
}

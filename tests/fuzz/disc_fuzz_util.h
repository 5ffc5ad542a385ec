#pragma once
// Shared by the disc fuzz targets (fuzz_cue_sheet, fuzz_chd, fuzz_iso9660):
// the scratch folder into which each input is written as a file, since the
// readers take paths, and sector patterns.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/fuzz_scratch.h"

namespace disc_fuzz {

inline const std::filesystem::path& make_folder() { return fuzz_scratch::folder(); }

inline void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  if (!fuzz_scratch::write_file(path, data, size)) abort();
}

// `count` raw Mode 2 sectors (sync, header, a pattern).
inline std::string raw_sectors(uint32_t count) {
  std::string out;
  for (uint32_t lba = 0; lba < count; ++lba) {
    std::string s(2352, '\0');
    for (int i = 1; i < 11; ++i) s[i] = '\xFF';
    s[15] = 2;
    for (size_t i = 16; i < s.size(); ++i) s[i] = static_cast<char>(lba + i);
    out += s;
  }
  return out;
}

}  // namespace disc_fuzz

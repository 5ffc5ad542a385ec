#pragma once
// Shared by the disc fuzz targets (fuzz_cue_sheet, fuzz_chd, fuzz_iso9660):
// a private folder (in /dev/shm when it exists) into which each input is
// written as a file, since the readers take paths; removed at exit.

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace disc_fuzz {

inline std::filesystem::path& folder() {
  static std::filesystem::path dir;
  return dir;
}

inline void remove_folder() {
  std::error_code ec;
  std::filesystem::remove_all(folder(), ec);
}

inline const std::filesystem::path& make_folder() {
  if (folder().empty()) {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/kestralon-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    folder() = pattern;
    atexit(remove_folder);
  }
  return folder();
}

inline void write_file(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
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

// Writes the seeds of the reference-section fuzz target, taken from the
// machine the target loads into: each section as started and as busy.
//
//   make_reference_seeds OUT_DIR
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_reference_sections/reference_machine.h"

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, uint8_t which, const std::vector<uint8_t>& section) {
  std::ofstream out(path, std::ios::binary);
  out.put(static_cast<char>(which));
  out.write(reinterpret_cast<const char*>(section.data()), static_cast<std::streamsize>(section.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_reference_seeds OUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  std::string dir = (fs::temp_directory_path() / "kestralon-reference-seeds-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  reference_machine_start(dir);
  write(out / "drive_started", 0, reference_drive_section());
  write(out / "spu_started", 1, reference_spu_section());
  reference_machine_busy();
  write(out / "drive_busy", 0, reference_drive_section());
  write(out / "spu_busy", 1, reference_spu_section());
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

// libFuzzer target: the drive's and the SPU's snapshot sections with every
// reference model on (a save file's bytes reach them through the snapshot
// container, whose own target runs the default models). Byte 0 picks the
// section (even: the drive, odd: the SPU), the rest is the section. A
// refused section must leave the device exactly as it was (its section
// writes the same bytes); an accepted one is followed by a load of the
// starting section, which must bring the device back exactly.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "fuzz/fuzz_reference_sections/reference_machine.h"

namespace fs = std::filesystem;

namespace {

fs::path s_root;
std::vector<uint8_t> s_drive, s_spu;  // the starting sections

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (fs::temp_directory_path() / "kestralon-fuzz-reference-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  s_root = dir;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(s_root, ec);
  });
  reference_machine_start(s_root);
  reference_machine_busy();
  s_drive = reference_drive_section();
  s_spu = reference_spu_section();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const auto n = static_cast<uint32_t>(size - 1);
  if (data[0] & 1) {
    const bool valid = spu_snapshot_validate(body, n);
    if (!spu_snapshot_read(body, n)) {
      if (valid || reference_spu_section() != s_spu) std::abort();  // a refusal changed the SPU
      return 0;
    }
    reference_spu_section();
    if (!spu_snapshot_read(s_spu.data(), static_cast<uint32_t>(s_spu.size())) || reference_spu_section() != s_spu)
      std::abort();
  } else {
    const int valid = cdrom_snapshot_validate(body, n);
    if (!cdrom_snapshot_read(body, n)) {
      if (valid || reference_drive_section() != s_drive) std::abort();  // a refusal changed the drive
      return 0;
    }
    reference_drive_section();
    if (!cdrom_snapshot_read(s_drive.data(), static_cast<uint32_t>(s_drive.size())) ||
        reference_drive_section() != s_drive)
      std::abort();
  }
  return 0;
}

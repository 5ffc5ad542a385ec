// A disc image from outside read through the mod runtime's disc file
// services: ISO 9660 lookups over the effective disc (directory records of
// any length and shape), whole-file reads into a bounded buffer and into
// whole sectors. Every answer stays inside the buffers; nothing is allocated
// beyond what the image holds.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "disc/iso_reader.h"
#include "fuzz/fuzz_scratch.h"
#include "mods/runtime/mod_disc.h"
#include "mods/runtime/mod_runtime_state.h"

using namespace KestralonV4;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path image = fuzz_scratch::folder() / "disc.iso";
  if (!fuzz_scratch::write_file(image, data, size)) return 0;
  state().measured_disc_path = image;
  PS1::ISOReader reader;
  if (!reader.Open(image.string())) return 0;
  static std::vector<uint8_t> buffer(1 << 20);
  // The first path is read as a lone call (each read mounts the image); the
  // rest in a read session, as the program batches lookups, so the image is
  // not mounted twice more for every path.
  std::optional<ModDiscReadSession> session;
  for (const char* path : {"", "SYSTEM.CNF", "dir/file.bin", "A/B/C/D", "\\X\\Y", "DIR//FILE.BIN"}) {
    uint32_t start = 0, bytes = 0;
    bool directory = false;
    uint64_t record = 0;
    if (find_effective_file(reader, path, &start, &bytes, &directory, &record) && record > uint64_t{size} * 2)
      std::abort();
    uint64_t got = 0;
    if (psx_mod_read_disc_file(path, buffer.data(), buffer.size(), &got) && got > buffer.size()) std::abort();
    std::vector<uint8_t> sectors;
    std::string error;
    if (mod_runtime_read_disc_file_sectors(path, 0, sectors, &start, &bytes, &error) &&
        (sectors.size() % 2048 || bytes > sectors.size() || sectors.size() > size))
      std::abort();
    if (!session) session.emplace();
  }
  return 0;
}

// A .kestmod archive from outside: the central directory, every entry's data
// (stored or deflated, checked against its CRC-32), and raw DEFLATE streams.
// Each gives its bytes or one message, never a crash, a hang or more output
// than the entry declares.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mods/packages/mod_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace KestralonV4;
  if (size == 0) return 0;
  // The first byte chooses: a raw DEFLATE stream with its expected size, or
  // a whole archive.
  if (data[0] == 'D' && size >= 3) {
    const uint32_t expected = static_cast<uint32_t>(data[1] | data[2] << 8);
    std::vector<uint8_t> out;
    const bool ok = inflate_deflate(data + 3, size - 3, expected, out);
    if (out.size() > expected || (ok && out.size() != expected)) std::abort();
    return 0;
  }
  const std::vector<uint8_t> archive(data, data + size);
  std::vector<ZipEntry> entries;
  std::string error;
  if (!parse_zip(archive, entries, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const ZipEntry& e : entries) {
    if (!safe_archive_name(e.is_directory ? e.name.substr(0, e.name.size() - 1) : e.name)) std::abort();
    if (e.is_directory) continue;
    std::vector<uint8_t> out;
    error.clear();
    if (zip_entry_data(archive, e, out, &error)) {
      if (out.size() != e.uncompressed_size) std::abort();
    } else if (error.empty()) {
      std::abort();
    }
  }
  return 0;
}

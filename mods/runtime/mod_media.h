#pragma once
// Mod media: verified media a resource names (a donor disc's data track, a
// cartridge image, a file), loaded as canonical bytes and checked against
// the declared size and SHA-256.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace KestralonV4 {

// The media at `path` in `format` ("file", "psx-disc", "psx-mode2",
// "n64-rom"): exactly `size` bytes whose SHA-256 is `sha256`. False with a
// message otherwise (`out` reset first).
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& out,
                    std::string* message);

// The 2048 user-data bytes of one sector (Mode 1 at 16, Mode 2 Form 1 at 24;
// the cooked sector when the image has no raw sectors). False with the
// reason otherwise.
bool read_disc_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out, std::string* error = nullptr);

// A read-only view of a "psx-mode2" canonical stream (2336 bytes per
// sector), for reading single files out of it by ISO 9660 path.
struct ModMode2Disc {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  // The file's first sector index and byte length (both zeroed first).
  bool find(const std::string& path, uint64_t* start, uint64_t* size) const;
  // The whole file (Form 1 sectors only); empty on failure.
  bool read(const std::string& path, std::vector<uint8_t>& out) const;
};

}  // namespace KestralonV4

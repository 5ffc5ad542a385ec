#pragma once
// Mod media: verified media a resource names (a donor disc's data track, a
// cartridge image, a file), loaded as canonical bytes and checked against
// the declared size and SHA-256.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace KestralonV4 {

// The media at `path` in `format` ("file", "psx-disc", "psx-mode2",
// "n64-rom"): exactly `size` bytes whose SHA-256 is `sha256`. False with a
// message otherwise (`out` reset first).
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const std::vector<uint8_t>>& out,
                    std::string* message);

}  // namespace KestralonV4

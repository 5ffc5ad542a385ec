#pragma once
// BIOS images: which file a BIOS argument names, which registered back end
// owns an image file (same size and CRC-32), making a back end active for the
// session (one that is registered, or one built once from the player's own
// retail image), and the player-facing list of images this build accepts.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/psx_abi.h"

// The retail images a BIOS back end can be built from; the first row is the
// build's expected image.
struct PsxKnownBiosImage {
  const char* plain_name;   // "SCPH1001"
  const char* dashed_name;  // "SCPH-1001"
  uint32_t crc32;
  uint32_t size;
};
inline constexpr int kPsxKnownBiosImageCount = 4;
extern const PsxKnownBiosImage psx_known_bios_images[kPsxKnownBiosImageCount];

// The folder of the running executable; BIOS modules are built under it.
// Empty: no module can be built.
extern std::string s_bios_exe_dir;

namespace KestralonV4 {
// The model token of a BIOS file name: the stem after its last '-',
// upper-cased (SCPH-1001.bin gives 1001, scph1001.bin gives SCPH1001).
std::string bios_model_token(const std::filesystem::path& p);
// `p` when it names an existing file, else the first .bin/.rom file with the
// same model token beside it or in "bios" beside it, else `p`.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& p);
}  // namespace KestralonV4

// The BIOS file a BIOS argument names: the argument when it exists (made
// absolute; a folder too), a sibling with its model token, or a relative name
// found beside the executable or in a folder above it. Empty for a null or
// empty argument.
std::filesystem::path resolve_bios_path(const char* argument, const char* argv0);

// The registered back end whose image has the file's size and CRC-32 (the
// first in slot order), or null. `size_out` is written once the file is open,
// `crc_out` once it was read whole; each may be null. A file whose size no
// known or registered image has is not read. A name that exists but is no
// regular file, or is larger than any image, is not even opened: null, with
// the reason ("is a folder, not a file", ...) in *refused when not null.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc_out = nullptr,
                                            uint64_t* size_out = nullptr, std::string* refused = nullptr);
// Makes a back end for the image active: a registered one, or one built from
// a known retail image where BIOS modules can be built; false (after telling
// the player "BIOS Mismatch" or "BIOS Not Prepared") when none can be.
bool validate_bios_for_launch(const std::filesystem::path& path);
// "SCPH-1001 (512 KB), ..." or "(this build ships its own BIOS)".
std::string bios_accepted_images();
// "SCPH1001.BIN".
const char* psx_expected_bios_label();

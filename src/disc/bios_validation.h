#pragma once
// BIOS images at launch: which registered BIOS back end owns an image file
// (same size and CRC-32), making that back end active for the session, and
// the player-facing list of images this build accepts.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/psx_abi.h"

// The retail images a BIOS back end can be built from.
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

// Where the player messages of the launch check go (the program's
// launcher_warning); none set: standard error only.
using BiosPlayerMessageFn = void (*)(const char* title, const char* text);
void bios_set_player_message_sink(BiosPlayerMessageFn sink);

// The registered back end whose image has the file's size and CRC-32 (the
// first in slot order), or null. `size_out` is written once the file was
// read, `crc_out` once it was read whole; each may be null. A name that
// exists but is no regular file, or is larger than any image a back end owns
// (at least 512 KiB), is not read: null, with the reason ("is a folder, not a
// file", ...) in *refused when not null.
const PsxBiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc_out = nullptr,
                                            uint64_t* size_out = nullptr, std::string* refused = nullptr);
// Makes the back end that owns the image active; false (after a player
// message "BIOS Mismatch" or "BIOS Not Prepared") when none can be. A file
// that is refused unread gets a "BIOS Mismatch" text that names the path and
// the reason.
bool validate_bios_for_launch(const std::filesystem::path& path);
// "SCPH-1001 (512 KB), ..." or "(this build ships its own BIOS)".
std::string bios_accepted_images();
// "SCPH1001.BIN".
const char* psx_expected_bios_label();

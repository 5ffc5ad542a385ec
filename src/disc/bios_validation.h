#pragma once
// BIOS images: which file a BIOS argument names, which registered back end
// owns an image file (same size and CRC-32), making a back end active for the
// session (one that is registered, or one built once from the player's own
// retail image), and the player-facing list of images this build accepts.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/psx_abi.h"
#include "core/psx_bios_module.h"

// The retail images a BIOS back end can be built from (psx_known_bios_images)
// are the BIOS module builder's: core/psx_bios_module.h.

// The folder of the running executable; BIOS modules are built under it.
// Empty: no module can be built.
extern std::string s_bios_exe_dir;

namespace KestralonV4 {

// The model token of a BIOS file name: the name without its last extension,
// only the part after its last '-' when it has one, upper-cased
// ("SCPH-1001.bin" gives "1001", "scph1001.bin" gives "SCPH1001").
std::string bios_model_token(const std::filesystem::path& p);
// p itself when it names an existing file that is not a folder; else the
// first .bin or .rom file (any letter case) with p's model token in p's
// folder, then in that folder's "bios" subfolder; else p.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& p);
// The per-folder search of the above: the first regular file (links
// followed) of `folder`, in directory order, whose extension is .bin or .rom
// and whose model token is `token`; empty when none (or the folder is none,
// or the token is empty).
std::filesystem::path resolve_bios_rom(const std::filesystem::path& folder, const std::string& token);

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
// The open replacement BIOS a build that bundles its back end ships beside
// the program, relative to the program's folder.
inline constexpr const char kShippedOpenBiosImage[] = "bios/openbios.bin";
// That image as the start would boot it: the file beside the program when
// it is there and the bundled back end owns it, else empty (no bundled back
// end, no such file, or a file that is not the bundled back end's image).
std::filesystem::path shipped_open_bios_image(const char* argv0);

// Makes the back end that owns the image active; false (after a player
// message "BIOS Mismatch" or "BIOS Not Prepared") when none can be. A file
// that is refused unread gets a "BIOS Mismatch" text that names the path and
// the reason. A known retail image that no back end owns is compiled into a
// BIOS module under s_bios_exe_dir first (once; the build blocks; the player
// is told before), when this build can build modules; a build without a
// bundled back end (the first-run setup host) says why it cannot.
bool validate_bios_for_launch(const std::filesystem::path& path);
// "SCPH-1001 (512 KB), ..." or "(this build ships its own BIOS)".
std::string bios_accepted_images();
// "SCPH1001.BIN".
const char* psx_expected_bios_label();

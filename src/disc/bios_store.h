#pragma once
// The shared BIOS store and retail BIOS discovery. A player who owns a retail
// BIOS dump should not have to pick it again for every build or copy of the
// program: one copy of each accepted retail image is kept in a per-user
// folder and found again later, and the usual file names are looked for in
// the folders around the executable. Only images this build can run are
// taken: a registered back end other than the bundled one owns them, or (for
// discovery) a known image from which a back end can be built.

#include <filesystem>

// KESTRALON_BIOS_DIR, else XDG_DATA_HOME/kestralon/bios, else
// HOME/.local/share/kestralon/bios; empty when the environment names none.
std::filesystem::path shared_bios_folder();
// Keeps a copy of an accepted retail image in the shared folder unless one is
// there already (found by content, whatever its name). The expected image is
// kept as SCPH1001.BIN, any other under its own plain name + ".BIN", written
// atomically. A failure is one line on standard error.
void store_shared_retail_bios(const std::filesystem::path& source);
// The first accepted retail image in the shared folder, or empty.
std::filesystem::path find_shared_retail_bios();
// The first accepted retail image under the expected image's usual names in
// the executable's folder (and its bios, system, firmware, ... subfolders),
// then in each folder above it; canonical, or empty.
std::filesystem::path discover_retail_bios_near(const char* argv0);

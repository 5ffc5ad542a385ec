#pragma once
// Small functions the entry hands to other subsystems, which call them back:
// the in-game disc tray's hook, the guest-RAM reader of the cycle-scale
// gates and the digest of a recorded input route's discs.

#include <cstdint>
#include <filesystem>
#include <string>

// What the disc-tray hook updates: the session's disc number and path, and
// where settings.toml lives.
struct DiscTrayHostRecord {
  std::string settings_path;
  int32_t* current_disc = nullptr;
  std::string* disc_path = nullptr;
};

// After the player inserted disc `disc` (1-based) with image `path`: ends
// the replay session (and its overlay pin when no replay remains), lets the
// replay identity follow the new disc, stores it as the session's disc,
// remembers it in settings.toml (never over a file that does not parse; this
// run's --set values stay off the disk) and shows "Disc N inserted".
void disc_tray_host_hook(void* user, int disc, const char* path);

// The mod runtime's mounted-disc resolver (a roster of two or more discs):
// the image of the selected roster disc (null out of range) and its 1-based
// number (0 for none).
const char* mounted_disc_path();
int mounted_disc_index();

// `count` bytes of guest RAM from `address` (wrapping inside RAM),
// little-endian; 0 without RAM or for a count of 0.
uint32_t gcs_gate_read_ram(uint32_t address, uint32_t count);

// The 64 lower-case hexadecimal digits of a disc image's asset digest as
// input routes record it (a cue sheet's covers the sheet and its track
// files, any other image's is its SHA-256); empty when it cannot be made.
std::string route_disc_digest(const std::filesystem::path& path);

#pragma once
// The disc of a session: the image it mounts, the build's original-disc
// check and its identity. (Its boot executable: disc/disc_boot_image.h.)

#include <cstdint>
#include <string>
#include <vector>

// The image the session mounts for the disc the player chose (the disc
// itself, or a mod's patched copy).
std::string session_disc_path(const std::string& disc);
// False (with the reason in `message`) when the build requires another disc.
bool required_original_disc_matches(const std::string& disc, std::string* message);

// The identity fields the session uses.
struct DiscIdentity {
  std::string serial;
  std::string region;  // "NTSC-U", "NTSC-J", "PAL" or empty
};
DiscIdentity identify_disc(const std::string& path, const std::string& expected_serial, uint32_t expected_crc,
                           bool crc_known);

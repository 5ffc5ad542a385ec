// Seam: the disc reader and disc identity are not built yet. The session
// mounts the disc the player chose, the build requires no particular disc,
// an identity has no serial or region, and no boot executable can be read.
#include "disc/disc_session.h"

std::string session_disc_path(const std::string& disc) { return disc; }
bool required_original_disc_matches(const std::string&, std::string*) { return true; }
DiscIdentity identify_disc(const std::string&, const std::string&, uint32_t, bool) { return {}; }
bool psx_read_disc_boot_image(const std::string&, std::vector<uint8_t>*, std::string*) { return false; }

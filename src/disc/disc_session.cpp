// Seam: disc identity and the original-disc check are not built yet. The
// session mounts the disc the player chose, the build requires no particular
// disc, and an identity has no serial or region.
#include "disc/disc_session.h"

std::string session_disc_path(const std::string& disc) { return disc; }
bool required_original_disc_matches(const std::string&, std::string*) { return true; }
DiscIdentity identify_disc(const std::string&, const std::string&, uint32_t, bool) { return {}; }

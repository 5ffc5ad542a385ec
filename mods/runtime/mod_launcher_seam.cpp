// Seam: program entry's commit for a disc path given as text is not built
// yet; every launch through it commits nothing and succeeds.
#include "mods/runtime/mod_launcher.h"

bool mod_runtime_commit(const std::string&, std::string* error, bool) {
  if (error) error->clear();
  return true;
}

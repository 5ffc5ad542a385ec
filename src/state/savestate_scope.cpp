// The save-state module's configuration record and its disc scope: which
// disc of the game the slot names belong to, the game's disc roster, and
// whether slots of other discs are offered. The drive sets the scope when a
// disc is swapped, so this unit stands apart from the snapshot machinery.
#include <cstring>

#include "state/savestate.h"
#include "state/savestate_internal.h"
#include "state/session_state.h"

namespace savestate {
Config g_config;
}  // namespace savestate

using savestate::g_config;

void savestate_set_disc_scope(int disc) { g_config.disc_number = disc < 0 ? 0 : disc; }
int savestate_disc_scope() { return g_config.disc_number; }

void savestate_set_disc_roster(const int32_t* discs, int count) {
  int kept[8];
  int n = 0;
  for (int i = 0; discs && i < count && n < 8; ++i)
    if (discs[i] > 0) kept[n++] = discs[i];
  g_config.disc_roster_count = 0;
  if (n == 0) return;
  std::memcpy(g_config.disc_roster, kept, sizeof(int) * static_cast<std::size_t>(n));
  g_config.disc_roster_count = n;
}

void savestate_set_cross_disc(int on) { g_config.cross_disc_off = on ? 0 : 1; }

void savestate_note_disc_mounted(int disc) {
  if (g_config.disc_number > 0 && disc > 0) g_config.disc_number = disc;
  psx_rewind_discard_history();
}

const char* savestate_dir() { return g_config.dir.c_str(); }
const char* savestate_root_dir() { return g_config.root.c_str(); }
const char* savestate_bios_token() { return g_config.bios_token; }
uint32_t savestate_openbios_wordsum() { return g_config.openbios_wordsum; }

void savestate_get_integrity(uint32_t* bios_checksum, uint32_t* entry_pc) {
  if (bios_checksum) *bios_checksum = g_config.bios_checksum;
  if (entry_pc) *entry_pc = g_config.entry_pc;
}

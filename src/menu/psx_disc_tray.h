#pragma once
// The disc tray: the one way anything changes or reinserts the disc while a
// game runs (the in-game menus, a hotkey, the debug server, a mod's disc
// request). It keeps a ring of the last 32 requests. Main thread only.

#include <cstdint>

// Result codes: 0 ok, 1 no_roster, 2 out_of_range, 3 netplay, 4 open_failed.
// Origins: 1 menu, 2 hotkey_reinsert, 3 debug_select, 4 debug_reinsert,
// 5 debug_menu, 6 auto.
struct PsxDiscTrayLogEntry {
  uint64_t seq;
  uint64_t cycle;
  int32_t origin;
  int32_t requested;  // 0 = reinsert
  int32_t before;
  int32_t after;
  int32_t result;
  int32_t rewind_discarded;
};
inline constexpr int kDiscTrayLogSize = 32;

using PsxDiscTrayHostHook = void (*)(void* user, int disc, const char* path);

void psx_disc_tray_reset_session();
// Called after a change to another disc with (user, disc, roster path).
void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* user);
int psx_disc_tray_disc_count();
// The selected roster disc, 0 without a roster.
int psx_disc_tray_mounted_disc();
const char* psx_disc_tray_disc_path(int disc);
// Changes to `disc` (0 reinserts the current one); a result code.
int psx_disc_tray_cycle(int disc, int origin);
// A mod's disc request, every frame: one attempt per requested disc; -1
// when nothing was attempted, else a result code.
int psx_disc_tray_auto_poll(int disc, int enabled);
const char* psx_disc_tray_result_name(int code);
const char* psx_disc_tray_origin_name(int code);
// Copies the ring (kDiscTrayLogSize entries, indexed by seq AND 31) when
// given and returns the number of entries ever written.
uint64_t psx_disc_tray_log(PsxDiscTrayLogEntry* entries);
// Forgets the log too (tests).
void psx_disc_tray_reset_for_tests();

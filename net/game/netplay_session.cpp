// Seam, except the boot-mode settlement: the netplay driver and the
// self-check are not built yet. A match cannot be opened (the start reports a
// failure, so the session never runs as a match), there is nothing to reset,
// bind or shut down, the tick stays 0, and no exit reason has a sentence yet.
#include "net/game/netplay_session.h"

#include <cstdio>

int psx_netplay_start(const PsxNetplayConfig*) { return -1; }
void psx_netplay_cold_reset() {}
void psx_netplay_bind_guest_saves() {}
void psx_netplay_bind_cpu(CPUState*) {}
uint32_t psx_netplay_sim_tick() { return 0; }
void psx_netplay_shutdown() {}

bool netplay_boot_mode_settle(bool match_hle, bool match_keep_intro, bool match_fast_boot, bool* hle,
                              bool* keep_intro, bool* fast_boot) {
  const bool changed = *hle != match_hle || *keep_intro != match_keep_intro || *fast_boot != match_fast_boot;
  *hle = match_hle;
  *keep_intro = match_keep_intro;
  *fast_boot = match_fast_boot;
  return changed;
}

const char* netplay_exit_reason_text(const char*) { return ""; }
uint64_t psx_netplay_rb_boot_dig0_mismatch_since_ms() { return 0; }

void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}

void psx_netplay_admit_wait_info(char* text, int size, unsigned* sim, int* lead) {
  if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", "inactive");
  if (sim) *sim = 0;
  if (lead) *lead = 0;
}

/*
 * Carries out disc changes and reinsertions and records each attempt with its outcome. Direct
 * requests enter through psx_disc_tray_cycle and a per-frame wish through psx_disc_tray_auto_poll.
 * Both leave a real change to select_disc, which keeps the rewind history, the savestate menu and
 * the host hook in step with the drive. The ring, the hook and the auto-request state are plain
 * statics without a lock, so calls must stay on one thread.
 */
#include "menu/psx_disc_tray.h"

#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "menu/psx_savestate_menu.h"
#include "state/psx_rewind.h"

namespace {

PsxDiscTrayHostHook s_hook = nullptr;
void* s_hook_ctx = nullptr;
int s_episode_disc = 0;
int s_attempted = 0;
PsxDiscTrayLogEntry s_log[kDiscTrayLogSize];
uint64_t s_log_total = 0;

int roster_count() {
  const int n = cdrom_disc_roster_count();
  return n < 0 ? 0 : n;
}

void log_entry(int origin, int disc, int before, int after, int result, int discarded) {
  // The mask acts as a modulo because the ring size is a power of two: seq 33 lands in slot 1 and
  // overwrites seq 1.
  PsxDiscTrayLogEntry& e = s_log[s_log_total & (kDiscTrayLogSize - 1)];
  e = PsxDiscTrayLogEntry{s_log_total, psx_cycle_count, origin, disc, before, after, result, discarded};
  ++s_log_total;
}

// Selects roster disc `disc` in the drive; the result code, with the rewind
// history discarded on a failure or a change of disc.
int select_disc(int disc, int before, int* after, int* discarded) {
  const int ok = cdrom_disc_select(disc);
  *after = cdrom_disc_selected();
  // A failed selection also drops the rewind history, and *after already holds whatever disc the
  // drive reports now, so the log shows where it ended up.
  if (!ok) {
    *discarded = psx_rewind_discard_history();
    return 4;
  }
  // Selecting the disc that was already in is a success that keeps the rewind history and does not
  // call the hook.
  if (disc == before) {
    psx_savestate_menu_note_slots_changed();
    return 0;
  }
  *discarded = psx_rewind_discard_history();
  psx_savestate_menu_note_slots_changed();
  if (s_hook) s_hook(s_hook_ctx, disc, cdrom_disc_roster_path(disc));
  return 0;
}

}  // namespace

void psx_disc_tray_reset_session() {
  s_attempted = 0;
  s_episode_disc = 0;
}

void psx_disc_tray_set_host_hook(PsxDiscTrayHostHook hook, void* user) {
  s_hook = hook;
  s_hook_ctx = hook ? user : nullptr;
}

int psx_disc_tray_disc_count() { return roster_count(); }

int psx_disc_tray_mounted_disc() { return roster_count() > 0 ? cdrom_disc_selected() : 0; }

const char* psx_disc_tray_disc_path(int disc) {
  return roster_count() > 0 ? cdrom_disc_roster_path(disc) : nullptr;
}

int psx_disc_tray_cycle(int disc, int origin) {
  const int count = roster_count();
  int before = 0, after = 0, discarded = 0, result = 0;
  if (count > 0) {
    before = after = cdrom_disc_selected();
    // The range is checked before netplay, so with two discs a request for disc 3 gives 2 even
    // during netplay.
    if (disc > count || disc < 0) {
      result = 2;
    } else if (psx_link_netplay_active()) {
      result = 3;
    } else if (disc == 0) {
      debug_force_cd_reinsert();
      result = 0;
    } else {
      result = select_disc(disc, before, &after, &discarded);
    }
  } else if (disc != 0) {
    result = 1;
  } else if (psx_link_netplay_active()) {
    result = 3;
  } else {
    debug_force_cd_reinsert();
    result = 0;
  }
  log_entry(origin, disc, before, after, result, discarded);
  return result;
}

int psx_disc_tray_auto_poll(int disc, int enabled) {
  // A different wish, including a drop to 0, arms a new attempt; asking for disc 2, then 0, then 2
  // again therefore tries disc 2 twice.
  if (disc != s_episode_disc) {
    s_episode_disc = disc;
    s_attempted = 0;
  }
  const int count = roster_count();
  if (!enabled || disc <= 0 || s_attempted) return -1;
  if (count > 0 && cdrom_disc_selected() == disc) return -1;
  // Set before the outcome is known, so a request that fails is not repeated and logged again on
  // every following frame.
  s_attempted = 1;
  int before = count > 0 ? cdrom_disc_selected() : 0;
  int after = before, discarded = 0, result = 0;
  if (count == 0)
    result = 1;
  else if (disc > count)
    result = 2;
  else if (psx_link_netplay_active())
    result = 3;
  else
    result = select_disc(disc, before, &after, &discarded);
  log_entry(6, disc, before, after, result, discarded);
  return result;
}

const char* psx_disc_tray_result_name(int code) {
  switch (code) {
    case 0: return "ok";
    case 1: return "no_roster";
    case 2: return "out_of_range";
    case 3: return "netplay";
    case 4: return "open_failed";
    default: return "unknown";
  }
}

const char* psx_disc_tray_origin_name(int code) {
  switch (code) {
    case 1: return "menu";
    case 2: return "hotkey_reinsert";
    case 3: return "debug_select";
    case 4: return "debug_reinsert";
    case 5: return "debug_menu";
    case 6: return "auto";
    default: return "unknown";
  }
}

uint64_t psx_disc_tray_log(PsxDiscTrayLogEntry* entries) {
  if (entries) std::memcpy(entries, s_log, sizeof s_log);
  return s_log_total;
}

void psx_disc_tray_reset_for_tests() {
  psx_disc_tray_reset_session();
  s_hook = nullptr;
  s_hook_ctx = nullptr;
  std::memset(s_log, 0, sizeof s_log);
  s_log_total = 0;
}

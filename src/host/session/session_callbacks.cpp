/*
 * Passes an inserted disc on to the replay session, the session's disc record, the settings file
 * and the on-screen notice, and answers small queries about the mounted disc, guest RAM and disc
 * digests.
 */
#include "host/session/session_callbacks.h"

#include "base/hex.h"
#include "cdrom/cdrom_session.h"
#include "config/user_settings.h"
#include "core/memory.h"
#include "disc/disc_identity.h"
#include "exec/overlay_tier.h"
#include "host/session/replay_host_adapter.h"
#include "host/startup/startup_state.h"
#include "menu/host_osd.h"
#include "state/input_route.h"
#include "state/replay_identity.h"
#include "state/session_state.h"

#include <cstdio>

void disc_tray_host_hook(void* user, int disc, const char* path) {
  auto* record = static_cast<DiscTrayHostRecord*>(user);
  // Without a record nothing happens at all, not even the end of the replay session.
  if (!record) return;
  // A disc change ends a recording or a playback.
  replay_session_shutdown();
  // Has to follow the shutdown, since the hold is released only when the session reads as idle.
  replay_overlay_unpin_if_idle();
  const std::string p = path ? path : "";
  if (!p.empty()) {
    // The disc as it is: no serial is expected of it.
    const KestralonV4::DiscIdentity id = KestralonV4::identify_disc(p, std::string(), 0, false, false, nullptr);
    replay_identity_follow_disc(id.serial.c_str(), p.c_str());
  }
  if (record->current_disc) *record->current_disc = disc;
  if (record->disc_path) *record->disc_path = p;
  if (!record->settings_path.empty()) {
    // The file is loaded again and just its disc fields are changed, so the other loaded settings
    // go back with them.
    KestralonV4::UserSettings s = KestralonV4::load_user_settings(record->settings_path);
    if (!s.parse_failed) {
      s.has_disc_selected = true;
      s.disc_selected = disc;
      s.has_disc_path = true;
      s.disc_path = p;
      KestralonV4::save_user_settings(record->settings_path, s);
    }
  }
  char text[48];
  std::snprintf(text, sizeof text, "Disc %d inserted", disc);
  host_osd_push(text, 2500);
}

const char* mounted_disc_path() { return cdrom_disc_roster_path(cdrom_disc_selected()); }

int mounted_disc_index() { return cdrom_disc_selected(); }

uint32_t gcs_gate_read_ram(uint32_t address, uint32_t count) {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t bytes = memory_get_ram_bytes();
  if (!ram || bytes == 0 || count == 0) return 0;
  // The mask wraps correctly for a power-of-two size: with 0x200000 bytes it is 0x1FFFFF, and
  // address 0x80010000 reads offset 0x10000.
  const uint32_t mask = bytes - 1;
  uint32_t value = 0;
  // Bytes 0x34, 0x12 with a count of 2 give 0x1234. A count of 1 to 4 fills the value; the & 31
  // keeps the shift below the type's width.
  for (uint32_t i = 0; i < count; ++i) value |= static_cast<uint32_t>(ram[(address + i) & mask]) << ((8 * i) & 31);
  return value;
}

std::string route_disc_digest(const std::filesystem::path& path) {
  uint8_t kind = 0;
  uint8_t digest[32];
  // Both kinds the route session answers (a cue sheet's and a single
  // image's) are 32-byte digests.
  if (!input_route_session_asset_digest(path.c_str(), &kind, digest)) return {};
  return psx::hex_string(digest, sizeof digest);
}

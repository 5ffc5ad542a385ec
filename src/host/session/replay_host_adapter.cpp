/*
 * Replays a settings text onto the drive, the pads, memory and the skip switches, and keeps a hold
 * on the overlay tier for the replay session. Each key=value line is applied as soon as it is
 * read, and what cannot be matched is gathered in a report instead of ending the loop. The pin
 * flag ties taking and releasing together: it is set only once the loader granted the hold and is
 * cleared with the release, so one hold is given back once.
 */
#include "host/session/replay_host_adapter.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "core/memory.h"
#include "core/psx_idle_skip.h"
#include "exec/overlay_tier.h"
#include "host/present/host_pace.h"
#include "host/startup/startup_state.h"
#include "input/sio.h"
#include "menu/psx_savestate_menu.h"
#include "mods/runtime/mod_runtime.h"
#include "state/replay_session.h"
#include "mods/runtime/mod_session.h"

std::string s_replay_saved_settings;
char s_replay_export_dir[1024];
bool s_replay_overlay_pinned = false;

namespace {

// A decimal value as the settings text stores it: an optional sign, digits
// up to the first other character, 0 without a digit.
long long decimal_value(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    v = v * 10 + (text[i] - '0');
    // Clamping inside the loop bounds the next step at 10,000,000,000,009, so a digit run of any
    // length cannot overflow long long.
    if (v > 1000000000000LL) v = 1000000000000LL;  // far past every setting's range
  }
  return negative ? -v : v;
}

// Does nothing when the pad's mode already agrees, because the set call also sends 128 for the
// four values after the mode. A current mode other than 0 or 1 agrees with neither and is set
// again.
void apply_analog(int port, long long value) {
  const int now = sio_get_pad_analog(port);
  if ((value != 0 && now == 1) || (value == 0 && now == 0)) return;
  sio_set_pad_analog(port, value != 0 ? 1 : 0, 128, 128, 128, 128);
}

void report_add(std::string& report, const std::string& name) {
  if (!report.empty()) report += ", ";
  report += name;
}

}  // namespace

void replay_settings_apply_text(const char* text, char* report, std::size_t capacity) {
  if (report && capacity) report[0] = '\0';
  std::string unmatched;
  const std::string all = text ? text : "";
  std::size_t begin = 0;
  while (begin < all.size()) {
    std::size_t end = all.find('\n', begin);
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(begin, end - begin);
    // Stepping past the newline here lets the continue below move on; a last line without a
    // newline is read too.
    begin = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // The split is at the first '=', so a value may itself hold further '=' characters.
    const std::string key = line.substr(0, eq), raw = line.substr(eq + 1);
    const long long v = decimal_value(raw);
    // Saturates instead of wrapping: 3000000000 becomes 2147483647.
    const int iv = v > 0x7FFFFFFF ? 0x7FFFFFFF : (v < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int>(v));
    if (key == "cd_speed") {
      cdrom_set_speed(iv);
    } else if (key == "cd_instant_rate") {
      // A rate below 1 is dropped without entering the report.
      if (iv >= 1) cdrom_set_instant_rate(iv);
    } else if (key == "turbo_loads") {
      g_turbo_loads_enabled = v != 0 ? 1 : 0;
    } else if (key == "turbo_load_wall") {
      g_turbo_load_wall_multiplier = iv;
    } else if (key == "p1_connected") {
      sio_set_pad_connected(0, v != 0 ? 1 : 0);
    } else if (key == "p1_config_capable") {
      sio_set_pad_config_capable(0, v != 0 ? 1 : 0);
    } else if (key == "mods") {
      // Compares the text itself, as a fingerprint is no number.
      if (raw != replay_mods_fingerprint()) report_add(unmatched, "enabled mods");
    } else if (key == "cd_game_speed") {
      cdrom_set_game_speed(iv);
    } else if (key == "auto_skip_fmv") {
      g_auto_skip_fmv = v != 0 ? 1 : 0;
    } else if (key == "idle_skip") {
      g_idle_skip_enabled = v != 0 ? 1 : 0;
    } else if (key == "p1_analog") {
      apply_analog(0, v);
    } else if (key == "p2_connected") {
      sio_set_pad_connected(1, v != 0 ? 1 : 0);
    } else if (key == "p2_config_capable") {
      sio_set_pad_config_capable(1, v != 0 ? 1 : 0);
    } else if (key == "p2_analog") {
      apply_analog(1, v);
    } else if (key == "game_entry_low_ram") {
      if (raw != "kept") memory_set_low_ram_view_old(1);
    } else if (key == "low_ram_stores") {
      if (raw != "all") report_add(unmatched, key);
    } else {
      report_add(unmatched, key);
    }
  }
  if (report && capacity) std::snprintf(report, capacity, "%s", unmatched.c_str());
}

std::string replay_mods_fingerprint() {
  std::string out;
  // Dropping spaces, control characters and non-ASCII bytes means the result cannot contain a
  // newline, which would split the settings line that carries it.
  for (char c : KestralonV4::mod_runtime_fingerprint())
    if (c >= '!' && c <= '~' && out.size() < 200) out += c;
  return out.empty() ? "none" : out;
}

bool replay_overlay_pin() {
  // With the pin switched off this reports success while the flag stays false, so the unpin
  // function releases nothing.
  if (s_replay_overlay_pinned || psx::env_first("PSX_REPLAY_NO_OVERLAY_PIN") == '1') return true;
  if (!overlay_loader_tier_hold(0)) return false;
  s_replay_overlay_pinned = true;
  return true;
}

void replay_overlay_unpin_if_idle() {
  if (replay_session_state() != kReplayIdle || !s_replay_overlay_pinned) return;
  overlay_loader_tier_release(0);
  s_replay_overlay_pinned = false;
}

bool savestate_menu_export_replay(int slot) {
  char path[1024];
  const bool ok = replay_session_export_slot(slot, path, sizeof path);
  psx_savestate_menu_set_notice(ok ? "Replay exported to the saves/replays folder" : "Could not export replay");
  return ok;
}

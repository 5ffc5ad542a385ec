// The launcher model's players: ports, tabs and the multitap, memory cards
// and the audio device, the operations other profiles use, input sources and
// pad modes, the host mouse, skipping the launcher, binding capture and a few
// labels.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"

namespace {

// An out-of-range player lands on the nearest of the eight seats, so 9 becomes 7 and -1 becomes 0.
// The per-seat arrays here are indexed through this.
int player_index(int p) { return lm_clamp(p, 0, 7); }

// Source codes are 0 none, 1 keyboard, 2 gamepad, 3 PS1 mouse and 4 GunCon. Only the two pointer
// sources depend on what the title offers and on the profile.
bool source_allowed(const LauncherModel* m, int source) {
  if (source == 3) return m->ps_mouse_offered && lm_is_psx(m);
  if (source == 4) return m->guncon_source_offered && lm_is_psx(m);
  return true;
}

// The four fields name one gamepad and are cleared together. The slot setting counts from one, so
// 0 there means none. input_source is left to the caller.
void clear_gamepad(LauncherModel* m, int p) {
  m->seat_gamepad_index[p] = 0;
  m->settings.gamepad_slot[p] = 0;
  m->seat_gamepad_name[p][0] = '\0';
  m->settings.gamepad_guid[p][0] = '\0';
}

// The gate for pad mode changes: where sources are not offered or the mode is fixed, the stored
// mode stays as it is.
bool sources_and_modes(const LauncherModel* m) { return m->input_sources_offered && m->pad_mode_selectable; }

bool is_thornvale(const LauncherModel* m) { return m->title && std::strcmp(m->title, "Thornvale") == 0; }

// In a one-player title with the PS mouse, seats 0 and 1 work as a pair: one holds the mouse, the
// other the pad or keyboard of the same player.
bool one_player_mouse_pairing(const LauncherModel* m) {
  return m->max_players == 1 && lm_is_psx(m) && m->ps_mouse_offered;
}

bool gamepad_with_guid(const LauncherModel* m, int p) {
  return m->settings.input_source[p] == 2 && m->settings.gamepad_guid[p][0];
}

}  // namespace

// ---- Player ports -------------------------------------------------------------------------------

int launcher_model_visible_player_count(const LauncherModel* m) {
  if (!m) return 1;
  const int n = m->max_players;
  int d = n < 1 ? 1 : n;
  if (d > 8) d = 8;
  // A mouse on either seat needs both ports shown, so a one-player title then counts two.
  if (n <= 1) {
    if (m->ps_mouse_offered && (m->settings.input_source[0] == 3 || m->settings.input_source[1] == 3)) d = 2;
  } else if (n >= 3 && lm_is_psx(m)) {
    // Without the multitap a PSX title has two ports: a maximum of 5 gives 2 with it off and 5
    // with it on. A maximum of 12 was already cut to 8.
    if (!m->settings.multitap) d = 2;
  }
  return d;
}

int launcher_model_player_tabs(const LauncherModel* m) {
  if (!m || m->input_device_locked || !m->profile || !m->profile->dashboard_tabbed) return 0;
  const int n = launcher_model_visible_player_count(m);
  // A single port needs no tab strip, so the answer is 0 or at least 2, never 1.
  return n == 1 ? 0 : n;
}

int launcher_model_player_tab(const LauncherModel* m) {
  const int tabs = launcher_model_player_tabs(m);
  if (tabs <= 0) return 0;
  // The stored tab may be beyond the present count, for instance tab 4 after the multitap went
  // off. It is narrowed to 1 on reading and the stored value is kept.
  return m->player_tab < 0 ? 0 : lm_clamp(m->player_tab, 0, tabs - 1);
}

void launcher_model_set_player_tab(LauncherModel* m, int tab) {
  // Only the limit of eight seats is applied here; launcher_model_player_tab narrows the value to
  // the tabs that are showing.
  if (m) m->player_tab = lm_clamp(tab, 0, 7);
}

int launcher_model_dashboard_tabbed(const LauncherModel* m) {
  return (m && m->profile) ? m->profile->dashboard_tabbed : 0;
}

int launcher_model_card_tabs(const LauncherModel* m) {
  if (!m || !m->profile || !m->profile->dashboard_tabbed || m->profile->card_tab_mode != 2) return 0;
  const int n = m->profile->card_tab_count;
  // A profile count other than 1 or 2 is read as 2, which matches the two card slots the model
  // keeps.
  return (n == 1 || n == 2) ? n : 2;
}

int launcher_model_card_tab(const LauncherModel* m) {
  const int tabs = launcher_model_card_tabs(m);
  if (tabs <= 0) return 0;
  return m->card_tab < 0 ? 0 : lm_clamp(m->card_tab, 0, tabs - 1);
}

void launcher_model_set_card_tab(LauncherModel* m, int tab) {
  if (m) m->card_tab = tab <= 0 ? 0 : 1;
}

int launcher_model_multitap_available(const LauncherModel* m) { return (m && m->max_players > 2 && lm_is_psx(m)) ? 1 : 0; }

int launcher_model_multitap_enabled(const LauncherModel* m) {
  return (launcher_model_multitap_available(m) && m->settings.multitap) ? 1 : 0;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return;
  const bool was_on = m->settings.multitap != 0;
  m->settings.multitap = was_on ? 0 : 1;
  // The ports left after the switch: 2 when the multitap goes off, otherwise the title's maximum
  // up to 8.
  const int count = was_on ? 2 : (m->max_players < 8 ? m->max_players : 8);
  // The player being configured must still have a port: with player 3 selected, switching the
  // multitap off moves the selection to player 1, counted from zero.
  if (m->config_player >= count) m->config_player = count - 1 < 0 ? 0 : count - 1;
}

int launcher_model_multitap_analog_available(const LauncherModel* m) {
  // Not offered where the pad mode is fixed and its default is 2; every other PSX title with more
  // than two players has it.
  return (m && m->max_players > 2 && lm_is_psx(m) && !(!m->pad_mode_selectable && m->default_pad_mode == 2)) ? 1 : 0;
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return (launcher_model_multitap_analog_available(m) && m->settings.multitap_analog) ? 1 : 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int launcher_model_netplay_room_max_players(const LauncherModel* m, int flag) {
  if (!m) return 2;
  // The host may supply its own limit through entry 115 of the table. It is asked only when
  // netplay is offered and the entry is filled.
  if (m->netplay_offered && m->netplay && m->netplay->slot[116 - 1]) {
    using Fn = int (*)(void*, int);
    // The entry is called through this exact type, so the host's function must take a user pointer
    // and an int and return an int. The flag is reduced to 0 or 1 first.
    const int n = reinterpret_cast<Fn>(m->netplay->slot[116 - 1])(m->netplay->user, flag ? 1 : 0);
    // An answer of 1 or less does not make a room and falls through to the title's own maximum;
    // larger ones are capped at 8.
    if (n > 1) return n > 8 ? 8 : n;
  }
  // A room needs at least two players, so a one-player title still gives 2.
  return lm_clamp(m->max_players < 1 ? 2 : m->max_players, 2, 8);
}

// ---- Memory cards and the audio device ---------------------------------------------------------

int launcher_model_memcard_slot_count(const LauncherModel* m, int wanted) {
  // The title's slot count can only lower the wanted number: wanted 2 with 1 slot gives 1. Zero or
  // less means no limit is set.
  if (m && m->memcard_slots > 0 && m->memcard_slots <= wanted) return m->memcard_slots;
  return wanted;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
  if (!m || slot < 0 || slot > 1) return;
  // All that was known of the old card is dropped before the inspection, which may return early or
  // write a new note. Clearing afterwards would wipe its result.
  m->memcard_note[slot][0] = '\0';
  lm_copy(m->settings.memcard_path[slot], path);
  m->memcard_flags[slot] = 0;
  m->memcard_formatted[slot] = 0;
  m->memcard_info_valid[slot] = 0;
  lm_inspect_memcard(m, slot);
}

void lm_inspect_memcard(LauncherModel* m, int slot) {
  if (!m || slot < 0 || slot > 1) return;
  // Without an inspector or a path the slot keeps info_valid as it was, which
  // launcher_model_set_memcard_path has just set to 0.
  if (!m->memcard_inspect || !m->settings.memcard_path[slot][0]) return;
  ZelvarLauncherCMemcard card;
  // Zeroed first, so a field the inspector does not fill reads as unused, unformatted and without
  // refusal.
  std::memset(&card, 0, sizeof card);
  if (!m->memcard_inspect(m->settings.memcard_path[slot], &card)) return;
  uint16_t bits = 0;
  // Block i sets bit i, for blocks 0 to 14: blocks 0 and 3 in use give 1 + 8 = 9.
  for (int i = 0; i < 15; ++i)
    if (card.block_used[i]) bits = static_cast<uint16_t>(bits | (1u << i));
  m->memcard_block_bits[slot] = bits;
  m->memcard_info_valid[slot] = 1;
  m->memcard_formatted[slot] = card.formatted ? 1 : 0;
  // A file the game would not take as its card is no empty card: the panel
  // says what the start will say of it.
  card.refusal[sizeof card.refusal - 1] = '\0';
  // The temporary path object lives until the end of the statement, so its c_str() stays valid
  // through the call. The name is cut at 160 bytes to leave room for the reason.
  if (card.refusal[0])
    std::snprintf(m->memcard_note[slot], sizeof m->memcard_note[slot], "%.160s %s",
                  std::filesystem::path(m->settings.memcard_path[slot]).filename().c_str(), card.refusal);
}

void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
  if (!m || slot < 0 || slot > 1 || !path || !*path) return;
  std::string why;
  // Any nonzero result is a failure, and the text left in why picks the message: "exists" has its
  // own wording, anything else is quoted.
  if (zelvarui_memcard_format_file_why(path, &why) != 0) {
    // The slot keeps its card; the panel says why none was made.
    const std::string name = std::filesystem::path(path).filename().string();
    if (why == "exists")
      std::snprintf(m->memcard_note[slot], sizeof m->memcard_note[slot],
                    "No new card: %.120s already exists, and a new card never replaces a file. Choose another "
                    "name.", name.c_str());
    else
      std::snprintf(m->memcard_note[slot], sizeof m->memcard_note[slot], "No new card: %.120s could not be made "
                    "(%.120s).", name.c_str(), why.c_str());
    return;
  }
  // The path goes in before the flag, because setting it resets memcard_flags for the slot.
  launcher_model_set_memcard_path(m, slot, path);
  m->memcard_flags[slot] = 1;
}

// The result is a bit mask, one bit per block, and not a count: 9 means blocks 0 and 3.
int launcher_model_memcard_blocks_used(LauncherModel* m, int slot) {
  if (!m || slot < 0 || slot > 1) return 0;
  if (m->memcard_info_valid[slot]) return m->memcard_block_bits[slot];
  // A card just created, or one the inspector could not read, shows as empty; the profile's probe
  // is not asked.
  if (m->memcard_flags[slot] || m->memcard_inspect) return 0;
  // A nonzero return from the probe is taken to mean that it has filled memcard_block_bits for
  // this slot.
  if (m->profile && m->profile->memcard_probe && m->profile->memcard_probe(m, slot)) return m->memcard_block_bits[slot];
  return slot == 0 ? 37 : 9;
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
  if (m && slot >= 0 && slot <= 1) m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] ? 0 : 1;
}

void launcher_model_set_audio_device(LauncherModel* m, const char* name) {
  if (m) lm_copy(m->settings.audio_device, name);
}

const char* launcher_model_audio_device_label(const LauncherModel* m) {
  // An empty device name is the stored form of the system default.
  return (m && m->settings.audio_device[0]) ? m->settings.audio_device : "(system default)";
}

// ---- Operations of the other profiles ---------------------------------------------------------------

int launcher_model_pak_ports(const LauncherModel* m) {
  if (!m || m->pak_port_count <= 0) return 0;
  // Pak ports follow the visible players up to four, the number of ports the pak arrays are
  // indexed for.
  return lm_clamp(launcher_model_visible_player_count(m), 0, 4);
}

void lm_inspect_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port > 3) return;
  // The old record goes first, so a missing ROM or a failed inspection never leaves the details of
  // the previous one on show.
  std::memset(m->pak_info[port], 0, sizeof m->pak_info[port]);
  m->pak_info_valid[port] = 0;
  if (!m->pak_inspect || !m->settings.pak_rom_path[port][0]) return;
  using Fn = int (*)(const char*, const char*, void*, int);
  // The inspector writes into a local record, and pak_info receives it only on success. A failed
  // call that wrote a part of it therefore changes nothing in the model.
  uint8_t record[152] = {};
  // The inspector is given null rather than an empty string when no save is chosen.
  const char* save = m->settings.pak_save_path[port][0] ? m->settings.pak_save_path[port] : nullptr;
  if (reinterpret_cast<Fn>(const_cast<void*>(m->pak_inspect))(m->settings.pak_rom_path[port], save, record, 0)) {
    std::memcpy(m->pak_info[port], record, sizeof record);
    m->pak_info_valid[port] = 1;
  }
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  if (!m || port < 0 || port >= launcher_model_pak_ports(m)) return;
  lm_copy(m->settings.pak_rom_path[port], path);
  // The record is made from ROM and save together, so a change of either one inspects the port
  // again.
  lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (!m || port < 0 || port >= launcher_model_pak_ports(m)) return;
  lm_copy(m->settings.pak_save_path[port], path);
  lm_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port >= launcher_model_pak_ports(m)) return;
  m->settings.pak_rom_path[port][0] = m->settings.pak_save_path[port][0] = '\0';
  // With the ROM path now empty the inspection stops right after zeroing the record, which is how
  // the old details are cleared.
  lm_inspect_tpak(m, port);
}

int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (!m || port < 0 || port >= launcher_model_pak_ports(m)) return 0;
  const int v = m->settings.pak_enabled[port];
  // The setting has three states: positive is on, negative is off, and 0 follows the ROM, on when
  // one is chosen.
  return v > 0 ? 1 : v < 0 ? 0 : (m->settings.pak_rom_path[port][0] ? 1 : 0);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port >= launcher_model_pak_ports(m)) return;
  // The effective state is flipped and stored outright. An untouched port with a ROM counts as on,
  // so its first toggle stores -1 and not 1.
  m->settings.pak_enabled[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

void launcher_model_toggle_msu1(LauncherModel* m) {
  // This toggle and the ones below do nothing when the feature is not offered, so a stored
  // preference survives titles that lack it.
  if (m && m->msu1_offered) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}
void launcher_model_set_msu1_dir(LauncherModel* m, const char* path) {
  if (m && m->msu1_offered) lm_copy(m->settings.msu1_dir, path);
}
void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m && m->integer_scale_offered) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}
void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m && m->hd_textures_offered) m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}
void launcher_model_set_hdpack_dir(LauncherModel* m, const char* path) {
  if (m && m->hd_textures_offered) lm_copy(m->settings.hdpack_dir, path);
}
void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  // Off is stored as -1. Zero also counts as off here, so the first toggle from an unset value
  // turns it on.
  if (m && m->zapper_offered) m->settings.zapper_mouse = m->settings.zapper_mouse > 0 ? -1 : 1;
}
void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (m && m->zapper_offered) m->settings.zapper_crosshair = m->settings.zapper_crosshair > 0 ? -1 : 1;
}
void launcher_model_set_solar_zip(LauncherModel* m, const char* zip) {
  if (!m || !m->solar_offered) return;
  // A null ZIP becomes empty text, and blanks and tabs around a typed one are dropped before it is
  // stored; the ones inside stay.
  std::string z = zip ? zip : "";
  while (!z.empty() && (z.front() == ' ' || z.front() == '\t')) z.erase(z.begin());
  while (!z.empty() && (z.back() == ' ' || z.back() == '\t')) z.pop_back();
  lm_copy(m->settings.solar_zip, z.c_str());
}
void launcher_model_set_solar_country(LauncherModel* m, const char* country) {
  if (m && m->solar_offered) lm_copy(m->settings.solar_country, country);
}
void launcher_model_set_solar_source(LauncherModel* m, int source) {
  if (m && m->solar_offered) m->settings.solar_source = source ? 1 : 0;
}
void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
  // Nine steps, 0 to 8; a value outside goes to the nearer end.
  if (m && m->solar_offered) m->settings.solar_manual_step = lm_clamp(step, 0, 8);
}
void launcher_model_set_solar_full_sun(LauncherModel* m, int value) {
  if (m && m->solar_offered) m->settings.solar_full_sun = lm_clamp(value, 300, 1200);
}
int launcher_model_virtual_stylus_available(const LauncherModel* m) { return m ? m->virtual_stylus_offered : 0; }
int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  // Only a positive value is on. Both 0 and -1 read as off, which agrees with the toggle below.
  return (m && m->virtual_stylus_offered && m->settings.virtual_stylus > 0) ? 1 : 0;
}
void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (m && m->virtual_stylus_offered) m->settings.virtual_stylus = m->settings.virtual_stylus > 0 ? -1 : 1;
}

// ---- Input sources -------------------------------------------------------------------------------

int launcher_model_source_is_pointer(int source) { return (source == 3 || source == 4) ? 1 : 0; }

int launcher_model_mouse_source_available(const LauncherModel* m) { return (m && m->ps_mouse_offered && lm_is_psx(m)) ? 1 : 0; }

int launcher_model_guncon_source_available(const LauncherModel* m) {
  return (m && m->guncon_source_offered && lm_is_psx(m)) ? 1 : 0;
}

void launcher_model_set_source(LauncherModel* m, int player, int source, int gamepad_index, const char* name,
                               const char* guid) {
  if (!m) return;
  const int p = player_index(player);
  int stored = source;
  // A negative source, or a pointer source that the title does not offer, is stored as none.
  if (source < 0 || ((source == 3 || source == 4) && !source_allowed(m, source))) stored = 0;
  if (stored > 4) stored = 4;
  m->settings.input_source[p] = stored;
  if (stored == 2) {
    // The index counts from zero and the slot setting from one: gamepad index 2 is stored as slot
    // 3, which leaves 0 free for no gamepad.
    m->seat_gamepad_index[p] = gamepad_index;
    m->settings.gamepad_slot[p] = gamepad_index + 1;
    // "Gamepad" stands for a missing name; launcher_model_player_src_label knows it as such and
    // prefers the GUID then.
    lm_copy(m->seat_gamepad_name[p], name ? name : "Gamepad");
    lm_copy(m->settings.gamepad_guid[p], guid);
  } else {
    // A seat that leaves the gamepad source forgets the device, so gamepad details never stay with
    // a keyboard or mouse set here.
    clear_gamepad(m, p);
  }
  // This comes last because the default mode is derived from the source just stored.
  if (sources_and_modes(m)) apply_default_pad_mode_for_source(m, p);
}

void launcher_model_set_primary_source(LauncherModel* m, int source, int gamepad_index, const char* name,
                                       const char* guid) {
  if (!m) return;
  // Outside the mouse pairing the primary source is simply that of seat 0.
  if (!one_player_mouse_pairing(m)) {
    launcher_model_set_source(m, 0, source, gamepad_index, name, guid);
    return;
  }
  // This points into the settings, so the tests below see what the swap and
  // launcher_model_set_source have written.
  int32_t* src = m->settings.input_source;
  if (src[0] == 3 && source == 3) return;
  // The mouse sits on seat 1. Choosing the mouse again changes nothing; any other source frees
  // seat 1 and goes to seat 0 further down, which ends the pairing.
  if (src[1] == 3) {
    if (source == 3) return;
    src[1] = 0;
    clear_gamepad(m, 1);
    if (sources_and_modes(m)) apply_default_pad_mode_for_source(m, 1);
  } else if (source == 3) {
    // The device on seat 0 moves to an empty seat 1 before the mouse takes its place. A keyboard
    // alone thus ends as mouse on 0 and keyboard on 1. If seat 1 is in use, it is left alone and
    // seat 0 is overwritten.
    if (src[1] == 0 && src[0] != 0) swap_seats_0_1(m);
    launcher_model_set_source(m, 0, 3, gamepad_index, name, guid);
    return;
  }
  launcher_model_set_source(m, 0, source, gamepad_index, name, guid);
  // One gamepad must not drive both seats, so seat 1 gives it up. The GUID has to be non-empty,
  // since two unknown pads would otherwise compare as equal.
  if (src[0] == 2 && m->settings.gamepad_guid[0][0] && src[1] == 2 &&
      std::strcmp(m->settings.gamepad_guid[0], m->settings.gamepad_guid[1]) == 0) {
    src[1] = 0;
    clear_gamepad(m, 1);
    if (sources_and_modes(m)) apply_default_pad_mode_for_source(m, 1);
  }
}

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
  if (!m) return;
  const int p = player_index(player);
  int next = (m->settings.input_source[p] + 1) % 5;
  // In C++ the remainder of a negative number is negative, so a stored source of -3 would give -2;
  // every negative value starts over at 0.
  if (m->settings.input_source[p] < 0) next = 0;
  // The two tests must stay in this order: from 2, an absent mouse leads to 4, and an absent
  // GunCon then leads to 0.
  if (next == 3 && !source_allowed(m, 3)) next = 4;
  if (next == 4 && !source_allowed(m, 4)) next = 0;
  m->settings.input_source[p] = next;
  if (sources_and_modes(m)) apply_default_pad_mode_for_source(m, p);
}

int launcher_model_mouse_pair_available(const LauncherModel* m) { return (m && one_player_mouse_pairing(m)) ? 1 : 0; }

// The port counts from one, and 0 means that no mouse pairing is active. The pairing exists only
// in one-player titles.
int launcher_model_mouse_pair_port(const LauncherModel* m) {
  if (!m || m->max_players != 1) return 0;
  if (m->settings.input_source[0] == 3) return 1;
  if (m->settings.input_source[1] == 3) return 2;
  return 0;
}

int launcher_model_mouse_pair_pad_seat(const LauncherModel* m) {
  const int port = launcher_model_mouse_pair_port(m);
  // The pad has the seat opposite the mouse: mouse on port 1 gives seat 1, mouse on port 2 gives
  // seat 0, and no mouse gives -1.
  return port == 1 ? 1 : port == 2 ? 0 : -1;
}

void launcher_model_set_mouse_pair_port(LauncherModel* m, int port) {
  const int current = launcher_model_mouse_pair_port(m);
  // Moving to the port already in use must do nothing, because the swap below is a flip and would
  // put the mouse on the other port.
  if (current == 0 || (port != 1 && port != 2) || port == current) return;
  swap_seats_0_1(m);
}

// ---- Pad modes, dead zones, host mouse and motion -------------------------------------------------

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
  if (!m || !sources_and_modes(m)) return;
  const int p = player_index(player);
  // Mode 3 is settled ahead of the profile's table, so it can be chosen even when the table does
  // not list it.
  if (mode == 3 && m->negcon_mode_offered && lm_is_psx(m)) {
    m->settings.pad_mode[p] = 3;
    return;
  }
  // A profile with its own table accepts only the modes it lists. Any other is ignored, not
  // clamped, and the return keeps the general rules below from applying.
  if (m->profile && m->profile->pad_mode_count > 0) {
    for (int i = 0; i < m->profile->pad_mode_count; ++i)
      if (m->profile->pad_modes[i].mode == mode) m->settings.pad_mode[p] = mode;
    return;
  }
  // Without a table the keyboard takes mode 2 only; a request for another mode leaves the stored
  // one alone.
  if (m->settings.input_source[p] == 1 && mode != 2) return;
  m->settings.pad_mode[p] = lm_clamp(mode, 1, 2);
}

int launcher_model_negcon_mode_available(const LauncherModel* m) { return (m && m->negcon_mode_offered && lm_is_psx(m)) ? 1 : 0; }

const char* launcher_model_analog_note(const LauncherModel* m) {
  // A null result means there is nothing to say, so the caller has to test for it.
  if (m && sources_and_modes(m) && lm_is_psx(m) && is_thornvale(m)) return "this game does not use the analog stick";
  return nullptr;
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int value) {
  if (m) m->settings.deadzone[player_index(player)] = lm_clamp(value, 0, 100);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
  if (!m) return;
  const int p = player_index(player);
  // The sum is clamped, so 95 with a delta of 10 stops at 100 and 3 with -5 at 0.
  m->settings.deadzone[p] = lm_clamp(m->settings.deadzone[p] + delta, 0, 100);
}

void launcher_model_set_mouse_source(LauncherModel* m, int enabled) {
  if (!m || !m->mouse_card_offered) return;
  // Seat 0 becomes the keyboard whatever enabled says, since the host mouse works beside the
  // keyboard; enabled decides only about the mouse.
  m->settings.input_source[0] = 1;
  clear_gamepad(m, 0);
  // A profile with its own mode table keeps the mode chosen from it.
  if (sources_and_modes(m) && !(m->profile && m->profile->pad_mode_count > 0)) {
    int32_t& mode = m->settings.pad_mode[0];
    if (!m->profile) {
      if (mode != 3) mode = 2;
    } else if (mode != 3 && !(lm_is_psx(m) && is_thornvale(m) && (mode == 1 || mode == 2))) {
      mode = 2;
    }
  }
  m->settings.mouse_enabled = enabled ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
  if (!m) return;
  m->settings.mouse_sensitivity = value < 0.01f ? 0.01f : value > 0.5f ? 0.5f : value;
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}
void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}
void launcher_model_set_mouse_bind(LauncherModel* m, int button, int code) {
  // Three buttons, 0 to 2. Every negative code is stored as -1, so there is one value for unbound.
  if (m && button >= 0 && button <= 2) m->settings.mouse_binds[button] = code < 0 ? -1 : code;
}
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
  if (!m || !m->motion_offered) return;
  m->settings.gyro_sensitivity = value < 0.25f ? 0.25f : value > 4.0f ? 4.0f : value;
}

// ---- Skipping the launcher ---------------------------------------------------------------------

void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  // Switching the skip off takes effect at once. Switching it on only opens the question, and the
  // setting changes in launcher_model_skip_confirm.
  if (m->settings.skip_launcher)
    m->settings.skip_launcher = 0;
  else
    m->skip_confirm_open = 1;
}

void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  m->settings.skip_launcher = 1;
  // The question is closed together with the change; launcher_model_skip_cancel closes it and
  // leaves the setting off.
  m->skip_confirm_open = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_confirm_open = 0;
}

// ---- Binding capture ---------------------------------------------------------------------------

int launcher_model_active_button_count(const LauncherModel* m, int player) {
  // Without a profile the count is 12, the number of names launcher_button_name has.
  if (!m || !m->profile) return 12;
  const int mode = m->settings.pad_mode[player_index(player)];
  // When the seat's pad mode is in the profile's table all its bindings count, otherwise just the
  // default buttons. Both are limited to 24.
  for (int i = 0; i < m->profile->pad_mode_count; ++i)
    if (m->profile->pad_modes[i].mode == mode) return lm_clamp(m->profile->binding_count, 0, 24);
  return lm_clamp(m->profile->default_button_count, 0, 24);
}

namespace {

// Sets every field of a button capture, so nothing is left from an earlier one. A caller that
// wants a different value must write it after this call.
void start_capture(LauncherModel* m, int index, int pad) {
  m->capture_active = 1;
  m->capture_index = index;
  m->capture_secondary = 0;
  m->capture_binds = 1;
  m->capture_pad = pad ? 1 : 0;
  m->assist_capture = 0;
}

// The range depends on the pad mode of the player being configured, so an index valid for one
// player may be refused for another.
bool index_in_player(const LauncherModel* m, int index) {
  return index >= 0 && index < launcher_model_active_button_count(m, m->config_player);
}

// The capture of the map-all walk's current step.
void capture_map_all_step(LauncherModel* m) {
  // The step is a position in the order table, not a button index, and must be within 0 to 23.
  const int index = kPsxGamepadBindOrder[m->map_all_step];
  const int p = player_index(m->config_player);
  // The walk asks for pad buttons when the seat has an identified gamepad, otherwise for keys.
  const bool pad = gamepad_with_guid(m, p);
  m->map_all_pad = pad ? 1 : 0;
  if (!index_in_player(m, index)) return;
  start_capture(m, index, pad);
}

}  // namespace

void launcher_model_begin_capture(LauncherModel* m, int index) {
  if (m && index_in_player(m, index)) start_capture(m, index, 0);
}

void launcher_model_begin_capture_slot(LauncherModel* m, int index, int slot) {
  if (!m || !index_in_player(m, index)) return;
  start_capture(m, index, 0);
  // This has to follow start_capture, which resets capture_secondary to 0. Slots other than 1 mean
  // the primary binding.
  m->capture_secondary = slot == 1 ? 1 : 0;
  // The camera and hotkey captures are ended, so a key press has a single place to go.
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 0;
}

void launcher_model_begin_pad_capture(LauncherModel* m, int index) {
  if (!m) return;
  if (index_in_player(m, index)) {
    start_capture(m, index, 1);
  } else if (m->capture_active) {
    // With an index out of range a capture already running is turned to pad input and keeps its
    // target.
    m->capture_pad = 1;
  }
}

void launcher_model_begin_map_all(LauncherModel* m) {
  if (!m || !lm_is_psx(m)) return;
  m->map_all_active = 1;
  m->map_all_pad = 0;
  m->map_all_step = 0;
  // Without bindings there is nothing to walk through, so the walk is switched off again before a
  // first step.
  if (!m->profile || m->profile->binding_count <= 0) {
    m->map_all_active = 0;
    return;
  }
  capture_map_all_step(m);
  m->map_all_pad = 0;
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (!m || !m->map_all_active) return;
  ++m->map_all_step;
  // Steps run from 0 to 23. After the 24th both the walk and its capture end and the step returns
  // to 0, ready for the next walk.
  if (m->map_all_step > 23) {
    m->capture_active = m->capture_pad = m->map_all_active = m->map_all_pad = 0;
    m->map_all_step = 0;
    return;
  }
  capture_map_all_step(m);
}

void launcher_model_begin_assist_capture(LauncherModel* m, int shortcut, int pad) {
  if (!m || shortcut < 0 || shortcut >= m->host_shortcut_count) return;
  m->capture_active = 1;
  // capture_index now counts shortcuts, not buttons. assist_capture is what tells the two setters
  // below which table to write.
  m->assist_capture = 1;
  m->hotkey_capture_active = 0;
  m->capture_pad = pad ? 1 : 0;
  m->capture_index = shortcut;
  m->capture_secondary = 0;
}

void launcher_model_set_captured_key(LauncherModel* m, int code) {
  // A key is taken only by a capture that waits for keys; launcher_model_set_captured_pad is the
  // counterpart. Neither ends the capture, so the caller does that or moves the walk on.
  if (!m || !m->capture_active || m->capture_pad) return;
  const int i = m->capture_index;
  if (m->assist_capture) {
    // The index is tested again on storing, because the shortcut count or the player's mode may
    // have changed since the capture began.
    if (i >= 0 && i < m->host_shortcut_count) m->settings.shortcut_keys[i] = code;
  } else if (index_in_player(m, i)) {
    m->settings.player_keys[player_index(m->config_player)][i] = code;
  }
}

void launcher_model_set_captured_pad(LauncherModel* m, int code) {
  if (!m || !m->capture_active || !m->capture_pad) return;
  const int i = m->capture_index;
  if (m->assist_capture) {
    if (i >= 0 && i < m->host_shortcut_count) m->settings.shortcut_pads[i] = code;
  } else if (index_in_player(m, i)) {
    // The code goes to the player being configured now, through the same clamp that chose the
    // range of buttons.
    m->settings.player_pads[player_index(m->config_player)][i] = code;
  }
}

int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int shortcut, int button) {
  if (button >= 32 || button < 0) return 0;
  // The direct shortcut is stored as 1000 plus a button bit, others as the button number plus one:
  // button 3 gives 1008 for the direct shortcut and 4 otherwise.
  if (m && shortcut >= 0 && shortcut == m->direct_shortcut_index) return 1000 + (1 << button);
  return button + 1;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
  // The defaults are copied only when the model has been given some; without that test a seat
  // could be filled from settings nobody supplied.
  if (!m || !m->host_shortcuts_offered || !m->has_default_settings) return;
  const int p = player_index(player);
  // Keys and pad buttons are both restored, for this seat alone; its source and pad mode are not
  // touched.
  std::memcpy(m->settings.player_keys[p], m->default_settings.player_keys[p], sizeof m->settings.player_keys[p]);
  std::memcpy(m->settings.player_pads[p], m->default_settings.player_pads[p], sizeof m->settings.player_pads[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (!m) return;
  std::memcpy(m->settings.shortcut_keys, m->host_shortcut_default_keys, sizeof m->settings.shortcut_keys);
  std::memcpy(m->settings.shortcut_pads, m->host_shortcut_default_pads, sizeof m->settings.shortcut_pads);
}

void launcher_model_cancel_capture(LauncherModel* m) {
  if (!m) return;
  // Ends button and shortcut captures along with the map-all walk. Hotkey and camera captures have
  // cancel routines of their own.
  m->capture_active = m->assist_capture = m->capture_pad = m->map_all_active = m->map_all_pad = 0;
  m->capture_wait_release = 0;
  m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
  // The range 0 to 26 matches the 27 names in launcher_hotkey_name.
  if (!m || hotkey < 0 || hotkey > 26) return;
  // Button, hotkey and camera captures exclude each other, so the other two are switched off
  // before this one starts.
  m->capture_active = 0;
  m->capture_pad = 0;
  m->camera_capture_active = 0;
  m->hotkey_capture_active = 1;
  m->hotkey_capture_index = hotkey;
  m->hotkey_capture_slot = 0;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (m) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int control) {
  // Twelve camera controls, 0 to 11; a number outside leaves a running capture as it is.
  if (!m || control < 0 || control > 11) return;
  m->capture_active = 0;
  m->capture_pad = 0;
  m->hotkey_capture_active = 0;
  m->camera_capture_active = 1;
  m->camera_capture_index = control;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (m) m->camera_capture_active = 0;
}

// ---- Labels --------------------------------------------------------------------------------------

const char* launcher_model_scale_label(const LauncherModel* m) {
  // The static buffer keeps the pointer valid after the return, but the next call overwrites the
  // text. Copy it to keep it, and do not call from two threads at once.
  static char s_label[16];
  // A scale below 1, or no model, is shown as "1x".
  std::snprintf(s_label, sizeof s_label, "%dx", m && m->settings.window_scale > 1 ? m->settings.window_scale : 1);
  return s_label;
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  static char s_label[16];
  std::snprintf(s_label, sizeof s_label, "%d Hz", m ? m->settings.audio_freq : 0);
  return s_label;
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
  if (!m) return "None";
  const int p = player_index(player);
  const int source = m->settings.input_source[p];
  if (source <= 0) return "None";
  // The host mouse belongs to seat 0 alone, so only that seat can show both devices.
  if (source == 1) return (p == 0 && m->mouse_card_offered && m->settings.mouse_enabled) ? "Keyboard + Mouse" : "Keyboard";
  if (source == 2) {
    if (m->seat_gamepad_name[p][0] && std::strcmp(m->seat_gamepad_name[p], "Gamepad") != 0) return m->seat_gamepad_name[p];
    if (m->settings.gamepad_guid[p][0]) return m->settings.gamepad_guid[p];
    return "Gamepad";
  }
  // A stored pointer source is checked against the current title: settings may hold 3 or 4 where
  // the title does not offer it, and the label then reads "None".
  if (source == 3) return source_allowed(m, 3) ? "PS1 Mouse" : "None";
  return source_allowed(m, 4) ? "GunCon" : "None";
}

const char* launcher_button_name(int index) {
  static const char* const kNames[12] = {"Up", "Down", "Left", "Right", "A", "B",
                                         "X",  "Y",    "L",    "R",     "Start", "Select"};
  return (index < 0 || index > 11) ? "?" : kNames[index];
}

const char* launcher_hotkey_name(int index) {
  static const char* const kNames[27] = {
      "Fullscreen",         "Reset",           "Pause",           "Pause (dimmed)",    "Fast-forward",
      "Window bigger",      "Window smaller",  "Volume up",       "Volume down",       "FPS readout",
      "Toggle renderer",    "Solar level up",  "Solar level down", "Resume live solar", "Rewind",
      "Save states menu",   "Open launcher",   "Fast-forward toggle", "Quick save",     "Quick load",
      "Toggle scanlines",   "Record replay",   "Analog button",   "Runtime menu",      "Swap controller ports",
      "Capture mouse",      "Diagnostic capture mark"};
  return (index < 0 || index > 26) ? "?" : kNames[index];
}

const char* launcher_view_name(int index) {
  static const char* const kNames[8] = {"Dashboard", "Settings", "Controller", "Netplay",
                                        "Mods",      "Assist Tools", "Credits", "Lobby"};
  return (index < 0 || index > 7) ? "?" : kNames[index];
}

const char* launcher_model_relay_error_text(const char* code, int guests_not_connected) {
  // Null means no text, both for an empty code and for one not listed here. guests_not_connected
  // matters only for "relay_unavailable".
  if (!code || !*code) return nullptr;
  if (std::strcmp(code, "ice_not_connected") == 0)
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
           "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
           "host.";
  if (std::strcmp(code, "host_relay_unproven") == 0)
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (std::strcmp(code, "host_relay_spectators") == 0)
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  if (std::strcmp(code, "relay_unavailable") == 0)
    return guests_not_connected
               ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat to show "
                 "connected and remove any spectators."
               : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was found. "
                 "Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}

// ---- Seats 1 and 2 swapped, the default pad mode of a source ------------------------------------

void swap_seats_0_1(LauncherModel* m) {
  if (!m) return;
  // Source, pad mode, dead zone and gamepad identity move together, so each device keeps its own
  // tuning. The key and button bindings stay with their seats.
  ZelvarLauncherCSettings& s = m->settings;
  std::swap(s.input_source[0], s.input_source[1]);
  std::swap(s.pad_mode[0], s.pad_mode[1]);
  std::swap(s.deadzone[0], s.deadzone[1]);
  std::swap(s.gamepad_slot[0], s.gamepad_slot[1]);
  char guid[40];
  // Arrays cannot be assigned, so the copy goes through a buffer. Its 40 bytes must agree with the
  // size of a GUID field, as the 64 below must with a name field.
  std::memcpy(guid, s.gamepad_guid[0], sizeof guid);
  std::memcpy(s.gamepad_guid[0], s.gamepad_guid[1], sizeof guid);
  std::memcpy(s.gamepad_guid[1], guid, sizeof guid);
  std::swap(m->seat_gamepad_index[0], m->seat_gamepad_index[1]);
  char name[64];
  std::memcpy(name, m->seat_gamepad_name[0], sizeof name);
  std::memcpy(m->seat_gamepad_name[0], m->seat_gamepad_name[1], sizeof name);
  std::memcpy(m->seat_gamepad_name[1], name, sizeof name);
}

void apply_default_pad_mode_for_source(LauncherModel* m, int seat) {
  if (!m || seat < 0 || seat > 7) return;
  int32_t& mode = m->settings.pad_mode[seat];
  // A profile with its own mode table decides for itself, and mode 3 is an explicit choice that a
  // change of source must not undo.
  if ((m->profile && m->profile->pad_mode_count > 0) || mode == 3) return;
  if (m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0 && m->title &&
      std::strcmp(m->title, "Thornvale") == 0) {
    // This title keeps whichever of modes 1 and 2 is set, whatever the source; any other value
    // becomes 2.
    if (mode != 1 && mode != 2) mode = 2;
    return;
  }
  const int source = m->settings.input_source[seat];
  // A keyboard gets mode 2, the only one launcher_model_set_pad_mode allows it without a table,
  // and a gamepad gets 1. None and the pointer sources leave the mode alone.
  if (source == 1) mode = 2;
  else if (source == 2) mode = 1;
}

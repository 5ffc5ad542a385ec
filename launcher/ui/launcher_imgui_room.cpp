// The Lobby view: the room's seats and spectators, the room chat, seat
// swaps, the room panel with the addresses to share, and the lobby footer
// with Leave Lobby and PLAY.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/zelvar_emoji.h"
#include "launcher/ui/zelvar_moderation.h"
#include "net/lobby/ae_np.h"

// Reads and drives the netplay room through a table of entry points. This macro fetches entry n
// with the function type of fn, and it needs a LauncherModel pointer named m in scope. An entry
// can be null, so results are tested before they are called. draw_lobby pumps the table, copies
// the room into a LobbySnapshot and draws from that copy. Clicks and drops then call back into the
// table, and a later snapshot shows their effect.
#define NP(n, fn) np_slot<decltype(&fn)>(m, n)

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }
// A null src becomes an empty string. Text longer than the buffer is cut, and the result is
// terminated as long as size is at least 1.
void copy(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }
void dim(const LauncherTheme* th, const char* text) { ImGui::TextColored(th_col(th_text_dim(th)), "%s", text); }

// Appends "sep + text" when it fits whole in size bytes.
void append(char* buf, size_t size, const char* text) {
  const size_t used = std::strlen(buf);
  // The two extra bytes are the ", " separator, counted when the list already has text. With size
  // 10 and "Ann" in buf, "Bo" needs 3 + 4 + 1 = 8 bytes and fits. Adding "Cy" after it needs 7 + 4
  // + 1 = 12 and is skipped whole.
  const size_t add = (used ? 2 : 0) + std::strlen(text);
  // A skipped entry leaves no trace in the text, so np_lobby_snapshot keeps separate counters
  // beside its name lists. Decide from the counters, not from the strings.
  if (used + add + 1 > size) return;
  if (used) std::strcat(buf, ", ");
  std::strcat(buf, text);
}

// End of the period in which incoming swap requests are refused unasked, in g_np_clock seconds.
// The negative start value lies before the clock's first reading, so nothing is refused until
// "Keep my seat" sets it.
double s_swap_decline_until = -1.0;
double ui_clock() { return ImGui::GetTime(); }

// The lobby screen asked for this player's copy of the game and was told
// "Later"; cleared on leaving the room.
bool s_lobby_rom_dismissed = false;
}  // namespace

// The room-settings window has loaded the room's settings; cleared when it
// is opened again or the room is left.
bool g_lobby_settings_synced = false;

// Clock for the swap cooldown, held as a pointer so that another time source can be put in. A
// replacement has to count in seconds, because swap_modal adds 30.0 to its value and draw_lobby
// prints the difference as seconds.
double (*g_np_clock)() = ui_clock;

// ---- Snapshot ----------------------------------------------------------------------------------------

void np_lobby_snapshot(LauncherModel* m, LobbySnapshot* s) {
  // Clears the struct bytewise, so LobbySnapshot has to stay plain data: a member such as
  // std::string would be corrupted here. Without a model or netplay table the caller gets this
  // zeroed state, in which max_players is 0 and not the usual minimum of 2.
  std::memset(s, 0, sizeof *s);
  if (!m || !m->netplay) return;
  auto is_host = NP(17, ae_np_is_host);
  s->is_host = is_host && is_host(np_user(m)) ? 1 : 0;
  auto count_fn = NP(18, ae_np_member_count);
  const int count = count_fn ? count_fn(np_user(m)) : 0;
  auto max_slots = NP(36, ae_np_lobby_max_slots);
  const int slots = max_slots ? max_slots(np_user(m)) : 0;
  int seats = 0;
  // A reported size above 1 wins and is remembered in the model. A report of 0 or 1 counts as
  // unknown, and the remembered size is used, or failing that one derived from room_flag.
  // np_leave_room zeroes the remembered size so that it cannot carry over into the next room.
  if (slots > 1) {
    seats = slots;
    m->room_max_players = slots;
  } else {
    seats = m->room_max_players >= 1 ? m->room_max_players
                                     : launcher_model_netplay_room_max_players(m, m->room_flag);
  }
  // Keeps the seat count in 2..8, matching the slot < 8 test that guards the seats array below. If
  // the table reports 12, the model remembers 12 while the snapshot shows 8.
  s->max_players = seats < 2 ? 2 : seats > 8 ? 8 : seats;
  auto allow = NP(72, ae_np_lobby_allow_spectators);
  if (allow && allow(np_user(m))) {
    auto max_spect = NP(73, ae_np_lobby_max_spectators);
    auto first = NP(76, ae_np_spectator_slot);
    const int cap = max_spect ? max_spect(np_user(m)) : 0;
    // Limits the spectator table to 0..4 places. The places are session slots counted from
    // first_spectator_slot, and a first slot below 1 turns the table off, since slot 0 belongs to
    // the players.
    s->spectator_capacity = cap > 4 ? 4 : cap < 0 ? 0 : cap;
    s->first_spectator_slot = first ? first(np_user(m), 0) : 0;
    if (s->first_spectator_slot < 1) s->spectator_capacity = 0;
  }
  auto link_room = np_slot<NpLinkQueryFn>(m, kNpLinkRoomSlot);
  auto link_layout = np_slot<NpLinkQueryFn>(m, kNpLinkLayoutSlot);
  // The split console layout needs both queries to exist and both to answer yes. One alone leaves
  // the ordinary single table.
  s->link_layout = link_room && link_layout && link_room(np_user(m)) && link_layout(np_user(m)) ? 1 : 0;
  auto get = NP(19, ae_np_member_get);
  for (int i = 0; get && i < count; ++i) {
    ZelvarLauncherCNetplayMember row{};
    if (!get(np_user(m), i, &row)) continue;
    // Forces a terminator in case the entry filled the whole field, because the name is printed
    // and measured as a C string from here on.
    row.display_name[sizeof row.display_name - 1] = '\0';
    if (row.is_spectator) {
      // Turns a session slot into a position in the spectator table. With first_spectator_slot 8,
      // slot 9 becomes place 1, shown as S2. Rows outside the capacity are dropped, which includes
      // every spectator row when the capacity is 0.
      const int place = row.slot - s->first_spectator_slot;
      if (place < 0 || place >= s->spectator_capacity) continue;
      s->spectators[place] = row;
      // A row with an empty name is copied but still counts as an open seat. Test the filled flag
      // before using a row.
      s->spectator_filled[place] = row.display_name[0] != '\0';
    } else if (row.slot >= 0 && row.slot < 8) {
      s->seats[row.slot] = row;
      s->seat_filled[row.slot] = row.display_name[0] != '\0';
    }
  }
  // Counts seated players and leaves spectators out, so watching members do not help to reach the
  // two players that np_lobby_play_blocker asks for.
  for (int i = 0; i < s->max_players; ++i) s->players_present += s->seat_filled[i];
  for (int i = 0; i < s->max_players; ++i) {
    // The host's own row is left out of both waiting lists. When the host looks at the lobby,
    // their own gaps show up through local_missing_count and local_cannot_launch instead.
    if (!s->seat_filled[i] || s->seats[i].is_host) continue;
    const ZelvarLauncherCNetplayMember& r = s->seats[i];
    // Lists a player here once their mods are complete and just files are lacking. This player is
    // skipped because lobby_local_missing_files covers them further down.
    if (r.mods_known && !r.is_self && r.mods_missing == 0 && r.files_missing > 0) {
      char files[sizeof r.files_needed];
      copy(files, sizeof files, r.files_needed);
      char entry[256];
      std::snprintf(entry, sizeof entry, "%s (%s)", r.display_name, lobby_files_labels(m, files).c_str());
      ++s->files_wanted_count;
      append(s->files_wanted, sizeof s->files_wanted, entry);
    }
    // A ready flag is not enough when the player's mods are known to be incomplete: ready = 1 with
    // mods_known = 1 and mods_missing = 2 still counts as not ready. A player who is not ready and
    // also lacks files can appear in both lists.
    if (!r.ready || (r.mods_known && r.mods_missing > 0)) {
      ++s->not_ready_count;
      append(s->not_ready_names, sizeof s->not_ready_names, r.display_name);
    }
  }
  const std::vector<LobbyMissingFile> missing = lobby_local_missing_files(m);
  s->local_missing_count = static_cast<int>(missing.size());
  for (const LobbyMissingFile& f : missing)
    append(s->local_missing_names, sizeof s->local_missing_names, f.resource.label);
  s->local_cannot_launch = launcher_model_can_launch(m) ? 0 : 1;
}

// Describes the requester's place in the swap popup. seat is a zero-based session slot and the
// labels count from 1: with the first spectator slot at 8, seat 1 reads P2 and seat 9 reads S2.
// Without a spectator table each seat is described as a player's.
std::string np_swap_where(const LobbySnapshot& s, int seat) {
  char where[160];
  if (s.first_spectator_slot < 1 || seat < s.first_spectator_slot)
    std::snprintf(where, sizeof where, T("They are in P%d; you would move there."), seat + 1);
  else
    std::snprintf(where, sizeof where, T("They are watching from S%d; you would move there and they would take your seat."),
                  seat - s.first_spectator_slot + 1);
  return where;
}

// Splits at the last colon, so earlier colons stay in the address. "host:7000" gives "host" and
// "7000", "host" alone gives port "7777", and "host:" gives an empty port. A null endpoint is
// handled as an empty one. Both outputs are cut to their buffers.
void np_split_endpoint(const char* endpoint, char* address, size_t address_size, char* port, size_t port_size) {
  if (!endpoint) endpoint = "";
  const char* colon = std::strrchr(endpoint, ':');
  if (colon) {
    std::snprintf(address, address_size, "%.*s", static_cast<int>(colon - endpoint), endpoint);
    copy(port, port_size, colon + 1);
  } else {
    copy(address, address_size, endpoint);
    copy(port, port_size, "7777");
  }
}

// Console B holds seats 2 and 3, shown as P3 and P4. A room with fewer than three seats has no
// such console and counts as empty. With exactly three seats, seat 3 lies outside the room and is
// not consulted.
bool np_link_console_b_empty(const LobbySnapshot& s) {
  if (s.max_players < 3) return true;
  return !s.seat_filled[2] && (s.max_players == 3 || !s.seat_filled[3]);
}

// Picks the BIOS note that draw_lobby prints: 0 for none, 1 when the host runs Open BIOS, 2 when
// every seated player has the retail image, 3 when somebody lacks it. The host's choice is tested
// first, so 1 wins even if everyone has the image. If the host runs retail and one guest has no
// BIOS, the result is 3.
int np_lobby_bios_note(const LobbySnapshot& s) {
  bool any = false, host_seated = false, all_retail = true, host_open = false;
  for (int i = 0; i < s.max_players && i < 8; ++i) {
    if (!s.seat_filled[i]) continue;
    const ZelvarLauncherCNetplayMember& r = s.seats[i];
    any = true;
    if (!(r.bios_present && r.can_scph1001)) all_retail = false;
    if (r.is_host) {
      host_seated = true;
      // A host without a BIOS counts as running Open BIOS even if they did not ask for it.
      host_open = r.prefer_openbios || !r.bios_present;
    }
  }
  // Spectators are not examined, so a host who sits in the spectator table leaves host_seated
  // false and no note is shown.
  if (!any || !host_seated) return 0;
  return host_open ? 1 : all_retail ? 2 : 3;
}

// Returns the first reason why PLAY is held back, so the order of the tests is the order in which
// the host is told about problems. An empty string means the match can start. The result must not
// become null, because the footer reads its first character. The text is English and is translated
// by the caller.
const char* np_lobby_play_blocker(const LobbySnapshot& s) {
  if (s.players_present < 2) return "Waiting for another player to join";
  if (s.local_cannot_launch) return "Select your copy of the game first";
  if (s.local_missing_count > 0) return "Select the files this lobby's mods need first";
  if (s.not_ready_count > 0) return "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
  if (s.files_wanted_count > 0) return "Waiting for every player to select the files this lobby's mods need";
  return "";
}

// Settles the match settings and asks for the start. The order matters: the rollback choice is
// published first, the input delay is picked from latency and rollback, and the prediction is then
// picked from that delay. Ready is reported before the start request goes out.
void np_lobby_host_play(LauncherModel* m) {
  if (!m || !m->netplay) return;
  if (auto f = NP(40, ae_np_rollback_set)) f(np_user(m), m->room_rollback);
  // Looks for the slowest other member, spectators included. Starting from 0 means a negative
  // latency has no influence, and a room with no measured latencies gives 0.
  int highest = 0;
  auto count_fn = NP(18, ae_np_member_count);
  auto get = NP(19, ae_np_member_get);
  const int count = count_fn ? count_fn(np_user(m)) : 0;
  for (int i = 0; get && i < count; ++i) {
    ZelvarLauncherCNetplayMember row{};
    if (get(np_user(m), i, &row) && !row.is_self && row.latency_ms > highest) highest = row.latency_ms;
  }
  auto delay_set = NP(33, ae_np_input_delay_set);
  // A locked delay was entered by hand in the settings window and is left alone. The automatic
  // value is stored in the model first, because the prediction step below reads it from there.
  if (!m->np_input_delay_locked && delay_set) {
    m->room_input_delay = np_choose_input_delay(highest, m->room_rollback != 0);
    delay_set(np_user(m), m->room_input_delay);
  }
  auto prediction_set = NP(42, ae_np_input_prediction_set);
  // Prediction has a use only with rollback, so it is neither computed nor sent in delay-sync
  // matches or when the host locked a manual value.
  if (m->room_rollback && !m->np_input_prediction_locked && prediction_set) {
    m->np_input_prediction = np_choose_prediction(m->room_input_delay);
    prediction_set(np_user(m), m->np_input_prediction);
  }
  if (auto ready = NP(23, ae_np_set_ready)) {
    auto missing = NP(59, ae_np_lobby_mods_missing);
    // The host is marked ready when no mods are missing. If the table has no such query, the host
    // is taken to be ready.
    ready(np_user(m), missing ? (missing(np_user(m)) == 0 ? 1 : 0) : 1);
  }
  auto start = NP(24, ae_np_request_start);
  // A return of 0 means the request was accepted. Otherwise a message is left and the player stays
  // in the lobby, with the settings published above still in place.
  if (!start || start(np_user(m), &m->settings) != 0) {
    np_set_status(T("Could not start lobby (need at least two players, or server rejected start)."));
    return;
  }
  g_np_status[0] = '\0';
  // The launch may already be pending when the request returns, in which case it is started at
  // once. If not, draw_lobby asks the same entry on each frame and launches from there.
  auto pending = NP(25, ae_np_launch_pending);
  if (pending && pending(np_user(m)))
    np_try_launch(m);
  else
    np_set_status(T("Starting match\xE2\x80\xA6"));
}

// Range for the input delay in frames: 1 becomes 2, 25 becomes 20, and 7 stays 7.
int np_clamp_input_delay(int frames) { return frames < 2 ? 2 : frames > 20 ? 20 : frames; }
// Prediction has a lower ceiling than the delay: 20 frames would pass the delay clamp but becomes
// 16 here.
int np_clamp_input_prediction(int frames) { return frames < 2 ? 2 : frames > 16 ? 16 : frames; }

// Clamps before storing, so the model, the input field and the value sent to the room agree. The
// model is updated even when the table has no setter.
void np_store_input_delay(LauncherModel* m, int frames) {
  m->room_input_delay = np_clamp_input_delay(frames);
  if (auto set = NP(33, ae_np_input_delay_set)) set(np_user(m), m->room_input_delay);
}

void np_store_input_prediction(LauncherModel* m, int frames) {
  m->np_input_prediction = np_clamp_input_prediction(frames);
  if (auto set = NP(42, ae_np_input_prediction_set)) set(np_user(m), m->np_input_prediction);
}

namespace {

// Where a session slot sits in the room's two seat tables.
struct SeatPlace {
  bool found = false, spectator = false, filled = false;
  int index = 0;
  // Points into the snapshot passed to seat_place, so a SeatPlace must not be kept longer than
  // that snapshot.
  const ZelvarLauncherCNetplayMember* member = nullptr;
};

// Finds the table and row for a session slot. With four seats, a first spectator slot of 8 and a
// capacity of 2, slot 3 is player row 3, slot 9 is spectator row 1, and slot 6 belongs to neither
// and comes back with found = false.
SeatPlace seat_place(const LobbySnapshot& s, int slot) {
  SeatPlace p;
  if (slot >= 0 && slot < s.max_players) {
    p.found = true;
    p.index = slot;
    p.member = &s.seats[slot];
    p.filled = s.seat_filled[slot] != 0;
  } else if (const int k = slot - s.first_spectator_slot; s.spectator_capacity > 0 && k >= 0 && k < s.spectator_capacity) {
    p.found = p.spectator = true;
    p.index = k;
    p.member = &s.spectators[k];
    p.filled = s.spectator_filled[k] != 0;
  }
  return p;
}

}  // namespace

// Carries out a drag from one session slot to another. The host moves other people directly, while
// a player's own row is moved or turned into a swap request. Moves that put the host in the
// spectator table need extra permission. Failures are reported through np_set_status, and drops
// that make no sense are ignored.
void np_lobby_seat_drop(LauncherModel* m, const LobbySnapshot& s, int from, int to) {
  if (!m || !m->netplay || from == to) return;
  const SeatPlace src = seat_place(s, from), dst = seat_place(s, to);
  // A drag lasts over several frames and the snapshot is taken anew on each, so the source seat
  // may have emptied or a slot may have gone before the drop arrives.
  if (!src.found || !dst.found || !src.filled) return;
  const bool own = src.member->is_self != 0;
  const char prefix = dst.spectator ? 'S' : 'P';
  const int number = dst.index + 1;
  char text[160];
  auto move = NP(20, ae_np_move_member);
  // A missing entry counts as no, so a host can enter the spectator table only when the netplay
  // side says that it supports this.
  auto host_can_spectate = [&] {
    auto f = NP(83, ae_np_host_can_spectate);
    return f && f(np_user(m)) != 0;
  };
  // Calls move without testing it, so the callers below must check that it exists. It also covers
  // an occupied target, which is handed to the table's move entry without a swap request.
  auto host_move = [&] {
    if (move(np_user(m), from, to) != 0) {
      std::snprintf(text, sizeof text, T("Could not move %s to %c%d."), src.member->display_name, prefix, number);
      np_set_status(text);
    }
  };
  // The player's own row: an open seat is a move, a taken one a swap request.
  auto own_move = [&] {
    if (dst.filled) {
      auto swap = NP(65, ae_np_seat_swap_request);
      if (!swap)
        std::snprintf(text, sizeof text, T("%c%d is taken."), prefix, number);
      else if (swap(np_user(m), to) != 0)
        std::snprintf(text, sizeof text, T("Could not ask %s to swap seats."), dst.member->display_name);
      else
        return;
    } else {
      auto self = NP(64, ae_np_seat_move_self);
      if (self && self(np_user(m), to) == 0) return;
      std::snprintf(text, sizeof text, T("Could not move to %c%d (seat refused by the host)."), prefix, number);
    }
    np_set_status(text);
  };
  const char* no_host_spectator = T("This room cannot run the match with the host in the spectator table.");
  // The host's own row entering or leaving the spectator table is decided first. With permission
  // it uses the host's move entry if there is one. Without permission going in is refused, while
  // coming back to a player seat still goes through own_move.
  if (s.is_host && own && (src.spectator || dst.spectator)) {
    if (host_can_spectate()) {
      if (move)
        host_move();
      else
        own_move();
    } else if (dst.spectator) {
      np_set_status(no_host_spectator);
    } else {
      own_move();
    }
    return;
  }
  // This branch returns even when move is missing, so a drop by the host on somebody else's row
  // can never fall through to the own-row handling.
  if (s.is_host && !own) {
    if (move) host_move();
    return;
  }
  if (!own) return;
  // A watching guest who swaps with a seated host would push the host into the spectator table.
  // That needs the same permission as the host moving there, so it is refused before the request
  // is sent.
  if (!s.is_host && src.spectator && !dst.spectator && dst.filled && dst.member->is_host && !host_can_spectate()) {
    np_set_status(no_host_spectator);
    return;
  }
  own_move();
}

// Clears what belongs to this room before leaving it, so the next room asks for the game copy
// again, reloads its settings, finds its own seat count and looks up the public address anew. m
// must not be null here, unlike in the drawing functions.
void np_leave_room(LauncherModel* m) {
  s_lobby_rom_dismissed = false;
  g_lobby_settings_synced = false;
  m->room_flag = 0;
  m->room_info_open = m->mods_popup_open = 0;
  m->room_max_players = 0;
  m->public_ip_checked = 0;
  if (auto leave = NP(15, ae_np_leave)) leave(np_user(m));
  // The view changes straight away, without waiting for the netplay side to confirm that the room
  // was left.
  launcher_model_set_view(m, 3);
  m->netplay_connect_listed = 0;
}

// ---- This player's copy of the game ---------------------------------------------------------------

void lobby_pick_game_rom(LauncherModel* m) {
  if (!m) return;
  char title[64];
  std::snprintf(title, sizeof title, T("Select %s"), m->media_noun && *m->media_noun ? m->media_noun : "ROM");
  // The filters are held as an untyped pointer to an array of C strings with a separate count.
  // They take precedence over the profile's patterns, and with neither the picker opens
  // unfiltered.
  const auto* game = static_cast<const char* const*>(m->rom_picker_filters);
  if (game && m->rom_picker_filter_count > 0)
    request_rom_picker(m, title, game, m->rom_picker_filter_count, nullptr, false);
  else if (m->profile && m->profile->media_pattern_count > 0)
    request_rom_picker(m, title, m->profile->media_patterns, m->profile->media_pattern_count,
                       m->profile->media_is_disc ? "Disc image (.cue .bin .img .iso .car .chd)" : nullptr, false);
  else
    request_rom_picker(m, title, nullptr, 0, nullptr, false);
}

// True when a file was selected and its check ended with verdict 3, the one value treated as a
// failure. note then receives the part of the path after the last slash. On false, note is left
// untouched, so read it only after a true result.
bool lobby_rom_check_failed(const LauncherModel* m, char* note, size_t size) {
  if (!m || !m->media_selected || !m->media_path[0] || m->disc_verdict != 3) return false;
  const char* slash = std::strrchr(m->media_path, '/');
  copy(note, size, slash ? slash + 1 : m->media_path);
  return true;
}

// ---- P2's memory card ---------------------------------------------------------------------------------

int np_local_has_card(const LauncherModel* m) {
  if (!m || !m->settings.memcard_enabled[0]) return 0;
  // When a path is set and the card's details could be read, formatting decides the answer. An
  // enabled slot without such details falls through to 1 and counts as having a card.
  if (m->settings.memcard_path[0][0] && m->memcard_info_valid[0]) return m->memcard_formatted[0] ? 1 : 0;
  return 1;
}

// Works out the card icon's state from its arguments alone: whether the card is in, whether this
// player may click it, and the tooltip that explains both. seat_card_toggle draws the result and
// acts on the click.
NpSeatCard np_seat_card(const ZelvarLauncherCNetplayMember& r, bool guest_on, bool local_hosts) {
  NpSeatCard c;
  char name[64];
  copy(name, sizeof name, r.display_name);
  char tip[512];
  tip[0] = '\0';
  if (r.card_capable && r.card_present) {
    c.in = guest_on && r.card_offered;
    // The owner may click whenever they have a card. The host may turn an offered card off or turn
    // guest cards back on, but cannot offer a card for its owner: with guest cards on and no
    // offer, the host's click is disabled.
    c.clickable = r.is_self || (local_hosts && (r.card_offered || !guest_on));
  } else {
    // Without a usable card there is nothing to offer, so the click remains just for a host who
    // wants to allow guest cards again.
    c.clickable = local_hosts && !guest_on;
  }
  if (c.in) {
    std::snprintf(tip, sizeof tip,
                  T("P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                    "match. The host's slot-2 card is not used.%s"),
                  name, c.clickable ? T("\nClick to turn it off.") : "");
  } else if (guest_on) {
    // These cases run from the launcher's ability to the presence of a card and then to who is
    // looking. Testing card_capable first keeps an older launcher from being described as merely
    // having no card.
    if (!r.card_capable)
      std::snprintf(tip, sizeof tip, T("%s's launcher cannot bring a memory card (older build)."), name);
    else if (r.card_present && r.is_self)
      copy(tip, sizeof tip,
           T("Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for games "
             "like Quillmark where each\nplayer duels from their own card). Click to turn it on."));
    else if (r.card_present)
      std::snprintf(tip, sizeof tip, T("%s has a memory card but has not offered it. Only %s can turn\nthat on."),
                    name, name);
    else if (r.is_self)
      copy(tip, sizeof tip,
           T("No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match."));
    else
      std::snprintf(tip, sizeof tip, T("%s has no slot-1 memory card to bring."), name);
  } else if (r.card_capable) {
    std::snprintf(tip, sizeof tip,
                  T("Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                    "choices only.%s"),
                  local_hosts ? T("\nClick to allow P2's card.") : "");
  } else {
    std::snprintf(tip, sizeof tip, T("%s's launcher cannot bring a memory card (older build)."), name);
  }
  c.tip = tip;
  return c;
}

namespace {

// Enables the memory card and BIOS parts of the lobby. A model without a profile or profile id
// counts as not matching, but m itself must be valid.
bool psx_profile(const LauncherModel* m) {
  return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
}

// The card icon after P2's name: filled while the card is in, a hand cursor
// and a click when this player may change it.
void seat_card_toggle(LauncherModel* m, const LauncherTheme* th, const ZelvarLauncherCNetplayMember& r,
                      bool local_hosts) {
  auto offer = NP(77, ae_np_memcard_offer_set);
  auto guest_get = NP(78, ae_np_guest_memcard_get);
  auto guest_set = NP(79, ae_np_guest_memcard_set);
  // If the table cannot report the host's setting, guest cards are taken to be allowed.
  const bool guest_on = !guest_get || guest_get(np_user(m)) != 0;
  const NpSeatCard c = np_seat_card(r, guest_on, local_hosts);
  ImGui::SameLine(0, 8);
  const float line = ImGui::GetTextLineHeight();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Centres the 18-pixel icon on the text line, so it lines up with the player's name whatever the
  // font size.
  const ImVec2 p0(at.x, at.y + (line - 18) / 2);
  ImGui::SetCursorScreenPos(p0);
  // The invisible button reserves the space and supplies hover and click, while the picture itself
  // is painted over it with the draw list. Both must use the same 26 by 18 box.
  ImGui::InvisibleButton("##p2_card", ImVec2(26, 18));
  const bool hovered = ImGui::IsItemHovered();
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p1(p0.x + 26, p0.y + 18);
  LngColor outline = th->border;  // faint
  if (c.in)
    outline = th->accent;
  else if (hovered && c.clickable)
    outline = th->text;
  else if (r.card_present || (r.card_capable && !guest_on))
    outline = th_text_dim(th);
  if (c.in) {
    ImVec4 fill = th_col(th->accent);
    fill.w = hovered ? 0.55f : 0.35f;
    dl->AddRectFilled(p0, p1, ImGui::GetColorU32(fill), 3.0f);
  }
  const ImU32 col = ImGui::GetColorU32(th_col(outline));
  dl->AddRect(p0, p1, col, 3.0f, 0, 1.5f);
  dl->AddLine(ImVec2(p0.x + 4, p0.y + 6), ImVec2(p1.x - 4, p0.y + 6), col, 1.5f);  // the label band
  for (int i = 0; i < 4; ++i)  // the contact strip
    dl->AddLine(ImVec2(p0.x + 6 + i * 4, p1.y - 5), ImVec2(p0.x + 6 + i * 4, p1.y - 2), col, 1.0f);
  if (hovered) {
    if (c.clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (!c.tip.empty()) ImGui::SetTooltip("%s", c.tip.c_str());
  }
  // c.clickable has to be tested here because the invisible button reports clicks even when
  // np_seat_card does not allow a change.
  if (!clicked || !c.clickable) return;
  if (r.is_self) {
    // The owner's click sends the opposite of the current offer. draw_lobby calls the same entry
    // with -1 on each frame to keep just the card's presence up to date.
    if (offer) offer(np_user(m), np_local_has_card(m), r.card_offered ? 0 : 1);
  } else if (guest_set) {
    // The host changes the room-wide guest setting, not the player's offer. By the rules in
    // np_seat_card, a click that reaches this point with the card not in means guest cards were
    // off, so it turns them on.
    guest_set(np_user(m), c.in ? 0 : 1);
  }
}

}  // namespace

// ---- Footer ------------------------------------------------------------------------------------------

void draw_lobby_footer(LauncherModel* m, const LauncherTheme* th, float left, float row_y, float w) {
  if (!m || !m->netplay) return;
  LobbySnapshot s;
  // The footer takes a snapshot of its own, so it can be drawn independently of draw_lobby.
  np_lobby_snapshot(m, &s);
  ImGui::SetCursorPos(ImVec2(left, row_y));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  // The click is kept and acted on in the last line of this function, so the rest of the footer is
  // drawn while the room is still intact.
  const bool leave = ImGui::Button(T("Leave Lobby"), ImVec2(150, 46));
  // The count has to match the four pushes above, or the red style would leak into the other
  // buttons.
  ImGui::PopStyleColor(4);
  ImGui::SetCursorPos(ImVec2(left + 160, row_y));
  if (ImGui::Button(s.is_host ? T("Settings") : T("Room Info"), ImVec2(130, 46))) {
    g_lobby_settings_synced = false;
    m->room_info_open = 1;
  }
  if (hovered_after_delay())
    ImGui::SetTooltip("%s", s.is_host ? T("Room address, match settings, and the mod plan")
                                      : T("Room address and the settings the host chose"));
  if (m->mod_provider) {
    ImGui::SetCursorPos(ImVec2(left + 300, row_y));
    if (ImGui::Button(s.is_host ? T("Mods") : T("View Mods"), ImVec2(130, 46))) {
      m->mod_notice[0] = '\0';
      m->mods_popup_open = 1;
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", s.is_host ? T("Pick the mods everyone in this lobby will run")
                                        : T("See the mods the host has enabled for this lobby"));
  }
  // Puts a 210-pixel control against the right edge. The host gets PLAY there, a guest without a
  // usable copy of the game gets a select button, and other guests see a waiting text.
  ImGui::SetCursorPos(ImVec2(left + w - 210, row_y));
  if (s.is_host) {
    const char* blocker = np_lobby_play_blocker(s);
    if (neon_cta("##lobby_play", T("PLAY"), ImVec2(210, 46), !*blocker, true)) np_lobby_host_play(m);
    // PLAY is disabled while something blocks it, and a disabled item reports no hover by default.
    // The flag is what lets the reason appear.
    if (*blocker && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", T(blocker));
  } else if (s.local_cannot_launch) {
    char label[64];
    std::snprintf(label, sizeof label, T("Select %s\xE2\x80\xA6"),
                  m->media_noun && *m->media_noun ? m->media_noun : "ROM");
    if (neon_cta("##lobby_select_rom", label, ImVec2(210, 46), true, true)) lobby_pick_game_rom(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("The match cannot start until you select your copy of the game."));
  } else {
    ImGui::SetCursorPosY(row_y + (46 - ImGui::GetTextLineHeight()) / 2);
    dim(th, T("Waiting for the host to start\xE2\x80\xA6"));
  }
  if (leave) np_leave_room(m);
}

// ---- Room panel --------------------------------------------------------------------------------------

void draw_lobby_room_panel(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !m->netplay) return;
  ImGui::TextColored(th_col(th_highlight(th)), "%s", T("ROOM"));
  // A room with room_flag at 0 is reached through the lobby server, so the server and the relay
  // state are shown and the function ends there. Otherwise the addresses for joining directly are
  // shown.
  if (!m->room_flag) {
    dim(th, T("Lobby Server"));
    auto url = NP(1, ae_np_default_url);
    const char* u = url ? url(np_user(m)) : nullptr;
    char server[256];
    // Uses the server given by the netplay table, then the address typed by the player, and a
    // plain placeholder text when both are empty.
    copy(server, sizeof server, u && *u ? u : g_lobby_url_edit[0] ? g_lobby_url_edit : "lobby server");
    ImGui::SetNextItemWidth(-1);
    np_copyable_readonly_input("##lobby_server", server, sizeof server, th);
    if (auto relay = NP(121, ae_np_relay_status)) {
      // Emptied before the query, so if the entry writes nothing, no relay line is shown and an
      // old status does not linger.
      m->relay_status[0] = '\0';
      relay(np_user(m), m->relay_status, sizeof m->relay_status);
      m->relay_status[sizeof m->relay_status - 1] = '\0';
      if (m->relay_status[0]) {
        dim(th, T("Match Relay"));
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(m->relay_status);
        ImGui::PopTextWrapPos();
      }
    }
    return;
  }
  char address[64], port[16];
  np_split_endpoint(m->room_join_target, address, sizeof address, port, sizeof port);
  // The lookup runs once per room. The flag is set before the call, so a failed lookup stays
  // "Unavailable" and is not repeated on every frame. np_leave_room clears the flag.
  if (!m->public_ip_checked) {
    m->public_ip_checked = 1;
    m->public_ip[0] = '\0';
    auto external = NP(12, ae_np_external_ip);
    if (!external || !external(np_user(m), m->public_ip, sizeof m->public_ip) || !m->public_ip[0])
      copy(m->public_ip, sizeof m->public_ip, "Unavailable");
    m->public_ip[sizeof m->public_ip - 1] = '\0';
  }
  const float x0 = ImGui::GetCursorPosX();
  const float avail = ImGui::GetContentRegionAvail().x;
  dim(th, T("LAN IP Address"));
  ImGui::SameLine(x0 + avail - 96);
  dim(th, T("Port"));
  // The port column takes 96 pixels and the gap 8, which together make the 104 taken from the
  // address field.
  ImGui::SetNextItemWidth(avail - 104);
  np_copyable_readonly_input("##lobby_ip", address, sizeof address, th);
  ImGui::SameLine(0, 8);
  ImGui::SetNextItemWidth(96);
  np_copyable_readonly_input("##lobby_port", port, sizeof port, th);
  dim(th, T("Public IP Address"));
  const float fh = ImGui::GetFrameHeight();
  ImGui::SetNextItemWidth(avail - fh - 8);
  np_copyable_readonly_input("##lobby_public_ip", m->public_ip, sizeof m->public_ip, th);
  ImGui::SameLine(0, 8);
  ImGui::Button("?", ImVec2(fh, fh));
  if (hovered_after_delay()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(T(
        "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
        "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct "
        "with your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP Address.\n\n"
        "Router menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they connect."));
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// ---- Player menu and chat ----------------------------------------------------------------------------

namespace {

void player_menu(LauncherModel* m, const char* popup_id, const char* account, const char* name, const char* line_id,
                 const LauncherTheme* th) {
  // Ignoring and blocking work on lobby accounts: a LAN room has none.
  if (m->settings.netplay_mode != 2) return;
  if (!ImGui::BeginPopup(popup_id)) return;
  // Members without a name are shown as "Player", so the menu has a heading in each case.
  const std::string shown = emoji_display(name && *name ? name : "Player");
  dim(th, shown.c_str());
  ImGui::Separator();
  if (!account || !*account) {
    dim(th, T("Signed-out players cannot be ignored:"));
    dim(th, T("there is no account to remember."));
  } else {
    const int level = zelvar_moderation_level(account);
    // Stays 0 when nothing was clicked. After a change, -1 means the list could not be saved and
    // -2 that the account id cannot be stored, and each has its own message below.
    int result = 0;
    // Blocking includes ignoring. For a blocked player the ignore item is therefore ticked but
    // disabled, and the way back leads through the block item.
    ImGui::BeginDisabled(level == kModerationBlocked);
    if (ImGui::MenuItem(T("Ignore Player"), nullptr, level >= kModerationIgnored))
      result = zelvar_moderation_set(account, name, level == 0 ? kModerationIgnored : kModerationNone);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", level == kModerationBlocked ? T("Already blocked, which includes this")
                                                          : T("Hide their chat. They can still be in your lobby."));
    // Blocking an ignored player raises the level to blocked. Unblocking goes straight to none and
    // does not restore an earlier ignore.
    if (ImGui::MenuItem(T("Block Player"), nullptr, level == kModerationBlocked))
      result = zelvar_moderation_set(account, name, level == kModerationBlocked ? kModerationNone : kModerationBlocked);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you."));
    if (result == -1) {
      char text[160];
      std::snprintf(text, sizeof text, T("Could not save the moderation list: %s"), zelvar_moderation_last_error());
      np_set_status(text);
    } else if (result == -2) {
      np_set_status(T("This player's account id cannot be remembered."));
    }
  }
  // Reporting needs the id of a chat line. The seat tables pass null for it, so their menu has no
  // report item.
  if (line_id && *line_id && NP(98, ae_np_chat_report)) {
    ImGui::Separator();
    if (ImGui::MenuItem(T("Report Message..."))) {
      // The message id and name are copied into the model because the report form outlives this
      // popup. The previous note, reason and error are cleared so that the form starts empty.
      copy(m->np_report_message_id, sizeof m->np_report_message_id, line_id);
      copy(m->np_report_player, sizeof m->np_report_player, name && *name ? name : "Player");
      m->np_report_note[0] = '\0';
      m->np_report_reason = 0;
      m->np_report_error[0] = '\0';
      m->np_report_open = 1;
    }
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T("Send this line to the server's moderation queue. The server records what IT "
                                "relayed, not text from here."));
  }
  if (account && *account) {
    ImGui::Separator();
    if (ImGui::MenuItem(T("Moderation list..."))) g_moderation_open = true;
  }
  ImGui::EndPopup();
}

void draw_room_chat(LauncherModel* m, const LauncherTheme* th) {
  auto send = NP(80, ae_np_chat_send);
  auto count_fn = NP(81, ae_np_chat_count);
  auto get = NP(82, ae_np_chat_get);
  // Sending, counting and reading are needed together. If one is missing, the panel shows a notice
  // and does not offer a chat that works halfway.
  if (!send || !count_fn || !get) {
    ImGui::TextColored(th_col(th_highlight(th)), "%s", T("CHAT"));
    ImGui::PushTextWrapPos(0);
    dim(th, T("This build does not have lobby chat."));
    ImGui::PopTextWrapPos();
    return;
  }
  const ChatPanelIo io{np_user(m), send, count_fn, get};
  // The input text, the seen marker and the refocus flag live in the model, because this function
  // keeps nothing from one frame to the next.
  draw_chat_panel(m, th, io, "lobby_chat", T("CHAT"), T("Say hello \xE2\x80\x94 everyone in the room sees this."),
                  T("Message the lobby\xE2\x80\xA6"), T("Chat is not available in this room."), m->np_lobby_chat_input,
                  &m->np_lobby_chat_seen, &m->np_lobby_chat_refocus);
}

// The first matching state wins: host, then spectator, then missing mods, then missing files. A
// player who lacks one mod and two files reads "Needs mods". The words are returned in English,
// and member_table compares the result with "Connected" to choose a colour, so both places must
// change together.
const char* status_of(const ZelvarLauncherCNetplayMember& row, bool spectator) {
  if (row.is_host) return "Host";
  if (spectator) return "Watching";
  if (row.mods_known && row.mods_missing > 0) return "Needs mods";
  if (row.mods_known && row.files_missing >= 1) return "Needs files";
  return row.ready ? "Connected" : "Not ready";
}

// The status cell's explanation (empty when there is none).
std::string status_tip(LauncherModel* m, const ZelvarLauncherCNetplayMember& r, bool spectator) {
  // When missing mods or files have been reported, the hint about the game copy is suppressed,
  // since the status cell already names another cause for not being ready.
  const bool missing_reported = r.mods_known && (r.mods_missing > 0 || r.files_missing > 0);
  if (!r.is_host && !spectator && !r.ready && !missing_reported)
    return T("Has not selected their copy of the game yet.");
  if (!r.is_host && !spectator && r.mods_known && r.mods_missing == 0 && r.files_missing > 0) {
    char files[sizeof r.files_needed];
    copy(files, sizeof files, r.files_needed);
    char tip[320];
    std::snprintf(tip, sizeof tip, T("Has to select: %s"), lobby_files_labels(m, files).c_str());
    return tip;
  }
  if (spectator) return T("Runs the match in sync. Its controllers do not reach the game.");
  if (r.bios_present) {
    char text[96];
    // Names the BIOS the player prefers and adds separately whether the retail dump is available,
    // so "Open BIOS" can appear with or without the suffix.
    std::snprintf(text, sizeof text, T("BIOS: %s%s"), r.prefer_openbios ? "Open BIOS" : "SCPH-1001",
                  r.can_scph1001 ? "" : T(" (no SCPH dump)"));
    return text;
  }
  return "";
}

// Decides whether a row can be picked up. The host can drag the members' rows if the table can
// move them, and a guest just their own, if moving or requesting a swap is supported. What a drop
// does is settled later in np_lobby_seat_drop.
bool row_draggable(LauncherModel* m, const LobbySnapshot& s, const ZelvarLauncherCNetplayMember& r) {
  const bool host_moves = s.is_host && NP(20, ae_np_move_member);
  if (r.is_self) return host_moves || NP(64, ae_np_seat_move_self) || NP(65, ae_np_seat_swap_request);
  return host_moves;
}

// One seat table: each row is a drag source (when this player may move it)
// and a drop target carrying the session slot; the host kicks from the last column.
// The players tables may show a part of the seats (rows first..end-1).
void member_table(LauncherModel* m, const LauncherTheme* th, const LobbySnapshot& s, bool spectators,
                  const char* table_id = nullptr, int first = 0, int end = -1) {
  const char* id = table_id ? table_id : spectators ? "lobby_spectators" : "lobby_players";
  const ZelvarLauncherCNetplayMember* rows = spectators ? s.spectators : s.seats;
  const unsigned char* filled = spectators ? s.spectator_filled : s.seat_filled;
  // An end of -1 selects the whole table. The linked console layout passes 0..2 and 2..4 to draw
  // the same seats as two tables, and i remains the seat index in both.
  const int count = end >= 0 ? end : spectators ? s.spectator_capacity : s.max_players;
  const int first_slot = spectators ? s.first_spectator_slot : 0;
  const char prefix = spectators ? 'S' : 'P';
  if (!ImGui::BeginTable(id, 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) return;
  ImGui::TableSetupColumn(T("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(T(spectators ? "Spectator" : "Player"), ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn(T("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn(T("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
  // As wide as the Kick button needs, at least 52.
  ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, button_fit_w(T("Kick"), 52));
  ImGui::TableHeadersRow();
  auto kick = NP(29, ae_np_kick_member);
  for (int i = first; i < count; ++i) {
    const ZelvarLauncherCNetplayMember& r = rows[i];
    const bool occupied = filled[i] != 0;
    // Drag payloads, drops and kicks use the session slot, not the row number. With spectators
    // starting at slot 8, row 1 is labelled S2 and carries slot 9.
    const int slot = first_slot + i;
    // The table id and the row index together keep widgets with equal labels apart, both between
    // the rows and between the tables.
    ImGui::PushID(id);
    ImGui::PushID(i);
    ImGui::TableNextRow(0, 30);
    ImGui::TableNextColumn();
    const float top = ImGui::GetCursorPosY();
    // An empty selectable spans the whole row and serves as drag handle and drop target. The
    // overlap flag lets the Kick button and the card icon drawn on top receive their own clicks.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 26));
    if (occupied && row_draggable(m, s, r) && ImGui::BeginDragDropSource()) {
      // ImGui copies the payload bytes, so passing the address of a local variable is fine here.
      ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &slot, sizeof slot);
      ImGui::Text("%c%d  %s", prefix, i + 1, emoji_display(r.display_name).c_str());
      ImGui::SameLine();
      if (r.is_host)
        ImGui::TextUnformatted(T("Host"));
      else if (spectators)
        ImGui::TextUnformatted(T("Watching"));
      else
        ImGui::TextColored(th_col(th_ok(th)), "%s", T("Connected"));
      ImGui::EndDragDropSource();
    }
    if (ImGui::BeginDragDropTarget()) {
      // The size is checked before the bytes are copied into an int, so a payload of another shape
      // is ignored.
      if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT"); p && p->DataSize == sizeof(int)) {
        int from = 0;
        std::memcpy(&from, p->Data, sizeof from);
        np_lobby_seat_drop(m, s, from, slot);
      }
      ImGui::EndDragDropTarget();
    }
    // Moves back to the top of the row, because the selectable advanced the cursor and the label
    // has to be drawn over it.
    ImGui::SetCursorPosY(top);
    ImGui::Text("%c%d", prefix, i + 1);
    ImGui::TableNextColumn();
    if (!occupied) {
      dim(th, T(spectators ? "Open seat" : "Open slot"));
      ImGui::TableNextColumn();
      dim(th, T("Waiting"));
      ImGui::TableNextColumn();
      dim(th, "\xE2\x80\x94");
    } else {
      np_draw_country_flag(r.country, th);
      const std::string name = emoji_display(r.display_name);
      ImGui::TextColored(th_col(r.is_self ? th_highlight(th) : th->text), "%s", name.c_str());
      // The popup is opened and drawn under the same id scope, so OpenPopup and player_menu must
      // both stay between this row's PushID and PopID calls.
      if (!r.is_self && ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##seat_player");
      player_menu(m, "##seat_player", r.account, r.display_name, nullptr, th);
      if (r.is_self) {
        ImGui::SameLine();
        dim(th, T("(you)"));
      }
      // Slot 1 is P2, the one seat whose card can replace the host's slot-2 card.
      if (!spectators && slot == 1 && NP(77, ae_np_memcard_offer_set) && psx_profile(m))
        seat_card_toggle(m, th, r, s.is_host != 0);
      ImGui::TableNextColumn();
      const char* status = status_of(r, spectators);
      // The comparison uses the untranslated status. Comparing after T() would fail in other
      // languages.
      const bool good = r.is_host || (!spectators && std::strcmp(status, "Connected") == 0);
      ImGui::TextColored(th_col(good ? th_ok(th) : spectators ? th_text_dim(th) : th_warn(th)), "%s", T(status));
      if (ImGui::IsItemHovered()) {
        const std::string tip = status_tip(m, r, spectators);
        if (!tip.empty()) ImGui::SetTooltip("%s", tip.c_str());
      }
      ImGui::TableNextColumn();
      // A negative latency is shown as a dash, like this player's own row, for which no figure is
      // given.
      if (r.is_self || r.latency_ms < 0)
        dim(th, "\xE2\x80\x94");
      else
        ImGui::Text("%d ms", r.latency_ms);
    }
    ImGui::TableNextColumn();
    // Null means that kicking is possible. Otherwise this is the reason shown in the tooltip, with
    // the first matching reason winning.
    const char* why = nullptr;
    if (!s.is_host)
      why = "Only the host can kick";
    else if (!occupied)
      why = spectators ? "Open seat" : "Open slot";
    else if (r.is_host)
      why = "Cannot kick the host";
    else if (!kick)
      why = "Kick unavailable";
    ImGui::BeginDisabled(why != nullptr);
    if (ImGui::SmallButton(T("Kick##kick")) && !why) kick(np_user(m), slot);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", T(why ? why : "Kick player"));
    ImGui::PopID();
    ImGui::PopID();
  }
  ImGui::EndTable();
}

// Asks this player about an incoming swap request. The request is polled on each frame, so the
// popup opens when one appears and closes by itself when it is withdrawn. An answer is sent
// through respond, with 1 for yes and 0 for no.
void swap_modal(LauncherModel* m, const LauncherTheme* th, const LobbySnapshot& s) {
  auto incoming = NP(66, ae_np_seat_swap_incoming);
  auto respond = NP(67, ae_np_seat_swap_respond);
  if (!incoming || !respond) return;
  char name[64] = "";
  int seat = -1;
  const double now = g_np_clock();
  const bool asked = incoming(np_user(m), name, sizeof name, &seat) != 0;
  // During the cooldown requests are refused before the popup can open. This applies to whoever
  // asks, not just to the player who was turned down.
  if (asked && now < s_swap_decline_until) {
    respond(np_user(m), 0);
    return;
  }
  if (asked && !ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (!asked) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  name[sizeof name - 1] = '\0';
  const std::string who = emoji_display(name[0] ? name : "Another player");
  ImGui::Text(T("%s wants to swap seats with you."), who.c_str());
  // seat keeps its initial -1 if the entry does not supply one, and the line about the requester's
  // place is then left out.
  if (seat >= 0) dim(th, np_swap_where(s, seat).c_str());
  if (ImGui::Button(T("Swap"), ImVec2(120, 0))) {
    respond(np_user(m), 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Keep my seat"), ImVec2(140, 0))) {
    respond(np_user(m), 0);
    // A refusal at clock time 100 turns down further requests until 130. draw_lobby shows the
    // remaining time while it lasts.
    s_swap_decline_until = now + 30.0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Asks for this player's copy of the game while the room cannot start with
// it; "Later" keeps it closed until a usable copy was chosen and lost again.
void rom_needed_modal(LauncherModel* m, const LauncherTheme* th, const LobbySnapshot& s) {
  const char* id = "Game ROM needed";
  // A usable copy resets "Later", so losing it again brings the question back.
  if (!s.local_cannot_launch) {
    s_lobby_rom_dismissed = false;
  } else if (!s_lobby_rom_dismissed && !builtin_picker_open() && !ImGui::IsPopupOpen(id)) {
    ImGui::OpenPopup(id);
  }
  if (!ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The copy can become usable while the window is open, and it then closes without a click.
  if (!s.local_cannot_launch) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const char* title = m->title && *m->title ? m->title : T("this game");
  const char* kind = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
  char text[384];
  std::snprintf(text, sizeof text,
                T("Every player runs the match from their own copy of %s. Select your %s so the match can start."),
                title, kind);
  ImGui::TextUnformatted(text);
  char note[128];
  if (lobby_rom_check_failed(m, note, sizeof note)) {
    std::snprintf(text, sizeof text, T("%s is not a recognized copy of %s."), note, title);
    ImGui::TextColored(th_col(th_warn(th)), "%s", text);
  }
  ImGui::PopTextWrapPos();
  ImGui::Spacing();
  char label[64];
  std::snprintf(label, sizeof label, T("Select %s\xE2\x80\xA6"), kind);
  if (ImGui::Button(label, ImVec2(180, 0))) {
    // The window closes to make room for the file picker. If the picker is cancelled, the
    // dismissed flag is still false, so the question opens again on a later frame.
    lobby_pick_game_rom(m);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(T("Later"), ImVec2(120, 0))) {
    s_lobby_rom_dismissed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void help_button(const char* id, const char* tip) {
  const float side = ImGui::GetFrameHeight();
  ImGui::Button(id, ImVec2(side, side));
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(420);
    ImGui::TextUnformatted(tip);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// "Lobby Settings": the room panel and the match settings (the host edits
// them; guests see the host's values).
// The connection-type choice, shown only when the table lists at least one.
void connection_type_row(LauncherModel* m) {
  auto count_fn = np_slot<NpConnTypeCountFn>(m, kNpConnTypeCountSlot);
  auto get = np_slot<NpConnTypeGetFn>(m, kNpConnTypeGetSlot);
  auto current_fn = np_slot<NpConnTypeCurrentFn>(m, kNpConnTypeCurrentSlot);
  auto choose = np_slot<NpConnTypeChooseFn>(m, kNpConnTypeChooseSlot);
  // The row needs the count, the entries, the current choice and the setter together. Without one
  // of them nothing is drawn.
  if (!count_fn || !get || !current_fn || !choose) return;
  const int count = count_fn(np_user(m));
  if (count < 1) return;
  const int current = current_fn(np_user(m));
  struct Entry {
    int id;
    char label[96];
  };
  std::vector<Entry> entries;
  // Shown when the current id matches none of the entries that could be read.
  const char* preview = T("Unsupported connection type");
  // Reads at most 64 entries, so a wrong count cannot make the list grow without limit.
  for (int i = 0; i < count && i < 64; ++i) {
    Entry e{};
    if (!get(np_user(m), i, &e.id, e.label, sizeof e.label)) continue;
    e.label[sizeof e.label - 1] = '\0';
    entries.push_back(e);
  }
  // preview points into the label stored inside entries. The loop therefore has to use references,
  // and the vector must not be changed before the combo is drawn.
  for (const Entry& e : entries)
    if (e.id == current) preview = e.label;
  if (begin_combo(T("Connection type"), preview)) {
    for (const Entry& e : entries) {
      // Two entries may carry the same label, so the id keeps their widgets apart.
      ImGui::PushID(e.id);
      if (ImGui::Selectable(e.label, e.id == current)) choose(np_user(m), e.id);
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

// Shows the room panel and the match settings. room_info_open is the request to have the window
// open: buttons set it, and closing the window in whatever way clears it, so it does not reopen on
// the next frame. np_leave_room closes the window through the same flag.
void room_settings_modal(LauncherModel* m, const LauncherTheme* th, bool host) {
  if (m->room_info_open && !ImGui::IsPopupOpen("Lobby Settings")) {
    g_lobby_settings_synced = false;
    ImGui::OpenPopup("Lobby Settings");
  }
  ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  bool open = true;
  if (!ImGui::BeginPopupModal("Lobby Settings", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
    m->room_info_open = 0;
    return;
  }
  if (!m->room_info_open || !open) {
    m->room_info_open = 0;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  draw_lobby_room_panel(m, th);
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::TextColored(th_col(th_highlight(th)), "%s", T("MATCH SETTINGS"));
  if (!host) {
    ImGui::SameLine(0, 0);
    dim(th, T(" (set by the host)"));
  }
  // A guest reloads on each frame and so follows the host's changes. The host loads once per
  // opening, after which the fields keep the host's own edits.
  if (!host || !g_lobby_settings_synced) {
    if (auto get = NP(32, ae_np_input_delay_get)) m->room_input_delay = get(np_user(m));
    // Values read from the room are clamped like typed ones, because an entry could return a
    // number outside the range the fields accept.
    m->room_input_delay = np_clamp_input_delay(m->room_input_delay);
    if (auto get = NP(41, ae_np_input_prediction_get)) m->np_input_prediction = get(np_user(m));
    m->np_input_prediction = np_clamp_input_prediction(m->np_input_prediction);
    if (auto get = NP(39, ae_np_rollback_get)) m->room_rollback = get(np_user(m)) != 0;
    // The relay options are read just for rooms that go through the lobby server. In a direct room
    // they are forced to 0, so a value from an earlier room does not stay in the model.
    if (m->room_flag) {
      m->np_force_relay = m->np_force_turn = 0;
    } else {
      if (auto get = NP(34, ae_np_force_input_relay_get)) m->np_force_relay = get(np_user(m)) != 0;
      if (auto get = NP(37, ae_np_force_turn_get)) m->np_force_turn = get(np_user(m)) != 0;
    }
    g_lobby_settings_synced = true;
  }
  // Covers all the settings down to the matching EndDisabled, so guests see the host's values but
  // cannot edit them. The narrower disabled blocks inside add further conditions.
  ImGui::BeginDisabled(!host);
  connection_type_row(m);
  dim(th, T("Manual Input Delay"));
  ImGui::SameLine();
  dim(th, T("(frames)"));
  bool manual = m->np_input_delay_locked != 0;
  if (ImGui::Checkbox("##manual_input_delay", &manual)) m->np_input_delay_locked = manual;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", T("Off (default): at match start the host sets input delay from the highest peer latency "
                              "in the lobby.\n\nOn: use the frame value to the right for every player."));
  ImGui::SameLine();
  ImGui::BeginDisabled(!manual);
  int delay = m->room_input_delay;
  ImGui::SetNextItemWidth(140);
  // Stores the value while it is being changed and again when editing ends. A typed 50 is saved as
  // 20, and the field shows that on the next frame because delay is reloaded from the model.
  if (ImGui::InputInt("##lobby_input_delay", &delay, 1) || ImGui::IsItemDeactivatedAfterEdit())
    np_store_input_delay(m, delay);
  ImGui::EndDisabled();
  ImGui::SameLine();
  help_button("?##input_delay_help",
              T("Committed input delay D (send lead / buffer).\n\nWith rollback, auto D from the highest peer "
                "latency:\n  0-50 ms -> 4, 50-80 -> 5, 80-120 -> 7,\n  120-160 -> 8, 160-200 -> 9, 200+ -> 10.\n\n"
                "Without rollback (delay-sync), auto D covers the round trip at 60 Hz plus a 3-frame pad:\n"
                "  D = ceil(RTT_ms / 33) + 3  (max 20)\n\nToo low stalls when packets arrive late. Too high adds "
                "input lag for everyone."));
  // Prediction is locked unless the room uses rollback, in the same way that np_lobby_host_play
  // skips it.
  ImGui::BeginDisabled(!m->room_rollback);
  dim(th, T("Manual Input Prediction"));
  ImGui::SameLine();
  dim(th, T("(frames)"));
  bool manual_p = m->np_input_prediction_locked != 0;
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) m->np_input_prediction_locked = manual_p;
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", T("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: "
                              "use the frame value to the right.\n\nLocked when Disable Rollback is on (delay-sync)."));
  ImGui::SameLine();
  ImGui::BeginDisabled(!manual_p);
  int prediction = m->np_input_prediction;
  ImGui::SetNextItemWidth(140);
  if (ImGui::InputInt("##lobby_input_prediction", &prediction, 1) || ImGui::IsItemDeactivatedAfterEdit())
    np_store_input_prediction(m, prediction);
  ImGui::EndDisabled();
  ImGui::SameLine();
  help_button("?##input_prediction_help",
              T("How far ahead of the remote tip a peer may invent hold-last inputs before stalling.\n\nTip: "
                "prediction should be 4 + delay.\n\nAuto (checkbox off): P = 4 + D (at most 16).\n\nOutside this "
                "window the fast peer freezes until the buffer refills."));
  ImGui::EndDisabled();
  if (launcher_model_multitap_analog_available(m)) {
    auto get = NP(43, ae_np_multitap_analog_get);
    // The room's value wins over this player's saved setting, which is used when the table has no
    // getter.
    bool analog = get ? get(np_user(m)) != 0 : m->settings.multitap_analog != 0;
    if (ImGui::Checkbox(T("Multitap analog (hack)"), &analog)) {
      m->settings.multitap_analog = analog ? 1 : 0;
      if (auto set = NP(44, ae_np_multitap_analog_set)) set(np_user(m), m->settings.multitap_analog);
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", T("Host-enforced DualShock sticks on multitap tap seats for this match "
                                "(match_caps.multitap_analog). Off = faithful digital taps. Peers apply the host "
                                "setting at launch."));
  }
  ImGui::EndDisabled();
  ImGui::Spacing();
  // Placed after the disabled block ends, so guests can close the window too.
  if (ImGui::Button(T("Close"), ImVec2(120, 0))) {
    m->room_info_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// Makes the file-local player_menu available elsewhere. The last arguments are in a different
// order here, with line_id after the theme.
void np_player_menu(LauncherModel* m, const char* popup_id, const char* account, const char* name,
                    const LauncherTheme* th, const char* line_id) {
  player_menu(m, popup_id, account, name, line_id, th);
}

// ---- The Lobby view ----------------------------------------------------------------------------------

void draw_lobby(LauncherModel* m, const LauncherTheme* th) {
  if (!m || !m->netplay) return;
  np_display_choice(m);
  // The pump runs before anything is read, so errors, a pending launch and the snapshot reflect
  // the events handled in this frame.
  if (auto pump = NP(5, ae_np_pump)) pump(np_user(m));
  np_ingest_last_error(m);
  if (auto pending = NP(25, ae_np_launch_pending); pending && pending(np_user(m))) np_try_launch(m);
  auto in_lobby = NP(16, ae_np_in_lobby);
  // Checked before the snapshot, so no seats are drawn for a room that has already been left. If
  // the table cannot answer, the view carries on.
  if (in_lobby && !in_lobby(np_user(m))) {
    dim(th, T("Leaving lobby\xE2\x80\xA6"));
    return;
  }
  LobbySnapshot s;
  np_lobby_snapshot(m, &s);
  const bool psx = psx_profile(m);
  auto offer = NP(77, ae_np_memcard_offer_set);
  // This player's card as the room should know it; the offer itself is
  // switched on P2's row.
  if (offer && psx) offer(np_user(m), np_local_has_card(m), -1);
  const float W = ImGui::GetContentRegionAvail().x;
  // From 920 pixels the chat stands beside the seats: W - 400 for the seats, 20 for the gap and
  // 380 for the chat. Below that it goes underneath, and the seats give up 332 pixels of height
  // for a 12-pixel gap and a 320-pixel chat.
  const bool wide = W >= 920;
  ImGui::BeginChild("lobby_seats", ImVec2(wide ? W - 400 : 0, wide ? 0 : ImGui::GetContentRegionAvail().y - 332),
                    false);
  ImGui::TextColored(th_col(th_highlight(th)), "%s", T("PLAYERS"));
  ImGui::SameLine();
  char seated[48];
  std::snprintf(seated, sizeof seated, T("  %d / %d seated"), s.players_present, s.max_players);
  dim(th, seated);
  if (g_np_status[0]) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(th_col(th_warn(th)), "%s", g_np_status);
    ImGui::PopTextWrapPos();
  }
  if (s.link_layout) {
    ImGui::TextColored(th_col(th_highlight(th)), "%s", T("PSX-Link lobby"));
    ImGui::SameLine(0, 0);
    dim(th, T(" \xE2\x80\x94 two linked consoles, 2 players each"));
    dim(th, T("Console A \xE2\x80\x94 Players 1 & 2"));
    member_table(m, th, s, false, "lobby_players_a", 0, 2);
    dim(th, T("Console B \xE2\x80\x94 Players 3 & 4"));
    // Ends at the room's size when it has fewer than four seats. With three seats this table has
    // just the row for P3.
    member_table(m, th, s, false, "lobby_players_b", 2, s.max_players < 4 ? s.max_players : 4);
    if (np_link_console_b_empty(s)) {
      ImGui::PushTextWrapPos(0);
      dim(th, T("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
      ImGui::PopTextWrapPos();
    }
  } else {
    if (s.spectator_capacity > 0) dim(th, T("Players"));
    member_table(m, th, s, false);
  }
  if (s.max_players > 1 && s.seat_filled[1] && offer && psx) {
    const ZelvarLauncherCNetplayMember& p2 = s.seats[1];
    auto guest_get = NP(78, ae_np_guest_memcard_get);
    // Uses the same conditions under which np_seat_card reports the card as in, so this note and
    // the filled icon have to be changed together.
    if (p2.card_capable && p2.card_present && p2.card_offered && (!guest_get || guest_get(np_user(m)) != 0)) {
      char note[160];
      const std::string name = emoji_display(p2.display_name);
      std::snprintf(note, sizeof note, T("P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match."),
                    name.c_str());
      ImGui::PushTextWrapPos(0);
      dim(th, note);
      ImGui::PopTextWrapPos();
    }
  }
  if (s.spectator_capacity > 0) {
    dim(th, T("Spectators"));
    member_table(m, th, s, true);
    bool host_watching = false;
    for (int i = 0; i < s.spectator_capacity; ++i) host_watching |= s.spectator_filled[i] && s.spectators[i].is_host;
    if (host_watching) {
      ImGui::PushTextWrapPos(0);
      dim(th, s.is_host ? T("You are hosting from the spectator table: you keep save states and the host controls; "
                            "your controller is not in the game.")
                        : T("The host is spectating and still runs the match."));
      ImGui::PopTextWrapPos();
    }
  }
  if (psx) {
    int bios_note = np_lobby_bios_note(s);
    if (bios_note > 0) {
      ImGui::Spacing();
      ImGui::PushTextWrapPos(0);
      const char* after = "\nNote: Save states are not cross compatible with SCPH1001 and Open BIOS sessions";
      char text[320];
      if (bios_note == 1)
        std::snprintf(text, sizeof text, "%s%s", T("Host has selected Open BIOS for this session."), T(after));
      else if (bios_note == 2)
        std::snprintf(text, sizeof text, "%s%s", T("All users agree on proprietary BIOS SCPH1001.bin for this session."),
                      T(after));
      else
        std::snprintf(text, sizeof text, "%s%s",
                      T("1 or more users lacks proprietary BIOS, using Open BIOS for this session instead."), T(after));
      // Note 3 is coloured as a warning because a player's missing image changes which BIOS is
      // used. The other two are shown as normal.
      ImGui::TextColored(th_col(bios_note == 3 ? th_warn(th) : th_ok(th)), "%s", text);
      ImGui::PopTextWrapPos();
    }
  }
  if (auto outgoing = NP(68, ae_np_seat_swap_outgoing)) {
    // State 1 is waiting for an answer. State -1 is a refusal, which stays on screen until OK is
    // pressed. State 2 needs no message and is cleared at once.
    const int st = outgoing(np_user(m));
    auto clear = NP(69, ae_np_seat_swap_clear);
    if (st == 1) {
      dim(th, T("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
    } else if (st == -1) {
      ImGui::TextColored(th_col(th_warn(th)), "%s", T("That player kept their seat."));
      ImGui::SameLine();
      if (ImGui::SmallButton(T("OK##swapres")) && clear) clear(np_user(m));
    } else if (st == 2 && clear) {
      clear(np_user(m));
    }
  }
  const double now = g_np_clock();
  if (now < s_swap_decline_until) {
    char text[96];
    // The cast drops the fraction and the added 1 makes up for it: 29.4 seconds left reads 30, and
    // 0.3 left reads 1, so the text does not reach 0 while requests are still refused.
    std::snprintf(text, sizeof text, T("Declining seat requests for another %d s."),
                  static_cast<int>(s_swap_decline_until - now) + 1);
    dim(th, text);
  }
  if (s.is_host && (NP(20, ae_np_move_member) || NP(29, ae_np_kick_member)))
    dim(th, s.spectator_capacity > 0
                ? T("Drag a row to move a player; drag between the tables to move somebody in or out of play.")
                : T("Drag a row to move a player to another seat."));
  ImGui::EndChild();
  if (wide)
    ImGui::SameLine(0, 20);
  else
    ImGui::Dummy(ImVec2(0, 12));
  ImGui::BeginChild("lobby_side", ImVec2(wide ? 380 : 0, wide ? 0 : 320), false);
  draw_room_chat(m, th);
  ImGui::EndChild();
  // The windows are drawn after both child areas are closed, so they belong to the main view and
  // not to a scrolling part of it. They use the snapshot taken at the start of the frame.
  swap_modal(m, th, s);
  rom_needed_modal(m, th, s);
  room_settings_modal(m, th, s.is_host != 0);
  draw_lobby_mods_modal(m, th, s.is_host != 0);
  // The file prompt waits until the mods window is closed and a usable game copy is chosen, so it
  // does not compete with those two windows.
  if (!m->mods_popup_open && !s.local_cannot_launch) draw_lobby_mod_files_popup(m, th, s.is_host != 0);
}

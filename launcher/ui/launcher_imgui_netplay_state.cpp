// The netplay screens' shared operations: the player's name, connecting and
// listing, automatch, this machine's addresses, the network settings file,
// lobby error texts, the launch hand-off, the local seat and the blocked
// list.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "launcher/host/launcher_text.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/zelvar_moderation.h"
#include "net/lobby/ae_np.h"

// Fetches entry n through a variable named m, which must be in scope wherever the macro is used.
// Only the type of fn is taken, so calls are checked against its declaration while the address
// comes from np_slot. An entry can be absent, which is why callers test the pointer before calling
// it.
#define NP(n, fn) np_slot<decltype(&fn)>(m, n)

namespace {

const char* T(const char* text) { return launcher_i18n_text(text); }

// Callers return early on false, before they touch a slot.
bool usable(const LauncherModel* m) { return m && m->netplay; }

// Cuts the text to size - 1 characters, always terminates it and turns a null source into an empty
// string. Source and destination must not overlap, as snprintf requires.
void copy(char* dst, size_t size, const char* src) { std::snprintf(dst, size, "%s", src ? src : ""); }

// The network settings file is three short lines.
constexpr psx::BoundedFileKind kNetworkSettingsFile{"network settings", 64u * 1024u};
// Joined to the data folder by plain concatenation, so a non-empty user_dir has to end with a path
// separator.
const char kNetworkSettingsPath[] = "saves/netplay/network settings";

// The network settings file in the launcher's data folder (the folder of
// its config.ini), whatever the working folder is; relative to the working
// folder only for a model that names no data folder.
std::string network_settings_folder(const LauncherModel* m) {
  return m && m->user_dir[0] ? std::string(m->user_dir) : std::string();
}

struct ErrorText {
  const char* code;
  const char* text;
};

// Searched before the relay texts, so a code listed here gets this wording whatever the relay
// lookup would say. The texts are translated when shown, not here.
const ErrorText kErrorsBeforeRelay[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
};

// Reached only when the relay lookup has returned null for the code.
const ErrorText kErrorsAfterRelay[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy zelvar-net-server main."},
    {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

}  // namespace

void np_set_status(const char* text) { copy(g_np_status, sizeof g_np_status, text); }

// The account handle wins only while the account state is 2 and the handle is not empty; otherwise
// the typed name is used. The result is a borrowed pointer, not a copy, so a caller that keeps it
// must copy it.
const char* np_effective_name(const LauncherModel* m) {
  if (!m) return "";
  auto state = NP(92, ae_np_account_state);
  auto handle = NP(93, ae_np_account_handle);
  if (state && handle && state(np_user(m)) == 2) {
    const char* h = handle(np_user(m));
    if (h && *h) return h;
  }
  return m->room_player_name;
}

// Hands over the typed name first, so that it is set before a connection is opened. An empty name
// is not sent.
void np_connect_and_list(LauncherModel* m) {
  if (!usable(m)) return;
  if (auto set_name = NP(6, ae_np_set_player_name); set_name && m->room_player_name[0])
    set_name(np_user(m), m->room_player_name);
  auto connected_fn = NP(4, ae_np_connected);
  const bool connected = connected_fn && connected_fn(np_user(m)) != 0;
  auto connecting = NP(45, ae_np_connecting);
  auto connect = NP(3, ae_np_connect);
  auto list = NP(8, ae_np_request_list);
  auto ask = [&]() {
    if (list) list(np_user(m));
    m->netplay_connect_listed = 1;
  };
  // With an attempt already under way, or no connect slot, only the list is requested. A lobby
  // that is already connected leaves the status text alone.
  if ((connecting && connecting(np_user(m))) || !connect) {
    ask();
    if (connected) return;
  } else if (connected) {
    ask();
    return;
  } else {
    // The list is requested straight after connect, without waiting for the connection's outcome.
    connect(np_user(m));
    ask();
  }
  np_set_status(T("Connecting to lobby server\xE2\x80\xA6"));
}

void np_automatch_queue(LauncherModel* m, const char* ruleset) {
  if (!usable(m)) return;
  auto queue = NP(104, ae_np_automatch_queue);
  if (!queue) return;
  // Zero means queued, and any older status is wiped. On failure the slot's own text is shown as
  // it came, with the translated sentence as the fallback.
  if (queue(np_user(m), ruleset ? ruleset : "") == 0) {
    g_np_status[0] = '\0';
    return;
  }
  auto error = NP(111, ae_np_automatch_error);
  const char* e = error ? error(np_user(m)) : nullptr;
  np_set_status(e && *e ? e : T("Could not join the automatch queue."));
}

// Rebuilds the address list from nothing, then settles on one entry and writes it to both
// room_host_address and preferred_ip. When no address turns up at all, preferred_ip is left as it
// was, so the earlier choice is still there for a later refresh.
void np_refresh_host_ip(LauncherModel* m) {
  if (!usable(m)) return;
  m->local_address_count = 0;
  auto add = [&](const char* address, const char* label) {
    if (!address || !*address) return;
    // Only the address decides what is a duplicate: one reported for two interfaces is kept once,
    // under the first label.
    for (int i = 0; i < m->local_address_count; ++i)
      if (std::strcmp(m->local_addresses[i].address, address) == 0) return;
    if (m->local_address_count >= 8) return;
    ZelvarLauncherCNetplayLocalAddress& a = m->local_addresses[m->local_address_count++];
    std::memset(&a, 0, sizeof a);
    copy(a.address, sizeof a.address, address);
    copy(a.interface_name, sizeof a.interface_name, label);
  };
  if (auto get = NP(28, ae_np_local_address_get)) {
    for (int i = 0; i < 8; ++i) {
      ZelvarLauncherCNetplayLocalAddress row{};
      // The first index the slot refuses ends the loop, so rows have to be contiguous from 0.
      if (!get(np_user(m), i, &row)) break;
      // Ends both texts whatever the slot wrote, because add compares and prints them as C
      // strings.
      row.address[63] = row.interface_name[63] = '\0';
      add(row.address, row.interface_name);
    }
  }
  // The single-address slot is asked only when the rows above gave nothing.
  if (m->local_address_count == 0) {
    auto local_ip = NP(11, ae_np_local_ip);
    if (!local_ip) {
      copy(m->room_host_address, sizeof m->room_host_address, "Unavailable");
      return;
    }
    char ip[64] = "";
    local_ip(np_user(m), ip, sizeof ip);
    ip[63] = '\0';
    add(ip, "Local network");
  }
  if (m->local_address_count == 0) {
    copy(m->room_host_address, sizeof m->room_host_address, "Unavailable");
    return;
  }
  // The remembered choice outranks the address on screen. If the wanted address is third in the
  // list, chosen becomes 2; if it is no longer listed, chosen stays 0 and the first address
  // replaces the old preference.
  const char* want = m->preferred_ip[0] ? m->preferred_ip : m->room_host_address;
  int chosen = 0;
  for (int i = 0; i < m->local_address_count; ++i)
    if (std::strcmp(m->local_addresses[i].address, want) == 0) {
      chosen = i;
      break;
    }
  char address[64];
  copy(address, sizeof address, m->local_addresses[chosen].address);
  copy(m->room_host_address, sizeof m->room_host_address, address);
  copy(m->preferred_ip, sizeof m->preferred_ip, address);
}

// Writes the keys that np_apply_network_settings reads back. False means either no netplay or a
// failed write, and only the failed write changes the status text.
bool np_save_network_settings(LauncherModel* m) {
  if (!usable(m)) return false;
  // The folders are made one level at a time because mkdir creates no missing parents. Its results
  // are not checked: an existing folder is the normal case, and a folder that could not be made
  // shows up as a failed write.
  const std::string folder = network_settings_folder(m);
  ::mkdir((folder + "saves").c_str(), 0755);
  ::mkdir((folder + "saves/netplay").c_str(), 0755);
  char text[512];
  std::snprintf(text, sizeof text, "lobby_url=%s\npreferred_ip=%s\npreferred_port=%s\n", g_lobby_url_edit,
                m->preferred_ip[0] ? m->preferred_ip : m->room_host_address, m->room_port);
  // A failed write keeps the old file and the settings in memory; the
  // player is told that they were not kept for the next start.
  const std::string path = folder + kNetworkSettingsPath;
  std::string why;
  if (psx::atomic_write_file(path, std::string(text), &why)) return true;
  std::fprintf(stderr, "kestralon: netplay network settings not saved to %s: %s\n", path.c_str(), why.c_str());
  std::fflush(stderr);
  np_set_status((std::string(T("The network settings could not be saved:")) + " " + why).c_str());
  return false;
}

// The model must not be null. Lines without an equals sign, unknown keys and empty values are
// skipped, so those settings keep their present values. For example, "preferred_port=7000" with a
// trailing carriage return loses that character, splits at the equals sign and puts 7000 into
// room_port.
void np_apply_network_settings(LauncherModel* m, const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    // Caps a line at 319 characters. The position still moves past the newline, so the tail of a
    // longer line is dropped and not read as a line of its own.
    std::string line = text.substr(pos, std::min<size_t>(nl - pos, 319));
    pos = nl + 1;
    const size_t cr = line.find('\r');
    if (cr != std::string::npos) line.resize(cr);
    // Splits at the first equals sign, so a value such as a URL may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.empty()) continue;
    if (key == "lobby_url") {
      copy(g_lobby_url_edit, sizeof g_lobby_url_edit, value.c_str());
    } else if (key == "preferred_ip") {
      // Both fields are set because np_refresh_host_ip looks for preferred_ip first; that lets the
      // saved address survive a refresh while it is still listed.
      copy(m->room_host_address, sizeof m->room_host_address, value.c_str());
      copy(m->preferred_ip, sizeof m->preferred_ip, value.c_str());
    } else if (key == "preferred_port") {
      copy(m->room_port, sizeof m->room_port, value.c_str());
    }
  }
}

// On false the settings in memory are untouched. Unlike saving, loading does not ask for a netplay
// table.
bool np_load_network_settings(LauncherModel* m) {
  std::string text;
  if (!psx::read_bounded_file(network_settings_folder(m) + kNetworkSettingsPath, kNetworkSettingsFile, &text, nullptr))
    return false;
  np_apply_network_settings(m, text);
  return true;
}

// Turns the pending code into one visible reaction and then clears it. Rejected names reopen their
// dialog; other codes go through the first table, the relay texts, the second table and last a
// generic line, and the first match wins.
void np_ingest_last_error(LauncherModel* m) {
  if (!usable(m)) return;
  auto last = NP(30, ae_np_last_error);
  const char* code = last ? last(np_user(m)) : nullptr;
  if (!code || !*code) return;
  const std::string c = code;  // the slot's text may change when cleared
  // Runs last on each path, so the relay and cooldown texts are fetched while the error is still
  // set.
  auto done = [&]() {
    if (auto clear = NP(31, ae_np_clear_last_error)) clear(np_user(m));
  };
  if (c == "name_rejected") {
    // Emptied so that the refused name is not sent again: np_connect_and_list skips an empty one.
    m->room_player_name[0] = '\0';
    m->player_name_modal_open = m->player_name_prompted = 1;
    copy(m->player_name_error, sizeof m->player_name_error, T("That name can't be used. Please pick another one."));
    return done();
  }
  if (c == "lobby_name_rejected") {
    m->host_modal_open = 1;
    copy(m->room_name_error, sizeof m->room_name_error,
         T("That lobby name can't be used. Please rename the lobby."));
    return done();
  }
  for (const ErrorText& e : kErrorsBeforeRelay)
    if (c == e.code) {
      np_set_status(T(e.text));
      return done();
    }
  auto ice = NP(123, ae_np_relay_via_ice_get);
  if (const char* relay = launcher_model_relay_error_text(c.c_str(), ice && ice(np_user(m)) ? 1 : 0)) {
    np_set_status(relay);
    return done();
  }
  for (const ErrorText& e : kErrorsAfterRelay)
    if (c == e.code) {
      np_set_status(T(e.text));
      return done();
    }
  char text[160];
  if (c == "cooldown") {
    auto error = NP(111, ae_np_automatch_error);
    const char* e = error ? error(np_user(m)) : nullptr;
    // This text and the one below serve as printf formats, so a translation has to keep exactly
    // one %s.
    std::snprintf(text, sizeof text, T("Matchmaking: %s"), e && *e ? e : T("Cooldown For Declining"));
  } else {
    // An unknown code is shown raw, so the player still has something to report.
    std::snprintf(text, sizeof text, T("Lobby error: %s"), c.c_str());
  }
  np_set_status(text);
  done();
}

// Does nothing until the lobby has filled a valid launch. After that the game selection is
// checked, then the mods are committed, and only then is the launch stored and the exit requested.
void np_try_launch(LauncherModel* m) {
  if (!usable(m)) return;
  auto fill = NP(27, ae_np_fill_launch);
  ZelvarLauncherCNetplayLaunch launch{};
  if (!fill || !fill(np_user(m), &launch) || !launch.valid) return;
  const char* noun = m->media_noun && *m->media_noun ? m->media_noun : "ROM";
  auto clear = NP(26, ae_np_clear_launch_pending);
  if (!launcher_model_can_launch(m)) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun);
    char text[160];
    std::snprintf(text, sizeof text, T("Cannot start: select your %s first."), noun);
    np_set_status(text);
    // The refused launch is cleared too, not left pending.
    if (clear) clear(np_user(m));
    return;
  }
  if (m->mod_provider && m->mod_provider->slots[kZelvarModSlotCommitNetplay]) {
    using CommitFn = int (*)(void*, const char*);
    // The provider's entries are untyped, so this one is cast to the signature above, and entry 0
    // is passed as its first argument. A zero result stops here with nothing stored in the
    // settings, so the launcher stays open.
    auto commit = reinterpret_cast<CommitFn>(m->mod_provider->slots[kZelvarModSlotCommitNetplay]);
    const char* rom = launcher_model_rom_path(m);
    if (!commit(m->mod_provider->slots[0], rom ? rom : "")) {
      mod_note_error(m);
      char text[160];
      std::snprintf(text, sizeof text, T("Cannot start: %s"),
                    m->mod_notice[0] ? m->mod_notice : T("this lobby's mods could not be applied on this machine."));
      np_set_status(text);
      return;
    }
  }
  m->settings.netplay_launch = launch;
  if (clear) clear(np_user(m));
  // Raised last, when the launch is already in the settings.
  m->exit_request = 1;
}

bool np_mode_card(const LauncherTheme* th, const char* id, const char* title, const char* description, float width,
                  bool primary) {
  // Scopes the fixed "##card" label, so several cards in one window do not share an id.
  ImGui::PushID(id);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The invisible button takes the input and reserves the space; the card is then painted over the
  // same rectangle through the draw list.
  const bool clicked = ImGui::InvisibleButton("##card", ImVec2(width, 150));
  const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + width, pos.y + 150);
  dl->AddRectFilled(pos, end, ImGui::GetColorU32(th_col(hot ? th->hover_bg : th_panel(th))), 10.0f);
  if (hot)
    dl->AddRect(pos, end, ImGui::GetColorU32(th_col(primary ? th_accent(th) : th_focus(th))), 10.0f, 0, 2.0f);
  else
    dl->AddRect(pos, end, ImGui::GetColorU32(th_col(th->border)), 10.0f, 0, 1.0f);
  dl->AddText(ImVec2(pos.x + 20, pos.y + 18), ImGui::GetColorU32(th_col(primary ? th_highlight(th) : th->text)),
              title);
  // Text starts 20 in from the left and wraps at width - 48. A card 400 wide wraps at 352, which
  // leaves 28 free on the right.
  dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(pos.x + 20, pos.y + 50),
              ImGui::GetColorU32(th_col(th_text_dim(th))), description, nullptr, width - 48);
  ImGui::SetCursorScreenPos(ImVec2(pos.x, end.y + 14));
  ImGui::PopID();
  return clicked;
}

// Takes the seat from a valid launch if there is one, else looks for the player's name among the
// members. 0 is both the first seat and the answer when nothing matches.
int np_guess_local_seat(const LauncherModel* m) {
  if (!usable(m)) return 0;
  if (auto fill = NP(27, ae_np_fill_launch)) {
    ZelvarLauncherCNetplayLaunch launch{};
    if (fill(np_user(m), &launch) && launch.valid && launch.slot >= 0) return launch.slot;
  }
  const char* name = m->room_player_name;
  if (!*name) {
    auto player = NP(7, ae_np_player_name);
    name = player ? player(np_user(m)) : "";
    if (!name) name = "";
  }
  auto count = NP(18, ae_np_member_count);
  auto get = NP(19, ae_np_member_get);
  if (count && get && *name) {
    const int n = count(np_user(m));
    for (int i = 0; i < n; ++i) {
      ZelvarLauncherCNetplayMember row{};
      if (!get(np_user(m), i, &row)) continue;
      // A member without a seat yet, marked by a negative slot, counts by its place in the list.
      if (std::strcmp(row.display_name, name) == 0) return row.slot >= 0 ? row.slot : i;
    }
  }
  return 0;
}

// Can be called repeatedly: the list goes out only when it changed or when the connection is new.
void np_push_blocks(LauncherModel* m) {
  static char s_last[10496];
  static bool s_was_connected = false;
  if (!usable(m)) return;
  auto send = NP(99, ae_np_set_blocks);
  if (!send) return;
  char list[10496];
  zelvar_moderation_blocked_list(list, sizeof list);
  auto connected = NP(4, ae_np_connected);
  if (!connected || !connected(np_user(m))) {
    // Forgetting the connection makes the next connected call send the list even if it is
    // unchanged.
    s_was_connected = false;
    return;
  }
  if (s_was_connected && std::strcmp(list, s_last) == 0) return;
  std::memcpy(s_last, list, sizeof s_last);
  s_was_connected = true;
  send(np_user(m), list);
}

// With rollback, h picks a step from 4 to 10: 100 gives 7. Without it, h is divided by 33, rounded
// up, and 3 is added: 33 gives 4, 34 gives 5, 100 gives 7. The cap of 20 takes effect from 562 on.
int np_choose_input_delay(int h, bool rollback) {
  if (rollback) return h < 50 ? 4 : h < 80 ? 5 : h < 120 ? 7 : h < 160 ? 8 : h < 200 ? 9 : 10;
  if (h <= 0) return 4;
  const int frames = (h + 32) / 33 + 3;
  return frames > 20 ? 20 : frames;
}

// Adds 4 to the delay, counting it as at least 2, and stops at 16. A delay of 0 gives 6, 7 gives
// 11, and 12 or more gives 16.
int np_choose_prediction(int input_delay) {
  const int p = (input_delay > 2 ? input_delay : 2) + 4;
  return p > 16 ? 16 : p;
}

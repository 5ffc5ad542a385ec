// The netplay screens in the launcher window (under Xvfb) over a scenario
// netplay table read from a TOML file, so that every picture repeats: the
// room list, a room with seats, spectators and chat (a flag emoji drawn
// from our flag sheet), and a declined seat swap. Pictures are compared with
// their goldens (KESTRALON_UPDATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <toml.hpp>
#include <vector>

#include "base/toml_parse.h"
#include "launcher/host/launcher_platform.h"
#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_imgui_netplay.h"
#include "launcher/ui/zelvar_emoji.h"
#include "launcher/ui/zelvar_moderation.h"
#include "support/test_files.h"
#include "launcher/window/window_golden.h"
#include "menu/launcher_theme.h"
#include "net/lobby/ae_np.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/psx_sdl_launcher.h"

namespace fs = std::filesystem;

extern bool g_network_settings_open;

namespace {

const fs::path kHere = fs::path(KESTRALON_TEST_SOURCE_DIR) / "tests/launcher/window";

// ---- The scenario table -------------------------------------------------------------------------------

struct Scenario {
  int account_state = 0;
  int mode = 1;  // 1 LAN, 2 online
  bool connected = false;
  bool rollback = false;
  int delay = 4, prediction = 8;
  std::vector<ZelvarLauncherCNetplayLobby> rooms;
  bool in_lobby = false, is_host = false, allow_spectators = false;
  int max_slots = 0, max_spectators = 0, first_spectator_slot = 0;
  bool link = false;  // a room of two linked consoles, laid out per console
  std::vector<ZelvarLauncherCNetplayMember> members;
  std::vector<ZelvarLauncherCNetplayChatMessage> chat;
  std::string endpoint, external_ip, last_error;
  std::string swap_name;
  int swap_seat = -1;
  bool swap_incoming = false;
  int swap_answer = -1;
  // The room's mod plan (a [mods] table switches the window's mod provider on).
  bool has_mods = false;
  std::vector<ZelvarLauncherCNetplayLobbyMod> mods;
  int mods_missing = 0, download_answer = -1, download_calls = 0;
  bool can_download = true;
  std::string transfer_failed;
  // One mod's download (a [mods] per_mod answer switches its slots on): the
  // answer to a start, the mods asked for and each mod's progress.
  bool per_mod = false;
  int per_mod_answer = -1;
  std::vector<std::string> per_mod_asked;
  std::map<std::string, int> per_mod_progress;
  std::vector<ZelvarLauncherCNetplayOnlinePlayer> online;  // a [[online]] list switches the panel on
  // The server chat (a [[server_chat]] list switches its slots on), what was
  // sent to it and the answer of its send slot.
  std::vector<ZelvarLauncherCNetplayChatMessage> server_chat;
  std::vector<std::string> server_sent;
  int server_send_answer = 0;
  // Automatch (an [automatch] table switches its slots on): the server's
  // rule sets, the queue state, the offered opponent and what was asked.
  bool has_automatch = false;
  std::vector<ZelvarLauncherCNetplayRuleset> rulesets;
  int automatch_state = 0;
  bool has_found = false;
  ZelvarLauncherCNetplayFound found{};
  std::string queued_ruleset;
  int accept_answer = -1;
  // Memory cards (a [cards] table switches the offer slots on): the room's
  // guest-card option and the last offer and option change asked for.
  bool has_cards = false;
  int guest_cards = 1;
  int offer_has_card = -2, offer_share = -2, guest_cards_set = -1;
  // Connection types (a [[conn_type]] list switches their slots on), the
  // current one and the last one chosen.
  std::vector<std::pair<int, std::string>> conn_types;
  int conn_current = 0, conn_chosen = -1;
  // The provider's files of mod features ("package/feature" -> resources).
  std::map<std::string, std::vector<ZelvarLauncherCModResource>> resources;
  // This player's copy of the game: "ok" (default), "none" or "refused".
  std::string copy = "ok";
  // The lobby address in use (a [lobby] table switches slots 1 and 2 on),
  // the address Network Settings stored, and the list requests made.
  bool has_lobby_url = false;
  std::string lobby_url, lobby_url_set;
  int list_requests = 0;
  // The account section (available = true in [account] switches slots 90,
  // 91 and 93 to 96 on): handle, user name, error, the sign-in's answer and
  // what was asked.
  bool account_available = false;
  std::string handle, username, account_error;
  int login_answer = 0, logins = 0, sign_outs = 0;
};
Scenario g_s;

template <size_t N>
void put_text(char (&dst)[N], const std::string& s) {
  std::snprintf(dst, N, "%s", s.c_str());
}

Scenario load_scenario(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  const auto doc = psx::toml_parse(in, path.string());
  Scenario s;
  s.account_state = toml::find_or<int>(doc, "account", "state", 0);
  if (doc.contains("account")) {
    const auto& a = toml::find(doc, "account");
    s.account_available = toml::find_or<bool>(a, "available", false);
    s.handle = toml::find_or<std::string>(a, "handle", "");
    s.username = toml::find_or<std::string>(a, "username", "");
    s.account_error = toml::find_or<std::string>(a, "error", "");
    s.login_answer = toml::find_or<int>(a, "login_answer", 0);
  }
  if (doc.contains("lobby")) {
    s.has_lobby_url = true;
    const auto& l = toml::find(doc, "lobby");
    s.lobby_url = toml::find_or<std::string>(l, "url", "");
  }
  if (doc.contains("client")) {
    const auto& c = toml::find(doc, "client");
    s.mode = toml::find_or<int>(c, "mode", 1);
    s.connected = toml::find_or<bool>(c, "connected", false);
  }
  if (doc.contains("rooms"))
    for (const auto& r : toml::find<toml::array>(doc, "rooms")) {
      ZelvarLauncherCNetplayLobby row{};
      put_text(row.id, toml::find<std::string>(r, "id"));
      put_text(row.name, toml::find_or<std::string>(r, "name", ""));
      put_text(row.game_version, toml::find_or<std::string>(r, "game_version", ""));
      put_text(row.country, toml::find_or<std::string>(r, "country", ""));
      row.players = toml::find_or<int>(r, "players", 1);
      row.max_players = toml::find_or<int>(r, "max_players", 2);
      row.has_password = toml::find_or<bool>(r, "has_password", false);
      row.latency_ms = toml::find_or<int>(r, "latency_ms", -1);
      row.latency_estimated = toml::find_or<bool>(r, "latency_estimated", false);
      row.kind = toml::find_or<int>(r, "kind", 0);
      row.allow_spectators = toml::find_or<bool>(r, "allow_spectators", false);
      row.max_spectators = toml::find_or<int>(r, "max_spectators", 0);
      row.spectators = toml::find_or<int>(r, "spectators", 0);
      s.rooms.push_back(row);
    }
  if (doc.contains("room")) {
    const auto& r = toml::find(doc, "room");
    s.in_lobby = toml::find_or<bool>(r, "in_lobby", false);
    s.is_host = toml::find_or<bool>(r, "is_host", false);
    s.max_slots = toml::find_or<int>(r, "max_slots", 0);
    s.link = toml::find_or<bool>(r, "link", false);
    s.allow_spectators = toml::find_or<bool>(r, "allow_spectators", false);
    s.max_spectators = toml::find_or<int>(r, "max_spectators", 0);
    s.first_spectator_slot = toml::find_or<int>(r, "first_spectator_slot", 0);
    s.endpoint = toml::find_or<std::string>(r, "endpoint", "");
    s.external_ip = toml::find_or<std::string>(r, "external_ip", "");
    s.last_error = toml::find_or<std::string>(r, "last_error", "");
    s.rollback = toml::find_or<bool>(r, "rollback", false);
    s.delay = toml::find_or<int>(r, "input_delay", 4);
    s.prediction = toml::find_or<int>(r, "input_prediction", 8);
  }
  if (doc.contains("members"))
    for (const auto& r : toml::find<toml::array>(doc, "members")) {
      ZelvarLauncherCNetplayMember row{};
      row.slot = toml::find_or<int>(r, "slot", 0);
      put_text(row.display_name, toml::find_or<std::string>(r, "name", ""));
      put_text(row.account, toml::find_or<std::string>(r, "account", ""));
      put_text(row.country, toml::find_or<std::string>(r, "country", ""));
      row.ready = toml::find_or<bool>(r, "ready", false);
      row.is_host = toml::find_or<bool>(r, "host", false);
      row.is_self = toml::find_or<bool>(r, "self", false);
      row.is_spectator = toml::find_or<bool>(r, "spectator", false);
      row.latency_ms = toml::find_or<int>(r, "latency", 0);
      row.bios_present = toml::find_or<bool>(r, "bios", false);
      row.can_scph1001 = toml::find_or<bool>(r, "scph1001", false);
      row.prefer_openbios = toml::find_or<bool>(r, "open_bios", false);
      row.mods_known = toml::find_or<bool>(r, "mods_known", false);
      row.mods_missing = toml::find_or<int>(r, "mods_missing", 0);
      row.files_missing = toml::find_or<int>(r, "files_missing", 0);
      put_text(row.files_needed, toml::find_or<std::string>(r, "files_needed", ""));
      row.card_capable = toml::find_or<bool>(r, "card_capable", false);
      row.card_present = toml::find_or<bool>(r, "card_present", false);
      row.card_offered = toml::find_or<bool>(r, "card_offered", false);
      s.members.push_back(row);
    }
  auto chat_lines = [&](const char* key, std::vector<ZelvarLauncherCNetplayChatMessage>* out) {
    if (!doc.contains(key)) return;
    for (const auto& r : toml::find<toml::array>(doc, key)) {
      ZelvarLauncherCNetplayChatMessage row{};
      put_text(row.from, toml::find_or<std::string>(r, "from", ""));
      put_text(row.account, toml::find_or<std::string>(r, "account", ""));
      put_text(row.mid, toml::find_or<std::string>(r, "mid", ""));
      put_text(row.text, toml::find_or<std::string>(r, "text", ""));
      row.is_self = toml::find_or<bool>(r, "self", false);
      row.system = toml::find_or<bool>(r, "system", false);
      row.seq = static_cast<int32_t>(out->size()) + 1;
      out->push_back(row);
    }
  };
  chat_lines("chat", &s.chat);
  chat_lines("server_chat", &s.server_chat);
  s.server_send_answer = toml::find_or<int>(doc, "server", "send_answer", 0);
  if (doc.contains("resource"))
    for (const auto& r : toml::find<toml::array>(doc, "resource")) {
      ZelvarLauncherCModResource row{};
      put_text(row.id, toml::find<std::string>(r, "id"));
      put_text(row.label, toml::find_or<std::string>(r, "label", ""));
      put_text(row.description, toml::find_or<std::string>(r, "description", ""));
      put_text(row.path, toml::find_or<std::string>(r, "path", ""));
      row.required = toml::find_or<bool>(r, "required", true);
      s.resources[toml::find<std::string>(r, "package") + "/" + toml::find<std::string>(r, "feature")].push_back(row);
    }
  if (doc.contains("conn_type"))
    for (const auto& r : toml::find<toml::array>(doc, "conn_type"))
      s.conn_types.emplace_back(toml::find<int>(r, "id"), toml::find<std::string>(r, "label"));
  if (doc.contains("connection")) s.conn_current = toml::find_or<int>(toml::find(doc, "connection"), "current", 0);
  if (doc.contains("cards")) {
    s.has_cards = true;
    s.guest_cards = toml::find_or<int>(toml::find(doc, "cards"), "guest_cards", 1);
  }
  if (doc.contains("automatch")) {
    const auto& t = toml::find(doc, "automatch");
    s.has_automatch = true;
    s.automatch_state = toml::find_or<int>(t, "state", 0);
  }
  if (doc.contains("ruleset"))
    for (const auto& r : toml::find<toml::array>(doc, "ruleset")) {
      ZelvarLauncherCNetplayRuleset row{};
      put_text(row.id, toml::find_or<std::string>(r, "id", ""));
      put_text(row.label, toml::find_or<std::string>(r, "label", ""));
      put_text(row.caps_summary, toml::find_or<std::string>(r, "summary", ""));
      put_text(row.game_version, toml::find_or<std::string>(r, "release", ""));
      s.rulesets.push_back(row);
    }
  if (doc.contains("found")) {
    const auto& t = toml::find(doc, "found");
    s.has_found = true;
    put_text(s.found.opponent_handle, toml::find_or<std::string>(t, "name", ""));
    put_text(s.found.opponent_account, toml::find_or<std::string>(t, "username", ""));
    put_text(s.found.opponent_country, toml::find_or<std::string>(t, "country", ""));
    put_text(s.found.ruleset_label, toml::find_or<std::string>(t, "queue", ""));
    s.found.est_rtt_ms = toml::find_or<int>(t, "rtt_ms", -1);
    s.found.seconds_left = toml::find_or<int>(t, "answer_secs", 0);
  }
  if (doc.contains("local")) s.copy = toml::find_or<std::string>(toml::find(doc, "local"), "copy", std::string("ok"));
  if (doc.contains("mods")) {
    const auto& t = toml::find(doc, "mods");
    s.has_mods = true;
    s.mods_missing = toml::find_or<int>(t, "missing", 0);
    s.can_download = toml::find_or<bool>(t, "can_download", true);
    s.download_answer = toml::find_or<int>(t, "download_answer", -1);
    s.transfer_failed = toml::find_or<std::string>(t, "transfer_failed", "");
    s.per_mod = t.contains("per_mod_answer");
    s.per_mod_answer = toml::find_or<int>(t, "per_mod_answer", -1);
  }
  if (doc.contains("mod"))
    for (const auto& r : toml::find<toml::array>(doc, "mod")) {
      ZelvarLauncherCNetplayLobbyMod row{};
      put_text(row.id, toml::find_or<std::string>(r, "id", ""));
      put_text(row.name, toml::find_or<std::string>(r, "name", ""));
      put_text(row.version, toml::find_or<std::string>(r, "version", ""));
      put_text(row.reason, toml::find_or<std::string>(r, "status", ""));
      put_text(row.feats, toml::find_or<std::string>(r, "host_runs", ""));
      put_text(row.file_features, toml::find_or<std::string>(r, "file_features", ""));
      row.installed = toml::find_or<bool>(r, "installed", false);
      row.builtin = toml::find_or<bool>(r, "built_in", false);
      s.per_mod_progress[row.id] = toml::find_or<int>(r, "progress", -1);
      s.mods.push_back(row);
    }
  if (doc.contains("online"))
    for (const auto& r : toml::find<toml::array>(doc, "online")) {
      ZelvarLauncherCNetplayOnlinePlayer row{};
      put_text(row.display_name, toml::find_or<std::string>(r, "name", ""));
      put_text(row.account, toml::find_or<std::string>(r, "account", ""));
      put_text(row.country, toml::find_or<std::string>(r, "country", ""));
      put_text(row.lobby_name, toml::find_or<std::string>(r, "room", ""));
      row.in_room = toml::find_or<bool>(r, "in_room", false);
      row.hosting = toml::find_or<bool>(r, "hosting", false);
      row.is_self = toml::find_or<bool>(r, "self", false);
      s.online.push_back(row);
    }
  if (doc.contains("swap")) {
    s.swap_incoming = true;
    const auto& swap = toml::find(doc, "swap");
    s.swap_name = toml::find_or<std::string>(swap, "name", std::string());
    s.swap_seat = toml::find_or<int>(swap, "seat", -1);
  }
  return s;
}

int t_connected(void*) { return g_s.connected; }
int t_connect(void*) { return 0; }
int t_rollback_get(void*) { return g_s.rollback; }
int t_delay_get(void*) { return g_s.delay; }
int t_delay_set(void*, int v) { return g_s.delay = v, 0; }
int t_prediction_get(void*) { return g_s.prediction; }
int t_prediction_set(void*, int v) { return g_s.prediction = v, 0; }
int t_pump(void*) { return 0; }
void t_request_list(void*) { ++g_s.list_requests; }
void t_scope(void*, int) {}
int t_list_count(void*) { return static_cast<int>(g_s.rooms.size()); }
int t_list_get(void*, int i, ZelvarLauncherCNetplayLobby* row) {
  if (i < 0 || i >= static_cast<int>(g_s.rooms.size())) return 0;
  return *row = g_s.rooms[i], 1;
}
int t_in_lobby(void*) { return g_s.in_lobby; }
int t_is_host(void*) { return g_s.is_host; }
int t_member_count(void*) { return static_cast<int>(g_s.members.size()); }
int t_member_get(void*, int i, ZelvarLauncherCNetplayMember* row) {
  if (i < 0 || i >= static_cast<int>(g_s.members.size())) return 0;
  return *row = g_s.members[i], 1;
}
int t_max_slots(void*) { return g_s.max_slots; }
int t_link(void*) { return g_s.link ? 1 : 0; }
int t_allow_spect(void*) { return g_s.allow_spectators; }
int t_max_spect(void*) { return g_s.max_spectators; }
int t_spect_slot(void*, int i) { return g_s.first_spectator_slot + i; }
int t_chat_send(void*, const char*) { return 0; }
int t_move(void*, int, int) { return 0; }
int t_chat_count(void*) { return static_cast<int>(g_s.chat.size()); }
int t_chat_get(void*, int i, ZelvarLauncherCNetplayChatMessage* row) {
  if (i < 0 || i >= static_cast<int>(g_s.chat.size())) return 0;
  return *row = g_s.chat[i], 1;
}
const char* t_last_error(void*) { return g_s.last_error.c_str(); }
void t_clear_error(void*) { g_s.last_error.clear(); }
int t_account_state(void*) { return g_s.account_state; }
int t_account_available(void*) { return g_s.account_available ? 1 : 0; }
int t_account_login(void*) { return ++g_s.logins, g_s.login_answer; }
const char* t_account_handle(void*) { return g_s.handle.c_str(); }
const char* t_account_username(void*) { return g_s.username.c_str(); }
const char* t_account_error(void*) { return g_s.account_error.c_str(); }
int t_account_sign_out(void*) { return ++g_s.sign_outs, 0; }
const char* t_default_url(void*) { return g_s.lobby_url.c_str(); }
int t_set_url(void*, const char* url) { return g_s.lobby_url_set = url ? url : "", 0; }
int t_external_ip(void*, char* out, size_t size) { return std::snprintf(out, size, "%s", g_s.external_ip.c_str()), 1; }
int t_swap_incoming(void*, char* name, size_t size, int* seat) {
  if (!g_s.swap_incoming) return 0;
  std::snprintf(name, size, "%s", g_s.swap_name.c_str());
  *seat = g_s.swap_seat;
  return 1;
}
int t_swap_respond(void*, int accept) {
  g_s.swap_answer = accept;
  g_s.swap_incoming = false;
  return 0;
}

int t_mods_count(void*) { return static_cast<int>(g_s.mods.size()); }
int t_mods_get(void*, int i, ZelvarLauncherCNetplayLobbyMod* row) {
  if (i < 0 || i >= static_cast<int>(g_s.mods.size())) return 0;
  return *row = g_s.mods[i], 1;
}
int t_mods_missing(void*) { return g_s.mods_missing; }
int t_mods_download(void*) { return ++g_s.download_calls, g_s.download_answer; }
int t_mods_can_download(void*) { return g_s.can_download; }
int t_xfer_progress(void*) { return -1; }
int t_xfer_failed(void*, char* out, size_t size) { return std::snprintf(out, size, "%s", g_s.transfer_failed.c_str()), 1; }

int t_server_send(void*, const char* text) {
  g_s.server_sent.push_back(text);
  if (g_s.server_send_answer != 0) return g_s.server_send_answer;
  ZelvarLauncherCNetplayChatMessage row{};
  put_text(row.from, "Ann");
  put_text(row.text, text);
  row.is_self = 1;
  row.seq = static_cast<int32_t>(g_s.server_chat.size()) + 1;
  g_s.server_chat.push_back(row);
  return 0;
}
int t_server_count(void*) { return static_cast<int>(g_s.server_chat.size()); }
int t_server_get(void*, int i, ZelvarLauncherCNetplayChatMessage* row) {
  if (i < 0 || i >= static_cast<int>(g_s.server_chat.size())) return 0;
  return *row = g_s.server_chat[i], 1;
}

int t_offer_set(void*, int has_card, int share) {
  g_s.offer_has_card = has_card;
  if (share >= 0) g_s.offer_share = share;
  return 0;
}
int t_guest_cards_get(void*) { return g_s.guest_cards; }
int t_guest_cards_set(void*, int allow) { return g_s.guest_cards = g_s.guest_cards_set = allow, 0; }

int t_conn_count(void*) { return static_cast<int>(g_s.conn_types.size()); }
int t_conn_get(void*, int i, int* id, char* label, size_t size) {
  if (i < 0 || i >= static_cast<int>(g_s.conn_types.size())) return 0;
  *id = g_s.conn_types[i].first;
  std::snprintf(label, size, "%s", g_s.conn_types[i].second.c_str());
  return 1;
}
int t_conn_current(void*) { return g_s.conn_current; }
int t_conn_choose(void*, int id) { return g_s.conn_current = g_s.conn_chosen = id, 0; }

int t_res_count(void*, const char* package, const char* feature) {
  auto it = g_s.resources.find(std::string(package) + "/" + feature);
  return it == g_s.resources.end() ? 0 : static_cast<int>(it->second.size());
}
int t_res_get(void*, const char* package, const char* feature, int i, ZelvarLauncherCModResource* out) {
  auto it = g_s.resources.find(std::string(package) + "/" + feature);
  if (it == g_s.resources.end() || i < 0 || i >= static_cast<int>(it->second.size())) return 0;
  return *out = it->second[i], 1;
}

int t_automatch_available(void*) { return 1; }
int t_automatch_state(void*) { return g_s.automatch_state; }
int t_ruleset_count(void*) { return static_cast<int>(g_s.rulesets.size()); }
int t_ruleset_get(void*, int i, ZelvarLauncherCNetplayRuleset* row) {
  if (i < 0 || i >= static_cast<int>(g_s.rulesets.size())) return 0;
  return *row = g_s.rulesets[i], 1;
}
int t_automatch_queue(void*, const char* id) {
  g_s.queued_ruleset = id;
  g_s.automatch_state = 1;
  return 0;
}
int t_found_get(void*, ZelvarLauncherCNetplayFound* row) { return g_s.has_found ? (*row = g_s.found, 1) : 0; }
int t_automatch_accept(void*, int accept) { return g_s.accept_answer = accept, 0; }

int t_mod_download(void*, const char* id) { return g_s.per_mod_asked.push_back(id), g_s.per_mod_answer; }
int t_mod_progress(void*, const char* id) {
  auto it = g_s.per_mod_progress.find(id);
  return it == g_s.per_mod_progress.end() ? -1 : it->second;
}

int t_online_count(void*) { return static_cast<int>(g_s.online.size()); }
int t_online_get(void*, int i, ZelvarLauncherCNetplayOnlinePlayer* row) {
  if (i < 0 || i >= static_cast<int>(g_s.online.size())) return 0;
  return *row = g_s.online[i], 1;
}

ZelvarLauncherCNetplayCallbacks scenario_table() {
  ZelvarLauncherCNetplayCallbacks t{};
  auto put = [&](int slot, auto fn) { t.slot[slot - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(fn); };
  put(4, t_connected);
  put(3, t_connect);
  put(39, t_rollback_get);
  put(32, t_delay_get);
  put(33, t_delay_set);
  put(41, t_prediction_get);
  put(42, t_prediction_set);
  put(5, t_pump);
  put(8, t_request_list);
  put(100, t_scope);
  put(9, t_list_count);
  put(10, t_list_get);
  put(16, t_in_lobby);
  put(17, t_is_host);
  put(18, t_member_count);
  put(19, t_member_get);
  put(36, t_max_slots);
  put(72, t_allow_spect);
  put(73, t_max_spect);
  put(76, t_spect_slot);
  put(20, t_move);
  put(80, t_chat_send);
  put(81, t_chat_count);
  put(82, t_chat_get);
  put(30, t_last_error);
  put(31, t_clear_error);
  put(92, t_account_state);
  put(12, t_external_ip);
  put(66, t_swap_incoming);
  put(67, t_swap_respond);
  if (g_s.has_lobby_url) {
    put(1, t_default_url);
    put(2, t_set_url);
  }
  if (g_s.account_available) {
    put(90, t_account_available);
    put(91, t_account_login);
    put(93, t_account_handle);
    put(94, t_account_username);
    put(95, t_account_error);
    put(96, t_account_sign_out);
  }
  if (g_s.link) {
    put(kNpLinkRoomSlot, t_link);
    put(kNpLinkLayoutSlot, t_link);
  }
  if (!g_s.online.empty()) {
    put(84, t_online_count);
    put(85, t_online_get);
  }
  if (!g_s.conn_types.empty()) {
    put(kNpConnTypeCountSlot, t_conn_count);
    put(kNpConnTypeGetSlot, t_conn_get);
    put(kNpConnTypeCurrentSlot, t_conn_current);
    put(kNpConnTypeChooseSlot, t_conn_choose);
  }
  if (g_s.has_cards) {
    put(77, t_offer_set);
    put(78, t_guest_cards_get);
    put(79, t_guest_cards_set);
  }
  if (g_s.has_automatch) {
    put(101, t_automatch_available);
    put(102, t_ruleset_count);
    put(103, t_ruleset_get);
    put(104, t_automatch_queue);
    put(106, t_automatch_state);
    put(109, t_found_get);
    put(110, t_automatch_accept);
  }
  if (!g_s.server_chat.empty()) {
    put(86, t_server_send);
    put(87, t_server_count);
    put(88, t_server_get);
  }
  if (g_s.has_mods) {
    put(57, t_mods_count);
    put(58, t_mods_get);
    put(59, t_mods_missing);
    put(60, t_mods_download);
    put(61, t_mods_can_download);
    put(51, t_xfer_progress);
    put(52, t_xfer_failed);
    if (g_s.per_mod) {
      put(kNpModDownloadSlot, t_mod_download);
      put(kNpModProgressSlot, t_mod_progress);
    }
  }
  return t;
}

// ---- The window -----------------------------------------------------------------------------------

struct WindowRun {
  LauncherModel* model;
  LauncherPlatform* platform;
  bool click_keep = false;  // press "Keep my seat" once the swap dialog shows
  bool clicked = false;
  int clicked_frame = -1;
  std::function<void(int, LauncherModel*)> each_frame;  // the test's own changes per frame
  bool park_pointer = false;  // move the pointer to park_x, park_y first
  float park_x = 1090, park_y = 872;  // by default the window's empty corner
  int right_click_frame = -1;  // a right click at right_x, right_y on that frame
  float right_x = 0, right_y = 0;
  int hover_frame = -1;  // the pointer moves to hover_x, hover_y on that frame
  float hover_x = 0, hover_y = 0;
};

// This player's copy of the game as the room sees it: chosen and checked,
// none chosen, or chosen and refused by the check.
void set_copy(LauncherModel* m, const std::string& copy) {
  m->media_selected = copy == "none" ? 0 : 1;
  std::snprintf(m->media_path, sizeof m->media_path, "%s", copy == "none" ? "" : "/games/marrowhelm.cue");
  std::snprintf(m->media_size_text, sizeof m->media_size_text, "%s", copy == "none" ? "--" : "700 MB");
  m->disc_verdict = copy == "ok" ? 1 : copy == "refused" ? 3 : 0;
}

double g_fake_now = 0.0;
double fake_clock() { return g_fake_now; }

// Moderation entries made once the window has read its own list (which it
// does from beside the executable): the list is then read from the test's folder.
std::string g_moderation_dir;
std::vector<std::pair<std::string, int>> g_moderation_entries;

void on_frame(int frame, void* user) {
  WindowRun* r = static_cast<WindowRun*>(user);
  if (r->each_frame) r->each_frame(frame, r->model);
  if (frame == r->right_click_frame) {
    const float s = r->platform->window_units_per_layout > 0 ? r->platform->window_units_per_layout : 1.0f;
    const uint32_t id = psx_sdl_window_id(r->platform->window);
    psx_sdl_warp_mouse(r->platform->window, r->right_x * s, r->right_y * s);
    psx_sdl_push_mouse_motion(id, r->right_x * s, r->right_y * s);
    psx_sdl_push_mouse_button(id, 3, true, 1, r->right_x * s, r->right_y * s);
    psx_sdl_push_mouse_button(id, 3, false, 1, r->right_x * s, r->right_y * s);
  }
  if (frame == r->hover_frame) {
    const float s = r->platform->window_units_per_layout > 0 ? r->platform->window_units_per_layout : 1.0f;
    psx_sdl_warp_mouse(r->platform->window, r->hover_x * s, r->hover_y * s);
    psx_sdl_push_mouse_motion(psx_sdl_window_id(r->platform->window), r->hover_x * s, r->hover_y * s);
  }
  if (r->park_pointer && frame == 1) {
    // Wherever an earlier run (or the X server) left the pointer, nothing
    // is hovered in the pictures.
    const float s = r->platform->window_units_per_layout > 0 ? r->platform->window_units_per_layout : 1.0f;
    psx_sdl_warp_mouse(r->platform->window, r->park_x * s, r->park_y * s);
    psx_sdl_push_mouse_motion(psx_sdl_window_id(r->platform->window), r->park_x * s, r->park_y * s);
  }
  if (frame == 1 && !g_moderation_entries.empty()) {
    zelvar_moderation_load(g_moderation_dir.c_str());
    for (const auto& [id, level] : g_moderation_entries) zelvar_moderation_set(id.c_str(), id.c_str(), level);
  }
  if (!r->click_keep || r->clicked) {
    // Ten seconds pass right after the click: the note then reads 21 s.
    if (r->clicked && frame == r->clicked_frame + 3) g_fake_now += 9.5;
    return;
  }
  ImGuiWindow* w = ImGui::FindWindowByName("Swap seats?");
  if (frame < 45 || !w || !w->WasActive) return;  // after the picture of the question
  const ImGuiStyle& st = ImGui::GetStyle();
  const float x = w->Pos.x + st.WindowPadding.x + 120 + st.ItemSpacing.x + 70;
  const float y = w->Pos.y + w->Size.y - st.WindowPadding.y - ImGui::GetFrameHeight() / 2;
  const uint32_t id = psx_sdl_window_id(r->platform->window);
  const float s = r->platform->window_units_per_layout > 0 ? r->platform->window_units_per_layout : 1.0f;
  psx_sdl_warp_mouse(r->platform->window, x * s, y * s);
  psx_sdl_push_mouse_motion(id, x * s, y * s);
  psx_sdl_push_mouse_button(id, 1, true, 1, x * s, y * s);
  psx_sdl_push_mouse_button(id, 1, false, 1, x * s, y * s);
  r->clicked = true;
  r->clicked_frame = frame;
}

struct NetplayWindow : ::testing::Test {
  fs::path work;
  bool park_pointer = true;  // every picture is drawn with the pointer parked
  float park_x = -1, park_y = -1;  // where to park the pointer (-1: the empty corner)
  int right_click_frame = -1;  // a right click at right_x, right_y on that frame
  float right_x = 0, right_y = 0;
  int hover_frame = -1;  // the pointer moves to hover_x, hover_y on that frame
  float hover_x = 0, hover_y = 0;
  bool game_running = false;  // the launcher is shown over a game in progress
  ZelvarLauncherCModProvider* provider = nullptr;  // the model's mod provider (none)
  int outcome = -1;  // the window's result of the last run
  void SetUp() override {
    char tmpl[] = "/tmp/kest_np_window_XXXXXX";
    work = mkdtemp(tmpl);
    // Far past any earlier test's clock, so a seat-request pause it started is over.
    static double start = 0.0;
    start += 100000.0;
    g_fake_now = start;
    g_np_clock = fake_clock;
    // The window loads its fonts and pictures from beside the executable:
    // the program's assets folder stands in.
    const fs::path exe_assets = fs::read_symlink("/proc/self/exe").parent_path() / "assets";
    if (!fs::exists(exe_assets))
      fs::create_directory_symlink(fs::path(KESTRALON_TEST_BINARY_DIR) / "bin" / "assets", exe_assets);
    zelvar_moderation_load(work.c_str());
    // The emoji a test shows become glyphs of its own atlas, packed the same
    // whichever tests ran before it.
    emoji_sprites_reset();
    emoji_px_before = emoji_px();
  }
  int emoji_px_before = 0;
  void TearDown() override {
    emoji_sprites_reset();
    emoji_set_px(emoji_px_before);
    if (!HasFailure()) fs::remove_all(work);
  }

  // Runs the window with the scenario and script; the model starts in LAN
  // mode with a player name.
  void run(const fs::path& scenario, const std::string& script, bool click_keep = false,
           std::function<void(int, LauncherModel*)> each_frame = nullptr) {
    g_s = load_scenario(scenario);
    g_np_status[0] = '\0';  // no status line left over from an earlier run
    g_network_settings_open = g_moderation_open = g_join_password_open = false;  // nor an open dialog
    g_lobby_url_edit[0] = g_join_password_edit[0] = '\0';  // nor an address typed in one
    ZelvarLauncherCNetplayCallbacks table = scenario_table();
    LauncherPlatform platform{};
    ASSERT_TRUE(launcher_platform_open(&platform, "netplay", 1100, 880));
    ZelvarLauncherCGameInfo info{};
    info.title = "Marrowhelm";
    info.platform_name = "PLAYSTATION";
    info.player_count = 2;
    info.game_running = game_running ? 1 : 0;
    auto model = std::make_unique<LauncherModel>();
    LauncherModel* m = model.get();
    launcher_model_init(m, nullptr, &info, nullptr);
    m->netplay = &table;
    m->netplay_offered = 1;
    m->settings.netplay_mode = g_s.mode;
    std::snprintf(m->room_player_name, sizeof m->room_player_name, "Ann");
    std::snprintf(m->room_join_target, sizeof m->room_join_target, "%s", g_s.endpoint.c_str());
    m->room_flag = g_s.endpoint.empty() ? 0 : 1;
    set_copy(m, g_s.copy);
    // A provider without features: the guest's plan view reads only the room.
    ZelvarLauncherCModProvider no_features{};
    if (!g_s.resources.empty()) {
      no_features.slots[kZelvarModSlotResourceCount] = reinterpret_cast<void*>(t_res_count);
      no_features.slots[kZelvarModSlotResource] = reinterpret_cast<void*>(t_res_get);
    }
    if (g_s.has_mods) m->mod_provider = &no_features;
    if (provider) m->mod_provider = provider;
    const fs::path old = fs::current_path();
    fs::current_path(work);
    setenv("LNG_SCRIPT", script.c_str(), 1);
    WindowRun r{m, &platform, click_keep, false, -1, std::move(each_frame), park_pointer};
    if (park_x >= 0) r.park_x = park_x, r.park_y = park_y;
    r.right_click_frame = right_click_frame;
    r.right_x = right_x, r.right_y = right_y;
    r.hover_frame = hover_frame, r.hover_x = hover_x, r.hover_y = hover_y;
    launcher_backend_set_frame_hook(on_frame, &r);
    LauncherTheme theme{};
    launcher_theme_by_name(&theme, "psx");
    outcome = launcher_backend_run(&platform, m, &theme);
    launcher_backend_set_frame_hook(nullptr, nullptr);
    unsetenv("LNG_SCRIPT");
    m->mod_provider = nullptr;
    launcher_model_close(m);
    fs::current_path(old);
    if (click_keep) EXPECT_EQ(g_s.swap_answer, 0) << "Keep my seat declines the swap";
  }

  void expect_golden(const char* shot, const char* golden_name) {
    expect_window_golden(work / shot, kHere / "golden" / golden_name);
  }
};

// Online: an empty list, and a lobby server that cannot be reached.
TEST_F(NetplayWindow, OnlineListEmptyAndUnreachable) {
  run(kHere / "netplay" / "online_empty.toml", "view:netplay;wait:6;shot:empty.png");
  expect_golden("empty.png", "netplay_online_empty.png");
  run(kHere / "netplay" / "online_down.toml", "view:netplay;wait:6;shot:down.png");
  expect_golden("down.png", "netplay_online_down.png");
}

// The host's Lobby Settings with manual delay and prediction: 25 typed
// into the delay is kept as 20, 1 typed into the prediction as 2.
TEST_F(NetplayWindow, LobbySettingsKeepDelayAndPredictionInRange) {
  run(kHere / "netplay" / "room.toml",
      "wait:8;click:248,818;wait:30;click:331,515;wait:3;click:420,515;wait:3;key:backspace;wait:2;key:backspace;"
      "wait:2;text:25;wait:2;key:return;wait:3;click:331,583;wait:3;click:420,583;wait:3;key:backspace;wait:2;"
      "key:backspace;wait:2;text:1;wait:2;key:return;wait:10;shot:settings.png");
  expect_golden("settings.png", "netplay_settings.png");
  EXPECT_EQ(g_s.delay, 20) << "the room got the stored delay";
  EXPECT_EQ(g_s.prediction, 2);
}

TEST_F(NetplayWindow, RoomListRepeats) {
  run(kHere / "netplay" / "list.toml", "view:netplay;wait:6;shot:list.png");
  expect_golden("list.png", "netplay_list.png");
}

// The room: seats, a spectator, chat whose flag emoji comes from the flag
// sheet (the Netherlands' blue under Bob's flag, Germany's red in the chat).
TEST_F(NetplayWindow, RoomWithSeatsSpectatorsAndFlags) {
  run(kHere / "netplay" / "room.toml", "wait:8;shot:room.png");
  expect_golden("room.png", "netplay_room.png");
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load((work / "room.png").c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  int german_red = 0;
  for (int y = 0; y < h; ++y)
    for (int x = w - 400; x < w; ++x) {
      const unsigned char* p = px + (y * w + x) * 3;
      if (p[0] > 200 && p[1] < 20 && p[2] < 20) ++german_red;
    }
  stbi_image_free(px);
  EXPECT_GT(german_red, 10) << "the chat's flag is drawn from the sheet";
}

TEST_F(NetplayWindow, KeepMySeatDeclinesForAWhile) {
  const fs::path swap = work / "swap.toml";
  fs::copy_file(kHere / "netplay" / "room.toml", swap);
  {
    FILE* f = std::fopen(swap.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("\n[swap]\nname = \"Bob\"\nseat = 1\n", f);
    std::fclose(f);
  }
  run(swap, "wait:40;shot:swap_ask.png;wait:15;shot:swap.png", true);
  expect_golden("swap_ask.png", "netplay_swap_ask.png");
  expect_golden("swap.png", "netplay_swap_declined.png");
}

// A guest's view of the room's mod plan: an installed mod with what the host
// runs, a missing one and one built for another disc image; two missing mods
// give "Download All", which the room refuses here. Without downloads from
// the host, one missing mod gives the greyed arrow and the install-yourself note.
TEST_F(NetplayWindow, GuestLobbyModsPlan) {
  // The plan with its answers: the room's mod list plus one [mods] table.
  auto plan = [&](const char* name, const char* mods_table) {
    const fs::path path = work / name;
    fs::copy_file(kHere / "netplay" / "guest_mods.toml", path);
    FILE* f = std::fopen(path.c_str(), "a");
    if (f) {
      std::fputs(mods_table, f);
      std::fclose(f);
    }
    return path;
  };
  run(plan("two.toml", "\n[mods]\nmissing = 2\ndownload_answer = -1\n"),
      "wait:8;click:453,818;wait:20;shot:mods.png;click:389,649;wait:6;shot:mods_refused.png");
  expect_golden("mods.png", "netplay_guest_mods.png");
  expect_golden("mods_refused.png", "netplay_guest_mods_refused.png");
  EXPECT_EQ(g_s.download_calls, 1);
  run(plan("one.toml", "\n[mods]\nmissing = 1\ncan_download = false\n"), "wait:8;click:453,818;wait:20;shot:one.png");
  expect_golden("one.png", "netplay_guest_mods_one.png");
  EXPECT_EQ(g_s.download_calls, 0);
}

// Online, the players of this game beside the room list: this player first,
// a host (its room on hover), someone browsing, an ignored player; a
// blocked account is left out.
TEST_F(NetplayWindow, PlayersOnlinePanel) {
  g_moderation_dir = work.string();
  g_moderation_entries = {{"acc-eve", kModerationBlocked}, {"acc-gus", kModerationIgnored}};
  // The click on empty space takes the pointer off the footer an earlier run left it on.
  run(kHere / "netplay" / "online_players.toml", "view:netplay;wait:2;click:400,600;wait:6;shot:online.png");
  g_moderation_entries.clear();
  expect_golden("online.png", "netplay_online_players.png");
  EXPECT_TRUE(zelvar_moderation_is_blocked("acc-eve"));
}

}  // namespace

namespace {

// Online with the server chat below the room list: a system line, a flag
// emoji, an ignored sender left out and this player's own line. Spaces alone
// send nothing; "  hello  " is sent as "hello" and the input empties. A send
// the server refuses shows "Server chat is not available right now." and
// keeps the typed text.
TEST_F(NetplayWindow, ServerChat) {
  g_moderation_dir = work.string();
  g_moderation_entries = {{"acc-gus", kModerationIgnored}};
  run(kHere / "netplay" / "online_chat.toml",
      "view:netplay;wait:2;click:400,600;wait:6;shot:chat.png;click:500,743;wait:2;text:   ;key:return;wait:3;"
      "text:  hello  ;wait:2;key:return;wait:4;click:400,400;wait:4;shot:sent.png");
  EXPECT_EQ(g_s.server_sent, std::vector<std::string>{"hello"});
  expect_golden("chat.png", "netplay_server_chat.png");
  expect_golden("sent.png", "netplay_server_chat_sent.png");
  const fs::path refused = work / "refused.toml";
  fs::copy_file(kHere / "netplay" / "online_chat.toml", refused);
  {
    FILE* f = std::fopen(refused.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("\n[server]\nsend_answer = -1\n", f);
    std::fclose(f);
  }
  run(refused, "view:netplay;wait:2;click:400,600;wait:4;click:500,743;wait:2;text:oops;wait:2;key:return;wait:4;click:400,400;wait:4;"
               "shot:refused.png");
  g_moderation_entries.clear();
  EXPECT_EQ(g_s.server_sent, std::vector<std::string>{"oops"});
  expect_golden("refused.png", "netplay_server_chat_refused.png");
}

}  // namespace

namespace {

// A guest without a usable copy of the game: "Game ROM needed" opens by
// itself and names the refused file; "Later" keeps it closed; a usable copy
// chosen and then lost again opens it once more (without the refusal line).
TEST_F(NetplayWindow, GameRomNeeded) {
  auto copies = [](int frame, LauncherModel* m) {
    if (frame == 30) set_copy(m, "ok");
    if (frame == 36) set_copy(m, "none");
  };
  run(kHere / "netplay" / "rom_needed.toml",
      "wait:8;shot:rom.png;click:549,496;wait:6;shot:later.png;wait:30;shot:again.png", false, copies);
  expect_golden("rom.png", "netplay_rom_needed.png");
  expect_golden("later.png", "netplay_rom_later.png");
  expect_golden("again.png", "netplay_rom_again.png");
}

}  // namespace

namespace {

// Automatch: the footer's Automatch opens the queue picker with one button
// per rule set (label, else its id; summary and release below); a button
// queues for that rule set. An offer shows the opponent's flag, name, handle,
// queue and latency with the answer countdown in the warning colour at 5 s;
// once accepted it waits for the other player by name.
TEST_F(NetplayWindow, AutomatchQueuesAndOffer) {
  run(kHere / "netplay" / "automatch.toml",
      "view:netplay;wait:2;click:956,818;wait:8;shot:queues.png;click:472,420;wait:8;shot:queued.png");
  expect_golden("queues.png", "netplay_automatch_queues.png");
  EXPECT_EQ(g_s.queued_ruleset, "race-1v1");
  expect_golden("queued.png", "netplay_automatch_queued.png");
  const fs::path offer = work / "offer.toml";
  fs::copy_file(kHere / "netplay" / "automatch.toml", offer);
  {
    FILE* f = std::fopen(offer.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs("\n[found]\nname = \"Fen\"\nusername = \"fen_races\"\ncountry = \"nl\"\nqueue = \"Ranked race, 1 vs 1\"\n"
               "rtt_ms = 35\nanswer_secs = 5\n",
               f);
    std::fclose(f);
  }
  auto accepted = [](int frame, LauncherModel*) {
    if (frame == 2) g_s.automatch_state = 2;
    if (frame == 20) g_s.automatch_state = 3;
  };
  run(offer, "view:netplay;wait:12;shot:offer.png;click:398,496;wait:12;shot:waiting.png", false, accepted);
  EXPECT_EQ(g_s.accept_answer, 1) << "Accept answers the offer";
  expect_golden("offer.png", "netplay_automatch_offer.png");
  expect_golden("waiting.png", "netplay_automatch_waiting.png");
}

}  // namespace

namespace {

// P2's memory card in a PlayStation room hosted here: offered with guest
// cards on, it is in (filled icon, the note under the seats, the tooltip
// while the pointer rests on it); the host's click turns guest cards off
// (outlined icon, no note). The room is told this player's own card every
// frame without changing its offer.
TEST_F(NetplayWindow, P2MemoryCardToggle) {
  park_x = 119, park_y = 233;  // on the card, so that the row's drag does not take the click
  run(kHere / "netplay" / "cards.toml", "wait:8;shot:card_in.png;click:119,233;wait:8;shot:card_off.png");
  expect_golden("card_in.png", "netplay_card_in.png");
  EXPECT_EQ(g_s.guest_cards_set, 0) << "the host's click turns guest cards off";
  expect_golden("card_off.png", "netplay_card_off.png");
  EXPECT_NE(g_s.offer_has_card, -2) << "this player's card was told to the room";
  EXPECT_EQ(g_s.offer_share, -2) << "the offer itself is left as it was";
}

}  // namespace

namespace {

// Lobby Settings with connection types: the room's current type is none of
// the listed ones ("Unsupported connection type"); choosing "Relay" passes
// its id and the combo then shows it.
TEST_F(NetplayWindow, ConnectionTypeRow) {
  run(kHere / "netplay" / "connection.toml", "wait:8;click:248,818;wait:20;shot:conn.png;click:457,434;wait:6;click:348,495;"
                                              "wait:8;shot:conn_relay.png");
  expect_golden("conn.png", "netplay_connection_unsupported.png");
  EXPECT_EQ(g_s.conn_chosen, 2);
  expect_golden("conn_relay.png", "netplay_connection_relay.png");
}

}  // namespace

namespace {

// A room mod that needs a file of this player's own: "Mod files needed"
// opens by itself with the file's label, mod and description; after "Later"
// the seats show who still needs files ("Has to select: Soundtrack disc" on
// hover) and who needs mods.
TEST_F(NetplayWindow, ModFilesNeeded) {
  run(kHere / "netplay" / "mod_files.toml", "wait:10;shot:files.png;click:367,547;wait:6;click:476,263;wait:8;shot:files_later.png");
  expect_golden("files.png", "netplay_mod_files.png");
  expect_golden("files_later.png", "netplay_mod_files_later.png");
}

}  // namespace

namespace {

// The player menu of a chat line's name: online it offers Ignore and Block;
// in a LAN room (no lobby accounts) a right click opens nothing.
TEST_F(NetplayWindow, PlayerMenuOnlyOnline) {
  g_moderation_dir = work.string();
  g_moderation_entries = {{"acc-gus", kModerationIgnored}};
  right_click_frame = 12, right_x = 59, right_y = 625;  // "Fen" in the server chat
  run(kHere / "netplay" / "online_chat.toml", "view:netplay;wait:20;shot:menu_online.png");
  g_moderation_entries.clear();
  expect_golden("menu_online.png", "netplay_player_menu_online.png");
  right_click_frame = 12, right_x = 735, right_y = 211;  // "Bob" in the LAN room's chat
  run(kHere / "netplay" / "room.toml", "wait:20;shot:menu_lan.png");
  expect_golden("menu_lan.png", "netplay_player_menu_lan.png");
}

}  // namespace

namespace {

// One mod's download from the host: a running one shows its progress in
// place of the arrow, a failed one says "download failed", and the arrow of
// another mod asks for it by id; the answer "one is running already" gives
// "Already downloading — let it finish, then get Alt Texture.".
TEST_F(NetplayWindow, GuestDownloadsOneMod) {
  run(kHere / "netplay" / "guest_mod_downloads.toml", "wait:8;click:453,818;wait:20;click:775,266;wait:4;click:550,450;wait:6;shot:one_mod.png");
  EXPECT_EQ(g_s.per_mod_asked, std::vector<std::string>{"demo-alt-texture"});
  expect_golden("one_mod.png", "netplay_guest_mod_download.png");
}

}  // namespace

namespace {

// A room of two linked consoles: the heading, console A's and console B's
// tables of two seats each; with console B empty the note says the match is
// a standard 2-player race, and it goes once Cid takes seat 3.
TEST_F(NetplayWindow, TwoConsoleLayout) {
  run(kHere / "netplay" / "link.toml", "wait:8;shot:link_empty.png");
  expect_golden("link_empty.png", "netplay_link_b_empty.png");
  const fs::path cid = work / "link_cid.toml";
  fs::copy_file(kHere / "netplay" / "link.toml", cid);
  if (FILE* f = std::fopen(cid.c_str(), "a")) {
    std::fputs("\n[[members]]\nslot = 2\nname = \"Cid\"\naccount = \"acc-cid\"\nready = true\nlatency = 75\n"
               "bios = true\nscph1001 = true\n",
               f);
    std::fclose(f);
  }
  run(cid, "wait:8;shot:link_full.png");
  expect_golden("link_full.png", "netplay_link_b_taken.png");
}

// "Your display" on the mode page: the window's three display modes in a
// list, the hover text; choosing Borderless sets this player's fullscreen
// setting (and the room list shows the same choice).
TEST_F(NetplayWindow, YourDisplayChoice) {
  int fullscreen = -1, index = -1;
  // The script's frames: 6 waits, the click on the combo, 6 waits and the
  // shot of the list, the click on "Borderless", then the pointer rests on
  // the combo for its hover text.
  hover_frame = 24, hover_x = 124, hover_y = 135;
  run(kHere / "netplay" / "list.toml",
      "view:netplay_mode;wait:6;click:124,135;wait:6;shot:display.png;click:75,195;wait:12;shot:chosen.png", false,
      [&](int, LauncherModel* m) { fullscreen = m->settings.fullscreen, index = m->display_mode_index; });
  expect_golden("display.png", "netplay_display_mode_page.png");
  expect_golden("chosen.png", "netplay_display_chosen.png");
  EXPECT_EQ(fullscreen, 1) << "Borderless is this player's fullscreen setting 1";
  EXPECT_EQ(index, 1);
}

}  // namespace

namespace {

// "Moderation list..." of the player menu opens "Ignored & Blocked" with the
// list's entries, each with its state; Remove takes exactly that entry out
// (the rows after it are drawn again on the next frame) and Close closes.
TEST_F(NetplayWindow, ModerationListFromThePlayerMenu) {
  g_moderation_dir = work.string();
  g_moderation_entries = {{"acc-gus", kModerationIgnored}, {"acc-zed", kModerationBlocked}};
  right_click_frame = 12, right_x = 59, right_y = 625;  // "Fen" in the server chat
  run(kHere / "netplay" / "online_chat.toml",
      "view:netplay;wait:20;click:139,752;wait:10;shot:modlist.png;click:738,450;wait:8;shot:modlist_removed.png;"
      "click:373,502;wait:4");
  g_moderation_entries.clear();
  expect_golden("modlist.png", "netplay_moderation_list.png");
  expect_golden("modlist_removed.png", "netplay_moderation_list_removed.png");
  EXPECT_EQ(zelvar_moderation_count(), 1);
  EXPECT_EQ(zelvar_moderation_level("acc-gus"), kModerationNone) << "Remove took the first entry out";
  EXPECT_EQ(zelvar_moderation_level("acc-zed"), kModerationBlocked) << "and left the other";
  EXPECT_FALSE(g_moderation_open) << "Close closed the list";
  // The file holds what the list holds.
  EXPECT_EQ(test_files::read_file(work / "moderation.ini").find("acc-gus"), std::string::npos);
  EXPECT_NE(test_files::read_file(work / "moderation.ini").find("acc-zed"), std::string::npos);
}

}  // namespace

namespace {

// Network Settings opens on the lobby address the table reports; Save gives
// the edited address to the table, keeps it in the network settings file and
// asks the server it names for its list.
TEST_F(NetplayWindow, NetworkSettingsShowsTheAddressInUseAndSaveRefreshes) {
  std::string shown;
  auto watch = [&shown](int, LauncherModel*) {
    if (g_network_settings_open) shown = g_lobby_url_edit;
  };
  run(kHere / "netplay" / "network_settings.toml",
      "view:netplay;wait:6;click:308,818;wait:8;shot:netset.png;click:700,445;wait:2;key:end;wait:2;key:backspace;"
      "wait:2;key:backspace;wait:2;text:v2;wait:4;click:509,495;wait:8",
      false, watch);
  expect_golden("netset.png", "netplay_network_settings.png");
  EXPECT_EQ(g_s.lobby_url_set, "wss://lobby.example.net:9443/v2") << "Save gave the edited address to the table";
  EXPECT_FALSE(g_network_settings_open) << "and closed the dialog";
  EXPECT_GE(g_s.list_requests, 1) << "the list was asked for again";
  const std::string file = test_files::read_file(work / "saves/netplay/network settings");
  EXPECT_NE(file.find("lobby_url=wss://lobby.example.net:9443/v2\n"), std::string::npos) << file;
}

// Host Lobby first wants a disc fit for netplay, then a player name; with
// both it opens the host dialog on a room named after the player.
TEST_F(NetplayWindow, HostLobbyChecksTheDiscAndTheName) {
  struct Seen {
    bool name_modal = false, host_modal = false;
    std::string room, password;
  } seen;
  // The disc fit for netplay (the check's verdict and the disc's identity)
  // and, when `named` is false, no player name.
  auto setup = [&seen](bool fit, bool named) {
    return [&seen, fit, named](int frame, LauncherModel* m) {
      if (frame == 1) {
        if (fit) {
          m->disc_netplay_ok = 1;
          std::snprintf(m->disc_netplay_fingerprint, sizeof m->disc_netplay_fingerprint, "%s",
                        std::string(64, 'a').c_str());
        }
        if (!named) m->room_player_name[0] = '\0';
        m->room_name[0] = '\0';
        std::snprintf(m->room_password_edit, sizeof m->room_password_edit, "left over");
      }
      seen.name_modal |= m->player_name_modal_open != 0;
      if (m->host_modal_open && !seen.host_modal) {
        seen.host_modal = true;
        seen.room = m->room_name;
        seen.password = m->room_password_edit;
      }
    };
  };
  run(kHere / "netplay" / "host_checks.toml", "view:netplay;wait:6;click:118,818;wait:8;shot:host_nodisc.png", false,
      setup(false, true));
  expect_golden("host_nodisc.png", "netplay_host_no_disc.png");
  EXPECT_STREQ(g_np_status, "Mount the supported .cue dump before hosting.");
  EXPECT_FALSE(seen.host_modal);
  run(kHere / "netplay" / "host_checks.toml", "view:netplay;wait:6;click:118,818;wait:8", false, setup(true, false));
  EXPECT_TRUE(seen.name_modal) << "without a name the name dialog opens";
  EXPECT_FALSE(seen.host_modal);
  seen = Seen{};
  // (Another script text: the same one would resume where it stopped.)
  run(kHere / "netplay" / "host_checks.toml", "view:netplay;wait:7;click:118,818;wait:8", false, setup(true, true));
  EXPECT_FALSE(seen.name_modal);
  EXPECT_TRUE(seen.host_modal);
  EXPECT_EQ(seen.room, "Ann's Lobby");
  EXPECT_EQ(seen.password, "") << "the room password starts empty";
}

// With one automatch queue on the server Automatch joins it at once.
TEST_F(NetplayWindow, AutomatchWithOneQueueJoinsItWithoutThePicker) {
  bool picker = false;
  auto watch = [&picker](int frame, LauncherModel* m) {
    if (frame == 1) g_s.queued_ruleset = "(nothing asked)";
    picker |= m->np_automatch_open != 0;
  };
  run(kHere / "netplay" / "automatch_one.toml", "view:netplay;wait:6;click:956,818;wait:8", false, watch);
  EXPECT_EQ(g_s.queued_ruleset, "") << "the default queue";
  EXPECT_FALSE(picker);
}

// The Player Name dialog's account section: sign in (a sign-in that does not
// start says so), the wait for Discord, and signed in the account's handle
// with its user name and Sign out.
TEST_F(NetplayWindow, PlayerNameAccountSection) {
  std::string error;
  auto open = [&error](int state) {
    return [&error, state](int frame, LauncherModel* m) {
      if (frame == 1) {
        g_s.account_state = state;
        m->player_name_modal_open = 1;
      }
      error = m->player_name_error;
    };
  };
  run(kHere / "netplay" / "account.toml",
      "view:netplay;wait:8;shot:name_signin.png;click:456,416;wait:6;shot:name_signin_failed.png", false, open(0));
  expect_golden("name_signin.png", "netplay_name_sign_in.png");
  expect_golden("name_signin_failed.png", "netplay_name_sign_in_failed.png");
  EXPECT_EQ(g_s.logins, 1) << "the button asked for the sign-in";
  EXPECT_EQ(error, "Could not start the sign-in.") << "the glue gave no error of its own";
  run(kHere / "netplay" / "account.toml", "view:netplay;wait:9;shot:name_waiting.png", false, open(1));
  expect_golden("name_waiting.png", "netplay_name_waiting.png");
  run(kHere / "netplay" / "account.toml", "view:netplay;wait:10;shot:name_signed_in.png;click:450,407;wait:4", false,
      open(2));
  expect_golden("name_signed_in.png", "netplay_name_signed_in.png");
  EXPECT_EQ(g_s.sign_outs, 1) << "Sign out signed out";
}

// A mod provider whose commit the window calls before play.
int g_commits = 0;
int t_commit(void*, const char*) { return ++g_commits, 1; }

// Over a running game PLAY reads RESUME and QUIT GAME stands beside it:
// QUIT GAME ends the launcher with quit, RESUME commits the mods and
// resumes, and closing the window resumes as RESUME does.
TEST_F(NetplayWindow, OverARunningGameResumeQuitAndClose) {
  game_running = true;
  ZelvarLauncherCModProvider mods{};
  mods.slots[kZelvarModSlotCommit] = reinterpret_cast<void*>(t_commit);
  provider = &mods;
  int last_frame = 0;
  auto frames = [&last_frame](int frame, LauncherModel*) { last_frame = frame; };
  g_commits = 0;
  run(kHere / "netplay" / "host_checks.toml", "wait:8;shot:in_game.png;click:768,818;wait:300", false, frames);
  expect_golden("in_game.png", "launcher_over_a_running_game.png");
  EXPECT_EQ(outcome, 2) << "QUIT GAME";
  EXPECT_LT(last_frame, 100) << "it ended the launcher, not the script";
  EXPECT_EQ(g_commits, 0) << "quitting commits nothing";
  run(kHere / "netplay" / "host_checks.toml", "wait:9;click:970,818;wait:300", false, frames);
  EXPECT_EQ(outcome, 1) << "RESUME";
  EXPECT_LT(last_frame, 100);
  EXPECT_EQ(g_commits, 1) << "RESUME commits the mods at once";
  auto close_at = [&last_frame](int frame, LauncherModel*) {
    last_frame = frame;
    if (frame == 20) psx_sdl_push_quit();
  };
  run(kHere / "netplay" / "host_checks.toml", "wait:10;wait:300", false, close_at);
  EXPECT_EQ(outcome, 1) << "closing the window gives the game back";
  EXPECT_LT(last_frame, 100);
  EXPECT_EQ(g_commits, 2) << "and commits as RESUME does";
  provider = nullptr;
}

}  // namespace

// The sign-in page moves on by itself once the account is signed in: the
// online room list, asked for afresh, with the connecting line.
TEST_F(NetplayWindow, SignInPageGoesToTheOnlineListOnceSignedIn) {
  int view = -1, mode = -1;
  std::string status;
  run(kHere / "netplay" / "account.toml", "view:netplay_mode;wait:8", false, [&](int frame, LauncherModel* m) {
    if (frame == 1) {
      g_s.account_state = 1;
      m->netplay_connect_listed = 1;
      launcher_model_set_view(m, 9);
    }
    if (frame == 4) g_s.account_state = 2;
    if (frame == 5) {
      view = m->view;
      mode = m->settings.netplay_mode;
      status = g_np_status;
    }
  });
  EXPECT_EQ(view, 3);
  EXPECT_EQ(mode, 2) << "online";
  EXPECT_EQ(status, "Connecting to lobby server\xE2\x80\xA6");
}

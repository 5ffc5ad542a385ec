// The launcher's netplay callbacks: a thin layer that forwards each slot to
// the online lobby client, or to the LAN room while this process hosts or
// joined one, plus the launcher's match options, the identity kept in the
// user settings, this machine's addresses and the per-frame pump.
#include "net/lobby/ae_np.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/format_text.h"
#include "base/host_resolve.h"
#include "config/user_settings.h"
#include "input/host_input.h"
#include "include/zelvar_launcher_c.h"
#include "mods/runtime/mod_launcher.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_runtime.h"
#include "net/lobby/ae_np_lan_net.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/lobby/znet_auth.h"
#include "net/znet/znet_os.h"
#include "net/znet/znet_host_ice.h"
#include "net/znet/znet_host_relay.h"
#include "net/znet/znet_ice.h"

// Room calls test g_lnch_hosting_lan and g_lnch_joined_lan and take the LAN path when one is set,
// so code that enters or leaves a room must keep those flags right. A frame runs through
// ae_np_pump, which moves the account, the lobby client, browsing and the LAN socket forward and
// then renews the player's offers in an online room. Option setters store the local choice and
// publish it, while the getters let an online room's value win over it. A start ends in a launch
// record that is polled, filled and then cleared, a LAN record coming before an online one.
int g_lnch_list_scope = 0;
// Set when a room is created, and the answer for the seat count when the room's own state does not
// give a usable one.
int g_lnch_host_max_slots = 2;
std::string g_lnch_lobby_url;
int g_lnch_relay_via_ice = 1;
// Holds a LAN launch record between the poll that finds it and the clear; while its valid field is
// set, ae_np_fill_launch returns it unchanged and does not look at the online room.
ZelvarLauncherCNetplayLaunch g_lnch_pending_direct_launch{};
std::string g_lnch_settings_path;
std::string g_lnch_argv0;
#ifndef KESTRALON_IP_ECHO_HOST
// A build may define this macro itself to use another echo service.
#define KESTRALON_IP_ECHO_HOST "api.ipify.org"
#endif
const char* const AE_NP_DEFAULT_IP_ECHO_HOST = KESTRALON_IP_ECHO_HOST;
// Emptying this string turns the external address look-up off.
std::string g_lnch_ip_echo_host = AE_NP_DEFAULT_IP_ECHO_HOST;
int g_lnch_multitap_analog = 1;
int32_t g_lnch_game_players = 2;
std::string g_lnch_disc_fingerprint;
std::string g_lnch_match_disc;

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void copy_out(char* out, size_t size, const char* text) {
  if (out && size) std::snprintf(out, size, "%s", text ? text : "");
}

template <size_t N>
void copy_field(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text ? text : "");
}

// Publishes the host's options to a hosted online room with its mod plan (a
// LAN room carries them in its START).
void push_match_caps() { ae_np_push_match_caps(nullptr); }

// The room's caps when an online room has them.
const PsxLobbyMatchCaps* room_caps() {
  // Caps that exist but are not marked valid count as none, so the option getters fall back to the
  // local choice.
  const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
  return c && c->valid ? c : nullptr;
}

// Empty until the first account set-up, which is how zelvar_netplay_account_sync knows that the
// secret's path has yet to be set.
std::string s_last_synced_url;
// Owns the handle, user name and error text whose pointers the account callbacks return; a pointer
// holds until the same callback runs again.
std::string s_account_text[3];

// The public address from the IP-echo service ("host" or "host:port", port
// 80 by default): one plain HTTP GET, its answer's first dotted address.
std::string fetch_ip_echo(const std::string& target) {
  std::string host = target;
  std::string port = "80";
  // Splits at the last colon, so "host:8080" gives port 8080 and a plain "host" keeps port 80.
  if (const size_t colon = target.rfind(':'); colon != std::string::npos) {
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return {};
  std::string out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    // Bounds the waits on this socket; on Linux the send timeout covers the connect as well.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, res->ai_addr, res->ai_addrlen) == 0) {
      const std::string req = "GET / HTTP/1.1\r\nHost: " + host +
                              "\r\nUser-Agent: kestralon-netplay/1.0\r\nConnection: close\r\n\r\n";
      // The answer is read only if the whole request went out. MSG_NOSIGNAL turns a connection
      // closed by the other side into an error instead of a SIGPIPE that would end the process.
      if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
        char buf[1024];
        const ssize_t n = ::recv(fd, buf, 1023, 0);
        if (n > 0) out = ae_np_parse_ip_echo(buf, static_cast<size_t>(n));
      }
    }
    ::close(fd);
  }
  ::freeaddrinfo(res);
  return out;
}

bool in_online_room() { return !ae_np_lan_mode() && psx_lobby_in_lobby(); }

// In an online room the pump keeps the room told that this player is ready
// with its current offers: at once when the BIOS or card offer changed, else
// again at most once a second while the room does not show it ready.
struct UpkeepMemory {
  // The known flags tell an offer never seen from one that is all zeros; without them a first
  // offer of zeros would look unchanged.
  bool bios_known = false;
  PsxLobbyBiosOffer bios{};
  bool card_known = false;
  PsxLobbyMemcardOffer card{};
  // A first mod offer does not count as a change, unlike a first BIOS or card offer: it is only
  // remembered here for later passes to compare with.
  bool mods_known = false;
  PsxLobbyModOffer mods{};
  // Lies far enough in the past for the one-second test to pass on the first try: at a clock of 5
  // ms the distance is already 1000005 ms.
  int64_t sent_ms = -1000000;
};
// Outlives the room. In a later room with unchanged offers, it is the branch for a player not
// shown as ready that sends them.
UpkeepMemory s_upkeep;

// A steady clock, so changing the system time neither blocks nor hurries the next resend.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Refreshes the BIOS and mod offers first, then compares them and the card with what was
// remembered, sends ready on a difference, and finally stores the new values. Comparing before
// storing is essential: the other way round no change would ever be seen.
void online_room_upkeep() {
  ae_np_refresh_bios_offer(nullptr);
  ae_np_refresh_mod_offer();
  const PsxLobbyBiosOffer* bios = psx_lobby_bios_offer();
  const PsxLobbyMemcardOffer* card = psx_lobby_memcard_offer();
  const PsxLobbyModOffer* mods = psx_lobby_mod_offer();
  // A player who enables or drops a mod in the room tells the room at once.
  const bool mods_changed = KestralonV4::mod_runtime_netplay_content_negotiation() && mods && mods->present &&
                            s_upkeep.mods_known && std::memcmp(mods, &s_upkeep.mods, sizeof *mods) != 0;
  const int64_t now = now_ms();
  auto send = [&] {
    psx_lobby_set_ready(1);
    s_upkeep.sent_ms = now;
  };
  if (!bios || !bios->present) {
    send();
  } else {
    // The first known BIOS offer counts as a change, and afterwards any of these three fields
    // differing does.
    const bool bios_changed = !s_upkeep.bios_known || bios->can_openbios != s_upkeep.bios.can_openbios ||
                              bios->can_scph1001 != s_upkeep.bios.can_scph1001 ||
                              bios->prefer_openbios != s_upkeep.bios.prefer_openbios;
    const bool card_changed = card && card->present &&
                              (!s_upkeep.card_known || card->has_card != s_upkeep.card.has_card ||
                               card->share != s_upkeep.card.share);
    bool sent = false;
    if (bios_changed || card_changed || mods_changed) {
      send();
      sent = true;
    } else if (!psx_lobby_local_ready() && now - s_upkeep.sent_ms >= 1000) {
      send();
      sent = true;
    }
    // The BIOS offer is remembered together with a send, so the stored copy is one that has gone
    // out.
    if (sent) {
      s_upkeep.bios = *bios;
      s_upkeep.bios_known = true;
    }
  }
  // By this point a changed card has led to a send in either branch above, so remembering it on
  // every pass loses no change.
  if (card && card->present) {
    s_upkeep.card = *card;
    s_upkeep.card_known = true;
  }
  if (mods && mods->present) {
    s_upkeep.mods = *mods;
    s_upkeep.mods_known = true;
  }
}

}  // namespace

bool ae_np_lan_mode() { return g_lnch_hosting_lan || g_lnch_joined_lan; }

// Fails instead of cutting a path short: a path of 40 characters needs a buffer of 41 bytes. It
// also fails while g_lnch_argv0 is empty, since the program's directory is then unknown.
bool ae_np_exe_dir_path(void*, const char* name, char* out, size_t size) {
  if (!name || !out || !size || g_lnch_argv0.empty()) return false;
  const std::string path = (exe_dir_from_argv(g_lnch_argv0.c_str()) / name).string();
  if (path.size() + 1 > size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

void zelvar_netplay_account_sync(const char* url) {
  // An unchanged address returns here, which lets the pump call this on every pass without setting
  // the account up again.
  if (!url || !url[0] || s_last_synced_url == url) return;
  if (s_last_synced_url.empty()) {
    char secret[512];
    // The path has to be known before znet_account_init below, and it is set only ahead of the
    // first address; later addresses keep it.
    if (ae_np_exe_dir_path(nullptr, "netplay_secret", secret, sizeof secret)) znet_account_set_secret_path(secret);
  }
  s_last_synced_url = url;
  znet_account_init(url);
}

// Skips the headers, then skips to the first digit or dot and returns the run of digits and dots
// found there, or empty text when there is none. It does no network work, so it can be tested with
// plain text.
std::string ae_np_parse_ip_echo(const char* answer, size_t length) {
  if (!answer) return {};
  const std::string all(answer, length);
  const size_t body = all.find("\r\n\r\n");
  // Starting after the blank line keeps the digits of "HTTP/1.1 200" from being taken for the
  // address; text without headers is searched from its start.
  size_t i = body == std::string::npos ? 0 : body + 4;
  while (i < all.size() && !(std::isdigit(static_cast<unsigned char>(all[i])) || all[i] == '.')) ++i;
  std::string out;
  while (i < all.size() && out.size() < 63 && (std::isdigit(static_cast<unsigned char>(all[i])) || all[i] == '.'))
    out.push_back(all[i++]);
  return out;
}

// Loads the settings, changes the given parts and writes everything back, so the other settings
// survive. A null or empty argument leaves the stored value alone.
bool ae_np_save_identity(const char* name, const char* url) {
  if (g_lnch_settings_path.empty()) return false;
  using namespace KestralonV4;
  UserSettings s = load_user_settings(g_lnch_settings_path);
  if (s.parse_failed) return false;  // a broken file is never overwritten
  if (name && name[0]) {
    s.has_player_name = true;
    s.player_name = name;
  }
  if (url && url[0]) {
    s.has_lobby_url = true;
    s.lobby_url = url;
  }
  return save_user_settings(g_lnch_settings_path, s);
}

// Fills at most capacity entries, in the order the system lists the interfaces, and returns how
// many it wrote. A failed query reads as no addresses.
int ae_np_collect_local_addresses(AeNpLocalAddress* out, int capacity) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return 0;
  int n = 0;
  for (ifaddrs* a = list; a && n < capacity; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    // Interfaces that are down and loopback ones are left out, since another machine could not
    // reach this one through them.
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (!text[0] || !std::strcmp(text, "0.0.0.0") || !std::strcmp(text, "127.0.0.1")) continue;
    bool dup = false;
    // An address already listed is dropped, so the first interface carrying it gives the name
    // shown.
    for (int i = 0; i < n; ++i) dup = dup || !std::strcmp(out[i].address, text);
    if (dup) continue;
    copy_field(out[n].address, text);
    copy_field(out[n].interface_name, a->ifa_name);
    ++n;
  }
  ::freeifaddrs(list);
  return n;
}

// Returns true only when it really left a room, so the caller can tell that from a room kept for a
// rematch. LAN rooms and ordinary online rooms are left alone.
bool ae_np_rematch_leave_automatch() {
  if (!psx_lobby_automatch_room() || g_lnch_hosting_lan || g_lnch_joined_lan) return false;
  std::fprintf(stderr, "kestralon: leaving the automatch room (no host to rematch with)\n");
  std::fflush(stderr);
  ae_np_leave(nullptr);
  return true;
}

void ae_np_match_ended() {
  // Without this a LAN record still marked valid would be handed out again by the next
  // ae_np_fill_launch.
  g_lnch_pending_direct_launch = ZelvarLauncherCNetplayLaunch{};
  psx_lobby_resume_waiting_room_rtt();
  ae_np_lan_match_ended();
}

// ---- Identity and lobby address

const char* ae_np_default_url(void*) {
  // The pointer may lead into g_lnch_lobby_url and then holds only until that string is assigned
  // again.
  return g_lnch_lobby_url.empty() ? psx_lobby_default_url() : g_lnch_lobby_url.c_str();
}

int ae_np_set_lobby_url(void*, const char* url) {
  // An empty address selects the default, and the save below then stores that default by its full
  // text.
  g_lnch_lobby_url = url && url[0] ? url : psx_lobby_default_url();
  ae_np_save_identity(nullptr, g_lnch_lobby_url.c_str());
  zelvar_netplay_account_sync(g_lnch_lobby_url.c_str());
  return 0;
}

const char* ae_np_player_name(void*) { return psx_lobby_display_name(); }

int ae_np_set_player_name(void*, const char* name) {
  // An empty name shows as "Player" for now but is not saved, so the name in the settings file
  // stays.
  if (!name || !name[0]) {
    psx_lobby_set_display_name("Player");
    return 0;
  }
  psx_lobby_set_display_name(name);
  ae_np_save_identity(name, nullptr);
  return 0;
}

// ---- Connection and the pump

namespace {
// The disc the player chose in the launcher, when it was judged fit for a
// match; an unknown disc leaves the lobby's fingerprint as it was (a
// session's own disc check may have set it).
void tell_disc_fingerprint() {
  if (!g_lnch_disc_fingerprint.empty()) psx_lobby_set_disc_fp(g_lnch_disc_fingerprint.c_str());
}
// Two seats at most, and fewer only when the mod runtime allows fewer. A game for one player asks
// the runtime about 2; one for four asks about 4, and the answer is still cut to 2.
int netplay_room_seats() {
  return std::min(2, KestralonV4::mod_runtime_netplay_player_limit(std::max(2, g_lnch_game_players)));
}
}  // namespace

// Hands over the game identity, the disc, the seat limit and the mod offer both before and after
// the connect: the connect can use them, and they are in place afterwards even if connecting reset
// the client's copies.
int ae_np_connect(void*) {
  auto identity = [] {
    psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), psx_lobby_game_version());
    tell_disc_fingerprint();
    psx_lobby_set_max_slots(KestralonV4::mod_runtime_netplay_player_limit(g_lnch_game_players));
    ae_np_refresh_mod_offer();
  };
  identity();
  const int r = psx_lobby_connect(ae_np_default_url(nullptr));
  identity();
  return r;
}

int ae_np_connected(void*) { return psx_lobby_connected() ? 1 : 0; }
int ae_np_connecting(void*) { return psx_lobby_connecting() ? 1 : 0; }

// One pass over everything that needs regular work. The account comes before the lobby so that a
// name taken from it is set when the lobby is pumped, and the upkeep comes last so that it works
// on what this pass received.
int ae_np_pump(void*) {
  zelvar_netplay_account_sync(ae_np_default_url(nullptr));
  znet_account_pump();
  // In this state a non-empty account handle overrides the display name, so a name typed through
  // ae_np_set_player_name is replaced on the next pass. Comparing first avoids setting the same
  // name every frame.
  if (znet_account_state() == 2) {
    const std::string handle = znet_account_handle();
    const char* shown = psx_lobby_display_name();
    if (!handle.empty() && (!shown || handle != shown)) psx_lobby_set_display_name(handle.c_str());
  }
  psx_lobby_pump();
  if (ae_np_lan_browse_open()) {
    ae_np_lan_browse_pump();
  } else if (ae_np_lan_take_promote_pending() && !ae_np_lan_mode()) {
    ae_np_lan_file_promote_without_rtt();
  }
  ae_np_lan_udp_pump();
  // Tested again after the pumps, because handling messages may have ended the room during this
  // pass.
  if (!ae_np_lan_mode() && psx_lobby_in_lobby()) online_room_upkeep();
  return 0;
}

// ---- Room list

void ae_np_list_scope_set(void*, int scope) { g_lnch_list_scope = clampi(scope, 0, 2); }

void ae_np_request_list(void*) {
  // The LAN is searched again in every scope, while the online list is asked for unless the scope
  // is LAN only.
  ae_np_lan_rescan();
  if (g_lnch_list_scope != 1) psx_lobby_request_list();
}

namespace {
// Scope 1 shows LAN rooms only, scope 2 online rooms only, and scope 0 both.
int online_rows() { return g_lnch_list_scope == 1 ? 0 : psx_lobby_list_count(); }
int lan_rows(bool* from_file) {
  // Old entries go before counting, so two calls in a row may give different counts, and
  // ae_np_list_get checks its index against a fresh one.
  ae_np_lan_discovered_age();
  *from_file = false;
  // Rooms found on the network hide the single row made from the room state; that row appears only
  // when nothing was discovered.
  if (g_lnch_lan_discovered_n > 0) return g_lnch_lan_discovered_n;
  *from_file = ae_np_lan_list_visible();
  return *from_file ? 1 : 0;
}
}  // namespace

// Writes only the fields a LAN room has. Country and spectator fields keep what the caller left in
// the row.
bool ae_np_read_lan_lobby(ZelvarLauncherCNetplayLobby* row) {
  AeLanLobbyState s;
  if (!row || !ae_np_read_lan_state(&s)) return false;
  std::snprintf(row->id, sizeof row->id, "lan:%s", s.host_endpoint.c_str());
  std::snprintf(row->name, sizeof row->name, "LAN - %s", s.room_name.empty() ? "Lobby" : s.room_name.c_str());
  copy_field(row->game, s.game_name.empty() ? "PSX" : s.game_name.c_str());
  row->game_version[0] = '\0';
  int players = 0;
  // A seat is taken when it has a name; the loop bound protects the seat table from a larger seat
  // count in the state.
  for (int i = 0; i < std::min(s.seat_count, kAeLanMaxSeats); ++i) players += s.seat_names[i].empty() ? 0 : 1;
  row->players = players;
  // Shows two seats at most, even where the room state holds more.
  row->max_players = std::min(s.seat_count, 2);
  row->has_password = s.password.empty() ? 0 : 1;
  // The host is in its own room, so its delay is 0; a guest shows the last measured one.
  row->latency_ms = g_lnch_hosting_lan ? 0 : g_lnch_lan_latency_ms;
  return true;
}

// Online rows come first and LAN rows after them, the same order ae_np_list_get uses to split an
// index.
int ae_np_list_count(void*) {
  if (g_lnch_list_scope == 2) return online_rows();
  bool file = false;
  return online_rows() + lan_rows(&file);
}

int ae_np_list_get(void*, int index, ZelvarLauncherCNetplayLobby* row) {
  if (!row || index < 0) return 0;
  const int online = online_rows();
  if (index < online) {
    PsxLobbyRoomRow room{};
    if (!psx_lobby_list_get(index, &room)) return 0;
    const PsxLobbyRoomRow* r = &room;
    copy_field(row->id, r->lobby_id);
    copy_field(row->name, r->name);
    copy_field(row->game, r->game_name);
    copy_field(row->game_version, r->game_version);
    row->players = r->player_count;
    row->max_players = r->max_slots;
    row->has_password = r->has_password;
    row->latency_ms = r->rtt_ms;
    copy_field(row->country, r->host_country);
    row->allow_spectators = r->allow_spectators;
    row->max_spectators = r->max_spectators;
    row->spectators = r->spectator_count;
    return 1;
  }
  if (g_lnch_list_scope == 2) return 0;
  // Turns the index into one among the LAN rows: with 3 online rows, index 4 becomes LAN row 1.
  index -= online;
  bool file = false;
  const int lan = lan_rows(&file);
  // Catches an index from an earlier count when a room has aged out of the list since.
  if (index >= lan) return 0;
  if (!file) {
    const AeLanDiscovered& d = g_lnch_lan_discovered[index];
    // The "lan:" prefix is how ae_np_join recognises a LAN row, and the rest of the id is the
    // address it joins, so both places must agree on it.
    std::snprintf(row->id, sizeof row->id, "lan:%s", d.key);
    std::snprintf(row->name, sizeof row->name, "LAN - %s", d.room_name[0] ? d.room_name : "Lobby");
    copy_field(row->game, d.game_name[0] ? d.game_name : "PSX");
    row->game_version[0] = '\0';
    row->players = d.players;
    row->max_players = d.seat_count;
    row->has_password = d.has_password;
    row->latency_ms = d.rtt_ms;
    return 1;
  }
  return ae_np_read_lan_lobby(row) ? 1 : 0;
}

// ---- Rooms

int ae_np_create(void*, const char* room_name, char* endpoint, const char* password,
                 const ZelvarLauncherCSettings* settings, int lan, int) {
  g_lnch_host_max_slots = netplay_room_seats();
  // Building the caps also makes the mod plan: a plan that cannot be made
  // leaves its reason, and no room of either kind is made with it.
  const PsxLobbyMatchCaps caps = ae_np_caps_with_mod_plan(settings);
  // Cut to 95 characters so that it fits with its terminator into the 96 bytes the caller's buffer
  // must have; a missing endpoint gets the default.
  std::string e = endpoint && endpoint[0] ? std::string(endpoint).substr(0, 95) : "0.0.0.0:7777";
  if (lan) {
    if (!g_lnch_mod_plan_error.empty()) return -1;
    const int r = ae_np_lan_create(room_name, e, password);
    // On failure the caller's endpoint text stays as it was, and no capabilities are published.
    if (r != 0) return r;
    // A room with content negotiated through it holds its host's
    // capabilities from the start: a guest joining before any option
    // changes reads the mod plan it must bring.
    ae_np_lan_publish_match_caps(caps);
    if (endpoint) copy_out(endpoint, 96, e.c_str());
    return r;
  }
  int port = ae_np_lan_endpoint_port(e);
  int taken = -1;
  // Tries up to 32 UDP ports in a row on all interfaces and keeps the first that binds: from 7777
  // it goes as far as 7808, and from 65530 it stops at 65535 after six. Each trial socket is
  // closed at once, so the port is free again for the real one.
  for (int p = port; p < port + 32 && p <= 65535 && taken < 0; ++p) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(p));
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) taken = p;
    if (fd >= 0) ::close(fd);
  }
  // This result tells the caller that no port could be had, apart from the -1 of a failed mod
  // plan.
  if (taken < 0) return -4;
  if (taken != port) {
    const size_t colon = e.rfind(':');
    if (colon == std::string::npos) return -4;
    // Only the port is replaced. An endpoint such as ":7777" has no host part and gets the address
    // for all interfaces.
    const std::string host = colon == 0 ? "0.0.0.0" : e.substr(0, colon);
    e = host + ":" + std::to_string(taken);
  }
  // Written back before the room exists, so the launcher shows the port really chosen and not the
  // one asked for.
  if (endpoint) copy_out(endpoint, 96, e.c_str());
  // Checked before any LAN state is touched, so a refused creation leaves a LAN room this process
  // is in as it was.
  if (!g_lnch_mod_plan_error.empty()) {
    std::fprintf(stderr, "kestralon: cannot create modded lobby: %s\n", g_lnch_mod_plan_error.c_str());
    std::fflush(stderr);
    return -1;
  }
  // Has to come before the flags are cleared below, because the hosting flag is what says that the
  // room file belongs to this process.
  if (g_lnch_hosting_lan) ae_np_lan_remove_file();
  ae_np_lan_udp_close();
  // With the flags down, every later call goes to the online client instead of the old LAN room.
  g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = 0;
  g_lnch_remote_lan_state = AeLanLobbyState{};
  g_lnch_lan_endpoint.clear();
  // Seats, mod offer and disc are handed to the client before the create call, so it has the
  // current ones when it makes the room.
  psx_lobby_set_max_slots(g_lnch_host_max_slots);
  ae_np_refresh_mod_offer();
  tell_disc_fingerprint();
  return psx_lobby_create(room_name && room_name[0] ? room_name : "Netplay Lobby", g_lnch_netplay_game_name.c_str(),
                          psx_lobby_game_version(), password ? password : "", e.c_str(), &caps);
}

// The guest_bind buffer is read and written and must hold 64 bytes: an unusable address in it is
// replaced by the default, so the launcher shows the one in use.
int ae_np_join(void*, const char* room_id, const char* password, char* guest_bind) {
  char bind[64] = "0.0.0.0:7778";
  if (guest_bind) {
    const char* colon = std::strrchr(guest_bind, ':');
    // Needs a colon followed by a non-zero number; "host:", "host:0" and "host:abc" all give the
    // default.
    if (!guest_bind[0] || !colon || !colon[1] || std::strtol(colon + 1, nullptr, 10) == 0)
      copy_out(guest_bind, 64, "0.0.0.0:7778");
    copy_out(bind, sizeof bind, guest_bind);
  }
  ae_np_refresh_mod_offer();
  // A null id takes the online path too; only an id with the LAN prefix reaches the LAN join.
  if (!room_id || std::strncmp(room_id, "lan:", 4) != 0) {
    ae_np_lan_udp_close();
    g_lnch_hosting_lan = g_lnch_joined_lan = g_lnch_remote_lan = 0;
    g_lnch_remote_lan_state = AeLanLobbyState{};
    g_lnch_lan_endpoint.clear();
    tell_disc_fingerprint();
    return psx_lobby_join(room_id, password ? password : "", bind);
  }
  // Skips the four characters of the prefix, leaving the address of the room's host.
  return ae_np_lan_join(room_id + 4, password);
}

// Leaves on both sides without asking which kind of room it is; the result is that of the online
// client, also after a LAN room.
int ae_np_leave(void*) {
  ae_np_lan_leave();
  g_lnch_pending_direct_launch = ZelvarLauncherCNetplayLaunch{};
  return psx_lobby_leave();
}

int ae_np_in_lobby(void*) {
  if (ae_np_lan_mode()) return ae_np_lan_in_room() ? 1 : 0;
  return psx_lobby_in_lobby() ? 1 : 0;
}

int ae_np_is_host(void*) {
  if (g_lnch_hosting_lan) return 1;
  if (g_lnch_joined_lan) return 0;
  return psx_lobby_is_host() ? 1 : 0;
}

// Zero means that no seat count is known. The room's own number comes first, and the local one
// serves while the room gives none of at least two.
int ae_np_lobby_max_slots(void*) {
  if (ae_np_lan_mode()) {
    AeLanLobbyState s;
    if (ae_np_read_lan_state(&s) && s.seat_count >= 2) return s.seat_count;
    return g_lnch_host_max_slots >= 2 ? g_lnch_host_max_slots : 0;
  }
  if (!psx_lobby_in_lobby()) return 0;
  const PsxLobbyJoinInfo* j = psx_lobby_join_info();
  if (j && j->max_slots > 1) return j->max_slots;
  return g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : 0;
}

int ae_np_member_count(void*) {
  if (ae_np_lan_mode()) {
    AeLanLobbyState s;
    // A room whose state does not read still counts the local player, so the launcher never shows
    // a LAN room as empty.
    if (!ae_np_read_lan_state(&s)) return 1;
    int named = 0;
    for (int i = 0; i < std::min(s.seat_count, kAeLanMaxSeats); ++i) named += s.seat_names[i].empty() ? 0 : 1;
    return std::max(named, 1);
  }
  const int n = psx_lobby_member_count();
  // The own entry may not be in the list yet, hence at least 1 inside a room; outside one the
  // client's number passes unchanged.
  return psx_lobby_in_lobby() ? std::max(n, 1) : n;
}

// The index counts players, not seats, and the seat goes out in row->slot. The launcher must use
// that slot, not the index, for moves and kicks.
int ae_np_member_get(void*, int index, ZelvarLauncherCNetplayMember* row) {
  if (!row || index < 0) return 0;
  if (ae_np_lan_mode()) {
    AeLanLobbyState s;
    if (!ae_np_read_lan_state(&s)) return 0;
    for (int i = 0; i < std::min(s.seat_count, kAeLanMaxSeats); ++i) {
      // Empty seats are skipped without using up the index, because the name test comes first.
      // With seats 0 and 2 taken, index 1 passes seat 0, becomes 0, skips seat 1 and stops at seat
      // 2.
      if (s.seat_names[i].empty() || index-- > 0) continue;
      // The host finds its seat in the room state, a guest in the slot it was given.
      const bool self = g_lnch_hosting_lan ? i == s.host_slot : i == g_lnch_lan_my_slot;
      if (self) {
        // The own offers are brought into the seat tables just before they are read below, so the
        // player's row shows the current BIOS and card.
        ae_np_lan_sync_local_slot_bios();
        ae_np_lan_sync_local_slot_memcard();
      }
      row->slot = i;
      copy_field(row->display_name, s.seat_names[i].c_str());
      // LAN rooms keep no ready state, so a seated player counts as ready; -1 below stands for no
      // measured delay.
      row->ready = 1;
      row->is_host = i == s.host_slot;
      row->latency_ms = -1;
      row->is_self = self;
      row->bios_present = g_lnch_lan_slot_bios[i].present;
      row->can_scph1001 = g_lnch_lan_slot_bios[i].can_scph1001;
      row->prefer_openbios = g_lnch_lan_slot_bios[i].prefer_openbios;
      row->card_capable = g_lnch_lan_slot_memcard[i].present;
      row->card_present = g_lnch_lan_slot_memcard[i].has_card;
      row->card_offered = g_lnch_lan_slot_memcard[i].share;
      return 1;
    }
    return 0;
  }
  PsxLobbyMember m{};
  if (!psx_lobby_member_get(index, &m)) return 0;
  row->slot = m.slot;
  copy_field(row->display_name, m.display_name);
  copy_field(row->account, m.account);
  row->ready = m.ready;
  // The host by its player id when both are known; else seat 0 is the host.
  const char* host = psx_lobby_host_player_id();
  row->is_host = host[0] && m.player_id[0] ? psx_lobby_member_is_host(&m) : m.slot == 0;
  row->latency_ms = psx_lobby_member_latency_ms(m.slot);
  const char* me = psx_lobby_player_id();
  // Both ids must be non-empty, or two unknown ids would compare equal and mark a stranger as this
  // player.
  row->is_self = me && me[0] && m.player_id[0] && std::strcmp(me, m.player_id) == 0;
  row->bios_present = m.bios_present;
  row->can_scph1001 = m.bios_can_scph1001;
  row->prefer_openbios = m.bios_prefer_openbios;
  row->is_spectator = m.is_spectator;
  row->card_capable = m.memcard_present;
  row->card_present = m.memcard_has_card;
  row->card_offered = m.memcard_share;
  copy_field(row->country, m.country);
  return 1;
}

int ae_np_move_member(void*, int from, int to) {
  // A move onto the same seat or a negative seat is refused for both kinds of room before either
  // is asked.
  if (from == to || from < 0 || to < 0) return -1;
  if (g_lnch_hosting_lan) return ae_np_lan_move(from, to);
  if (g_lnch_joined_lan || !psx_lobby_in_lobby() || !psx_lobby_is_host()) return -1;
  return psx_lobby_move_member(from, to);
}

int ae_np_kick_member(void*, int seat) {
  if (g_lnch_hosting_lan) return ae_np_lan_kick(seat);
  // Online, only the host inside its room gets through; a LAN guest never does.
  if (g_lnch_joined_lan || !psx_lobby_in_lobby() || !psx_lobby_is_host()) return -1;
  return psx_lobby_kick(seat);
}

int ae_np_seat_move_self(void*, int seat) {
  if (ae_np_lan_mode()) return ae_np_lan_seat_move_self(seat);
  return psx_lobby_seat_move_self(seat);
}
int ae_np_seat_swap_request(void*, int seat) {
  if (ae_np_lan_mode()) return ae_np_lan_swap_request(seat);
  return psx_lobby_seat_swap_request(seat);
}
int ae_np_seat_swap_incoming(void*, char* name, size_t size, int* from_seat) {
  if (!ae_np_lan_mode()) return psx_lobby_seat_swap_incoming(name, size, from_seat);
  // Without a waiting question the caller's name and seat stay untouched; both are optional when
  // there is one.
  if (!g_lnch_lan_swap.pending) return 0;
  if (name && size) copy_out(name, size, g_lnch_lan_swap.requester_name);
  if (from_seat) *from_seat = g_lnch_lan_swap.from_slot;
  return 1;
}
int ae_np_seat_swap_respond(void*, int accept) {
  if (ae_np_lan_mode()) return ae_np_lan_swap_respond(accept);
  return psx_lobby_seat_swap_respond(accept);
}
int ae_np_seat_swap_outgoing(void*) {
  return ae_np_lan_mode() ? g_lnch_lan_swap.result : psx_lobby_seat_swap_outgoing();
}
// Clears a finished answer, accepted (2) or refused (-1), so it is shown once. In a LAN room a
// request still waiting (1) stays, since its answer has yet to come.
void ae_np_seat_swap_clear(void*) {
  if (!ae_np_lan_mode()) {
    psx_lobby_seat_swap_clear();
  } else if (g_lnch_lan_swap.result != 1) {
    g_lnch_lan_swap.result = 0;
  }
}

// Always 0 in a LAN room, where ready is not tracked and ae_np_set_ready refuses the call.
int ae_np_local_ready(void*) { return !ae_np_lan_mode() && psx_lobby_local_ready() ? 1 : 0; }
int ae_np_all_ready(void*) { return !ae_np_lan_mode() && psx_lobby_all_ready() ? 1 : 0; }
int ae_np_set_ready(void*, int ready) {
  if (ae_np_lan_mode()) return -1;
  // Ready goes out with what this machine brings now.
  if (ready) {
    ae_np_refresh_bios_offer(nullptr);
    ae_np_refresh_mod_offer();
  }
  return psx_lobby_set_ready(ready ? 1 : 0);
}

const char* ae_np_last_error(void*) {
  const char* e = psx_lobby_last_error();
  // An empty error text becomes null, so the launcher needs a single test.
  return e && e[0] ? e : nullptr;
}
void ae_np_clear_last_error(void*) { psx_lobby_set_last_error(nullptr); }

// ---- Start and the launch record

int ae_np_request_start(void*, const ZelvarLauncherCSettings* settings) {
  if (g_lnch_hosting_lan) return ae_np_lan_request_start(settings);
  if (g_lnch_joined_lan || !psx_lobby_is_host()) return -1;
  // An empty BIOS path in the settings is passed on as null, the same as having no settings.
  ae_np_refresh_bios_offer(settings && settings->bios_path[0] ? settings->bios_path : nullptr);
  ae_np_refresh_mod_offer();
  psx_lobby_set_ready(1);
  PsxLobbyMatchCaps caps = ae_np_caps_with_mod_plan(settings);
  // The second player's card is everyone's slot 2 only when that player
  // offers it.
  const bool guest_card = g_lnch_guest_memcard && psx_lobby_seat1_shares_memcard();
  std::printf("kestralon: lobby guest memcard (P2 card as slot 2) = %s\n", guest_card ? "on" : "off");
  std::fflush(stdout);
  char token[16] = "", error[192] = "";
  uint32_t crc = 0;
  // Refusing here also drops the session token, so a BIOS settled for an earlier match cannot
  // carry over into the next one.
  if (psx_lobby_settle_session_bios(token, sizeof token, &crc, error, sizeof error) != 0) {
    std::printf("kestralon: lobby start refused: %s\n", error);
    std::fflush(stdout);
    psx_lobby_set_last_error(error);
    ae_np_set_session_bios_token(nullptr, 0);
    return -1;
  }
  // A failed plan was noted while the caps were built; stopping here leaves the session token
  // unset and sends no start.
  if (!g_lnch_mod_plan_error.empty()) return -1;
  ae_np_set_session_bios_token(token[0] ? token : "openbios", crc);
  ae_np_log_settled_bios("lobby");
  // Separate from the host's option: it is the outcome for this match, on only if the second
  // player offers a card too, and ae_np_fill_launch reads it on every peer.
  caps.guest_memcard_active = guest_card ? 1 : 0;
  return psx_lobby_request_start(&caps);
}

int ae_np_launch_pending(void*) {
  if (!ae_np_lan_mode()) return psx_lobby_launch_pending() ? 1 : 0;
  // A finished LAN record is written straight into the pending launch, from where
  // ae_np_fill_launch takes it. The online client is asked as well when there is none.
  if (ae_np_lan_launch_pending(&g_lnch_pending_direct_launch)) return 1;
  return psx_lobby_launch_pending() ? 1 : 0;
}

// Runs when an online launch is about to be cleared; null means that nobody needs it.
int (*g_ae_np_ice_stash_hook)() = nullptr;

void ae_np_clear_launch_pending(void*) {
  // The hook must run before the clearing below, while the online launch is still pending. A LAN
  // record does not call it.
  if (!g_lnch_pending_direct_launch.valid && psx_lobby_launch_pending() && g_ae_np_ice_stash_hook)
    g_ae_np_ice_stash_hook();
  g_lnch_pending_direct_launch = ZelvarLauncherCNetplayLaunch{};
  psx_lobby_clear_launch_pending();
}

// Splits at the last colon and resolves the host part. Malformed text gives -1 without a look-up;
// otherwise the result is that of the resolver.
int netplay_hostport_addr(const char* text, sockaddr_in* out) {
  if (!text || !out) return -1;
  const char* colon = std::strrchr(text, ':');
  if (!colon) return -1;
  const size_t host_len = static_cast<size_t>(colon - text);
  const char* port_text = colon + 1;
  // A host of 127 characters just fits the 128-byte buffer below with its terminator.
  if (host_len > 127 || !*port_text) return -1;
  unsigned long port = 0;
  for (const char* c = port_text; *c; ++c) {
    if (*c < '0' || *c > '9') return -1;
    port = port * 10 + static_cast<unsigned long>(*c - '0');
    // Testing after each digit stops a long number before it can overflow: "70000" is refused at
    // its fifth digit.
    if (port > 65535) return -1;
  }
  char host[128];
  std::memcpy(host, text, host_len);
  host[host_len] = '\0';
  return znet_os_resolve_sockaddr(host, static_cast<uint16_t>(port), out);
}

// Turns the room's join info, caps and member list into the record a match starts from. It returns
// 0 and leaves the caller's record untouched whenever a needed part is missing, so the launcher
// can ask again.
int ae_np_fill_launch(void*, ZelvarLauncherCNetplayLaunch* out) {
  if (!out) return 0;
  if (g_lnch_pending_direct_launch.valid) {
    *out = g_lnch_pending_direct_launch;
    return 1;
  }
  const PsxLobbyJoinInfo* j = psx_lobby_join_info();
  const PsxLobbyMatchCaps* k = room_caps();
  if (!j || !j->valid || !k) return 0;
  const bool is_host = psx_lobby_is_host() != 0;
  ZelvarLauncherCNetplayLaunch l{};
  l.valid = 1;
  l.slot = j->local_slot;
  l.relay_slot = 0;
  l.spectator = j->local_is_spectator ? 1 : 0;
  int extra_seat = 0;
  if (j->host_spectates) {
    // The host runs the match from the spectator table: one more seat, and
    // the host itself is session slot 0.
    l.host_spectates = 1;
    extra_seat = 1;
    // Clearing the spectator mark sends a spectating host through the player path below, so it
    // needs no spectator relay slot.
    if (is_host) l.slot = l.spectator = 0;
  }
  if (l.spectator) {
    l.relay_slot = psx_lobby_local_wire_slot();
    // Slot 0 or below cannot be a spectator's, so without a published slot there is nothing to
    // connect to and the launch is refused.
    if (l.relay_slot <= 0) {
      std::fprintf(stderr,
                   "netplay: refusing to launch as a spectator - the host published no spectator relay slot "
                   "(lobby seat %d)\n",
                   j->local_slot);
      return 0;
    }
  }
  l.input_player = -1;
  copy_field(l.bind, j->local_bind);
  copy_field(l.peer, j->peer_endpoint);
  l.session_id = static_cast<uint32_t>(j->session_id);
  l.input_delay = k->input_delay;
  // The room's value comes from another machine, so it is brought into 2 to 16 here again: 1
  // becomes 2 and 20 becomes 16.
  l.prediction = clampi(k->input_prediction, 2, 16);
  // A room of 4 slots gives 2 seats, and 3 when the host spectates. The mod runtime's limit is
  // used only when the join info has no usable count.
  l.seats = extra_seat +
            std::min(2, j->max_slots >= 2 ? j->max_slots
                                          : KestralonV4::mod_runtime_netplay_player_limit(std::max(2, g_lnch_game_players)));
  // Filled with seats 0 to 7 only, and the loop stops at eight entries, so a bad member list
  // cannot run past the array.
  int seats[8];
  int n = 0, host_seat = -1, local_seat = -1;
  const char* me = psx_lobby_player_id();
  const char* host_id = psx_lobby_host_player_id();
  PsxLobbyMember m{};
  for (int i = 0; i < psx_lobby_member_count() && n < 8; ++i) {
    // Spectators have no controller seat and would shift the session slots of the players if they
    // were counted.
    if (!psx_lobby_member_get(i, &m) || m.is_spectator || m.slot < 0 || m.slot > 7) continue;
    seats[n++] = m.slot;
    // Seats are matched by player id, since players may have moved and the seat number alone does
    // not tell who sits there. A seat not found stays at -1.
    if (host_seat < 0 && host_id[0] && std::strcmp(m.player_id, host_id) == 0) host_seat = m.slot;
    if (local_seat < 0 && me[0] && std::strcmp(m.player_id, me) == 0) local_seat = m.slot;
  }
  // A player missing from the list falls back to the seat from the join info; a spectator stays
  // without one.
  if (local_seat < 0) local_seat = l.spectator ? -1 : j->local_slot;
  AeSlotPlan plan{};
  // Maps the occupied lobby seats to session slots. Every peer must feed it the same seats and
  // host seat, or they would disagree about who has which slot.
  ae_np_plan_session_slots(seats, n, host_seat, local_seat, is_host ? 1 : 0, &plan);
  if (!l.spectator) {
    if (plan.local_slot < 0) {
      std::fprintf(stderr,
                   "netplay: this peer (seat %d) is not in the start's seat table - refusing to launch\n",
                   j->local_slot);
      return 0;
    }
    l.slot = plan.local_slot;
  }
  l.players = plan.slot_count;
  // Never fewer seats than players, in case the member list holds more than the room's count said.
  l.seats = std::max(l.seats, l.players);
  l.occupied_mask = plan.occupied_mask;
  l.port_map_valid = 1;
  // Keeps the lobby seat behind each session slot, so a player's port can follow the seat even
  // where the slot number differs.
  for (int i = 0; i < 9; ++i) l.port_of_slot[i] = plan.seat_of_slot[i];
  const bool lan = ae_np_lan_mode();
  // The input relay is forced only in a room without a LAN, host or ICE transport, and only when
  // the caps ask for it.
  if (lan || j->transport_host || j->transport_ice || !k->force_input_relay) {
    l.force_input_relay = 0;
    l.host_relay = j->transport_host ? 1 : 0;
    if (!j->transport_host && !j->transport_ice && !lan && j->host_endpoint[0] &&
        std::strcmp(j->host_endpoint, j->guest_endpoint) == 0) {
      // The same endpoint for host and guest is taken to mean that both were given a shared relay
      // address, so the relay is used although the caps did not ask for it.
      l.force_input_relay = 1;
      std::fprintf(stderr, "kestralon: launch force_input_relay inferred (host_endpoint==guest_endpoint=%s)\n",
                   j->host_endpoint);
    }
  } else {
    l.force_input_relay = 1;
    l.host_relay = 0;
  }
  l.force_turn = k->force_turn ? 1 : 0;
  l.rollback = k->rollback ? 1 : 0;
  l.guest_memcard = k->guest_memcard_active ? 1 : 0;
  // An empty name in the caps leaves the token set earlier on this machine in place.
  if (k->session_bios[0]) ae_np_set_session_bios_token(k->session_bios, k->session_bios_crc);
  *out = l;
  return 1;
}

int ae_np_ingest_launch(void*, const char* text, char* error, size_t error_size) {
  return psx_lobby_ingest_record(text, error, error_size);
}

// ---- Match options

int ae_np_input_delay_get(void*) {
  // In an online room the player sees the room's value, which is the host's choice, limited to the
  // range the setter allows; elsewhere the local choice shows.
  if (!ae_np_lan_mode())
    if (const PsxLobbyMatchCaps* c = room_caps(); c && in_online_room()) return clampi(c->input_delay, 2, 20);
  return g_lnch_lobby_input_delay;
}
int ae_np_input_delay_set(void*, int v) {
  // Limited before it is stored and published: 25 becomes 20 and 0 becomes 2.
  g_lnch_lobby_input_delay = clampi(v, 2, 20);
  push_match_caps();
  return 0;
}
int ae_np_input_prediction_get(void*) {
  if (!ae_np_lan_mode())
    if (const PsxLobbyMatchCaps* c = room_caps(); c && in_online_room()) return clampi(c->input_prediction, 2, 16);
  return g_lnch_lobby_input_prediction;
}
int ae_np_input_prediction_set(void*, int v) {
  g_lnch_lobby_input_prediction = clampi(v, 2, 16);
  push_match_caps();
  return 0;
}
int ae_np_force_input_relay_get(void*) {
  if (!ae_np_lan_mode())
    if (const PsxLobbyMatchCaps* c = room_caps(); c && in_online_room()) return c->force_input_relay ? 1 : 0;
  return g_lnch_force_input_relay ? 1 : 0;
}
int ae_np_force_input_relay_set(void*, int v) {
  g_lnch_force_input_relay = v ? 1 : 0;
  push_match_caps();
  return 0;
}
int ae_np_force_turn_get(void*) {
  if (!ae_np_lan_mode())
    if (const PsxLobbyMatchCaps* c = room_caps(); c && in_online_room()) return c->force_turn ? 1 : 0;
  return g_lnch_force_turn ? 1 : 0;
}
int ae_np_force_turn_set(void*, int v) {
  // Reports success without storing anything, so the online choice survives a stay in a LAN room.
  if (ae_np_lan_mode()) return 0;
  g_lnch_force_turn = v ? 1 : 0;
  push_match_caps();
  return 0;
}
int ae_np_rollback_get(void*) {
  // A mod set without rollback support wins over both the room's value and the stored one, so the
  // option shows as off.
  if (!psx_mod_netplay_rollback_supported()) return 0;
  if (!ae_np_lan_mode())
    if (const PsxLobbyMatchCaps* c = room_caps(); c && in_online_room()) return c->rollback ? 1 : 0;
  return g_lnch_rollback ? 1 : 0;
}
int ae_np_rollback_set(void*, int v) {
  // Asking for rollback where it is not supported stores 0, so the published caps never offer it.
  g_lnch_rollback = v && psx_mod_netplay_rollback_supported() ? 1 : 0;
  push_match_caps();
  return 0;
}
int ae_np_multitap_analog_get(void*) {
  // Forced digital pads come first, before even the room's own setting.
  if (g_force_digital_pads) return 0;
  if (!ae_np_lan_mode())
    if (const PsxLobbyMatchCaps* c = room_caps(); c && in_online_room()) return c->multitap_analog ? 1 : 0;
  return g_lnch_multitap_analog ? 1 : 0;
}
int ae_np_multitap_analog_set(void*, int v) {
  g_lnch_multitap_analog = v && !g_force_digital_pads ? 1 : 0;
  push_match_caps();
  return 0;
}
int ae_np_relay_host_get(void*) {
  if (ae_np_lan_mode()) return 0;
  if (const PsxLobbyMatchCaps* c = room_caps(); c && in_online_room()) return c->relay ? 1 : 0;
  return g_lnch_relay_host ? 1 : 0;
}
int ae_np_relay_host_set(void*, int v) {
  g_lnch_relay_host = v ? 1 : 0;
  // The client gets the preference in a LAN room as well, ready for the next online room; the caps
  // go out only outside LAN mode.
  psx_lobby_set_relay_host_pref(g_lnch_relay_host);
  if (!ae_np_lan_mode()) push_match_caps();
  return 0;
}
int ae_np_relay_via_ice_get(void*) {
  // A program that cannot run ICE offers no relay over it, whatever was
  // chosen before.
  if (ae_np_lan_mode() || !psx_lobby_ice_available()) return 0;
  // Relaying over ICE counts only when the room relays at all, so a leftover ICE mark on a room
  // without relay shows as off.
  if (const PsxLobbyMatchCaps* c = room_caps(); c && in_online_room()) return c->relay && c->relay_via_ice ? 1 : 0;
  return g_lnch_relay_via_ice ? 1 : 0;
}
int ae_np_relay_via_ice_set(void*, int v) {
  g_lnch_relay_via_ice = v ? 1 : 0;
  psx_lobby_set_relay_via_ice_pref(g_lnch_relay_via_ice);
  if (!ae_np_lan_mode()) push_match_caps();
  return 0;
}
namespace {
// One ICE peer's state as the status line says it.
std::string ice_state_word(const ZNetHostIcePeerStatus& p) {
  if (p.ice_state == ZNET_ICE_COMPLETED) {
    // The length is bounded by the field's size, so a path that fills it without a terminator is
    // not read past its end.
    const std::string detail(p.path, strnlen(p.path, sizeof p.path));
    return detail.empty() ? "connected" : "connected (" + detail + ")";
  }
  return p.ice_state == ZNET_ICE_FAILED ? "failed" : "connecting";
}
// The most a formatted status line keeps, far past the longest one made here.
constexpr std::size_t kStatusLineMax = 511;
}  // namespace

// Makes the ICE text for a guest (mode 2) or a host (mode 1), and empty text for other modes,
// which sends ae_np_relay_status on to the host relay. The room argument is the size of the
// caller's buffer.
std::string ae_np_ice_status_line(const ZNetHostIceStatus& st, size_t room) {
  // Keeps the peer count within 0 to 8 before it is used as a bound for the list.
  const int n = std::min(std::max(st.peers_listed, 0), 8);
  if (st.mode == 2) {
    if (n == 0) return "Connecting to the host...";
    if (st.peers[0].ice_state == ZNET_ICE_FAILED)
      return "Connection to the host failed. Check that your firewall allows the game, then rejoin.";
    return "Connection to the host: " + ice_state_word(st.peers[0]) + ".";
  }
  if (st.mode != 1) return {};
  if (n == 0) return "Waiting for guests to connect through you...";
  std::string out;
  int connected = 0;
  for (int i = 0; i < n; ++i) {
    connected += st.peers[i].ice_state == ZNET_ICE_COMPLETED ? 1 : 0;
    // Seats count from 0 inside and from 1 on screen, so seat 0 reads "Seat 1".
    const std::string line = psx::format_text(kStatusLineMax, "%sSeat %d: %s", out.empty() ? "" : "\n",
                                              st.peers[i].seat + 1, ice_state_word(st.peers[i]).c_str());
    // Adds whole lines only and leaves a byte for the terminator: with a room of 32 and 20
    // characters so far, a line of 11 fits and one of 12 ends the list.
    if (out.size() + line.size() >= room) break;
    out += line;
  }
  const std::string tail =
      "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check its firewall.";
  // The hint appears only while a listed seat is not connected, and only if it fits whole.
  if (connected < n && out.size() + tail.size() < room) out += tail;
  return out;
}

// Makes the text for a room whose host carries the match: for a guest (mode 2) what the probe of
// the host's port found, for the host (mode 1) how far its port is. Other modes give empty text.
std::string ae_np_host_relay_line(const ZNetHostRelayStatus& st, int guests, int reachable) {
  if (st.mode == 2) {
    const std::string target(st.probe_target, strnlen(st.probe_target, sizeof st.probe_target));
    const std::string path(st.path, strnlen(st.path, sizeof st.path));
    // A missing path counts like a probe still running, so no failure is shown before there is a
    // result.
    if (st.probe_active || path.empty())
      return psx::format_text(kStatusLineMax, "The host carries the match. Checking you can reach %s...",
                              target.empty() ? "the host" : target.c_str());
    if (path == "direct")
      return psx::format_text(kStatusLineMax, "The host carries the match; you reach it directly (%s).",
                              target.c_str());
    return psx::format_text(kStatusLineMax,
                            "The host's port did not answer (%s): the lobby server will relay this match. Retrying.",
                            target.c_str());
  }
  if (st.mode != 1) return {};
  const std::string message(st.message, strnlen(st.message, sizeof st.message));
  // A port that could not be opened at all says why (and that it retries).
  if (!st.port_done && !(st.game_port == 0 && !message.empty())) {
    const std::string stage(st.stage, strnlen(st.stage, sizeof st.stage));
    return psx::format_text(kStatusLineMax, "You carry the match. Opening UDP port %u (%s)...",
                            static_cast<unsigned>(st.game_port), stage.empty() ? "starting" : stage.c_str());
  }
  const std::string endpoint(st.endpoint, strnlen(st.endpoint, sizeof st.endpoint));
  // An endpoint is what guests can be told to reach, so the count of guests is shown only once
  // there is one; until then the relay's own message stands.
  if (!endpoint.empty()) {
    const std::string method(st.method, strnlen(st.method, sizeof st.method));
    return psx::format_text(kStatusLineMax, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s",
                            endpoint.c_str(), method.c_str(), reachable, guests,
                            guests > 0 && reachable < guests
                                ? ". Any guest who cannot sends the match through the lobby server's relay."
                                : ".");
  }
  return message;
}

// Returns 0 with an empty buffer when there is nothing to say, 1 for an ICE text, and the relay's
// mode for a host relay text, so the number also tells the launcher which side it is on.
int ae_np_relay_status(void*, char* out, size_t size) {
  if (!out || !size) return 0;
  out[0] = '\0';
  if (!in_online_room()) return 0;
  ZNetHostIceStatus ice{};
  psx_lobby_host_ice_status(&ice);
  std::string line = ae_np_ice_status_line(ice, size);
  int result = 1;
  if (line.empty()) {
    // A room that relays over the host's ICE hub says so only through the
    // ICE line.
    if (const PsxLobbyMatchCaps* c = room_caps(); c && c->relay && c->relay_via_ice) return 0;
    ZNetHostRelayStatus relay{};
    psx_lobby_host_relay_status(&relay);
    int guests = 0, reachable = 0;
    PsxLobbyMember m{};
    // The loop runs only on a relaying host, since a guest's text needs no counts. Spectators and
    // the host itself are not counted as guests.
    for (int i = 0; relay.mode == 1 && i < psx_lobby_member_count(); ++i) {
      if (!psx_lobby_member_get(i, &m) || m.is_spectator || !std::strcmp(m.player_id, psx_lobby_player_id()))
        continue;
      ++guests;
      // A direct path counts only while it is fresh, so a guest who has lost contact drops out of
      // the number.
      reachable += !std::strcmp(m.path, "direct") && m.path_fresh ? 1 : 0;
    }
    line = ae_np_host_relay_line(relay, guests, reachable);
    result = relay.mode;
  }
  if (line.empty()) return 0;
  copy_out(out, size, line.c_str());
  return result;
}

// ---- Addresses

int ae_np_local_ip(void*, char* out, size_t size) {
  if (!out || !size) return 0;
  AeNpLocalAddress list[16];
  if (ae_np_collect_local_addresses(list, 16) == 0) {
    // The text can be shown as it is, while the result still says that there is no address.
    copy_out(out, size, "Unavailable");
    return 0;
  }
  copy_out(out, size, list[0].address);
  return 1;
}

int ae_np_local_address_get(void*, int index, ZelvarLauncherCNetplayLocalAddress* row) {
  if (!row || index < 0) return 0;
  *row = ZelvarLauncherCNetplayLocalAddress{};
  AeNpLocalAddress list[16];
  // The list is collected anew for every index, so an interface going down between two calls can
  // shift the entries; an index past the end gives 0.
  const int n = ae_np_collect_local_addresses(list, 16);
  if (index >= n) return 0;
  copy_field(row->address, list[index].address);
  copy_field(row->interface_name, list[index].interface_name);
  return row->address[0] ? 1 : 0;
}

// The launcher asks once per room screen and shows what it gets, so the
// call waits for the answer (each step bounded by three seconds).
int ae_np_external_ip(void*, char* out, size_t size) {
  if (!out || !size) return 0;
  out[0] = '\0';
  if (g_lnch_ip_echo_host.empty()) return 0;
  const std::string answer = fetch_ip_echo(g_lnch_ip_echo_host);
  if (answer.empty()) return 0;
  copy_out(out, size, answer.c_str());
  return 1;
}

// ---- Spectators, online players and server chat (online rooms only)

int ae_np_lobby_allow_spectators(void*) { return in_online_room() ? psx_lobby_allow_spectators() : 0; }
int ae_np_lobby_max_spectators(void*) { return in_online_room() ? psx_lobby_max_spectators() : 0; }
int ae_np_lobby_spectator_count(void*) { return in_online_room() ? psx_lobby_spectator_count() : 0; }
int ae_np_local_is_spectator(void*) { return in_online_room() ? psx_lobby_local_is_spectator() : 0; }
// -1 marks no slot, because 0 could be read as a real one.
int ae_np_spectator_slot(void*, int index) { return in_online_room() ? psx_lobby_spectator_slot(index) : -1; }
int ae_np_host_can_spectate(void*) { return in_online_room() && psx_lobby_is_host() ? 1 : 0; }

int ae_np_online_count(void*) { return psx_lobby_connected() ? psx_lobby_online_count() : 0; }
int ae_np_online_get(void*, int index, ZelvarLauncherCNetplayOnlinePlayer* row) {
  if (!row) return 0;
  PsxLobbyOnlinePlayer p{};
  if (!psx_lobby_online_get(index, &p)) return 0;
  *row = ZelvarLauncherCNetplayOnlinePlayer{};
  copy_field(row->display_name, p.display_name);
  copy_field(row->account, p.account);
  copy_field(row->country, p.country);
  copy_field(row->lobby_name, p.lobby_name);
  row->in_room = p.lobby_id[0] ? 1 : 0;
  row->hosting = p.hosting ? 1 : 0;
  const char* me = psx_lobby_player_id();
  // The tag is compared as the start of the player id, so tag "ab12" matches id "ab12cd". An empty
  // tag would match every id, hence the test before it.
  row->is_self = me && me[0] && p.tag[0] && std::strncmp(me, p.tag, std::strlen(p.tag)) == 0;
  return 1;
}
int ae_np_server_chat_send(void*, const char* text) {
  if (ae_np_lan_mode() || !psx_lobby_connected()) return -1;
  const std::string clean = ae_np_lan_chat_clean(text, true);
  // Text that is empty after cleaning, such as control bytes alone, is refused and not sent as a
  // blank line.
  return clean.empty() ? -1 : psx_lobby_send_server_chat(clean.c_str());
}
namespace {
// A lobby chat line as the launcher shows it.
void chat_row(const PsxLobbyChatLine& l, ZelvarLauncherCNetplayChatMessage* row) {
  copy_field(row->from, l.from);
  copy_field(row->text, l.text);
  copy_field(row->mid, l.mid);
  copy_field(row->account, l.from_account);
  row->is_self = l.is_self;
  row->system = l.system;
  row->seq = l.seq;
}
}  // namespace

int ae_np_server_chat_count(void*) { return ae_np_lan_mode() ? 0 : psx_lobby_server_chat_count(); }
int ae_np_server_chat_get(void*, int index, ZelvarLauncherCNetplayChatMessage* row) {
  PsxLobbyChatLine l{};
  // The row is reset only after the line was read, so a failed read leaves the caller's row alone.
  if (!row || !psx_lobby_server_chat_get(index, &l)) return 0;
  *row = ZelvarLauncherCNetplayChatMessage{};
  chat_row(l, row);
  return 1;
}
int ae_np_chat_report(void*, const char* const* mids, int count, const char* reason, const char* note) {
  if (ae_np_lan_mode()) return -1;
  return psx_lobby_report_chat(mids, count, reason, note);
}

// ---- Chat, account and automatch

namespace {
// A new room starts with an empty chat: the ring empties when the player
// enters or leaves a room.
int g_lnch_chat_was_seated = 0;
// Compares being seated now with the last call and empties the LAN ring when that changed. Sending
// and counting both run it first, so a count never includes lines from before the change.
void chat_seating_rule() {
  const int seated = g_lnch_hosting_lan || g_lnch_joined_lan || psx_lobby_in_lobby() ? 1 : 0;
  if (seated == g_lnch_chat_was_seated) return;
  g_lnch_lan_chat_head = g_lnch_lan_chat_count = 0;
  // Numbering goes on from the last line, so the launcher can tell new lines from old ones: after
  // sequence 12 the first line of the emptied ring shows as 13.
  g_lnch_lan_chat_seq_base = g_lnch_lan_chat_seq + 1;
  g_lnch_chat_was_seated = seated;
}
}  // namespace

int ae_np_chat_send(void*, const char* text) {
  // Must run before the line is added, or the emptying on entering a room would take the player's
  // own first line with it.
  chat_seating_rule();
  const std::string clean = ae_np_lan_chat_clean(text, true);
  if (clean.empty()) return -1;
  if (ae_np_lan_mode()) return ae_np_lan_chat_send(clean);
  return psx_lobby_send_chat(clean.c_str());
}
int ae_np_chat_count(void*) {
  chat_seating_rule();
  return ae_np_lan_mode() ? g_lnch_lan_chat_count : psx_lobby_chat_count();
}
int ae_np_chat_get(void*, int index, ZelvarLauncherCNetplayChatMessage* row) {
  if (!row) return 0;
  *row = ZelvarLauncherCNetplayChatMessage{};
  if (ae_np_lan_mode()) {
    if (index < 0 || index >= g_lnch_lan_chat_count) return 0;
    // The head is the oldest line and index 0 starts there; with the head at 60, index 10 wraps to
    // place 6 of the 64.
    const AeLanChatLine& l = g_lnch_lan_chat[(g_lnch_lan_chat_head + index) % 64];
    copy_field(row->from, l.name);
    copy_field(row->text, l.text);
    row->system = l.system;
    row->is_self = std::strcmp(l.player_id, ae_np_lan_local_player_id()) == 0;
    // The sum is made unsigned so that it wraps instead of overflowing a signed number.
    row->seq = static_cast<int32_t>(static_cast<uint32_t>(index) + g_lnch_lan_chat_seq_base);
    return 1;
  }
  PsxLobbyChatLine l{};
  if (!psx_lobby_chat_get(index, &l)) return 0;
  chat_row(l, row);
  return 1;
}

int ae_np_account_available(void*) { return znet_account_available() ? 1 : 0; }
int ae_np_account_login_begin(void*) {
  const int r = znet_account_login_begin();
  std::fprintf(stderr, "netplay.account: sign-in request accepted=%d\n", r);
  return r;
}
int ae_np_account_state(void*) {
  // Remembers the last state so that a line is logged on a change only, not on every poll; state 3
  // adds the error text.
  static int last = -1000;
  const int state = znet_account_state();
  if (state != last) {
    last = state;
    std::fprintf(stderr, "netplay.account: state=%d\n", state);
    if (state == 3) std::fprintf(stderr, "netplay.account: failure=%s\n", znet_account_error().c_str());
  }
  return state;
}
const char* ae_np_account_handle(void*) { return (s_account_text[0] = znet_account_handle()).c_str(); }
const char* ae_np_account_username(void*) { return (s_account_text[1] = znet_account_username()).c_str(); }
const char* ae_np_account_error(void*) { return (s_account_text[2] = znet_account_error()).c_str(); }
int ae_np_account_sign_out(void*) { return znet_account_sign_out(); }
int ae_np_account_set_handle(void*, const char* handle) { return znet_account_set_handle(handle); }

int ae_np_automatch_available(void*) {
  if (ae_np_lan_mode() || !psx_lobby_connected()) return 0;
  // The question has a side effect: while no rulesets are known it also asks the server for them,
  // so a later call can answer yes.
  if (psx_lobby_automatch_ruleset_count() == 0) psx_lobby_automatch_request_rulesets();
  return psx_lobby_automatch_available() ? 1 : 0;
}
int ae_np_automatch_ruleset_count(void*) { return psx_lobby_automatch_ruleset_count(); }
int ae_np_automatch_queue(void*, const char* id) {
  if (ae_np_lan_mode() || !psx_lobby_connected()) return -1;
  // Any result that is not negative counts as queued and becomes 0; every failure becomes -1.
  return psx_lobby_automatch_queue(id, 0, nullptr) < 0 ? -1 : 0;
}
void ae_np_automatch_cancel(void*) { psx_lobby_automatch_cancel(); }
int ae_np_automatch_state(void*) { return psx_lobby_automatch_state(); }
int ae_np_automatch_queued_secs(void*) { return psx_lobby_automatch_queued_secs(); }
int ae_np_automatch_pool(void*) { return psx_lobby_automatch_pool(); }
int ae_np_allow_spectators_get(void*) { return psx_lobby_allow_spectators_pref(); }
int ae_np_allow_spectators_set(void*, int allow) {
  if (ae_np_lan_mode()) return -1;
  psx_lobby_set_allow_spectators(allow);
  return 0;
}
int ae_np_set_blocks(void*, const char* accounts) { return ae_np_lan_mode() ? -1 : psx_lobby_set_blocks(accounts); }
int ae_np_automatch_accept(void*, int accept) { return psx_lobby_automatch_accept(accept ? 1 : 0); }
const char* ae_np_automatch_error(void*) { return psx_lobby_automatch_error(); }

int ae_np_automatch_ruleset_get(void*, int index, ZelvarLauncherCNetplayRuleset* row) {
  PsxLobbyAutomatchRuleset r{};
  if (!row || !psx_lobby_automatch_ruleset_get(index, &r)) return 0;
  *row = ZelvarLauncherCNetplayRuleset{};
  copy_field(row->id, r.id);
  copy_field(row->label, r.label);
  copy_field(row->caps_summary, r.caps_summary);
  copy_field(row->game_version, r.game_version);
  // A ruleset without a usable slot count shows as one for two players.
  row->max_slots = r.max_slots > 0 ? r.max_slots : 2;
  return 1;
}

int ae_np_automatch_found_get(void*, ZelvarLauncherCNetplayFound* row) {
  PsxLobbyAutomatchFound f{};
  // With no match found the row stays as it was, so the launcher must go by the result and not by
  // the row's content.
  if (!row || !psx_lobby_automatch_found_get(&f)) return 0;
  *row = ZelvarLauncherCNetplayFound{};
  copy_field(row->opponent_handle, f.handle);
  copy_field(row->opponent_account, f.discord_username);
  copy_field(row->opponent_country, f.country);
  copy_field(row->ruleset_label, f.ruleset_label);
  row->est_rtt_ms = f.est_rtt_ms;
  row->seconds_left = f.accept_secs;
  return 1;
}

// The netplay driver's session start, transport choice, shutdown, cold reset
// and status queries: a PsxNetplayConfig becomes a running session of the
// netplay library over LAN UDP, peer-to-peer ICE or the host's ICE hub, with
// the content identity, the admission scheduler and (in rollback mode) the
// rollback engine bound, and the pads prepared. Emulation thread only.
#include "net/game/psx_netplay.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/cpu_affinity.h"
#include "core/interrupts_delivery.h"
#include "exec/overlay_loader.h"
#include "input/memcard.h"
#include "input/sio.h"
#include "mods/runtime/mod_runtime.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_host_link.h"
#include "net/game/netplay_ice_hub.h"
#include "net/game/netplay_savestate.h"
#include "net/game/netplay_session.h"
#include "net/game/netplay_state_link.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb.h"
#include "net/game/psx_pad_io.h"
#include "net/lobby/psx_lobby.h"
#include "net/znet/znet_os.h"

// clear_record_keep_cpu wipes this record bytewise, so its fields have to stay plain data for
// which all-zero bytes are a valid idle state. Other modules hold pointers into it while a session
// is bound.
PsxNetplayDriver g_np;
int32_t g_np_port_of_slot[3] = {-1, -1, -1};
int g_np_port_map_valid = 0;
int g_np_host_spectates = 0;
uint32_t g_np_peer_seats = 0;
int g_np_slot_count = 0;
int g_psx_netplay_session_attached = 0;

namespace {

// These four describe the last session that completed its start. Shutdown does not touch them, so
// a status query after the match still reports it.
char g_np_diag_arch[24] = "off";
int g_np_diag_max_players = 0;
int g_np_diag_players = 0;
int g_np_diag_configured = 0;
uint32_t s_sessions_started = 0;
// Allocated by the first psx_netplay_set_data_dir and not freed, so no static destructor can take
// the path away while the process is exiting.
std::string* s_data_dir = nullptr;

// A variable that is set but empty counts as unset, so callers test one pointer only.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

void copy_text(char* out, std::size_t size, const char* text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

// The force-TURN switch: "0" off, empty keeps the configured value, anything
// else on; unset keeps it.
int effective_force_turn(int configured) {
  const char* v = std::getenv("PSX_NET_FORCE_TURN");
  if (!v || !*v) return configured ? 1 : 0;
  return v[0] == '0' ? 0 : 1;
}

void host_on_signal(const ZNetIceSignal* signal, void*) {
  if (signal) psx_lobby_send_signal(static_cast<int>(signal->kind), signal->flag, signal->text);
}

bool in_lobby_room() { return psx_lobby_connected() && psx_lobby_in_lobby(); }

// Starts the ICE path's agent with the STUN and TURN settings; a negative
// start code on failure (the session is destroyed by the caller).
int start_ice_path(const PsxNetplayConfig& c) {
  // The servers are settled in three layers, later ones overwriting earlier ones: the built-in
  // STUN server, then the lobby's credentials, then the PSX_NET_* variables. TURN starts out
  // cleared because g_np keeps these buffers between steps and a leftover name would look
  // configured.
  g_np.stun_port = 19302;
  copy_text(g_np.stun_host, sizeof g_np.stun_host, ZNET_DEFAULT_STUN_HOST);
  g_np.turn_host[0] = g_np.turn_user[0] = g_np.turn_pass[0] = '\0';
  g_np.turn_port = 0;
  g_np.turn_configured = 0;
  ZNetIpv4Entry addresses[8];
  const int n = znet_ipv4_enumerate(addresses, 8);
  copy_text(g_np.ice_bind, sizeof g_np.ice_bind, n > 0 ? addresses[0].address : "");
  if (psx_lobby_connected()) {
    const PsxLobbyTurnCredentials* t = psx_lobby_turn_credentials();
    if (!t || !t->valid) {
      psx_lobby_request_turn_credentials();
      // Waits for the reply at most 200 times 10 ms, about two seconds, and blocks the calling
      // thread meanwhile. The lobby has to be pumped in each turn, since this thread does nothing
      // else that could take the answer in.
      for (int i = 0; i < 200; ++i) {
        psx_lobby_pump();
        t = psx_lobby_turn_credentials();
        if (t && t->valid) break;
        znet_os_sleep_micros(10000);
      }
    }
    if (t && t->valid) {
      // The lobby may send TURN data without a STUN host, and then the built-in STUN server stays.
      // A port below 1 becomes 3478, the standard port of both protocols.
      if (t->stun_host[0]) {
        copy_text(g_np.stun_host, sizeof g_np.stun_host, t->stun_host);
        g_np.stun_port = static_cast<uint16_t>(t->stun_port < 1 ? 3478 : t->stun_port);
      }
      copy_text(g_np.turn_host, sizeof g_np.turn_host, t->turn_host);
      copy_text(g_np.turn_user, sizeof g_np.turn_user, t->username);
      copy_text(g_np.turn_pass, sizeof g_np.turn_pass, t->password);
      g_np.turn_port = static_cast<uint16_t>(t->turn_port < 1 ? 3478 : t->turn_port);
      g_np.turn_configured = 1;
    }
  }
  // PSX_NET_STUN_PORT counts only together with the host variable. A host given alone keeps the
  // port chosen so far, for example 19302 when the lobby named no STUN server.
  if (const char* host = env_value("PSX_NET_STUN_HOST")) {
    copy_text(g_np.stun_host, sizeof g_np.stun_host, host);
    if (const char* port = env_value("PSX_NET_STUN_PORT"))
      g_np.stun_port = static_cast<uint16_t>(std::strtoul(port, nullptr, 10));
    else if (g_np.stun_port == 0)
      g_np.stun_port = 3478;
  }
  const char* th = env_value("PSX_NET_TURN_HOST");
  const char* tu = env_value("PSX_NET_TURN_USER");
  const char* tp = env_value("PSX_NET_TURN_PASS");
  // Host, user and password replace the lobby's values only as a complete set. With one of them
  // missing all three are ignored, so credentials from two sources are not mixed.
  if (th && tu && tp) {
    copy_text(g_np.turn_host, sizeof g_np.turn_host, th);
    copy_text(g_np.turn_user, sizeof g_np.turn_user, tu);
    copy_text(g_np.turn_pass, sizeof g_np.turn_pass, tp);
    const char* port = env_value("PSX_NET_TURN_PORT");
    g_np.turn_port = static_cast<uint16_t>(port ? std::strtoul(port, nullptr, 10) : 3478);
    g_np.turn_configured = 1;
  }
  const char* stun_text = g_np.stun_host[0] ? g_np.stun_host : "(default)";
  const char* bind_text = g_np.ice_bind[0] ? g_np.ice_bind : "(any)";
  if (g_np.turn_configured) {
    // The user name travels in the clear in every TURN request anyway; the
    // password is never logged.
    std::fprintf(stderr, "psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", stun_text, g_np.stun_port,
                 g_np.turn_host, g_np.turn_port, g_np.turn_user, bind_text);
  } else {
    std::fprintf(stderr,
                 "psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s — online QarN requires Coturn (lobby "
                 "get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
                 stun_text, g_np.stun_port, bind_text);
    const char* allow = std::getenv("PSX_NET_ALLOW_STUN_ONLY");
    // Without TURN the start ends here with -4 unless the variable is non-empty and does not begin
    // with 0: "1" goes on with STUN only, while "" and "0" are refused.
    if (!(allow && allow[0] && allow[0] != '0')) return -4;
  }
  int force_relay = 0;
  if (effective_force_turn(static_cast<int>(c.force_turn))) {
    if (!g_np.turn_configured) {
      std::fprintf(stderr,
                   "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                   "PSX_NET_TURN_*)\n");
      return -4;
    }
    force_relay = 1;
    std::fprintf(stderr, "psx_netplay: FORCE_TURN — ICE will use relay-only candidates (host match_caps / all peers)\n");
  }
  ZNetIceConfig ice{};
  // The pointers lead into g_np rather than to locals of this function, so the strings outlive the
  // call and last until the record is cleared or refilled.
  ice.stun_host = g_np.stun_host;
  ice.stun_port = g_np.stun_port;
  ice.turn_host = g_np.turn_configured ? g_np.turn_host : nullptr;
  ice.turn_port = g_np.turn_port;
  ice.turn_user = g_np.turn_configured ? g_np.turn_user : nullptr;
  ice.turn_password = g_np.turn_configured ? g_np.turn_pass : nullptr;
  ice.bind_address = g_np.ice_bind[0] ? g_np.ice_bind : nullptr;
  ice.local_port = 0;
  // ICE wants one controlling agent per pair. Seat 0 takes that role and the other seats are
  // controlled, so two peers reach opposite answers without talking to each other.
  ice.controlling = (g_np.local_slot == 0 && !g_np.spectator) ? 1 : 0;
  ice.force_relay = static_cast<uint8_t>(force_relay);
  if (znet_session_start_ice(g_np.session, &ice) != 0) {
    std::fprintf(stderr, "psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
    return -4;
  }
  return 0;
}

void destroy_session() {
  if (g_np.session) znet_session_destroy(g_np.session);
  g_np.session = nullptr;
}

// Refuses the hub path: destroys every stashed agent, tells the lobby.
int refuse_hub(const char* text) {
  np_ice_stash_clear(true);
  std::fprintf(stderr, "psx_netplay: host relay over ICE refused: %s\n", text);
  psx_lobby_set_last_error(text);
  return -5;
}

// Ownership of the connected agents moves from the stash, through locals, to the session. Up to
// np_ice_stash_clear(false) a failure can go through refuse_hub, which destroys what the stash
// holds. After it the stash is empty, so each failure return has to destroy the agents itself. The
// result is 0, or -5 for a refusal, -2 when no session could be created and -6 when adopting
// failed.
int start_hub_path(const PsxNetplayConfig& c, const ZNetSessionConfig& sc, const ZNetSessionCallbacks& cb) {
  std::fprintf(stderr,
               "psx_netplay: host relay over ICE - adopting the waiting room's connected agents (no UDP bind, no "
               "dial)\n");
  if (g_np.spectator) return refuse_hub("spectators are not on the ICE host-relay path");
  // A stash that is already held is used as it is; the lobby is asked to hand its agents over only
  // when there is none.
  if (!psx_netplay_ice_stash_held() && !psx_netplay_ice_stash_from_lobby())
    return refuse_hub("no ICE connection was handed over for this launch");
  char why[96];
  if (g_np_ice_stash.is_host) {
    // The role recorded in the stash and the seat in the config must agree: the host's stash goes
    // with slot 0, and a guest's stash with any other slot. Otherwise two machines could both act
    // as seat 0.
    if (g_np.local_slot != 0) {
      std::snprintf(why, sizeof why, "host launch with a non-host seat (%d)", g_np.local_slot);
      return refuse_hub(why);
    }
    int32_t seats[8], slots[8];
    const int count = g_np_ice_stash.count;
    for (int i = 0; i < count; ++i) seats[i] = g_np_ice_stash.hub[i].lobby_seat;
    int error = 0;
    // Lobby seats and session slots are numbered separately, so each connected player's seat is
    // translated before its agent is tied to a slot. With nobody connected there is nothing to
    // translate and the step is skipped.
    if (count > 0 && psx_ice_hub_map_seats(c.port_of_slot, c.port_map_valid ? 1 : 0, g_np.seats,
                                           g_np.host_spectates ? 1 : 0, seats, count, slots, &error) != 0) {
      std::snprintf(why, sizeof why, "cannot seat the connected players: %s", psx_ice_hub_map_error_text(error));
      return refuse_hub(why);
    }
    ZNetSlotAgent pairs[8];
    for (int i = 0; i < count; ++i) {
      std::fprintf(stderr, "psx_netplay: ICE hub lobby seat %d -> session slot %d\n", seats[i], slots[i]);
      pairs[i].slot = static_cast<uint32_t>(slots[i]);
      pairs[i].agent = g_np_ice_stash.hub[i].agent;
    }
    // pairs already holds the agent pointers, so the stash only forgets them here. Clearing with
    // true would destroy connections that the session is about to take over.
    np_ice_stash_clear(false);
    g_np.session = znet_session_create(&sc, &cb);
    if (!g_np.session) {
      for (int i = 0; i < count; ++i) psx_lobby_ice_destroy_agent(pairs[i].agent);
      return -2;
    }
    // A host with no connected players still gets a started session, by adopting a null agent in
    // place of an empty list of pairs.
    const int rc = count > 0 ? znet_session_start_ice_hub_adopt(g_np.session, pairs, count)
                             : znet_session_adopt_ice_agent(g_np.session, nullptr);
    if (rc != 0) {
      // A failed adopt leaves the agents with this function, so they are destroyed first and the
      // session after them.
      for (int i = 0; i < count; ++i) psx_lobby_ice_destroy_agent(pairs[i].agent);
      std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
      psx_lobby_set_last_error("The connection to the host was lost before the match started.");
      destroy_session();
      return -6;
    }
    return 0;
  }
  if (g_np.local_slot == 0) return refuse_hub("guest launch holding the host seat");
  ZNetIceAgent* agent = g_np_ice_stash.guest_agent;
  np_ice_stash_clear(false);
  g_np.session = znet_session_create(&sc, &cb);
  if (!g_np.session) {
    psx_lobby_ice_destroy_agent(agent);
    return -2;
  }
  if (znet_session_adopt_ice_agent(g_np.session, agent) != 0) {
    psx_lobby_ice_destroy_agent(agent);
    std::fprintf(stderr, "psx_netplay: ICE adopt failed; the match is not started\n");
    psx_lobby_set_last_error("The connection to the host was lost before the match started.");
    destroy_session();
    return -6;
  }
  return 0;
}

// Pins two local instances to separate halves of the processors they may
// run on (a player started with fewer, say by taskset, keeps to those).
void pin_local_instance(const char* peer) {
  // Only numeric loopback and localhost count as local. An empty peer, as on a side that just
  // binds and waits, matches nothing, so that instance is not pinned.
  const bool local = std::strncmp(peer, "127.", 4) == 0 || std::strncmp(peer, "localhost:", 10) == 0 ||
                     std::strncmp(peer, "::1:", 4) == 0 || std::strcmp(peer, "::1") == 0;
  if (!local) return;
  const std::vector<int> cpus = psx::usable_cpus();
  const size_t n = cpus.size();
  // With three processors or fewer a half would be a single one, so the instance stays unpinned.
  // With 8, slot 0 gets list entries 0 to 3 and any other slot 4 to 7; with 5, slot 0 gets two and
  // the other side three.
  if (n <= 3) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  const size_t half = n / 2;
  const size_t lo = g_np.local_slot == 0 ? 0 : half;
  const size_t hi = g_np.local_slot == 0 ? half : n;
  for (size_t i = lo; i < hi; ++i) CPU_SET(cpus[i], &set);
  // On Linux a pid of 0 means the calling thread. Threads it creates later inherit the mask, while
  // threads already running keep their own.
  sched_setaffinity(0, sizeof set, &set);
}

// The CPU block is bound by psx_netplay_bind_cpu independently of any session, so it has to
// survive the wipe. Any session must be destroyed beforehand, because its only pointer in the
// record is erased here.
void clear_record_keep_cpu() {
  CPUState* cpu = g_np.cpu;
  std::memset(&g_np, 0, sizeof g_np);
  g_np.cpu = cpu;
}

}  // namespace

// ---- Queries ----

bool np_active() { return g_np.started && g_np.session; }
// Active begins when psx_netplay_start completes; running also needs the session library to say
// so. A session can therefore be active and not yet running.
bool np_running() { return np_active() && znet_session_is_running(g_np.session); }

int np_rule_delay() {
  const int d = psx_netplay_input_delay();
  return d == 0 ? 2 : d;
}

int psx_netplay_active() { return np_active() ? 1 : 0; }
int psx_netplay_is_running() { return np_running() ? 1 : 0; }
int psx_netplay_is_host() { return (np_active() && g_np.local_slot == 0) ? 1 : 0; }
int psx_netplay_is_spectator() { return (g_np.session && g_np.spectator) ? 1 : 0; }
int psx_netplay_local_slot() { return np_active() ? g_np.local_slot : -1; }

// Gives -1 when no local pad feeds the match: no active session, a spectator, or a slot above 2,
// which would lie outside the three-entry port map.
int psx_netplay_local_port() {
  if (!np_active() || g_np.spectator || g_np.local_slot > 2) return -1;
  return np_port_of_slot(g_np.local_slot);
}

int psx_netplay_input_player() { return np_active() ? g_np.input_player : 0; }
uint32_t psx_netplay_sim_tick() { return np_active() ? znet_session_sim_tick(g_np.session) : 0; }
int psx_netplay_rollback_mode() { return (np_active() && g_np.rollback) ? 1 : 0; }

const char* psx_netplay_transport_name() {
  if (!np_active()) return "none";
  return g_np.ice_hub ? "ice_hub" : (g_np.ice ? "ice" : "lan");
}

uint32_t psx_netplay_peer_seats() { return g_np_peer_seats; }
int psx_netplay_seat_count() { return g_np.seats; }
int psx_netplay_host_spectates() { return g_np_host_spectates; }
int psx_netplay_ice_failed() { return (g_np.session && znet_session_ice_state(g_np.session) == 5) ? 1 : 0; }

// Each output is optional. The result tells whether any session has completed its start in this
// process, not whether one is active now.
int psx_netplay_diag_snapshot(char* text, int size, int* max_players, int* player_count) {
  if (text && size > 0) copy_text(text, static_cast<std::size_t>(size), g_np_diag_arch);
  if (max_players) *max_players = g_np_diag_max_players;
  if (player_count) *player_count = g_np_diag_players;
  return g_np_diag_configured;
}

// A committed delay of 0 is reported as 2, the same answer as without a session, so a caller does
// not get 0 from here.
int psx_netplay_input_delay() {
  if (!np_active()) return 2;
  const int d = znet_session_committed_delay(g_np.session);
  return d == 0 ? 2 : d;
}

// The pointer is stored twice because the rollback engine keeps its own. A later start hands it
// g_np.cpu again, so binding before the start is enough.
void psx_netplay_bind_cpu(CPUState* cpu) {
  g_np.cpu = cpu;
  psx_netplay_rb_bind_cpu(cpu);
}

void psx_netplay_set_data_dir(const char* dir) {
  if (!s_data_dir) s_data_dir = new std::string();
  *s_data_dir = dir ? dir : "";
}

const char* psx_netplay_data_dir() { return s_data_dir ? s_data_dir->c_str() : ""; }

// Returns 0 for LAN UDP, 1 for peer-to-peer ICE, 2 for the ICE hub and -1 for a refusal; the order
// of the tests is the precedence. A transport of 2 insists on LAN, so together with ice_host_relay
// it gives -1. A transport of 1 with a peer set gives 0 inside a lobby room, where the match goes
// through a relay, but 1 outside one.
int psx_transport_decide(uint32_t transport, int ice_host_relay, int host_relay, int force_input_relay, int in_lobby,
                         int peer_set, int ice_available) {
  if (ice_host_relay) return (ice_available && transport != 2) ? 2 : -1;
  if (host_relay || transport == 2) return 0;
  if (force_input_relay || in_lobby) return peer_set ? 0 : -1;
  return (ice_available && transport == 1) ? 1 : 0;
}

// ---- Start ----

int psx_netplay_start(const PsxNetplayConfig* config) {
  // The profile and roster checks come before the old session is shut down, so a launch refused by
  // them leaves a running match alone. Later failures happen after that shutdown. Results: -1 for
  // a refused config, -2 when no session could be created, -3 for LAN, -4 for transport or ICE, -5
  // for content or a refused hub, -6 for a failed hub adopt.
  if (!config || !config->enabled) return -1;
  // Works on a copy, because a title profile without rollback turns mode 1 into 0 below.
  PsxNetplayConfig c = *config;
  const RODIdeNetplayProfile* profile = psx_mod_netplay_profile();
  if (profile && !psx_mod_netplay_is_active()) {
    std::fprintf(stderr, "kestralon: title netplay profile was not committed\n");
    return -1;
  }
  if (profile && (profile->min_players || profile->max_players)) {
    // Without an explicit player count the seats are counted, less the one of a spectating host: 3
    // seats with the host watching give 2 players. A limit of 0 in the profile means no limit, and
    // the match with the count chosen in the mod is required only when min_players is set.
    const int seated = c.players > 0 ? c.players : c.seats - (c.host_spectates ? 1 : 0);
    const int chosen = psx_mod_netplay_player_count();
    const bool refused = seated < static_cast<int>(profile->min_players) ||
                         (profile->max_players != 0 && seated > static_cast<int>(profile->max_players)) ||
                         (profile->min_players != 0 && seated != chosen);
    if (refused) {
      std::fprintf(stderr, "kestralon: roster requires %u seated players (received %u)\n",
                   static_cast<unsigned>(chosen), static_cast<unsigned>(seated < 0 ? 0 : seated));
      return -1;
    }
  }
  if (c.mode == 1 && profile && !profile->rollback) {
    c.mode = 0;
    std::fprintf(stderr, "kestralon: trusted netplay profile forces delay-sync\n");
  }
  // Shutdown has to come before the wipe: it still needs the session pointer and the saved card
  // and folder paths in g_np.
  if (g_np.session) psx_netplay_shutdown();
  clear_record_keep_cpu();
  np_sim_pad_cache_clear();
  np_local_view_reset();
  // A rematch in the same process starts from tick 0 again: nothing of the
  // last match's wires, times or counters may steer this one.
  np_sched_reset_match();

  // Seats and the slot-to-port map.
  int N = 2;
  // A match has two seats unless the host spectates; then the configured count is held to 2 or 3,
  // so 1 becomes 2 and 5 becomes 3. Three is also the size of the port map.
  if (c.host_spectates) N = c.seats < 2 ? 2 : (c.seats > 3 ? 3 : c.seats);
  g_np.host_spectates = c.host_spectates ? 1 : 0;
  g_np_host_spectates = static_cast<int>(g_np.host_spectates);
  g_np_port_map_valid = c.port_map_valid ? 1 : 0;
  for (int i = 0; i < 3; ++i) g_np_port_of_slot[i] = c.port_map_valid ? c.port_of_slot[i] : -1;
  if (c.port_map_valid) {
    std::fprintf(stderr, "kestralon: netplay slot->port map:");
    for (int i = 0; i < N && i < 3; ++i) std::fprintf(stderr, " %d->%d", i, g_np_port_of_slot[i]);
    std::fprintf(stderr, "\n");
  }
  g_np.seats = N;
  int slot = c.slot < 0 ? 0 : (c.slot > N - 1 ? N - 1 : c.slot);
  int relay_slot = 0;
  if (c.spectator) {
    // A spectator sits one past the last seat, so its slot has no bit in the seat masks. Its relay
    // slot must not collide with a seat and has to fit the byte it is sent in: with two seats, 2
    // to 255 are accepted.
    if (c.relay_slot < 1 || c.relay_slot > 255 || c.relay_slot < N) {
      std::fprintf(stderr, "kestralon: spectator without a usable relay slot (%d, seats=%d) — refusing to start\n",
                   c.relay_slot, N);
      return -1;
    }
    slot = N;
    relay_slot = c.relay_slot;
  }
  g_np.local_slot = slot;
  g_np.spectator = c.spectator ? 1 : 0;

  // Input delay.
  int delay = c.input_delay < 0 ? 0 : (c.input_delay > 20 ? 20 : c.input_delay);
  // Rollback raises delays of 1 to 4 to 5; a delay of 0 and delays from 5 to 20 pass unchanged.
  if (c.mode == 1 && delay >= 1 && delay <= 4) {
    std::fprintf(stderr, "kestralon: rb session delay floor %u → 5 (rollback min)\n", static_cast<unsigned>(delay));
    delay = 5;
  }
  const uint32_t session_id = psx_mod_netplay_session_id(c.session_id ? c.session_id : 1);

  // Occupied seats.
  const uint32_t all = (1u << N) - 1u;
  uint32_t occupied = all;
  // A mask of 0 means that all seats are taken. Otherwise a player's own seat is added and bits
  // beyond the seat count are dropped: with 3 seats and slot 0, 0x1A becomes 0x1B and then 0x3.
  if (c.occupied_mask != 0) {
    occupied = c.occupied_mask;
    if (!c.spectator) occupied |= 1u << slot;
    occupied &= all;
    if (occupied != all) std::fprintf(stderr, "psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n", occupied);
  }
  if (!np_content_start(c.content_id, occupied, slot)) return -5;
  g_np.input_player = (c.input_player == 0 || c.input_player == 1) ? c.input_player : 0;

  ZNetSessionConfig sc{};
  sc.seat_count = static_cast<uint8_t>(N);
  sc.local_slot = static_cast<uint8_t>(slot);
  sc.relay_slot = static_cast<uint8_t>(relay_slot);
  sc.input_delay = static_cast<uint8_t>(delay);
  sc.redundancy = 3;
  sc.session_id = session_id;
  sc.magic = 0x5A4E4554u;
  sc.occupied_mask = occupied;
  ZNetSessionCallbacks cb{};
  cb.sample_local = host_sample_local;
  cb.publish = host_publish;
  cb.now_ms = nullptr;
  cb.on_signal = nullptr;
  cb.user = &g_np;

  // Transport.
  const bool lobby_room = in_lobby_room();
  int path = -1;
  const PsxLobbyJoinInfo* join = psx_lobby_join_info();
  // This case is decided before psx_transport_decide, because that function sends a lobby room to
  // LAN or refuses it, even when the lobby announced ICE. An explicit relay setting still wins
  // over the lobby's announcement.
  if (lobby_room && !c.force_input_relay && !c.host_relay && !c.ice_host_relay && join && join->transport_ice) {
    std::fprintf(stderr, "psx_netplay: lobby launch transport=ice — ICE peer-to-peer\n");
    path = 1;
  } else {
    path = psx_transport_decide(c.transport, c.ice_host_relay ? 1 : 0, c.host_relay ? 1 : 0,
                                c.force_input_relay ? 1 : 0, lobby_room ? 1 : 0, c.peer[0] ? 1 : 0, 1);
  }
  if (path < 0) {
    if (c.ice_host_relay)
      std::fprintf(stderr, "psx_netplay: host relay over ICE refused (%s)\n",
                   c.transport == 2 ? "PSX_NET_TRANSPORT=lan forces UDP" : "this build has no ICE");
    else
      std::fprintf(stderr, "psx_netplay: QarN online / force_input_relay needs a peer or SFU endpoint (empty peer)\n");
    np_content_clear();
    return -4;
  }
  if (path == 1) {
    // Only this path negotiates ICE during the start, so only it needs the signal callback, which
    // passes messages to the peers through the lobby. It must be set before the session is created
    // from cb. The hub path adopts agents that are already connected.
    cb.on_signal = host_on_signal;
    g_np.session = znet_session_create(&sc, &cb);
    if (!g_np.session) return -2;
    if (const int rc = start_ice_path(c); rc != 0) {
      destroy_session();
      np_content_clear();
      return rc;
    }
  } else if (path == 2) {
    if (const int rc = start_hub_path(c, sc, cb); rc != 0) {
      np_content_clear();
      return rc;
    }
  } else {
    if (c.host_relay)
      std::fprintf(stderr, "psx_netplay: host relay - LAN transport (%s)\n", c.peer[0] ? "dial host" : "host binds");
    else if ((lobby_room || c.force_input_relay) && c.transport != 2)
      std::fprintf(stderr, "psx_netplay: server input relay - LAN transport to %s\n", c.peer);
    g_np.session = znet_session_create(&sc, &cb);
    if (!g_np.session) return -2;
    // A null peer makes this side bind and wait; with an address it dials.
    if (znet_session_start_lan(g_np.session, c.bind, c.peer[0] ? c.peer : nullptr) != 0) {
      destroy_session();
      np_content_clear();
      return -3;
    }
  }

  // Completion.
  const char* arch = c.ice_host_relay ? "ice_host_relay" : c.force_input_relay ? "server_relay"
                     : N == 3 ? "host_relay" : "p2p";
  copy_text(g_np_diag_arch, sizeof g_np_diag_arch, arch);
  g_np_diag_max_players = N;
  g_np_diag_players = c.players > 0 ? c.players : N;
  g_np_diag_configured = 1;
  netplay_host().force_sw_gpu();
  // np_active() answers true from here on. All failure returns lie above, and nothing below gives
  // up the start.
  g_np.started = 1;
  g_psx_netplay_session_attached = 1;
  znet_hc_reset(&g_np.hc);
  np_frame_commit_reset();
  g_np.rollback = c.mode == 1 ? 1 : 0;
  {
    // On unless switched off with PSX_RB_PREDICT=0 (then a rollback match
    // admits its ticks in lockstep, as a diagnosis of prediction itself).
    const char* v = std::getenv("PSX_RB_PREDICT");
    g_np.predict = g_np.rollback && !(v && v[0] == '0' && v[1] == '\0') ? 1 : 0;
  }
  znet_ih_reset(&g_np.hist, N);
  g_np.ice = path == 1 ? 1 : 0;
  g_np.ice_hub = path == 2 ? 1 : 0;
  g_np_slot_count = N;
  // The seats whose input comes from elsewhere. With two seats slot 0 gets 0b10; a spectator's own
  // bit lies outside the mask, so it keeps both, 0b11.
  g_np_peer_seats = occupied & ~(1u << slot) & all;
  uint32_t bits = 0;
  // Each turn clears the lowest set bit, so the loop runs once per peer: 0b110 goes to 0b100 and
  // then to 0.
  for (uint32_t m = g_np_peer_seats; m; m &= m - 1) ++bits;
  // The mask is passed on only with two or more peers. Three seats seen from slot 0 give 0b110,
  // while a two-seat player passes 0.
  znet_hc_set_peer_mask(&g_np.hc, bits >= 2 ? g_np_peer_seats : 0);
  if (g_np.host_spectates) {
    // Serves the log line only. Without a map the host's seat is left out, so 3 seats make 2
    // ports; with a map it is the highest mapped port plus one.
    int ports = N - 1;
    if (c.port_map_valid) {
      int highest = -1;
      for (int i = 0; i < N && i < 3; ++i)
        if (g_np_port_of_slot[i] > highest) highest = g_np_port_of_slot[i];
      ports = highest + 1;
    }
    std::fprintf(stderr,
                 "kestralon: HOST SPECTATES - slot 0 runs the match with a muted pad; %d pad port(s) at session slot - "
                 "1\n",
                 ports);
  }
  if (g_np.spectator)
    std::fprintf(stderr,
                 "kestralon: SPECTATING - simulating %d seat(s) from the wire, relay slot %u, contributing no input\n", N,
                 static_cast<unsigned>(relay_slot));
  g_np.delay = delay;
  g_np.prediction = c.prediction < 2 ? 2 : (c.prediction > 16 ? 16 : c.prediction);
  g_np.session_id = session_id;
  const char* ft = std::getenv("PSX_NET_FORCE_TURN");
  int force_turn = c.force_turn ? 1 : 0;
  if (ft && *ft) force_turn = std::strcmp(ft, "1") == 0 ? 1 : (ft[0] == '0' ? 0 : force_turn);
  // The scheduler receives addresses inside g_np instead of values, so it sees later changes to
  // the session, delay and prediction. Shutdown unbinds it before the record is wiped.
  NpSchedBindArgs sched{&g_np.session, reinterpret_cast<uint32_t*>(&g_np.delay), &g_np.prediction, &g_np.local_slot,
                        force_turn};
  np_sched_bind(&sched);
  // Read before the rollback bind, which takes both values. Shutdown uses them again when it
  // points the save states back at the player's own folder.
  netplay_state().get_integrity(&g_np.saved_bios_checksum, &g_np.saved_entry_pc);
  if (g_np.rollback) {
    PsxNetplayRbBindArgs rb{};
    rb.session = &g_np.session;
    rb.cpu = g_np.cpu;
    rb.hc = &g_np.hc;
    rb.hist = &g_np.hist;
    rb.bios_checksum = g_np.saved_bios_checksum;
    rb.entry_pc = g_np.saved_entry_pc;
    rb.seats = N;
    rb.local_slot = slot;
    rb.delay = &g_np.delay;
    rb.apply_frame_slot = np_rb_apply_frame_slot;
    rb.publish_hist = np_publish_hist_sio;
    // Binding comes before starting, since the engine works through these pointers to the session,
    // the input history and the delay.
    psx_netplay_rb_bind(&rb);
    psx_netplay_rb_start();
    std::fprintf(stderr, "kestralon: netplay mode=rollback (D=%d P=%d invent+contract)\n", delay, g_np.prediction);
    char exe[PATH_MAX] = "";
    // readlink does not terminate its result, so one byte is held back for the zero written below.
    // The path and size only go into the log, and a failure here does not stop the match.
    const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    struct stat st {};
    long long size = -1;
    if (len > 0) {
      exe[len] = '\0';
      if (::stat(exe, &st) == 0) size = static_cast<long long>(st.st_size);
    }
    std::fprintf(stderr, "kestralon: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n",
                 len > 0 ? exe : "(unknown)", size);
  }
  if (N == 0) {
    sio_set_multitap(0);
  } else if (c.port_map_valid) {
    // The console has two controller ports, 0 and 1, so a seat mapped to port 2 or higher needs
    // the multitap.
    int on = 0;
    for (int i = 0; i < N && i < 3; ++i)
      if (g_np_port_of_slot[i] >= 2) on = 1;
    sio_set_multitap(on);
  } else {
    // Without a map three seats mean three pads, unless the host spectates: then only two of them
    // play and the plain ports suffice.
    sio_set_multitap(N >= 3 && !c.host_spectates ? 1 : 0);
  }
  np_barrier_clear();
  g_np.guest_memcard = c.guest_memcard ? 1 : 0;
  // Without a guest card there is nothing to wait for, so it starts out settled.
  g_np.guest_card_settled = g_np.guest_memcard ? 0 : 1;
  g_np.force_input_relay = c.force_input_relay ? 1 : 0;
  g_np.admitted = 0;
  g_np.staged_valid = 0;
  g_np.is_host = slot == 0 ? 1 : 0;
  ++s_sessions_started;
  np_diag_close();
  copy_text(g_np.bind, sizeof g_np.bind, c.bind);
  copy_text(g_np.peer, sizeof g_np.peer, c.peer);
  if (path == 1 && lobby_room) {
    copy_text(g_np.match_kind, sizeof g_np.match_kind, "hosted_lobby");
    copy_text(g_np.lobby_server, sizeof g_np.lobby_server, psx_lobby_default_url());
    copy_text(g_np.lobby_id, sizeof g_np.lobby_id, join ? join->lobby_id : "");
    // In a hosted lobby the lobby names the host, which replaces the answer derived from slot 0
    // above.
    g_np.is_host = psx_lobby_is_host() ? 1 : 0;
  } else {
    copy_text(g_np.match_kind, sizeof g_np.match_kind, "direct_ip");
  }
  // Peers can stay identical only if their pads start out identical, so this runs on every start,
  // after the multitap has been set.
  sio_netplay_canonicalize_session_pads();
  if (path != 1) pin_local_instance(c.peer);
  std::fprintf(stderr,
               "psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
               "force_turn=%d bind=%s peer=%s\n",
               psx_netplay_transport_name(), slot, g_np.input_player, session_id, static_cast<unsigned>(delay),
               c.force_input_relay ? 1 : 0, force_turn, c.bind, path >= 1 ? "(ice)" : c.peer);
  std::fflush(stderr);
  return 0;
}

// ---- Shutdown and cold reset ----

// The process ends right after this, so the notice cannot be sent again
// later: its copies go out spread over about 150 ms. Three copies sent in
// the same instant are all lost together by a lossy link now and then (about
// one exit in 125 at 20 % loss), and the peer then waits for this player
// until its liveness or episode timeouts end the match.
void psx_netplay_leave_notice() {
  if (!g_np.session) return;
  for (int round = 0; round < kLeaveNoticeRounds; ++round) {
    // The pause lies between copies, so the first goes out at once and nothing is waited for after
    // the last.
    if (round) znet_os_sleep_micros(kLeaveNoticeGapMs * 1000u);
    znet_session_send_bye(g_np.session);
  }
}

void psx_netplay_shutdown() {
  np_diag_close();
  if (g_np.session) {
    // The goodbye needs the live session, so it is sent before the session is destroyed.
    znet_session_send_bye(g_np.session);
    destroy_session();
  }
  // The rollback engine is stopped first and then unbound, as is the scheduler, because both hold
  // addresses inside the record that is wiped further down.
  psx_netplay_rb_shutdown();
  psx_netplay_rb_bind(nullptr);
  np_sched_bind(nullptr);
  const NetplayStateLink& st = netplay_state();
  if (g_np.guest_sandbox) {
    // Flushing comes first, while the cards are still bound to the sandbox, so pending writes end
    // up there and not in the player's own files. Then the saved paths are bound again, an empty
    // one as no card, and the contents reloaded from them.
    memcard_flush_all();
    memcard_rebind_path(0, g_np.saved_card1[0] ? g_np.saved_card1 : nullptr);
    memcard_rebind_path(1, g_np.saved_card2[0] ? g_np.saved_card2 : nullptr);
    memcard_set_sandbox_dir(nullptr);
    memcard_reload_bound();
    if (g_np.saved_state_dir[0]) {
      const char* token = st.bios_token();
      st.configure(g_np.saved_state_dir, g_np.saved_bios_checksum, g_np.saved_entry_pc,
                   (token && *token) ? token : nullptr, st.openbios_wordsum());
    }
  }
  // The host's sandbox concerns the second card only, so card index 0 stays bound as it is.
  if (g_np.host_card_sandbox) {
    memcard_flush(1);
    memcard_rebind_path(1, g_np.host_card2_had_path ? g_np.saved_card2 : nullptr);
    memcard_set_sandbox_dir(nullptr);
    memcard_reload_bound();
  }
  g_np_host_spectates = 0;
  g_np_port_map_valid = 0;
  g_psx_netplay_session_attached = 0;
  np_content_clear();
  // Comes after both restore blocks, since the saved paths and flags they read are part of the
  // record.
  clear_record_keep_cpu();
  znet_hc_reset(&g_np.hc);
  np_frame_commit_reset();
  np_starvation_clear();
  psx_netplay_cold_reset();
}

// Drops what was remembered from the machine's earlier run, so a machine starting afresh does not
// act on old pads, frames or interrupt resumes. Shutdown calls it last, on a wiped record, so the
// functions called here have to cope with a null session.
void psx_netplay_cold_reset() {
  np_sim_pad_cache_clear();
  np_local_view_reset();
  np_trace_reset();
  np_frame_commit_reset();
  np_starvation_clear();
  psx_netplay_rb_cold_reset();
  overlay_loader_clear_lazy_miss();
  psx_irq_clear_resume_latches();
}

void psx_netplay_release_pads() { sio_netplay_canonicalize_session_pads(); }

// Netplay diagnostics: the JSON-lines link log, the link and admission
// wait texts, the Start-button traces, the pad traces and the CD-ROM
// bisection. None of it changes the match.
#include "net/game/netplay_diag.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cdrom/cdrom.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "net/game/netplay_cd_bisect.h"
#include "net/game/netplay_content.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/netplay_state_link.h"
#include "net/game/netplay_state_digest.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb.h"
#include "net/game/psx_pad_io.h"
#include "net/znet/rbe_snap_ring.h"

namespace {

// ---- Link log state ----
FILE* g_diag_file = nullptr;
// The session the open file belongs to. A different session id makes the next tick reopen the path
// and start the log afresh.
uint32_t g_diag_file_session = 0;
bool g_diag_summary_written = false;
// Zero means that nothing has been written since the last close, which lets the first record
// through without waiting for the interval.
uint64_t g_diag_last_write_ms = 0;
bool g_diag_mkdir_done = false;
std::string* s_diag_path = nullptr;

// The variable is read once and the answer kept for the run. Unset, empty, or any value starting
// with '0' means off, so "01" is off as well.
bool diag_on() {
  static int cached = -1;
  if (cached < 0) {
    const char* v = std::getenv("PSX_NET_DIAG");
    cached = (v && *v && v[0] != '0') ? 1 : 0;
  }
  return cached != 0;
}

// The rate is clamped to 1 to 30 lines per second, so the interval lies between 1000 and 33 ms and
// 500 ms is the default. It can't be 0, which is why 0 can mark "not read yet".
uint32_t diag_interval_ms() {
  static uint32_t cached = 0;
  if (cached == 0) {
    uint32_t hz = 2;
    if (const char* v = std::getenv("PSX_NET_DIAG_HZ"); v && *v) {
      long n = std::strtol(v, nullptr, 10);
      if (n < 1) n = 1;
      if (n > 30) n = 30;
      hz = static_cast<uint32_t>(n);
    }
    cached = 1000 / hz;
  }
  return cached;
}

// Escapes a text value: control characters dropped, a quote or backslash
// preceded by a backslash, at most `limit` characters (an escape pair that
// would cross it ends the value).
std::string esc(const char* text, std::size_t limit) {
  // The limit counts output bytes, added backslashes included. Bytes above 0x7F pass through
  // unchanged.
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == '"' || c == '\\') {
      if (out.size() + 2 > limit) break;
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    if (out.size() + 1 > limit) break;
    out += static_cast<char>(c);
  }
  return out;
}

const char* ice_state_name(uint32_t s) {
  static const char* const names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  return s < 6 ? names[s] : "idle";
}

// The ICE path word and the NAT word of the session's statistics.
void path_words(const ZNetSessionStats& st, const char** path, const char** nat) {
  // Without ICE there is no candidate pair to name, so both words are "lan" whatever the
  // statistics hold.
  if (!g_np.ice && !g_np.ice_hub) {
    *path = "lan";
    *nat = "lan";
    return;
  }
  // A failed state outranks a path that is still recorded. A named path comes next, and a
  // connected session without one reads "unknown" rather than "pending".
  if (st.ice_state == 5)
    *path = "failed";
  else if (st.path[0] && std::strcmp(st.path, "pending") != 0 && std::strcmp(st.path, "unknown") != 0)
    *path = st.path;
  else if (st.ice_state == 3 || st.ice_state == 4)
    *path = "unknown";
  else
    *path = "pending";
  // The NAT word follows from the path word alone: state 3 with path "srflx" gives nat "stun", and
  // path "relay" gives "turn".
  const char* p = *path;
  if (!*p || std::strcmp(p, "pending") == 0) *nat = "pending";
  else if (std::strcmp(p, "failed") == 0) *nat = "failed";
  else if (std::strcmp(p, "relay") == 0) *nat = "turn";
  else if (std::strcmp(p, "srflx") == 0 || std::strcmp(p, "prflx") == 0) *nat = "stun";
  else if (std::strcmp(p, "host") == 0) *nat = "host";
  else *nat = "unknown";
}

// Creates every leading folder in turn: "a/b/c" makes "a", "a/b" and "a/b/c". The leading slash of
// an absolute path is skipped because nothing has been gathered yet. Results are ignored, since an
// existing folder also makes mkdir fail; a real failure shows up when the file is opened.
void make_dirs(const std::string& path) {
  std::string at;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!at.empty()) ::mkdir(at.c_str(), 0755);
    }
    if (i < path.size()) at += path[i];
  }
}

// A relative folder under the working directory is used when there is no data directory.
std::string diag_folder() {
  const char* data = psx_netplay_data_dir();
  std::string base = (data && *data) ? std::string(data) + "/saves/netplay" : std::string("saves/netplay");
  return base;
}

void write_summary(const ZNetSessionStats& st, uint64_t now) {
  const char *path, *nat;
  path_words(st, &path, &nat);
  // Needs an open g_diag_file. The strings returned by esc() are temporaries that live until the
  // end of this whole call, which is what keeps their c_str() pointers valid while it prints.
  std::fprintf(g_diag_file,
               "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
               "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
               "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
               "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
               "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
               static_cast<unsigned>(now), g_np.match_kind[0] ? esc(g_np.match_kind, 80).c_str() : "unknown",
               esc(g_np.lobby_server, 280).c_str(), esc(g_np.lobby_id, 80).c_str(), g_np.is_host ? 1 : 0,
               g_np.local_slot, g_np.session_id, g_np.delay, g_np.force_input_relay ? 1 : 0,
               psx_netplay_transport_name(), esc(g_np.bind, 80).c_str(), esc(g_np.peer, 80).c_str(),
               g_np.turn_configured ? 1 : 0, esc(g_np.stun_host, 140).c_str(), g_np.stun_port,
               esc(g_np.turn_host, 140).c_str(), g_np.turn_port, ice_state_name(st.ice_state), path, nat,
               esc(st.selected_local, 120).c_str(), esc(st.selected_remote, 120).c_str());
}

void write_record(const ZNetSessionStats& st, uint64_t now) {
  const char *path, *nat;
  path_words(st, &path, &nat);
  const int turn = ((g_np.ice || g_np.ice_hub) && st.ice_state != 5 && std::strcmp(path, "relay") == 0) ? 1 : 0;
  // Finds the smallest age among the other slots, that is, the peer heard from most recently.
  // Negative ages are skipped: with 40, -1 and 15 the result is 15. If none remains, age stays -1
  // and is written as 0.
  int64_t age = -1;
  for (int i = 0; i < 8; ++i)
    if (i != g_np.local_slot && st.rx_age_ms[i] >= 0 && (age < 0 || st.rx_age_ms[i] < age)) age = st.rx_age_ms[i];
  std::fprintf(g_diag_file,
               "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\",\"ice_nat\":\"%s\","
               "\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,\"sim_tick\":%u,"
               "\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,\"stall_max_ms\":%u,"
               "\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,\"remote_wire\":%u,"
               "\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,\"desync_tick\":%u,\"state_busy\":%d,"
               "\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
               static_cast<unsigned>(now), g_np.local_slot, psx_netplay_transport_name(), ice_state_name(st.ice_state),
               path, nat, turn, esc(st.selected_local, 120).c_str(), esc(st.selected_remote, 120).c_str(),
               st.running ? 1 : 0, st.sim_tick, g_np.frames_finished, static_cast<unsigned>(st.committed_delay),
               znet_admit_stall_name(st.admit_stall_code), st.current_stall_ms, st.longest_stall_ms, st.stall_episodes,
               st.consecutive_stalls, st.admitted_ticks, st.remote_lead, st.highest_remote_tick,
               static_cast<unsigned long long>(age < 0 ? 0 : age), st.peer_left ? 1 : 0, st.input_desync ? 1 : 0,
               st.desync_tick, st.xfer_active ? 1 : 0, static_cast<unsigned>(st.xfer_op), st.accepted_datagrams,
               st.bundles_sent);
}

// ---- Trace switches ----

bool exactly_one(const char* name, int* cache, const char* announce) {
  // A cache of -1 means "not read yet". The environment is read on the first call, where only the
  // exact text "1" turns the switch on, and the announcement is printed at most once.
  if (*cache < 0) {
    const char* v = std::getenv(name);
    *cache = (v && std::strcmp(v, "1") == 0) ? 1 : 0;
    if (*cache && announce) std::fprintf(stderr, "%s\n", announce);
  }
  return *cache != 0;
}

// All of these must start at -1; a 0 would read as "already checked, off".
int s_pad_log = -1, s_pad_trace = -1, s_bisect = -1, s_no_gc = -1, s_no_tiphold = -1, s_no_catchup = -1,
    s_no_replay = -1, s_spin = -1, s_consumer = -1;

bool pad_log() {
  return exactly_one("PSX_RB_PAD_LOG", &s_pad_log,
                     "kestralon: rb pad-log ON (PSX_RB_PAD_LOG=1 — local edges + SIO apply; Start = bit3 → buttons=fff7)");
}
bool pad_trace() {
  return exactly_one("PSX_RB_PAD_TRACE", &s_pad_trace,
                     "kestralon: rb pad-trace ON (PSX_RB_PAD_TRACE=1 — dev/stage/tip/sio + VERDICT tags for Start "
                     "doubles)");
}

// ---- Trace memories ----

uint16_t g_sio_pad_prev[3];
// Slots whose flag is 0 have no earlier pad, and their previous value is taken as 0xFFFF, all
// buttons released. The invent memory below works the same way.
uint8_t g_sio_pad_have[3];
// Tick, buttons and count of the slot's last application. Together they show whether one tick's
// pad is being applied more than once.
uint32_t g_sio_apply_sim[3];
uint16_t g_sio_apply_btn[3];
uint32_t g_sio_apply_n[3];
uint8_t g_sio_apply_have[3];
uint16_t g_inv_pad_prev[3];
uint8_t g_inv_pad_have[3];
uint16_t g_local_pad_prev = 0xFFFF;
bool g_local_pad_have = false;
uint16_t g_dev_trace_prev = 0xFFFF;
bool g_dev_trace_have = false;
uint16_t g_live_trace_prev = 0xFFFF;
bool g_live_trace_have = false;
uint16_t g_tip_trace_prev = 0xFFFF;
bool g_tip_trace_have = false;
// Tick of the last staged Start release. The next staged press is measured against it to tell a
// bounce from a second press.
uint32_t g_start_gest_up_sim = 0;
bool g_start_gest_up_valid = false;
// Tick of the last staged Start press, or -1 for none; np_trace_sio_apply() pairs it with the
// later application on the local slot.
int64_t g_start_gest_last_stage_down_sim = -1;
char s_tip_text[96];

// The last line noted for a slot, kept so that the same tick with the same Start state is not
// printed twice.
struct ConsumerMemory {
  uint32_t sim;
  int start;
  bool have;
};
ConsumerMemory s_consumer_mem[3];
uint32_t s_consumer_line = 0;
uint32_t g_start_consumer_offline_frame = 0;
uint32_t s_bisect_line = 0;

// Returns one shared buffer that the next call overwrites, so a print may use the text just once
// and must not keep the pointer.
const char* tip_text() {
  std::snprintf(s_tip_text, sizeof s_tip_text, "tip_hold=%d resim=%d episode=%d D=%d", psx_netplay_rb_tip_holding(),
                psx_netplay_is_resimulating(), psx_netplay_rb_active(), g_np.delay);
  return s_tip_text;
}

// Buttons are active low and bit 3 is Start, so a clear bit means pressed. Going from ffff to fff7
// gives the down mark when `down` is true and an empty text when it is false.
const char* start_mark(uint16_t before, uint16_t after, bool down) {
  const bool was = !(before & 0x8), now = !(after & 0x8);
  if (down) return (!was && now) ? " START↓" : "";
  return (was && !now) ? " START↑" : "";
}

void pad_edge(const char* source, int slot, uint32_t sim, uint16_t before, uint16_t after) {
  // Since 0 means pressed, a press is a bit that was 1 and is now 0. For ffff→fff7, press is 0008
  // and release is 0000; the way back swaps the two.
  const uint16_t press = static_cast<uint16_t>(before & ~after);
  const uint16_t release = static_cast<uint16_t>(~before & after);
  std::fprintf(stderr, "kestralon: rb pad-edge %s slot=%d sim=%u buttons=%04x→%04x press=%04x release=%04x%s%s\n",
               source, slot, sim, before, after, press, release, start_mark(before, after, true),
               start_mark(before, after, false));
}

// ---- CD bisection ----

bool s_cd_bisect_inited = false;
bool s_cd_bisect_enabled = false;
// The window includes both its ends, while arm_until is the first tick after the armed span. With
// arm_until at 0 no tick counts as armed.
uint32_t s_cd_bisect_lo = 150, s_cd_bisect_hi = 250, s_cd_bisect_arm_span = 48, s_cd_bisect_arm_until = 0;
// Signed and wider than a tick, so that -1 can't equal a real tick number.
int64_t s_cd_bisect_last_tick = -1;

void cd_bisect_init() {
  if (s_cd_bisect_inited) return;
  s_cd_bisect_inited = true;
  const char* v = std::getenv("PSX_RB_CD_BISECT");
  // Any non-empty value other than "0" turns the trace on, even one that isn't a range; the
  // default window then applies.
  s_cd_bisect_enabled = v && *v && std::strcmp(v, "0") != 0;
  if (!s_cd_bisect_enabled) return;
  unsigned lo = 0, hi = 0;
  char tail = 0;
  // The extra %c catches trailing text. "100-200" converts two fields and is taken, "100-200x"
  // converts three and leaves 150 to 250, and so does a reversed range.
  if (std::sscanf(v, "%u-%u%c", &lo, &hi, &tail) == 2 && lo <= hi) {
    s_cd_bisect_lo = lo;
    s_cd_bisect_hi = hi;
  }
  if (const char* a = std::getenv("PSX_RB_CD_BISECT_ARM"); a && *a) {
    const long n = std::strtol(a, nullptr, 10);
    // A span outside 1 to 4095, or text that isn't a number, leaves the default of 48.
    if (n >= 1 && n <= 4095) s_cd_bisect_arm_span = static_cast<uint32_t>(n);
  }
  std::fprintf(stderr,
               "kestralon: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
               "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
               s_cd_bisect_lo, s_cd_bisect_hi, s_cd_bisect_arm_span);
}

bool cd_bisect_covers(uint32_t tick) {
  cd_bisect_init();
  if (!s_cd_bisect_enabled) return false;
  // The armed part has no lower bound here: any tick below arm_until is covered, including ticks
  // before the one that armed it.
  return (tick >= s_cd_bisect_lo && tick <= s_cd_bisect_hi) || tick < s_cd_bisect_arm_until;
}

}  // namespace

// ---- Link log ----

const char* psx_netplay_diag_path() {
  // The string is created on first use and kept for the run. The returned pointer holds until the
  // next call, which assigns the string again.
  if (!s_diag_path) s_diag_path = new std::string();
  *s_diag_path = diag_folder() + "/net_diag.jsonl";
  return s_diag_path->c_str();
}

// Clearing the session and the summary flag together makes the next tick open the file again and
// write a new summary first.
void np_diag_close() {
  if (g_diag_file) std::fclose(g_diag_file);
  g_diag_file = nullptr;
  g_diag_file_session = 0;
  g_diag_summary_written = false;
  g_diag_last_write_ms = 0;
}

void psx_netplay_diag_tick() {
  if (!diag_on() || !g_np.session) return;
  const uint64_t now = rbe_mono_ms();
  if (g_diag_last_write_ms != 0 && now - g_diag_last_write_ms < diag_interval_ms()) return;
  ZNetSessionStats st{};
  znet_session_get_stats(g_np.session, &st);
  // With ICE the first line waits until the link is connected, completed or failed, or has a named
  // path, so that the summary doesn't record a path still being negotiated. Returning here leaves
  // the write time alone, and the next call tests again.
  if ((g_np.ice || g_np.ice_hub) && !g_diag_summary_written) {
    const bool known = st.path[0] && std::strcmp(st.path, "pending") != 0 && std::strcmp(st.path, "unknown") != 0;
    if (!(st.ice_state >= 3 && st.ice_state <= 5) && !known) return;
  }
  if (!g_diag_mkdir_done) {
    make_dirs(diag_folder());
    g_diag_mkdir_done = true;
  }
  // Mode "w" empties the file, so the log holds one session at a time.
  if (!g_diag_file || g_diag_file_session != g_np.session_id) {
    if (g_diag_file) std::fclose(g_diag_file);
    const char* path = psx_netplay_diag_path();
    g_diag_file = std::fopen(path, "w");
    // The write time has not been set yet, so a failed open is tried again on the next call while
    // the match goes on.
    if (!g_diag_file) return;
    // Line buffering hands each record over at its newline, so the log can be followed during a
    // match and keeps its last lines if the program dies.
    std::setvbuf(g_diag_file, nullptr, _IOLBF, 0);
    g_diag_file_session = g_np.session_id;
    g_diag_summary_written = false;
    std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", path, diag_interval_ms());
  }
  // Zero is reserved for "nothing written yet", so a clock reading of 0 is stored as 1.
  g_diag_last_write_ms = now == 0 ? 1 : now;
  if (!g_diag_summary_written) {
    write_summary(st, now);
    g_diag_summary_written = true;
  }
  write_record(st, now);
}

// Builds its text from fresh statistics and doesn't depend on PSX_NET_DIAG. Text longer than the
// buffer is cut and still ends with a zero.
void psx_netplay_link_diag(char* out, int size) {
  if (!out || size <= 0) return;
  if (!g_np.session) {
    std::snprintf(out, static_cast<std::size_t>(size), "inactive");
    return;
  }
  ZNetSessionStats st{};
  znet_session_get_stats(g_np.session, &st);
  int64_t age = -1;
  for (int i = 0; i < 8; ++i)
    if (i != g_np.local_slot && st.rx_age_ms[i] >= 0 && (age < 0 || st.rx_age_ms[i] < age)) age = st.rx_age_ms[i];
  static const char* const names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  // Unlike the log's state name, an out-of-range state reads "?" here, and empty fields are shown
  // as "-".
  std::snprintf(out, static_cast<std::size_t>(size), "ice=%s path=%s local=%s remote=%s rx=%u recv_drops=%u rx_age_ms=%llu",
                st.ice_state < 6 ? names[st.ice_state] : "?", st.path[0] ? st.path : "-",
                st.selected_local[0] ? st.selected_local : "-", st.selected_remote[0] ? st.selected_remote : "-",
                st.accepted_datagrams, st.ice_recv_drops, static_cast<unsigned long long>(age < 0 ? 0 : age));
}

// Names the one thing admission is waiting for, testing causes from the most specific to the
// least: content, the barrier, the guest's card, a rollback phase, the scheduler's tag, then the
// session's own stall name. The first that applies wins, so moving a test changes what the player
// sees.
void psx_netplay_admit_wait_info(char* text, int size, unsigned* sim, int* lead) {
  if (sim) *sim = 0;
  if (lead) *lead = 0;
  // Writing is skipped without a buffer, so a caller may pass null text and still receive `sim`
  // and `lead`.
  auto put = [&](const char* fmt, auto... args) {
    if (text && size > 0) std::snprintf(text, static_cast<std::size_t>(size), fmt, args...);
  };
  if (!g_np.session) {
    put("%s", "inactive");
    return;
  }
  ZNetSessionStats st{};
  znet_session_get_stats(g_np.session, &st);
  if (sim) *sim = st.sim_tick;
  if (lead) *lead = st.remote_lead;
  const char* stall = znet_admit_stall_name(st.admit_stall_code);
  // Counts are shown only once the size is known; until then the plain name stands in for a "0/0".
  const bool progress = st.xfer_active && st.xfer_size > 0;
  const unsigned done = st.xfer_progress, total = st.xfer_size;
  // Content comes first because a match held by it can't advance, whatever the barrier says.
  const char* content = np_content_stall();
  if (content) {
    put("%s", content);
    return;
  }
  switch (g_np.barrier) {
    case NP_MC_UPLOAD: return progress ? put("mc_upload_%u/%u", done, total) : put("%s", "mc_upload");
    case NP_MC_PROBE: return put("%s", "mc_probe");
    case NP_MC_XFER: return progress ? put("mc_xfer_%u/%u", done, total) : put("%s", "mc_xfer");
    case NP_SAVE_COORD: return put("%s", "save_coord");
    case NP_SAVE_PROBE: return put("%s", "save_probe");
    case NP_SAVE_XFER: return progress ? put("save_xfer_%u/%u", done, total) : put("%s", "save_xfer");
    case NP_LOAD_PROBE: return put("%s", "load_probe");
    case NP_LOAD_XFER: return progress ? put("load_xfer_%u/%u", done, total) : put("%s", "load_xfer");
    case NP_LOAD_APPLYING:
      // The barrier can still read "applying" after the state link has nothing pending; the
      // separate text tells that moment from a load still under way.
      if (!netplay_state().pending()) return put("load_apply_done+%s", stall);
      if (psx_netplay_starvation_latched()) return put("load_applying+starv_%s", stall);
      return put("load_applying+%s", stall);
    case NP_LOAD_READY:
      if (g_np.load_ready_acked) return put("load_ready_admit+%s", stall);
      if (g_np.load_applied) return put("load_ready_wait_peer+%s", stall);
      return put("load_ready+%s", stall);
    default: break;
  }
  // The host alone reports this wait. The counts belong to the guest's card only while the
  // transfer is inbound, so an outbound one shows the plain name.
  if (g_np.guest_memcard && !g_np.guest_card_settled && g_np.is_host) {
    if (progress && !st.xfer_outbound) return put("mc_guest_recv_%u/%u", done, total);
    return put("%s", "mc_guest_wait");
  }
  if (g_np.rollback && psx_netplay_rb_active()) {
    static const char* const k_rb_phase[] = {"rb_live", "rb_seal", "rb_baseline", "rb_replay",
                                             "rb_verify", "rb_commit", "rb_abort"};
    const uint32_t phase = psx_netplay_rb_phase();
    // The phase number indexes the table directly, so the names must stay in phase order; a phase
    // past the end is printed as a number.
    if (phase < 7) return put("%s", k_rb_phase[phase]);
    return put("rb_phase_%d", static_cast<int>(phase));
  }
  if (g_np.rollback && g_np.barrier == NP_BARRIER_IDLE) {
    const char* tag = np_sched_admit_stall_tag();
    if (tag && *tag) return put("%s", tag);
  }
  put("%s", st.admit_stall_code < 8 ? stall : "unknown");
}

// ---- Start traces ----

bool psx_start_bisect_enabled() {
  return exactly_one("PSX_START_BISECT", &s_bisect,
                     "kestralon: start-bisect ON (PSX_START_BISECT=1 — every SDL/cap/stage/sio Start sample; hold Start "
                     "1s offline + online; compare streams)");
}
bool psx_start_bisect_no_gc_update_in_admit() {
  return exactly_one("PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", &s_no_gc,
                     "kestralon: start-bisect NO GameControllerUpdate in admit spin");
}
bool psx_start_bisect_no_tiphold_capture() {
  return exactly_one("PSX_START_BISECT_NO_TIPHOLD_CAPTURE", &s_no_tiphold,
                     "kestralon: start-bisect NO TipHold capture refresh");
}
bool psx_start_bisect_no_catchup() {
  return exactly_one("PSX_START_BISECT_NO_CATCHUP", &s_no_catchup, "kestralon: start-bisect NO catch-up budget");
}
bool psx_start_bisect_no_replay_produce() {
  return exactly_one("PSX_START_BISECT_NO_REPLAY_PRODUCE", &s_no_replay, "kestralon: start-bisect NO Replay tip produce");
}
bool psx_start_bisect_spin_log() { return exactly_one("PSX_START_BISECT_SPIN", &s_spin, nullptr); }

void psx_start_bisect_log(const char* path, long sim, long sdl, long cap, long deb, long sio, long latch, long tip_hold,
                          long resim) {
  if (!psx_start_bisect_enabled()) return;
  // A negative value means that the caller has no sample for that stage, and it prints as -1. The
  // buffers below are separate because up to four of these pointers are read by the same print.
  auto value = [](long v, char* buf, std::size_t n) -> const char* {
    if (v < 0) return "-1";
    std::snprintf(buf, n, "%ld", v);
    return buf;
  };
  char a[24], b[24], c[24], d[24];
  std::fprintf(stderr,
               "kestralon: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
               "tip_hold=%d resim=%d\n",
               ++s_bisect_line, psx_netplay_active() ? "online" : "offline", path ? path : "?", rbe_mono_ms(),
               static_cast<unsigned>(sim), value(sdl, a, sizeof a), value(cap, b, sizeof b), value(deb, c, sizeof c),
               value(sio, d, sizeof d), static_cast<int>(latch), static_cast<int>(tip_hold), static_cast<int>(resim));
}

bool psx_start_consumer_enabled() {
  return exactly_one("PSX_START_CONSUMER", &s_consumer,
                     "kestralon: start-consumer ON (PSX_START_CONSUMER=1 — per-sim Start bit at SIO apply; hold Start "
                     "offline + online; compare game-visible timelines)");
}

// Counts up on every call, so the first frame is 1. np_trace_reset() leaves it alone, which keeps
// offline numbering continuous.
unsigned psx_start_consumer_offline_frame() { return ++g_start_consumer_offline_frame; }

void psx_start_consumer_note(int slot, unsigned sim, uint16_t buttons) {
  if (!psx_start_consumer_enabled() || slot < 0 || slot > 2) return;
  ConsumerMemory& m = s_consumer_mem[slot];
  const int start = (buttons & 0x8) ? 0 : 1;
  // A tick noted again is dropped only if Start is unchanged. When a re-run of the tick gives
  // another Start state, a second line is printed.
  if (m.have && m.sim == sim && m.start == start) return;
  // A slot's first note has nothing to compare with and shows "-", as does one where Start is held
  // or stays released.
  const char* edge = (!m.have || m.start == start) ? "-" : (start ? "START↓" : "START↑");
  std::fprintf(stderr, "kestralon: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u "
                       "resim=%d\n",
               ++s_consumer_line, psx_netplay_active() ? "online" : "offline", sim, slot, start, edge, buttons,
               rbe_mono_ms(), psx_netplay_is_resimulating());
  m = {sim, start, true};
}

// ---- Pad traces ----

void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons) {
  if (!pad_trace()) return;
  const uint16_t before = g_dev_trace_have ? g_dev_trace_prev : 0xFFFF;
  // The first sample is printed even with all buttons released, because there is no earlier one to
  // equal.
  if (g_dev_trace_have && before == buttons) return;
  std::fprintf(stderr, "kestralon: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
                       "buttons=%04x→%04x%s%s %s\n",
               psx_netplay_sim_tick(), rbe_mono_ms(), card, fallback, sdl_start, (buttons & 0x8) ? 0 : 1, before,
               buttons, start_mark(before, buttons, true), start_mark(before, buttons, false), tip_text());
  g_dev_trace_prev = buttons;
  g_dev_trace_have = true;
}

void np_trace_local_stage(uint32_t sim, uint16_t buttons) {
  // The staged pad is remembered whether or not a trace is on, and before the early return, since
  // np_trace_tip_produce() compares against it.
  const uint16_t before = g_local_pad_have ? g_local_pad_prev : 0xFFFF;
  g_local_pad_prev = buttons;
  g_local_pad_have = true;
  if (before == buttons) return;
  if (pad_log()) pad_edge("local", g_np.local_slot, sim, before, buttons);
  if (pad_trace()) {
    std::fprintf(stderr, "kestralon: rb pad-trace stage sim=%u buttons=%04x→%04x latch=new%s%s %s\n", sim, before,
                 buttons, start_mark(before, buttons, true), start_mark(before, buttons, false), tip_text());
    const bool down = (before & 0x8) && !(buttons & 0x8);
    const bool up = !(before & 0x8) && (buttons & 0x8);
    if (up) {
      g_start_gest_up_sim = sim;
      g_start_gest_up_valid = true;
    }
    if (down) {
      if (g_start_gest_up_valid) {
        // Counted in ticks from the last release. A release at 100 and a press at 102 give 2, a
        // pulse; a press at 110 gives 10, a multipress; one at 161 gives 61 and no verdict. A
        // press at a tick before the release wraps to a huge gap and stays silent too.
        const uint32_t gap = sim - g_start_gest_up_sim;
        if (gap < 3)
          std::fprintf(stderr, "kestralon: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce "
                               "hole ≤2) %s\n",
                       "stage", sim, gap, tip_text());
        else if (gap <= 60)
          std::fprintf(stderr, "kestralon: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw "
                               "multiple Start periods) %s\n",
                       "stage", sim, gap, tip_text());
      }
      // Recorded for every staged press while the pad trace is on, even without an earlier
      // release, so that the application can be matched to it.
      g_start_gest_last_stage_down_sim = sim;
    }
  }
  psx_start_bisect_log("stage", sim, -1, -1, -1, (buttons & 0x8) ? 0 : 1, 1, psx_netplay_rb_tip_holding(),
                       psx_netplay_is_resimulating());
}

void np_trace_live_only(uint32_t sim, uint16_t buttons) {
  const uint16_t before = g_live_trace_have ? g_live_trace_prev : 0xFFFF;
  // Updated before the switch is tested, so the next line compares with the last pad seen rather
  // than the last one printed.
  g_live_trace_prev = buttons;
  g_live_trace_have = true;
  if (!pad_trace() || before == buttons) return;
  std::fprintf(stderr, "kestralon: rb pad-trace live-only sim=%u (latched) buttons=%04x→%04x%s%s %s\n", sim, before,
               buttons, start_mark(before, buttons, true), start_mark(before, buttons, false), tip_text());
}

void np_trace_tip_produce(uint32_t sim, uint32_t wire, uint16_t buttons) {
  const uint16_t before = g_tip_trace_have ? g_tip_trace_prev : 0xFFFF;
  // The tip has its own memory: its pad is compared with the previous tip, and separately with the
  // staged pad for the verdict.
  g_tip_trace_prev = buttons;
  g_tip_trace_have = true;
  if (!pad_trace() || before == buttons) return;
  std::fprintf(stderr,
               "kestralon: rb pad-trace tip-produce sim=%u wire=%u buttons=%04x→%04x%s%s path=replay/finish %s\n", sim,
               wire, before, buttons, start_mark(before, buttons, true), start_mark(before, buttons, false), tip_text());
  // A Start press in the tip that the staged pad never had.
  const bool staged_start = g_local_pad_have && !(g_local_pad_prev & 0x8);
  if ((before & 0x8) && !(buttons & 0x8) && !staged_start)
    std::fprintf(stderr,
                 "kestralon: rb pad-trace VERDICT tip_without_stage sim=%u (produce Start↓ with no staged Start — "
                 "§58-class bypass) %s\n",
                 sim, tip_text());
}

void np_trace_sio_apply(int slot, uint32_t sim, uint16_t buttons) {
  if (slot < 0 || slot > 2) return;
  // Counts how often the same tick is applied to this slot in a row, stopping at 255. Another tick
  // starts again at 1.
  if (g_sio_apply_have[slot] && g_sio_apply_sim[slot] == sim) {
    if (g_sio_apply_n[slot] < 255) ++g_sio_apply_n[slot];
  } else {
    g_sio_apply_n[slot] = 1;
  }
  const uint16_t before = g_sio_pad_have[slot] ? g_sio_pad_prev[slot] : 0xFFFF;
  const bool changed = before != buttons;
  if (changed && pad_log()) pad_edge("sio", slot, sim, before, buttons);
  if (pad_trace()) {
    if (changed)
      std::fprintf(stderr, "kestralon: rb pad-trace sio sim=%u slot=%d buttons=%04x→%04x apply_n=%u%s%s %s\n", sim,
                   slot, before, buttons, g_sio_apply_n[slot], start_mark(before, buttons, true),
                   start_mark(before, buttons, false), tip_text());
    const bool start_down = !(buttons & 0x8);
    // The apply memory still holds the previous application here. The verdict needs Start down
    // both then and now, in the same tick: two applications of fff7 at tick 200 report it with
    // apply_n=2.
    if (start_down && g_sio_apply_n[slot] >= 2 && g_sio_apply_have[slot] && !(g_sio_apply_btn[slot] & 0x8) &&
        g_sio_apply_sim[slot] == sim)
      std::fprintf(stderr, "kestralon: rb pad-trace VERDICT dup_sio slot=%d sim=%u apply_n=%u (same sim Start↓ "
                           "re-applied — §63 class) %s\n",
                   slot, sim, g_sio_apply_n[slot], tip_text());
    // Only the local slot has a staged press to pair with, and only a new Start press is tested,
    // not a held one.
    if (changed && start_down && (before & 0x8) && g_start_gest_last_stage_down_sim >= 0 && slot == g_np.local_slot) {
      const uint32_t delta = sim - static_cast<uint32_t>(g_start_gest_last_stage_down_sim);
      // A press staged at 100 with a delay of 3 is expected at 103, where delta is 3; delta 0 is
      // the undelayed case. Either way the two log lines describe one press.
      if (delta == 0 || static_cast<int>(delta) == g_np.delay)
        std::fprintf(stderr, "kestralon: rb pad-trace VERDICT sample_vs_apply stage_sim=%u sio_sim=%u delta=%u D=%d "
                             "(real-delay pair — not a double press) %s\n",
                     static_cast<uint32_t>(g_start_gest_last_stage_down_sim), sim, delta, g_np.delay, tip_text());
    }
  }
  // Held pads are not passed on, so the consumer trace gets lines from here only when the applied
  // pad changes.
  if (changed) psx_start_consumer_note(slot, sim, buttons);
  // The memories are written last because every check above compares with the previous
  // application.
  g_sio_pad_prev[slot] = buttons;
  g_sio_pad_have[slot] = 1;
  g_sio_apply_sim[slot] = sim;
  g_sio_apply_btn[slot] = buttons;
  g_sio_apply_have[slot] = 1;
}

void np_trace_invent(int slot, uint32_t sim, uint16_t buttons) {
  if (slot < 0 || slot > 2) return;
  // Invented pads have a separate memory, so a guess doesn't hide or create an edge in the
  // applied-pad trace.
  const uint16_t before = g_inv_pad_have[slot] ? g_inv_pad_prev[slot] : 0xFFFF;
  if (before != buttons && pad_log()) pad_edge("invent", slot, sim, before, buttons);
  g_inv_pad_prev[slot] = buttons;
  g_inv_pad_have[slot] = 1;
}

void np_trace_snap_load(int slot, uint16_t sdl, uint16_t sample, uint16_t seed, uint16_t sio, uint16_t merged) {
  if (!pad_log() && !pad_trace()) return;
  std::fprintf(stderr, "kestralon: rb snap-load pad continuity slot=%d sdl=%04x sample=%04x seed=%04x sio=%04x merged=%04x\n",
               slot, sdl, sample, seed, sio, merged);
}

void np_trace_reseed(int port, uint16_t buttons) {
  if (port < 0 || port > 2) return;
  // Makes the given pad the previous one for both traces, so an equal pad afterwards prints no
  // edge. Clearing the count makes the next application number 1 even if it repeats the same tick,
  // which keeps it from being reported as a duplicate.
  g_sio_pad_prev[port] = buttons;
  g_sio_pad_have[port] = 1;
  g_inv_pad_prev[port] = buttons;
  g_inv_pad_have[port] = 1;
  g_sio_apply_n[port] = 0;
}

// Forgets what the traces saw but keeps the switches, the configured CD window and the line
// counters. The zeroed pads don't read as "all pressed", because their cleared flags make the
// traces use 0xFFFF instead.
void np_trace_reset() {
  std::memset(g_sio_pad_prev, 0, sizeof g_sio_pad_prev);
  std::memset(g_sio_pad_have, 0, sizeof g_sio_pad_have);
  std::memset(g_sio_apply_sim, 0, sizeof g_sio_apply_sim);
  std::memset(g_sio_apply_btn, 0, sizeof g_sio_apply_btn);
  std::memset(g_sio_apply_n, 0, sizeof g_sio_apply_n);
  std::memset(g_sio_apply_have, 0, sizeof g_sio_apply_have);
  std::memset(g_inv_pad_prev, 0, sizeof g_inv_pad_prev);
  std::memset(g_inv_pad_have, 0, sizeof g_inv_pad_have);
  g_local_pad_prev = g_dev_trace_prev = g_live_trace_prev = g_tip_trace_prev = 0xFFFF;
  g_local_pad_have = g_dev_trace_have = g_live_trace_have = g_tip_trace_have = false;
  g_start_gest_up_sim = 0;
  g_start_gest_up_valid = false;
  g_start_gest_last_stage_down_sim = -1;
  std::memset(s_consumer_mem, 0, sizeof s_consumer_mem);
  // Ends any armed span. Setting the last tick to -1 lets a tick with the same number as the last
  // traced one be written again.
  s_cd_bisect_arm_until = 0;
  s_cd_bisect_last_tick = -1;
}

// ---- CD bisection ----

int psx_netplay_cd_bisect_active() { return cd_bisect_covers(psx_netplay_sim_tick()) ? 1 : 0; }

void psx_netplay_cd_bisect_arm(unsigned tick, unsigned span) {
  cd_bisect_init();
  // An explicit span wins over the configured one. Arming at 1000 with span 0 and the default of
  // 48 covers ticks up to 1047.
  const uint32_t n = span ? span : (s_cd_bisect_arm_span ? s_cd_bisect_arm_span : 48);
  // Summed in 64 bits and capped, because near the top of the range a 32-bit sum would wrap:
  // 0xFFFFFFF0 plus 48 would become 0x20 and end the arm at once. A later arm replaces the earlier
  // end, even with a smaller one.
  const uint64_t until = static_cast<uint64_t>(tick) + n;
  s_cd_bisect_arm_until = until > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(until);
  if (s_cd_bisect_enabled)
    std::fprintf(stderr, "kestralon: rb CD bisect arm sim=%u..%u (media flush_resume)\n", tick, s_cd_bisect_arm_until - 1);
}

void np_cd_bisect_trace(uint32_t tick) {
  // Skips a direct repeat of the last traced tick. After a rollback to an earlier tick the numbers
  // differ again, so the re-run ticks are written a second time.
  if (!cd_bisect_covers(tick) || s_cd_bisect_last_tick == static_cast<int64_t>(tick)) return;
  s_cd_bisect_last_tick = tick;
  CdromDebugSnapshot cd{};
  cdrom_debug_snapshot(&cd);
  MdecDebugState md{};
  mdec_debug_get_state(&md);
  NetplayDigestParts parts{};
  // Without a CPU state the digest parts stay zero, and both `clk` and `pc` print as 0.
  if (g_np.cpu) netplay_core_digest_parts(g_np.cpu, &parts);
  std::fprintf(stderr,
               "kestralon: rb cd-bisect sim=%u cyc=%llu csv=%u pc=%08x i_stat=%08x clk=%08x cd=%08x rd=%d reading=%d "
               "present_d=%d pend=%d/%d pend_cmd=%02x div=%d lba=%d rMSF=%02d:%02d:%02d mode=%02x irq_f=%02x "
               "irq_e=%02x sec_av=%d sec_pos=%d mdec_age=%llu mdec_busy=%u in=%u out=%u/%u depth24=%d xa=%d "
               "fmv_pend=%d\n",
               tick, static_cast<unsigned long long>(psx_cycle_count), interrupts_get_cycles_since_vblank(),
               g_np.cpu ? g_np.cpu->pc : 0, cd.i_stat, parts.clk, netplay_cdrom_digest(), cd.read_delay, cd.reading,
               static_cast<int>(cd.irq_present_delay), cd.active, cd.queued_active, cd.cmd, cd.speed_divisor,
               cd.last_sector_lba, cd.read_msf[0], cd.read_msf[1], cd.read_msf[2], cd.mode, cd.irq_flag, cd.irq_enable,
               cd.sector_available, cd.sector_read_pos, static_cast<unsigned long long>(mdec_color_age_cycles()),
               md.busy, md.input_count, md.output_pos, md.output_size, gpu_display_is_depth24(), cdrom_xa_stream_active(),
               cdrom_fmv_stream_pending());
}

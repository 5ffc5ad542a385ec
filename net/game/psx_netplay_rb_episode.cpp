// Rollback episodes: a seat that finds a misprediction (or the determinism
// self-test) begins an episode as its leader, the other seats follow its
// BEGIN; together they seal the input rows of the span, load the snapshot
// of the load tick, compare baseline digests, replay the span one guest
// frame per admission with the sealed rows, and compare the tip's digests
// (POST). A matched POST commits the episode and the machine plays live
// again from the tip; anything that cannot complete aborts it for every
// seat.
//
// The machine is only changed at safe points: a load is applied at the next
// admission, and the guest resumes at the loaded state by the scheduler's
// non-local jump from the host frame (as rewind's load does). Emulation
// thread only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/spu.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/traps.h"
#include "exec/overlay_loader.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "net/game/netplay_cd_bisect.h"
#include "net/game/netplay_content.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/netplay_state_digest.h"
#include "net/game/netplay_state_link.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_netplay_internal.h"
#include "net/game/psx_netplay_rb_internal.h"
#include "net/game/psx_netplay_rb_tip.h"
#include "net/game/psx_pad_io.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_rb.h"
#include "net/znet/znet_session.h"

namespace {

constexpr uint32_t kMaxSpan = 24;
// The engine seals at most this many ticks from its seal base.
constexpr uint32_t kSealWindow = 64;
// How far a peer's input history may run ahead of the leader's when it seals
// an episode's rows.
constexpr uint32_t kPeerLeadRows = 16;
constexpr uint64_t kSealTimeoutMs = 4000;
constexpr uint64_t kVerifyTimeoutMs = 4000;
constexpr uint64_t kReplayStallMs = 5000;
constexpr uint64_t kBurstEveryMs = 40;
constexpr int kBurst = 8;

uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

struct BeginMsg {
  bool valid;
  uint32_t epoch, mismatch, load, target;
  int32_t slot;
  uint8_t flags;
};

struct StashRows {
  bool valid;
  uint32_t epoch, base, target;
  uint8_t slot;
  uint32_t first;
  ZNetInputFrame rows[24];
  uint16_t n;
};

struct StashBaseline {
  bool valid;
  uint32_t epoch, load, core, flags, av, aux;
};

struct Episode {
  uint32_t epoch_counter;
  uint32_t last_begin_mismatch;
  uint32_t bypass_logged_cap;  // the fork cap whose heal bypass was told
  // per episode
  bool snap_applied;
  bool needs_advance;
  bool empty_span_verify_pending;
  bool bl_sent, bl_ready_sent, bl_matched;
  uint32_t bl[3];  // core, A/V, extended
  bool peer_bl_ok, peer_bl_ready;
  uint32_t peer_bl[4];
  ZNetRbQuorum bl_q, post_q;
  uint64_t handshake_ms, last_burst_ms;
  bool ready_timeout_logged, rexmit_logged, seal_wait_logged;
  uint32_t post[2];  // core, A/V
  uint32_t post_target;
  bool local_post_sent, peer_post_ok;
  uint32_t peer_post[4];
  uint32_t post_ignore_logged_target;
  bool verify_wait_logged;
  uint64_t seal_wait_ms, verify_wait_ms, replay_progress_ms, last_begin_repeat_ms, last_seal_rexmit_ms;
  // The last time this seat's POST went out again while waiting for its peers'.
  uint64_t last_post_resend_ms;
  bool seal_rexmit_logged;
  uint32_t peer_progress_tip[8];
  uint32_t peer_replay_tick[8];  // latest frame commit inside the span per seat, while waiting for POSTs
  bool stall_logged;
  // across episodes
  uint32_t last_commit_epoch, peer_commit_epoch, peer_commit_tick, peer_abort_last_epoch;
  uint32_t realign_epoch;  // the last episode whose abort realigned this machine
  uint32_t last_commit_tip, last_commit_post[2];
  // The last committed episode's COMMIT sent again to a leader still
  // sending its BEGIN (when, and the epoch whose line was printed).
  uint64_t commit_answer_ms;
  uint32_t commit_answer_logged_epoch;
  uint32_t mismatch_streak;  // state disagreements in a row (baseline, POST)
  // Baseline mismatches in a row at one fork tick (the fork cap, else the
  // realign tick).
  uint32_t fork_streak_tick, fork_streak;
  // Replays that disagreed with a peer's frame digest, in a row at one tick.
  uint32_t resim_diverge_tick, resim_diverge_streak;
  // A replayed tick whose peer frame digest differs, first seen at
  // `resim_suspect_ms`: the peer's copy from its live run (on a guess) may
  // still be overtaken by the one from its replay.
  uint32_t resim_suspect_epoch, resim_suspect_tick, resim_suspect_peer;
  uint64_t resim_suspect_ms;
  BeginMsg stash_begin;
  bool stash_begin_logged;
  BeginMsg join;
  bool joining;
  // A BEGIN whose load lies past this seat's frontier, waited on since
  // frontier_wait_ms for the leader's digest of that tick.
  uint32_t frontier_wait_epoch;
  uint64_t frontier_wait_ms;
  // The leader's digest of its episode's load tick (the run its snapshot
  // there was taken in), looked up once per epoch before the load replaces
  // the machine: it goes with every copy of the BEGIN, so that a follower
  // whose copy of it was lost can still confirm the load. It is sent
  // whether or not the peer's digest of that tick reached this seat: the
  // leader may stand past the tick on a healed gap (the peer's digest of it
  // lost, later ticks digested alike), and the follower compares it with
  // its own anyway.
  uint32_t load_digest_epoch, load_digest;
  bool load_digest_valid;
  StashRows rows[8];
  bool rows_logged;
  StashBaseline bls[8];
  bool bls_logged;
  bool nack_pending;
  uint32_t nack_epoch, nack_mismatch, nack_load, nack_slot, nack_sends;
  uint32_t refused_mismatch, refused_repeats;
  uint32_t refuse_logged_sim;
  uint32_t rtt_ema_ms;
  bool live_resume;  // a loaded machine resumes outside an episode (after an abort)
  uint32_t applied_tick;  // the tick of the last snapshot applied
  // The last tie-break this side won (its epoch and the peer's) and the
  // repeats of it not printed.
  uint32_t win_ours, win_theirs, win_repeats;
};
Episode s_ep;

// The replay tick whose frame has run and whose frame end is under way (the
// end pumps the wire before it counts the tick); 0 outside such a frame end.
// An episode that ends in between leaves the machine past that tick.
uint32_t s_replay_frame_ran = 0;

// The begin under way replaces every seat's machine with seat 0's (its
// snapshot goes over as a keyframe): a correction no replay reaches any
// more is repaired so, the state every seat then shares being the host's.
bool s_resync_begin = false;
// The begin under way is the last one that can still replay a correction
// before the input rings let its load go: the rewind cooldown does not
// hold it (the alternative is the resync above, which it does not hold
// either).
bool s_cooldown_waived = false;

ZNetSession* session() { return g_rbs.bound && g_rbs.b.session ? *g_rbs.b.session : nullptr; }
int local_slot() { return g_rbs.bound ? g_rbs.b.local_slot : -1; }
uint8_t wire_slot(int slot) { return slot < 0 ? 0 : static_cast<uint8_t>(slot); }
int seats() {
  const int n = g_rbs.bound ? g_rbs.b.seats : 0;
  return n >= 1 ? n : 2;
}
uint32_t phase() { return g_rbs.rb ? znet_rb_get_phase(g_rbs.rb) : 0; }
bool active() { return g_rbs.rb && znet_rb_is_active(g_rbs.rb); }
uint32_t epoch() { return znet_rb_get_epoch_id(g_rbs.rb); }
uint32_t peer_mask() { return znet_rb_expected_peer_mask(g_rbs.rb); }
bool from_peer() { return znet_rb_is_from_peer_notify(g_rbs.rb); }

int sender_seat(int from) {
  const uint32_t mask = peer_mask();
  if (from >= 0 && from < 8 && (mask >> from & 1u)) return from;
  return znet_rb_quorum_sole_seat(mask);
}

// The digest of a CPU block as the frame commits take it: without its pc,
// which a resume point chosen at each seat's own safe point may move.
uint32_t core_digest() {
  if (!g_rbs.bound || !g_rbs.b.cpu) return 0;
  CPUState copy;
  psx_netplay_rb_cpu_for_present_digest(&copy, g_rbs.b.cpu);
  return netplay_core_digest(&copy);
}

void clear_per_episode() {
  const uint32_t keep_counter = s_ep.epoch_counter;
  s_ep.snap_applied = s_ep.needs_advance = s_ep.empty_span_verify_pending = false;
  s_ep.bl_sent = s_ep.bl_ready_sent = s_ep.bl_matched = false;
  std::memset(s_ep.bl, 0, sizeof s_ep.bl);
  s_ep.peer_bl_ok = s_ep.peer_bl_ready = false;
  std::memset(s_ep.peer_bl, 0, sizeof s_ep.peer_bl);
  std::memset(&s_ep.bl_q, 0, sizeof s_ep.bl_q);
  std::memset(&s_ep.post_q, 0, sizeof s_ep.post_q);
  s_ep.handshake_ms = s_ep.last_burst_ms = 0;
  s_ep.ready_timeout_logged = s_ep.rexmit_logged = s_ep.seal_wait_logged = false;
  std::memset(s_ep.post, 0, sizeof s_ep.post);
  s_ep.post_target = 0;
  s_ep.local_post_sent = s_ep.peer_post_ok = false;
  std::memset(s_ep.peer_post, 0, sizeof s_ep.peer_post);
  s_ep.post_ignore_logged_target = 0xFFFFFFFFu;
  s_ep.verify_wait_logged = false;
  s_ep.seal_wait_ms = s_ep.verify_wait_ms = s_ep.replay_progress_ms = s_ep.last_begin_repeat_ms = 0;
  s_ep.last_seal_rexmit_ms = s_ep.last_post_resend_ms = 0;
  s_ep.seal_rexmit_logged = false;
  std::memset(s_ep.peer_progress_tip, 0, sizeof s_ep.peer_progress_tip);
  std::memset(s_ep.peer_replay_tick, 0, sizeof s_ep.peer_replay_tick);
  s_ep.stall_logged = false;
  s_ep.epoch_counter = keep_counter;
  g_rbs.peer_ahead_light_episode = false;
}

// ---- Sending

void send_begin() {
  ZNetSession* s = session();
  if (!s) return;
  // The media bit goes with every copy: a follower that lost the first one
  // must still wait for the keyframe instead of loading its own snapshot.
  const uint8_t flags =
      static_cast<uint8_t>((znet_rb_get_corr_flags(g_rbs.rb) & 1u) | (g_rbs.media_kf_episode ? 4u : 0u));
  const int32_t slot = znet_rb_get_corrected_slot(g_rbs.rb);
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  znet_session_send_rb_sync(s, epoch(), znet_rb_get_mismatch_tick(g_rbs.rb), load, znet_rb_get_target_tick(g_rbs.rb),
                            wire_slot(slot), 1, flags);
  if (s_ep.load_digest_epoch != epoch()) {
    s_ep.load_digest_epoch = epoch();
    uint32_t mine = 0, peer = 0;
    const ZNetHashConfirm* hc = g_rbs.b.hc;
    s_ep.load_digest_valid =
        hc && znet_hc_local_digest(hc, load, &mine) && (!znet_hc_peer_digest(hc, load, &peer) || mine == peer);
    s_ep.load_digest = mine;
  }
  if (s_ep.load_digest_valid) znet_session_send_rb_frame_commit(s, load, s_ep.load_digest);
}

void export_seal_rows() {
  ZNetSession* s = session();
  const int me = local_slot();
  if (!s || me < 0) return;
  const uint32_t span = znet_rb_get_seal_span(g_rbs.rb);
  ZNetInputFrame rows[24];
  for (uint32_t first = 0; first < span; first += 24) {
    uint32_t n = 0;
    if (!znet_rb_export_seal_rows_chunk(g_rbs.rb, me, first, 24, rows, &n) || n == 0) break;
    znet_session_send_rb_seal_rows(s, epoch(), znet_rb_get_seal_base_tick(g_rbs.rb), znet_rb_get_target_tick(g_rbs.rb),
                                   wire_slot(me), first, rows, static_cast<int>(n));
  }
}

void send_baseline(bool ready) {
  if (ZNetSession* s = session())
    znet_session_send_rb_baseline(s, epoch(), znet_rb_get_load_tick(g_rbs.rb), s_ep.bl[0], ready ? 1u : 0u,
                                  s_ep.bl[1], s_ep.bl[2]);
}

// Eight copies of the baseline, at most every 40 ms.
void baseline_burst(bool ready) {
  const uint64_t now = now_ms();
  if (s_ep.last_burst_ms != 0 && now >= s_ep.last_burst_ms && now - s_ep.last_burst_ms < kBurstEveryMs) return;
  s_ep.last_burst_ms = now;
  if (ready && !s_ep.bl_ready_sent)
    std::fprintf(stderr, "kestralon: rb baseline ready-ACK sent load=%u (burst=%d)\n", znet_rb_get_load_tick(g_rbs.rb),
                 kBurst);
  if (!ready && !s_ep.rexmit_logged) {
    std::fprintf(stderr, "kestralon: rb baseline rexmit load=%u dig=%08x ready=%d\n", znet_rb_get_load_tick(g_rbs.rb),
                 s_ep.bl[0], 0);
    s_ep.rexmit_logged = true;
  }
  if (ready) s_ep.bl_ready_sent = true;
  for (int i = 0; i < kBurst; ++i) send_baseline(ready);
}

void ready_keepalive(bool ready) {
  const uint64_t now = now_ms();
  if (s_ep.last_burst_ms != 0 && now >= s_ep.last_burst_ms && now - s_ep.last_burst_ms < kBurstEveryMs) return;
  s_ep.last_burst_ms = now;
  send_baseline(ready);
}

void send_follow_nack() {
  if (ZNetSession* s = session())
    znet_session_send_rb_sync(s, s_ep.nack_epoch, s_ep.nack_mismatch, s_ep.nack_load,
                              g_rbs.agreed_valid ? g_rbs.agreed_through : 0, static_cast<uint8_t>(s_ep.nack_slot), 0, 0);
}

// ---- Replay ticks

bool rows_ready(uint32_t tick) {
  const int n = seats() < 8 ? seats() : 8;
  for (int s = 0; s < n; ++s) {
    if (znet_rb_seat_row_authoritative(g_rbs.rb, s, tick)) continue;
    // Our own seat's row was a placeholder at seal time (the pad had not
    // given that tick yet): take the real row once it exists and send it to
    // the peers, who wait for it too; until then the tick waits.
    if (s != g_rbs.b.local_slot || !znet_rb_resign_slot_range(g_rbs.rb, s, tick, tick) ||
        !znet_rb_seat_row_authoritative(g_rbs.rb, s, tick))
      return false;
    export_seal_rows();
  }
  return true;
}

void log_resim_tick_audit(uint32_t tick, const char* name);

void arm_replay_tick(uint32_t tick) {
  if (!g_rbs.rb || !g_rbs.bound || !g_rbs.b.apply_frame_slot) return;
  if (g_rbs.b.publish_hist) g_rbs.b.publish_hist(tick);
  const int n = seats() < 8 ? seats() : 8;
  for (int s = 0; s < n; ++s) {
    ZNetInputFrame f{};
    if (!znet_rb_get_sealed_frame(g_rbs.rb, s, tick, &f)) continue;
    g_rbs.b.apply_frame_slot(s, tick, f.buttons, f.stick_x, f.stick_y, f.pad_type, f.stick2_x, f.stick2_y);
  }
  ++g_rbs.replay_ticks;
  ++g_rbs.replay_ticks_total;
  s_ep.needs_advance = true;
  s_ep.replay_progress_ms = now_ms();
  std::fprintf(stderr, "kestralon: rb arm sim=%u (target=%u)\n", tick, znet_rb_get_target_tick(g_rbs.rb));
  log_resim_tick_audit(tick, "arm");
}

void arm_if_ready(uint32_t tick) {
  if (rows_ready(tick))
    arm_replay_tick(tick);
  else
    s_ep.needs_advance = false;
}

// ---- Commit, tip hold and the ownership chain

// What lives from a verified tip to its commit (the tip hold, its deferred
// rereplay) and across episodes (the chain's hops and its suppression).
struct TipState {
  uint64_t hold_enter_ms, quiet_t0_ms;
  bool block_quiet;
  uint32_t coalesce_n;
  bool rereplay_pending;
  uint32_t rereplay_from, rereplay_mismatch;
  uint32_t extend_from;
  // The pending load is a rereplay's reload inside the episode; the hash
  // confirmation was primed after this tick by it.
  bool extend_rereplay;
  uint32_t extend_prime_tick;
  // The first tick the replay under way runs again after a rereplay was
  // scheduled (0: none; cleared once the replay reaches the tip).
  uint32_t rereplay_running_first;
  // The first tick this seat ran again in the episode (0: none; kept after
  // the replay reaches the tip): a copy of a rereplay already done is not
  // done again.
  uint32_t rereplay_done_first;
  bool rereplay_copy_skip_logged;
  // The leader's lowest rereplay extension of the episode (first tick and
  // seat): its repeats carry it, so a follower that lost the extension
  // still runs the corrected tick again.
  uint32_t rereplay_sent_first;
  int32_t rereplay_sent_slot;
  uint32_t extend_refuse_logged_sim;
  // The leader changed the running episode's span: its BEGIN goes out again
  // with the current target until the episode ends (a lost one would leave
  // the follower verifying the old tip).
  bool extended;
  // The last replayed frame: its tick and core digest; and the core digest
  // of the ring snapshot this replay saved of that tick (taken at the next
  // safe point, so not always the frame end's).
  bool audit_valid;
  uint32_t audit_tick, audit_core;
  bool audit_snap_valid;
  uint32_t audit_snap_core;
  uint32_t hold_post[2];
  uint32_t log_through, log_mask;
  // The highest target the ownership step may extend a replay to (0:
  // none): an episode's initial target, so its first replay is not extended.
  uint32_t catchup_cap;
  // across episodes
  uint32_t chain_hops, chain_origin;
  uint32_t suppress_until_tip;
  uint64_t suppress_until_ms;
  // The begin under way is a chain hop: its load is the verified tip, its
  // target reaches the confirmed frontier.
  bool chain;
  uint32_t chain_frontier;
  // The pin holds the chain's tip: a hop may load it when the ring no
  // longer does.
  bool skip_snap;
  // A verified tip whose snapshot is to be pinned once taken (0: none).
  uint32_t pin_want;
  // A hop waiting for its tip's snapshot (taken at the first safe point
  // after the tip's frame end, which may come after the POSTs matched).
  uint32_t hop_wait_tip, hop_wait_frontier;
  uint64_t hop_wait_ms;
  // A leader's extension past the ticks this seat has own inputs of:
  // followed once they reach its target.
  BeginMsg follow_wait;
};
TipState s_tip;

void clear_hold_state() {
  g_rbs.tip_hold_until = 0;
  s_tip.hold_enter_ms = s_tip.quiet_t0_ms = 0;
  s_tip.block_quiet = false;
  s_tip.coalesce_n = 0;
  s_tip.rereplay_pending = false;
  s_tip.rereplay_from = s_tip.rereplay_mismatch = 0;
  s_tip.extend_from = 0;
  s_tip.extend_rereplay = false;
  s_tip.extend_prime_tick = 0;
  s_tip.rereplay_running_first = 0;
  s_tip.rereplay_done_first = 0;
  s_tip.rereplay_copy_skip_logged = false;
  s_tip.rereplay_sent_first = 0;
  s_tip.rereplay_sent_slot = -1;
  s_tip.extended = false;
  s_tip.audit_valid = false;
  s_tip.audit_snap_valid = false;
  s_tip.log_through = 0xFFFFFFFFu;
  s_tip.log_mask = 0;
  s_tip.follow_wait.valid = false;
}

// The replay's audit of a tick: the machine's core digest with the sealed
// rows the tick runs on. At a frame end ("fin") the digest becomes the last
// replayed frame's record; at an arm ("arm") it is the state the tick starts
// from (the record of the tick before when there is one).
void log_resim_tick_audit(uint32_t tick, const char* name) {
  uint32_t dig;
  if (name[0] == 'a') {
    dig = s_tip.audit_valid && s_tip.audit_tick + 1 == tick ? s_tip.audit_core : core_digest();
  } else {
    dig = core_digest();
    s_tip.audit_valid = true;
    s_tip.audit_tick = tick;
    s_tip.audit_core = dig;
    s_tip.audit_snap_valid = false;
  }
  char line[512];
  int n = std::snprintf(line, sizeof line,
                        "kestralon: rb audit %s sim=%u dig=%08x core=%08x av=00000000 cd=00000000 cyc=%llu", name,
                        tick, dig, dig, static_cast<unsigned long long>(psx_cycle_count));
  const int seats_n = seats() < 8 ? seats() : 8;
  for (int seat = 0; seat < seats_n && n > 0 && static_cast<std::size_t>(n) < sizeof line; ++seat) {
    ZNetInputFrame f{};
    const std::size_t room = sizeof line - static_cast<std::size_t>(n);
    const int w = g_rbs.rb && znet_rb_get_sealed_frame(g_rbs.rb, seat, tick, &f)
                      ? std::snprintf(line + n, room, " s%d=%04x%s:t%u:%02x%02x%02x%02x", seat, f.buttons,
                                      f.pad_type ? "A" : "", f.pad_type, static_cast<uint8_t>(f.stick_x),
                                      static_cast<uint8_t>(f.stick_y), f.stick2_x, f.stick2_y)
                      : std::snprintf(line + n, room, " s%d=----", seat);
    if (w < 0) break;
    n += w;
  }
  std::fprintf(stderr, "%s\n", line);
}

void clear_chain() {
  s_tip.chain_hops = s_tip.chain_origin = 0;
  s_tip.catchup_cap = 0;
  s_tip.skip_snap = false;
  s_tip.hop_wait_tip = s_tip.hop_wait_frontier = 0;
  s_tip.hop_wait_ms = 0;
}

// The pin takes the verified tip's snapshot (a copy of the ring's, taken at
// the first safe point after the tip's frame end like every snapshot: a
// save of its own at another instant would move this seat's later timing
// away from its peers'). True when the pin holds the tip.
bool pin_verified_tip(uint32_t t) {
  if (t == 0) return false;
  if (netplay_rb_pin_holds(&g_rbs.pin, t)) return true;
  uint64_t size = 0;
  const uint8_t* bytes = g_rbs.snaps ? rbe_snap_ring_peek(g_rbs.snaps, t, &size) : nullptr;
  if (!bytes || size == 0 || !netplay_rb_pin_set(&g_rbs.pin, t, bytes, static_cast<std::size_t>(size))) return false;
  std::fprintf(stderr, "kestralon: rb baseline pinned tick=%u bytes=%zu\n", t, g_rbs.pin.size);
  return true;
}

// Pins a verified tip whose snapshot has been taken since (not while a
// media keyframe episode's pin is the keyframe; nothing once the tip's
// snapshot request is gone untaken).
void pin_want_step() {
  const uint32_t t = s_tip.pin_want;
  if (t == 0 || (active() && g_rbs.media_kf_episode)) return;
  if (pin_verified_tip(t) || !rb_snap_pending(t)) s_tip.pin_want = 0;
}

// The commit's bookkeeping at the tip every seat verified; the engine back
// to live play.
void commit_episode(uint32_t tip, const char* how) {
  const uint32_t e = epoch();
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  if (znet_rb_get_phase(g_rbs.rb) == ZNET_RB_VERIFY) znet_rb_on_post_match(g_rbs.rb);
  ++g_rbs.episode_count;
  g_rbs.peer_nack_floor = 0;
  g_rbs.fork_cap = 0;
  s_ep.last_commit_epoch = e;
  s_ep.last_commit_tip = tip;
  s_ep.mismatch_streak = 0;
  s_ep.fork_streak = s_ep.fork_streak_tick = 0;
  s_ep.resim_diverge_tick = s_ep.resim_diverge_streak = 0;
  if (s_ep.stash_begin.valid && s_ep.stash_begin.epoch == e) s_ep.stash_begin.valid = false;
  // Every seat verified the tip: the agreed watermark reaches it, and so
  // does the hash confirmation (primed at the load, it would otherwise stay
  // below a replayed tick whose peer frame commit was lost or arrived
  // before the prime, and the next load would fall back to this tip).
  if (g_rbs.b.hc) znet_hc_raise_verified(g_rbs.b.hc, tip);
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = tip;
  g_rbs.agreed_span_lo = load < tip ? load : tip;
  if (ZNetSession* s = session()) {
    if (tip != 0)
      for (int i = 0; i < 3; ++i) znet_session_send_rb_sync(s, e, 0, tip, 0, 0, 3, 0);
  }
  rb_advertise_agreed_resolved(tip, now_ms());
  std::fprintf(stderr, "kestralon: rb commit epoch=%u load=%u tip=%u (episodes=%u replayed=%llu%s)\n", e, load, tip,
               g_rbs.episode_count, static_cast<unsigned long long>(g_rbs.replay_ticks_total), how);
  std::fflush(stderr);
  znet_rb_session_reset(g_rbs.rb);
  g_rbs.pending_load_valid = false;
  clear_hold_state();
  s_tip.catchup_cap = 0;
  clear_per_episode();
  psx_netplay_timesync_on_episode_boundary();
}

// Commits a held tip (nothing unless the engine holds one). A deferred
// rereplay from below the target commits where it would have started: the
// ticks after it ran on inputs that changed since.
void finalize_tip_hold() {
  if (!g_rbs.rb || phase() != ZNET_RB_TIP_HOLD) return;
  const uint32_t m = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t at = rb_tip_hold_commit_tick(m, s_tip.rereplay_pending, s_tip.rereplay_from);
  if (at != m)
    std::fprintf(stderr, "kestralon: rb tip-hold commit clamp %u\u2192%u (deferred extension dropped)\n", m, at);
  std::fprintf(stderr, "kestralon: rb episode commit through=%u (tip-hold)\n", at);
  s_ep.last_commit_post[0] = s_tip.hold_post[0];
  s_ep.last_commit_post[1] = s_tip.hold_post[1];
  commit_episode(at, "; tip-hold");
  const uint64_t now = now_ms();
  g_rbs.post_tip_hold_holdoff_t0_ms = now ? now : 1;
}

// Holds a verified tip for late inputs: the machine plays on live while
// the episode stays open. False when the engine refuses (nothing changed).
bool enter_tip_hold(uint32_t tip) {
  if (!znet_rb_enter_tip_hold(g_rbs.rb)) return false;
  psx_netplay_timesync_on_episode_boundary();
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = tip;
  g_rbs.agreed_span_lo = load < tip ? load : tip;
  if (g_rbs.b.hc) znet_hc_raise_verified(g_rbs.b.hc, tip);
  const uint32_t runway = znet_rb_get_tip_runway(g_rbs.rb);
  const uint64_t now = now_ms();
  s_tip.hold_post[0] = s_ep.post[0];
  s_tip.hold_post[1] = s_ep.post[1];
  ZNetSession* s = session();
  if (s) {
    for (int i = 0; i < 8; ++i) {
      znet_session_send_rb_resolved(s, tip);
      if (s_ep.local_post_sent)
        znet_session_send_rb_post(s, epoch(), s_ep.post_target ? s_ep.post_target : tip, s_ep.post[0], s_ep.post[1],
                                  1);
    }
    if (tip > g_rbs.local_advertised_through) g_rbs.local_advertised_through = tip;
    g_rbs.peer_resolved_hb_last_ms = now;
  }
  // The rereplays this episode already ran stay known through the hold: its
  // leader repeats the last one until it sees the POSTs agree, and a copy
  // arriving in the hold would run the span again for nothing (and leave
  // the hold it just entered).
  const uint32_t rereplay_done = s_tip.rereplay_done_first;
  clear_hold_state();
  s_tip.rereplay_done_first = rereplay_done;
  s_tip.catchup_cap = 0;
  g_rbs.tip_hold_until = rb_tip_hold_until(tip, s ? rb_sim_tick() : tip, runway);
  s_tip.hold_enter_ms = now ? now : 1;
  s_ep.needs_advance = false;
  if (s_ep.local_post_sent && s_ep.verify_wait_ms != 0 && s_ep.rtt_ema_ms < 4 && now >= s_ep.verify_wait_ms) {
    const uint64_t d = now - s_ep.verify_wait_ms;
    if (d >= 4 && d <= 2000) s_ep.rtt_ema_ms = static_cast<uint32_t>(d);
  }
  znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), epoch());
  s_ep.local_post_sent = s_ep.peer_post_ok = false;
  std::memset(s_ep.peer_post, 0, sizeof s_ep.peer_post);
  s_ep.post_target = 0;
  s_ep.verify_wait_ms = 0;
  s_ep.verify_wait_logged = false;
  std::fprintf(stderr, "kestralon: rb tip-hold through=%u until=%u invent_slack=%u\n", tip, g_rbs.tip_hold_until,
               znet_rb_get_tip_seal_slack(g_rbs.rb));
  std::fflush(stderr);
  return true;
}

// Ends a verified episode in live play at once (through a held tip's
// commit when one is held). `suppress` holds new chains off for a while.
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* why, bool suppress) {
  std::fprintf(stderr, "kestralon: rb ownership Live tip=%u frontier=%u (%s) \u2014 no TipHold\n", tip, frontier, why);
  if (s_ep.stash_begin.valid && s_ep.stash_begin.epoch == epoch()) s_ep.stash_begin.valid = false;
  // A heal ends at the tip every seat verified (its fork kept live or
  // accepted there).
  rb_media_heal_on_live(tip, 0);
  clear_chain();
  if (phase() == ZNET_RB_TIP_HOLD) {
    finalize_tip_hold();
  } else if (active()) {
    s_ep.last_commit_post[0] = s_ep.post[0];
    s_ep.last_commit_post[1] = s_ep.post[1];
    commit_episode(tip, "");
  }
  if (!suppress) return;
  const uint32_t ticks = rb_chain_suppress_ticks();
  const uint32_t ms = rb_chain_suppress_ms();
  s_tip.suppress_until_tip = ticks != 0 ? tip + ticks : 0;
  s_tip.suppress_until_ms = ms != 0 ? now_ms() + ms : 0;
  std::fprintf(stderr, "kestralon: rb ownership chain suppress until tip=%u +%ums (from tip=%u)\n",
               s_tip.suppress_until_tip, ms, tip);
}

// Seat 0 begins the chain's next hop: loaded at the verified tip (from the
// pin when the ring lost it), its target raised to the confirmed frontier.
// A refused hop ends the chain; the tip is already committed, so play goes
// on live from it.
void begin_chain_hop(uint32_t tip, uint32_t f) {
  s_tip.hop_wait_tip = s_tip.hop_wait_frontier = 0;
  s_tip.hop_wait_ms = 0;
  s_tip.chain = true;
  s_tip.chain_frontier = f;
  const uint32_t m = f < tip + 1 ? f : tip + 1;
  std::fprintf(stderr,
               "kestralon: rb ownership chain tip=%u frontier=%u mismatch=%u (Replay owns catch-up \u2014 no TipHold; "
               "skip-snap pin=%d hop=%u)\n",
               tip, f, m, s_tip.skip_snap ? 1 : 0, s_tip.chain_hops);
  const int begun = psx_netplay_rb_begin_rewind(m, seats() < 2 ? 0 : 1);
  s_tip.chain = false;
  s_tip.chain_frontier = 0;
  if (begun) return;
  std::fprintf(stderr, "kestralon: rb ownership chain FAILED tip=%u frontier=%u \u2014 Live (tip committed)\n", tip, f);
  clear_chain();
}

// A hop waiting for its tip's snapshot begins once the snapshot is there;
// when it is not taken (the request went stale) or not within 250 ms, the
// chain ends live.
void chain_hop_wait_step() {
  const uint32_t t = s_tip.hop_wait_tip;
  if (t == 0 || active() || g_rbs.pending_resume_valid || g_rbs.pending_load_valid) return;
  if (g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, t)) {
    s_tip.skip_snap = pin_verified_tip(t);
    if (s_tip.pin_want == t) s_tip.pin_want = 0;
    return begin_chain_hop(t, s_tip.hop_wait_frontier);
  }
  if (rb_snap_pending(t) && !rb_wait_expired(s_tip.hop_wait_ms, now_ms(), 250)) return;
  std::fprintf(stderr, "kestralon: rb ownership chain FAILED tip=%u frontier=%u \u2014 Live (no snapshot of the tip)\n",
               t, s_tip.hop_wait_frontier);
  clear_chain();
}

// A matched POST: the confirmed inputs past the tip decide whether the
// chain goes on, the tip is held for late inputs, or play goes live.
void ownership_on_post_match(uint32_t tip) {
  const uint32_t f = psx_netplay_rb_confirmed_frontier(tip + 1);
  RbOwnershipIn in{};
  in.tip = tip;
  in.frontier = f;
  in.lim = rb_chain_limits(g_rbs.bound ? g_rbs.b.delay : 0, rb_media_playing());
  in.origin_tip = s_tip.chain_origin;
  in.hops = s_tip.chain_hops;
  in.suppress_until_tip = s_tip.suppress_until_tip;
  in.suppress_until_ms = s_tip.suppress_until_ms;
  in.now_ms = now_ms();
  in.peer_ahead_light = g_rbs.peer_ahead_light_episode;
  in.heal_keyframe = g_rbs.fmv.heal_kf;
  const RbOwnership o = rb_ownership_decide(&in);
  s_tip.suppress_until_tip = in.suppress_until_tip;
  s_tip.suppress_until_ms = in.suppress_until_ms;
  switch (o) {
    case RbOwnership::Suppressed:
      std::fprintf(stderr,
                   "kestralon: rb ownership chain SUPPRESS tip=%u frontier=%u min_ahead=%u (until_tip=%u) \u2192 Live\n",
                   tip, f, in.lim.min_ahead, s_tip.suppress_until_tip);
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), false);
    case RbOwnership::Budget:
      std::fprintf(stderr,
                   "kestralon: rb ownership chain BUDGET tip=%u frontier=%u hops=%u span=%u (max_hops=%u "
                   "max_ticks=%u) \u2192 Live\n",
                   tip, f, s_tip.chain_hops, s_tip.chain_origin && tip > s_tip.chain_origin ? tip - s_tip.chain_origin : 0,
                   in.lim.max_hops, in.lim.max_ticks);
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), true);
    case RbOwnership::Hop: {
      // The confirmed inputs past the tip are replayed in a follow-up
      // episode from the tip (verified by its own POST) instead of running
      // live unchecked.
      const uint32_t hops = s_tip.chain_hops + 1;
      const uint32_t origin = s_tip.chain_origin ? s_tip.chain_origin : tip;
      if (netplay_rb_pin_holds(&g_rbs.pin, tip)) {
        if (tip > g_rbs.auth_snap_through) g_rbs.auth_snap_through = tip;
        std::fprintf(stderr, "kestralon: rb ownership chain keep verify pin tip=%u bytes=%zu\n", tip, g_rbs.pin.size);
      } else if (pin_verified_tip(tip)) {
        if (tip > g_rbs.auth_snap_through) g_rbs.auth_snap_through = tip;
      }
      s_ep.last_commit_post[0] = s_ep.post[0];
      s_ep.last_commit_post[1] = s_ep.post[1];
      commit_episode(tip, "; chain hop");
      s_tip.chain_hops = hops;
      s_tip.chain_origin = origin;
      s_tip.skip_snap = netplay_rb_pin_holds(&g_rbs.pin, tip);
      if (s_tip.skip_snap && s_tip.pin_want == tip) s_tip.pin_want = 0;
      if (local_slot() != 0) {
        // Seat 0 begins every hop; the others follow its BEGIN (a stashed
        // one is applied by the pump now that nothing is active).
        std::fprintf(stderr,
                     "kestralon: rb ownership chain tip=%u frontier=%u \u2014 wait FOLLOW (slot %d; skip-snap pin=%d "
                     "hop=%u)\n",
                     tip, f, local_slot(), s_tip.skip_snap ? 1 : 0, hops);
        return;
      }
      if (!s_tip.skip_snap && !(g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, tip))) {
        // The tip's snapshot is still to be taken: the hop begins once it is.
        s_tip.hop_wait_tip = tip;
        s_tip.hop_wait_frontier = f;
        const uint64_t now = now_ms();
        s_tip.hop_wait_ms = now ? now : 1;
        std::fprintf(stderr, "kestralon: rb ownership chain tip=%u frontier=%u \u2014 hop waits for the tip's snapshot\n",
                     tip, f);
        return;
      }
      begin_chain_hop(tip, f);
      return;
    }
    case RbOwnership::Hold:
      std::fprintf(stderr, "kestralon: rb ownership final tip=%u frontier=%u min_ahead=%u \u2192 tip-hold\n", tip, f,
                   in.lim.min_ahead);
      clear_chain();
      if (s_ep.stash_begin.valid && s_ep.stash_begin.epoch == epoch()) s_ep.stash_begin.valid = false;
      if (!rb_tip_hold_enabled()) return ownership_exit_to_live(tip, f, "tip hold off", false);
      if (!enter_tip_hold(tip)) ownership_exit_to_live(tip, f, "tip-hold refused", false);
      return;
    case RbOwnership::Live:
      std::fprintf(stderr,
                   "kestralon: rb ownership final tip=%u frontier=%u min_ahead=%u \u2192 Live (confirmed ahead)\n",
                   tip, f, in.lim.min_ahead);
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), true);
    case RbOwnership::PeerAheadLight:
      std::fprintf(stderr, "kestralon: rb peer-ahead light tip=%u frontier=%u \u2192 Live (no ownership chain)\n", tip,
                   f);
      g_rbs.peer_ahead_light_episode = false;
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), false);
    case RbOwnership::HealKeyframe:
      std::fprintf(stderr, "kestralon: rb post-FMV heal KF tip=%u frontier=%u \u2192 Live (no ownership chain)\n", tip,
                   f);
      return ownership_exit_to_live(tip, f, rb_ownership_reason(o), false);
  }
}

// The first buttons of a seat's session entry for a tick; -1 when there is
// none.
int tip_hold_peek_buttons(int slot, uint32_t tick) {
  ZNetSession* s = session();
  if (!s || slot < 0) return -1;
  ZNetInputEntry e{};
  const uint32_t wire = np_sched_wire_for_sim(tick);
  const int have = slot == local_slot() ? znet_session_peek_input(s, slot, wire, &e)
                                        : np_peek_remote_input(s, slot, wire, &e);
  if (!have || !e.valid || e.length < 2) return -1;
  return e.payload[0] | e.payload[1] << 8;
}

int seat_buttons_at(int seat, uint32_t tick) {
  ZNetInputFrame f{};
  if (g_rbs.b.hist && znet_ih_get(g_rbs.b.hist, seat, tick, &f) && f.valid) return f.buttons;
  return tip_hold_peek_buttons(seat, tick);
}

// A remote seat's wire entries past the tip change its buttons: a release
// (or press) is on its way.
bool tip_hold_wire_pending_release(uint32_t tick) {
  ZNetSession* s = session();
  const uint32_t runway = znet_rb_get_tip_runway(g_rbs.rb);
  if (!g_rbs.rb || !s || tick == 0 || runway == 0) return false;
  const int n = seats() < 8 ? seats() : 8;
  for (int seat = 0; seat < n; ++seat) {
    if (seat == local_slot()) continue;
    const int ref = seat_buttons_at(seat, tick);
    if (ref < 0) continue;
    for (uint32_t t = tick + 1; t <= tick + runway; ++t) {
      ZNetInputEntry e{};
      if (!np_peek_remote_input(s, seat, np_sched_wire_for_sim(t), &e)) break;
      if (e.valid && e.length >= 2 && (e.payload[0] | e.payload[1] << 8) != ref) return true;
    }
  }
  return false;
}

bool maybe_abandon_tip_extend();
bool flush_tip_hold_deferred_rereplay();
bool follow_tip_extend(const BeginMsg& b);

// The last tick of from..to through which this seat's own inputs exist
// (from - 1 when the first is missing). With the legacy input timing a
// tick's input is sampled only when the tick is played, so a seat has none
// past the tick it reached.
uint32_t own_inputs_through(uint32_t from, uint32_t to) {
  uint32_t k = from;
  for (; k <= to; ++k) {
    if (tip_hold_peek_buttons(local_slot(), k) >= 0) continue;
    // (The session keeps a window of entries; the history keeps older rows.)
    ZNetInputFrame f{};
    if (!g_rbs.b.hist || !znet_ih_get(g_rbs.b.hist, local_slot(), k, &f) || !f.valid || f.invented) break;
  }
  return k - 1;
}

// The end of a span whose ticks from + 1..target are to be played, kept
// within this seat's own inputs: the last of them before the first whose
// own input is missing (never below floor). The whole span when this
// machine has no seat.
uint32_t own_span_end(uint32_t from, uint32_t target, uint32_t floor) {
  if (local_slot() < 0 || target <= from) return target;
  uint32_t end = own_inputs_through(from + 1, target);
  if (end < floor) end = floor < target ? floor : target;
  return end;
}

// The end of a span whose ticks from + 1..target are to be played, kept
// within the inputs this seat holds of every other seat (received, or real
// rows of the history): the last of them before the first tick some seat's
// input is missing (never below floor). A follower's own rows past those
// are not known to exist yet (with the legacy input timing it has not
// played those ticks).
uint32_t peer_rows_span_end(uint32_t from, uint32_t target, uint32_t floor) {
  ZNetSession* s = session();
  if (!s || target <= from) return target;
  uint32_t k = from + 1;
  const int n = seats() < 8 ? seats() : 8;
  for (; k <= target; ++k) {
    bool all = true;
    for (int seat = 0; seat < n && all; ++seat) {
      if (seat == local_slot()) continue;
      ZNetInputEntry e{};
      if (np_peek_remote_input(s, seat, np_sched_wire_for_sim(k), &e) && e.valid) continue;
      ZNetInputFrame f{};
      all = g_rbs.b.hist && znet_ih_get(g_rbs.b.hist, seat, k, &f) && f.valid && !f.invented;
    }
    if (!all) break;
  }
  uint32_t end = k - 1;
  if (end < floor) end = floor < target ? floor : target;
  return end;
}

// Whether this seat's own inputs exist through a BEGIN's target, so that
// its sealed rows of the span are the pad's and not placeholders.
bool own_inputs_cover(const BeginMsg& b) {
  return local_slot() < 0 || b.target <= b.load || own_inputs_through(b.load + 1, b.target) >= b.target;
}

// A waiting extension is followed once this seat's own inputs reach its
// target (a later copy from the leader replaces it).
void follow_waiting_extension() {
  if (!s_tip.follow_wait.valid) return;
  const BeginMsg b = s_tip.follow_wait;
  if (b.epoch != epoch()) {
    s_tip.follow_wait.valid = false;
    return;
  }
  const uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  if (b.target > tc && own_inputs_through(tc + 1, b.target) < b.target) return;
  s_tip.follow_wait.valid = false;
  if (b.target > tc) follow_tip_extend(b);
}

// The pump's release of a held tip.
void tip_hold_step() {
  if (phase() != ZNET_RB_TIP_HOLD || maybe_abandon_tip_extend()) return;
  follow_waiting_extension();
  if (phase() != ZNET_RB_TIP_HOLD) return;
  ZNetSession* s = session();
  const uint32_t through = znet_rb_get_target_tick(g_rbs.rb);
  RbTipHoldIn in{};
  in.through = through;
  in.sim = rb_sim_tick();
  in.until = g_rbs.tip_hold_until;
  in.runway = znet_rb_get_tip_runway(g_rbs.rb);
  in.seal_slack = znet_rb_get_tip_seal_slack(g_rbs.rb);
  in.now_ms = now_ms();
  in.enter_ms = s_tip.hold_enter_ms;
  uint16_t local = 0xFFFF;
  in.held_local = psx_netplay_live_pad_buttons(&local) && local != 0xFFFF;
  const int n = seats() < 8 ? seats() : 8;
  for (int seat = 0; seat < n && !in.held_remote; ++seat)
    if (seat != local_slot()) {
      const int b = seat_buttons_at(seat, through);
      in.held_remote = b >= 0 && b != 0xFFFF;
    }
  in.wire_pending = tip_hold_wire_pending_release(through);
  in.block_quiet = s_tip.block_quiet;
  in.rereplay_pending = s_tip.rereplay_pending;
  if (s) {
    ZNetSessionStats st{};
    znet_session_get_stats(s, &st);
    in.remote_tip = st.highest_remote_tick;
  }
  in.coalesce_n = s_tip.coalesce_n;
  in.quiet_t0_ms = s_tip.quiet_t0_ms;
  const RbTipHoldVerdict v = rb_tip_hold_decide(&in);
  s_tip.quiet_t0_ms = in.quiet_t0_ms;
  if (v.clear_block) s_tip.block_quiet = false;
  if (s_tip.log_through != through) {
    s_tip.log_through = through;
    s_tip.log_mask = 0;
  }
  const uint64_t elapsed = in.enter_ms && in.now_ms >= in.enter_ms ? in.now_ms - in.enter_ms : 0;
  const uint32_t due = v.log & ~s_tip.log_mask;
  s_tip.log_mask |= v.log;
  if (due & kRbTipHoldLogRaceWait)
    std::fprintf(stderr,
                 "kestralon: rb tip-hold RACE deferred (rereplay pending) through=%u elapsed=%u ms remote_tip=%u \u2014 "
                 "wait coalesce (cap %u ms)\n",
                 through, static_cast<unsigned>(elapsed), in.remote_tip, 400u);
  if (due & kRbTipHoldLogSafetyDeferred)
    std::fprintf(stderr,
                 "kestralon: rb tip-hold SAFETY deferred (digital held) through=%u elapsed=%u ms held_local=%d "
                 "held_remote=%d remote_tip=%u\n",
                 through, static_cast<unsigned>(elapsed), in.held_local ? 1 : 0, in.held_remote ? 1 : 0,
                 in.remote_tip);
  if (due & kRbTipHoldLogDeferPeerWait)
    std::fprintf(stderr,
                 s_tip.rereplay_pending
                     ? "kestralon: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \u2014 flush "
                       "after %u ms coalesce\n"
                     : "kestralon: rb tip-hold DEFER-PEER wait through=%u elapsed=%u ms remote_tip=%u \u2014 flush "
                       "after %u ms (bare peer-ahead; no ABSOLUTE 2000)\n",
                 through, static_cast<unsigned>(elapsed), in.remote_tip, 400u);
  if (v.act == RbTipHoldAct::Wait) return;
  if (v.act == RbTipHoldAct::Release) {
    if (std::strcmp(v.label, "THRASH") == 0)
      std::fprintf(stderr, "kestralon: rb tip-hold THRASH CAP %u ms (coalesce_n=%u) \u2014 commit through=%u\n",
                   v.value, s_tip.coalesce_n, through);
    else
      std::fprintf(stderr,
                   "kestralon: rb tip-hold %s CAP %u \u2014 commit through=%u held=%d pending=%d held_local=%d "
                   "held_remote=%d remote_tip=%u sim=%u\n",
                   v.label, v.value, through, in.held_local || in.held_remote ? 1 : 0,
                   in.wire_pending || s_tip.block_quiet ? 1 : 0, in.held_local ? 1 : 0, in.held_remote ? 1 : 0,
                   in.remote_tip, in.sim);
  }
  if (!flush_tip_hold_deferred_rereplay() && phase() == ZNET_RB_TIP_HOLD) finalize_tip_hold();
}

// PSX_RB_POST_FAULT=N: the POST of the Nth episode this seat begins is off
// by one bit, as if its replay had ended elsewhere (a check of the realign
// that follows replays ending apart). 0 when unset.
uint32_t post_fault_episode() {
  static int64_t s_n = -1;
  if (s_n < 0) {
    const char* v = std::getenv("PSX_RB_POST_FAULT");
    s_n = v ? std::strtoul(v, nullptr, 10) : 0;
    if (s_n) std::fprintf(stderr, "kestralon: rb POST fault armed for episode #%lld\n", static_cast<long long>(s_n));
  }
  return static_cast<uint32_t>(s_n);
}

void verify_at(uint32_t tip) {
  s_ep.post[1] = netplay_av_digest();
  s_ep.post[0] = core_digest();
  if (!from_peer() && post_fault_episode() != 0 && s_ep.epoch_counter == post_fault_episode()) {
    s_ep.post[0] ^= 1u;
    std::fprintf(stderr, "kestralon: rb POST fault epoch=%u tip=%u\n", epoch(), tip);
  }
  s_ep.post_target = tip;
  // The verify pin: the tip's snapshot, pinned once taken (it waits for the
  // first safe point after this frame end).
  s_tip.pin_want = tip;
  pin_want_step();
  s_tip.rereplay_running_first = 0;
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_VERIFY);
  s_ep.verify_wait_ms = now_ms();
  std::memset(s_ep.peer_progress_tip, 0, sizeof s_ep.peer_progress_tip);
  std::memset(s_ep.peer_replay_tick, 0, sizeof s_ep.peer_replay_tick);
  if (ZNetSession* s = session()) znet_session_send_rb_post(s, epoch(), tip, s_ep.post[0], s_ep.post[1], 1);
  s_ep.local_post_sent = true;
  s_ep.verify_wait_logged = false;
  uint32_t local[4] = {s_ep.post[0], s_ep.post[1], 0, 0};
  s_ep.peer_post_ok = znet_rb_quorum_complete(&s_ep.post_q) && s_ep.post_q.epoch == epoch();
  if (s_ep.peer_post_ok) znet_rb_quorum_view(&s_ep.post_q, local, s_ep.peer_post, nullptr);
  std::fprintf(stderr, "kestralon: rb post sent tip=%u dig_m=%08x av=%08x (peer_ok=%d)\n", tip, s_ep.post[0],
               s_ep.post[1], s_ep.peer_post_ok ? 1 : 0);
  if (s_ep.peer_post_ok) rb_episode_post_decide();
}

// ---- Baseline and replay

void enter_replay() {
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, load);
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
  s_ep.local_post_sent = s_ep.peer_post_ok = false;
  znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), epoch());
  s_ep.replay_progress_ms = now_ms();
  ZNetSession* s = session();
  if (target < load + 1) {
    if (s) znet_session_set_sim_tick(s, load + 1);
    s_ep.needs_advance = false;
    std::fprintf(stderr, "kestralon: rb replay empty span load=target=%u (resume_pending=%d follower=%d)\n", load,
                 g_rbs.pending_resume_valid ? 1 : 0, from_peer() ? 1 : 0);
    if (!g_rbs.pending_resume_valid)
      verify_at(load);
    else
      s_ep.empty_span_verify_pending = true;
    return;
  }
  if (s) znet_session_set_sim_tick(s, load + 1);
  arm_if_ready(load + 1);
  std::fprintf(stderr, "kestralon: rb replay %u..%u (first_arm=%u resume_pending=%d follower=%d hc_primed_after=%u)\n",
               load + 1, target, s_ep.needs_advance ? load + 1 : 0, g_rbs.pending_resume_valid ? 1 : 0,
               from_peer() ? 1 : 0, load);
}

// ---- Tip extension and rereplay

// The POST exchange starts over: the tip it verified moves or is run again.
void reset_post_state() {
  znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), epoch());
  s_ep.local_post_sent = s_ep.peer_post_ok = false;
  std::memset(s_ep.peer_post, 0, sizeof s_ep.peer_post);
  s_ep.post_target = 0;
  s_ep.post_ignore_logged_target = 0xFFFFFFFFu;
  s_ep.verify_wait_ms = 0;
  s_ep.verify_wait_logged = false;
}

bool fmv_lockstep_now() {
  const RbFmvInput fin{rb_sim_tick(), rb_media_playing(), g_rbs.b.hc};
  return rb_fmv_no_invent(&g_rbs.fmv, fin);
}

// Sets the session's tick to `first` and arms it when its rows are all
// authoritative (else the admission arms it once they are).
void replay_from(uint32_t first) {
  if (ZNetSession* s = session()) znet_session_set_sim_tick(s, first);
  arm_if_ready(first);
}

// The replay continues after a rereplay reload of tick k.
void arm_rereplay_after_load(uint32_t k) {
  if (!g_rbs.bound || !session() || !g_rbs.rb) return;
  s_tip.audit_valid = false;
  if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, k);
  s_tip.extend_prime_tick = k;
  s_ep.snap_applied = true;
  g_rbs.pending_load_valid = false;
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  if (target < k + 1) {
    znet_session_set_sim_tick(session(), k);
    s_ep.needs_advance = false;
    if (!g_rbs.pending_resume_valid) {
      verify_at(k);
    } else {
      s_ep.empty_span_verify_pending = true;
      std::fprintf(stderr, "kestralon: rb rereplay empty span load=target=%u (defer verify; resume_pending=1)\n", k);
    }
    return;
  }
  replay_from(k + 1);
}

// The live machine already is the replayed state of tick k (the last
// replayed frame's audit says so): the replay goes on from it, nothing is
// reloaded.
bool tip_extend_keep_live(uint32_t k) {
  if (!g_rbs.bound || !g_rbs.b.cpu || !g_rbs.rb || !session()) return false;
  if (!s_tip.audit_valid || s_tip.audit_tick != k) return false;
  const uint32_t sim = rb_sim_tick();
  if (!(sim == k + 1 || (sim == k && !s_ep.needs_advance))) return false;
  const uint32_t core = core_digest();
  if (core != s_tip.audit_core) return false;
  // Its snapshot was asked for when the replayed tick ended (taken at the
  // next safe point): a second save here, at another instant on each seat,
  // would move the guest's later timing apart.
  g_rbs.pending_load_valid = false;
  s_tip.extend_rereplay = false;
  g_rbs.pending_resume_valid = false;
  s_ep.snap_applied = true;
  reset_post_state();
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
  std::fprintf(stderr, "kestralon: rb tip-extend KEEP-LIVE tick=%u core=%08x target=%u (skip stale ring reload)\n", k,
               core, znet_rb_get_target_tick(g_rbs.rb));
  arm_rereplay_after_load(k);
  return true;
}

// Runs the episode's span again from `first` (0: from the load): from the
// live machine when it is the state there, else from the newest snapshot
// at or below first - 1 (applied at the next admission).
void note_rereplay_done(uint32_t first) {
  if (s_tip.rereplay_done_first == 0 || first < s_tip.rereplay_done_first) s_tip.rereplay_done_first = first;
}

void schedule_episode_rereplay(uint32_t first) {
  if (!g_rbs.rb) return;
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t prefer = first != 0 && first - 1 >= load ? first - 1 : load;
  // Whichever way it goes on, the replay runs every tick after prefer with
  // the rows as they are now.
  s_tip.rereplay_running_first = prefer + 1;
  note_rereplay_done(prefer + 1);
  if (tip_extend_keep_live(prefer)) return;
  const uint32_t sim = rb_sim_tick();
  if (phase() == ZNET_RB_REPLAY && s_ep.snap_applied && !g_rbs.pending_load_valid && sim <= prefer) {
    std::fprintf(stderr,
                 "kestralon: rb tip-extend continue replay at sim=%u (prefer=%u target=%u, nothing to redo)\n", sim,
                 prefer, target);
    return;
  }
  // The episode's load (its baselines matched), else the nearest before
  // `first`; the ring only: the reload goes through the ring's loader.
  const RbeSnapRing* ring = g_rbs.snaps;
  const bool has_prefer = ring && rbe_snap_ring_has(ring, prefer);
  uint32_t x = load;
  if (ring && !rbe_snap_ring_has(ring, load)) {
    if (has_prefer) {
      x = prefer;
    } else {
      for (uint32_t k = prefer; k > load; --k)
        if (rbe_snap_ring_has(ring, k)) {
          x = k;
          break;
        }
    }
  }
  g_rbs.pending_load_tick = x;
  g_rbs.pending_load_valid = true;
  g_rbs.live_realign_pending = false;
  s_tip.extend_rereplay = true;
  g_rbs.pending_resume_valid = false;
  s_ep.snap_applied = false;
  s_ep.needs_advance = false;
  reset_post_state();
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
  s_ep.replay_progress_ms = now_ms();
  std::fprintf(stderr, "kestralon: rb tip-extend rereplay load=%u prefer=%u target=%u has_prefer=%d\n", x, prefer,
               target, has_prefer ? 1 : 0);
}

void raise_hold_until(uint32_t t) {
  const uint32_t u = t + znet_rb_get_tip_runway(g_rbs.rb);
  if (u > g_rbs.tip_hold_until) g_rbs.tip_hold_until = u;
}

void defer_hold_rereplay(uint32_t tc, uint32_t m) {
  if (!s_tip.rereplay_pending) {
    s_tip.rereplay_pending = true;
    s_tip.rereplay_from = tc;
    s_tip.extend_from = tc;
  } else if (s_tip.rereplay_from != 0) {
    s_tip.extend_from = s_tip.rereplay_from;
  }
  if (m != 0 && (s_tip.rereplay_mismatch == 0 || m < s_tip.rereplay_mismatch)) s_tip.rereplay_mismatch = m;
}

// The leader tells its followers about the changed span (a BEGIN of the
// running epoch; flag 2: ticks already replayed run again).
void send_extend(uint32_t m, uint32_t target, int slot, bool rereplay) {
  if (from_peer()) return;
  s_tip.extended = true;
  s_ep.last_begin_repeat_ms = now_ms();
  if (rereplay && m != 0 && (s_tip.rereplay_sent_first == 0 || m < s_tip.rereplay_sent_first)) {
    s_tip.rereplay_sent_first = m;
    s_tip.rereplay_sent_slot = slot;
  }
  if (ZNetSession* s = session())
    znet_session_send_rb_sync(s, epoch(), m, znet_rb_get_load_tick(g_rbs.rb), target, wire_slot(slot), 1,
                              static_cast<uint8_t>(rereplay ? 2u : 0u));
}

// The running episode's BEGIN again; after a rereplay extension also that
// extension's copy (flag 2, its first tick and seat) at the current target.
void repeat_extended_begin() {
  send_begin();
  ZNetSession* s = session();
  if (s && s_tip.rereplay_sent_first != 0)
    znet_session_send_rb_sync(s, epoch(), s_tip.rereplay_sent_first, znet_rb_get_load_tick(g_rbs.rb),
                              znet_rb_get_target_tick(g_rbs.rb), wire_slot(s_tip.rereplay_sent_slot), 1, 2u);
}

// An extension raised the target past the verified tip tc and nothing before
// tc needs to run again: the machine is tc's, so the replay goes on from
// tc + 1 without a load (Verify -> Replay).
void replay_on_past_verified_tip(uint32_t tc) {
  g_rbs.pending_load_valid = false;
  s_tip.extend_rereplay = false;
  g_rbs.pending_resume_valid = false;
  s_ep.snap_applied = true;
  s_tip.extend_from = tc;
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_REPLAY);
  replay_from(tc + 1);
}

// A late input at m for seat `slot` folded into the running episode: its
// target rises to cover it and ticks already replayed on the old input run
// again (deferred while the tip is held). True when folded.
bool tip_extend(uint32_t m, int slot) {
  // Only the episode's leader folds a late input in: it tells the
  // followers (a follower's own extension would leave the leader's span and
  // replay behind; its correction waits for the episode's end instead).
  if (!g_rbs.bound || !session() || !active() || from_peer()) return false;
  const uint32_t p = phase();
  if (p < ZNET_RB_SEAL || p > ZNET_RB_TIP_HOLD) return false;
  const uint32_t e = epoch();
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  const uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t n = rb_sim_tick();
  if (fmv_lockstep_now()) {
    if (p == ZNET_RB_TIP_HOLD) {
      std::fprintf(stderr, "kestralon: rb tip-extend REFUSED mismatch=%u \u2014 FMV lockstep (tip-hold commit)\n", m);
      finalize_tip_hold();
      return true;
    }
    if (s_tip.extend_refuse_logged_sim != n)
      std::fprintf(stderr,
                   "kestralon: rb tip-extend REFUSED mismatch=%u \u2014 FMV lockstep (keep target=%u; no raise through "
                   "media)\n",
                   m, tc);
    s_tip.extend_refuse_logged_sim = n;
    return false;
  }
  if (m < load) return false;
  const int32_t corr = znet_rb_get_corrected_slot(g_rbs.rb);
  if (corr >= 0 && slot >= 0 && slot != corr) return false;
  if (s_ep.peer_commit_epoch == e && s_ep.peer_commit_tick != 0 && s_ep.peer_commit_tick <= tc) {
    std::fprintf(stderr, "kestralon: rb tip-extend REFUSED mismatch=%u \u2014 peer COMMIT epoch=%u tick=%u (tip=%u)\n",
                 m, e, s_ep.peer_commit_tick, tc);
    if (p == ZNET_RB_SEAL || p == ZNET_RB_BASELINE) return false;
    if (p == ZNET_RB_TIP_HOLD && !s_tip.rereplay_pending && s_tip.extend_from == 0) s_tip.extend_from = tc;
    maybe_abandon_tip_extend();
    return true;
  }
  const RbTipExtendPlan plan = rb_tip_extend_plan(p, tc, m, n);
  // Outside the tip hold live play is stopped: the span is not extended
  // past this seat's own inputs (see the begin).
  uint32_t t2 = p == ZNET_RB_TIP_HOLD ? plan.target : own_span_end(tc, plan.target, m > tc ? m : tc);
  if (t2 != plan.target)
    std::fprintf(stderr, "kestralon: rb tip-extend OWN-ROWS CAP epoch=%u %u\u2192%u (not %u) mismatch=%u\n", e, tc, t2,
                 plan.target, m);
  // Nor past the inputs it has of the other seats: a follower has its own
  // rows of those ticks only once it played them (legacy timing), and
  // until then neither it nor this seat could run them.
  if (p != ZNET_RB_TIP_HOLD) {
    const uint32_t t3 = peer_rows_span_end(tc, t2, m > tc ? m : tc);
    if (t3 != t2)
      std::fprintf(stderr, "kestralon: rb tip-extend PEER-ROWS CAP epoch=%u %u\u2192%u (not %u) mismatch=%u\n", e, tc,
                   t3, t2, m);
    t2 = t3;
  }
  const bool r = plan.rereplay;
  const bool extension = tc < t2;
  if (extension && !znet_rb_can_extend_target(g_rbs.rb, t2)) {
    if (p == ZNET_RB_TIP_HOLD) {
      std::fprintf(stderr,
                   "kestralon: rb tip-extend SPAN CAP epoch=%u %u\u2192%u (seal span would exceed %u) \u2014 tip-hold "
                   "commit\n",
                   e, tc, t2, 64u);
      if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold();
    }
    return false;
  }
  if (p == ZNET_RB_VERIFY || p == ZNET_RB_TIP_HOLD) {
    reset_post_state();
    if (extension) s_tip.extend_from = p == ZNET_RB_TIP_HOLD && s_tip.rereplay_pending ? s_tip.rereplay_from : tc;
  }
  // The rows: the resign asks the history (promoted from the session) again.
  if (slot >= 0) znet_rb_resign_slot_range(g_rbs.rb, slot, m, m);
  export_seal_rows();
  if (extension) {
    if (!znet_rb_extend_target(g_rbs.rb, t2)) return false;
    if (slot >= 0) znet_rb_resign_slot_range(g_rbs.rb, slot, tc + 1, t2);
    if (local_slot() >= 0 && local_slot() != slot) znet_rb_resign_slot_range(g_rbs.rb, local_slot(), tc + 1, t2);
    send_extend(r ? m : znet_rb_get_mismatch_tick(g_rbs.rb), t2, slot, r);
    export_seal_rows();
    std::fprintf(stderr, "kestralon: rb tip-extend epoch=%u %u\u2192%u mismatch=%u slot=%d (light=%u rereplay=%d)\n", e,
                 tc, t2, m, slot, 0u, r ? 1 : 0);
    if (!r) {
      if (p == ZNET_RB_VERIFY) {
        replay_on_past_verified_tip(tc);
        std::fprintf(stderr,
                     "kestralon: rb tip-extend Verify\u2192Replay raise-only epoch=%u %u\u2192%u first=%u (no snap)\n", e,
                     tc, t2, tc + 1);
      } else if (p == ZNET_RB_TIP_HOLD) {
        raise_hold_until(t2);
        ++s_tip.coalesce_n;
      }
      s_tip.block_quiet = false;
      return true;
    }
  } else if (!r) {
    if (p == ZNET_RB_SEAL || p == ZNET_RB_BASELINE)
      std::fprintf(stderr, "kestralon: rb tip-extend defer-rereplay epoch=%u mismatch=%u target=%u (handshake phase=%d)\n",
                   e, m, tc, static_cast<int>(p));
    if (p == ZNET_RB_TIP_HOLD) {
      raise_hold_until(t2);
      ++s_tip.coalesce_n;
    }
    s_tip.block_quiet = false;
    return true;
  } else {
    znet_rb_extend_target(g_rbs.rb, tc);
    send_extend(m, tc, slot, true);
    export_seal_rows();
    std::fprintf(stderr, "kestralon: rb tip-extend same-target rereplay epoch=%u mismatch=%u tip=%u slot=%d\n", e, m,
                 tc, slot);
  }
  if (p == ZNET_RB_TIP_HOLD) {
    defer_hold_rereplay(tc, m);
    raise_hold_until(t2);
    ++s_tip.coalesce_n;
    std::fprintf(stderr,
                 "kestralon: rb tip-extend rereplay DEFER epoch=%u mismatch=%u from=%u tip=%u slot=%d coalesce_n=%u\n", e,
                 m, s_tip.rereplay_from, t2, slot, s_tip.coalesce_n);
  } else {
    schedule_episode_rereplay(m);
    raise_hold_until(t2);
    s_tip.quiet_t0_ms = 0;
    std::fprintf(stderr, "kestralon: rb tip-extend rereplay epoch=%u mismatch=%u prior_tip=%u slot=%d until=%u\n", e, m,
                 tc, slot, g_rbs.tip_hold_until);
  }
  s_tip.block_quiet = false;
  return true;
}

// Runs the rereplay deferred during the tip hold (the hold is then over):
// first the confirmed inputs past the tip are folded in, then the span is
// run again from the first tick whose input changed.
bool flush_tip_hold_deferred_rereplay() {
  if (!s_tip.rereplay_pending || !g_rbs.rb) return false;
  uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t base = znet_rb_get_seal_base_tick(g_rbs.rb);
  const uint32_t f = psx_netplay_rb_confirmed_frontier(tc + 1);
  if (f > tc) {
    uint32_t end = f;
    if (end > tc + kMaxSpan) end = tc + kMaxSpan;
    if (end > base + 63) end = base + 63;
    if (end > tc && znet_rb_can_extend_target(g_rbs.rb, end)) {
      int32_t seat = znet_rb_get_corrected_slot(g_rbs.rb);
      if (seat < 0) seat = local_slot() == 0 ? 1 : 0;
      if (znet_rb_extend_target(g_rbs.rb, end)) {
        znet_rb_resign_slot_range(g_rbs.rb, seat, tc + 1, end);
        if (local_slot() >= 0 && local_slot() != seat)
          znet_rb_resign_slot_range(g_rbs.rb, local_slot(), tc + 1, end);
        export_seal_rows();
        std::fprintf(stderr, "kestralon: rb tip-hold absorb frontier %u\u2192%u before flush (frontier=%u)\n", tc, end,
                     f);
        raise_hold_until(end);
        tc = end;
      }
    }
  }
  const uint32_t from = s_tip.rereplay_from ? s_tip.rereplay_from : tc;
  uint32_t first_bad = s_tip.rereplay_mismatch;
  uint32_t prefer_plus = from + 1;
  if (from >= first_bad || first_bad > tc) {
    first_bad = prefer_plus;
  } else if (prefer_plus < first_bad) {
    // The first tick after `from` at which any other seat's sealed input
    // changes: ticks before it ran on the inputs they still have.
    const int n = seats() < 8 ? seats() : 8;
    const int32_t corr = znet_rb_get_corrected_slot(g_rbs.rb);
    for (int seat = 0; seat < n; ++seat) {
      if (seat == corr) continue;
      ZNetInputFrame ref{};
      if (!znet_rb_get_sealed_frame(g_rbs.rb, seat, from, &ref)) {
        first_bad = prefer_plus;
        break;
      }
      uint32_t t = prefer_plus;
      for (; t < first_bad; ++t) {
        ZNetInputFrame r{};
        if (!znet_rb_get_sealed_frame(g_rbs.rb, seat, t, &r) || r.buttons != ref.buttons ||
            r.pad_type != ref.pad_type)
          break;
      }
      if (t < first_bad) first_bad = t;
    }
  }
  const bool parked = !session() || from >= rb_sim_tick() || (s_tip.audit_valid && s_tip.audit_tick == from);
  if (!parked) prefer_plus = first_bad;
  std::fprintf(stderr,
               "kestralon: rb tip-hold deferred rereplay flush from=%u first_bad=%u tip=%u coalesce_n=%u parked=%d "
               "prefer_plus=%u\n",
               from, first_bad, tc, s_tip.coalesce_n, parked ? 1 : 0, prefer_plus);
  s_tip.rereplay_pending = false;
  s_tip.rereplay_from = s_tip.rereplay_mismatch = 0;
  s_tip.extend_from = from;
  if (session()) send_extend(prefer_plus, tc, znet_rb_get_corrected_slot(g_rbs.rb), true);
  schedule_episode_rereplay(prefer_plus);
  raise_hold_until(tc);
  s_tip.quiet_t0_ms = 0;
  return true;
}

// A same-target rereplay from `first` while this seat's replay already runs
// the span again from that tick or earlier, the BEGIN having changed no row
// it uses: a copy of one already followed, and a reload would only redo the
// same ticks on the same rows.
bool rereplay_already_repairing(uint32_t first, bool row_changed) {
  return !row_changed && phase() == ZNET_RB_REPLAY && s_tip.rereplay_running_first != 0 &&
         s_tip.rereplay_running_first <= first;
}

// A BEGIN of the running epoch from its leader: the leader folded a late
// input into it (a higher target, or ticks to run again with flag 2). True
// when handled as such; false when it changes nothing here.
bool follow_tip_extend(const BeginMsg& b) {
  const uint32_t e = epoch();
  const uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t t = b.target;
  const uint32_t p = phase();
  const bool bit = (b.flags & 2u) != 0;
  if ((tc >= t && !bit) || t < tc) return false;
  if (fmv_lockstep_now()) {
    if (p == ZNET_RB_TIP_HOLD) {
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW REFUSED epoch=%u %u\u2192%u \u2014 FMV lockstep (tip-hold commit)\n",
                   e, tc, t);
      finalize_tip_hold();
    } else {
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW REFUSED epoch=%u %u\u2192%u \u2014 FMV lockstep (keep target)\n",
                   e, tc, t);
    }
    return true;
  }
  const bool r = bit || (p == ZNET_RB_TIP_HOLD && tc < rb_sim_tick());
  if (t > tc && !znet_rb_can_extend_target(g_rbs.rb, t)) {
    if (p == ZNET_RB_TIP_HOLD) {
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW SPAN CAP epoch=%u %u\u2192%u \u2014 tip-hold commit\n", e, tc, t);
      if (!flush_tip_hold_deferred_rereplay()) finalize_tip_hold();
    }
    return true;
  }
  // This seat's own rows past the tick it reached would be sealed as
  // guesses while the leader seals what this seat then plays: the replays
  // would part (or, with the guesses not taken as this seat's input, wait on
  // each other). The extension waits until this seat's own inputs reach its
  // target: in the tip hold as live play goes on, in the other phases as the
  // replay samples the ticks ahead of it (with the legacy input timing, where
  // a tick's input is sampled only when the tick is played, the leader keeps
  // its extensions within the inputs it has of this seat).
  if (t > tc && local_slot() >= 0) {
    const uint32_t own = own_inputs_through(tc + 1, t);
    if (own < t) {
      if (!s_tip.follow_wait.valid || s_tip.follow_wait.target != t)
        std::fprintf(stderr,
                     "kestralon: rb tip-extend FOLLOW WAIT epoch=%u %u\u2192%u \u2014 own inputs through %u only\n", e,
                     tc, t, own);
      s_tip.follow_wait = b;
      s_tip.follow_wait.valid = true;
      return true;
    }
  }
  const int32_t slot = b.slot;
  const uint32_t m = b.mismatch;
  bool row_changed = false;
  if (t == tc && slot >= 0 && m != 0) {
    ZNetInputFrame before{}, after{};
    const bool had = znet_rb_get_sealed_frame(g_rbs.rb, slot, m, &before);
    znet_rb_resign_slot_range(g_rbs.rb, slot, m, m);
    const bool has = znet_rb_get_sealed_frame(g_rbs.rb, slot, m, &after);
    row_changed = had != has || (has && !rb_same_input(before, after));
  }
  // The leader repeats its rereplay extension until the POSTs agree; a copy
  // of one this seat already ran again (same rows) changes nothing, and its
  // POST stands (in a held tip the POSTs already agreed on those rows).
  if (bit && t == tc && !row_changed &&
      (p == ZNET_RB_VERIFY || p == ZNET_RB_TIP_HOLD || (p == ZNET_RB_REPLAY && s_tip.rereplay_running_first == 0)) &&
      s_tip.rereplay_done_first != 0 && s_tip.rereplay_done_first <= (m != 0 ? m : tc + 1)) {
    if (!s_tip.rereplay_copy_skip_logged)
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repaired)\n",
                   e, m != 0 ? m : tc + 1, tc);
    s_tip.rereplay_copy_skip_logged = true;
    return true;
  }
  reset_post_state();
  bool bookkeeping = false;
  if (t == tc) {
    export_seal_rows();
    std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW epoch=%u %u\u2192%u slot=%d rereplay=%d\n", e, tc, t, slot,
                 r ? 1 : 0);
    const uint32_t first = m != 0 ? m : tc + 1;
    if (r && p == ZNET_RB_TIP_HOLD && rereplay_already_repairing(first, row_changed)) {
      // (A scheduled rereplay leaves the hold: a copy of the flush's BEGIN
      // meets the replay below, not this branch.)
      std::fprintf(stderr,
                   "kestralon: rb tip-extend FOLLOW flush-rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already "
                   "repairing)\n",
                   e, first, tc);
      bookkeeping = true;
    } else if (r && p == ZNET_RB_TIP_HOLD) {
      s_tip.rereplay_pending = false;
      s_tip.rereplay_from = s_tip.rereplay_mismatch = 0;
      s_tip.extend_from = first - 1;
      schedule_episode_rereplay(first);
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW flush-rereplay epoch=%u prefer_plus=%u tip=%u slot=%d\n", e,
                   first, tc, slot);
      bookkeeping = true;
    }
  } else {
    if (!znet_rb_extend_target(g_rbs.rb, t)) return true;
    if (slot >= 0) {
      znet_rb_resign_slot_range(g_rbs.rb, slot, tc + 1, t);
      if (m != 0) znet_rb_resign_slot_range(g_rbs.rb, slot, m, m);
    }
    if (local_slot() >= 0 && local_slot() != slot) znet_rb_resign_slot_range(g_rbs.rb, local_slot(), tc + 1, t);
    export_seal_rows();
    std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW epoch=%u %u\u2192%u slot=%d rereplay=%d\n", e, tc, t, slot,
                 r ? 1 : 0);
    if (r && p == ZNET_RB_TIP_HOLD) {
      defer_hold_rereplay(tc, m);
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW rereplay DEFER epoch=%u from=%u tip=%u slot=%d\n", e,
                   s_tip.rereplay_from, t, slot);
      bookkeeping = true;
    }
  }
  // A follower still in its handshake replayed nothing yet: the rows alone
  // (its replay runs them all, so copies of this rereplay are done).
  if (r && (p == ZNET_RB_SEAL || p == ZNET_RB_BASELINE)) note_rereplay_done(m != 0 ? m : tc + 1);
  if (!bookkeeping && r && (p == ZNET_RB_REPLAY || p == ZNET_RB_VERIFY)) {
    const uint32_t first = m != 0 ? m : tc + 1;
    if (t == tc && rereplay_already_repairing(first, row_changed)) {
      std::fprintf(stderr,
                   "kestralon: rb tip-extend FOLLOW rereplay SKIP epoch=%u prefer_plus=%u tip=%u (already repairing)\n",
                   e, first, tc);
    } else {
      schedule_episode_rereplay(first);
      s_tip.extend_from = first - 1;
      std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW rereplay epoch=%u %u\u2192%u prefer_plus=%u (phase=%d)\n", e,
                   tc, t, first, static_cast<int>(p));
    }
    bookkeeping = true;
  }
  if (!r && p == ZNET_RB_VERIFY && tc < t) {
    replay_on_past_verified_tip(tc);
    std::fprintf(stderr, "kestralon: rb tip-extend FOLLOW Verify\u2192Replay epoch=%u %u\u2192%u first=%u (no snap)\n", e,
                 tc, t, tc + 1);
  }
  if (p == ZNET_RB_TIP_HOLD || r) {
    raise_hold_until(t);
    if (p != ZNET_RB_TIP_HOLD) s_tip.quiet_t0_ms = 0;
    else ++s_tip.coalesce_n;
    s_tip.block_quiet = false;
  }
  return true;
}

uint32_t ready_budget_ms() {
  if (s_ep.rtt_ema_ms <= 3) return 4000;
  const uint64_t b = 10ull * s_ep.rtt_ema_ms;
  return static_cast<uint32_t>(b < 4000 ? 4000 : b > 12000 ? 12000 : b);
}

void publish_baselines() {
  if (s_ep.bl_q.epoch != epoch()) return;
  s_ep.peer_bl_ok = znet_rb_quorum_complete(&s_ep.bl_q);
  s_ep.peer_bl_ready = znet_rb_quorum_all_ready(&s_ep.bl_q);
  const uint32_t local[4] = {s_ep.bl[0], s_ep.bl[1], s_ep.bl[2], 0};
  znet_rb_quorum_view(&s_ep.bl_q, s_ep.bl_sent ? local : nullptr, s_ep.peer_bl, nullptr);
}

// The newest ring snapshot at or below t (0: none).
uint32_t ring_at_or_below(uint32_t t) {
  if (!g_rbs.snaps || rbe_snap_ring_count(g_rbs.snaps) == 0) return 0;
  const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps);
  const uint32_t newest = rbe_snap_ring_newest_tick(g_rbs.snaps);
  for (uint32_t k = t < newest ? t : newest; k >= oldest && k > 0; --k)
    if (rbe_snap_ring_has(g_rbs.snaps, k)) return k;
  return 0;
}

bool ring_has(uint32_t t) { return t != 0 && g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, t); }

// The number written after `key` in `text` (0: none).
uint32_t number_after(const char* text, const char* key) {
  const char* at = text ? std::strstr(text, key) : nullptr;
  return at ? static_cast<uint32_t>(std::strtoul(at + std::strlen(key), nullptr, 10)) : 0;
}

void lower_fork_cap(uint32_t load, const char* why) {
  if (load == 0 || (g_rbs.fork_cap != 0 && load >= g_rbs.fork_cap)) return;
  g_rbs.fork_cap = load;
  std::fprintf(stderr, "kestralon: rb fork cap \xE2\x80\x94 next load must be < %u (%s)\n", load, why);
}

// The players' snapshots of the load tick differ: they had parted before
// it, so no episode may load there or later until an episode commits.
// The same fork found again and again means no snapshot both players
// share below it can be reached: a storm plays on live, with a long
// cooldown instead of rewinding into the same mismatch every few ticks.
void baseline_abort(const char* why) {
  lower_fork_cap(znet_rb_get_load_tick(g_rbs.rb), "baseline mismatch there");
  const uint32_t realign = rb_pick_realign_tip();
  const uint32_t fork = g_rbs.fork_cap != 0 ? g_rbs.fork_cap : realign;
  const uint32_t count = rb_fork_streak_note(fork);
  if (count < kRbForkStormCount && realign == 0) {
    // Nothing below the fork cap that both seats can load: each keeps its
    // machine (class 3, a longer cooldown) rather than realign somewhere
    // its peer cannot follow.
    ++s_ep.mismatch_streak;
    std::fprintf(stderr, "kestralon: rb realign SKIPPED \xE2\x80\x94 no snap below fork cap %u (%s); keep-live\n",
                 g_rbs.fork_cap, why);
    g_rbs.abort_wire_class = 3;
    g_rbs.abort_wire_realign_tick = 0;
    return rb_abort_episode(why);
  }
  if (count < kRbForkStormCount) return rb_abort_episode(why);
  const uint32_t live = rb_sim_tick();
  std::fprintf(stderr,
               "kestralon: rb DESYNC \xE2\x80\x94 unrecoverable fork at tick=%u (%u consecutive baseline mismatches: "
               "%s) \xE2\x80\x94 keep-live, cooldown %u ticks\n",
               fork, count, why, kRbStormCooldownTicks);
  g_rbs.abort_wire_class = 2;
  rb_abort_episode(why);
  rb_episode_storm_cooldown(live, "DESYNC fork storm");
}

bool wait_expired(uint64_t* start, uint32_t missing, bool cap_at_target, uint64_t limit);

void maybe_enter_replay() {
  if (phase() != ZNET_RB_BASELINE) return;
  publish_baselines();
  if (!s_ep.snap_applied || !s_ep.bl_sent || !s_ep.peer_bl_ok) return;
  char why[160];
  if (s_ep.peer_bl[0] != s_ep.bl[0]) {
    std::snprintf(why, sizeof why, "baseline core mismatch local=%08x peer=%08x", s_ep.bl[0], s_ep.peer_bl[0]);
    return baseline_abort(why);
  }
  if (s_ep.peer_bl[1] != s_ep.bl[1]) {
    std::snprintf(why, sizeof why, "baseline av mismatch local=%08x peer=%08x", s_ep.bl[1], s_ep.peer_bl[1]);
    return baseline_abort(why);
  }
  if (s_ep.peer_bl[2] != s_ep.bl[2]) {
    std::snprintf(why, sizeof why, "baseline ext mismatch local=%08x peer=%08x", s_ep.bl[2], s_ep.peer_bl[2]);
    return baseline_abort(why);
  }
  s_ep.bl_matched = true;
  g_rbs.episode_load_tick = znet_rb_get_load_tick(g_rbs.rb);
  // A seat not ready yet whose inputs still move on is alive, only slow (a
  // loaded machine): the handshake's budget runs from its last progress.
  const bool expired =
      wait_expired(&s_ep.handshake_ms, znet_rb_quorum_not_ready(&s_ep.bl_q), false, ready_budget_ms());
  const uint64_t now = now_ms();
  const uint64_t waited = now >= s_ep.handshake_ms ? now - s_ep.handshake_ms : 0;
  if (from_peer()) {
    // A follower says it is ready and waits for the leader's ready baseline
    // (its start signal).
    baseline_burst(true);
    if (!s_ep.peer_bl_ready) {
      if (expired) {
        if (!s_ep.ready_timeout_logged)
          std::fprintf(stderr, "kestralon: rb ready timeout — abort (no initiator GO) waited=%llums budget=%u\n",
                       static_cast<unsigned long long>(waited), ready_budget_ms());
        s_ep.ready_timeout_logged = true;
        rb_abort_episode("ready timeout (initiator never sent GO)");
      }
      return;
    }
  } else if (s_ep.peer_bl_ready) {
    baseline_burst(true);
  } else {
    baseline_burst(false);
    if (expired) {
      if (!s_ep.ready_timeout_logged)
        std::fprintf(stderr, "kestralon: rb ready timeout — abort (no peer ready-ACK) waited=%llums budget=%u\n",
                     static_cast<unsigned long long>(waited), ready_budget_ms());
      s_ep.ready_timeout_logged = true;
      rb_abort_episode("ready timeout (peer never ACK'd baseline)");
    }
    return;
  }
  enter_replay();
}

// The local baseline: the digests of the loaded machine, sent once the load
// snapshot is applied.
void maybe_send_baseline() {
  if (phase() != ZNET_RB_BASELINE || !s_ep.snap_applied || s_ep.bl_sent) return;
  s_ep.bl[0] = core_digest();
  s_ep.bl[1] = netplay_av_digest();
  s_ep.bl[2] = netplay_baseline_ext_digest();
  s_ep.bl_sent = true;
  s_ep.handshake_ms = now_ms();
  std::fprintf(stderr, "kestralon: rb baseline sent load=%u core=%08x av=%08x ext=%08x\n",
               znet_rb_get_load_tick(g_rbs.rb), s_ep.bl[0], s_ep.bl[1], s_ep.bl[2]);
  send_baseline(false);
}

void accept_peer_baseline(int seat, uint32_t e, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                          uint32_t aux) {
  if (s_ep.bl_q.epoch != e || s_ep.bl_q.expected == 0) znet_rb_quorum_reset(&s_ep.bl_q, peer_mask(), e);
  const bool was_ready = znet_rb_quorum_all_ready(&s_ep.bl_q);
  const uint32_t d[4] = {core, av, aux, 0};
  const bool was_known = (s_ep.bl_q.reported >> seat & 1u) && s_ep.bl_q.digests[seat][0] == core &&
                         ((s_ep.bl_q.ready >> seat & 1u) != 0) == ((flags & 1u) != 0);
  znet_rb_quorum_note(&s_ep.bl_q, seat, e, d, (flags & 1u) != 0);
  publish_baselines();
  if (!was_ready && s_ep.peer_bl_ready)
    std::fprintf(stderr, "kestralon: rb peer baseline ready-ACK received load=%u (every seat)\n", load);
  if (!was_known)
    std::fprintf(stderr,
                 "kestralon: rb peer baseline seat=%d epoch=%u load=%u core=%08x av=%08x ext=%08x ready=%u "
                 "(local_applied=%d phase=%u)\n",
                 seat, e, load, core, av, aux, flags & 1u, s_ep.snap_applied ? 1 : 0, phase());
  maybe_send_baseline();
  maybe_enter_replay();
}

void apply_stashed_baselines() {
  for (int seat = 0; seat < 8; ++seat) {
    StashBaseline& b = s_ep.bls[seat];
    if (!b.valid || b.epoch != epoch()) continue;
    b.valid = false;
    std::fprintf(stderr, "kestralon: rb baseline unstash seat=%d epoch=%u dig=%08x ready=%u\n", seat, b.epoch, b.core,
                 b.flags & 1u);
    accept_peer_baseline(seat, b.epoch, b.load, b.core, b.flags, b.av, b.aux);
    if (!active()) return;
  }
}

void enter_awaiting_baseline() {
  znet_rb_set_phase(g_rbs.rb, ZNET_RB_BASELINE);
  s_ep.bl_sent = s_ep.bl_ready_sent = s_ep.snap_applied = false;
  std::memset(s_ep.bl, 0, sizeof s_ep.bl);
  g_rbs.pending_load_tick = znet_rb_get_load_tick(g_rbs.rb);
  g_rbs.pending_load_valid = true;
  g_rbs.live_realign_pending = false;
  g_rbs.pending_resume_valid = false;
  s_ep.empty_span_verify_pending = false;
  s_ep.rexmit_logged = s_ep.ready_timeout_logged = false;
  std::fprintf(stderr, "kestralon: rb episode load_tick=%u (snap pending)\n", g_rbs.pending_load_tick);
  apply_stashed_baselines();
}

void check_seal_complete() {
  if (phase() == ZNET_RB_SEAL && znet_rb_all_peer_seal_rows_complete(g_rbs.rb)) enter_awaiting_baseline();
}

void apply_stashed_rows() {
  for (StashRows& r : s_ep.rows) {
    if (!r.valid) continue;
    r.valid = false;
    if (r.epoch != epoch()) continue;
    std::fprintf(stderr, "kestralon: rb seal_rows unstash epoch=%u slot=%u row_begin=%u n=%u\n", r.epoch, r.slot,
                 r.first, r.n);
    znet_rb_apply_peer_seal_rows(g_rbs.rb, r.epoch, r.base, r.target, r.slot, r.first, r.rows, r.n);
  }
}

// ---- Loads and the resume

// The machine picks up the loaded snapshot; then the pads continue.
void resync_after_load() {
  netplay_snap_ring_resync_after_load();
  psx_netplay_on_rb_snap_loaded();
}

int try_apply_pending_load();

// The loaded snapshot of k is not what this replay saved there (an older
// run's): true when it is a rereplay's reload, which must not go on from it.
bool snap_stale(uint32_t k, uint32_t pc, uint32_t snap_pc, uint32_t fin_core, bool rereplay) {
  std::fprintf(stderr,
               "kestralon: rb SNAP-STALE tick=%u snap_core=%08x fin_core=%08x pc=0x%08x snap_pc=0x%08x src=ring \u2014 "
               "loaded snap differs from just-simulated state",
               k, core_digest(), fin_core, pc, snap_pc);
  if (!rereplay) std::fputs("\n", stderr);
  return rereplay;
}

// A rereplay's reload of k found stale: k leaves the ring and the span runs
// again from the episode's load instead, or the episode ends when that is
// gone (the machine, already replaced, is resumed outside it).
int rereplay_after_stale_snap(uint32_t k) {
  rbe_snap_ring_drop_tick(g_rbs.snaps, k);
  if (g_rbs.auth_snap_through >= k) g_rbs.auth_snap_through = k ? k - 1 : 0;
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb);
  if (load < k && rbe_snap_ring_has(g_rbs.snaps, load)) {
    std::fprintf(stderr, " \u2014 drop poison; fallback load=%u\n", load);
    g_rbs.pending_load_tick = load;
    g_rbs.pending_load_valid = true;
    g_rbs.pending_resume_valid = false;
    s_ep.snap_applied = false;
    return try_apply_pending_load();
  }
  std::fprintf(stderr, " \u2014 drop poison; no fallback (abort)\n");
  s_tip.extend_rereplay = false;
  rb_abort_episode("tip-extend SNAP-STALE: no safe fallback");
  return 0;
}

// Applies the pending load: the machine is replaced by the snapshot and
// waits to be resumed at its PC. 1 when applied.
int try_apply_pending_load() {
  if (!g_rbs.pending_load_valid || !g_rbs.snaps || !g_rbs.bound || !g_rbs.b.cpu) return 0;
  // A keyframe episode loads the keyframe, once it is installed.
  if (active() && psx_netplay_rb_media_kf_busy()) return 0;
  const uint32_t k = g_rbs.pending_load_tick;
  const bool rereplay = s_tip.extend_rereplay && active() && !g_rbs.live_realign_pending;
  if (rereplay && tip_extend_keep_live(k)) return 1;
  CPUState* cpu = g_rbs.b.cpu;
  // The loader reads the ring: a tick only the pin still holds (a chain's
  // verified tip, a realign to it) goes back into the ring first.
  const bool from_pin = !rbe_snap_ring_has(g_rbs.snaps, k) && netplay_rb_pin_holds(&g_rbs.pin, k);
  if (from_pin) {
    auto* copy = static_cast<uint8_t*>(std::malloc(g_rbs.pin.size));
    if (copy) {
      std::memcpy(copy, g_rbs.pin.data, g_rbs.pin.size);
      if (!rbe_snap_ring_store(g_rbs.snaps, k, copy, g_rbs.pin.size)) std::free(copy);
    }
  }
  if (s_tip.skip_snap && (!from_pin || g_rbs.live_realign_pending)) s_tip.skip_snap = false;
  if (!netplay_snap_ring_load(g_rbs.snaps, k, cpu, g_rbs.b.bios_checksum, g_rbs.b.entry_pc)) {
    if (from_pin) std::fprintf(stderr, "kestralon: rb ownership skip-snap FAILED load=%u \u2014 fall through\n", k);
    std::fprintf(stderr, "kestralon: rb snap load FAILED tick=%u (pin=%d has=%d count=%u newest=%u)\n", k,
                 netplay_rb_pin_holds(&g_rbs.pin, k) ? 1 : 0, rbe_snap_ring_has(g_rbs.snaps, k) ? 1 : 0,
                 rbe_snap_ring_count(g_rbs.snaps), rbe_snap_ring_newest_tick(g_rbs.snaps));
    g_rbs.live_realign_pending = false;
    rb_abort_episode("snap load failed");
    return 0;
  }
  // What this replay saved of k, when it ran k last: the loaded machine
  // must be that state.
  const bool audited = s_tip.audit_valid && s_tip.audit_tick == k && s_tip.audit_snap_valid;
  const uint32_t fin_core = s_tip.audit_snap_core;
  s_tip.audit_valid = s_tip.audit_snap_valid = false;
  g_rbs.pending_load_valid = false;
  // The ticks after the load run again: a pin (or a pin still wanted) of a
  // later tick no longer describes its run, and a pinned tick is never
  // snapshotted again.
  if (g_rbs.pin.valid && g_rbs.pin.tick > k) netplay_rb_pin_free(&g_rbs.pin);
  if (s_tip.pin_want > k) s_tip.pin_want = 0;
  const bool live_realign = g_rbs.live_realign_pending && !active();
  g_rbs.live_realign_pending = false;
  const uint32_t loaded = cpu->pc;
  uint32_t pc = netplay_rb_fold_pc(loaded);
  if (k == 0 && netplay_rb_resume_pc_ok(pc) && (pc >> 20) != 0xBFCu) {
    uint32_t alt = pick_snap_resume_pc(cpu, 0);
    if (alt == 0) alt = 0xBFC00000u;
    std::fprintf(stderr, "kestralon: rb snap tick=0 rejected game pc=0x%08x -> 0x%08x\n", pc, alt);
    pc = alt;
  } else if (!netplay_rb_resume_pc_ok(pc)) {
    pc = pick_snap_resume_pc(cpu, 0);
    if (pc == 0) {
      char why[96];
      std::snprintf(why, sizeof why, "loaded snap tick=%u has no safe resume pc (snap=0x%08x)", k, loaded);
      rb_abort_episode(why);
      return 0;
    }
  }
  if (pc != loaded) {
    std::fprintf(stderr, "kestralon: rb snap pc rewrite tick=%u snap=0x%08x -> 0x%08x\n", k, loaded, pc);
    cpu->pc = pc;
  }
  note_good_bb_pc(pc);
  resync_after_load();
  g_rbs.pending_resume_pc = pc;
  g_rbs.pending_resume_valid = true;
  s_ep.snap_applied = true;
  s_ep.applied_tick = k;
  if (audited && core_digest() != fin_core && snap_stale(k, pc, loaded, fin_core, rereplay))
    return rereplay_after_stale_snap(k);
  if (rereplay) {
    s_tip.extend_rereplay = false;
    std::fprintf(stderr, "kestralon: rb tip-extend snap applied tick=%u pc=0x%08x (episode pin kept load=%u)\n", k, pc,
                 znet_rb_get_load_tick(g_rbs.rb));
    np_frame_commit_rearm_live_dig();
    np_rb_wire_note_load(k);
    arm_rereplay_after_load(k);
    return 1;
  }
  g_rbs.episode_load_tick = k;
  if (live_realign) s_ep.live_resume = true;
  if (from_pin && s_tip.skip_snap) {
    s_tip.skip_snap = false;
    std::fprintf(stderr,
                 "kestralon: rb ownership continue skip-snap load=%u pc=0x%08x (pin restore; sim=%u; resume "
                 "deferred)\n",
                 k, pc, rb_sim_tick());
  }
  std::fprintf(stderr, "kestralon: rb snap applied tick=%u pc=0x%08x (resume deferred%s)\n", k, pc,
               live_realign ? "; live realign" : "");
  if (active() && rb_media_playing()) {
    // The loaded machine plays media: the media range reaches back to the
    // load.
    RbFmvState& f = g_rbs.fmv;
    if (!f.was_in_fmv)
      std::fprintf(stderr, "kestralon: rb FMV rewind-defer ON (depth24/mdec; media_kf=%d)\n",
                   g_rbs.media_kf_episode ? 1 : 0);
    if (f.media_lo == 0 || k < f.media_lo) f.media_lo = k;
    if (k > f.media_hi) f.media_hi = k;
  }
  np_frame_commit_rearm_live_dig();
  np_rb_wire_note_load(k);
  maybe_send_baseline();
  return 1;
}

// ---- Starting episodes

void begin_common(uint32_t m, uint32_t load, uint32_t target) {
  clear_per_episode();
  g_rbs.pending_load_valid = false;
  g_rbs.pending_resume_valid = false;
  s_ep.nack_pending = false;
  znet_rb_seal_inputs(g_rbs.rb, load, target);
  s_ep.seal_wait_ms = now_ms();
  s_tip.catchup_cap = target;
  s_tip.hop_wait_tip = 0;  // another episode took the place of a waiting hop
  (void)m;
}

// A BEGIN of the episode this seat last committed: a late copy from a
// leader that has not seen our COMMIT yet (all three copies lost or still
// on their way) and still verifies, or extends, that episode. Its epoch is
// never begun again, so our COMMIT of its tip is the answer (the leader
// takes it as our POST, or ends its extension there); a NACK would make it
// abort an episode both seats verified. At most every 50 ms.
void answer_committed_begin(const BeginMsg& b) {
  ZNetSession* s = session();
  if (!s || s_ep.last_commit_tip == 0) return;
  const uint64_t now = now_ms();
  if (s_ep.commit_answer_ms != 0 && now - s_ep.commit_answer_ms < 50) return;
  s_ep.commit_answer_ms = now;
  if (s_ep.commit_answer_logged_epoch != b.epoch)
    std::fprintf(stderr, "kestralon: rb follow epoch=%u already committed here \u2014 COMMIT tip=%u sent again\n",
                 b.epoch, s_ep.last_commit_tip);
  s_ep.commit_answer_logged_epoch = b.epoch;
  znet_session_send_rb_sync(s, b.epoch, 0, s_ep.last_commit_tip, 0, 0, 3, 0);
}

void follow_refuse(uint32_t e, uint32_t m, uint32_t load, int32_t slot, const char* why) {
  std::fprintf(stderr, "kestralon: rb follow REFUSED epoch=%u load=%u — %s\n", e, load, why);
  if (s_ep.nack_pending && s_ep.nack_epoch == e && s_ep.nack_load == load) return;
  s_ep.nack_pending = true;
  s_ep.nack_epoch = e;
  s_ep.nack_mismatch = m;
  s_ep.nack_load = load;
  s_ep.nack_slot = wire_slot(slot);
  s_ep.nack_sends = 0;
  std::fprintf(stderr, "kestralon: rb follow NACK epoch=%u load=%u frontier=%u\n", e, load,
               g_rbs.agreed_valid ? g_rbs.agreed_through : 0);
  send_follow_nack();
  s_ep.nack_sends = 1;
}

// The tick this seat knows the match agrees through: the agreed tick, else
// the confirmed digests' watermark, raised to what the engine has resolved
// with the peers while that is still in the ring's reach. False when this
// seat knows of no agreed tick at all.
bool follow_frontier(uint32_t* out) {
  rb_refresh_agreed_watermark(now_ms());
  const ZNetHashConfirm* hc = g_rbs.b.hc;
  uint32_t f = 0;
  if (g_rbs.agreed_valid) {
    f = g_rbs.agreed_through;
  } else {
    f = hc ? znet_hc_resolved_through(hc) : 0;
    if (f == 0 || !znet_hc_confirm_through(hc, f)) return false;
  }
  if (!g_rbs.snaps || f >= rbe_snap_ring_oldest_tick(g_rbs.snaps)) {
    const uint32_t e = znet_rb_resolved_through(g_rbs.rb);
    if (e > f) f = e;
  }
  *out = f;
  return true;
}

// A load past the frontier is a state this seat never confirmed with
// anyone: its snapshot there may hold guessed inputs, and replaying from it
// could fork the seats. Only a keyframe episode, which installs the
// leader's bytes instead of this seat's snapshot, may load there. False
// when refused (and NACKed) or still waiting for the leader's digest.
bool follow_load_within_frontier(const BeginMsg& b, bool media_kf_on, bool media_bit, bool media_now) {
  uint32_t f = 0;
  if (!follow_frontier(&f) || b.load <= f) return true;
  // The leader's own digest of the load tick equal to this seat's: the
  // load is confirmed there, whatever gap below it the lost digests of
  // other ticks left.
  uint32_t mine = 0, leader = 0;
  const ZNetHashConfirm* hc = g_rbs.b.hc;
  if (hc && znet_hc_local_digest(hc, b.load, &mine) && znet_hc_peer_digest(hc, b.load, &leader) && mine == leader) {
    std::fprintf(stderr, "kestralon: rb follow load=%u past frontier=%u \u2014 confirmed by the leader's digest of it\n",
                 b.load, f);
    return true;
  }
  if (media_kf_on && (media_bit || rb_fmv_tick_unsafe(&g_rbs.fmv, b.load, media_now) ||
                      rb_fmv_tick_unsafe(&g_rbs.fmv, b.mismatch, media_now))) {
    std::fprintf(stderr, "kestralon: rb follow MEDIA-KF allow load=%u past frontier=%u (keyframe reconciles)\n",
                 b.load, f);
    return true;
  }
  // The leader begins at a tick it has both seats' digests of; this seat's
  // copy of the leader's digest there may still be on its way. The join
  // waits for it a little (a refusal ends the leader's episode and
  // realigns both), joining at a later pump or BEGIN copy once the frontier
  // has come up; only then is the load refused.
  const uint64_t now = now_ms();
  if (s_ep.frontier_wait_epoch != b.epoch) {
    s_ep.frontier_wait_epoch = b.epoch;
    s_ep.frontier_wait_ms = now;
    std::fprintf(stderr,
                 "kestralon: rb follow WAIT epoch=%u load=%u \u2014 past frontier=%u; waiting for the leader's digest\n",
                 b.epoch, b.load, f);
  }
  const uint64_t budget = 250 + 2ull * s_ep.rtt_ema_ms;
  if (now >= s_ep.frontier_wait_ms && now - s_ep.frontier_wait_ms < (budget < 1000 ? budget : 1000)) {
    s_ep.join = b;
    s_ep.join.valid = true;
    return false;
  }
  char why[64];
  std::snprintf(why, sizeof why, "past frontier=%u (unconfirmed tip)", f);
  follow_refuse(b.epoch, b.mismatch, b.load, b.slot, why);
  return false;
}

bool answer_aborted_epoch(uint32_t e);

void begin_follower(const BeginMsg& b) {
  if (!g_rbs.rb || !session()) return;
  if (phase() == ZNET_RB_TIP_HOLD && b.epoch != epoch() && b.epoch != s_ep.last_commit_epoch) {
    // A peer began the next episode: it left the held one, so the held tip
    // commits here and its BEGIN is followed.
    std::fprintf(stderr, "kestralon: rb tip-hold peer BEGIN epoch=%u \u2014 commit the held tip\n", b.epoch);
    finalize_tip_hold();
  }
  if (active()) {
    if (b.epoch == epoch()) {
      // Its leader folded a late input into the running episode.
      if (from_peer()) follow_tip_extend(b);
      return;
    }
    if (b.epoch == s_ep.last_commit_epoch) return;
    const uint32_t ours = epoch() & 7u, theirs = b.epoch & 7u;
    const uint32_t p = phase();
    if (theirs < ours && (p == ZNET_RB_SEAL || p == ZNET_RB_BASELINE) && !from_peer()) {
      std::fprintf(stderr, "kestralon: rb tie-break YIELD our epoch=%u to peer epoch=%u (slot %u beats %u%s)\n",
                   epoch(), b.epoch, theirs, ours, s_ep.snap_applied ? "; post-snap" : "");
      g_rbs.abort_wire_class = 0;
      rb_abort_episode("tie-break yield (dual initiation)");
      // The peer's episode is followed at once: no cooldown of this
      // player's own abort holds it back.
      g_rbs.fmv.rewind_cooldown_until = 0;
      std::fprintf(stderr, "kestralon: rb rewind cooldown cleared (%s)\n", "tie-break yield");
    } else if (ours < theirs && !from_peer()) {
      // The losing peer repeats its BEGIN until it has yielded: one line per
      // pair of epochs, the repeats counted.
      if (s_ep.win_ours == epoch() && s_ep.win_theirs == b.epoch) {
        ++s_ep.win_repeats;
        return;
      }
      if (s_ep.win_repeats)
        std::fprintf(stderr, "kestralon: rb tie-break WIN (suppressed %u repeats)\n", s_ep.win_repeats);
      s_ep.win_ours = epoch();
      s_ep.win_theirs = b.epoch;
      s_ep.win_repeats = 0;
      std::fprintf(stderr, "kestralon: rb tie-break WIN our epoch=%u over peer epoch=%u (slot %u beats %u) — drop\n",
                   epoch(), b.epoch, ours, theirs);
      return;
    } else {
      if (!s_ep.stash_begin_logged)
        std::fprintf(stderr,
                     "kestralon: rb BEGIN stashed epoch=%u load=%u target=%u (local episode still active — apply "
                     "when idle)\n",
                     b.epoch, b.load, b.target);
      s_ep.stash_begin_logged = true;
      s_ep.stash_begin = b;
      s_ep.stash_begin.valid = true;
      return;
    }
  }
  if (b.epoch == s_ep.last_commit_epoch) return answer_committed_begin(b);
  // A late copy of the BEGIN of an episode this side aborted: its leader
  // still runs it (our ABORTs were lost) and is told again; joining it anew
  // would only wait out the same timeouts.
  if (answer_aborted_epoch(b.epoch)) return;
  // A copy of the BEGIN of an episode its leader has already aborted (sent
  // before the ABORT, overtaken by it on the link): nothing to join, and
  // the leader's repeated ABORTs of it would no longer be heard.
  if (b.epoch == s_ep.peer_abort_last_epoch) return;
  if (g_rbs.pending_resume_valid) {
    // The machine waits to be resumed after an abort: follow once it runs.
    s_ep.stash_begin = b;
    s_ep.stash_begin.valid = true;
    return;
  }
  // A leader's span is at most 24 ticks when begun, but an extension may
  // raise it to the engine's seal window before a late follower joins.
  if (b.target < b.load || b.target - b.load >= kSealWindow)
    return follow_refuse(b.epoch, b.mismatch, b.load, b.slot, "span beyond the seal window");
  if (!rb_span_rows_kept(b.load, b.target, 0))
    return follow_refuse(b.epoch, b.mismatch, b.load, b.slot, "input rows beyond the history");
  const uint32_t sim = rb_sim_tick();
  // Media: a span over media (or a heal after it) is loaded from the host's
  // keyframe, which needs keyframes on here too; without one such a span is
  // not followed.
  const bool media_kf_on = rb_fmv_media_kf_enabled();
  const bool media_bit = (b.flags & 4u) != 0;
  const bool media_now = rb_media_playing();
  // Only the leader's word makes a keyframe episode: the host offers its
  // keyframe only for an episode it marked, so a follower that took an
  // unmarked one as a keyframe episode (because it wants a heal itself)
  // waited for bytes that never came while the leader waited for its
  // baseline. An unmarked span is followed as an ordinary episode even
  // inside this side's media lockstep: the players' lockstep windows need
  // not agree, and a refused correction leaves the leader's mispredicted
  // tick unrepaired, so the match parts there.
  if (media_bit && !media_kf_on)
    return follow_refuse(b.epoch, b.mismatch, b.load, b.slot,
                         "MEDIA-KF disabled but peer requested media episode");
  if (!media_bit && !media_kf_on && rb_fmv_tick_unsafe(&g_rbs.fmv, b.load, media_now)) {
    char why[128];
    std::snprintf(why, sizeof why, "FMV media-range (mismatch=%u lo=%u hi=%u settle_until=%u)", b.mismatch,
                  g_rbs.fmv.media_lo, g_rbs.fmv.media_hi, g_rbs.fmv.settle_until);
    return follow_refuse(b.epoch, b.mismatch, b.load, b.slot, why);
  }
  // Live play stops once this seat joins: with the legacy input timing its
  // own inputs past the tick it reached would never be sampled, and its
  // rows there would be placeholders the replay waits on. It plays on to
  // the target first (its leader's rows of those ticks are on the wire).
  if (!own_inputs_cover(b)) {
    if (!s_ep.join.valid || s_ep.join.epoch != b.epoch || s_ep.join.target != b.target)
      std::fprintf(stderr,
                   "kestralon: rb follow DEFER epoch=%u load=%u target=%u \u2014 own inputs through %u only (sim=%u); "
                   "joining when they are\n",
                   b.epoch, b.load, b.target, own_inputs_through(b.load + 1, b.target), sim);
    s_ep.join = b;
    s_ep.join.valid = true;
    return;
  }
  bool skip_snap = media_kf_on && media_bit && !rbe_snap_ring_has(g_rbs.snaps, b.load) &&
                   sim > b.load && !rb_snap_pending(b.load);
  if (skip_snap)
    std::fprintf(stderr, "kestralon: rb follow skip-snap load=%u (the host's keyframe brings it)\n", b.load);
  // A chain hop from the tip both seats verified: the pin holds it when the
  // ring no longer does.
  if (!skip_snap && !rbe_snap_ring_has(g_rbs.snaps, b.load) && netplay_rb_pin_holds(&g_rbs.pin, b.load) &&
      g_rbs.agreed_valid && g_rbs.agreed_through == b.load) {
    skip_snap = true;
    s_tip.skip_snap = true;
    std::fprintf(stderr, "kestralon: rb follow skip-snap load=%u (ownership chain tip)\n", b.load);
  }
  if (!skip_snap && !rbe_snap_ring_has(g_rbs.snaps, b.load)) {
    // Not reached yet, or just ended with its snapshot still waiting for the
    // first safe point: join once the snapshot is there (refusing it would
    // leave the leader's correction unreplayed).
    if (sim <= b.load || rb_snap_pending(b.load)) {
      if (!s_ep.join.valid || s_ep.join.epoch != b.epoch)
        std::fprintf(stderr,
                     "kestralon: rb follow DEFER epoch=%u load=%u — %s (sim=%u); joining when it arrives\n", b.epoch,
                     b.load, sim <= b.load ? "not reached yet" : "its snapshot is still to be taken", sim);
      s_ep.join = b;
      s_ep.join.valid = true;
      return;
    }
    char why[96];
    std::snprintf(why, sizeof why, "snap missing (ring count=%u newest=%u)", rbe_snap_ring_count(g_rbs.snaps),
                  rbe_snap_ring_newest_tick(g_rbs.snaps));
    return follow_refuse(b.epoch, b.mismatch, b.load, b.slot, why);
  }
  if (!follow_load_within_frontier(b, media_kf_on, media_bit, media_now)) return;
  ZNetRbEpisode d{};
  d.epoch_id = b.epoch;
  d.mismatch_tick = b.mismatch;
  d.load_tick = b.load;
  d.target_tick = b.target;
  d.corrected_slot = b.slot;
  d.locally_begun = 0;
  d.from_peer_notify = 1;
  d.correction_flags = static_cast<uint8_t>(b.flags & 1u);
  if ((b.epoch >> 3) > s_ep.epoch_counter) s_ep.epoch_counter = b.epoch >> 3;
  znet_rb_begin_episode(g_rbs.rb, &d);
  psx_netplay_timesync_on_episode_boundary();
  begin_common(b.mismatch, b.load, b.target);
  // The keyframe flags: a media episode by the leader's word; a heal only
  // when the leader marked it, its span is the apply-only one and a heal is
  // due here too.
  if (!media_kf_on) g_rbs.fmv.heal_kf = false;
  g_rbs.media_kf_episode = media_bit;
  g_rbs.media_kf_ready = g_rbs.media_kf_host_armed = g_rbs.media_kf_sending = false;
  g_rbs.episode_load_tick = b.load;
  if (media_bit && b.target <= b.load + 4 && b.load < b.mismatch &&
      rb_fmv_heal_eligible(&g_rbs.fmv, sim, media_now, media_kf_on, true)) {
    g_rbs.fmv.heal_kf = true;
    g_rbs.fmv.heal_fork_tick = b.mismatch;
  }
  if (s_ep.stash_begin.valid && s_ep.stash_begin.epoch == b.epoch) s_ep.stash_begin.valid = false;
  s_ep.stash_begin_logged = false;
  s_ep.join.valid = false;
  export_seal_rows();
  std::fprintf(stderr, "kestralon: rb follow epoch=%u mismatch=%u load=%u target=%u media_kf=%d (snaps=%u local_slot=%d)\n",
               b.epoch, b.mismatch, b.load, b.target, g_rbs.media_kf_episode ? 1 : 0, rbe_snap_ring_count(g_rbs.snaps),
               local_slot());
  apply_stashed_rows();
  check_seal_complete();
  if (active() && phase() == ZNET_RB_BASELINE) apply_stashed_baselines();
}

// ---- Peers' notices

void arm_cooldown(uint32_t cls, const char* why) {
  const uint32_t ticks = rb_abort_cooldown_ticks(cls);
  if (ticks == 0) {
    if (g_rbs.fmv.rewind_cooldown_until != 0)
      std::fprintf(stderr, "kestralon: rb rewind cooldown cleared (%s)\n", why);
    g_rbs.fmv.rewind_cooldown_until = 0;
    g_rbs.fmv.promote_sweep = false;
    return;
  }
  const uint32_t until = rb_sim_tick() + ticks;
  if (until > g_rbs.fmv.rewind_cooldown_until) g_rbs.fmv.rewind_cooldown_until = until;
  g_rbs.fmv.promote_sweep = true;
  std::fprintf(stderr, "kestralon: rb rewind cooldown until sim=%u (%s)\n", g_rbs.fmv.rewind_cooldown_until, why);
}

// ---- Realign

// What a POST divergence leaves to look at: the sealed rows of the span
// beside the input history's (P: predicted, !: they differ), then the
// frame-commit digests of both sides over it and the first tick they part.
void post_diverge_diag(const char* why) {
  const uint32_t load = znet_rb_get_load_tick(g_rbs.rb), tip = znet_rb_get_target_tick(g_rbs.rb);
  const bool sealed = znet_rb_inputs_sealed(g_rbs.rb);
  std::fprintf(stderr, "kestralon: rb POST-DIVERGE diag epoch=%u load=%u tip=%u seal_base=%u span=%u sealed=%d why=%s\n",
               epoch(), load, tip, znet_rb_get_seal_base_tick(g_rbs.rb), znet_rb_get_seal_span(g_rbs.rb),
               sealed ? 1 : 0, why);
  if (!sealed || load > tip) {
    std::fprintf(stderr, "kestralon: rb POST-DIVERGE seals: (none \xE2\x80\x94 inputs not sealed or empty span)\n");
  } else {
    const int n = seats() < 8 ? seats() : 8;
    for (uint32_t t = load; t <= tip; ++t) {
      char line[512];
      int at = std::snprintf(line, sizeof line, "  t=%u", t);
      for (int seat = 0; seat < n && at > 0 && at < static_cast<int>(sizeof line) - 40; ++seat) {
        ZNetInputFrame f{}, h{};
        const bool has_f = znet_rb_get_sealed_frame(g_rbs.rb, seat, t, &f) && f.valid;
        const bool has_h = g_rbs.b.hist && znet_ih_get(g_rbs.b.hist, seat, t, &h) && h.valid;
        at += has_f ? std::snprintf(line + at, sizeof line - at, " s%d=%04x%s", seat, f.buttons, f.invented ? "P" : "")
                    : std::snprintf(line + at, sizeof line - at, " s%d=----", seat);
        at += has_h ? std::snprintf(line + at, sizeof line - at, "/h=%04x%s", h.buttons, h.invented ? "P" : "")
                    : std::snprintf(line + at, sizeof line - at, "/h=----");
        if (has_f && has_h && f.buttons != h.buttons) at += std::snprintf(line + at, sizeof line - at, "!");
      }
      std::fprintf(stderr, "%s\n", line);
    }
  }
  const ZNetHashConfirm* hc = g_rbs.b.hc;
  if (!hc || load > tip) return;
  uint32_t locals = 0, peers = 0, both = 0, ok = 0;
  uint32_t first_bad = 0, first_l = 0, first_p = 0;
  bool bad = false;
  for (uint32_t t = load; t <= tip; ++t) {
    uint32_t l = 0, p = 0;
    const bool hl = znet_hc_local_digest(hc, t, &l), hp = znet_hc_peer_digest(hc, t, &p);
    locals += hl;
    peers += hp;
    char ls[12] = "--------", ps[12] = "--------";
    if (hl) std::snprintf(ls, sizeof ls, "%08x", l);
    if (hp) std::snprintf(ps, sizeof ps, "%08x", p);
    const char* verdict = "";
    if (hl && hp) {
      ++both;
      if (l == p) {
        ++ok;
        verdict = " ok";
      } else {
        verdict = " MISMATCH";
        if (!bad) {
          bad = true;
          first_bad = t;
          first_l = l;
          first_p = p;
        }
      }
    }
    std::fprintf(stderr, "  t=%u L=%s P=%s%s\n", t, ls, ps, verdict);
  }
  const uint32_t span = tip - load + 1;
  std::fprintf(stderr, "kestralon: rb POST-DIVERGE fc coverage local=%u peer=%u both=%u ok=%u span=%u\n", locals, peers,
               both, ok, span);
  if (bad)
    std::fprintf(stderr,
                 "kestralon: rb POST-DIVERGE fc FIRST_MISMATCH t=%u local=%08x peer=%08x (POST tip=%u \xE2\x80\x94 fork "
                 "was %u ticks earlier)\n",
                 first_bad, first_l, first_p, tip, tip - first_bad);
  else if (both > 0)
    std::fprintf(stderr,
                 "kestralon: rb POST-DIVERGE fc FIRST_MISMATCH: none in ring (%u overlapping FC ok \xE2\x80\x94 tip "
                 "cores matched; wire dig_m is core-only)\n",
                 ok);
  else if (peers > 0)
    std::fprintf(stderr,
                 "kestralon: rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 no overlapping local+peer FC ticks "
                 "in ring\n");
  else
    std::fprintf(stderr,
                 "kestralon: rb POST-DIVERGE fc FIRST_MISMATCH: none \xE2\x80\x94 peer FC hole (0 peer digests in "
                 "load..tip; relay loss?)\n");
}

bool snap_usable(uint32_t k) {
  return netplay_rb_pin_holds(&g_rbs.pin, k) || (g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, k));
}

// The machine is put back to the snapshot of tick k in live play: the load
// waits for the next admission, the session runs again from k + 1 with the
// inputs the history holds, and what was learnt past k (agreed watermark,
// hash confirmations, snapshots) is forgotten. False when the snapshot is
// gone.
bool schedule_live_realign(uint32_t k, const char* why) {
  ZNetSession* s = session();
  if (!s || k == 0 || !snap_usable(k)) {
    std::fprintf(stderr, "kestralon: rb realign SKIPPED tick=%u \xE2\x80\x94 snap missing (%s)\n", k, why);
    return false;
  }
  // The ticks after k run again on the inputs the rings hold: a tick whose
  // inputs are gone would be waited for until the match ends.
  if (const uint32_t floor = rb_realign_reach_floor(0); k < floor) {
    std::fprintf(stderr, "kestralon: rb realign SKIPPED tick=%u \xE2\x80\x94 inputs out of reach (floor=%u; %s)\n", k,
                 floor, why);
    return false;
  }
  const bool pin = netplay_rb_pin_holds(&g_rbs.pin, k);
  g_rbs.live_realign_pending = true;
  g_rbs.pending_load_tick = k;
  g_rbs.pending_load_valid = true;
  g_rbs.pending_resume_valid = false;
  rb_realign_invalidate_evidence(k, g_rbs.b.hc);
  znet_session_set_sim_tick(s, k + 1);
  std::fprintf(stderr, "kestralon: rb realign queued tick=%u \xE2\x86\x92 sim=%u pin=%d (%s)\n", k, k + 1, pin ? 1 : 0,
               why);
  return true;
}

// The follower committed the very tip this seat posted before the
// extension raised it (it commits only on equal POSTs, so both machines
// were the same there), and since then this seat replayed on from that tip
// without running any tick up to it again: its snapshot of the tip is of
// the verified run. The episode is committed at that tip here too, and this
// machine alone goes back to it (its ticks past it ran on the extension's
// rows, while the follower plays on from the tip as any committed seat
// does): no abort, and the follower keeps its run. False when any of that
// does not hold; the caller then ends the episode with the abort that
// realigns both.
bool commit_below_extension(uint32_t pc, uint32_t x, uint32_t snap) {
  if (phase() == ZNET_RB_TIP_HOLD || from_peer() || pc != x || snap != pc || g_rbs.media_kf_episode) return false;
  if (s_tip.rereplay_done_first != 0 && s_tip.rereplay_done_first <= pc) return false;
  // Nor when this seat could not go back there (the realign below would be
  // refused after the commit, leaving this machine on the extension's rows).
  if (!snap_usable(pc) || pc < rb_realign_reach_floor(0)) return false;
  const uint32_t tip = znet_rb_get_target_tick(g_rbs.rb);
  commit_episode(pc, "; peer committed below the extension");
  psx_scheduler_top_level_resume_clear();
  arm_cooldown(0, "tip-extend commit");
  psx_netplay_hc_fork_recovery_restart();
  if (!schedule_live_realign(pc, "tip-extend commit")) return true;
  std::fprintf(stderr,
               "kestralon: rb tip-extend COMMIT at the peer's tip=%u (extension to %u dropped; this machine "
               "realigns there alone)\n",
               pc, tip);
  return true;
}

// A peer's COMMIT made the running extension pointless: it left the
// episode at a tick this seat verified too (or the held tip). The episode
// ends there on this seat as well, so the seats stay together.
bool maybe_abandon_tip_extend() {
  if (!active()) return false;
  const uint32_t p = phase();
  if (p != ZNET_RB_REPLAY && p != ZNET_RB_VERIFY && p != ZNET_RB_TIP_HOLD) return false;
  uint32_t x = s_tip.extend_from;
  if (p == ZNET_RB_TIP_HOLD && x == 0 && s_tip.rereplay_pending) x = s_tip.rereplay_from;
  if (x == 0 && p != ZNET_RB_TIP_HOLD) return false;
  if (p == ZNET_RB_VERIFY && (!s_ep.local_post_sent || s_ep.post_target == 0)) return false;
  const uint32_t pc = s_ep.peer_commit_tick;
  if (s_ep.peer_commit_epoch != epoch() || pc == 0) return false;
  if (p == ZNET_RB_VERIFY && pc >= s_ep.post_target) return false;
  const uint32_t g = znet_rb_get_target_tick(g_rbs.rb);
  if (p == ZNET_RB_TIP_HOLD && x == 0) {
    if (pc < g) return false;
    std::fprintf(stderr, "kestralon: rb tip-hold peer COMMIT epoch=%u tick=%u \u2014 finalize (peer left episode)\n",
                 epoch(), pc);
    finalize_tip_hold();
    return true;
  }
  if (pc > g) return false;
  if (p != ZNET_RB_TIP_HOLD && !(pc == x || (pc < g && x < pc))) return false;
  uint32_t snap = 0;
  if (g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, pc)) {
    snap = pc;
  } else {
    if (g_rbs.pin.valid && g_rbs.pin.tick != 0 && g_rbs.pin.tick <= pc) snap = g_rbs.pin.tick;
    // A pin left from an older episode may lie far below this one (even
    // below its load): a newer ring snapshot at or below the peer's commit
    // is the closer place to commit or realign to.
    if (g_rbs.snaps) {
      const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps);
      for (uint32_t k = pc; k > snap && k >= oldest && k > 0; --k)
        if (rbe_snap_ring_has(g_rbs.snaps, k)) {
          snap = k;
          break;
        }
    }
  }
  if (snap != pc && snap != 0)
    std::fprintf(stderr, "kestralon: rb tip-extend abandon snap fallback commit=%u \u2192 snap=%u\n", pc, snap);
  if (snap == 0) return false;
  if (p == ZNET_RB_TIP_HOLD) {
    std::fprintf(stderr,
                 "kestralon: rb tip-extend ABANDON (TipHold) \u2014 peer COMMIT epoch=%u tick=%u (extend_from=%u tip=%u) "
                 "\u2014 finalize\n",
                 epoch(), pc, x, g);
    s_tip.rereplay_pending = true;
    s_tip.rereplay_from = snap;
    s_tip.block_quiet = false;
    finalize_tip_hold();
    return true;
  }
  std::fprintf(stderr,
               "kestralon: rb tip-extend ABANDON \u2014 peer COMMIT epoch=%u tick=%u (extend_from=%u post_target=%u) "
               "\u2014 commit there\n",
               epoch(), pc, x, s_ep.post_target);
  const uint32_t e = epoch();
  if (commit_below_extension(pc, x, snap)) return true;
  g_rbs.agreed_valid = true;
  g_rbs.agreed_through = snap;
  g_rbs.agreed_span_lo = snap;
  if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, snap);
  rb_advertise_agreed_resolved(snap, now_ms());
  s_ep.mismatch_streak = 0;
  g_rbs.abort_wire_class = 0;
  g_rbs.abort_wire_realign_tick = snap;
  rb_abort_episode("tip-extend abandon (peer committed below extension)");
  if (schedule_live_realign(snap, "tip-extend abandon")) s_ep.realign_epoch = e;
  arm_cooldown(0, "tip-extend abandon");
  psx_netplay_hc_fork_recovery_restart();
  return true;
}

// A peer's ABORT that names the tick it realigned to: this machine goes
// there too (the newest snapshot at or below it, and below a fork cap) when
// it ran the episode, when it committed past that tick alone, or when it
// has run past that tick. A machine far ahead of the snapshot catches up on
// invented inputs; so does one realigned after a baseline mismatch.
bool honor_peer_abort_realign(uint32_t e, uint32_t t, bool follow, const char* reason) {
  if (!g_rbs.rb || !g_rbs.snaps || t == 0) return false;
  uint32_t k = t;
  if (g_rbs.fork_cap != 0 && t >= g_rbs.fork_cap) {
    if (g_rbs.fork_cap == 1) return false;
    k = g_rbs.fork_cap - 1;
  }
  while (k > 0 && !snap_usable(k)) --k;
  if (k == 0) return false;
  char why[96];
  std::snprintf(why, sizeof why, "peer abort epoch=%u realign=%u", e, t);
  bool answered = false;
  if (g_rbs.agreed_valid && t < g_rbs.agreed_through) {
    std::fprintf(stderr,
                 "kestralon: rb peer abort realign honor %u (snap=%u, agreed was %u \u2014 unilateral tip rolled "
                 "back)\n",
                 t, k, g_rbs.agreed_through);
    g_rbs.agreed_through = t;
    g_rbs.agreed_span_lo = k < t ? k : t;
    znet_rb_demote_resolved_through(g_rbs.rb, t);
    if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, t);
    if (g_rbs.pin.valid && g_rbs.pin.tick > t) netplay_rb_pin_free(&g_rbs.pin);
    s_ep.bl_matched = false;
    if (!schedule_live_realign(k, why)) return false;
  } else if (follow) {
    std::fprintf(stderr, "kestralon: rb peer abort realign follow %u (snap=%u)\n", t, k);
    if (!schedule_live_realign(k, why)) return false;
  } else {
    const uint32_t live = rb_sim_tick();
    if (live <= k + 1) return false;
    std::fprintf(stderr, "kestralon: rb peer abort realign live-ahead %u (snap=%u live=%u)\n", t, k, live);
    if (!schedule_live_realign(k, why)) return false;
    if (k + 8 < live) {
      np_sched_arm_absurd_invent_catchup();
      answered = true;
    }
  }
  if (!answered && reason && std::strstr(reason, "baseline")) np_sched_arm_absurd_invent_catchup();
  s_ep.realign_epoch = e;
  return true;
}

// A replay came out apart from a peer's frame digest. The first time at a
// tick it realigns like any failure (or, after media, asks for a keyframe
// heal); the same tick again means the machines run this stretch apart
// whatever the inputs (the platform's own non-determinism): no more
// rewinds into it, the host's keyframe stream repairs it. True when handled
// here.
bool resim_diverge_abort(const char* why, uint32_t live, uint32_t load) {
  const uint32_t sim = number_after(why, "sim=");
  if (sim != 0 && sim != s_ep.resim_diverge_tick) {
    s_ep.resim_diverge_tick = sim;
    s_ep.resim_diverge_streak = 1;
  } else {
    ++s_ep.resim_diverge_streak;
  }
  const uint32_t streak = s_ep.resim_diverge_streak;
  const uint32_t e = epoch();
  RbFmvState& f = g_rbs.fmv;
  if (f.heal_kf || f.platform_nondet) {
    std::fprintf(stderr,
                 "kestralon: rb resim diverge during heal sim=%u load=%u \xE2\x80\x94 keep matched pin (no load-1 "
                 "realign)\n",
                 sim, load);
    if (g_rbs.fork_cap == load) g_rbs.fork_cap = 0;
    g_rbs.abort_wire_class = 1;
    rb_abort_episode(why);
    rb_fmv_platform_enter(&f, load, sim, live, why);
    if (ring_has(load) && schedule_live_realign(load, "platform nondet keep pin")) s_ep.realign_epoch = e;
    return true;
  }
  lower_fork_cap(load, "resim diverge there");
  if (streak == 1 && psx_netplay_rb_post_fmv_heal_eligible() && sim != f.heal_fork_tick && f.heal_loop_count == 0) {
    std::fprintf(stderr,
                 "kestralon: rb post-FMV heal escalate (resim diverge sim=%u load=%u \xE2\x80\x94 next begin apply-only "
                 "KF)\n",
                 sim, load);
    if (load != 0 && g_rbs.fork_cap == load) g_rbs.fork_cap = 0;
    psx_netplay_rb_request_post_fmv_heal();
    g_rbs.abort_wire_class = 1;
    rb_abort_episode(why);
    arm_cooldown(0, "post-FMV heal escalate");
    if (local_slot() <= 0 && sim != 0) psx_netplay_rb_begin_rewind(sim, seats() > 1 ? 1 : 0);
    return true;
  }
  if (streak < 2) return false;
  std::fprintf(stderr,
               "kestralon: rb DESYNC \xE2\x80\x94 resim diverge storm sim=%u (%u\xC3\x97 same tick; matched baseline "
               "nondeterminism) \xE2\x80\x94 keep-live KF stream, cooldown %u ticks\n",
               sim, streak, kRbStormCooldownTicks);
  g_rbs.abort_wire_class = 2;
  rb_abort_episode(why);
  if (g_rbs.fork_cap == load) g_rbs.fork_cap = 0;
  rb_fmv_platform_enter(&f, load, sim, live, "resim diverge storm");
  if (ring_has(load) && schedule_live_realign(load, "resim storm keep pin")) s_ep.realign_epoch = e;
  rb_episode_storm_cooldown(live, "DESYNC resim diverge storm");
  return true;
}

// An episode that cannot complete ends on every seat: the ABORT names the
// snapshot they all go back to (the realign tick), and failures repeated at
// one place escalate to longer cooldowns. (A POST divergence and a baseline
// mismatch have their own paths: post_decide, baseline_abort.)
void abort_episode_realign(const char* why) {
  const uint32_t live = rb_sim_tick();
  const uint32_t load = g_rbs.rb ? znet_rb_get_load_tick(g_rbs.rb) : 0;
  if (std::strstr(why, "resim core")) {
    if (resim_diverge_abort(why, live, load)) return;
  } else if (!std::strstr(why, "baseline")) {
    s_ep.resim_diverge_tick = s_ep.resim_diverge_streak = 0;
  }
  const uint32_t e = epoch();
  const uint32_t k = rb_pick_realign_tip();
  if (k == 0) {
    // Nothing every seat can load: each keeps its machine, class 3.
    ++s_ep.mismatch_streak;
    g_rbs.abort_wire_class = 3;
    g_rbs.abort_wire_realign_tick = 0;
    rb_abort_episode(why);
    return;
  }
  // Class 1, escalated to 2 by the abort when the disagreement repeats;
  // the abort arms the class's cooldown.
  g_rbs.abort_wire_class = 1;
  g_rbs.abort_wire_realign_tick = k;
  rb_abort_episode(why);
  if (schedule_live_realign(k, why)) s_ep.realign_epoch = e;
}

void on_peer_abort(uint32_t e, uint32_t cls, uint32_t realign) {
  if (e == s_ep.peer_abort_last_epoch) return;
  s_ep.peer_abort_last_epoch = e;
  char why[96];
  if (!active() || e != epoch()) {
    // An abort of an episode not running here (committed, or never
    // followed): only the repeated-disagreement classes hold us back,
    // unless the peer realigned to a tick this machine has run past (and
    // has not realigned for that episode itself).
    std::snprintf(why, sizeof why, "peer abort (idle) epoch=%u class=%u", e, cls);
    if (realign != 0 && s_ep.realign_epoch != e && honor_peer_abort_realign(e, realign, false, why)) {
      if (cls == 0) s_ep.mismatch_streak = 0;
      arm_cooldown(cls, why);
      return;
    }
    if (cls == 2 || cls == 3) arm_cooldown(cls, why);
    return;
  }
  std::snprintf(why, sizeof why, "peer ABORT epoch=%u class=%u", e, cls);
  // A machine that loaded the episode's snapshot is no longer the one that
  // played live: stopped part way through the replay (or past it, on ticks
  // the leader may not keep), it matches no peer's. It goes back to a tick
  // every seat holds, as the leader's own abort would, even when the ABORT
  // names none (the leader kept its tip) or one this seat cannot load; the
  // ticks after it then run again on the inputs the rings hold.
  const bool applied = s_ep.snap_applied;
  const uint32_t fallback = applied ? rb_pick_realign_tip() : 0;
  g_rbs.abort_from_peer = true;
  g_rbs.abort_wire_class = cls;
  rb_abort_episode(why);
  if (realign != 0 && honor_peer_abort_realign(e, realign, true, why)) return;
  if (fallback != 0 && schedule_live_realign(fallback, why)) s_ep.realign_epoch = e;
}

// The longest span of an episode reopened at a follower's frontier.
constexpr uint32_t kLightDepth = 4;

// The other seat's remote input over ticks first..last, as the wire
// carries it: the last run of ticks without one that a tick with one
// follows (a hole the wire has not filled yet). False when none.
bool last_wire_hole(uint32_t first, uint32_t last, uint32_t* lo, uint32_t* hi) {
  ZNetSession* s = session();
  if (!s) return false;
  const int remote = local_slot() == 0 ? 1 : 0;
  bool found = false;
  uint32_t run_lo = 0;
  bool in_run = false;
  for (uint32_t t = first; t <= last && t >= first; ++t) {
    ZNetInputEntry in{};
    const bool has = np_peek_remote_input(s, remote, np_sched_wire_for_sim(t), &in) && in.valid;
    if (!has && !in_run) {
      in_run = true;
      run_lo = t;
    } else if (has && in_run) {
      in_run = false;
      found = true;
      *lo = run_lo;
      *hi = t - 1;
    }
  }
  return found;
}

// A follower refused the episode this seat began (its load behind the
// follower's frontier by less than it had let go, or no snapshot there).
// The demote tick D, the newest snapshot at or below the load's tick
// before (and the follower's frontier), is the ground the seats last
// shared: what was agreed past it is taken back; the machine goes back
// there when it already loaded or ran past the refused load, and keeps
// going otherwise.
void on_peer_nack_demote(uint32_t load, uint32_t frontier) {
  const uint32_t live = rb_sim_tick();
  const uint32_t e = epoch();
  char why[64];
  std::snprintf(why, sizeof why, "peer follow NACK load=%u", load);
  uint32_t d = 0;
  if (load != 0) {
    uint32_t d0 = load - 1;
    if (frontier != 0 && frontier < d0) d0 = frontier;
    const uint32_t r = ring_at_or_below(d0);
    d = r != 0 ? r : d0;
  }
  const bool applied = s_ep.snap_applied;
  if (!applied && load < live && d != 0 && d < live && live - d > 8) {
    // Deep: the machine is far past the demote tick and never loaded. It
    // keeps its live run; the load gate waits for the follower to confirm
    // past its frontier again before any load above it.
    if (g_rbs.agreed_valid && g_rbs.agreed_through >= load) {
      const uint32_t a = ring_at_or_below(load - 1);
      g_rbs.agreed_through = g_rbs.agreed_span_lo = a != 0 ? a : load - 1;
    }
    if (frontier != 0) {
      if (g_rbs.peer_resolved_through > frontier) g_rbs.peer_resolved_through = frontier;
      for (uint32_t& f : g_rbs.peer_frontier)
        if (f > frontier) f = frontier;
      g_rbs.peer_resolved_gate_expired = false;
      g_rbs.peer_resolved_wait_t0_ms = 0;
      g_rbs.past_frontier_sticky = true;
      znet_rb_demote_resolved_through(g_rbs.rb, frontier);
    }
    if (g_rbs.pin.valid && g_rbs.pin.tick >= load) netplay_rb_pin_free(&g_rbs.pin);
    s_ep.bl_matched = false;
    g_rbs.abort_wire_class = 1;
    g_rbs.abort_wire_realign_tick = 0;
    rb_abort_episode(why);
    std::fprintf(stderr,
                 "kestralon: rb NACK keep-live deep frontier=%u soft_agreed=%u live=%u load=%u (no demote Live; sticky "
                 "peer gate)\n",
                 frontier, g_rbs.agreed_valid ? g_rbs.agreed_through : 0, live, load);
    arm_cooldown(0, why);
    return;
  }
  if (d != 0) {
    // (A NACK without a load names no tick to take the evidence back to.)
    if (g_rbs.agreed_valid && g_rbs.agreed_through >= load) g_rbs.agreed_through = g_rbs.agreed_span_lo = d;
    znet_rb_demote_resolved_through(g_rbs.rb, d);
    if (g_rbs.b.hc) znet_hc_prime_after(g_rbs.b.hc, d);
  }
  if (g_rbs.pin.valid && g_rbs.pin.tick >= load) netplay_rb_pin_free(&g_rbs.pin);
  s_ep.bl_matched = false;
  const auto keep_live = [&](uint32_t realign) {
    std::fprintf(stderr,
                 "kestralon: rb NACK keep-live demote=%u realign_wire=%u live=%u (snap never applied \xE2\x80\x94 no "
                 "local rewind)\n",
                 d, realign, live);
  };
  if (!ring_has(d)) {
    // Nothing to go back to: the class-1 abort arms its 24-tick cooldown.
    g_rbs.abort_wire_class = 1;
    g_rbs.abort_wire_realign_tick = 0;
    rb_abort_episode(why);
    keep_live(0);
    return;
  }
  if (!applied && load >= live) {
    g_rbs.abort_wire_class = 0;
    g_rbs.abort_wire_realign_tick = d;
    rb_abort_episode(why);
    keep_live(d);
    arm_cooldown(0, why);
    return;
  }
  // The machine loaded the refused snapshot or ran past it: back to D. A
  // hole in the other seat's inputs after D would stall the run from
  // there (its inputs were taken once and are gone from the wire), so the
  // realign goes past the hole instead.
  uint32_t k = d;
  uint32_t hole_lo = 0, hole_hi = 0;
  if (session() && live > d && seats() >= 2 && last_wire_hole(d + 1, live, &hole_lo, &hole_hi)) {
    std::fprintf(stderr, "kestralon: rb wire hole %u..%u after demote=%u \xE2\x80\x94 realign there would stall\n",
                 hole_lo, hole_hi, d);
    const uint32_t newest = rbe_snap_ring_newest_tick(g_rbs.snaps);
    k = newest;
    for (uint32_t t = hole_hi; t <= newest && t >= hole_hi; ++t)
      if (ring_has(t)) {
        k = t;
        break;
      }
    std::fprintf(stderr, "kestralon: rb NACK hole-guard realign_to=%u (demote=%u hole_end=%u)\n", k, d, hole_hi);
  }
  g_rbs.abort_wire_class = 0;
  g_rbs.abort_wire_realign_tick = k;
  rb_abort_episode(why);
  std::fprintf(stderr, "kestralon: rb NACK realign (%s) demote=%u realign=%u live_was=%u load=%u\n",
               applied ? "snap was applied" : "live past refused load", d, k, live, load);
  if (schedule_live_realign(k, why)) s_ep.realign_epoch = e;
  arm_cooldown(0, why);
}

void on_peer_nack(uint32_t e, uint32_t /*mismatch*/, uint32_t load, uint32_t frontier) {
  if (!active() || e != epoch() || from_peer()) return;
  char why[128];
  if (load == 0 || load > frontier) return on_peer_nack_demote(load, frontier);
  // The follower has confirmed past the load and let its snapshot go: no
  // episode loading there again; its frontier is agreed ground, and a short
  // episode from there repairs what this one was begun for.
  if (load > g_rbs.peer_nack_floor) {
    g_rbs.peer_nack_floor = load;
    std::fprintf(stderr, "kestralon: rb peer NACK floor=%u (peer frontier=%u ahead \xE2\x80\x94 zombie/evicted)\n",
                 load, frontier);
  }
  if (ZNetSession* s = session()) rb_apply_peer_resolved(peer_mask(), znet_session_rb_last_take_from(s), frontier);
  if (!g_rbs.agreed_valid || g_rbs.agreed_through < frontier) {
    g_rbs.agreed_valid = true;
    g_rbs.agreed_through = frontier;
    g_rbs.agreed_span_lo = frontier;
  }
  const bool applied = s_ep.snap_applied;
  std::snprintf(why, sizeof why, "peer follow NACK load=%u (peer tip=%u ahead)", load, frontier);
  g_rbs.abort_wire_class = 1;
  rb_abort_episode(why);
  if (!applied)
    std::fprintf(stderr, "kestralon: rb NACK keep-live peer-ahead load=%u frontier=%u live=%u (no rewind)\n", load,
                 frontier, rb_sim_tick());
  arm_cooldown(0, "peer-ahead NACK");
  psx_netplay_hc_fork_recovery_clear();
  const uint32_t live = rb_sim_tick();
  const uint32_t mismatch = live > frontier + 1 ? live : frontier + 1;
  std::fprintf(stderr, "kestralon: rb peer-ahead light reopen mismatch=%u load=%u depth\xE2\x89\xA4%u\n", mismatch,
               frontier, kLightDepth);
  g_rbs.force_load = frontier;
  const int slot = local_slot() == 0 ? 1 : 0;
  if (!psx_netplay_rb_begin_rewind(mismatch, seats() >= 2 ? slot : local_slot())) {
    g_rbs.force_load = 0;
    std::fprintf(stderr, "kestralon: rb peer-ahead light reopen deferred (begin refused)\n");
  }
}

void drain_sync() {
  ZNetSession* s = session();
  uint32_t w0, w1, w2, w3;
  uint8_t slot, kind, flags;
  while (znet_session_take_rb_sync(s, &w0, &w1, &w2, &w3, &slot, &kind, &flags)) {
    if (psx_netplay_content_note(w0, w1, w2, w3, slot, kind, flags)) continue;
    if (!g_rbs.rb) continue;
    switch (kind) {
      case 3:
        if (w2 != 0 && (w0 != s_ep.peer_commit_epoch || w2 > s_ep.peer_commit_tick)) {
          s_ep.peer_commit_epoch = w0;
          s_ep.peer_commit_tick = w2;
          rb_apply_peer_resolved(peer_mask(), znet_session_rb_last_take_from(s), w2);
          if (active() && maybe_abandon_tip_extend()) break;
        }
        // A peer commits only after finding its POST equal to ours: its
        // COMMIT of this tip stands for a POST that may have been lost.
        if (active() && phase() == ZNET_RB_VERIFY && w0 == epoch() && w2 == s_ep.post_target &&
            s_ep.local_post_sent) {
          const int seat = sender_seat(znet_session_rb_last_take_from(s));
          const uint32_t d[4] = {s_ep.post[0], s_ep.post[1], 0, 0};
          if (seat >= 0 && !(s_ep.post_q.reported >> seat & 1u)) {
            if (s_ep.post_q.epoch != w0 || s_ep.post_q.expected == 0)
              znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), w0);
            znet_rb_quorum_note(&s_ep.post_q, seat, w0, d, true);
            s_ep.peer_post_ok = znet_rb_quorum_complete(&s_ep.post_q);
            if (s_ep.peer_post_ok) {
              const uint32_t local[4] = {s_ep.post[0], s_ep.post[1], 0, 0};
              znet_rb_quorum_view(&s_ep.post_q, local, s_ep.peer_post, nullptr);
              rb_episode_post_decide();
            }
          }
        }
        break;
      case 2:
        on_peer_abort(w0, w1, w2);
        break;
      case 1:
        begin_follower(BeginMsg{true, w0, w1, w2, w3, static_cast<int32_t>(slot), flags});
        break;
      case 0:
        on_peer_nack(w0, w1, w2, w3);
        break;
      default:
        break;
    }
  }
}

void drain_seal_rows() {
  ZNetSession* s = session();
  uint32_t e, base, target, first;
  uint8_t slot;
  ZNetInputFrame rows[64];
  int n = 0;
  while (znet_session_take_rb_seal_rows(s, &e, &base, &target, &slot, &first, rows, &n)) {
    if (n < 0) n = 0;
    // A peer speaks for its own seat only.
    const int from = sender_seat(znet_session_rb_last_take_from(s));
    if (from < 0 || slot != from) continue;
    if (active() && e == epoch()) {
      znet_rb_apply_peer_seal_rows(g_rbs.rb, e, base, target, slot, first, rows, static_cast<uint32_t>(n));
      check_seal_complete();
      continue;
    }
    int at = 7;
    for (int i = 0; i < 7; ++i)
      if (!s_ep.rows[i].valid) {
        at = i;
        break;
      }
    StashRows& r = s_ep.rows[at];
    r.valid = true;
    r.epoch = e;
    r.base = base;
    r.target = target;
    r.slot = slot;
    r.first = first;
    r.n = static_cast<uint16_t>(n < 24 ? n : 24);
    std::memcpy(r.rows, rows, sizeof(ZNetInputFrame) * r.n);
    if (!s_ep.rows_logged)
      std::fprintf(stderr,
                   "kestralon: rb seal_rows stashed epoch=%u slot=%u row_begin=%u n=%u (episode not active yet)\n", e,
                   slot, first, r.n);
    s_ep.rows_logged = true;
  }
}

// A peer still sends the POST or baseline of an episode this side aborted:
// every copy of the ABORT was lost on the way. It is told again (at most
// every 50 ms) instead of waiting out its timeout.
bool answer_aborted_epoch(uint32_t e) {
  if (e == 0 || e != g_rbs.sent_abort_epoch || (active() && e == epoch())) return false;
  const uint64_t now = now_ms();
  if (g_rbs.sent_abort_answer_ms == 0 || now - g_rbs.sent_abort_answer_ms >= 50) {
    if (g_rbs.sent_abort_answer_ms == 0)
      std::fprintf(stderr, "kestralon: rb ABORT re-sent epoch=%u class=%u (the peer still runs it)\n", e,
                   g_rbs.sent_abort_class);
    g_rbs.sent_abort_answer_ms = now ? now : 1;
    if (ZNetSession* s = session())
      znet_session_send_rb_sync(s, e, g_rbs.sent_abort_class, g_rbs.sent_abort_realign_tick, 0, 0, 2, 0);
  }
  return true;
}

void drain_baselines() {
  ZNetSession* s = session();
  uint32_t e, load, core, flags, av, aux;
  while (znet_session_take_rb_baseline(s, &e, &load, &core, &flags, &av, &aux)) {
    if (answer_aborted_epoch(e)) continue;
    const int seat = sender_seat(znet_session_rb_last_take_from(s));
    if (active() && e == epoch()) {
      if (seat >= 0) accept_peer_baseline(seat, e, load, core, flags, av, aux);
      continue;
    }
    if (seat < 0) continue;
    s_ep.bls[seat] = StashBaseline{true, e, load, core, flags, av, aux};
    if (!s_ep.bls_logged)
      std::fprintf(stderr, "kestralon: rb baseline stashed epoch=%u load=%u dig=%08x (episode not active yet)\n", e,
                   load, core);
    s_ep.bls_logged = true;
  }
}

void drain_posts() {
  ZNetSession* s = session();
  uint32_t e, tick, core, av;
  uint8_t flag;
  while (znet_session_take_rb_post(s, &e, &tick, &core, &av, &flag)) {
    if (answer_aborted_epoch(e)) continue;
    if (e == s_ep.last_commit_epoch && tick == s_ep.last_commit_tip && (!active() || e != epoch())) {
      // A peer still waits for our POST of an episode we committed: its
      // copies were lost. Answer it again.
      znet_session_send_rb_post(s, e, tick, s_ep.last_commit_post[0], s_ep.last_commit_post[1], 1);
      continue;
    }
    if (active() && e == epoch() && phase() == ZNET_RB_TIP_HOLD) {
      // The peer still verifies the tip held here: our POSTs were lost.
      if (tick == znet_rb_get_target_tick(g_rbs.rb))
        znet_session_send_rb_post(s, e, tick, s_tip.hold_post[0], s_tip.hold_post[1], 1);
      continue;
    }
    if (!active() || e != epoch() || phase() < ZNET_RB_REPLAY) continue;
    if (tick != znet_rb_get_target_tick(g_rbs.rb)) {
      if (s_ep.post_ignore_logged_target != znet_rb_get_target_tick(g_rbs.rb))
        std::fprintf(stderr, "kestralon: rb post ignore stale tip=%u (episode tip=%u dig_m=%08x)\n", tick,
                     znet_rb_get_target_tick(g_rbs.rb), s_ep.post[0]);
      s_ep.post_ignore_logged_target = znet_rb_get_target_tick(g_rbs.rb);
      continue;
    }
    if (s_ep.post_q.epoch != e || s_ep.post_q.expected == 0) znet_rb_quorum_reset(&s_ep.post_q, peer_mask(), e);
    const int seat = sender_seat(znet_session_rb_last_take_from(s));
    const uint32_t d[4] = {core, av, 0, 0};
    if (seat >= 0) znet_rb_quorum_note(&s_ep.post_q, seat, e, d, true);
    if (phase() != ZNET_RB_VERIFY) continue;  // kept for the verify at the tip
    s_ep.peer_post_ok = znet_rb_quorum_complete(&s_ep.post_q);
    if (!s_ep.peer_post_ok || !s_ep.local_post_sent) continue;
    const uint32_t local[4] = {s_ep.post[0], s_ep.post[1], 0, 0};
    znet_rb_quorum_view(&s_ep.post_q, local, s_ep.peer_post, nullptr);
    const uint64_t now = now_ms();
    if (s_ep.verify_wait_ms != 0 && s_ep.verify_wait_ms <= now) {
      const uint64_t sample = now - s_ep.verify_wait_ms;
      s_ep.rtt_ema_ms = rb_rtt_ema_update(s_ep.rtt_ema_ms, sample);
    }
    rb_episode_post_decide();
    if (!active()) return;
  }
}

// The shared wait rule: a missing seat whose remote tip grows restarts the
// timer; true when the wait has run out.
bool wait_expired(uint64_t* start, uint32_t missing, bool cap_at_target, uint64_t limit) {
  ZNetSession* s = session();
  const uint64_t now = now_ms();
  if (*start == 0) *start = now;
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  for (int seat = 0; seat < 8; ++seat) {
    if (!(missing >> seat & 1u)) continue;
    uint32_t tip = 0;
    if (!znet_session_remote_tip(s, seat, &tip)) continue;
    if (tip > s_ep.peer_progress_tip[seat]) {
      const uint32_t old = s_ep.peer_progress_tip[seat];
      s_ep.peer_progress_tip[seat] = tip;
      if (old != 0 && (!cap_at_target || tip <= target)) *start = now;
    }
  }
  return rb_wait_expired(*start, now, limit);
}

uint32_t seal_missing() {
  uint32_t m = 0;
  const uint32_t mask = peer_mask();
  for (int seat = 0; seat < 8; ++seat)
    if ((mask >> seat & 1u) && !znet_rb_peer_seal_rows_complete(g_rbs.rb, seat)) m |= 1u << seat;
  return m;
}

}  // namespace

// ---- Shared with the rest of the rollback unit

uint32_t rb_rtt_ema_update(uint32_t ema, uint64_t sample) {
  if (sample > 2000) return ema;
  if (ema == 0) return static_cast<uint32_t>(sample);
  return static_cast<uint32_t>((sample + 3ull * ema) / 4);
}

bool rb_wait_expired(uint64_t start, uint64_t now, uint64_t limit) {
  return start != 0 && now >= start && now - start >= limit;
}

uint32_t rb_epoch_word(uint32_t counter, int slot) {
  return counter << 3 | (slot < 0 ? 0u : static_cast<uint32_t>(slot) & 7u);
}

uint32_t rb_span_capped_target(uint32_t load, uint32_t target) {
  if (target < load) return load;
  return target - load > kMaxSpan ? load + kMaxSpan : target;
}

void rb_episode_reset(bool run_start) {
  const uint32_t counter = run_start ? 0 : s_ep.epoch_counter;
  const uint32_t last_mismatch = run_start ? 0xFFFFFFFFu : s_ep.last_begin_mismatch;
  const uint32_t rtt = run_start ? 0 : s_ep.rtt_ema_ms;
  s_ep = Episode{};
  s_tip = TipState{};
  clear_hold_state();
  clear_per_episode();
  s_ep.epoch_counter = counter;
  s_ep.last_begin_mismatch = last_mismatch;
  s_ep.rtt_ema_ms = rtt;
  s_ep.last_commit_epoch = s_ep.peer_commit_epoch = s_ep.peer_abort_last_epoch = 0xFFFFFFFFu;
  s_ep.commit_answer_logged_epoch = 0xFFFFFFFFu;
  s_ep.realign_epoch = 0xFFFFFFFFu;
  s_ep.refused_mismatch = 0xFFFFFFFFu;
  s_ep.refuse_logged_sim = 0xFFFFFFFFu;
}

uint32_t rb_abort_cooldown_ticks(uint32_t cls) {
  switch (cls) {
    case 0:
      return 0;
    case 2:
      return 48;
    case 3:
      return 90;
    default:
      return 24;
  }
}

uint32_t rb_fork_streak_note(uint32_t tick) {
  if (s_ep.fork_streak != 0 && tick == s_ep.fork_streak_tick) {
    ++s_ep.fork_streak;
  } else {
    s_ep.fork_streak_tick = tick;
    s_ep.fork_streak = 1;
  }
  return s_ep.fork_streak;
}

uint32_t rb_fork_streak() { return s_ep.fork_streak; }

void rb_episode_storm_cooldown(uint32_t live, const char* why) {
  const uint32_t until = live + kRbStormCooldownTicks;
  if (until > g_rbs.fmv.rewind_cooldown_until) g_rbs.fmv.rewind_cooldown_until = until;
  g_rbs.fmv.promote_sweep = true;
  std::fprintf(stderr, "kestralon: rb rewind cooldown until sim=%u (%s)\n", g_rbs.fmv.rewind_cooldown_until, why);
}

uint32_t rb_episode_abort_class(const char* reason, bool from_peer_abort, uint32_t peer_class) {
  // peer_class: the peer's class for its abort, else the class set here.
  if (from_peer_abort) return peer_class;
  // A fork streak lives only through baseline mismatches (and while a fork
  // cap stands); a success or a class-0 realign ends it too.
  if (peer_class == 0 || (g_rbs.fork_cap == 0 && !(reason && std::strstr(reason, "baseline"))))
    s_ep.fork_streak = s_ep.fork_streak_tick = 0;
  if (peer_class == 0) return 0;  // the caller's class 0 (a yield) stands
  if (peer_class >= 2) return peer_class;  // a storm's class set by the caller
  // A state disagreement (baseline or POST digests) repeated escalates.
  const bool disagreement = reason && (std::strstr(reason, "mismatch") || std::strstr(reason, "diverge"));
  if (!disagreement) return 1;
  ++s_ep.mismatch_streak;
  return s_ep.mismatch_streak >= 2 ? 2 : 1;
}

void rb_episode_arm_abort_cooldown(uint32_t cls, const char* reason) {
  char why[160];
  std::snprintf(why, sizeof why, "%s (live=%u streak=%u class=%u)", reason ? reason : "?", rb_sim_tick(),
                s_ep.mismatch_streak, cls);
  arm_cooldown(cls, why);
}

void rb_episode_on_abort() {
  // A machine already replaced by the load snapshot plays on live from the
  // loaded tick: the session's tick follows it and the resume happens
  // outside the episode. (Part way through the replay the machine and the
  // session's tick agree between frames; inside a frame's end see below.)
  ZNetSession* s = session();
  if (s_ep.snap_applied && g_rbs.pending_resume_valid && s) {
    znet_session_set_sim_tick(s, s_ep.applied_tick + 1);
    s_ep.live_resume = true;
  } else {
    g_rbs.pending_resume_valid = false;
  }
  // Ended while a replayed tick's frame end pumped the wire: the machine
  // ran that tick, so live play goes on from the next one (a realign
  // queued after this puts the tick back to its own).
  if (const uint32_t ran = s_replay_frame_ran; ran != 0 && s && rb_sim_tick() + 1 == ran) {
    znet_session_set_sim_tick(s, ran);
    std::fprintf(stderr, "kestralon: rb replay frame sim=%u ran before the episode ended \u2014 live from sim=%u\n",
                 ran - 1, ran);
  }
  s_replay_frame_ran = 0;
  clear_hold_state();
  clear_chain();
  s_tip.pin_want = 0;  // an aborted episode's tip is no tick every seat verified
  clear_per_episode();
}

void rb_episode_post_decide() {
  if (!active() || phase() != ZNET_RB_VERIFY || !s_ep.peer_post_ok || !s_ep.local_post_sent) return;
  if (s_ep.peer_post[0] == s_ep.post[0] && s_ep.peer_post[1] == s_ep.post[1])
    return ownership_on_post_match(s_ep.post_target);
  char why[128];
  if (s_ep.peer_post[0] != s_ep.post[0])
    std::snprintf(why, sizeof why, "post core diverge local=%08x peer=%08x", s_ep.post[0], s_ep.peer_post[0]);
  else
    std::snprintf(why, sizeof why, "post av diverge local=%08x peer=%08x", s_ep.post[1], s_ep.peer_post[1]);
  post_diverge_diag(why);
  znet_rb_on_post_diverge(g_rbs.rb);
  // The replays from equal baselines ended apart: every seat goes back to
  // the load tick they agreed on (class 0, no cooldown) and plays on from
  // there, instead of each keeping its own tip.
  const uint32_t e = epoch();
  const uint32_t k = rb_pick_realign_tip();
  if (k != 0) {
    g_rbs.abort_wire_class = 0;
    g_rbs.abort_wire_realign_tick = k;
  }
  rb_abort_episode(why);
  if (k != 0 && schedule_live_realign(k, why)) s_ep.realign_epoch = e;
}

void rb_finalize_tip_hold() { finalize_tip_hold(); }

void rb_episode_baseline_abort(const char* why) { baseline_abort(why); }

uint32_t rb_pick_realign_tip() {
  if (!g_rbs.rb) return 0;
  RbRealignIn in{};
  in.ring = g_rbs.snaps;
  in.pin = &g_rbs.pin;
  in.baseline_matched = s_ep.bl_matched;
  in.load = znet_rb_get_load_tick(g_rbs.rb);
  in.fork_cap = g_rbs.fork_cap;
  in.agreed_valid = g_rbs.agreed_valid;
  in.agreed = g_rbs.agreed_through;
  // Every seat plays the ticks after the realign tick again from its input
  // rings: a tick whose following inputs this seat's rings (or a peer's,
  // a little further on) no longer hold would leave every seat waiting for
  // them. Such a candidate is passed over, on each seat alike.
  in.reach_floor = rb_realign_reach_floor(kPeerLeadRows);
  bool walked = false;
  const uint32_t k = rb_realign_tip_pick(in, &walked);
  if (walked) std::fprintf(stderr, "kestralon: rb realign tip below fork cap %u \u2192 %u\n", g_rbs.fork_cap, k);
  if (in.reach_floor != 0) {
    RbRealignIn anywhere = in;
    anywhere.reach_floor = 0;
    const uint32_t unbounded = rb_realign_tip_pick(anywhere, nullptr);
    if (unbounded != k)
      std::fprintf(stderr, "kestralon: rb realign tip %u out of input reach (floor=%u) \u2192 %u\n", unbounded,
                   in.reach_floor, k);
  }
  return k;
}

// ---- The driver's rollback surface

int psx_netplay_rb_begin_rewind(uint32_t m, int slot) {
  if (!g_rbs.bound || !session() || !g_rbs.rb) return 0;
  if (active()) {
    if (tip_extend(m, slot)) return 1;
    if (phase() != ZNET_RB_TIP_HOLD) return 0;
    const int32_t corr = znet_rb_get_corrected_slot(g_rbs.rb);
    if (slot == corr || slot < 0 || corr < 0) {
      s_tip.block_quiet = true;
      s_tip.quiet_t0_ms = 0;
      return 0;
    }
    std::fprintf(stderr, "kestralon: rb tip-hold yield different seat corr=%d edge_slot=%d mismatch=%u \u2014 tip-hold commit\n",
                 corr, slot, m);
    finalize_tip_hold();
    std::fprintf(stderr, "kestralon: rb tip-hold yielded \u2014 begin fresh episode mismatch=%u slot=%d\n", m, slot);
  }
  if (active() || g_rbs.pending_resume_valid || g_rbs.pending_load_valid) return 0;
  const uint32_t n = rb_sim_tick();
  const RbFmvInput fin{n, rb_media_playing(), g_rbs.b.hc};
  RbFmvState& fmv = g_rbs.fmv;
  const bool media_kf_on = rb_fmv_media_kf_enabled();
  if (fmv.platform_accepted_fork != 0 && m == fmv.platform_accepted_fork) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr, "kestralon: rb begin REFUSED mismatch=%u — platform fork already accepted\n", m);
    s_ep.refuse_logged_sim = n;
    fmv.request_heal = false;
    return 0;
  }
  // A heal (or the keyframe stream of a platform that runs media apart)
  // may begin inside the windows after media: the keyframe makes the
  // machines equal whatever the media did.
  const bool healing = media_kf_on && (fmv.request_heal || fmv.heal_kf || fmv.platform_nondet || s_resync_begin);
  if (!healing && rb_fmv_no_invent(&g_rbs.fmv, fin)) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr,
                   "kestralon: rb begin REFUSED mismatch=%u — FMV lockstep (no tip episode; admit waits for wire)%s\n",
                   m, g_rbs.fmv.desync_hold ? " [DESYNC hold]" : "");
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  if (!rb_fmv_media_kf_enabled() && rb_fmv_tick_unsafe(&g_rbs.fmv, m, rb_media_playing())) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr,
                   "kestralon: rb begin REFUSED mismatch=%u — FMV media-range (lo=%u hi=%u settle_until=%u; no "
                   "episode into media)\n",
                   m, g_rbs.fmv.media_lo, g_rbs.fmv.media_hi, g_rbs.fmv.settle_until);
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  if (n < g_rbs.fmv.rewind_cooldown_until &&
      !(fmv.request_heal || fmv.platform_nondet || s_tip.chain || s_resync_begin || s_cooldown_waived)) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr, "kestralon: rb begin COOLDOWN mismatch=%u sim=%u until=%u streak=%u\n", m, n,
                   g_rbs.fmv.rewind_cooldown_until, 0u);
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  // The watermarks first: an agreed tick whose snapshot left the ring is
  // healed, and live confirmation since the last episode raises it.
  rb_refresh_agreed_watermark(now_ms());
  RbLoadChoice c{};
  c.ring = g_rbs.snaps;
  c.iv = g_rbs.sched.interval;
  c.agreed_valid = g_rbs.agreed_valid;
  c.agreed = g_rbs.agreed_through;
  c.agreed_lo = g_rbs.agreed_span_lo;
  c.hc = g_rbs.b.hc;
  c.peer_resolved = g_rbs.peer_resolved_through;
  c.engine_resolved = znet_rb_resolved_through(g_rbs.rb);
  c.dense_on = g_rbs.sched.dense != 0;
  c.fmv = &g_rbs.fmv;
  c.media_now = rb_media_playing();
  c.fmv_iv = rb_fmv_snap_interval();
  c.media_crc = g_rbs.media_crc;
  c.media_crc_n = g_rbs.media_crc_n;
  c.peer_match_through = g_rbs.media_crc_peer_match_through;
  c.media_kf = media_kf_on;
  c.heal_wanted = fmv.request_heal || fmv.heal_kf || s_resync_begin;
  uint32_t load = 0;
  const uint32_t forced = g_rbs.force_load;
  g_rbs.force_load = 0;
  const bool light = forced != 0 && forced <= m && snap_usable(forced);
  if (light) load = forced;
  // A chain hop loads the tip it continues from (the pin brings it back
  // when the ring lost it).
  const bool chain_tip = !light && s_tip.chain && m != 0 &&
                         (s_tip.skip_snap ? netplay_rb_pin_holds(&g_rbs.pin, m - 1)
                                          : g_rbs.snaps && rbe_snap_ring_has(g_rbs.snaps, m - 1));
  if (chain_tip) {
    load = m - 1;
    std::fprintf(stderr, "kestralon: rb ownership force load %u\u2192%u (chain tip; skip-snap=%d)\n", m, load,
                 s_tip.skip_snap ? 1 : 0);
  }
  bool chosen = light || chain_tip ||
                (g_rbs.snaps && rbe_snap_ring_count(g_rbs.snaps) > 0 && rb_choose_load_tick(c, m, &load));
  // A resync loads seat 0's keyframe of the load tick: one seat 0 still
  // holds, a tick of the interval every seat keeps (a dense tick may have
  // left its ring already).
  if (chosen && s_resync_begin && c.iv > 1 && load % c.iv != 0) {
    uint32_t k = load - load % c.iv;
    while (k > 0 && !snap_usable(k)) k -= c.iv;
    if (k > 0) load = k;
  }
  if (!chosen || load > m) {
    if (m == s_ep.refused_mismatch) {
      ++s_ep.refused_repeats;
      return 0;
    }
    if (s_ep.refused_repeats)
      std::fprintf(stderr, "kestralon: rb begin REFUSED (+%u similar for mismatch=%u)\n", s_ep.refused_repeats,
                   s_ep.refused_mismatch);
    s_ep.refused_repeats = 0;
    std::fprintf(stderr,
                 "kestralon: rb begin REFUSED mismatch=%u slot=%d — no confirmed snap (ring count=%u oldest=%u "
                 "newest=%u hc=%u agreed=%u)\n",
                 m, slot, g_rbs.snaps ? rbe_snap_ring_count(g_rbs.snaps) : 0,
                 g_rbs.snaps ? rbe_snap_ring_oldest_tick(g_rbs.snaps) : 0,
                 g_rbs.snaps ? rbe_snap_ring_newest_tick(g_rbs.snaps) : 0,
                 g_rbs.b.hc ? znet_hc_resolved_through(g_rbs.b.hc) : 0, g_rbs.agreed_valid ? g_rbs.agreed_through : 0);
    s_ep.refused_mismatch = m;
    return 0;
  }
  if (s_ep.refused_repeats)
    std::fprintf(stderr, "kestralon: rb begin REFUSED (+%u similar for mismatch=%u)\n", s_ep.refused_repeats,
                 s_ep.refused_mismatch);
  s_ep.refused_repeats = 0;
  s_ep.refused_mismatch = 0xFFFFFFFFu;
  if (chosen && g_rbs.fork_cap != 0 && load >= g_rbs.fork_cap) {
    // Below the fork cap: the newest snapshot before the tick whose
    // baselines differed.
    const uint32_t oldest = rbe_snap_ring_oldest_tick(g_rbs.snaps);
    uint32_t k = g_rbs.fork_cap - 1;
    while (k >= oldest && k > 0 && !snap_usable(k)) --k;
    const bool heal_bypass = media_kf_on && (fmv.request_heal || fmv.heal_kf);
    if ((k < oldest || k == 0 || !snap_usable(k)) && heal_bypass) {
      // A heal loads the host's keyframe everywhere: a load at or past the
      // tick whose baselines differed is as good as any.
      if (s_ep.bypass_logged_cap != g_rbs.fork_cap)
        std::fprintf(stderr,
                     "kestralon: rb choose_load fork cap %u bypass load=%u (bisect window empty; MEDIA_KF heal "
                     "transfers the pin)\n",
                     g_rbs.fork_cap, load);
      s_ep.bypass_logged_cap = g_rbs.fork_cap;
      k = load;
    } else if (k < oldest || k == 0 || !snap_usable(k)) {
      if (s_ep.refuse_logged_sim != n)
        std::fprintf(stderr, "kestralon: rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 no snapshot below the fork cap %u\n",
                     m, load, g_rbs.fork_cap);
      s_ep.refuse_logged_sim = n;
      return 0;
    }
    if (k != load)
      std::fprintf(stderr, "kestralon: rb begin load %u \xE2\x86\x92 %u (below the fork cap %u)\n", load, k,
                   g_rbs.fork_cap);
    load = k;
  }
  if (g_rbs.peer_nack_floor != 0 && load <= g_rbs.peer_nack_floor) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr, "kestralon: rb begin REFUSED mismatch=%u load=%u \xE2\x80\x94 at or below the peer NACK floor %u\n",
                   m, load, g_rbs.peer_nack_floor);
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  // A load above what the peers announced as resolved, and above what our
  // own confirmation covers, waits for their RB_RESOLVED (half a second at
  // most: a lost one only delays the episode). A resync does not: its load
  // is replaced by seat 0's keyframe wherever it stood.
  if (!s_resync_begin && rb_peer_resolved_gate_blocks(load, now_ms())) {
    const uint32_t h = g_rbs.b.hc ? znet_hc_resolved_through(g_rbs.b.hc) : 0;
    const uint32_t floor = g_rbs.b.hc && znet_hc_confirm_through(g_rbs.b.hc, h) ? h : 0;
    if (floor < load) {
      if (s_ep.refuse_logged_sim != n)
        std::fprintf(stderr,
                     "kestralon: rb begin DEFER mismatch=%u load=%u frontier=%u hc_floor=%u \xE2\x80\x94 peer "
                     "RESOLVED\n",
                     m, load, g_rbs.peer_resolved_through, floor);
      s_ep.refuse_logged_sim = n;
      return 0;
    }
  }
  const bool media_now = rb_media_playing();
  const bool load_in_media = rb_fmv_tick_unsafe(&fmv, load, media_now) || rb_fmv_tick_unsafe(&fmv, m, media_now);
  if (load_in_media && media_kf_on && !rbe_snap_ring_has(g_rbs.snaps, load)) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr, "kestralon: rb begin REFUSED mismatch=%u load=%u — MEDIA-KF needs snap at load\n", m, load);
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  uint32_t target = znet_rb_suggest_target(g_rbs.rb, m, n);
  if (target < load) target = load;
  if (s_tip.chain && target < s_tip.chain_frontier) target = s_tip.chain_frontier;
  // A heal after media: the keyframe is the repair, so the episode only
  // applies it (no replay); the same fork healed over and over is a
  // platform that runs media apart, kept live with the keyframe stream.
  const bool heal_kf_was = fmv.heal_kf;
  bool heal_now = false;
  if (fmv.request_heal && rb_fmv_heal_eligible(&fmv, n, media_now, media_kf_on, true)) {
    if (fmv.heal_loop_fork == m) {
      ++fmv.heal_loop_count;
    } else {
      fmv.heal_loop_fork = m;
      fmv.heal_loop_count = 1;
    }
    if (fmv.heal_loop_count > 3) {
      const uint32_t live = n ? n : (m ? m : load);
      std::fprintf(stderr,
                   "kestralon: rb DESYNC — post-FMV heal loop storm fork=%u (%u×) — tip+1 platform nondet; keep-live "
                   "KF stream, cooldown %u ticks\n",
                   m, fmv.heal_loop_count, kRbFmvHoldTicks);
      fmv.request_heal = fmv.heal_kf = false;
      rb_fmv_platform_enter(&fmv, load, m, live, "heal loop storm");
      if (live + kRbFmvHoldTicks > fmv.rewind_cooldown_until) fmv.rewind_cooldown_until = live + kRbFmvHoldTicks;
      fmv.promote_sweep = true;
      std::fprintf(stderr, "kestralon: rb rewind cooldown until sim=%u (%s)\n", fmv.rewind_cooldown_until,
                   "DESYNC post-FMV heal loop storm");
      return 0;
    }
    if (target == load)
      std::fprintf(stderr, "kestralon: rb begin post-FMV heal KF apply-only load=%u mismatch=%u loop=%u\n", load, m,
                   fmv.heal_loop_count);
    else
      std::fprintf(stderr,
                   "kestralon: rb begin post-FMV heal KF CAP target %u→%u (apply-only; mismatch=%u load=%u loop=%u)\n",
                   target, load, m, load, fmv.heal_loop_count);
    target = load;
    heal_now = true;
  }
  if (light) {
    // A short episode from a peer's frontier: it ends any ownership chain
    // and, verified, goes live at once.
    if (target > load + kLightDepth) {
      std::fprintf(stderr, "kestralon: rb begin peer-ahead light CAP target %u\u2192%u (load=%u depth=%u)\n", target,
                   load + kLightDepth, load, kLightDepth);
      target = load + kLightDepth;
    }
    clear_chain();
  }
  const uint32_t capped = rb_span_capped_target(load, target);
  if (capped != target)
    std::fprintf(stderr, "kestralon: rb begin SPAN CAP mismatch=%u load=%u target %u→%u (max_span=%u)%s\n", m, load,
                 target, capped, kMaxSpan, s_tip.chain ? " ownership-chain" : "");
  target = capped;
  // The span is replayed with the rows sealed now from the input history:
  // a load so far back that the history no longer holds them (or will not
  // by the time a peer a little ahead seals its own) cannot be replayed as
  // the ticks ran.
  if (!rb_span_rows_kept(load, target, kPeerLeadRows)) {
    if (s_ep.refuse_logged_sim != n)
      std::fprintf(stderr,
                   "kestralon: rb begin REFUSED mismatch=%u load=%u target=%u — input rows beyond the history "
                   "(sim=%u)\n",
                   m, load, target, n);
    s_ep.refuse_logged_sim = n;
    return 0;
  }
  {
    // Live play stops while the episode seals, replays and verifies: with
    // the legacy input timing (a tick's own input is sampled when the tick
    // is played) this seat has no input past the tick it reached, and a
    // span past it would wait for rows that never come (or replay a
    // placeholder as this seat's input).
    const uint32_t own = own_span_end(load, target, m);
    if (own != target)
      std::fprintf(stderr, "kestralon: rb begin OWN-ROWS CAP mismatch=%u load=%u target %u\u2192%u (sim=%u)\n", m, load,
                   target, own, n);
    target = own;
  }
  ++s_ep.epoch_counter;
  ZNetRbEpisode d{};
  d.epoch_id = rb_epoch_word(s_ep.epoch_counter, local_slot());
  d.mismatch_tick = m;
  d.load_tick = load;
  d.target_tick = target;
  d.corrected_slot = slot;
  d.locally_begun = 1;
  d.from_peer_notify = 0;
  d.correction_flags = 0;
  s_ep.last_begin_mismatch = m;
  znet_rb_begin_episode(g_rbs.rb, &d);
  // The light tip needs the agreed watermark's handshake-free path; episodes
  // here always run the ready handshake.
  g_rbs.rb->correction_flags &= static_cast<uint8_t>(~1u);
  psx_netplay_timesync_on_episode_boundary();
  begin_common(m, load, target);
  {
    const bool eligible = rb_fmv_heal_eligible(&fmv, n, media_now, media_kf_on, true);
    // The heal is in force from the begin on (a refusal before it leaves
    // the request standing).
    if (heal_now) {
      fmv.heal_kf = true;
      fmv.heal_fork_tick = m;
      fmv.request_heal = false;
    }
    g_rbs.media_kf_episode = heal_kf_was || fmv.heal_kf || rb_want_heal_kf(&fmv, load, m, media_now, media_kf_on) ||
                             (eligible && !load_in_media) || s_resync_begin;
    g_rbs.media_kf_ready = g_rbs.media_kf_host_armed = g_rbs.media_kf_sending = false;
    g_rbs.episode_load_tick = load;
    g_rbs.peer_ahead_light_episode = light && !heal_now;
  }
  if (!znet_rb_inputs_sealed(g_rbs.rb)) {
    rb_abort_episode("seal failed (span beyond the seal window)");
    return 0;
  }
  send_begin();
  s_ep.last_begin_repeat_ms = now_ms();
  export_seal_rows();
  std::fprintf(stderr,
               "kestralon: rb begin epoch=%u mismatch=%u load=%u target=%u slot=%d light=%u media_kf=%d heal=%d "
               "(snaps=%u %u..%u local_slot=%d)\n",
               epoch(), m, load, target, slot, g_rbs.peer_ahead_light_episode ? 1u : 0u,
               g_rbs.media_kf_episode ? 1 : 0, fmv.heal_kf ? 1 : 0,
               rbe_snap_ring_count(g_rbs.snaps),
               rbe_snap_ring_oldest_tick(g_rbs.snaps), rbe_snap_ring_newest_tick(g_rbs.snaps), local_slot());
  std::fflush(stderr);
  check_seal_complete();
  return 1;
}

void psx_netplay_rb_pump() {
  ZNetSession* s = session();
  if (!s) return;
  if (!g_rbs.rb) {
    psx_netplay_rb_drain_sync();
    return;
  }
  rb_media_kf_host_step();
  rb_media_kf_stream_step();
  if (!g_rbs.rb) return;
  uint32_t tick = 0;
  while (znet_session_take_rb_resolved(s, &tick))
    rb_apply_peer_resolved(psx_netplay_peer_seats(), znet_session_rb_last_take_from(s), tick);
  {
    // (The frame commits heal the hash confirmation's stale gaps as their
    // digests arrive.)
    const uint64_t now = now_ms();
    rb_advance_agreed_watermark_from_hc(now);
    rb_readvertise_resolved(now);
  }
  rb_fmv_settle_now();
  // The boot digests: a disagreement is timed here (the barrier ends the
  // match when it lasts); admission itself is still the lockstep one.
  if (rb_sim_tick() >= 1) psx_netplay_rb_boot_dig0_gate();
  drain_sync();
  drain_seal_rows();
  drain_baselines();
  drain_posts();
  if (s_ep.nack_pending && s_ep.nack_sends < 24) {
    send_follow_nack();
    if (++s_ep.nack_sends >= 24) s_ep.nack_pending = false;
  }
  if (active() && phase() != ZNET_RB_TIP_HOLD) follow_waiting_extension();
  const uint32_t p = phase();
  if ((p == ZNET_RB_REPLAY || p == ZNET_RB_VERIFY) && s_tip.extended && !from_peer()) {
    const uint64_t now = now_ms();
    if (now - s_ep.last_begin_repeat_ms >= 50) {
      s_ep.last_begin_repeat_ms = now;
      repeat_extended_begin();
      export_seal_rows();
    }
  }
  if ((p == ZNET_RB_REPLAY || p == ZNET_RB_VERIFY) && from_peer() && !s_ep.peer_post_ok) {
    // A follower's sealed rows go on until the POSTs agree: after an
    // extension the leader cannot run the new ticks without them, and one
    // lost export would leave it waiting while this side waits for its POST.
    const uint64_t now = now_ms();
    if (now - s_ep.last_seal_rexmit_ms >= 50) {
      if (s_ep.last_seal_rexmit_ms != 0 && !s_ep.seal_rexmit_logged) {
        std::fprintf(stderr, "kestralon: rb seal rexmit base=%u span=%u\n", znet_rb_get_seal_base_tick(g_rbs.rb),
                     znet_rb_get_seal_span(g_rbs.rb));
        s_ep.seal_rexmit_logged = true;
      }
      s_ep.last_seal_rexmit_ms = now;
      export_seal_rows();
    }
  }
  if (p == ZNET_RB_SEAL) {
    if (!from_peer()) {
      const uint64_t now = now_ms();
      if (now - s_ep.last_begin_repeat_ms >= 50) {
        s_ep.last_begin_repeat_ms = now;
        send_begin();
        export_seal_rows();
      }
    } else {
      export_seal_rows();
    }
    if (phase() == ZNET_RB_SEAL && wait_expired(&s_ep.seal_wait_ms, seal_missing(), false, kSealTimeoutMs))
      rb_abort_episode("seal timeout (peer missing snap / NACK lost)");
  } else if (p == ZNET_RB_BASELINE) {
    // Late rows still go out: a follower may have begun after our export.
    if (!from_peer()) {
      const uint64_t now = now_ms();
      if (now - s_ep.last_begin_repeat_ms >= 50) {
        s_ep.last_begin_repeat_ms = now;
        send_begin();
        export_seal_rows();
      }
    } else {
      export_seal_rows();
    }
    apply_stashed_baselines();
    if (active()) maybe_send_baseline();
    if (active() && s_ep.bl_sent && !s_ep.peer_bl_ok) {
      const uint64_t now = now_ms();
      if (now - s_ep.last_burst_ms >= kBurstEveryMs) {
        s_ep.last_burst_ms = now;
        send_baseline(s_ep.bl_ready_sent);
      }
    }
    if (active()) maybe_enter_replay();
  } else if (p == ZNET_RB_REPLAY) {
    // The ready baselines go on (one a burst period) until the POSTs: a
    // peer that lost them all would otherwise wait for its start signal.
    if (s_ep.bl_sent) ready_keepalive(from_peer() || s_ep.peer_bl_ready);
    const uint64_t now = now_ms();
    if (!g_rbs.pending_resume_valid && rb_wait_expired(s_ep.replay_progress_ms, now, kReplayStallMs))
      rb_abort_episode("replay stall (no finish_frame after resume)");
  } else if (p == ZNET_RB_VERIFY && s_ep.local_post_sent && !s_ep.peer_post_ok) {
    if (maybe_abandon_tip_extend()) return;
    if (!s_ep.verify_wait_logged)
      std::fprintf(stderr, "kestralon: rb verify wait peer POST core=%08x\n", s_ep.post[0]);
    s_ep.verify_wait_logged = true;
    // Paced as the other re-sends: once a pump (about every millisecond in a
    // wait) filled a slow link's queue.
    const uint64_t now = now_ms();
    if (s_ep.last_post_resend_ms == 0 || now < s_ep.last_post_resend_ms ||
        now - s_ep.last_post_resend_ms >= kBurstEveryMs) {
      s_ep.last_post_resend_ms = now;
      znet_session_send_rb_post(s, epoch(), s_ep.post_target, s_ep.post[0], s_ep.post[1], 1);
    }
    ready_keepalive(true);
    if (wait_expired(&s_ep.verify_wait_ms, znet_rb_quorum_missing(&s_ep.post_q), true, kVerifyTimeoutMs))
      rb_abort_episode("verify timeout (peer POST missing)");
  } else if (p == ZNET_RB_TIP_HOLD) {
    tip_hold_step();
  }
  pin_want_step();
  chain_hop_wait_step();
  if (!active() && !g_rbs.pending_resume_valid) {
    if (s_ep.stash_begin.valid) {
      const BeginMsg b = s_ep.stash_begin;
      s_ep.stash_begin.valid = false;
      if (b.epoch != s_ep.last_commit_epoch) {
        std::fprintf(stderr, "kestralon: rb BEGIN unstash epoch=%u load=%u target=%u\n", b.epoch, b.load, b.target);
        begin_follower(b);
      }
    }
    if (!active() && s_ep.join.valid && rb_sim_tick() > s_ep.join.load && !rb_snap_pending(s_ep.join.load) &&
        own_inputs_cover(s_ep.join)) {
      const BeginMsg b = s_ep.join;
      s_ep.join.valid = false;
      if (b.epoch != s_ep.last_commit_epoch) {
        // (A join waiting for the leader's digest is asked again every pump:
        // its WAIT line said so once.)
        if (s_ep.frontier_wait_epoch != b.epoch)
          std::fprintf(stderr, "kestralon: rb follow JOIN epoch=%u load=%u (sim=%u)\n", b.epoch, b.load, rb_sim_tick());
        s_ep.joining = true;
        begin_follower(b);
        s_ep.joining = false;
      }
    }
  }
}

int psx_netplay_rb_try_admit() {
  if (!g_rbs.rb || !session()) return 0;
  if (g_rbs.pending_load_valid && !active()) {
    try_apply_pending_load();
    return 0;
  }
  const uint32_t p = phase();
  if (!active() || g_rbs.pending_resume_valid || p == ZNET_RB_SEAL) return 0;
  if (p == ZNET_RB_BASELINE) {
    if (g_rbs.pending_load_valid) try_apply_pending_load();
    if (!active()) return 0;
    maybe_send_baseline();
    maybe_enter_replay();
    return phase() == ZNET_RB_REPLAY && s_ep.needs_advance && !g_rbs.pending_resume_valid ? 1 : 0;
  }
  if (p != ZNET_RB_REPLAY) return 0;
  if (g_rbs.pending_load_valid && !s_ep.snap_applied) {
    try_apply_pending_load();
    return s_ep.needs_advance && !g_rbs.pending_resume_valid ? 1 : 0;
  }
  if (s_ep.needs_advance) return 1;
  const uint32_t sim = rb_sim_tick();
  if (sim > znet_rb_get_target_tick(g_rbs.rb)) {
    if (!s_ep.stall_logged)
      std::fprintf(stderr, "kestralon: rb try_admit stall sim=%u > target=%u (phase=Replay)\n", sim,
                   znet_rb_get_target_tick(g_rbs.rb));
    s_ep.stall_logged = true;
    return 0;
  }
  if (!rows_ready(sim)) return 0;
  arm_replay_tick(sim);
  return 1;
}

uint32_t psx_netplay_rb_replay_load_below(uint32_t tick, uint32_t* ticks_left) {
  if (ticks_left) *ticks_left = 0;
  if (!g_rbs.rb || !session() || tick < 2) return 0;
  // An episode replays the ticks after its load from the input rings, and a
  // peer a little ahead seals its rows from its own: the load must lie
  // where the rings still hold every tick after it.
  const uint32_t floor = rb_realign_reach_floor(kPeerLeadRows);
  for (uint32_t k = tick - 1; k > 0 && k >= floor && k > g_rbs.peer_nack_floor; --k)
    if (snap_usable(k)) {
      if (ticks_left) *ticks_left = k - floor;
      return k;
    }
  return 0;
}

int psx_netplay_rb_begin_rewind_waiving_cooldown(uint32_t tick, int slot) {
  s_cooldown_waived = true;
  const int begun = psx_netplay_rb_begin_rewind(tick, slot);
  s_cooldown_waived = false;
  return begun;
}

int psx_netplay_rb_begin_resync(uint32_t tick, int slot) {
  if (!rb_fmv_media_kf_enabled()) return -1;
  s_resync_begin = true;
  const int begun = psx_netplay_rb_begin_rewind(tick, slot);
  s_resync_begin = false;
  return begun;
}

void psx_netplay_rb_replay_frame_end_begins() {
  s_replay_frame_ran = 0;
  if (g_rbs.rb && session() && active() && phase() == ZNET_RB_REPLAY && s_ep.needs_advance &&
      !g_rbs.pending_resume_valid)
    s_replay_frame_ran = rb_sim_tick() + 1;
}

void psx_netplay_rb_finish_frame() {
  s_replay_frame_ran = 0;
  if (!g_rbs.rb || !s_ep.needs_advance || phase() != ZNET_RB_REPLAY) return;
  psx_scheduler_top_level_resume_clear();
  ZNetSession* s = session();
  const uint32_t tick = rb_sim_tick();
  s_ep.replay_progress_ms = now_ms();
  psx_netplay_rb_request_snap(tick);
  if (s) znet_session_set_sim_tick(s, tick + 1);
  s_ep.needs_advance = false;
  log_resim_tick_audit(tick, "fin");
  psx_netplay_rb_ownership_step();
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  if (tick >= target) {
    verify_at(tick);
    return;
  }
  if (phase() == ZNET_RB_REPLAY && tick + 1 <= target) arm_if_ready(tick + 1);
}

// During a replay, raises the target through inputs every seat already
// confirmed past it (up to 24 ticks from the seal base and the catch-up
// cap): the replay runs them instead of leaving them to live play.
void psx_netplay_rb_ownership_step() {
  // (A follower's span moves with its leader's extensions.)
  ZNetSession* s = session();
  if (!s || !g_rbs.rb || phase() != ZNET_RB_REPLAY || from_peer()) return;
  const uint32_t n = rb_sim_tick();
  const uint32_t tc = znet_rb_get_target_tick(g_rbs.rb);
  const uint32_t f = psx_netplay_rb_confirmed_frontier(n + 1);
  if (f <= n || f <= tc) return;
  uint32_t end = f;
  const uint32_t base_cap = znet_rb_get_seal_base_tick(g_rbs.rb) + (kMaxSpan - 1);
  if (end > base_cap) end = base_cap;
  if (s_tip.catchup_cap != 0 && end > s_tip.catchup_cap) end = s_tip.catchup_cap;
  if (end <= tc) return;
  const int me = local_slot();
  int seat;
  if (seats() > 1) {
    seat = me == 0 || me < 0 ? 1 : 0;
  } else {
    if (me < 0) return;
    seat = me;
  }
  if (!znet_rb_can_extend_target(g_rbs.rb, end)) {
    std::fprintf(stderr,
                 "kestralon: rb ownership extend blocked sim=%u target=%u want=%u frontier=%u (chunk Verify will "
                 "chain)\n",
                 n, tc, end, f);
    return;
  }
  std::fprintf(stderr, "kestralon: rb ownership extend sim=%u target %u\u2192%u frontier=%u\n", n, tc, end, f);
  // (The rows are promoted from the session by the extension's resign.)
  tip_extend(end, seat);
}

// A seat missing from the POSTs that commits ever later ticks of the span is
// replaying it, only slower (a loaded machine): the verify wait runs from
// its last such tick, as from a remote tip that grows. (Its remote tip does
// not move while it replays.)
void psx_netplay_rb_note_peer_frame_commit(int seat, uint32_t tick) {
  if (seat < 0 || seat >= 8 || !g_rbs.rb || !active() || phase() != ZNET_RB_VERIFY || !s_ep.local_post_sent ||
      s_ep.peer_post_ok || !(peer_mask() >> seat & 1u))
    return;
  if (s_ep.post_q.epoch == epoch() && (s_ep.post_q.reported >> seat & 1u)) return;  // its POST is in
  if (tick <= znet_rb_get_load_tick(g_rbs.rb) || tick > s_ep.post_target || tick <= s_ep.peer_replay_tick[seat])
    return;
  const bool restart = s_ep.peer_replay_tick[seat] != 0;
  s_ep.peer_replay_tick[seat] = tick;
  if (restart) s_ep.verify_wait_ms = now_ms();
}

int psx_netplay_rb_ignore_peer_frame_commit(uint32_t tick, uint32_t digest) {
  const uint32_t primed = s_tip.extend_prime_tick;
  if (primed == 0 || !g_rbs.bound || !g_rbs.b.hc || !active()) return 0;
  const uint32_t p = phase();
  if ((p != ZNET_RB_REPLAY && p != ZNET_RB_VERIFY) || tick <= primed) return 0;
  uint32_t local = 0;
  return !znet_hc_local_digest(g_rbs.b.hc, tick, &local) || local != digest ? 1 : 0;
}

// A replayed tick's digest differs from the peer's: the replay ran apart
// from the peer's and its POST would only find that out later (or, with
// equal tips, not at all). The peer's digest counts only when it can be
// the peer's run of the same sealed rows: the hash confirmation is primed
// at the load when the replay starts, so an earlier live digest of the
// span is gone; one still on the way from the peer's live run (on a guess
// of our inputs, sent before its load) is overtaken by its replay's digest
// of the tick, so the difference must stand a while (two round trips and
// 250 ms) before it counts; and once the peer's POST agreed with ours the
// episode's tips are equal and the POST decides.
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t tick, uint32_t local, uint32_t peer) {
  if (!g_rbs.bound || !active()) return 0;
  const uint32_t p = phase();
  if (p != ZNET_RB_REPLAY && p != ZNET_RB_VERIFY) return 0;
  if (tick < znet_rb_get_load_tick(g_rbs.rb) || psx_netplay_rb_ignore_peer_frame_commit(tick, peer)) return 0;
  if (p == ZNET_RB_VERIFY && s_ep.peer_post_ok && s_ep.peer_post[0] == s_ep.post[0]) return 0;
  const uint64_t now = now_ms();
  if (s_ep.resim_suspect_epoch != epoch() || s_ep.resim_suspect_tick != tick || s_ep.resim_suspect_peer != peer ||
      s_ep.resim_suspect_ms == 0) {
    s_ep.resim_suspect_epoch = epoch();
    s_ep.resim_suspect_tick = tick;
    s_ep.resim_suspect_peer = peer;
    s_ep.resim_suspect_ms = now ? now : 1;
    return 0;
  }
  if (!rb_wait_expired(s_ep.resim_suspect_ms, now, 250 + 2ull * s_ep.rtt_ema_ms)) return 0;
  s_ep.resim_suspect_ms = 0;
  char why[128];
  std::snprintf(why, sizeof why, "resim core diverge sim=%u local=%08x peer=%08x", tick, local, peer);
  std::fprintf(stderr, "kestralon: rb ABORT \xE2\x80\x94 %s (no false POST commit)\n", why);
  if (g_rbs.b.cpu) {
    CPUState copy;
    psx_netplay_rb_cpu_for_present_digest(&copy, g_rbs.b.cpu);
    log_cpu_digest_split(&copy, "abort");
    NetplayDigestParts d{};
    netplay_core_digest_parts(&copy, &d);
    uint32_t sio[5];
    netplay_sio_digest_parts(sio);
    std::fprintf(stderr,
                 "kestralon: rb abort-parts sim=%u cpu=%08x clk=%08x tim=%08x ram=%08x dirty=%08x spad=%08x dma=%08x "
                 "sio=%08x sioP=%08x/%08x/%08x/%08x/%08x aux=%08x cd=%08x av=%08x\n",
                 tick, d.cpu, d.clk, d.timers, d.ram, d.dirty, netplay_spad_digest(), netplay_dma_digest(),
                 netplay_sio_digest(), sio[0], sio[1], sio[2], sio[3], sio[4], netplay_aux_digest(),
                 netplay_cdrom_digest(), netplay_av_digest());
  }
  znet_rb_on_post_diverge(g_rbs.rb);
  abort_episode_realign(why);
  return 1;
}

int psx_netplay_rb_tip_extend(uint32_t m, int slot) { return tip_extend(m, slot) ? 1 : 0; }

void rb_episode_note_replay_snap(uint32_t tick, const CPUState* saved) {
  if (!saved || !s_tip.audit_valid || s_tip.audit_tick != tick) return;
  CPUState copy;
  psx_netplay_rb_cpu_for_present_digest(&copy, saved);
  s_tip.audit_snap_core = netplay_core_digest(&copy);
  s_tip.audit_snap_valid = true;
}

unsigned psx_netplay_rb_tip_runway() { return g_rbs.rb ? znet_rb_get_tip_runway(g_rbs.rb) : 0; }

void psx_netplay_rb_tip_hold_block_quiet(int on) { s_tip.block_quiet = on != 0; }

unsigned psx_netplay_rb_tip_hold_invent_slack() {
  return g_rbs.rb && !s_tip.rereplay_pending ? znet_rb_get_tip_seal_slack(g_rbs.rb) : 0;
}

int psx_netplay_rb_tip_hold_rereplay_pending() { return s_tip.rereplay_pending ? 1 : 0; }

unsigned psx_netplay_rb_tip_hold_rereplay_from() { return s_tip.rereplay_pending ? s_tip.rereplay_from : 0; }

void psx_netplay_rb_poll_replay_stall() {
  if (phase() == ZNET_RB_REPLAY && !g_rbs.pending_resume_valid &&
      rb_wait_expired(s_ep.replay_progress_ms, now_ms(), kReplayStallMs))
    rb_abort_episode("replay stall (no finish_frame after resume)");
}

void psx_netplay_rb_flush_resume() {
  if (!g_rbs.pending_resume_valid || !g_rbs.bound || !g_rbs.b.cpu) return;
  if (active()) {
    if (phase() != ZNET_RB_REPLAY) return;
  } else if (!s_ep.live_resume || !psx_netplay_live_realign_admit()) {
    return;
  }
  uint32_t pc = g_rbs.pending_resume_pc;
  if (!netplay_rb_resume_pc_ok(pc)) {
    const uint32_t alt = pick_snap_resume_pc(g_rbs.b.cpu, 0);
    std::fprintf(stderr, "kestralon: rb flush_resume unsafe pc=0x%08x alt=0x%08x\n", pc, alt);
    if (alt == 0) {
      g_rbs.pending_resume_valid = false;
      s_ep.empty_span_verify_pending = false;
      s_ep.live_resume = false;
      rb_abort_episode("flush_resume: no safe resume pc");
      return;
    }
    pc = alt;
  }
  if (s_ep.empty_span_verify_pending && phase() == ZNET_RB_REPLAY) {
    s_ep.empty_span_verify_pending = false;
    std::fprintf(stderr, "kestralon: rb flush_resume empty-span verify tip=%u pc=0x%08x\n",
                 znet_rb_get_target_tick(g_rbs.rb), pc);
    verify_at(znet_rb_get_target_tick(g_rbs.rb));
  }
  g_rbs.pending_resume_valid = false;
  s_ep.live_resume = false;
  s_ep.replay_progress_ms = now_ms();
  pc = netplay_rb_fold_pc(pc);
  if (netplay_rb_resume_pc_ok(pc)) g_rbs.last_good_bb_pc = pc;
  g_rbs.b.cpu->pc = pc;
  {
    // What the media and the drive were doing at the resume: a replay that
    // parts the players in a cutscene shows there first.
    CdromDebugSnapshot cd{};
    cdrom_debug_snapshot(&cd);
    const int depth24 = gpu_display_is_depth24() != 0 ? 1 : 0;
    const int mdec_recent = mdec_recently_active(8) ? 1 : 0;
    const int xa = cdrom_xa_stream_active() != 0 ? 1 : 0;
    const int media = rb_media_playing() ? 1 : 0;
    std::fprintf(stderr,
                 "kestralon: rb flush_resume pc=0x%08x depth24=%d mdec_recent=%d media=%d cd_reading=%d read_delay=%d "
                 "xa=%d fmv_pending=%d i_stat=%08x sr=%08x\n",
                 pc, depth24, mdec_recent, media, cd.reading ? 1 : 0, cd.read_delay, xa,
                 cdrom_fmv_stream_pending() != 0 ? 1 : 0, cd.i_stat, g_rbs.b.cpu->cop0[12]);
    if (depth24 || mdec_recent || xa || cd.reading) psx_netplay_cd_bisect_arm(rb_sim_tick(), 0);
  }
  std::fflush(stderr);
  psx_scheduler_resume_at(pc);
  std::fprintf(stderr, "kestralon: rb flush_resume RETURNED (resume failed)\n");
  rb_abort_episode("flush_resume returned (longjmp failed)");
}

uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start) {
  uint32_t last = start == 0 ? 0 : start - 1;
  if (!g_rbs.bound || !g_rbs.b.hist) return last;
  ZNetSession* s = session();
  const int n = seats() < 8 ? seats() : 8;
  for (uint32_t t = start; t - start < 128; ++t) {
    for (int seat = 0; seat < n; ++seat) {
      bool ok = false;
      if (s) {
        ZNetInputEntry e{};
        const uint32_t wire = np_sched_wire_for_sim(t);
        const int have = seat == local_slot() ? znet_session_peek_input(s, seat, wire, &e)
                                              : np_peek_remote_input(s, seat, wire, &e);
        ok = have && e.valid && e.length >= 8;
      }
      if (!ok) {
        ZNetInputFrame f{};
        ok = znet_ih_get(g_rbs.b.hist, seat, t, &f) && f.valid && !f.invented;
      }
      if (!ok) return last;
    }
    last = t;
  }
  return last;
}

unsigned psx_netplay_rb_confirmed_remaining() {
  ZNetSession* s = session();
  if (!s || !g_rbs.rb || !active()) return 0;
  const uint32_t n = rb_sim_tick();
  if (n == 0xFFFFFFFFu) return 0;
  const uint32_t f = psx_netplay_rb_confirmed_frontier(n + 1);
  uint32_t r = f > n ? f - n : 0;
  const uint32_t target = znet_rb_get_target_tick(g_rbs.rb);
  if (n >= target) return 0;
  if (r > target - n) r = target - n;
  return r;
}

int psx_netplay_rb_rtt_estimate_ms() { return static_cast<int>(s_ep.rtt_ema_ms); }

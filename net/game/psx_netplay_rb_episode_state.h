// A rollback episode's shared state (the episode, its tip hold and ownership
// chain) and the helpers the episode's units call of one another: the
// common steps, the leader's, the follower's, the tip's and the realign's.
// Private to net/game's rollback episode units.
#pragma once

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

namespace rb_episode {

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
  bool seal_export_logged, bl_wait_logged, begin_rexmit_logged;
  uint32_t arm_wait_logged_tick;  // the tick whose arm wait was logged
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
  // The refusal log's last (epoch, load) and its repeats not printed.
  bool refuse_log_valid;
  uint32_t refuse_log_epoch, refuse_log_load, refuse_log_repeats;
  uint32_t refused_mismatch, refused_repeats;
  // The load choice's refusal and bisect lines: the load or fork cap each
  // last named (once per value).
  uint32_t choose_refuse_logged, choose_cap_logged, choose_bisect_logged;
  uint32_t refuse_logged_sim;
  uint32_t rtt_ema_ms;
  bool live_resume;  // a loaded machine resumes outside an episode (after an abort)
  uint32_t applied_tick;  // the tick of the last snapshot applied
  // The last tie-break this side won (its epoch and the peer's) and the
  // repeats of it not printed.
  uint32_t win_ours, win_theirs, win_repeats;
};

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
  // The last tick whose pin's core digest was reported apart from its
  // replay audit's (0: none).
  uint32_t pin_skew_logged;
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

// The longest span of an episode reopened at a follower's frontier.
constexpr uint32_t kLightDepth = 4;

extern Episode s_ep;
extern uint32_t s_replay_frame_ran;
extern bool s_resync_begin;
extern bool s_cooldown_waived;
extern TipState s_tip;

uint64_t now_ms();
ZNetSession* session();
int local_slot();
uint8_t wire_slot(int slot);
int seats();
uint32_t phase();
bool active();
uint32_t epoch();
uint32_t peer_mask();
bool from_peer();
int sender_seat(int from);
uint32_t core_digest();
void clear_episode_wire_state();
void send_begin();
void export_local_seals();
void send_baseline(bool ready);
void send_baseline_burst(bool ready);
void ready_keepalive(bool ready);
void send_follow_nack(bool log);
bool rb_arm_rows_ready(uint32_t tick);
void log_resim_tick_audit(uint32_t tick, const char* name);
void arm_replay_tick(uint32_t tick);
void arm_if_ready(uint32_t tick);
void clear_hold_state();
void log_resim_tick_audit(uint32_t tick, const char* name);
void clear_chain();
bool pin_verified_tip(uint32_t t);
bool pin_baseline_from_cpu(uint32_t t);
void pin_want_step();
void commit_episode(uint32_t tip, const char* how);
void finalize_tip_hold();
bool enter_tip_hold(uint32_t tip);
void ownership_exit_to_live(uint32_t tip, uint32_t frontier, const char* why, bool suppress);
void begin_chain_hop(uint32_t tip, uint32_t f);
void chain_hop_wait_step();
void ownership_on_post_match(uint32_t tip);
int tip_hold_peek_buttons(int slot, uint32_t tick);
int seat_buttons_at(int seat, uint32_t tick);
bool tip_hold_wire_pending_release(uint32_t tick);
bool maybe_abandon_tip_extend();
bool flush_tip_hold_deferred_rereplay();
bool follow_tip_extend(const BeginMsg& b);
uint32_t own_inputs_through(uint32_t from, uint32_t to);
uint32_t own_span_end(uint32_t from, uint32_t target, uint32_t floor);
uint32_t peer_rows_span_end(uint32_t from, uint32_t target, uint32_t floor);
bool own_inputs_cover(const BeginMsg& b);
void follow_waiting_extension();
void tip_hold_step();
uint32_t post_fault_episode();
void verify_at(uint32_t tip);
void enter_replay();
void reset_post_state();
bool fmv_lockstep_now();
void replay_from(uint32_t first);
void arm_rereplay_after_load(uint32_t k);
bool tip_extend_keep_live(uint32_t k);
void note_rereplay_done(uint32_t first);
void schedule_episode_rereplay(uint32_t first);
void raise_hold_until(uint32_t t);
void defer_hold_rereplay(uint32_t tc, uint32_t m);
void send_extend(uint32_t m, uint32_t target, int slot, bool rereplay);
void repeat_extended_begin();
void replay_on_past_verified_tip(uint32_t tc);
bool tip_extend(uint32_t m, int slot);
bool flush_tip_hold_deferred_rereplay();
bool rereplay_already_repairing(uint32_t first, bool row_changed);
bool follow_tip_extend(const BeginMsg& b);
uint32_t ready_budget_ms();
void rb_bl_publish();
uint32_t ring_at_or_below(uint32_t t);
bool ring_has(uint32_t t);
uint32_t number_after(const char* text, const char* key);
void lower_fork_cap(uint32_t load, const char* why);
bool wait_expired(uint64_t* start, uint32_t missing, bool cap_at_target, uint64_t limit);
void maybe_enter_replay();
void maybe_send_baseline();
void accept_peer_baseline(int seat, uint32_t e, uint32_t load, uint32_t core, uint32_t flags, uint32_t av,
                          uint32_t aux);
void apply_stashed_baselines();
void enter_awaiting_baseline();
void check_seal_complete();
void apply_stashed_rows();
void resync_after_load();
int try_apply_pending_load();
bool snap_stale(uint32_t k, uint32_t pc, uint32_t snap_pc, uint32_t fin_core, bool rereplay, const char* src);
void pin_baseline_from_ring(uint32_t k);
void queue_resume_after_load(uint32_t k, uint32_t pc);
bool load_from_pin(uint32_t k, CPUState* cpu);
int skip_snap_continue(uint32_t k, CPUState* cpu);
int rereplay_after_stale_snap(uint32_t k);
int try_apply_pending_load();
void begin_common(uint32_t m, uint32_t load, uint32_t target);
void answer_committed_begin(const BeginMsg& b);
void follow_refuse_nack(uint32_t e, uint32_t m, uint32_t load, int32_t slot, const char* why);
bool follow_frontier(uint32_t* out);
bool follow_load_within_frontier(const BeginMsg& b, bool media_kf_on, bool media_bit, bool media_now);
bool answer_aborted_epoch(uint32_t e);
void begin_follower(const BeginMsg& b);
// The rewind cooldown cleared, raised to a tick (never lowered; the promote
// sweep set), or armed by an abort class from the live tick (class 0
// clears it); each with its line.
void cooldown_clear(const char* why);
void cooldown_raise(uint32_t until, const char* why);
void arm_cooldown(uint32_t cls, const char* why);
void post_diverge_diag(const char* why);
bool snap_usable(uint32_t k);
bool schedule_live_realign(uint32_t k, const char* why);
bool commit_below_extension(uint32_t pc, uint32_t x, uint32_t snap);
bool maybe_abandon_tip_extend();
bool honor_peer_abort_realign(uint32_t e, uint32_t t, bool follow, const char* reason);
bool resim_diverge_abort(const char* why, uint32_t live, uint32_t load);
void abort_episode_realign(const char* why);
void on_peer_abort(uint32_t e, uint32_t cls, uint32_t realign);
bool last_wire_hole(uint32_t first, uint32_t last, uint32_t* lo, uint32_t* hi);
void on_peer_nack_demote(uint32_t load, uint32_t frontier);
void on_peer_nack(uint32_t e, uint32_t /*mismatch*/, uint32_t load, uint32_t frontier);
void drain_sync();
void drain_seal_rows();
bool answer_aborted_epoch(uint32_t e);
void drain_baselines();
void drain_posts();
bool wait_expired(uint64_t* start, uint32_t missing, bool cap_at_target, uint64_t limit);
uint32_t seal_missing();

}  // namespace rb_episode

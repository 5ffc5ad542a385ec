#pragma once
// The rollback side's one state record and what its units share: the
// binding, engine and ring (psx_netplay_rb.cpp), the snapshot schedule
// (netplay_snap_ring.cpp), FMV windows (psx_netplay_rb_fmv.cpp) and the
// load-tick choice with media keyframes (psx_netplay_rb_load.cpp). Private
// to net/game; emulation thread only.

#include <cstddef>
#include <cstdint>

#include "net/game/netplay_snap_ring.h"
#include "net/game/psx_netplay_rb.h"
#include "net/game/psx_netplay_rb_fmv.h"

struct ZNetInputFrame;

struct ZNetRb;
struct RbeSnapRing;

struct RbMediaCrc {
  uint32_t tick, size, checksum;
};
inline constexpr uint32_t kRbMediaCrcEntries = 32;

struct PsxNetplayRbState {
  PsxNetplayRbBinding b;
  bool bound;
  ZNetRb* rb;
  RbeSnapRing* snaps;
  NetplayRbSnapSchedule sched;
  // snapshots
  bool pending_save_valid;
  uint32_t pending_save_tick;
  // Whether the pending snapshot was asked for by a replayed tick (its run
  // then counts as authoritative), decided when it is asked for: a live
  // tick's request may still be pending when a peer's episode is followed.
  bool pending_save_replayed;
  uint32_t auth_snap_through;
  NetplayRbPin pin;
  uint32_t last_good_bb_pc;
  bool save_ok_logged, save_fail_logged, save_defer_logged, save_drop_logged;
  // loads and resume
  bool pending_load_valid;
  uint32_t pending_load_tick;
  bool live_realign_pending;
  bool pending_resume_valid;
  uint32_t pending_resume_pc;
  // episodes
  uint32_t episode_count;
  uint64_t replay_ticks, replay_ticks_total;
  bool abort_from_peer;
  uint32_t abort_wire_class;
  uint32_t abort_wire_realign_tick;
  // The last episode this side aborted and told its peers about (its ABORT
  // is sent again to a peer still sending that episode's POST or baseline:
  // all three copies may have been lost) and when it was last answered.
  uint32_t sent_abort_epoch, sent_abort_class, sent_abort_realign_tick;
  uint64_t sent_abort_answer_ms;
  // tip hold
  uint32_t tip_hold_until;
  uint64_t post_tip_hold_holdoff_t0_ms;
  uint32_t bl_fork_cap;
  // Loads at or below this tick are refused (a follower said it had let
  // that snapshot go); the next begin loads `peer_ahead_force_load` (0: none) with a
  // short span.
  uint32_t peer_nack_floor;
  uint32_t peer_ahead_force_load;
  // The running episode was begun at such a forced load (a peer ahead of
  // it): once verified it goes live at once, no ownership chain.
  bool peer_ahead_light_episode;
  // watermarks
  bool agreed_valid;
  uint32_t agreed_through, agreed_span_lo;
  uint32_t peer_frontier[16];
  uint32_t peer_resolved_through;
  // The wait of a load choice above the peers' watermark (opens by itself
  // after 500 ms), and what this side last announced.
  uint64_t peer_resolved_wait_t0_ms;
  bool peer_resolved_gate_expired, past_frontier_sticky;
  uint32_t local_advertised_through;
  uint64_t peer_resolved_hb_last_ms;
  // FMV and media keyframes
  RbFmvState fmv;
  // The last tick of the FMV media line (once per tick).
  bool fmv_media_logged;
  uint32_t fmv_media_log_tick;
  RbMediaCrc media_crc[kRbMediaCrcEntries];
  uint32_t media_crc_head, media_crc_n;
  uint32_t media_crc_peer_match_through;
  bool media_kf_episode, media_kf_ready, media_kf_sending, media_kf_host_armed;
  uint32_t media_kf_nosnap_logged;  // the load tick whose missing snapshot was told
  uint32_t episode_load_tick;
};

extern PsxNetplayRbState g_rbs;

// FMV media plays now (24-bit display, an MDEC decode within 8 frame units,
// or an XA stream).
bool rb_media_playing();
uint32_t rb_sim_tick();
// The snapshot of this tick is asked for and not taken yet (the tick has
// ended; its snapshot waits for the first safe point after the frame end).
bool rb_snap_pending(uint32_t tick);
// The input rows of ticks load+1..target are all still in the input history,
// and stay there while the history moves `lead` ticks further on (a peer
// ahead of this machine by that much still has them too).
bool rb_span_rows_kept(uint32_t load, uint32_t target, uint32_t lead);
// The lowest tick a live realign may load: the ticks after it are played
// again on the inputs this seat's rings hold (the session's local and remote
// rings and the input history keep 128 ticks each), and must still be held
// after the rings move `lead` ticks further on (a peer ahead of this seat by
// that much still has them too). 0 while the rings reach back to tick 1.
uint32_t rb_realign_reach_floor(uint32_t lead);
// A seat's session input of a tick (its wire tick's entry) promoted into
// the input history, the promoted row given; false when there is none to
// promote. The range form promotes every tick from first to last.
bool host_promote_from_session(int slot, uint32_t tick, ZNetInputFrame* out);
void host_prefresh_seal_range(int slot, uint32_t first, uint32_t last);
// Applies the pending load (the machine replaced, its resume pending); 1
// when applied.
int rb_apply_pending_load();
// Aborts the current episode (logged with the reason; the engine back in
// phase 0, pending episode load and resume dropped).
void rb_abort_episode(const char* reason);

// The tick a tip hold lasts until: the later of the tip and the live tick,
// plus the runway.
uint32_t rb_tip_hold_until(uint32_t tip, uint32_t live, uint32_t runway);

// The load-tick choice for a mismatch, from the ring and the watermarks.
struct RbLoadChoice {
  const RbeSnapRing* ring;
  uint32_t iv;
  bool agreed_valid;
  uint32_t agreed, agreed_lo;
  const struct ZNetHashConfirm* hc;
  uint32_t peer_resolved;
  bool holdoff;                // within 300 ms of a tip-hold commit
  uint32_t engine_resolved;    // the engine's resolved-through (holdoff clamp)
  // The peers' RESOLVED gate asked about the bound the choice reached
  // (peer_resolved_gate_blocks; none: never blocks), at now_ms.
  bool (*peer_gate)(uint32_t want, uint64_t now);
  uint64_t now_ms;
  bool dense_on;
  // media
  bool media_kf;
  bool heal_wanted;
  const RbFmvState* fmv;
  bool media_now;
  uint32_t fmv_iv;
  const RbMediaCrc* media_crc;
  uint32_t media_crc_n;
  uint32_t peer_match_through;
};
bool choose_load_tick_inner(const RbLoadChoice& c, uint32_t mismatch, uint32_t* out);
// The same choice when a heal keyframe lets it ignore the fork cap: only
// with media keyframes on, a heal keyframe requested or running and
// snapshots in the ring; logs the bypass once per fork cap.
bool choose_load_fork_cap_heal_bypass(const RbLoadChoice& c, uint32_t mismatch, uint32_t fork_cap, uint32_t* out);
// Forgets which raise and clamp values the choice has logged.
void rb_choose_load_log_reset();

// Media keyframes: the peer's (or our own) snapshot installed as the pin
// and as the ring's snapshot of the episode's load tick.
bool rb_install_media_kf_bytes(uint32_t tick, const uint8_t* bytes, std::size_t size);
// A keyframe that arrived (null: our own ring's); true when handled. A
// keyframe the whole loader refuses aborts the episode.
bool psx_netplay_rb_media_kf_on_ready(const uint8_t* bytes, uint32_t size);
void rb_media_crc_note(uint32_t tick, uint32_t size, uint32_t checksum);
// Our own ring's snapshot of the tick installed as the keyframe; false
// when the ring lacks it.
bool rb_media_kf_seal_local(uint32_t tick);
// A media keyframe episode whose keyframe is not installed yet (its load
// waits).
bool psx_netplay_rb_media_kf_busy();
// The pump's media steps (psx_netplay_rb_media.cpp): the host's keyframe
// offer (probe, transfer or local seal) for the running keyframe episode,
// and the keyframe stream the host keeps up while the platform runs media
// apart or an unmatched media desync is held.
void rb_media_kf_host_step();
void rb_media_kf_stream_step();
// A heal keyframe episode reaching live at `tip` (the pump's media step
// notices it): the heal ends, and the fork (the last begun mismatch, else
// the heal's fork) is either accepted
// for good (a keep tick already below the tip) or kept live with the
// keyframe stream.
void rb_media_heal_on_live(uint32_t tip, uint32_t last_mismatch);
// The same when the heal's verified tip is held instead (its own reasons).
void rb_media_heal_end(uint32_t tip, uint32_t last_mismatch, bool held);

// The resume PC a snapshot of this CPU state stores (0: none qualifies), and
// a PC remembered as the sticky good one when it qualifies.
uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint);
void note_good_bb_pc(uint32_t pc);

// A peer seat's RB_RESOLVED (mask: the peer seats); the peers' watermark,
// the lowest frontier over them, kept monotonic except for clamps.
// Answers the peers' watermark; *report (when given) gets this report's
// lowest frontier (0 when the report was ignored or no frontier is set).
uint32_t apply_peer_resolved(uint32_t mask, int seat, uint32_t tick, uint32_t* report = nullptr);
// Clamps every watermark to a realign tick and drops later snapshots.
void realign_invalidate_evidence(uint32_t tick, struct ZNetHashConfirm* hc);
// Announces a resolved tick (RB_RESOLVED three times with a session).
void advertise_agreed_resolved(uint32_t tick, uint64_t now_ms);
// The announcement again while the peers' watermark lags it, at most every
// 100 ms (a clock that went backwards announces at once).
void rb_readvertise_resolved(uint64_t now_ms);
// Whether a load at `want` above the peers' watermark must wait; the wait
// opens by itself after 500 ms.
bool peer_resolved_gate_blocks(uint32_t want, uint64_t now_ms);
// Raises the agreed watermark in live play to the newest confirmed interval
// snapshot; true when it moved.
bool advance_agreed_watermark_from_hc(uint64_t now_ms);
// The newest interval snapshot in [oldest, start] becomes the agreed tick
// unless the agreed one is already at or above it.
bool raise_agreed_to_newest_interval_snap(uint32_t oldest, uint32_t start, uint32_t iv, const char* label,
                                             uint32_t h);
// Repairs an agreed tick whose snapshot left the ring.
void heal_agreed_watermark_if_aged_out(uint64_t now_ms);
// Before a load is chosen or a peer's load judged: the hash confirmation's
// stale gap healed, an agreed tick aged out of the ring healed, and live
// confirmation since the last episode folded into the agreed tick.
void rb_refresh_agreed_watermark(uint64_t now_ms);

// Episodes (psx_netplay_rb_episode.cpp).
void rb_episode_reset(bool run_start);
// An abort's effect on the episode: a machine already replaced by the load
// snapshot keeps its resume, outside the episode, with the session's tick
// after the loaded one.
void rb_episode_on_abort();
// The matched or diverged POST decision once every peer's POST is in.
void rb_episode_post_decide();
// A replayed tick's ring snapshot was saved from `saved`: kept with the
// replay's audit of that tick, so a later reload of it can tell a stale one.
void rb_episode_note_replay_snap(uint32_t tick, const CPUState* saved);
// Commits a held tip (the commit's bookkeeping and COMMIT to the peers);
// nothing unless the engine holds one.
void rb_finalize_tip_hold();
// Ends the running episode on every seat after a local failure: the
// realign tick, the ABORT's class and the rewind cooldown follow from the
// reason's words ("post ", "baseline", "resim core", "FMV media").
void rb_episode_abort_realign(const char* why);
// The tick every seat realigns to after an episode failed: the load tick
// when the baselines there matched, else the agreed watermark's; 0 when its
// snapshot is gone.
uint32_t rb_pick_realign_tip();
// The rewind cooldown an abort class arms (class 0 none, 1 24 ticks, 2 48,
// 3 90; a peer's unknown class 24).
uint32_t rb_abort_cooldown_ticks(uint32_t cls);
// Baseline mismatches in a row at one fork tick (a different tick starts a
// new streak at 1); the fifth is a fork storm, which aborts with class 2 and
// holds rewinds off for 600 ticks from the live tick (promote sweep set).
inline constexpr uint32_t kRbForkStormCount = 5;
inline constexpr uint32_t kRbStormCooldownTicks = 600;
uint32_t rb_fork_streak_note(uint32_t tick);
uint32_t rb_fork_streak();
void rb_episode_storm_cooldown(uint32_t live, const char* why);
void rb_fmv_settle_now();
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start);
// Small rules of the episodes: the smoothed POST round trip (samples above
// 2000 ms ignored), a wait that has run out, the epoch word (counter and
// local slot), and the target within the 24-tick span after the load.
uint32_t rb_rtt_ema_update(uint32_t ema, uint64_t sample);
bool rb_wait_expired(uint64_t start, uint64_t now, uint64_t limit);
uint32_t rb_epoch_word(uint32_t counter, int slot);
uint32_t rb_span_capped_target(uint32_t load, uint32_t target);
// Two input rows the same in everything a replay runs on: buttons, first
// sticks, pad type and second analog pair.
bool rb_same_input(const ZNetInputFrame& a, const ZNetInputFrame& b);

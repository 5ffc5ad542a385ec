#pragma once
// The end of a verified rollback episode: what happens to its tip once
// every seat's POST matched (an ownership chain hop, a tip hold, or live
// play at once), when a held tip is released, and how a late input folds
// into an episode still open (its new target and whether ticks already
// replayed run again). The rules are pure; the episode code acts on them.
// Emulation thread only.

#include <cstdint>

// ---- Ownership after a matched POST

struct RbChainLimits {
  uint32_t min_ahead;  // the frontier must lie more than this past the tip
  uint32_t max_hops;   // 0: no limit
  uint32_t max_ticks;  // span of a chain from its origin tip
};
// From the input delay and whether media plays now; each read again from
// PSX_RB_CHAIN_MIN_AHEAD (1..64), PSX_RB_CHAIN_MAX_HOPS (0..64) and
// PSX_RB_CHAIN_MAX_TICKS (1..512), a value out of range or not a number
// giving the default.
RbChainLimits rb_chain_limits(int32_t delay, bool media);
// The chain suppression after a commit to live: PSX_RB_CHAIN_SUPPRESS_TICKS
// (0..256, default 48) and PSX_RB_CHAIN_SUPPRESS_MS (0..5000, default 800).
uint32_t rb_chain_suppress_ticks();
uint32_t rb_chain_suppress_ms();
// An environment number in lo..hi, else the default.
uint32_t rb_env_in_range(const char* name, uint32_t lo, uint32_t hi, uint32_t def);
// Whether a verified tip with nothing confirmed beyond it is held (on
// unless PSX_RB_TIP_HOLD=0, which commits such a tip to live at once, for
// diagnosis).
bool rb_tip_hold_enabled();

enum class RbOwnership {
  PeerAheadLight,  // commit to live ("peer-ahead light")
  HealKeyframe,    // commit to live ("post-FMV heal KF")
  Suppressed,      // commit to live, suppression not re-armed
  Budget,          // commit to live ("chain budget")
  Hop,             // a chain hop through the confirmed inputs
  Hold,            // nothing confirmed beyond the tip: hold it
  Live,            // confirmed a little ahead: commit to live
};

struct RbOwnershipIn {
  uint32_t tip, frontier;
  bool peer_ahead_light, heal_keyframe;
  RbChainLimits lim;
  uint32_t origin_tip, hops;
  // In and out: a suppression bound that has passed is cleared.
  uint32_t suppress_until_tip;
  uint64_t suppress_until_ms;
  uint64_t now_ms;
};
RbOwnership rb_ownership_decide(RbOwnershipIn* in);
const char* rb_ownership_reason(RbOwnership o);

// ---- Tip-hold release

struct RbTipHoldIn {
  uint32_t through;  // the held target
  uint32_t sim;      // the session's simulation tick
  uint32_t until;    // the hold's horizon (0: none)
  uint32_t runway, seal_slack;
  uint64_t now_ms, enter_ms;  // enter 0: not set
  bool held_local, held_remote;
  bool wire_pending;  // a wire entry past the tip releases a held button
  bool block_quiet;
  bool rereplay_pending;
  uint32_t remote_tip;
  uint32_t coalesce_n;
  uint64_t quiet_t0_ms;  // in and out
};

enum class RbTipHoldAct { Wait, Release, ReleaseSilent };
// Lines the caller prints at most once per held tip.
enum : uint32_t {
  kRbTipHoldLogRaceWait = 1u,
  kRbTipHoldLogSafetyDeferred = 2u,
  kRbTipHoldLogDeferPeerWait = 4u,
};
struct RbTipHoldVerdict {
  RbTipHoldAct act;
  const char* label;  // Release: "THRASH", "SAFETY", "ABSOLUTE", "RACE", "DEFER-PEER", "PEER-AHEAD", "REMOTE-HELD"
  uint32_t value;
  uint32_t cap;
  uint32_t log;        // kRbTipHoldLog* lines due now
  bool clear_block;    // nothing held and no wire release pending: the quiet block goes
};
RbTipHoldVerdict rb_tip_hold_decide(RbTipHoldIn* in);

// ---- Tip extension

struct RbTipExtendPlan {
  uint32_t target;  // the new target (never below the old one)
  bool rereplay;    // ticks already replayed must run again
};
// Phase 1..5 of the engine, the old target, the mismatch and the sim tick.
RbTipExtendPlan rb_tip_extend_plan(uint32_t phase, uint32_t target, uint32_t mismatch, uint32_t sim);
// The tick a held episode commits at: a deferred rereplay from below the
// target pulls it down to where the rereplay would have started.
uint32_t rb_tip_hold_commit_tick(uint32_t target, bool rereplay_pending, uint32_t rereplay_from);

// ---- Realign after a failed episode

struct RbeSnapRing;
struct NetplayRbPin;
struct RbRealignIn {
  const RbeSnapRing* ring;
  const NetplayRbPin* pin;
  bool baseline_matched;
  uint32_t load;
  uint32_t fork_cap;  // 0: none
  bool agreed_valid;
  uint32_t agreed;
  // The lowest tick whose following inputs every seat's rings still hold
  // (0: any); a candidate below it would replay ticks whose inputs are gone.
  uint32_t reach_floor;
};
// The tick every seat realigns to (0: none): the pin's tick, else the load
// tick, when the baselines matched; else the agreed tick; never at or above a fork cap
// (then the newest snapshot below it, `walked` set) and never below the
// reach floor (a candidate there is passed over for the next).
uint32_t rb_realign_tip_pick(const RbRealignIn& in, bool* walked);

// The rules at the end of a verified episode (see psx_netplay_rb_tip.h).
#include "net/game/psx_netplay_rb_tip.h"

#include "net/game/netplay_snap_ring.h"
#include "net/znet/rbe_snap_ring.h"

#include <cerrno>
#include <cstdlib>

// Turns plain tick, clock and input-state values into decisions about a rollback episode's tip,
// leaving the caller to act on them. After a match, rb_ownership_decide picks hop, hold or live
// within the limits from rb_chain_limits; while a tip is held, rb_tip_hold_decide is asked
// repeatedly and answers wait or release. No state is kept here: suppression bounds and the quiet
// clock live in the caller's structs and are updated through the pointer, so the same values must
// be passed back on the next call. Extension and realignment are computed from their arguments and
// the snapshot stores alone.
uint32_t rb_env_in_range(const char* name, uint32_t lo, uint32_t hi, uint32_t def) {
  const char* v = name ? std::getenv(name) : nullptr;
  if (!v || !*v) return def;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a stale error would reject a good value.
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  // A bad value is replaced by the default, not clamped: with 1..64, both "65" and "48x" give the
  // default.
  if (errno != 0 || end == v || *end != '\0' || n < static_cast<long>(lo) || n > static_cast<long>(hi)) return def;
  return static_cast<uint32_t>(n);
}

bool rb_tip_hold_enabled() { return rb_env_in_range("PSX_RB_TIP_HOLD", 0, 1, 1) == 1; }

RbChainLimits rb_chain_limits(int32_t delay, bool media) {
  // A delay of 10 gives 9; 7 and anything lower, negatives included, give 6.
  const uint32_t min_ahead_def = delay >= 7 ? static_cast<uint32_t>(delay) - 1 : 6;
  RbChainLimits l{};
  l.min_ahead = rb_env_in_range("PSX_RB_CHAIN_MIN_AHEAD", 1, 64, min_ahead_def);
  l.max_hops = rb_env_in_range("PSX_RB_CHAIN_MAX_HOPS", 0, 64, media ? 1 : 2);
  l.max_ticks = rb_env_in_range("PSX_RB_CHAIN_MAX_TICKS", 1, 512, media ? 8 : 48);
  return l;
}

uint32_t rb_chain_suppress_ticks() { return rb_env_in_range("PSX_RB_CHAIN_SUPPRESS_TICKS", 0, 256, 48); }
uint32_t rb_chain_suppress_ms() { return rb_env_in_range("PSX_RB_CHAIN_SUPPRESS_MS", 0, 5000, 800); }

RbOwnership rb_ownership_decide(RbOwnershipIn* in) {
  if (in->peer_ahead_light) return RbOwnership::PeerAheadLight;
  if (in->heal_keyframe) return RbOwnership::HealKeyframe;
  const uint32_t t = in->tip;
  const uint32_t f = in->frontier;
  // The first test keeps the unsigned subtraction from wrapping. With min_ahead 6 and tip 100,
  // frontier 106 falls through to Live and 107 enters the chain rules.
  if (f > t && f - t > in->lim.min_ahead) {
    // Each bound expires on its own, but suppression ends only when both are zero: a passed tick
    // bound still leaves Suppressed while the time bound lies ahead.
    if (in->suppress_until_tip != 0 && t >= in->suppress_until_tip) in->suppress_until_tip = 0;
    if (in->suppress_until_ms != 0 && in->now_ms >= in->suppress_until_ms) in->suppress_until_ms = 0;
    if (in->suppress_until_tip != 0 || in->suppress_until_ms != 0) return RbOwnership::Suppressed;
    // An origin of 0 means no chain to measure. With origin 100 and max_ticks 48, tip 147 may
    // still hop and tip 148 is out of budget.
    const uint32_t span = in->origin_tip != 0 && t > in->origin_tip ? t - in->origin_tip : 0;
    if ((in->lim.max_hops != 0 && in->hops >= in->lim.max_hops) ||
        (in->origin_tip != 0 && span >= in->lim.max_ticks))
      return RbOwnership::Budget;
    return RbOwnership::Hop;
  }
  if (f <= t) return RbOwnership::Hold;
  return RbOwnership::Live;
}

const char* rb_ownership_reason(RbOwnership o) {
  switch (o) {
    case RbOwnership::PeerAheadLight:
      return "peer-ahead light";
    case RbOwnership::HealKeyframe:
      return "post-FMV heal KF";
    case RbOwnership::Suppressed:
      return "chain suppress";
    case RbOwnership::Budget:
      return "chain budget";
    case RbOwnership::Hop:
      return "chain hop";
    case RbOwnership::Hold:
      return "tip-hold";
    case RbOwnership::Live:
      return "final confirmed ahead";
  }
  return "?";
}

namespace {

RbTipHoldVerdict release(const char* label, uint32_t value, uint32_t cap, uint32_t log, bool clear) {
  return RbTipHoldVerdict{RbTipHoldAct::Release, label, value, cap, log, clear};
}

}  // namespace

RbTipHoldVerdict rb_tip_hold_decide(RbTipHoldIn* in) {
  const bool held = in->held_local || in->held_remote;
  bool clear_block = false;
  bool block = in->block_quiet;
  // The local copy is dropped too, so this same call already judges the hold without the block.
  if (!held && block && !in->wire_pending) {
    clear_block = true;
    block = false;
  }
  const bool pending = in->wire_pending || block;
  const uint32_t through = in->through;
  const bool peer_ahead = through < in->remote_tip;
  // Widened to 64 bits so that adding 8, 24 or the slack cannot wrap near the top of the tick
  // range.
  const uint64_t far = static_cast<uint64_t>(through);
  const uint32_t cap = in->remote_tip >= far + 8 ? 400u : (in->held_remote && !in->held_local) ? 500u : 2000u;
  uint32_t log = 0;
  enum { kRule5, kRule6, kRule7, kRule8 } next = kRule7;

  if (in->enter_ms != 0) {
    // A clock reading before the entry time counts as 0 instead of wrapping to a huge wait.
    const uint64_t elapsed = in->now_ms >= in->enter_ms ? in->now_ms - in->enter_ms : 0;
    if (!pending && !held && !peer_ahead && elapsed >= 100 && in->coalesce_n >= 2)
      return release("THRASH", 100, cap, 0, clear_block);
    if (elapsed < 250) {
      next = kRule7;
    } else if (in->remote_tip > far + 24) {
      // The cap is 400 in this branch. From 250 to 399 ms a pending rereplay waits and otherwise
      // RACE releases; 400 to 1999 gives DEFER-PEER, and later calls reach PEER-AHEAD through rule
      // 6.
      if (in->rereplay_pending && elapsed < 400) {
        log |= kRbTipHoldLogRaceWait;
        next = kRule7;
      } else if (elapsed >= 400 && elapsed < 2000) {
        return release("DEFER-PEER", 400, cap, log, clear_block);
      } else if (elapsed >= cap) {
        next = kRule6;
      } else {
        return release("RACE", 24, cap, log, clear_block);
      }
    } else if (peer_ahead) {
      if (held) {
        // With the peer under 8 ticks ahead and only the remote holding, the cap is 500: at 450 ms
        // the hold goes on, at 500 rule 5 releases it.
        if (elapsed >= cap) {
          next = kRule5;
        } else if (elapsed >= 400) {
          log |= kRbTipHoldLogSafetyDeferred;
          next = kRule8;
        } else {
          log |= kRbTipHoldLogDeferPeerWait;
          next = kRule7;
        }
      } else if (elapsed >= 400 || elapsed >= cap) {
        next = kRule5;
      } else {
        log |= kRbTipHoldLogDeferPeerWait;
        next = kRule7;
      }
    } else if (!held || elapsed >= cap) {
      next = kRule6;
    } else {
      log |= kRbTipHoldLogSafetyDeferred;
      next = kRule8;
    }
    if (next == kRule5) {
      if (elapsed >= 400 && elapsed < 2000) return release("DEFER-PEER", 400, cap, log, clear_block);
      next = kRule6;
    }
    if (next == kRule6) {
      // Limiting e to 1999 keeps a cap of 2000 above it, so that cap yields SAFETY or, from 2000
      // ms, ABSOLUTE. A cap of 400 or 500 already reached goes on to the peer labels below.
      const uint64_t e = elapsed < 1999 ? elapsed : 1999;
      if (cap > e) return elapsed < 2000 ? release("SAFETY", 250, cap, log, clear_block)
                                         : release("ABSOLUTE", 2000, cap, log, clear_block);
      return release(in->remote_tip >= far + 8 ? "PEER-AHEAD" : "REMOTE-HELD", cap, cap, log, clear_block);
    }
  }
  if (next == kRule7 && in->until != 0 && in->sim > in->until && !held && !peer_ahead)
    return RbTipHoldVerdict{RbTipHoldAct::ReleaseSilent, nullptr, 0, cap, log, clear_block};
  // The quiet runway.
  if (static_cast<uint64_t>(in->sim) >= far + in->seal_slack && !held && !pending && !peer_ahead) {
    // Zero marks a stopped quiet clock, so a start at time 0 is stored as 1.
    if (in->quiet_t0_ms == 0) in->quiet_t0_ms = in->now_ms != 0 ? in->now_ms : 1;
    const uint64_t r = static_cast<uint64_t>(in->runway) * 1000;
    // The runway in ticks at 60 per second, kept within 100..150 ms: 5 gives 100, 8 gives 133, 10
    // gives 150.
    const uint64_t period = r <= 5999 ? 100 : (r / 60 < 150 ? r / 60 : 150);
    if (in->runway != 0 && in->now_ms >= in->quiet_t0_ms && in->now_ms - in->quiet_t0_ms >= period)
      return RbTipHoldVerdict{RbTipHoldAct::ReleaseSilent, nullptr, 0, cap, log, clear_block};
  } else {
    // Any break in the quiet conditions restarts the wait from nothing.
    in->quiet_t0_ms = 0;
  }
  return RbTipHoldVerdict{RbTipHoldAct::Wait, nullptr, 0, cap, log, clear_block};
}

RbTipExtendPlan rb_tip_extend_plan(uint32_t phase, uint32_t target, uint32_t mismatch, uint32_t sim) {
  RbTipExtendPlan p{target, false};
  if (mismatch > p.target) p.target = mismatch;
  if (sim > p.target) p.target = sim;
  const uint32_t hi = sim > mismatch ? sim : mismatch;
  // Compared with the old target, since p.target has already been raised to at least hi. In phase
  // 5, target 100 with sim 103 moves to 103 and reruns; phases outside 3..5 never ask for a rerun.
  if (phase == 5)
    p.rereplay = target < hi;
  else if (phase == 4)
    p.rereplay = mismatch <= target;
  else if (phase == 3)
    p.rereplay = mismatch < sim;
  return p;
}

uint32_t rb_tip_hold_commit_tick(uint32_t target, bool rereplay_pending, uint32_t rereplay_from) {
  return rereplay_pending && rereplay_from < target ? rereplay_from : target;
}

namespace {

bool realign_usable(const RbRealignIn& in, uint32_t t) {
  return t != 0 && t >= in.reach_floor &&
         ((in.pin && netplay_rb_pin_holds(in.pin, t)) || (in.ring && rbe_snap_ring_has(in.ring, t)));
}

uint32_t walk_below_fork_cap(const RbRealignIn& in, bool* walked) {
  // Without a cap, fork_cap - 1 would wrap to the largest tick.
  if (in.fork_cap == 0 || !in.ring || rbe_snap_ring_count(in.ring) == 0) return 0;
  uint32_t oldest = rbe_snap_ring_oldest_tick(in.ring);
  if (oldest < in.reach_floor) oldest = in.reach_floor;
  // Newest first: cap 120, floor 105 and snapshots at 100, 110 and 120 give 110. The t > 0 test
  // ends the loop before the unsigned counter can wrap.
  for (uint32_t t = in.fork_cap - 1; t >= oldest && t > 0; --t)
    if (rbe_snap_ring_has(in.ring, t)) {
      if (walked) *walked = true;
      return t;
    }
  return 0;
}

}  // namespace

uint32_t rb_realign_tip_pick(const RbRealignIn& in, bool* walked) {
  if (walked) *walked = false;
  const uint32_t fc = in.fork_cap;
  if (in.baseline_matched) {
    // The pin is a tick every seat verified (an episode's tip, or the
    // host's media keyframe every seat installed): the surest ground.
    const uint32_t pin = in.pin && in.pin->valid ? in.pin->tick : 0;
    if (pin != 0 && realign_usable(in, pin) && (fc == 0 || pin < fc)) return pin;
    // Once the load tick is at or past the cap, this block gives the final answer; an unusable
    // load below the cap instead falls through to the agreed tick.
    if (fc != 0 && in.load >= fc) {
      if (in.agreed_valid && in.agreed < fc && realign_usable(in, in.agreed)) return in.agreed;
      return walk_below_fork_cap(in, walked);
    }
    if (realign_usable(in, in.load)) return in.load;
  }
  if (in.agreed_valid && in.agreed != 0) {
    if (fc != 0 && in.agreed >= fc) return walk_below_fork_cap(in, walked);
    if (realign_usable(in, in.agreed)) return in.agreed;
  }
  // With no fork cap this returns 0, meaning no tick to realign to.
  return walk_below_fork_cap(in, walked);
}

/*
 * Tracks full-motion video on the simulation tick and turns it into limits on rewinding, input
 * invention and keyframe heals. The step function moves the caller's record from media through
 * settle and lockstep to release, storing deadlines as absolute ticks; the question functions then
 * only compare a tick with those deadlines and flags, so an answer is as fresh as the last step.
 * An unmatched release arms a desync hold, which ends by rematch, expiry or an accepted platform
 * fork. Heal requests and the platform functions write the same record, and the record must be
 * reset before its first step. Zero means "unset" in many of its tick fields.
 */
#include "net/game/psx_netplay_rb_fmv.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/znet/znet_rb.h"

namespace {

void logf_flush() { std::fflush(stderr); }

// The cooldown is only ever raised here, so a shorter request cannot cut a longer one already
// running. The promote sweep flag is set even when the deadline does not move.
void set_cooldown(RbFmvState* f, uint32_t until, const char* why) {
  if (until > f->rewind_cooldown_until) f->rewind_cooldown_until = until;
  f->promote_sweep = true;
  std::fprintf(stderr, "kestralon: rb rewind cooldown until sim=%u (%s)\n", f->rewind_cooldown_until, why);
}

// Gives up waiting for a rematch 600 ticks after the hold was armed: armed at 1300, it ends on the
// first step at 1900 or later. A hold with platform_nondet set does not expire by time.
void expire_hold(RbFmvState* f, uint32_t sim) {
  if (f->desync_hold && f->desync_arm_sim != 0 && !f->platform_nondet && sim >= f->desync_arm_sim + kRbFmvHoldTicks)
    rb_fmv_clear_desync_hold(f, "invent-hold expired (no rematch)");
}

}  // namespace

bool rb_fmv_media_kf_enabled() {
  static const bool on = [] {
    const char* v = std::getenv("PSX_NET_FMV_MEDIA_KF");
    return !(v && v[0] == '0');
  }();
  return on;
}

uint32_t rb_fmv_snap_interval() {
  static const uint32_t iv = [] {
    const char* v = std::getenv("PSX_NET_FMV_SNAP_INTERVAL");
    if (!v) return rb_fmv_media_kf_enabled() ? 2u : 4u;
    char* end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so an old error
    // would otherwise make a good value look invalid.
    errno = 0;
    const unsigned long n = std::strtoul(v, &end, 10);
    // Trailing characters make the whole value invalid, so "8x" gives 4 rather than 8. The minus
    // sign is tested separately because strtoul accepts it and wraps the result to unsigned.
    if (errno || end == v || *end || v[0] == '-' || n < 1 || n > 16) return 4u;
    return static_cast<uint32_t>(n);
  }();
  return iv;
}

// Clearing by memset relies on the record holding only plain data for which zero is the idle
// value; a member with a constructor or a non-zero default would break this.
void rb_fmv_reset(RbFmvState* f) { std::memset(f, 0, sizeof *f); }

// Runs as a chain of early returns: media playing, no media ended yet, already released, minimum
// lockstep, extended lockstep, and last the release itself. Paths that can outlast a hold call
// expire_hold before they return.
void rb_fmv_step(RbFmvState* f, const RbFmvInput& in, void (*on_media_start)(void*), void* user) {
  const uint32_t s = in.sim;
  if (in.media) {
    // The flag is set before the callback runs, so a nested step inside the callback does not
    // announce the same start again. media_lo is restarted here, which makes the unsafe window
    // begin at the latest stretch of media.
    if (!f->was_in_fmv) {
      f->was_in_fmv = true;
      f->media_lo = s;
      std::fprintf(stderr, "kestralon: rb FMV rewind-defer ON (depth24/mdec; no invent)\n");
      logf_flush();
      if (on_media_start) on_media_start(user);
    }
    if (s > f->media_hi) f->media_hi = s;
    // Lowers the start again if the tick moves back during the same stretch of media.
    if (f->media_lo == 0 || s < f->media_lo) f->media_lo = s;
    return;
  }
  if (f->was_in_fmv) {
    f->was_in_fmv = false;
    f->media_end = s;
    if (s > f->media_hi) f->media_hi = s;
    // Proof gathered after an earlier stretch must not release this one, so streak, confirmation
    // mark and release flag all start over.
    f->core_match_streak = 0;
    f->confirm_seen = 0;
    f->lockstep_released = false;
    f->settle_until = s + kRbFmvSettleTicks;
    f->lockstep_until = s + kRbFmvLockstepTicks;
    znet_hc_prime_after(in.hc, s);
    std::fprintf(stderr,
                 "kestralon: rb FMV settle until sim=%u invent_hold=%u dense_lockstep min=%u max=%u confirm=%u "
                 "(no invent through lockstep MIN — covers loading tip+1; hc primed)\n",
                 f->settle_until, f->lockstep_until, f->lockstep_until, s + kRbFmvLockstepCapTicks, kRbFmvMatchStreak);
    logf_flush();
  }
  // No stretch of media has ended since the reset, so there is no window to run, but a hold can
  // still be armed and has to expire.
  if (f->media_end == 0) {
    expire_hold(f, s);
    return;
  }
  const uint32_t e = f->media_end;
  // The core-match streak grows by the ticks hash confirmation newly proved.
  if (in.hc) {
    // A mismatch voids the streak but leaves confirm_seen alone, so ticks already counted are not
    // counted again afterwards.
    if (znet_hc_peek_mismatch(in.hc, nullptr, nullptr, nullptr)) {
      f->core_match_streak = 0;
    } else if (znet_hc_confirm_through(in.hc, e)) {
      const uint32_t h = znet_hc_resolved_through(in.hc);
      // Counts only ticks past both the media's end and the last count. With the end at 1000, a
      // first resolved tick of 1006 adds 6; 1010 on a later step adds 4, for a streak of 10.
      const uint32_t from = e > f->confirm_seen ? e : f->confirm_seen;
      if (h > from) f->core_match_streak += h - from;
      if (h > f->confirm_seen) f->confirm_seen = h;
    }
  }
  if (f->lockstep_released) {
    if (f->core_match_streak >= kRbFmvMatchStreak) {
      char why[96];
      std::snprintf(why, sizeof why, "cores rematched streak=%u sim=%u", f->core_match_streak, s);
      if (f->desync_hold) rb_fmv_clear_desync_hold(f, why);
      if (f->heal_sticky_until != 0) {
        // The healed fork must lie behind the live tick before the heal's
        // hold ends: a rematch at the tip itself proves nothing past it.
        if (f->heal_fork_tick >= s) {
          // The step can run several times in one tick, so the message is limited to one per tick.
          if (f->heal_sticky_logged_sim != s)
            std::fprintf(stderr,
                         "kestralon: rb post-FMV heal sticky hold (tip rematch sim=%u fork=%u — need walk past fork "
                         "before clear)\n",
                         s, f->heal_fork_tick);
          f->heal_sticky_logged_sim = s;
        } else {
          f->heal_sticky_until = f->heal_fork_tick = f->heal_loop_fork = f->heal_loop_count = 0;
          std::fprintf(stderr, "kestralon: rb post-FMV heal sticky cleared (%s)\n", why);
        }
      }
    }
    expire_hold(f, s);
    return;
  }
  // A full streak does not shorten the minimum of 180 ticks, but confirmation counted during it
  // does allow release as soon as the minimum is over.
  if (s < e + kRbFmvLockstepTicks) {
    expire_hold(f, s);
    return;
  }
  // While unmatched, the lockstep grows one tick at a time, just enough to cover the current tick.
  // With the media's end at 1000, tick 1180 extends it to 1181 and tick 1299 to 1300; at 1300 the
  // release happens with or without a match.
  const uint32_t cap = e + kRbFmvLockstepCapTicks;
  if (f->core_match_streak < kRbFmvMatchStreak && s < cap) {
    const uint32_t until = s + 1 < cap ? s + 1 : cap;
    if (until > f->lockstep_until) {
      f->lockstep_until = until;
      if (!f->extend_log_valid || f->last_extend_log != s) {
        f->extend_log_valid = true;
        f->last_extend_log = s;
        std::fprintf(stderr,
                     "kestralon: rb FMV lockstep EXTEND until=%u sim=%u streak=%u (waiting core confirm)\n",
                     f->lockstep_until, s, f->core_match_streak);
      }
    }
    expire_hold(f, s);
    return;
  }
  // Invention stays off for a grace period after the release: a match at 1180 keeps it off until
  // 1244.
  if (f->lockstep_until < s + kRbFmvUnlockGrace) f->lockstep_until = s + kRbFmvUnlockGrace;
  f->lockstep_released = true;
  f->promote_sweep = true;
  const char* text;
  const char* note = "invent off through unlock_grace §113";
  if (f->core_match_streak >= kRbFmvMatchStreak) {
    text = s < cap ? "; cores matched" : "; MAX";
  } else {
    // An unmatched release gets 128 ticks instead of 64, so at 1300 the lockstep runs to 1428
    // while hold and cooldown run to 1900. Clearing the hold does not shorten the lockstep.
    if (f->lockstep_until < s + 128) f->lockstep_until = s + 128;
    f->desync_hold = true;
    f->desync_arm_sim = s;
    set_cooldown(f, s + kRbFmvHoldTicks, "FMV lockstep MAX unmatched (cores never confirmed)");
    std::fprintf(stderr,
                 "kestralon: rb DESYNC — FMV lockstep MAX unmatched sim=%u streak=%u cap=%u — invent/begin held until "
                 "cores rematch (confirm=%u) or invent-hold expires (+%u ticks) / netplay save\n",
                 s, f->core_match_streak, cap, kRbFmvMatchStreak, kRbFmvHoldTicks);
    text = "; MAX unmatched";
    note = "DESYNC hold — invent off until rematch";
  }
  std::fprintf(stderr,
               "kestralon: rb FMV lockstep RELEASE sim=%u streak=%u cap=%u dense_until=%u (unlock_grace=%u; "
               "promote_sweep%s; %s)\n",
               s, f->core_match_streak, cap, f->lockstep_until, kRbFmvUnlockGrace, text, note);
  logf_flush();
}

// With media keyframes on, playing media does not defer a rewind, not even under a desync hold;
// the hold and the settle window count only once media has stopped.
bool rb_fmv_defer_rewind(const RbFmvState* f, const RbFmvInput& in, bool media_kf) {
  if (in.media) return !media_kf;
  return f->desync_hold || in.sim < f->settle_until;
}

// The sticky heal is the one reason that depends on a peer being ahead; the other three keep
// invention off regardless.
bool rb_fmv_no_invent(const RbFmvState* f, const RbFmvInput& in) {
  const bool sticky = f->heal_sticky_until != 0 && in.sim < f->heal_sticky_until && in.remote_ahead;
  return in.media || f->desync_hold || sticky || in.sim < f->lockstep_until;
}

bool rb_fmv_settle_active(const RbFmvState* f, uint32_t sim) { return sim < f->settle_until; }

bool rb_fmv_rewind_suppressed(const RbFmvState* f, uint32_t sim) { return sim < f->rewind_cooldown_until; }

// Does nothing without a hold, so platform state is left alone in that case. With one, it also
// drops the rewind cooldown and the promote sweep, whoever set them.
void rb_fmv_clear_desync_hold(RbFmvState* f, const char* reason) {
  if (!f->desync_hold) return;
  f->desync_hold = false;
  f->desync_arm_sim = 0;
  if (f->platform_nondet || f->platform_keep_tick || f->platform_kf_next_sim || f->platform_kf_stream_count) {
    f->platform_nondet = false;
    f->platform_keep_tick = f->platform_kf_next_sim = f->platform_kf_stream_count = 0;
    std::fprintf(stderr, "kestralon: rb §114 platform nondet cleared (%s)\n", reason ? reason : "?");
  }
  std::fprintf(stderr, "kestralon: rb FMV DESYNC invent-hold cleared (%s)\n", reason ? reason : "?");
  f->rewind_cooldown_until = 0;
  f->promote_sweep = false;
  std::fprintf(stderr, "kestralon: rb rewind cooldown cleared (%s)\n", reason ? reason : "?");
  logf_flush();
}

// The window runs from media_lo to the latest of three ends, both included. Media from 500 that
// ended at 1000 makes ticks 500 to 1024 unsafe. While media plays or a hold is on, every tick is
// unsafe, whatever its number.
bool rb_fmv_tick_unsafe(const RbFmvState* f, uint32_t tick, bool media) {
  if (media || f->desync_hold) return true;
  uint32_t w = 0;
  if (f->media_hi) w = f->media_hi + kRbFmvSettleTicks;
  if (f->settle_until > w) w = f->settle_until;
  if (f->media_end && f->media_end + kRbFmvSettleTicks > w) w = f->media_end + kRbFmvSettleTicks;
  if (f->media_hi == 0 && f->media_end == 0) return false;
  return w != 0 && tick <= w && (f->media_lo == 0 || tick >= f->media_lo);
}

bool rb_fmv_ordinary_cadence(const RbFmvState* f, uint32_t sim) {
  if (sim < f->settle_until || f->desync_hold) return false;
  // The second limit is 32 ticks past the lockstep cap, so a late release cannot push the cadence
  // back further. Media ending at 1000 and matched at 1290 gives a lockstep end of 1354, yet the
  // cadence returns at 1332 rather than 1386.
  return f->media_end == 0 || sim >= f->lockstep_until + 32 || sim >= f->media_end + 332;
}

// ---- Heals after media

bool rb_fmv_heal_eligible(const RbFmvState* f, uint32_t sim, bool media, bool media_kf, bool has_session) {
  if (!media_kf || media) return false;
  if (f->desync_hold) return true;
  if (f->media_end != 0 && !f->lockstep_released) {
    if (!has_session) return true;
    // 364 is the 300-tick cap plus the 64-tick grace. An end at 1000 allows heals through 1364,
    // while a lockstep already raised to 1500 allows them through 1564.
    uint32_t last = f->media_end + 364;
    if (f->lockstep_until > last) last = f->lockstep_until + 64;
    if (sim <= last) return true;
  }
  return f->heal_sticky_until != 0 && sim < f->heal_sticky_until;
}

bool rb_fmv_request_heal(RbFmvState* f, uint32_t sim, bool media, bool media_kf, bool has_session) {
  if (!f->desync_hold && !rb_fmv_heal_eligible(f, sim, media, media_kf, has_session)) return false;
  // Stops healing one fork over and over: a count of 3 still passes and 4 is refused. A fork of 0
  // means no loop is being tracked.
  if (f->heal_loop_fork != 0 && f->heal_loop_count > 3 && !f->platform_nondet) return false;
  f->request_heal = true;
  std::fprintf(stderr,
               "kestralon: rb post-FMV heal KF requested (hc-fork / silent core fork; sticky_until=%u loop=%u "
               "platform=%d)\n",
               f->heal_sticky_until, f->heal_loop_count, f->platform_nondet ? 1 : 0);
  logf_flush();
  return true;
}

bool rb_want_heal_kf(const RbFmvState* f, uint32_t prev, uint32_t tick, bool media, bool media_kf) {
  if (!media_kf) return false;
  // Both ends of the span are tested because a span may start inside the window and finish beyond
  // it.
  return rb_fmv_tick_unsafe(f, tick, media) || rb_fmv_tick_unsafe(f, prev, media) || f->request_heal || f->heal_kf;
}

namespace {

// Stops at the largest tick, since a wrapped sum would give a deadline already in the past.
uint32_t plus_saturating(uint32_t a, uint32_t b) { return a > 0xFFFFFFFFu - b ? 0xFFFFFFFFu : a + b; }

// The deadline only moves later, but the fork is always replaced, so the rematch test in the step
// uses the newest fork.
void sticky_from(RbFmvState* f, uint32_t base, uint32_t fork, uint32_t tip) {
  const uint32_t until = plus_saturating(base, kRbHealStickyTicks);
  if (until > f->heal_sticky_until) f->heal_sticky_until = until;
  f->heal_fork_tick = fork;
  std::fprintf(stderr, "kestralon: rb post-FMV heal sticky until sim=%u (fork=%u tip=%u — re-heal + invent hold)\n",
               f->heal_sticky_until, fork, tip);
}

}  // namespace

// Marks the platform as nondeterministic and keeps the hold on without a time limit. With tip 2000
// and fork 1990, the sticky heal and the lockstep both last at least until 2300 and the pin is
// 2000. With only a fork, the sticky period counts from it and neither pin nor lockstep is
// changed.
void rb_fmv_platform_enter(RbFmvState* f, uint32_t tip, uint32_t fork, uint32_t live, const char* reason) {
  f->platform_nondet = true;
  if (live == 0) live = tip;
  f->desync_hold = true;
  // Zero would read as "not armed", so 1 stands in when neither a live tick nor a tip is known.
  f->desync_arm_sim = live ? live : 1;
  if (tip != 0) {
    f->platform_keep_tick = tip;
    sticky_from(f, tip, fork ? fork : tip, tip);
    const uint32_t lock = plus_saturating(tip, kRbHealStickyTicks);
    if (lock > f->lockstep_until) f->lockstep_until = lock;
  } else if (fork != 0) {
    sticky_from(f, fork, fork, tip);
  }
  f->platform_kf_next_sim = live + kRbPlatformKfStreamIv;
  // The keyframe stream takes over from single heals, so the loop count and any requested or
  // running heal are dropped.
  f->heal_loop_count = 0;
  f->request_heal = f->heal_kf = false;
  f->rewind_cooldown_until = 0;
  f->promote_sweep = false;
  std::fprintf(stderr, "kestralon: rb rewind cooldown cleared (%s)\n", "§114 platform nondet");
  std::fprintf(stderr,
               "kestralon: rb §114 platform nondet keep-live pin=%u fork=%u live=%u — invent off until rematch; KF stream "
               "iv=%u (%s)\n",
               f->platform_keep_tick, fork, live, kRbPlatformKfStreamIv, reason ? reason : "?");
  logf_flush();
}

void rb_fmv_platform_accept(RbFmvState* f, ZNetHashConfirm* hc, uint32_t through, uint32_t fork, const char* reason) {
  const char* why = reason ? reason : "?";
  f->platform_accepted_fork = fork ? fork : through;
  // Priming uses the later of the two ticks, so the accepted fork is not left beyond the primed
  // point.
  znet_hc_prime_after(hc, through > fork ? through : fork);
  f->request_heal = f->heal_kf = false;
  f->platform_kf_stream_count = 0;
  // Cleared here rather than left to rb_fmv_clear_desync_hold, which returns early when no hold is
  // on and would leave the platform state set.
  if (f->platform_nondet || f->platform_keep_tick || f->platform_kf_next_sim) {
    f->platform_nondet = false;
    f->platform_keep_tick = f->platform_kf_next_sim = 0;
    std::fprintf(stderr, "kestralon: rb §114 platform nondet cleared (%s)\n", why);
  }
  if (f->heal_sticky_until != 0) {
    f->heal_sticky_until = f->heal_fork_tick = f->heal_loop_fork = f->heal_loop_count = 0;
    std::fprintf(stderr, "kestralon: rb post-FMV heal sticky cleared (%s)\n", why);
  }
  rb_fmv_clear_desync_hold(f, why);
  std::fprintf(stderr,
               "kestralon: rb §115 platform fork accepted through=%u fork=%u (%s) — invent unlocked; no re-heal for this "
               "tip+1\n",
               through, f->platform_accepted_fork, why);
  logf_flush();
}

#pragma once
// Rollback around full-motion video: media (a 24-bit display, a recent MDEC
// decode or a streamed XA track) is where two machines drift apart most
// easily and where a rewind costs most, so while it plays and for a settle
// and lockstep window after it rewinds are deferred and no input is
// invented; the lockstep is released once the peers' core digests match
// again, or, when they never do, a desync hold keeps invention and new
// episodes off until they rematch or the hold expires. Every question first
// advances the state machine on the session's simulation tick.

#include <cstdint>

struct ZNetHashConfirm;

inline constexpr uint32_t kRbFmvSettleTicks = 24;
inline constexpr uint32_t kRbFmvLockstepTicks = 180;
inline constexpr uint32_t kRbFmvLockstepCapTicks = 300;
inline constexpr uint32_t kRbFmvMatchStreak = 16;  // confirmed ticks that prove a rematch
inline constexpr uint32_t kRbFmvUnlockGrace = 64;
inline constexpr uint32_t kRbFmvHoldTicks = 600;

struct RbFmvState {
  bool was_in_fmv;
  uint32_t media_lo, media_hi, media_end;
  uint32_t settle_until, lockstep_until;
  bool lockstep_released;
  uint32_t core_match_streak;
  uint32_t confirm_seen;
  uint32_t dense_through;
  bool desync_hold;
  uint32_t desync_arm_sim;
  uint32_t rewind_cooldown_until;
  bool promote_sweep;
  uint32_t last_media_log, last_extend_log;
  bool media_log_valid, extend_log_valid;
  // The heal after media: a keyframe episode wanted (`request_heal`) or
  // running (`heal_kf`), the fork it heals, how often one fork was healed
  // in a row, and how long a healed fork keeps invention off (sticky).
  uint32_t heal_sticky_until, heal_fork_tick, heal_loop_fork, heal_loop_count;
  bool request_heal, heal_kf;
  // A fork that keyframes do not cure (the players' hosts run the media
  // apart): kept live at `platform_keep_tick` with a keyframe stream every
  // 16 ticks from the host, or accepted for good at `platform_accepted_fork`.
  bool platform_nondet;
  uint32_t platform_keep_tick, platform_kf_next_sim, platform_kf_stream_count, platform_accepted_fork;
  uint32_t heal_sticky_logged_sim;
};

// What one step looks at: the simulation tick, whether media plays, and the
// hash confirmation (null: none).
struct RbFmvInput {
  uint32_t sim;
  bool media;
  ZNetHashConfirm* hc;
  // A peer runs ahead of us (or there is no session to tell): a sticky heal
  // then keeps invented input off.
  bool remote_ahead = true;
};

// PSX_NET_FMV_MEDIA_KF (on unless it starts with '0') and the FMV snapshot
// interval (PSX_NET_FMV_SNAP_INTERVAL 1..16; unset 2 with keyframes on, 4
// off; invalid 4), each read once.
bool rb_fmv_media_kf_enabled();
uint32_t rb_fmv_snap_interval();

void rb_fmv_reset(RbFmvState* f);
// Advances the state machine (and the hold's expiry). `on_media_start` runs
// on the first tick of media (the engine commits a held tip there).
void rb_fmv_step(RbFmvState* f, const RbFmvInput& in, void (*on_media_start)(void* user) = nullptr,
                 void* user = nullptr);
// The window questions (each after a step).
bool rb_fmv_defer_rewind(const RbFmvState* f, const RbFmvInput& in, bool media_kf);
bool rb_fmv_no_invent(const RbFmvState* f, const RbFmvInput& in);
bool rb_fmv_settle_active(const RbFmvState* f, uint32_t sim);
bool rb_fmv_rewind_suppressed(const RbFmvState* f, uint32_t sim);
void rb_fmv_clear_desync_hold(RbFmvState* f, const char* reason);
// Whether tick lies in the FMV window (media, the hold, or up to 24 ticks
// past the media's end or the settle end).
bool rb_fmv_tick_unsafe(const RbFmvState* f, uint32_t tick, bool media);
// Heals after media. Eligible: with keyframes on and no media now, while
// the desync hold is on, or after the media's end until the lockstep is
// released (and at most 364 ticks past the end, or 64 past a lockstep
// extended beyond that; always without a session), or while a sticky heal
// lasts. A request is made only then, and not when one fork was already
// healed more than three times in a row (unless the platform is known to
// run media apart); true when made.
bool rb_fmv_heal_eligible(const RbFmvState* f, uint32_t sim, bool media, bool media_kf, bool has_session);
bool rb_fmv_request_heal(RbFmvState* f, uint32_t sim, bool media, bool media_kf, bool has_session);
// Whether a span from `prev` to `tick` wants a media keyframe: either tick
// in the FMV window, a heal requested or one running (never with keyframes
// off).
bool rb_want_heal_kf(const RbFmvState* f, uint32_t prev, uint32_t tick, bool media, bool media_kf);
// The platform runs media apart: the fork is kept live at `tip` (0: none)
// with the desync hold armed at `live` and a keyframe stream from the host
// every 16 ticks; or accepted for good (hash confirmation primed past it,
// every heal and hold cleared: the caller clears the driver's fork
// recovery).
inline constexpr uint32_t kRbPlatformKfStreamIv = 16;
inline constexpr uint32_t kRbHealStickyTicks = 300;
void rb_fmv_platform_enter(RbFmvState* f, uint32_t tip, uint32_t fork, uint32_t live, const char* reason);
void rb_fmv_platform_accept(RbFmvState* f, ZNetHashConfirm* hc, uint32_t through, uint32_t fork, const char* reason);
// Whether the ordinary snapshot cadence applies at sim (outside the windows
// after media).
bool rb_fmv_ordinary_cadence(const RbFmvState* f, uint32_t sim);

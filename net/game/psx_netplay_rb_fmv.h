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
};

// What one step looks at: the simulation tick, whether media plays, and the
// hash confirmation (null: none).
struct RbFmvInput {
  uint32_t sim;
  bool media;
  ZNetHashConfirm* hc;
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
// Whether the ordinary snapshot cadence applies at sim (outside the windows
// after media).
bool rb_fmv_ordinary_cadence(const RbFmvState* f, uint32_t sim);

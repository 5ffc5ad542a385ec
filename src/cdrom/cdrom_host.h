#pragma once
// The CD-ROM drive and the SPU as the host frame reaches them.

#include <cstdint>

// The SPU's enhanced stereo mix (the "spu_hq" setting) as the timing report
// shows it: whether it is on, whether it is proven (in use), how often it
// reverted, the verifier's last measures, and the reason of the last revert.
struct SpuShadowInfo {
  int32_t enabled;
  int32_t proven;
  uint64_t reverts;
  float correlation;
  float level_ratio;
  float gain;
  char reason[160];
};
void spu_shadow_get_info(SpuShadowInfo* out);

// Per-vblank step of the post-savestate CD speed boost.
void cdrom_savestate_boost_vblank();
// Load-state queries of the turbo-loads detector.
int cdrom_load_in_progress();
int cdrom_savestate_cd_wait_active();
int cdrom_data_load_read_now();
int cdrom_data_read_active();
int cdrom_xa_mode_enabled();

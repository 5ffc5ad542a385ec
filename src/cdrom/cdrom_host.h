#pragma once
// The CD-ROM drive and the SPU as the host frame reaches them.

#include <cstdint>

// The SPU's float shadow resampler ("enhanced audio") as the timing report
// shows it.
struct SpuShadowInfo {
  int32_t enabled;
  int32_t proven;
  uint64_t reverts;
  double correlation;
  double level_ratio;
  double gain;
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

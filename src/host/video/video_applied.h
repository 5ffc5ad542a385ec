#pragma once
// What the running back end applied of the video settings: whether the boot
// settings are valid, the internal resolution and supersampling in force
// (read by the debug server under the mutex), and the live-change flags.

#include <cstdint>
#include <mutex>

extern int32_t g_video_boot_valid;
extern std::mutex g_video_res_applied_mutex;
extern int32_t g_video_res_applied_ir;        // guarded by the mutex
extern int32_t g_video_res_applied_ss_milli;  // guarded by the mutex
extern int32_t g_video_live_change_failed;
extern int32_t g_video_live_capable;

// A new boot: nothing applied yet (resolution 0, supersampling 1000).
void host_video_applied_reset_for_boot();

// The appliers that carry the plugins' option changes during play into the
// look and the internal resolution. Live changes of the video state are not
// built yet: the look stays as it is and no resolution change is made (false).
void host_look_apply_live();
bool host_resolution_apply_live();

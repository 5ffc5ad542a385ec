/*
 * Holds what the renderer has applied of the video settings and puts it back to the boot values.
 */
#include "host/video/video_applied.h"

int32_t g_video_boot_valid = 0;
std::mutex g_video_res_applied_mutex;
int32_t g_video_res_applied_ir = 0;
int32_t g_video_res_applied_ss_milli = 1000;
int32_t g_video_live_change_failed = 0;
int32_t g_video_live_capable = 0;

void host_video_applied_reset_for_boot() {
  g_video_boot_valid = 0;
  {
    // One lock covers both values, so a reader holding it never sees a half-reset pair.
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    g_video_res_applied_ir = 0;
    g_video_res_applied_ss_milli = 1000;
  }
  g_video_live_change_failed = 0;
  g_video_live_capable = 0;
}

void host_look_apply_live() {}
bool host_resolution_apply_live() { return false; }

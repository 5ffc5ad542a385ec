#pragma once
// A flash guard for hosts that present frames on the processor: it softens
// sudden changes of overall brightness in place and, once the brightness
// flips direction, keeps softening for a while. Frames are rows of `stride`
// bytes of 0xAARRGGBB pixels; red, green and blue are changed, alpha kept.

#include <cstddef>
#include <cstdint>

struct ZelvarFlashGuard {
  uint32_t* history;  // last frame shown, packed rows
  size_t capacity;    // pixels allocated
  int width, height;  // size of the stored frame
  int has_history;
  int limit;          // largest allowed change of a channel average, 0..255; 0 off
  int shown_avg[3];   // blue, green, red averages of the last frame shown
  int input_avg[3];   // blue, green, red averages of the last input frame
  int limited_run;    // consecutive frames that were limited
  int direction;      // last large change: +1 brighter, -1 darker, 0 none yet
  int hold;           // frames left in which limiting continues regardless
  uint64_t frames;
  uint64_t limited_frames;
  uint64_t flash_events;
  int peak_delta;     // largest change of a channel average seen
};

struct ZelvarFlashGuardStats {
  uint64_t frames;
  uint64_t limited_frames;
  uint64_t flash_events;
  int peak_delta;
  int holding;  // 1 while a hold runs
};

// A guard with limit 12.
ZelvarFlashGuard* zelvar_flash_guard_create();
void zelvar_flash_guard_destroy(ZelvarFlashGuard* state);
void zelvar_flash_guard_set_limit(ZelvarFlashGuard* state, int limit);  // clamped to 0..255
int zelvar_flash_guard_get_limit(const ZelvarFlashGuard* state);        // 0 for null
// Forgets the stored frame and the flash state; the statistics stay.
void zelvar_flash_guard_reset(ZelvarFlashGuard* state);
// 1 when the frame was limited, else 0 (also for invalid arguments or a
// limit of 0).
int zelvar_flash_guard_apply(ZelvarFlashGuard* state, uint32_t* pixels, int width, int height,
                             size_t stride);
void zelvar_flash_guard_get_stats(const ZelvarFlashGuard* state, ZelvarFlashGuardStats* out);

#pragma once
// What the built-in enhancement plugins ask of the host video and audio, the
// appliers the host installs for live option changes, and the other mod
// overrides the host frame and the session read.

#include <cstdint>

// The plugins' enhancement requests. In every value field -1 keeps the
// title's value.
struct PSXHostEnhRequests {
  // CRT filter.
  int32_t crt_requested;
  int32_t crt_screen;
  int32_t crt_scanlines;  // 0 off, other on
  int32_t crt_scanline_strength_pct;
  // Image filtering.
  int32_t image_requested;
  int32_t image_smoothing;
  int32_t image_texture_filter;
  int32_t image_fmv_filter;
  int32_t image_dithering;
  // Enhanced audio.
  int32_t audio_requested;
  // Rewind.
  int32_t rewind_requested;
  int32_t rewind_depth;
  int32_t rewind_interval;
  // Internal resolution.
  int32_t resolution_requested;
  int32_t resolution_value;      // 0 none
  int32_t resolution_dynres_min; // 0 the title's
  int32_t resolution_ss_milli;   // 0 or less the title's
  int32_t resolution_dynres;     // 0 the title's, 2 on, other off
  // Post-processing.
  int32_t post_requested;
  int32_t post_aa;
  int32_t post_bloom;  // 0 off, other on
  int32_t post_bloom_pct;
  int32_t post_shader;  // 0 none, other named
  char post_shader_name[256];
};

// Copies the plugins' current requests.
void psx_host_enh_requests(PSXHostEnhRequests* out);
// The appliers the plugins call when an option changes during play.
void psx_host_enh_set_live_applier(void (*applier)());
void psx_host_enh_set_resolution_applier(bool (*applier)());

// The texture filter a mod forces (-1 none).
extern int g_mod_texfilter;
// The internal resolution a mod requests (the setting's codes), 0 when none.
int32_t psx_mod_internal_resolution_request();
// A mod keeps the game at its native vblank rate.
extern int g_mod_native_vblank_rate;
// The disc the plugins request for the current episode; *requested is set
// when a request stands (both 0 outside a request).
int mod_runtime_disc_request(int* requested);

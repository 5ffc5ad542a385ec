#pragma once
// The host-enhancement request board the built-in plugins fill during
// activation (and again on a live option change), which the program entry and
// host frame read to configure the CRT filter, image filtering, enhanced
// audio, rewind, internal resolution and post-processing; the option parsers
// the built-ins use; and the other mod overrides the host frame and session
// read. -1 in a value field always means that no valid value was given.

#include <cstdint>

struct PSXHostEnhRequests {
  int32_t crt_requested;
  int32_t crt_screen;     // 0 raw, 1 crt, 2 composite, 3 trinitron
  int32_t crt_scanlines;  // 0 off, 1 on
  int32_t crt_strength;   // 1..100
  int32_t image_requested;
  int32_t image_smoothing;       // 0 sharp, 1 smooth
  int32_t image_texture_filter;  // 0 nearest, 1 bilinear, 3 xbr
  int32_t image_fmv_filter;      // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  int32_t image_dithering;       // -1 leave as configured, 0 off, 1 native, 2 fine
  int32_t audio_requested;
  int32_t rewind_requested;
  int32_t rewind_depth;     // 50, 100, 150, 200
  int32_t rewind_interval;  // 1, 4, 8, 12, or 15
  int32_t resolution_requested;
  int32_t resolution;          // a preset value (config/psx_ir.h), 0 default
  int32_t resolution_minimum;  // 0 none, a preset value or 2..8640 lines
  int32_t supersample;         // 0 default, else 1000..4000 thousandths
  int32_t dynamic_resolution;  // 0 not given, 1 off, 2 on
  int32_t post_requested;
  int32_t post_antialiasing;  // 0 off, 1 fxaa, 2 fxaa_hq
  int32_t post_bloom;         // 0 off, 1 on
  int32_t post_bloom_strength;  // 1..200
  int32_t post_shader;        // 0 off, 1 on
  char post_shader_path[4096];
};

void psx_host_enh_reset();
void psx_host_enh_request_crt(int32_t screen, int32_t scanlines, int32_t strength);
void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter);
void psx_host_enh_request_image_dithering(int32_t value);
void psx_host_enh_request_audio();
void psx_host_enh_request_rewind(int32_t depth, int32_t interval);
void psx_host_enh_request_resolution(int32_t value);
void psx_host_enh_request_resolution_options(int32_t minimum, int32_t supersample, int32_t dynamic);
void psx_host_enh_request_post(int32_t antialiasing, int32_t bloom, int32_t bloom_strength, int32_t shader,
                               const char* path);
// Copies the plugins' current requests.
void psx_host_enh_requests(PSXHostEnhRequests* out);
// The appliers the host installs for live option changes.
void psx_host_enh_set_live_applier(void (*applier)());
int psx_host_enh_apply_live();
void psx_host_enh_set_resolution_applier(bool (*applier)());
int psx_host_enh_apply_resolution_live();

// A native plugin's internal-resolution request in output lines (0 none,
// else 120..8192).
int psx_mod_set_internal_resolution(uint32_t lines);
int32_t psx_mod_internal_resolution_request();
void psx_mod_internal_resolution_reset();

// Option parsers (never fail; invalid text gives the fallback).
int32_t psx_host_enh_parse_screen_kind(const char* text);
int32_t psx_host_enh_parse_tristate(const char* text);
int32_t psx_host_enh_parse_strength(const char* text);
int32_t psx_host_enh_parse_smoothing(const char* text);
int32_t psx_host_enh_parse_dithering(const char* text);
int32_t psx_host_enh_parse_texture_filter(const char* text);
int32_t psx_host_enh_parse_fmv_filter(const char* text);
int32_t psx_host_enh_parse_rewind_depth(const char* text);
int32_t psx_host_enh_parse_rewind_interval(const char* text);
int32_t psx_host_enh_parse_internal_resolution(const char* text);
int32_t psx_host_enh_parse_resolution_min(const char* text);
int32_t psx_host_enh_parse_supersample(const char* text);
int32_t psx_host_enh_parse_post_aa(const char* text);

// The texture filter a mod forces (-1 none).
extern int g_mod_texfilter;
// A mod keeps the game at its native vblank rate.
extern int g_mod_native_vblank_rate;
// The disc the plugins request for the current episode; *requested is set
// when a request stands (both 0 outside a request).
int mod_runtime_disc_request(int* requested);

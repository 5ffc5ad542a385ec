#pragma once
// What the OpenGL presentation needs of the program's host, which sits above
// it: the on-screen display's images and its present bookkeeping, the in-game
// menu's picture and the rewind strip, the HUD and menu-provider draw hooks,
// the screenshot hand-shake and the data folder screenshots are written
// beneath, the video telemetry, the host's vsync cadence and its vsync
// fallback flags, the debug rings (GPU timeline, latency marks), the mod
// runtime's texture banks, the VR session and the widescreen module. The host
// fills the table at start-up (host_install_core_links), in the way of
// core/psx_links.h. Until then there is no host: no overlay image, no
// screenshot request, no hook, nothing recorded, no file written, no texture
// bank, no VR session and no widescreen.

#include <cstddef>
#include <cstdint>

struct GlHostLink {
  // Images as 32-bit pixels (bytes B, G, R, A; rows top-down); 1 when there
  // is one to show.
  int (*host_osd_image)(const uint32_t** pixels, int* width, int* height);
  int (*host_osd_volume_image)(const uint32_t** pixels, int* width, int* height);
  int (*host_osd_rec_image)(const uint32_t** pixels, int* width, int* height);
  int (*psx_host_menu_overlay_image)(const uint32_t** pixels, int* width, int* height);
  int (*psx_rewind_overlay_image)(const uint32_t** pixels, int* width, int* height);
  // The rewind strip's slide, 0 hidden to 1 shown.
  float (*psx_rewind_slide)();
  // 1 when an overlay needs a present although the picture is unchanged;
  // after a present that showed the images, whether any display is active.
  int (*host_osd_needs_present)();
  int (*host_osd_present_done)();
  // The HUD and the menu provider draw over the composed window.
  void (*psx_host_hud_draw)(int width, int height);
  void (*psx_host_overlay_draw)(int width, int height);
  // Removes the HUD draw callback (the renderer's shutdown).
  void (*psx_host_clear_hud_draw)();
  // The screenshot hand-shake: the pending path (1 when one was taken), and
  // the outcome.
  int (*present_shot_take)(char* buffer, int size);
  void (*present_shot_done)(int ok);
  // Writes a screenshot file whole (the path a request named): beneath the
  // data folder for a path inside it, atomically in any case; false when it
  // could not be written.
  bool (*write_file)(const char* path, const void* data, std::size_t size);
  void (*psx_video_telemetry_compose)(int kind, int scale, int source_w, int source_h, int window_w,
                                      int window_h, int view_w, int view_h);
  void (*psx_video_telemetry_present)(int ok);
  // 1 when the host paces presents by the driver's vsync.
  int (*psx_present_vsync_owns_cadence)();
  // The vsync fallback's flags, shared with the host's other presenters.
  int* g_present_vsync_disabled;
  uint32_t* g_present_slow_count;
  void (*gpu_timeline_note)(int kind, uint32_t source, uint32_t value);
  void (*latency_ring_mark)(int point);
  // Mod texture banks: a bank's width x height 16-bit pixels (null when it
  // has none), and the netplay title profile's needs.
  const uint16_t* (*mod_texture_bank_pixels)(uint16_t bank, int* width, int* height);
  int (*psx_mod_netplay_is_active)();
  int (*psx_mod_netplay_requires_texture_banks)();
  // 1 while an OpenXR session is being shown (the render thread may not run).
  int (*psx_openxr_session_active)();
  // The widescreen module: the environment of native-wide drawing, the
  // primitive being drawn, and the debug gate's per-present snapshot.
  int (*gpu_ws_nw_flat_backdrop_enabled)();
  int (*gpu_ws_netplay_local_viewport_width)();
  int (*gpu_ws_background_requires_full_composite)();
  int (*psx_ws_prim_is_tagged)();
  int (*psx_ws_prim_in_backdrop)();
  void (*psx_ws_dbg_gate_frame_snapshot)();
  // The host's wait on the performance counter (never past max_wait
  // ticks); the ticks waited. Temporal blending paces its presents with it.
  uint64_t (*psx_host_wait_until)(uint64_t deadline, uint64_t frequency, uint64_t max_wait);
  // Whether a textured draw may join the open batch by the mod texture
  // banks' verdict (bank selected, mask check, blend mode -1..3); null: never.
  int (*mod_texture_bank_batchable)(int textured, int mask_check, int blend_mode);
  // Whether render passes may run under netplay (the pass library's switch);
  // null: never.
  int (*render_pass_netplay_enabled)();
};

// The table in use; never null.
extern const GlHostLink* g_gl_host_link;
// Installs the host's table (kept by pointer); null puts the absent host back.
void gl_host_link_install(const GlHostLink* link);
extern const GlHostLink kGlAbsentHostLink;

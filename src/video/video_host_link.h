#pragma once
// What the live video changes (video_applied.cpp) need of the program's
// host, which sits above host video: the game window and the software
// presenter's SDL objects, which back ends are active, dynamic resolution,
// the present cadence, the software presentation path and the back end the
// debug server's latency records name. The host fills the table at start-up
// (host_install_core_links), in the way of core/psx_links.h; until then
// there is no window and no back end is active: the changes are recorded,
// and whatever needs the host does nothing.

#include <cstdint>

struct PsxSdlWindow;
struct PsxSdlRenderer;
struct PsxSdlTexture;

struct VideoHostLink {
  PsxSdlWindow* const* sdl_window;
  PsxSdlRenderer* const* sdl_renderer;
  PsxSdlTexture* const* sdl_texture;
  uint32_t* const* sdl_pixel_buf;
  // The OpenGL and Vulkan back ends are active (netplay's software lock
  // shuts Vulkan down and clears its flag).
  const bool* gl_active;
  bool* vk_active;
  void (*dynres_setup)();
  void (*psx_dynres_summary)(int* enabled, int* level, int* floor, int* ceiling);
  void (*apply_present_cadence)();
  void (*log_present_cadence)();
  // 0 once the software presentation path is ready.
  int32_t (*ensure_sw_sdl_present)();
  // Names the back end the latency records are taken on ("opengl",
  // "software"): the debug server's latency ring, which sits above host video.
  void (*latency_ring_set_backend)(const char* name);
  // The vsync of the video baseline that mods take over for a session (the
  // player's own choice, which a plugin's forced value does not replace);
  // null while no baseline is held.
  int32_t* (*owned_baseline_vsync)();
  // The host's netplay presentation flags: the software raster is locked for
  // the match, and the simulation renders at 1x.
  int* netplay_sw_gpu_locked;
  int* netplay_sim_native_scale;
};

// The table in use; never null.
extern const VideoHostLink* g_video_host_link;
// Installs the host's table (kept by pointer); null puts the absent host back.
void video_host_link_install(const VideoHostLink* link);
extern const VideoHostLink kVideoAbsentHostLink;

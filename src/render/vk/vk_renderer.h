#pragma once
// The Vulkan back end: the "vulkan" renderer operation table and the host
// entry points of the Vulkan path (context, presentation, VRAM coherence).
//
// Drawing happens on the graphics card into a VRAM image at the internal
// scale (1 to 4) with a 1x raw mirror of VRAM from which every texel is
// fetched. The guest VRAM array the GPU hands to the table's init operation
// is the CPU copy: CPU-side writes go there first and are uploaded before the
// next GPU work; GPU pixels reach it only by a whole-VRAM read-back on demand
// (the read and display operations and vk_renderer_sync_cpu).

#include <cstdint>

struct RendererBackend;
struct PsxSdlWindow;

// The Vulkan operation table ("vulkan").
const RendererBackend* vk_backend_get();

// ---- What the presentation needs of the host ----
// Overlay images are 0xAARRGGBB pixels, rows packed; an image function
// returns 1 with its pixels and size while the overlay is shown. Any entry
// may be null (that overlay or service is absent).
struct VkHostLink {
  int (*osd_image)(const uint32_t** pixels, int* w, int* h);     // on-screen messages
  int (*volume_image)(const uint32_t** pixels, int* w, int* h);  // volume bar
  int (*rewind_image)(const uint32_t** pixels, int* w, int* h);  // rewind panel
  float (*rewind_slide)();                                       // its slide position, 0..1
  int (*menu_image)(const uint32_t** pixels, int* w, int* h);    // the open in-game menu
  int (*rec_image)(const uint32_t** pixels, int* w, int* h);     // REC badge
  int (*osd_present_done)();
  void (*telemetry_compose)(int v0, int v1, int v2, int v3, int v4, int v5, int v6, int v7);
  void (*telemetry_present)(int ok);
  // Nonzero while a netplay session runs: GPU pixels are never read back then.
  int (*netplay_active)();
};
// Installed by the host before the context is made; null removes it.
void vk_renderer_set_host_link(const VkHostLink* link);

// ---- Context ----
// Stores the swap interval the next swapchain is made for (0 = no vsync).
void vk_renderer_set_present_mode(int swap_interval);
// The display aspect the pictures are fitted to; 4:3 for a value <= 0.
void vk_renderer_set_display_aspect(int num, int den);
// Makes the instance, surface, device, swapchain, VRAM image, raw mirror and
// pipelines for the window (made with PSX_SDL_WINDOW_VULKAN); 1 when the back
// end is ready, 0 after printing why not (everything made so far is
// released again).
int vk_renderer_init_context(PsxSdlWindow* window);
// Waits for the device and releases everything; nothing without a context.
void vk_renderer_shutdown();

// ---- Presentation (one of these per displayed frame) ----
// The VRAM rectangle (x, y, w, h) in 1x pixels, fitted to the display aspect
// (4:3 when force_4_3). 0 without a context, else 1.
int vk_renderer_present_vram(int x, int y, int w, int h, int smooth, int force_4_3);
// Lines y .. y+h-1 of the wide surface whose base (frame buffer x) is `base`;
// 0 when there is none (the caller then presents the VRAM area).
int vk_renderer_present_wide(int base, int y, int h, int smooth);
// A picture the CPU composed (w x h pixels 0x00RRGGBB, rows packed).
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int smooth, int force_4_3);
// A black frame with the on-screen overlays.
void vk_renderer_present_blank();
// The last picture presented again, with the on-screen overlays: what a
// paused game keeps on the screen under its menus. 0 when nothing was
// presented yet (the caller then presents a blank frame).
int vk_renderer_present_hold_last();

// ---- VRAM coherence ----
// Brings the CPU copy of VRAM up to date with what the GPU drew.
void vk_renderer_sync_cpu();
// After a savestate or a snapshot replaced the CPU copy: uploads all of it.
void vk_renderer_restage_vram_after_savestate();

// ---- Frame timings ----
// The newest frame records (at most max_count, at most 256) as a JSON array
// into `buffer`; the length written.
int vk_perf_json(char* buffer, int size, unsigned max_count);
// Microseconds spent inside the swapchain's acquire and present calls so far
// (the window system's copy of each picture: no drawing of ours).
uint64_t vk_renderer_swapchain_us();

// ---- Pure rules, shared with the tests ----
// The pipeline cache entry of (kind 0 geometry, 1 textured, 2 blit; blend
// 0..9; stencil mode 0..2; colour off 0/1).
int vk_pipeline_key(int kind, int blend, int stencil, int colour_off);
// Where a picture goes in a W x H swapchain at num:den: (x0, y0)-(x1, y1),
// x1 and y1 exclusive. `lines` > 0 is the height of a CPU picture, which is
// placed as if 240 lines filled the fitted height; 0 for other pictures.
struct VkFitRect {
  int x0, y0, x1, y1;
};
VkFitRect vk_present_fit(int W, int H, int num, int den, int lines);
// Where an overlay image of w x h shows in a W x H swapchain, and at what
// size (it is scaled to it): the OpenGL presenter's places. `slide` is the
// rewind strip's (0..1).
enum VkOverlayKind { kVkOverlayMessages, kVkOverlayVolume, kVkOverlayRewind, kVkOverlayMenu, kVkOverlayRecording };
struct VkOverlayPlace {
  int x, y, w, h;
};
VkOverlayPlace vk_overlay_place(int kind, int w, int h, int W, int H, float slide);

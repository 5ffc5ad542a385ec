// Live video changes (see video_applied.h).
#include "video/video_applied.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "config/user_settings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "video/host_video_settings.h"
#include "video/video_host_link.h"
#include "video/window_modes.h"
#include "mods/runtime/host_enhancements.h"
#include "net/game/psx_netplay.h"
#include "render/gl/gl_renderer.h"
#include "render/sw/sw_renderer.h"
#include "render/vk/vk_renderer.h"

// Snapshot of the settings this session started with, taken by the first psx_video_current after a
// reset. Restart checks compare against it, not against the live values.
PsxHostVideoSettings g_video_boot{};
int32_t g_video_boot_valid = 0;
// Guards the two values below as a pair, so that a reader does not get a new resolution code with
// an old supersampling value.
std::mutex g_video_res_applied_mutex;
int32_t g_video_res_applied_ir = 0;
int32_t g_video_res_applied_ss = 1000;
std::atomic<bool> g_video_res_live_capable{false};
std::atomic<bool> g_video_res_live_failed{false};
std::string g_overlay_settings_path;

namespace {

// The program's host: the window, the active back ends, dynamic resolution,
// the present cadence and the software presenter.
const VideoHostLink& host() { return *g_video_host_link; }

// The netplay raster lock: 0 none, 1 software, 2 OpenGL dual raster.
int s_netplay_raster_lock = 0;

// Live scaling needs OpenGL active, a scale setting that applies to this configuration, and the
// renderer's own consent. The answer is kept in an atomic so that psx_video_resolution_applied can
// report it without asking the renderer.
void derive_live_capable() {
  const bool capable = *host().gl_active && g_video_scale_applies && gl_renderer_internal_scale_live_capable() != 0;
  g_video_res_live_capable.store(capable, std::memory_order_seq_cst);
}

void store_applied(int32_t ir, int32_t ss) {
  std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
  g_video_res_applied_ir = ir;
  g_video_res_applied_ss = ss;
}

// The display's pixel lines (the window's display, else the primary one),
// capped by the match cap.
int32_t display_lines() {
  int32_t lines = psx_sdl_display_pixel_height(*host().sdl_window);
  // With a cap of 1440, a 2160-line display counts as 1440 lines. A negative height becomes 0,
  // which ends as scale 1 when matching the display.
  if (g_video_match_max_lines > 0 && lines > g_video_match_max_lines) lines = g_video_match_max_lines;
  return lines < 0 ? 0 : lines;
}

// The environment value wins whenever it is not negative, so 0 there turns dynamic resolution off
// even if the setting is on.
bool dynres_requested() { return (g_video_dynres_env >= 0 ? g_video_dynres_env : g_video_dynres) != 0; }

}  // namespace

// Forgets the previous session's snapshot and results; the next psx_video_current then records a
// new starting point.
void host_video_applied_reset_for_boot() {
  g_video_boot_valid = 0;
  g_video_boot = PsxHostVideoSettings{};
  store_applied(0, 1000);
  g_video_res_live_failed.store(false, std::memory_order_seq_cst);
  g_video_res_live_capable.store(false, std::memory_order_seq_cst);
  s_netplay_raster_lock = 0;
}

// Collects the live globals into one record. The first call after a reset also stores that record
// as the snapshot, so it has to come before any live change, or the changed values would pass for
// the starting ones.
void psx_video_current(PsxHostVideoSettings* out) {
  if (!out) return;
  PsxHostVideoSettings v{};
  v.fullscreen = s_window_fullscreen.mode;
  v.frame_generation = g_frame_generation ? 1 : 0;
  v.renderer = g_video_renderer;
  // Dynamic resolution is reported as code -2, whatever fixed code is stored beside it.
  v.internal_resolution = g_video_dynres ? -2 : g_video_internal_res;
  // Once the snapshot exists its scale is reported, so a scale changed live does not look like a
  // difference that needs a restart.
  v.scale = g_video_boot_valid ? g_video_boot.scale : g_video_scale;
  v.render_thread = g_render_thread ? 1 : 0;
  v.present_thread = g_present_thread ? 1 : 0;
  v.supersampling = g_video_ss_milli;
  // While mods own the video baseline, the player's vsync is the baseline's
  // (a plugin may have forced the live value off for its session).
  const int32_t* owned = host().owned_baseline_vsync();
  v.vsync = owned ? *owned : g_video_vsync;
  derive_live_capable();
  if (!g_video_boot_valid) {
    g_video_boot = v;
    g_video_boot_valid = 1;
    store_applied(v.internal_resolution, v.supersampling);
  }
  *out = v;
}

// Covers the fields that can change while running; psx_host_video_restart_bits covers the
// renderer, scale and threads, and no field is in both.
uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* c, const PsxHostVideoSettings* w) {
  if (!c || !w) return 0;
  uint32_t bits = 0;
  if (c->fullscreen != w->fullscreen) bits |= kVideoLiveFullscreen;
  if (c->frame_generation != w->frame_generation) bits |= kVideoLiveFrameGeneration;
  if (c->internal_resolution != w->internal_resolution || c->supersampling != w->supersampling)
    bits |= kVideoLiveResolution;
  if (c->vsync != w->vsync) bits |= kVideoLiveVsync;
  return bits;
}

uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* c, const PsxHostVideoSettings* w) {
  if (!c || !w) return 0;
  uint32_t bits = 0;
  if (c->renderer != w->renderer) bits |= kVideoRestartRenderer;
  if (c->scale != w->scale) bits |= kVideoRestartScale;
  if (c->render_thread != w->render_thread || c->present_thread != w->present_thread) bits |= kVideoRestartThreads;
  return bits;
}

uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* boot, const PsxHostVideoSettings* w,
                                             int resolution_is_live) {
  if (!boot || !w) return 0;
  uint32_t bits = psx_host_video_restart_bits(boot, w);
  // With live resolution the caller handles these two fields itself; otherwise a difference in
  // either counts as a scale restart.
  if (!resolution_is_live &&
      (boot->internal_resolution != w->internal_resolution || boot->supersampling != w->supersampling))
    bits |= kVideoRestartScale;
  return bits;
}

// Stores the wanted resolution, then tries to switch the running renderer to it. On failure only
// g_video_scale goes back: the settings keep the new values while the applied pair keeps the old,
// and that difference is what later asks for a restart. Returns whether the renderer took the
// scale.
bool video_resolution_apply_live(int32_t internal_resolution, int32_t dynamic, int32_t supersampling) {
  const bool dyn_was_on = g_video_dynres != 0;
  g_video_internal_res = internal_resolution;
  g_video_dynres = dynamic ? 1 : 0;
  const int32_t applied_ir = dynamic ? -2 : internal_resolution;
  // A value outside 1000 to 4000 leaves the current supersampling as it is.
  if (supersampling >= 1000 && supersampling <= 4000) g_video_ss_milli = supersampling;
  derive_live_capable();
  const int32_t previous_scale = g_video_scale;
  bool ok = false;
  if (g_video_res_live_capable.load()) {
    // Code 0 without plugin supersampling makes apply_internal_resolution change nothing, so the
    // title's scale is put in first; otherwise the scale of the last choice would remain.
    if (g_video_internal_res_env == 0 && g_video_internal_res == 0 && psx_mod_internal_resolution_request() == 0)
      g_video_scale = g_title_scale;
    apply_internal_resolution(display_lines());
    // The renderer may settle on another scale than the one asked for, so its answer is what gets
    // stored.
    const int scale = gl_renderer_set_internal_scale_live(g_video_scale);
    if (scale > 0) {
      std::printf("kestralon: internal scale %dx (live)\n", scale);
      std::fflush(stdout);
      g_video_scale = scale;
      store_applied(applied_ir, g_video_ss_milli);
      g_video_res_live_failed.store(false, std::memory_order_seq_cst);
      host().dynres_setup();
      ok = true;
    }
  }
  if (!ok) {
    g_video_scale = previous_scale;
    g_video_res_live_failed.store(true, std::memory_order_seq_cst);
    std::printf("kestralon: internal resolution change needs a relaunch (live change unavailable)\n");
    std::fflush(stdout);
  }
  // Dynamic resolution is settled even when the scale change failed: it is set up unless it was
  // already on and still runs, and switched off when it runs but is no longer wanted.
  int dyn_enabled = 0;
  host().psx_dynres_summary(&dyn_enabled, nullptr, nullptr, nullptr);
  if (dynres_requested()) {
    if (!(dyn_was_on && dyn_enabled)) host().dynres_setup();
  } else if (dyn_enabled) {
    gl_renderer_set_dynamic_resolution(0);
  }
  return ok;
}

uint32_t psx_video_apply_live(const PsxHostVideoSettings* wanted) {
  return video_apply_live_in(wanted, psx_netplay_active() != 0);
}

// Applies what can change now, saves the player's choices, and returns the restart bits for the
// rest. In netplay only fullscreen and vsync are applied. The differences are worked out once at
// the top, before any step alters the globals they are read from.
uint32_t video_apply_live_in(const PsxHostVideoSettings* wanted, bool netplay) {
  if (!wanted) return 0;
  PsxHostVideoSettings cur{};
  psx_video_current(&cur);
  const uint32_t live = psx_host_video_live_changes(&cur, wanted);
  if (live & kVideoLiveFullscreen) {
    // Only a successful switch (0) renews the present cadence.
    if (psx_window_fullscreen_set(*host().sdl_window, wanted->fullscreen) == 0) {
      host().apply_present_cadence();
      host().log_present_cadence();
    }
  }
  if ((live & kVideoLiveVsync) && wanted->vsync >= -1 && wanted->vsync <= 2) {
    g_video_vsync = wanted->vsync;
    // psx_video_current prefers the mods' baseline over g_video_vsync, so both are written;
    // otherwise the next comparison would still find the old value.
    if (int32_t* owned = host().owned_baseline_vsync()) *owned = wanted->vsync;
    host().apply_present_cadence();
    host().log_present_cadence();
  }
  if (!netplay && (live & kVideoLiveResolution)) {
    int32_t ir = g_video_internal_res;
    int32_t dyn = g_video_dynres;
    // Code 0 or an unchanged code means that only the supersampling differs. The stored code and
    // dynamic flag are then passed on as they are, because cur shows -2 for any code while dynamic
    // resolution is on. Picking 1080 turns dynamic off, picking -2 turns it on.
    if (wanted->internal_resolution != 0 && wanted->internal_resolution != cur.internal_resolution) {
      ir = wanted->internal_resolution;
      dyn = ir == -2 ? 1 : 0;
    }
    video_resolution_apply_live(ir, dyn, wanted->supersampling);
  }
  if (!netplay && (live & kVideoLiveFrameGeneration) && *host().gl_active) {
    g_frame_generation = wanted->frame_generation ? 1 : 0;
    gl_renderer_set_frame_generation(g_frame_generation);
  }
  if (!g_overlay_settings_path.empty()) {
    // Saved only from a file that parsed; this run's --set values stay off
    // the disk (save_user_settings keeps the file's own value for them).
    KestralonV4::UserSettings s = KestralonV4::load_user_settings(g_overlay_settings_path);
    if (!s.parse_failed) {
      s.has_fullscreen = true;
      s.fullscreen = wanted->fullscreen;
      s.has_frame_generation = true;
      s.frame_generation = wanted->frame_generation != 0;
      s.has_vsync = true;
      s.vsync = wanted->vsync;
      s.has_renderer = true;
      s.renderer = wanted->renderer;
      s.has_render_thread = true;
      s.render_thread = wanted->render_thread != 0;
      s.has_present_thread = true;
      s.present_thread = wanted->present_thread != 0;
      KestralonV4::save_user_settings(g_overlay_settings_path, s);
    }
  }
  // The snapshot's resolution is replaced by the pair last applied. If the session began at code 1
  // and 720 was applied live, wanting 720 asks for no restart; had the live change failed, the
  // pair would still say 1 and kVideoRestartScale would be set.
  PsxHostVideoSettings boot = g_video_boot;
  {
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    boot.internal_resolution = g_video_res_applied_ir;
    boot.supersampling = g_video_res_applied_ss;
  }
  uint32_t bits = psx_host_video_restart_bits_backend(&boot, wanted, 0);
  // Tells the caller that a resolution or frame generation change was held back by the match.
  if (netplay && (live & ~(kVideoLiveFullscreen | kVideoLiveVsync))) bits |= kVideoRestartNetplayRefused;
  return bits;
}

// Each output may be null. The pair is read under one lock, the two flags separately after it.
void psx_video_resolution_applied(int32_t* internal_resolution, int32_t* supersampling, int32_t* live_capable,
                                  int32_t* live_failed) {
  {
    std::lock_guard<std::mutex> lock(g_video_res_applied_mutex);
    if (internal_resolution) *internal_resolution = g_video_res_applied_ir;
    if (supersampling) *supersampling = g_video_res_applied_ss;
  }
  if (live_capable) *live_capable = g_video_res_live_capable.load() ? 1 : 0;
  if (live_failed) *live_failed = g_video_res_live_failed.load() ? 1 : 0;
}

// Recomputes the resolution from the mods' current requests and applies it. Returns false in
// netplay or without live scaling, before any resolution setting is touched.
bool host_resolution_apply_live() {
  if (psx_netplay_active()) return false;
  derive_live_capable();
  if (!g_video_res_live_capable.load()) return false;
  PSXHostEnhRequests r{};
  psx_host_enh_requests(&r);
  int32_t ir, dyn, ss;
  if (r.resolution_requested > 0) {
    // A requested resolution of 0 names none, so the title's code and dynamic setting are used.
    ir = r.resolution != 0 ? r.resolution : g_title_resolution.internal_res;
    dyn = r.resolution != 0 ? (ir == -2 ? 1 : 0) : g_title_resolution.dynres;
    // An explicit 1 (off) or 2 (on) overrides what the code implies: -2 with 1 matches the display
    // at a fixed scale.
    if (r.dynamic_resolution == 1 || r.dynamic_resolution == 2) dyn = r.dynamic_resolution == 2 ? 1 : 0;
    g_video_dynres_min = r.resolution_minimum != 0 ? r.resolution_minimum : g_title_resolution.dynres_min;
    if (r.supersample > 0) {
      ss = r.supersample;
      g_video_mod_supersample_chosen = 1;
    } else {
      ss = g_title_resolution.ss_milli;
    }
  } else {
    // Without a request the picture goes to code 1 with no supersampling, which is scale 1 unless
    // the environment names another code.
    ir = 1;
    dyn = 0;
    ss = 1000;
    g_video_mod_supersample_chosen = 0;
    g_video_dynres_min = g_title_resolution.dynres_min;
  }
  return video_resolution_apply_live(ir, dyn, ss);
}

// A negative `on` or a strength outside 0 to 1 keeps the current value, so (-1, 0.3) changes the
// strength alone.
void psx_video_set_scanlines(int on, double strength) {
  if (on >= 0) g_video_scanlines = on ? 1 : 0;
  if (strength >= 0.0 && strength <= 1.0) g_video_scanline_strength = strength;
  gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
}

// Rebuilds the whole look on each call, so a withdrawn request falls back by itself. The screen
// and image groups start from the title's values, post-processing from the player's. A mod's
// request replaces a group's values, and environment overrides come last.
void host_look_apply_live() {
  PSXHostEnhRequests r{};
  psx_host_enh_requests(&r);
  const PsxTitleLook& t = g_title_look;
  // -1 in a request means "not specified"; 0 is a real choice.
  auto pick = [](int32_t requested, int32_t title) { return requested == -1 ? title : requested; };
  // Screen model.
  int32_t screen = t.screen, scanlines = t.scanlines, strength = t.scanline_strength_pct;
  if (r.crt_requested > 0) {
    screen = pick(r.crt_screen, t.screen);
    scanlines = pick(r.crt_scanlines, t.scanlines);
    strength = pick(r.crt_strength, t.scanline_strength_pct);
  }
  g_video_screen = screen;
  g_video_scanlines = scanlines ? 1 : 0;
  const double s = strength / 100.0;
  // The request is in percent, so 30 becomes 0.3; a result outside 0 to 1 leaves the previous
  // strength.
  if (s >= 0.0 && s <= 1.0) g_video_scanline_strength = s;
  gl_renderer_set_scanlines(g_video_scanlines, g_video_scanline_strength);
  gpu_set_screen_kind(static_cast<uint32_t>(g_video_screen));
  // Image filtering.
  int32_t aa = t.output_smoothing, tex = t.texfilter, fmv = t.fmv_filter, dither = t.dithering;
  if (r.image_requested > 0) {
    aa = pick(r.image_smoothing, t.output_smoothing);
    tex = pick(r.image_texture_filter, t.texfilter);
    fmv = pick(r.image_fmv_filter, t.fmv_filter);
    dither = pick(r.image_dithering, t.dithering);
  }
  if (const char* env = std::getenv("PSX_DITHERING")) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    // Used only if the whole text is a number: "2" counts, "2x" and an empty value are ignored.
    if (end != env && *end == '\0') dither = static_cast<int32_t>(v);
  }
  g_video_aa = aa;
  g_video_texfilter = tex;
  // A g_mod_texfilter of 0 or more holds its own filter, so the choice is recorded above but not
  // sent to the renderer.
  if (g_mod_texfilter < 0) gr_set_texture_filter(tex);
  g_video_fmv_filter = fmv;
  g_video_dithering = dither;
  if (*host().gl_active) {
    gl_renderer_set_fmv_filter(fmv);
    gl_renderer_set_dithering(dither);
  }
  // Post-processing.
  const PsxTitlePostLook tp = host_player_post_look();
  int32_t post_aa = tp.aa_mode;
  float bloom = tp.bloom;
  std::string shader = tp.post_shader ? tp.post_shader : "";
  if (r.post_requested > 0) {
    post_aa = pick(r.post_antialiasing, tp.aa_mode);
    // -1 keeps the player's bloom and 0 turns it off; otherwise a strength of 40 becomes 0.4.
    if (r.post_bloom != -1) bloom = r.post_bloom ? static_cast<float>(r.post_bloom_strength) / 100.0f : 0.0f;
    if (r.post_shader == 0)
      shader.clear();
    else if (r.post_shader != -1)
      shader = r.post_shader_path;
  }
  if (g_video_post_aa_env >= 0) post_aa = g_video_post_aa_env;
  g_video_post_aa = post_aa;
  g_video_bloom = bloom;
  g_video_post_shader = shader;
  if (*host().gl_active) {
    gl_renderer_set_post_aa(post_aa);
    gl_renderer_set_bloom(bloom);
    // The pointer belongs to the local string and ends with this call; null stands for no shader.
    gl_renderer_set_post_shader(shader.empty() ? nullptr : shader.c_str());
  }
}

// Puts the match on processor-side rendering at 1x and picks how it is shown: OpenGL drawing
// alongside if active, else the software presenter. It can be called again: s_netplay_raster_lock
// remembers the path taken, and a repeat call only restores that path's settings while its back
// end still exists.
void psx_frontend_netplay_force_sw_gpu() {
  sw_set_faithful_authority(1);
  // Whatever the path, the match's simulation renders at 1x.
  *host().netplay_sim_native_scale = 1;
  if (s_netplay_raster_lock == 2 && *host().gl_active) {
    gr_set_backend(1);
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_scale(std::clamp(g_video_scale, 1, 32));
  } else if (s_netplay_raster_lock == 1 && *host().sdl_renderer && *host().sdl_texture && *host().sdl_pixel_buf) {
    gr_set_scale(1);
  } else if (*host().gl_active) {
    // This test has to come before the two setters below, which change the very state it reads. In
    // dual mode the sync is skipped, since the processor's copy is already the authority.
    if (gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
    const int scale = std::clamp(g_video_scale, 1, 32);
    gr_set_backend(1);
    gl_renderer_set_cpu_auth_dual(1);
    gr_set_scale(scale);
    g_gl_fbo_present = 1;
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    s_netplay_raster_lock = 2;
    host().latency_ring_set_backend("opengl");
    std::fprintf(stderr, "kestralon: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                 scale);
  } else {
    if (*host().vk_active) {
      // The sync has to precede the shutdown, which ends the back end it works with.
      vk_renderer_sync_cpu();
      vk_renderer_shutdown();
      *host().vk_active = false;
    }
    gr_set_backend(0);
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_scale(1);
    if (host().ensure_sw_sdl_present() == 0) {
      // Set only when the presenter is ready, so after a failure the next call tries this path
      // again.
      s_netplay_raster_lock = 1;
      *host().netplay_sw_gpu_locked = 1;
      host().latency_ring_set_backend("software");
      std::fprintf(stderr, "kestralon: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    } else if (*host().sdl_window) {
      // Without a window (a headless match) nothing is presented, so there
      // is nothing to fail: only a window left black is worth a line.
      std::fprintf(stderr,
                   "kestralon: netplay SW GPU forced but present path failed (expect black/empty window — will "
                   "retry)\n");
    }
  }
  std::fflush(stderr);
}

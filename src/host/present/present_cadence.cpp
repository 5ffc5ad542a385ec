#include "host/present/present_cadence.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom_host.h"
#include "core/psx_video_timing.h"
#include "debug/latency_ring.h"
#include "host/session/fast_forward.h"
#include "host/present/host_time.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "mods/runtime/host_enhancements.h"
#include "net/game/psx_netplay.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "sdl/psx_sdl.h"

double g_guest_frame_period_ms = kNtscFramePeriodMs;
double g_frame_period_ms = kNtscFramePeriodMs;
double g_host_refresh_hz = 0.0;
double g_host_refresh_max_hz = 0.0;
int g_host_refresh_display_idx = -2;
uint64_t g_host_refresh_last_probe_ms = 0;
int g_present_vsync_disabled = 0;
int g_netplay_vsync_forced_off = 0;
uint32_t g_video_timing_generation_seen = 0;

namespace {

int s_vsync_unreliable_cached = -1;

bool interpolation_on() { return g_frame_interpolation != 0; }

double guest_rate() { return g_guest_frame_period_ms > 0.0 ? 1000.0 / g_guest_frame_period_ms : 0.0; }

bool panel_matches_guest() {
  const double gr = guest_rate();
  return g_host_refresh_hz > 0.0 && g_guest_frame_period_ms > 0.0 &&
         std::fabs(g_host_refresh_hz - gr) <= 0.02 * gr;
}

double env_positive(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return 0.0;
  char* end = nullptr;
  const double d = std::strtod(v, &end);
  if (end == v || !std::isfinite(d) || d <= 0.0) return 0.0;
  return d;
}

}  // namespace

void sync_guest_cadence_to_video_standard() {
  const uint32_t gen = psx_video_timing_generation();
  if (gen == g_video_timing_generation_seen) return;
  g_video_timing_generation_seen = gen;
  if (g_mod_native_vblank_rate) return;
  const bool pal = psx_video_timing_is_pal() != 0;
  const double period = pal ? kPalFramePeriodMs : kNtscFramePeriodMs;
  if (g_guest_frame_period_ms == period) return;
  g_guest_frame_period_ms = period;
  g_frame_period_ms = period;
  std::printf("kestralon: guest video standard %s: pacing %.2f Hz\n", pal ? "PAL" : "NTSC",
              pal ? 50.0 : 59.94);
  std::fflush(stdout);
  if (sdl_window) {
    refresh_host_display_cadence(1, 1);
    log_present_cadence();
  }
  if (interpolation_on() && g_gl_active)
    gl_renderer_set_interpolation(g_frame_interpolation, g_frame_interpolation_blend,
                                  g_host_refresh_hz, g_frame_interpolation_fps,
                                  1000.0 / g_frame_period_ms);
}

void refresh_host_display_cadence(int apply_always, int force_probe) {
  int display = sdl_window ? psx_sdl_window_display(sdl_window) : -1;
  // Without a window (or a display for it) the primary display is probed.
  if (display < 0) display = psx_sdl_primary_display();
  const uint64_t now = psx_host_ticks_ms();
  if (!force_probe && display == g_host_refresh_display_idx && g_host_refresh_last_probe_ms != 0 &&
      now >= g_host_refresh_last_probe_ms && now - g_host_refresh_last_probe_ms <= 999)
    return;
  g_host_refresh_last_probe_ms = now ? now : 1;

  double rate = 0.0, maximum = 0.0;
  if (display >= 0) {
    PsxSdlDisplayMode mode;
    if (psx_sdl_current_display_mode(display, &mode)) rate = mode.refresh_hz;
    if (rate > 0.0) {
      maximum = rate;
      for (const PsxSdlDisplayMode& m : psx_sdl_fullscreen_display_modes(display))
        if (m.w == mode.w && m.h == mode.h && m.refresh_hz > maximum) maximum = m.refresh_hz;
    }
  }
  if (const double r = env_positive("PSX_HOST_REFRESH_HZ"); r > 0.0) rate = r;
  if (const double m = env_positive("PSX_HOST_REFRESH_MAX_HZ"); m > 0.0) maximum = m;
  g_host_refresh_max_hz = rate > maximum ? rate : maximum;

  if (display == g_host_refresh_display_idx && !apply_always &&
      std::fabs(rate - g_host_refresh_hz) <= 0.05)
    return;

  g_host_refresh_display_idx = display;
  g_host_refresh_hz = rate;
  g_frame_period_ms = g_guest_frame_period_ms;
  const double gr = guest_rate();
  if (rate > 0.0 && g_guest_frame_period_ms > 0.0 && std::fabs(rate - gr) <= 0.02 * gr) {
    g_frame_period_ms = 1000.0 / rate;
    std::printf("kestralon: sync-to-host-refresh: pacing to %.1f Hz panel (%.4f ms/frame)\n", rate,
                g_frame_period_ms);
  } else if (rate > 0.0) {
    std::printf("kestralon: host panel %.1f Hz does not match guest cadence; keeping %.2f Hz pacing\n",
                rate, gr);
  } else {
    std::printf("kestralon: host refresh unknown; keeping %.2f Hz pacing\n", gr);
  }
  std::fflush(stdout);
  apply_present_cadence();
}

int host_driver_vsync_decide(const char* trust, bool wsl_env, const char* proc_version) {
  if (trust && *trust && trust[0] != '0') return 0;
  if (wsl_env) return 1;
  if (proc_version && (std::strstr(proc_version, "Microsoft") || std::strstr(proc_version, "microsoft") ||
                       std::strstr(proc_version, "WSL") || std::strstr(proc_version, "wsl")))
    return 1;
  return 0;
}

int host_driver_vsync_unreliable() {
  if (s_vsync_unreliable_cached >= 0) return s_vsync_unreliable_cached;
  const bool wsl_env = std::getenv("WSL_INTEROP") || std::getenv("WSL_DISTRO_NAME");
  char version[512] = {};
  const char* text = nullptr;
  if (std::FILE* f = std::fopen("/proc/version", "rb")) {
    const size_t n = std::fread(version, 1, sizeof version - 1, f);
    version[n] = '\0';
    std::fclose(f);
    text = version;
  }
  s_vsync_unreliable_cached =
      host_driver_vsync_decide(std::getenv("PSX_TRUST_DRIVER_VSYNC"), wsl_env, text);
  return s_vsync_unreliable_cached;
}

int present_effective_swap_interval() {
  if (g_netplay_vsync_forced_off || psx_netplay_active() || interpolation_on() ||
      g_present_vsync_disabled || host_driver_vsync_unreliable())
    return 0;
  if (g_frame_period_ms > 0.0 && (g_video_vsync == 1 || g_video_vsync == -1) &&
      g_host_refresh_hz > 0.0 && g_host_refresh_hz >= 0.98 * (1000.0 / g_frame_period_ms))
    return g_video_vsync;
  return 0;
}

void apply_present_cadence() {
  const int interval = present_effective_swap_interval();
  if (g_gl_active) gl_renderer_set_swap_interval(interval);
  if (g_vk_active) vk_renderer_set_present_mode(interval);
  if (sdl_renderer) psx_sdl_set_render_vsync(sdl_renderer, interval != 0 ? 1 : 0);
  latency_ring_set_present_mode(interval);
}

int present_should_wall_pace() {
  if (interpolation_on() && g_gl_active && gl_renderer_interpolation_owns_cadence()) return 0;
  return g_frame_period_ms > 0.0 ? 1 : 0;
}

int psx_present_vsync_owns_cadence() {
  return (g_video_vsync == 1 || g_video_vsync == -1) && !g_present_vsync_disabled &&
         !host_driver_vsync_unreliable() && g_frame_period_ms > 0.0 && !interpolation_on() &&
         !g_netplay_vsync_forced_off && !psx_netplay_active() && panel_matches_guest();
}

void log_present_cadence() {
  const double p = g_frame_period_ms;
  bool step3 = false;
  if (g_video_vsync == 1 || g_video_vsync == -1) {
    if (g_present_vsync_disabled) {
      if (p > 0.0) {
        step3 = true;
      } else {
        std::printf("kestralon: present cadence: uncapped (no pacer, no vsync)\n");
        std::fflush(stdout);
        return;
      }
    } else if (!host_driver_vsync_unreliable() && p > 0.0 && !interpolation_on() &&
               !g_netplay_vsync_forced_off && !psx_netplay_active() && panel_matches_guest()) {
      std::printf("kestralon: present cadence: driver vsync (%.1f Hz panel; wall-clock cap %.4f ms/frame)\n",
                  g_host_refresh_hz, p);
      std::fflush(stdout);
      return;
    }
  }
  if (!step3) {
    if (p <= 0.0) {
      std::printf("kestralon: present cadence: uncapped (no pacer, no vsync)\n");
      std::fflush(stdout);
      return;
    }
    if (g_video_vsync == 0) {
      std::printf("kestralon: present cadence: wall-clock pacer (%.4f ms/frame)\n", p);
      std::fflush(stdout);
      return;
    }
  }
  if (interpolation_on() || g_netplay_vsync_forced_off)
    std::printf("kestralon: present cadence: wall-clock pacer (%.4f ms/frame)\n", p);
  else if (host_driver_vsync_unreliable())
    std::printf("kestralon: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (%s)\n", p,
                "under WSL");
  else if (present_effective_swap_interval() != 0)
    std::printf("kestralon: present cadence: wall-clock pacer (%.4f ms/frame); synchronized swaps on %.0f Hz panel\n",
                p, g_host_refresh_hz);
  else if (g_host_refresh_hz > 0.0)
    std::printf("kestralon: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel\n",
                p, g_host_refresh_hz);
  else
    std::printf("kestralon: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)\n",
                p);
  std::fflush(stdout);
}

void psx_display_timing_json(char* buffer, int size) {
  if (!buffer || size <= 0) return;
  SpuShadowInfo spu{};
  spu_shadow_get_info(&spu);
  char swaps[2048] = {};
  gl_renderer_swap_timing_json(swaps, static_cast<int>(sizeof swaps));
  const bool pal = psx_video_timing_is_pal() != 0;
  std::snprintf(buffer, static_cast<size_t>(size),
                "\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,\"vsync_requested\":%d,"
                "\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,\"spu_hq_enabled\":%d,"
                "\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,"
                "\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
                "\"fast_forward_toggle_mode\":%d,\"swaps\":{%s}",
                pal ? 1 : 0, pal ? 50.0 : 59.94, g_frame_period_ms > 0.0 ? 1000.0 / g_frame_period_ms : 0.0,
                g_host_refresh_hz, g_video_vsync, present_effective_swap_interval(),
                psx_present_vsync_owns_cadence(), s_presentation_fast_forward, spu.enabled, spu.proven,
                static_cast<unsigned long long>(spu.reverts), spu.correlation, spu.level_ratio, spu.gain,
                manual_fast_forward_multiplier(), g_fast_forward_toggle_mode, swaps);
}

int psx_game_mode_detect(const GameModeProbe* probe, const char** reason) {
  const char* local = nullptr;
  const char** why = reason ? reason : &local;
  if (!probe) {
    *why = "no environment";
    return 0;
  }
  if (probe->choice >= 0) {
    *why = probe->choice ? "--game-mode" : "--no-game-mode";
    return probe->choice ? 1 : 0;
  }
  if (probe->psx_game_mode && *probe->psx_game_mode) {
    *why = "PSX_GAME_MODE";
    return std::strcmp(probe->psx_game_mode, "0") == 0 ? 0 : 1;
  }
  if ((probe->xdg_current_desktop && std::strstr(probe->xdg_current_desktop, "gamescope")) ||
      (probe->gamescope_wayland_display && *probe->gamescope_wayland_display)) {
    *why = "gamescope session";
    return 1;
  }
  if (probe->steam_gamepad_ui && std::strcmp(probe->steam_gamepad_ui, "1") == 0) {
    *why = "Steam gamepad session";
    return 1;
  }
  *why = "desktop";
  return 0;
}

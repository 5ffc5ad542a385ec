// The widescreen projection refresh: keeps the GTE's display aspect, the
// field of view and the widescreen configuration in step with the display
// aspect and the widescreen state; and the plugins' display-aspect setters.
#include "host/present/widescreen_projection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "exec/fntrace.h"
#include "exec/gte.h"
#include "gpu/gpu.h"
#include "video/host_video_settings.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/psx_netplay.h"
#include "widescreen/local_viewport.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_mod.h"
#include "widescreen/ws_state.h"

// 0:0 equals no usable aspect, so the first engaged refresh cannot pass for unchanged.
int g_ws_projection_num = 0;
int g_ws_projection_den = 0;

void refresh_widescreen_projection() {
  // Until the game has started the picture is put back to 4:3 and widescreen disengaged. Mode -1
  // is never computed below, so a later engagement configures everything afresh.
  if (!fntrace_is_game_started() && g_ws_engaged) {
    g_ws_engaged = 0;
    g_ws_projection_mode = -1;
    gte_set_display_aspect(4, 3);
    gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
  }
  // The scale is passed as a ratio over 1000, so 1.25 becomes 1000 and 1250. The minimum of 1
  // keeps a tiny scale from rounding to zero. This runs before the engaged test, so it also
  // applies without widescreen.
  if (g_fov_scale > 0.0 && g_fov_scale != 1.0)
    gte_set_fov_scale(1000, std::max(1, static_cast<int>(std::lround(g_fov_scale * 1000.0))));
  else
    gte_set_fov_scale(1, 1);
  if (!g_ws_engaged) return;

  const bool netplay = psx_netplay_active() != 0;
  // A netplay local viewport that the session start turned on follows whose
  // half this window shows (the first port's the left one): the local port
  // is known only once the match has started, after the mod session set the
  // viewport up. Whether it is on is the session start's decision alone.
  if (netplay && ws_local_viewport_cfg) {
    // Port 1 gives slot 1, and any other value gives slot 0.
    const int slot = psx_netplay_local_port() == 1 ? 1 : 0;
    if (slot != ws_local_viewport_slot) gpu_ws_set_netplay_local_viewport(1, slot);
  }
  const bool own_projection = g_netplay_local_viewport == 1 && g_netplay_local_viewport_projection;
  // In a match whose local view has no projection of its own, the last frame's vertical split
  // decides this instead of g_ws_native_wide.
  const bool native_wide = (g_netplay_local_viewport == 1 && !g_netplay_local_viewport_projection && netplay)
                               ? gpu_last_frame_vertical_split_screen() != 0
                               : g_ws_native_wide != 0;
  int num = g_video_aspect_num, den = g_video_aspect_den;
  const bool is43 = num * 3 == den * 4;
  int mode;
  // Mode 1 gives the GTE the wide aspect, while 0 and 2 leave it at 4:3. A local view with its own
  // projection is tested first, so it gets mode 1 even when gpu_ws_local_view_only would choose 0.
  if (own_projection && !is43)
    mode = 1;
  else if (is43 || gpu_ws_local_view_only())
    mode = 0;
  else
    mode = native_wide ? 2 : 1;

  // Doubles the aspect for a vertically split match picture and reduces it: 16:9 becomes 32:9, and
  // 21:9 becomes 42:9, then 14:3. A disabled, 24-bit or empty display keeps the plain aspect.
  if (mode == 1 && netplay && gpu_last_frame_vertical_split_screen() && num * 3 > den * 4) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (!info.disabled && !info.depth24 && info.width > 1 && info.height != 0) {
      const long long wide = 2LL * num;
      const long long g = std::gcd(wide, static_cast<long long>(den));
      // The product is formed in 64 bits and must fit an int before it is narrowed.
      if (g > 0 && wide / g <= 0x7FFFFFFF) {
        num = static_cast<int>(wide / g);
        den = static_cast<int>(den / g);
      }
    }
  }

  // Only mode and aspect are compared. A change of anchor address or HUD value alone reaches
  // gpu_ws_configure once one of these differs or the stored mode is reset to -1.
  if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
  g_ws_projection_mode = mode;
  g_ws_projection_num = num;
  g_ws_projection_den = den;
  if (mode == 1)
    gte_set_display_aspect(num, den);
  else
    gte_set_display_aspect(4, 3);
  gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void psx_ws_set_native_wide(int on) {
  g_ws_native_wide = on ? 1 : 0;
  // Defeats the unchanged test, so the GTE and GPU are configured again even if the same mode
  // results.
  g_ws_projection_mode = -1;
  refresh_widescreen_projection();
}

int psx_ws_get_native_wide() { return g_ws_native_wide; }

namespace {
bool aspect_valid(unsigned num, unsigned den) {
  // 4:3 itself passes with 12 against 12, while 5:4 fails with 15 against 16.
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}
}  // namespace

int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
  if (!aspect_valid(num, den)) {
    std::fprintf(stderr, "kestralon: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  g_video_aspect_num = static_cast<int32_t>(num);
  g_video_aspect_den = static_cast<int32_t>(den);
  // A fixed aspect cancels the adaptive view, so a caller wanting both must set the fixed one
  // first.
  g_ws_adaptive_view = 0;
  std::printf("kestralon: mod selected fixed display aspect %u:%u\n", num, den);
  return 1;
}

int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den) {
  // Tested before aspect_valid, which would reject the zeros that mean no limit.
  if (max_num == 0 && max_den == 0) {
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
    std::printf("kestralon: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                "limit)\n",
                g_video_aspect_num, g_video_aspect_den);
    return 1;
  }
  if (!aspect_valid(max_num, max_den)) {
    std::fprintf(stderr, "kestralon: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
    return 0;
  }
  // Stores just the limit; the current aspect stays as the starting point.
  g_ws_adaptive_max_num = static_cast<int>(max_num);
  g_ws_adaptive_max_den = static_cast<int>(max_den);
  g_ws_adaptive_view = 1;
  std::printf("kestralon: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
              g_video_aspect_num, g_video_aspect_den, max_num, max_den);
  return 1;
}

void apply_netplay_local_viewport_aspect(bool netplay) {
  if (!netplay || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect < 1 ||
      g_netplay_local_viewport_aspect > 4) {
    gpu_ws_set_netplay_local_viewport(0, 0);
    return;
  }
  gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
  switch (g_netplay_local_viewport_aspect) {
    case 1:
      psx_mod_set_fixed_display_aspect(16, 9);
      break;
    case 2:
      psx_mod_set_fixed_display_aspect(21, 9);
      break;
    case 3:
      // The order matters: the fixed call sets 16:9 and clears the adaptive flag, then the
      // adaptive call sets it again with 21:9 as the limit.
      psx_mod_set_fixed_display_aspect(16, 9);
      psx_mod_set_adaptive_display_aspect(21, 9);
      break;
    default: {
      // Compares ratios, so 7:3 also counts as 21:9 (63 against 63).
      const bool wide21 = g_video_aspect_num * 9 == g_video_aspect_den * 21;
      psx_mod_set_fixed_display_aspect(wide21 ? 21 : 16, 9);
      break;
    }
  }
}

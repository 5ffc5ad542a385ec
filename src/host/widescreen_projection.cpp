// The widescreen projection refresh (GTE aspect, field of view and the
// widescreen configuration) is not built yet (a seam: the projection stays
// 4:3); the plugins' display-aspect setters are.
#include "host/widescreen_projection.h"

void refresh_widescreen_projection() {}

#include <cstdio>

#include "host/video/host_video_settings.h"
#include "net/game/netplay_host_frame.h"
#include "render/wide/local_viewport.h"
#include "render/wide/ws_host.h"
#include "render/wide/ws_mod.h"

namespace {
// Compares with 4:3 by cross-multiplying, so no rounding enters: 16:9 gives 48 against 36 and
// passes, 5:4 gives 15 against 16 and fails. The range tests come first and keep the products
// small.
bool aspect_valid(unsigned num, unsigned den) {
  return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}
}  // namespace

// Checks before it writes, so a rejected aspect leaves the settings as they were. An accepted one
// also ends adaptive mode; the adaptive limits keep their values.
int psx_mod_set_fixed_display_aspect(unsigned num, unsigned den) {
  if (!aspect_valid(num, den)) {
    std::fprintf(stderr, "kestralon: mod rejected invalid display aspect %u:%u\n", num, den);
    return 0;
  }
  g_video_aspect_num = static_cast<int32_t>(num);
  g_video_aspect_den = static_cast<int32_t>(den);
  g_ws_adaptive_view = 0;
  std::printf("kestralon: mod selected fixed display aspect %u:%u\n", num, den);
  return 1;
}

// The current aspect is left alone and serves as the starting one. Only 0:0 means no limit; a
// single zero, as in 21:0, falls through to the check and is rejected.
int psx_mod_set_adaptive_display_aspect(unsigned max_num, unsigned max_den) {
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
    // Without a usable local viewport the published one is cleared and the display aspect is not
    // touched.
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
      // The fixed call comes first because it switches adaptive mode off; it sets the 16:9 start,
      // and the next call turns adaptive on with a 21:9 limit.
      psx_mod_set_fixed_display_aspect(16, 9);
      psx_mod_set_adaptive_display_aspect(21, 9);
      break;
    default: {
      // Setting 4 keeps an aspect equal to 21:9 and turns any other into 16:9. The products avoid
      // division: 21:9 gives 189 on both sides, and 7:3 gives 63 on both, so it counts as 21:9
      // too.
      const bool wide21 = g_video_aspect_num * 9 == g_video_aspect_den * 21;
      psx_mod_set_fixed_display_aspect(wide21 ? 21 : 16, 9);
      break;
    }
  }
}

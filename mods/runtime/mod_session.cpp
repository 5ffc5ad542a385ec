// The session requests of plugins, and the switch that shows the effective
// disc to the CD-ROM.
#include "mods/runtime/mod_session.h"

#include "mods/runtime/mod_runtime_state.h"

#include <cstdio>

// Keeps plugins' session requests in globals, where -1 or an empty string means that nothing was
// asked. The setters check their arguments before they store anything, so a refused call leaves
// the earlier request standing, while an accepted one replaces it. The disc patch switch is
// different: it sets a flag in the shared runtime state.
int32_t g_mod_load_wall_multiplier = -1;
int32_t g_mod_load_release_frames = -1;
int32_t g_mod_disc_speed_divisor = -1;
int32_t g_mod_disc_instant_rate = -1;
int32_t g_auto_skip_fmv = 0;
std::string g_mod_bezel_artwork;

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
  if (multiplier > 1024 || release_frames > 60) {
    std::fprintf(stderr, "kestralon: mod rejected load acceleration (multiplier %u, release frames %u)\n", multiplier,
                 release_frames);
    std::fflush(stderr);
    return 0;
  }
  // The limits above keep both values far inside int32_t, so the casts cannot produce -1, the mark
  // for no request.
  g_mod_load_wall_multiplier = static_cast<int32_t>(multiplier);
  g_mod_load_release_frames = static_cast<int32_t>(release_frames);
  return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
  // A non-zero divisor wins and the budget is ignored: (4, 100) stores 4 and -1, (0, 100) stores 0
  // and 100, and (0, 0) is refused.
  if (divisor >= 1 && divisor <= 1024) {
    g_mod_disc_speed_divisor = static_cast<int32_t>(divisor);
    g_mod_disc_instant_rate = -1;
    return 1;
  }
  if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
    g_mod_disc_speed_divisor = 0;
    g_mod_disc_instant_rate = static_cast<int32_t>(instant_budget);
    return 1;
  }
  std::fprintf(stderr, "kestralon: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor, instant_budget);
  std::fflush(stderr);
  return 0;
}

int psx_mod_set_auto_skip_fmv(int32_t value) {
  if (value != 0 && value != 1) {
    std::fprintf(stderr, "kestralon: mod rejected invalid auto-skip-FMV value %d\n", value);
    std::fflush(stderr);
    return 0;
  }
  g_auto_skip_fmv = value;
  std::printf("kestralon: mod %s automatic FMV skipping\n", value ? "enabled" : "disabled");
  std::fflush(stdout);
  return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
  if (!path || !*path) {
    std::fprintf(stderr, "kestralon: mod rejected empty bezel artwork path\n");
    std::fflush(stderr);
    return 0;
  }
  g_mod_bezel_artwork = path;
  std::printf("kestralon: mod selected bezel artwork %s\n", path);
  std::fflush(stdout);
  return 1;
}

// Leaves g_auto_skip_fmv alone: it is a plain 0 or 1 with no value for none, so a mod's choice
// outlasts this call.
void mod_session_requests_reset() {
  g_mod_load_wall_multiplier = -1;
  g_mod_load_release_frames = -1;
  g_mod_disc_speed_divisor = -1;
  g_mod_disc_instant_rate = -1;
  g_mod_bezel_artwork.clear();
}

void mod_runtime_enable_disc_patches() { KestralonV4::state().disc_patches_enabled = true; }

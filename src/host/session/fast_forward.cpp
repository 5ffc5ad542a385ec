/*
 * Works out the fast-forward rate and flips the latch that locks it on. The environment is
 * consulted first and the stored preference is the fallback, clamped on each read, so the raw
 * global may hold any value.
 */
#include "host/session/fast_forward.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "menu/host_osd.h"

double g_fast_forward_preference = 4.0;
int g_fast_forward_toggle_mode = 0;
int g_manual_turbo_latched = 0;
int s_presentation_fast_forward = 0;

int psx_presentation_fast_forward() { return s_presentation_fast_forward; }

double psx_fast_forward_preference(double value) {
  if (!std::isfinite(value)) return 4.0;
  if (value < 1.0) return 1.0;
  if (value > 5.0) return 5.0;
  // Rounds to the nearest tenth: 2.34 becomes 23.9, floors to 23 and gives 2.3.
  return std::floor(value * 10.0 + 0.5) / 10.0;
}

double manual_fast_forward_multiplier() {
  // Read at every call: a tool may change it while the game runs.
  const char* speed = std::getenv("PSX_FAST_FORWARD_SPEED");
  if (speed && *speed) {
    if (std::strcmp(speed, "max") == 0 || std::strcmp(speed, "MAX") == 0 ||
        std::strcmp(speed, "0") == 0)
      return -1.0;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(speed, &end);
    // The whole text must be a number in range, so "3x" or "20" falls through to the preference.
    if (end != speed && *end == '\0' && errno == 0 && std::isfinite(v) && v >= 1.0 && v <= 16.0)
      return std::floor(v * 10.0 + 0.5) / 10.0;
  }
  return psx_fast_forward_preference(g_fast_forward_preference);
}

void fast_forward_toggle_flip() {
  const bool was = g_manual_turbo_latched != 0;
  g_manual_turbo_latched = was ? 0 : 1;
  if (was) {
    host_osd_push("Fast forward: off", 900);
    return;
  }
  // Reached only when switching on, so the message shows the rate now in force.
  const double mult = manual_fast_forward_multiplier();
  char text[64];
  if (mult < 0)
    std::snprintf(text, sizeof text, "Fast forward: max (locked)");
  else
    std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", mult);
  host_osd_push(text, 900);
}

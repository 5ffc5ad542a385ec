/*
 * Keeps up to eight SDL gamepads open between frames and answers questions about them by id. A
 * poll lists what SDL reports, opens a handle for a new pad in a free slot of s_open, matches the
 * gyroscopes to the request and then closes slots whose pad is not in the list. The rest and
 * button queries read through those handles, so a pad must have been opened by a poll before they
 * can see it.
 */
#include "launcher/host/launcher_input.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/psx_sdl_launcher.h"

namespace {

struct OpenPad {
  uint32_t id;
  PsxSdlGamepad* pad;
  int32_t gyro_on;
};
OpenPad s_open[8];

OpenPad* find(uint32_t id) {
  for (OpenPad& s : s_open)
    if (s.pad && s.id == id) return &s;
  return nullptr;
}

// The gyroscope goes off first because that call needs the open handle. Resetting the slot nulls
// pad, which is what marks it free.
void close_slot(OpenPad& s) {
  if (s.gyro_on) psx_sdl_gamepad_set_gyro(s.pad, false);
  psx_sdl_gamepad_close(s.pad);
  s = OpenPad{};
}

}  // namespace

int32_t launcher_input_poll(LauncherGamepadInfo* out, int32_t max, int32_t want_gyro) {
  if (!out || max < 1) return 0;
  const int n = max < 8 ? max : 8;
  std::memset(out, 0, sizeof(LauncherGamepadInfo) * static_cast<size_t>(n));
  PsxSdlJoystickInfo js[64];
  const int total = psx_sdl_joysticks(js, 64);
  int count = 0;
  for (int i = 0; i < total && i < 64 && count < n; ++i) {
    if (!js[i].gamepad || js[i].instance < 0) continue;
    LauncherGamepadInfo& g = out[count++];
    // SDL 2 numbers its first device 0, which would read as "no pad":
    // the listed id is the instance id plus one.
    g.id = static_cast<uint32_t>(js[i].instance) + 1;
    const std::string name = psx_sdl_gamepad_name_for_instance(js[i].instance);
    std::snprintf(g.name, sizeof g.name, "%s", name.empty() ? "Gamepad" : name.c_str());
    std::snprintf(g.guid, sizeof g.guid, "%s", js[i].guid);
    OpenPad* slot = find(g.id);
    if (!slot) {
      for (OpenPad& s : s_open)
        if (!s.pad) {
          s.pad = psx_sdl_gamepad_open(js[i].instance);
          if (s.pad) {
            s.id = g.id;
            s.gyro_on = 0;
            slot = &s;
            const std::string map = psx_sdl_gamepad_mapping(s.pad);
            std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", g.id,
                         g.name[0] ? g.name : "Gamepad", g.guid[0] ? g.guid : "unknown", map.c_str());
          }
          // One free slot is tried per pad. If opening fails the slot stays free, and the next
          // poll tries again.
          break;
        }
    }
    // The pad stays in the list without a handle, with gyro_valid 0.
    if (!slot) continue;
    if (want_gyro) {
      if (!slot->gyro_on && psx_sdl_gamepad_has_gyro(slot->pad) && psx_sdl_gamepad_set_gyro(slot->pad, true))
        slot->gyro_on = 1;
      float v[3];
      if (slot->gyro_on && psx_sdl_gamepad_gyro(slot->pad, v)) {
        g.gyro_valid = 1;
        g.gyro_z = v[2];
      }
    } else if (slot->gyro_on) {
      psx_sdl_gamepad_set_gyro(slot->pad, false);
      slot->gyro_on = 0;
    }
  }
  // Closing comes after opening, so with all eight slots taken a replacement pad gets its handle
  // one poll later.
  for (OpenPad& s : s_open) {
    if (!s.pad) continue;
    bool listed = false;
    for (int i = 0; i < count; ++i) listed = listed || out[i].id == s.id;
    if (!listed) close_slot(s);
  }
  return count;
}

// An unknown id counts as at rest, so a caller waiting for release is not held up by an unplugged
// pad.
int32_t launcher_input_gamepad_at_rest(uint32_t id) {
  OpenPad* s = find(id);
  if (!s) return 1;
  for (int b = 0; b < 26; ++b)
    if (psx_sdl_gamepad_button(s->pad, b)) return 0;
  for (int a = 0; a < 6; ++a) {
    const int v = psx_sdl_gamepad_axis(s->pad, a);
    if (v >= 8000 || v <= -8000) return 0;
  }
  return 1;
}

uint32_t launcher_input_gamepad_button_mask(uint32_t id) {
  OpenPad* s = find(id);
  if (!s) return 0;
  uint32_t mask = 0;
  for (int b = 0; b < 26; ++b)
    if (psx_sdl_gamepad_button(s->pad, b)) mask |= 1u << b;
  return mask;
}

void launcher_input_shutdown() {
  for (OpenPad& s : s_open)
    if (s.pad) close_slot(s);
}

#include "debug/debug_pad_override.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_input_route.h"
#include "debug/debug_route_file.h"
#include "debug/input_update_audit.h"
#include "debug/debug_server.h"

namespace {

DebugPadOverrides s_pad;

// An override with a frame count is returned on exactly that many calls: the
// call that takes the count from 1 to 0 still returns the word and clears it.
int take_word(int32_t* word, int32_t* frames) {
  const int32_t w = *word;
  if (w < 0) return w;
  if (*frames > 0) {
    if (--*frames == 0) *word = -1;
  }
  return w;
}

}  // namespace

DebugPadOverrides& debug_pad_overrides() { return s_pad; }

// A running input route answers for its port ahead of the ordinary
// override; a route file answers alone.
int debug_server_get_input_override() {
  if (debug_route_file_mode()) return debug_route_file_take_port1();
  int word = -1;
  if (debug_input_route_take(1, &word)) return word;
  return take_word(&s_pad.input_override, &s_pad.input_frames);
}

int debug_server_get_input_override_port2() {
  if (debug_route_file_mode()) return debug_route_file_take_port2();
  int word = -1;
  if (debug_input_route_take(2, &word)) return word;
  return take_word(&s_pad.input_override_p2, &s_pad.input_frames_p2);
}

// The input-update audit of a route file decides the word a port-1 poll
// sees.
uint16_t debug_server_update_poll(int port, uint16_t buttons, int non_digital) {
  return input_update_audit_poll(port, buttons, non_digital);
}

int debug_server_input_override_active() {
  return (s_pad.input_override >= 0 || s_pad.axis_override || s_pad.host_layer) ? 1 : 0;
}

int debug_server_get_input_override_extra(int idx) {
  if (idx < 2 || idx > 7 || !s_pad.extra_active[idx]) return -1;
  const int w = s_pad.extra_buttons[idx];
  if (s_pad.extra_frames[idx] > 0 && --s_pad.extra_frames[idx] == 0) s_pad.extra_active[idx] = 0;
  return w;
}

int debug_server_get_axis_override(uint8_t out[4]) {
  if (!s_pad.axis_override) return 0;
  if (out) std::memcpy(out, s_pad.axis_st, 4);
  return 1;
}

int debug_server_get_host_pad(uint16_t* buttons, uint8_t* axes, uint8_t* lt, uint8_t* rt) {
  if (!s_pad.host_layer) return 0;
  if (buttons) *buttons = s_pad.host_buttons;
  if (axes) std::memcpy(axes, s_pad.host_axes, 4);
  if (lt) *lt = s_pad.host_lt;
  if (rt) *rt = s_pad.host_rt;
  return 1;
}

int debug_server_get_pad_type_override() { return s_pad.pad_type_override; }

int debug_server_get_pad_connected_override(int idx) {
  return (idx == 0 || idx == 1) ? s_pad.pad_connected_override[idx] : -1;
}

int debug_server_get_trigger_override(int* lt, int* rt) {
  if (!s_pad.trigger_override) return 0;
  if (lt) *lt = s_pad.trigger_lt;
  if (rt) *rt = s_pad.trigger_rt;
  return 1;
}

void debug_pad_apply_initial_pad_type() {
  const char* v = std::getenv("PSX_DEBUG_INITIAL_PAD_TYPE");
  if (!v || !*v) return;
  char* end = nullptr;
  const long type = std::strtol(v, &end, 0);
  if (*end != '\0' || type < 0 || type > 2) {
    std::fprintf(stderr, "kestralon: invalid PSX_DEBUG_INITIAL_PAD_TYPE='%s' (expected 0, 1, or 2)\n",
                 v);
    return;
  }
  s_pad.pad_type_override = static_cast<int32_t>(type);
  s_pad.input_override = 0xFFFF;
  s_pad.input_frames = 0;
  s_pad.axis_override = 1;
  std::memset(s_pad.axis_st, 0x80, 4);
  std::printf("kestralon: debug cold-boot pad type=%ld\n", type);
}

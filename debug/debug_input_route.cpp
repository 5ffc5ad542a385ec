// The debug server's input routes (command routes).
#include "debug/debug_input_route.h"

#include "core/guest_trace.h"
#include "debug/debug_route_file.h"

namespace {

// One pad word and the number of deliveries it lasts. The countdown in debug_input_route_take
// works only from a value above 0, so a step of 0 frames would hold its word until the route is
// stopped or started anew.
struct Step {
  uint32_t frames;
  uint16_t buttons;
};

Step s_input_route[kInputRouteCommandSteps];
uint32_t s_input_route_count = 0;
uint32_t s_input_route_index = 0;
uint32_t s_input_route_remaining = 0;
int s_input_route_active = 0;
uint32_t s_input_route_port = 1;
int s_input_route_wait_load = 0;
uint64_t s_input_route_start_frame = 0;

}  // namespace

int debug_input_route_append(uint32_t frames, uint16_t buttons) {
  if (s_input_route_count >= kInputRouteCommandSteps) return 0;
  s_input_route[s_input_route_count++] = {frames, buttons};
  return 1;
}

// A frame that is not ahead is stored as 0, meaning at once: at frame 500, 600 waits for frame 600
// while 400 starts right away. With no steps stored the route delivers nothing, since index 0 is
// not below count 0.
void debug_input_route_start(uint32_t port, uint64_t at_frame, int after_load) {
  s_input_route_port = port;
  s_input_route_index = 0;
  s_input_route_remaining = s_input_route[0].frames;
  s_input_route_start_frame = at_frame > s_frame_count ? at_frame : 0;
  s_input_route_wait_load = after_load ? 1 : 0;
  s_input_route_active = 1;
}

void debug_input_route_stop() {
  debug_route_file_stop();
  s_input_route_active = 0;
  s_input_route_wait_load = 0;
  s_input_route_remaining = 0;
}

void debug_input_route_clear() {
  debug_input_route_stop();
  s_input_route_count = 0;
  s_input_route_index = 0;
}

void debug_input_route_status(DebugInputRouteStatus* out) {
  if (debug_route_file_mode()) {
    debug_route_file_status(out);
    return;
  }
  *out = {s_input_route_active,    s_input_route_count,     s_input_route_port,       s_input_route_wait_load,
          s_input_route_index,     s_input_route_remaining, s_input_route_start_frame};
}

// The start frame is dropped too, because debug_input_route_take would otherwise still hold the
// route back until that frame.
void debug_input_route_note_load() {
  if (!s_input_route_active || !s_input_route_wait_load || s_input_route_count == 0) return;
  s_input_route_wait_load = 0;
  s_input_route_index = 0;
  s_input_route_remaining = s_input_route[0].frames;
  s_input_route_start_frame = 0;
}

int debug_input_route_take(uint32_t port, int* word) {
  if (!s_input_route_active || port != s_input_route_port || s_input_route_index >= s_input_route_count ||
      s_input_route_wait_load || s_frame_count < s_input_route_start_frame)
    return 0;
  *word = s_input_route[s_input_route_index].buttons;
  // With 3 frames left, three calls return the same word, and the third also loads the next step.
  // The word was read before this, so the last frame of a step still gets its own buttons.
  if (s_input_route_remaining > 0 && --s_input_route_remaining == 0) {
    if (++s_input_route_index < s_input_route_count) {
      s_input_route_remaining = s_input_route[s_input_route_index].frames;
    } else {
      s_input_route_active = 0;
    }
  }
  return 1;
}


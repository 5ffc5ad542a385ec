#pragma once
// The debug server's input routes: a timed list of pad words (up to 4096
// steps of a word held for a number of frames) that a client builds with
// input_route_append and plays on port 1 or 2 with input_route_start, from
// a frame number or after the next savestate load. The port's accessor
// (debug_server_get_input_override(_port2)) takes the route's word once per
// frame ahead of the port's ordinary override. Emulator thread only.

#include <cstdint>
#include <cstdio>

inline constexpr uint32_t kInputRouteCommandSteps = 4096;

struct DebugInputRouteStatus {
  int active;
  uint32_t steps;
  uint32_t port;
  int waiting_for_load;
  uint32_t index;
  uint32_t remaining;
  uint64_t start_frame;
};

// Appends a step: 1 done, 0 the route is full (the caller checks activity
// and the ranges first).
int debug_input_route_append(uint32_t frames, uint16_t buttons);
// Starts the stored route on `port` (1 or 2): from `at_frame` when that lies
// ahead of the frame count, or once a savestate load is noted (`after_load`).
void debug_input_route_start(uint32_t port, uint64_t at_frame, int after_load);
// Stops it (steps and index kept); clears it (steps gone).
void debug_input_route_stop();
void debug_input_route_clear();
void debug_input_route_status(DebugInputRouteStatus* out);
// A savestate load was noted: a waiting route starts from its first step.
void debug_input_route_note_load();
// The accessor's share: 1 and the route's word for this frame of `port`
// (advancing the route), or 0 when the route does not deliver now.
int debug_input_route_take(uint32_t port, int* word);

// The route frames delivered from a route file (debug_route_file.h).
int debug_server_input_route_consumed();


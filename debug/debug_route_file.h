#pragma once
// Route files played by the debug server: a PSXRTI1 (digital), PSXRTI2
// (DualShock) or PSXRTI3 route preloaded by a host before the first frame
// (debug_server_preload_input_route). The route then answers port 1's
// accessor every frame ("file mode"), and, when the input-route observer is
// on, every delivery is checked against what the serial port holds one frame
// later. The files are read by the input-route session's own readers and the
// observer is the session's, from the table the state library publishes when
// its links are installed (state/state_debug_link.h). Emulator thread only.

#include <cstdint>
#include <cstdio>

#include "state/state_debug_link.h"

// The largest route file the preload opens (bytes).
inline constexpr uint64_t kDebugRouteFileMaxBytes = 28ull + 16777216ull + 12ull * 4000000ull;

// 1 when a route file was loaded and armed, else 0 (the reason on standard
// error). Only before the first frame, and only with no route stored.
int debug_server_preload_input_route(const char* path);
// Repositions a running file route (not a two-pad one) to `consumed`
// delivered frames; 0 when none runs or in two-pad mode.
int debug_server_seek_input_route(uint32_t consumed);
// DualShock route mode: writes port 1's buttons, sticks and Analog button of
// this frame to the serial port and returns 1; 0 outside that mode.
int debug_server_apply_dualshock_input(int buttons);

// For the accessors and the route commands: whether a file route is loaded;
// this frame's port-1 and port-2 words; its state for input_route_status;
// stop (the ordinary overrides answer again).
int debug_route_file_mode();
// 1 while a digital (one- or two-pad) route file plays: the pad sampling
// then drives port 1 as a digital pad with exactly the route's words.
int debug_route_file_owns_ports();
int debug_route_file_take_port1();
int debug_route_file_take_port2();
struct DebugInputRouteStatus;
void debug_route_file_status(DebugInputRouteStatus* out);
void debug_route_file_stop();

// Tests only: forget the loaded route.
void debug_route_file_reset_for_tests();

#pragma once
// Input routes (tool-assisted runs) as the host frame and host input reach
// them.

#include <cstdint>

// The route's boundary at the start of a host frame: 0 or more when the route
// has finished (the process then exits with that code), -1 otherwise.
int input_route_session_boundary();
// The port-1 pad word the route forces this frame; -1 when none.
int input_route_session_release_override();
bool input_route_session_owns_ports();
bool input_route_session_preserves_ports_on_refresh();
// The route takes port 1's override word for its DualShock stream.
bool input_route_session_release_dualshock(int word);
// A digital port-2 stream's word this frame.
bool input_route_session_release_port2(uint16_t* word);
// The route has reached its last frame and only observes.
int input_route_observer_terminal_frame();
// The replay session's state: 0 idle, 1 recording armed, 2 recording, 3 and
// 4 playing.
uint32_t replay_session_state();

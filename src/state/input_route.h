#pragma once
// The input-route and replay boundaries as the host frame reaches them.

#include <cstdint>

// The route's boundary at the start of a host frame: 0 or more when the route
// has finished (the process then exits with that code), -1 otherwise.
int input_route_session_boundary();
// The port-1 pad word the route forces this frame; -1 when none.
int input_route_session_release_override();
// The replay session's state: 0 idle, 1 recording armed, 2 recording, 3 and
// 4 playing.
int replay_session_state();

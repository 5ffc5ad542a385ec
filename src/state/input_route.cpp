// Seam: input routes and replays are not built yet; no route is armed and the
// replay session stays idle.
#include "state/input_route.h"

int input_route_session_boundary() { return -1; }
int input_route_session_release_override() { return -1; }
int replay_session_state() { return 0; }

// Seam: input routes are not built yet; no route is armed, none owns a port
// and none is observed.
#include "state/input_route.h"

int input_route_session_boundary() { return -1; }
int input_route_session_release_override() { return -1; }
bool input_route_session_owns_ports() { return false; }
bool input_route_session_preserves_ports_on_refresh() { return false; }
bool input_route_session_release_dualshock(int) { return false; }
bool input_route_session_release_port2(uint16_t*) { return false; }
int input_route_observer_terminal_frame() { return 0; }

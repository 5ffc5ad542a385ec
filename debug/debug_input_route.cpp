// Seam: the debug server's input routes are not built yet; no route is ever
// loaded, so none has been played to its end.
#include "debug/debug_input_route.h"

int debug_server_input_route_consumed() { return 0; }

// Seam: the debug server's input routes are not built yet; no route is ever
// loaded, so none has been played to its end.
#include "debug/debug_input_route.h"

int debug_server_input_route_consumed() { return 0; }

// Seam: the debug server records no RAM writes yet, so the record is an
// empty list.
void debug_server_dump_watched_writes(std::FILE* stream, const uint32_t*, uint32_t) {
  if (stream) std::fputs("[]\n", stream);
}

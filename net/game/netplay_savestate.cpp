// Seam: netplay matches are not built yet. This side is never a host, and a
// synced save or load cannot be posted.
#include "net/game/netplay_savestate.h"

int psx_netplay_is_host() { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }

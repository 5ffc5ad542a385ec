// Seam: netplay is not built yet, so no session is ever active.
#include "net/game/psx_netplay.h"

int psx_netplay_active() { return 0; }
void psx_netplay_pump() {}
unsigned psx_netplay_rb_sticky_bb_pc() { return 0; }

// Seam: netplay and the self-check are not built yet, so no session or
// self-check is ever active and there is nothing to snapshot or recover.
#include "net/game/psx_netplay.h"

int g_psx_netplay_session_attached = 0;
int psx_netplay_active() { return 0; }
void psx_netplay_pump() {}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_selfcheck_enabled() { return 0; }
void psx_selfcheck_poll(CPUState*, uint32_t) {}
unsigned psx_netplay_rb_sticky_bb_pc() { return 0; }

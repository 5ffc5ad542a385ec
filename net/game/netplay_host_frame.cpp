// Seam: the game-side netplay driver is not built yet; no match runs, so
// there is no tick to end, nothing re-simulates, nothing waits to be resumed,
// the tip never holds, there is nothing to catch up and there is no local view.
#include "net/game/netplay_host_frame.h"

void psx_netplay_finish_frame() {}
void psx_selfcheck_flush_load() {}
int psx_netplay_is_resimulating() { return 0; }
int psx_selfcheck_resim_active() { return 0; }
int psx_netplay_in_load_barrier() { return 0; }
int psx_netplay_local_view(int, int, int*, int*, int*, int*) { return 0; }
int psx_netplay_local_port() { return -1; }
unsigned long long psx_netplay_rb_take_replay_ticks() { return 0; }
void psx_netplay_rb_flush_resume() {}
int psx_netplay_rb_tip_holding() { return 0; }
int psx_netplay_catchup_budget() { return 0; }
void psx_netplay_catchup_consume_frame() {}
unsigned psx_netplay_rb_confirmed_remaining() { return 0; }
int psx_netplay_rb_fmv_media_active() { return 0; }
unsigned psx_netplay_rb_episode_target() { return 0; }

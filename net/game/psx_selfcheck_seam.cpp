// Seam: the rollback self-check is not built yet. It never arms, so it is in
// no phase, owns no pads, replays no input, masks nothing, records nothing and
// has no load to flush.
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_pad_io.h"

int psx_selfcheck_enabled() { return 0; }
void psx_selfcheck_poll(CPUState*, uint32_t) {}
void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}
void psx_selfcheck_flush_load() {}
int psx_selfcheck_resim_active() { return 0; }
bool psx_selfcheck_input_locked() { return false; }
bool psx_selfcheck_mash_override(uint16_t*) { return false; }
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
int psx_selfcheck_replay_input() { return 0; }
void psx_selfcheck_finish_frame(int) {}

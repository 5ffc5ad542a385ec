// The self-check and the start trace are not built yet: the self-check never
// owns the pads or replays input, and no trace is on. (Writing pads into the
// serial port lives with the port, input/psx_net_pad.cpp.)
#include "net/game/psx_pad_io.h"

int psx_netplay_input_player() { return 0; }

bool psx_selfcheck_input_locked() { return false; }
bool psx_selfcheck_mash_override(uint16_t*) { return false; }
void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, int) {}
int psx_selfcheck_replay_input() { return 0; }
void psx_selfcheck_finish_frame(int) {}

bool psx_start_bisect_enabled() { return false; }
void psx_start_bisect_log(const char*, long, long, long, long, long, long, long, long) {}
bool psx_start_consumer_enabled() { return false; }
void psx_start_consumer_note(int, unsigned, uint16_t) {}
unsigned psx_start_consumer_offline_frame() { return 0; }

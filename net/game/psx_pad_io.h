#pragma once
// Pads as netplay, the self-check and the start trace exchange them with the
// serial port and the host's pad sampling.

#include <cstdint>

#include "input/psx_net_pad.h"

// Writing pads into the serial port (psx_pad_update_input,
// psx_pad_apply_to_sio) is in input/psx_net_pad.h.

// The local input player's seat index.
int psx_netplay_input_player();

// The netplay self-check: whether it owns the pads, its button masher (true
// with this frame's word written), the pads it records, whether it replays
// recorded input this frame, and its frame end.
bool psx_selfcheck_input_locked();
bool psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type);
int psx_selfcheck_replay_input();
void psx_selfcheck_finish_frame(int more_than_two_pads);

// Start tracing: whether it is on and one trace line; the start consumer's
// switch, its Start-edge notes and its offline frame numbers.
bool psx_start_bisect_enabled();
void psx_start_bisect_log(const char* label, long a, long b, long c, long d, long e, long f, long g, long h);
bool psx_start_consumer_enabled();
void psx_start_consumer_note(int slot, unsigned frame, uint16_t buttons);
unsigned psx_start_consumer_offline_frame();

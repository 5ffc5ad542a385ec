#pragma once
// Pads as netplay, the self-check and the start trace exchange them with the
// serial port and the host's pad sampling.

#include <cstdint>

#include "input/psx_net_pad.h"

// Writing pads into the serial port (psx_pad_update_input,
// psx_pad_apply_to_sio) is in input/psx_net_pad.h.

// The local input player's seat index (0 without a match).
int psx_netplay_input_player();

// Netplay's pads: a pad is normalised wherever it enters (valid 1, a type
// above 3 digital, a digital pad's sticks centred, analog sticks within
// 0x69..0x97 snapped to 0x80; a NeGcon only its twist).
void psx_netplay_normalize_pad(PsxNetPad* pad);
// The pad last applied to a slot for the current tick (1 with it).
int psx_netplay_sim_pad(int slot, PsxNetPad* out);
// After a rollback snapshot load: keeps the local player's held buttons.
void psx_netplay_on_rb_snap_loaded();

// The netplay self-check: whether it owns the pads, its button masher (true
// with this frame's word written), the pads it records, whether it replays
// recorded input this frame, and its frame end.
bool psx_selfcheck_input_locked();
bool psx_selfcheck_mash_override(uint16_t* word);
void psx_selfcheck_note_pad(int port, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int type);
int psx_selfcheck_replay_input();
void psx_selfcheck_finish_frame(int more_than_two_pads);

// Start tracing (PSX_START_BISECT and its switches, PSX_START_CONSUMER):
// whether it is on and one trace line; the start consumer's switch, its
// Start-edge notes and its offline frame numbers.
bool psx_start_bisect_enabled();
void psx_start_bisect_log(const char* label, long a, long b, long c, long d, long e, long f, long g, long h);
bool psx_start_consumer_enabled();
void psx_start_consumer_note(int slot, unsigned frame, uint16_t buttons);
unsigned psx_start_consumer_offline_frame();
bool psx_start_bisect_no_gc_update_in_admit();
bool psx_start_bisect_no_tiphold_capture();
bool psx_start_bisect_no_catchup();
bool psx_start_bisect_no_replay_produce();
bool psx_start_bisect_spin_log();
// The device-level pad trace of the admission loop's capture.
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons);

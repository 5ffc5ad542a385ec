// Writing pads into the serial port is netplay's own service, used by the
// host's sampling as well. The self-check and the start trace are not built
// yet: the self-check never owns the pads or replays input, and no trace is
// on.
#include "net/game/psx_pad_io.h"

#include "input/sio.h"

void psx_pad_update_input(int port, const PsxNetPad& pad) {
  if (port < 0 || port > 1) return;
  sio_set_pad_state_slot(port, pad.buttons);
  if (pad.type == 3) {
    sio_set_pad_sticks(port, pad.axes[0], 128, 128, 128);
    sio_set_pad_negcon(port, pad.axes[2], pad.axes[3], pad.axes[1]);
  } else {
    sio_set_pad_sticks(port, pad.axes[0], pad.axes[1], pad.axes[2], pad.axes[3]);
  }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad& pad) {
  if (port < 0 || port > 1) return;
  psx_pad_update_input(port, pad);
  sio_request_pad_type(port, pad.type > 3 ? 0 : pad.type);
  if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
}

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

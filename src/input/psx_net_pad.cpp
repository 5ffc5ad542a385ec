// Writing pads into the serial port. Netplay owns the service, but it only
// drives the port, so it lives beside it where the host's sampling can use
// it as well.
#include "input/psx_net_pad.h"

#include "input/sio.h"

void psx_pad_update_input(int port, const PsxNetPad& pad) {
  if (port < 0 || port > 1) return;
  sio_set_pad_state_slot(port, pad.buttons);
  if (pad.type == 3) {
    sio_set_pad_sticks(port, pad.axes[0], 128, 128, 128);
    sio_set_pad_negcon(port, pad.axes[2], pad.axes[3], pad.axes[1]);
  } else {
    sio_set_pad_sticks(port, pad.axes[0], pad.axes[1], pad.axes[2], pad.axes[3]);
    // A pad that was a NeGcon a moment ago leaves no pressure values behind.
    sio_set_pad_negcon(port, 0, 0, 0);
  }
}

void psx_pad_apply_to_sio(int port, const PsxNetPad& pad) {
  if (port < 0 || port > 1) return;
  if (sio_pad_on_multitap(port) && !sio_get_multitap_analog()) sio_set_pad_config_capable(port, 0);
  psx_pad_update_input(port, pad);
  sio_request_pad_type(port, pad.type > 3 ? 0 : pad.type);
}

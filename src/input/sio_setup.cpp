// The serial port's power-on state and its behaviour-model switches.
//
// Tool-assisted input routes recorded against other emulator cores name, in
// PSX_INPUT_ROUTE_* variables, the pad and card behaviour those cores had:
// their byte timing, their acknowledge pulses and a few of their replies.
// The port follows the named model so that such a route replays the same
// way. A name this port does not know cannot replay faithfully, so the run
// ends at once (status 2) instead of drifting; an unknown mode-model name
// only leaves the Analog-button model off.
#include <cstring>

#include "base/env_switch.h"
#include "core/model_switch_exit.h"
#include "input/sio_internal.h"

int32_t sio_source_pad_ack = 0;
int32_t sio_source_pad_plain = 0;
int32_t sio_source_card = 0;
int32_t sio_pin_f_commands = 0;
int32_t pad_mode_model = 0;
int32_t pad_mode_on_input = 0;
int32_t sio_sync_rx = 0;

namespace {

bool non_empty(const char* v) { return v && *v; }
bool is(const char* v, const char* name) { return std::strcmp(v, name) == 0; }

void read_model_switches() {
  sio_pin_f_commands = 0;
  sio_source_card = 0;
  sio_source_pad_ack = 0;
  sio_source_pad_plain = 0;
  pad_mode_model = 0;
  pad_mode_on_input = 0;

  if (const char* v = psx::env_get("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL"); non_empty(v)) {
    if (!is(v, "pin-f")) psx_exit_unsupported_model("Unsupported pad command model: %s\n", v);
    sio_pin_f_commands = 1;
  }

  const char* mode = psx::env_get("PSX_INPUT_ROUTE_MODE_MODEL");
  if (mode && is(mode, "refnext-1.29.0")) {
    pad_mode_model = 1;
    pad_mode_on_input = 1;
  } else if (mode && is(mode, "refcore-2.4.2")) {
    pad_mode_model = 1;
    pad_mode_on_input = 0;
  }
  for (int p = 0; p < 2; ++p) {
    pad_mode_button[p] = 0;
    pad_mode_previous[p] = 0;
  }

  if (const char* v = psx::env_get("PSX_INPUT_ROUTE_CARD_MODEL"); non_empty(v)) {
    if (!is(v, "refnext-1.29.0") && !is(v, "refnext-1.32.1") && !is(v, "refnext-2.8"))
      psx_exit_unsupported_model("Unsupported input route card model: %s\n", v);
    sio_source_card = 1;
  }

  if (const char* v = psx::env_get("PSX_INPUT_ROUTE_PAD_ACK_MODEL"); non_empty(v)) {
    if (is(v, "refcore-2.2.2-digital")) {
      sio_source_pad_ack = 1;
    } else if (is(v, "refnext-1.29.0-dualshock") || is(v, "refnext-1.32.1-dualshock")) {
      sio_source_pad_ack = 2;
    } else if (is(v, "refnext-2.8-gamepad")) {
      sio_source_pad_ack = 2;
      sio_source_pad_plain = 1;
    } else {
      psx_exit_unsupported_model("Unsupported input route pad ACK model: %s\n", v);
    }
  }

  sio_sync_rx = psx::env_first("PSX_SIO_PAD_SYNC_RX") == '1' ? 1 : 0;
  // The reference pads' acknowledge timing is measured from the end of each
  // shifted byte; a port that answers at the write has no such moment.
  if (sio_source_pad_ack && sio_sync_rx)
    psx_exit_unsupported_model("Source pad ACK timing requires cycle-paced RX\n");
}

}  // namespace

void sio_init() {
  read_model_switches();
  sio_port_power_on();
  pad_power_on();
  mc_power_on();
  sio_diag_power_on();
}

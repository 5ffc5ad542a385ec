// The serial port's power-on state and its behaviour-model switches.
//
// Tool-assisted input routes recorded against other emulator cores name, in
// PSX_INPUT_ROUTE_* variables, the pad and card behaviour those cores had.
// This build carries none of those reference models yet, so a route that asks
// for one cannot replay faithfully: the run ends at once (status 2) instead
// of drifting. The Analog-button mode model is part of the pad protocol and
// is honoured.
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

void read_model_switches() {
  sio_pin_f_commands = 0;
  sio_source_card = 0;
  sio_source_pad_ack = 0;
  sio_source_pad_plain = 0;
  pad_mode_model = 0;
  pad_mode_on_input = 0;

  if (const char* v = psx::env_get("PSX_INPUT_ROUTE_PAD_COMMAND_MODEL"); non_empty(v))
    psx_exit_unsupported_model("Unsupported pad command model: %s\n", v);

  const char* mode = psx::env_get("PSX_INPUT_ROUTE_MODE_MODEL");
  if (mode && std::strcmp(mode, "refnext-1.29.0") == 0) {
    pad_mode_model = 1;
    pad_mode_on_input = 1;
  } else if (mode && std::strcmp(mode, "refcore-2.4.2") == 0) {
    pad_mode_model = 1;
    pad_mode_on_input = 0;
  }
  for (int p = 0; p < 2; ++p) {
    pad_mode_button[p] = 0;
    pad_mode_previous[p] = 0;
  }

  if (const char* v = psx::env_get("PSX_INPUT_ROUTE_CARD_MODEL"); non_empty(v))
    psx_exit_unsupported_model("Unsupported input route card model: %s\n", v);
  if (const char* v = psx::env_get("PSX_INPUT_ROUTE_PAD_ACK_MODEL"); non_empty(v))
    psx_exit_unsupported_model("Unsupported input route pad ACK model: %s\n", v);

  sio_sync_rx = psx::env_first("PSX_SIO_PAD_SYNC_RX") == '1' ? 1 : 0;
}

}  // namespace

void sio_init() {
  read_model_switches();
  sio_port_power_on();
  pad_power_on();
  mc_power_on();
  sio_diag_power_on();
}

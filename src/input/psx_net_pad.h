#pragma once
// The one pad record that host sampling, netplay, replays, input routes, mod
// services and the serial port exchange: the pad as the guest sees it.

#include <cstdint>

struct PsxNetPad {
  uint16_t buttons;  // pad word, active low; 0xFFFF nothing pressed
  // Pad types 0-2: left X, left Y, right X, right Y (0x80 centre, 0 left/up,
  // 255 right/down). NeGcon (type 3): twist, L, I, II (twist centre 0x80;
  // L, I, II from 0 released to 255 fully pressed).
  uint8_t axes[4];
  uint8_t type;   // SioPadType: 0 digital, 1 analog, 2 JogCon, 3 NeGcon
  uint8_t valid;  // 1 present this frame, 0 disconnected
};
static_assert(sizeof(PsxNetPad) == 8, "PsxNetPad is 8 bytes wherever it is passed");

// Buttons 0xFFFF, axes 0x80, the given type and valid flag.
inline PsxNetPad psx_net_pad_neutral(uint8_t type, uint8_t valid) {
  return PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, type, valid};
}
// The neutral NeGcon: twist 0x80, L, I and II released.
inline PsxNetPad psx_net_pad_neutral_negcon(uint8_t valid) {
  return PsxNetPad{0xFFFF, {0x80, 0, 0, 0}, 3, valid};
}

// Writing a pad into the serial port: netplay's service, which the host's
// sampling uses as well. Writes buttons and sticks to the port (a NeGcon's
// twist to the first stick byte, the other three 128, and I, II and L from
// axes 2, 3 and 1; any other pad's NeGcon values become 0); the pad type
// stays.
void psx_pad_update_input(int port, const PsxNetPad& pad);
// As psx_pad_update_input, then requests the pad's type (above 3 counts as
// digital); on a multitap without analog taps the pad loses its config
// capability.
void psx_pad_apply_to_sio(int port, const PsxNetPad& pad);

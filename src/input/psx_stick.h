#pragma once
// Host stick positions to the guest's stick bytes: a radial deadzone, a
// response that rises linearly from the anti-deadzone value at the deadzone's
// edge to full deflection at radius 32767, diagonals keeping their direction.

#include <cstdint>

// x and y are taken as signed 16-bit values; deadzone and anti-deadzone
// 0..32767 (clamped). Bytes 0..255, 0x80 centred.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti, uint8_t* out_x, uint8_t* out_y);
// One axis alone (as the stick with y = 0): the X byte.
uint8_t psx_stick_axis_to_byte(int v, int deadzone, int anti);

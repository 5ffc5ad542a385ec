#pragma once
// The mod runtime as the GPU reaches it: mod texture packets and the
// vertical-blank hooks of active plugins.

#include <cstdint>

// The texture bank of a textured packet in a mod's texture-packet arena, in
// the low 16 bits (0 for an ordinary packet).
uint32_t mod_texture_packet_bank(uint32_t source, const uint32_t* words, int count);
// Nonzero when the mod supplied floating-point screen positions (x, y for
// three vertices) and three perspective weights for the packet.
int mod_texture_packet_precision(uint32_t source, float weights[3], float positions[6]);
// Counts the vertical blank and runs every active plugin's vertical-blank hook.
void mod_runtime_on_vblank();
// Non-zero while a plugin's host output scope is open.
int psx_mod_host_output_scope();

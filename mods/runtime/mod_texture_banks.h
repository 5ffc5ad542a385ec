#pragma once
// Mod texture banks: numbered pictures of 16-bit texels a plugin keeps in
// host memory (256 MiB in all), drawn by the OpenGL renderer when a GP0
// packet in one of the plugin's texture-packet arenas names a bank in the
// colour bytes the GPU ignores. A packet may carry a precision block
// (sub-pixel vertices, perspective weights) right after it. A resolver can
// define banks on first use. Emulation thread only.

#include <cstdint>

// 1 when the bank is defined (or already defined with the same texels).
int psx_mod_define_texture_bank(uint32_t bank, uint32_t width, uint32_t height, const uint16_t* texels);
int psx_mod_forget_texture_bank_range(uint32_t first, uint32_t count);
// A mod's resolver of bank pixels (null removes it) and its batching switch.
using ModTextureBankResolver = int (*)(unsigned bank);
void psx_mod_set_texture_bank_resolver(ModTextureBankResolver resolver);
void psx_mod_set_texture_bank_batching(int enabled);
// A new zeroed arena of `length` bytes in the mod GPU-DMA memory: its guest
// address, or 0.
uint32_t psx_mod_alloc_texture_packet_memory(uint32_t length, uint32_t alignment);

// A bank's width x height texels, or null (bank 0, no such bank, a missing
// output); the outputs are written whenever both are given.
const uint16_t* mod_texture_bank_pixels(uint16_t bank, int* width, int* height);
int mod_texture_bank_batchable(int textured, int mask_check, int blend_mode);

// Begins the texture-bank session; a non-zero reset forgets every bank,
// arena, the resolver and batching (0 while the resolver runs or a render
// pass is active).
int mod_texture_banks_begin_session(int reset);
int mod_texture_banks_reset_session();

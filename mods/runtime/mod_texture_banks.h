#pragma once
// Mod texture banks: pictures a mod hands the renderer by bank number, with
// an optional resolver that supplies a bank's pixels on first use and a
// batching switch.

// Begins the texture-bank session (every bank forgotten); 0 on failure.
int mod_texture_banks_begin_session(int netplay);
// A mod's resolver of bank pixels (null removes it) and its batching switch.
using ModTextureBankResolver = int (*)(unsigned bank);
void psx_mod_set_texture_bank_resolver(ModTextureBankResolver resolver);
void psx_mod_set_texture_bank_batching(int enabled);

#pragma once
// Which HD texture replacements are resident, kept beside a save state so a
// load can bring them back without waiting for the game to upload again.

#include <cstddef>
#include <cstdint>

// 1 with a new "PHDR" residency blob (caller frees) while HD replacement
// tracks uploads, else 0.
int gpu_hd_textures_residency_save(uint8_t** blob, std::size_t* length);
// 1 when the residency was restored, 0 when the pack or VRAM differs.
int gpu_hd_textures_residency_load(const uint8_t* blob, std::size_t length);

#pragma once
// Run-time text translation: prepared at start-up for the game configuration's
// language, and applied as the GPU's uploads reach it.

#include <cstdint>

#include "core/psx_abi.h"

// Prepares translation for the game configuration's folder and language.
void text_xlate_init(const char* config_dir, const char* language);
// Switches to another language and reloads the tables.
void text_xlate_set_language(const char* language);
// Applies armed VRAM patches over an uploaded rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);
// Every guest function dispatch of the compiled BIOS back end: armed text
// patches whose trigger is this function are written into the game's text.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc);

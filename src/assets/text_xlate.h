#pragma once
// Run-time text translation as the GPU's uploads reach it.

// Applies armed VRAM patches over an uploaded rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);

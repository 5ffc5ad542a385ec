#pragma once
// Dynamic resolution: the governors that lower the OpenGL internal scale when
// the host cannot keep the guest's frame rate and raise it with headroom.

#include <cstdint>

// Set-up at video start-up (and after a live resolution change).
void dynres_setup();
// One step per host frame (nothing unless enabled with OpenGL active).
void dynres_tick();
// Pacer ticks the offline frame waited (counted while enabled).
void dynres_note_pacer_wait(uint64_t ticks);
// Enabled flag, current level, floor (0 when disabled) and ceiling.
void psx_dynres_summary(int* enabled, int* level, int* floor, int* ceiling);
// The governor's load figure of the last window (0 when disabled).
double psx_dynres_load();

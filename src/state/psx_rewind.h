#pragma once
// Rewind: a short history of machine snapshots, one every few frames, each
// with a small thumbnail; the player opens a strip of them, picks one and
// continues from there. Snapshots are raw and live in a snapshot ring keyed
// by the rewind frame counter. Capturing and loading happen at the guest's
// interrupt check (psx_rewind_poll), frame counting at every presented
// frame (psx_rewind_note_frame), navigation from the rewind pause loop.
// Off by default (PSX_REWIND or the player's setting). Emulator thread only.

#include <cstdint>

#include "core/psx_abi.h"

// The program's settings: stored as preferences (interval snapped to 1, 4,
// 8, 12 or 15; depth to 50, 100, 150 or 200), in force at once when the
// settings are already resolved. The enable preference does not apply while
// PSX_REWIND is set.
void psx_rewind_set_enabled(int enabled);
void psx_rewind_set_interval(int frames);
void psx_rewind_set_depth(int count);
// Resolves the settings and, when rewind is wanted, makes the history.
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown();
// Forgets the history (disc swaps, cross-disc loads); the old count.
int psx_rewind_discard_history();

int psx_rewind_enabled();
int psx_rewind_is_open();
int psx_rewind_snap_count();
uint32_t psx_rewind_hd_residency_bytes();
int psx_rewind_title_blocked();
void psx_rewind_set_title_blocked(int blocked);

// Once per presented frame.
void psx_rewind_note_frame();
// At the interrupt check: a chosen snapshot is loaded (resuming the guest
// there, without returning), or a due capture is taken.
void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc_hint);
// Whether the poll has work (a capture due or a load chosen).
int psx_rewind_poll_wanted();
// Non-zero while a history is made (configured and allocated); the poll can
// want work only then.
extern int g_psx_rewind_configured;
// The rewind hotkey: opens or closes the panel; 1 when it did.
int psx_rewind_toggle();
// Navigation from the pause loop: left, right, accept, cancel held, now.
void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
void psx_rewind_accept();
void psx_rewind_cancel();
void psx_rewind_move(int delta);
// The panel's slide animation.
void psx_rewind_present_tick(uint32_t now_ms);
float psx_rewind_slide();
// True while the panel is shown, open or animating; the slide into *slide.
int psx_rewind_needs_present(float* slide);

// The resolved settings (for messages and tests).
uint32_t psx_rewind_interval();
uint32_t psx_rewind_fmv_interval();
uint32_t psx_rewind_depth();
// The rewind frame counter and the ticks of the history, oldest first.
uint32_t psx_rewind_frame();
int psx_rewind_tick_at(int index, uint32_t* tick);
int psx_rewind_selected();
// Forgets the resolved settings so the next use reads them again (tests).
void psx_rewind_reset_settings_for_tests();

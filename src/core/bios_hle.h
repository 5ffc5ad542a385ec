#pragma once
// High-level BIOS event calls and the boot-shell skip.

// Event-call HLE := hle when the active image has a DeliverEvent return
// address; boot-shell skip := skip when it has a shell entry anchor.
void psx_bios_hle_configure(int hle, int skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();
// "HLE (LLE fallback)" while event-call HLE is on, else "LLE (recompiled BIOS)".
const char* psx_bios_hle_backend_name();

// What the session asks for and what the image allows, turned into the two
// modes to configure and the two notes to print.
struct PsxBiosHlePlan {
  int hle;                   // event-call HLE on
  int boot_skip;             // boot-shell skip on
  int hle_unavailable;       // HLE asked for, but the image has no DeliverEvent anchor
  int boot_skip_unavailable; // the skip asked for and allowed, but the image has no shell anchor
};
// Inputs: HLE requested; HLE keeps the intro (HLE then does not imply the
// skip); boot skip requested; HLE available; boot skip available; boot skip
// allowed (the game's entry is known).
PsxBiosHlePlan psx_bios_hle_plan(int hle_requested, int hle_keeps_intro, int boot_skip_requested,
                                 int hle_available, int boot_skip_available, int boot_skip_allowed);

#pragma once
// High-level BIOS event calls and the boot-shell skip.

// Event-call HLE := hle when the active image has a DeliverEvent return
// address; boot-shell skip := skip when it has a shell entry anchor.
void psx_bios_hle_configure(int hle, int skip);
int psx_bios_hle_enabled();
int psx_bios_hle_boot_skip_enabled();

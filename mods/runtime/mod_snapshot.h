#pragma once
// What mods add to a machine snapshot: the state of the active snapshot
// providers (plugins that keep guest-visible state of their own), carried in
// the snapshot as one "MSNP" blob, and the title profile's word on whether
// save states are allowed at all.

#include <cstddef>
#include <cstdint>

// 0 while some provider cannot be captured now (the snapshot waits).
int psx_mod_snapshot_ready();
// The providers' blob (caller frees) and its length; no blob (length 0) when
// there are none. 0 on failure.
int psx_mod_snapshot_capture(uint8_t** blob, std::size_t* length);
// The providers' layout cookie (0 when none), and whether a stored cookie is
// the current one or one of its accepted older forms.
uint32_t psx_mod_snapshot_layout_cookie();
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
// A blob from a snapshot: checked, then restored; non-zero to accept.
int psx_mod_snapshot_validate(const uint8_t* blob, std::size_t length);
int psx_mod_snapshot_read(const uint8_t* blob, std::size_t length);
// A whole snapshot was loaded.
void psx_mod_snapshot_notify_loaded(const uint8_t* snapshot, std::size_t length);
// 0 when the active title profile forbids save states, else 1.
int psx_mod_netplay_savestates_supported();

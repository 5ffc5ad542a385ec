#pragma once
// What mods add to a machine snapshot: the records of the active snapshot
// providers (plugin state that travels with the machine), carried as one
// "MSNP" blob, the providers' layout cookie, guards and loaded observers,
// and the title profile's word on whether save states are allowed at all.
//
// MSNP blob (little-endian u32s): magic "MSNP", format 1, record count 1..64,
// reserved 0, then records {version, name length 1..96, data length, name,
// data} in strictly ascending name order; 16 bytes to 16 MiB in all.

#include <cstddef>
#include <cstdint>

// A provider's descriptor (copied at registration).
struct ModSnapshotProvider {
  uint32_t version;                                 // non-zero
  uint32_t (*size)();                               // the record's data length
  int (*write)(uint8_t* dst, uint32_t length);      // 0 = failure
  int (*validate)(const uint8_t* data, uint32_t length);
  void (*read)(const uint8_t* data, uint32_t length);
  int (*ready)();                                   // optional: 0 = not now
};

int psx_mod_register_snapshot_provider(const char* name, const ModSnapshotProvider* provider);
int psx_mod_register_snapshot_guard(const char* name, int (*ready)(), uint32_t version,
                                    int (*validate)(const uint8_t* data, uint32_t length));
int psx_mod_register_snapshot_loaded_observer(const char* name, void (*callback)(const uint8_t* blob, size_t length));

// 0 while some active provider cannot be captured now (the snapshot waits).
int psx_mod_snapshot_ready();
// The providers' blob (malloc'ed; the caller frees) and its length; no blob
// (length 0) when no provider is active. 0 on failure.
int psx_mod_snapshot_capture(uint8_t** blob, std::size_t* length);
// The providers' layout cookie (0 when none), and whether a stored cookie is
// the current one or one of the forms with legacy guards.
uint32_t psx_mod_snapshot_layout_cookie();
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
// A blob from a snapshot: checked whole, then every provider reads its record.
int psx_mod_snapshot_validate(const uint8_t* blob, std::size_t length);
void psx_mod_snapshot_read(const uint8_t* blob, std::size_t length);
// A whole snapshot was loaded.
void psx_mod_snapshot_notify_loaded(const uint8_t* snapshot, std::size_t length);
// 0 when the active title profile forbids save states, else 1.
int psx_mod_netplay_savestates_supported();
// Empties the registry and the observers (tests and the fuzz target).
void psx_mod_snapshot_clear_for_tests();

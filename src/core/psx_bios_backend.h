#pragma once
// BIOS back ends: the registry (at most 8 descriptors, seeded once from the
// back ends linked into the executable), the active back end, and the
// top-level dispatch that runs guest code through it.
//
// The rest of the core sees the active back end through the copies below: its
// image record and its kernel tables.

#include <cstdint>

#include "core/psx_abi.h"

inline constexpr uint32_t kPsxBiosRegistryCapacity = 8;

extern const PsxBiosBackend* psx_bios_registry[kPsxBiosRegistryCapacity];
extern uint32_t psx_bios_registry_count;

// The back ends linked into this executable (null entries are skipped, at
// most 8 are taken). This executable links no compiled game or BIOS code: the
// table is empty. A product build that links a back end provides both symbols.
extern "C" const PsxBiosBackend* const psx_bios_builtin_registry[];
extern "C" const uint32_t psx_bios_builtin_registry_count;

// The active back end (null until one is activated) and a copy of its image.
extern const PsxBiosBackend* psx_bios_active;
extern PsxBiosImage psx_bios_image;
// Rows of three words: routine key (RAM index of its entry), body start, body
// end (exclusive), sorted by key.
extern const uint32_t* psx_bios_kernel_bodies;
extern uint32_t psx_bios_kernel_body_count;
// Pairs of words: start, end (exclusive), ascending; null means none.
extern const uint32_t* psx_bios_kernel_patch_ranges;
extern uint32_t psx_bios_kernel_patch_range_count;

// The CRC-32 of the SCPH-1001 image; several store and GP0 guards apply only
// to it.
inline constexpr uint32_t kPsxBiosCrcScph1001 = 0x37157331u;

// 1 when registered or already present; 0 for a null descriptor, one without
// an image, or a full registry.
int psx_bios_register(const PsxBiosBackend* backend);
uint32_t psx_bios_registry_seeded_count();
// The first registered back end whose image id equals `image_id` exactly
// (case-sensitive); null for a null id or no match.
const PsxBiosBackend* psx_bios_find(const char* image_id);
// The first registered back end whose image is bundled with the build.
const PsxBiosBackend* psx_bios_bundled();
// Whether some registered back end is selectable (not bundled).
int psx_bios_has_selectable();

// Empties the registry and the active back end, then seeds it again from the
// built-in table (tests only: back ends of loaded modules are forgotten, not
// unloaded).
void psx_bios_registry_reset_for_tests();

// Makes the back end active (0 for null or image-less descriptors): copies
// its image and kernel tables, then switches event-call HLE and the
// boot-shell skip off until the session applies its plan.
int psx_bios_activate(const PsxBiosBackend* backend);
// The active back end; null before any activation.
const PsxBiosBackend* psx_bios_active_backend();

// Runs guest code at pc through the active back end until it returns; nothing
// without an active back end or dispatch function.
void psx_dispatch(CPUState* cpu, uint32_t pc);
// Calls the guest function at pc with the return address; 0 when nothing ran.
uint32_t psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_address);
// Whether address is a compiled entry of the active back end (0 when it has
// no such test). Up to three further words are passed through.
int psx_bios_is_entry(CPUState* cpu, uint32_t address, uint32_t a = 0, uint32_t b = 0,
                      uint32_t c = 0);

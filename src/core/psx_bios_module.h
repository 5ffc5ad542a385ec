#pragma once
// BIOS modules: back ends compiled once from the player's own BIOS image,
// cached under the executable's folder and loaded at start-up. The builder
// knows four retail images by their size and CRC-32.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"

// The dashed model name ("SCPH-1001", "SCPH-5500", "SCPH-5501", "SCPH-5552")
// of the image with this CRC-32 and size (524,288 bytes); null otherwise.
const char* psx_bios_module_known_id(uint32_t crc32, uint64_t size);

// Whether BIOS modules can be built from `folder` (a shipped back end is
// registered and the overlay toolchain is found there); 0 for a null or empty
// folder.
int psx_bios_module_supported(const char* folder);
// Whether the BIOS file is one of the known images and its built module
// exists (a regular file) in the module cache under `folder`.
int psx_bios_module_is_cached(const char* bios_path, const char* folder);
// Loads the cached module for the image when it is valid, else (when
// `build_allowed`) runs the builder once, blocking until it ends, then loads
// and registers the result. Null on failure, with a short reason in
// `message` (at most `message_size` bytes with the terminator).
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* folder, int build_allowed,
                                              char* message, size_t message_size);

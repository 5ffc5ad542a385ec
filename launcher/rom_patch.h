#pragma once
// Cartridge image patches the launcher applies for its cartridge profiles:
// IPS and BPS. Both readers are bounded: the patched image is at most
// kRomPatchMaxImage bytes, every record must lie inside the patch, and a BPS
// patch proves its source, its result and itself by CRC-32.

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr size_t kRomPatchMaxImage = 64u * 1024u * 1024u;

enum RomPatchResult : int {
  kRomPatchOk = 0,
  kRomPatchInvalid = 1,      // not a patch, or malformed
  kRomPatchWrongSource = 2,  // a BPS patch made for another image
  kRomPatchChecksum = 3,     // a BPS result or patch whose CRC-32 differs
};

// "PATCH" records (3-byte offsets) up to "EOF", or "IPS32" records (4-byte
// offsets) up to "EEOF"; what follows the end mark (a truncation size some
// patches carry) is not read.
int ips_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    std::vector<uint8_t>* out);
// "BPS1": sizes, metadata, actions and the three CRC-32 values.
int bps_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    std::vector<uint8_t>* out);
// Either, by the patch's magic; `out` is left empty unless the result is
// kRomPatchOk.
int rom_patch_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size,
                    std::vector<uint8_t>* out);

// The launcher library's C-style entry points over the same readers: 1 IPS,
// 2 IPS32, 3 BPS, else 0 (also for fewer than 4 bytes).
int ips_detect_format(const uint8_t* patch, size_t patch_size);
// 1 and a new buffer (the caller frees it with free()) for an IPS or IPS32
// (`ips_apply`) or a BPS (`bps_apply`) patch; else 0 with the outputs
// untouched.
int ips_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size);
int bps_apply(const uint8_t* source, size_t source_size, const uint8_t* patch, size_t patch_size, uint8_t** out,
              size_t* out_size);

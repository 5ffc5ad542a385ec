#pragma once
// CD-ROM sector error correction: the sync pattern and the P and Q parity of
// Mode 1 and Mode 2 Form 1 sectors (the Reed-Solomon product code over
// GF(2^8) with polynomial 0x11D). Compressed CD images store such sectors
// without sync and parity; the reader puts both back.

#include <cstdint>

namespace PS1 {

inline constexpr uint8_t kCdSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Writes the P parity (172 bytes at 2076) and Q parity (104 bytes at 2248) of
// a 2352-byte sector. A sector whose mode byte (15) is 2 is a Mode 2 Form 1
// sector, whose parity is computed with the 4 header bytes taken as zero.
void cd_ecc_generate(uint8_t* sector);
// True when the sector's stored P and Q parity equal the computed ones.
bool cd_ecc_matches(const uint8_t* sector);

}  // namespace PS1

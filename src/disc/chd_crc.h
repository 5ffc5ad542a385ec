#pragma once
// The CHD format's CRC-16/CCITT (polynomial 0x1021, initial 0xFFFF, no
// reflection): the map's check of itself and of every hunk.

#include <cstddef>
#include <cstdint>

namespace PS1 {

uint16_t chd_crc16(const uint8_t* p, std::size_t n);

}  // namespace PS1

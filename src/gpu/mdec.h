#pragma once
// The MDEC's two registers: 0x1F801820 (command/parameter, data) and
// 0x1F801824 (control, status).

#include <cstdint>

uint32_t mdec_read(uint32_t address);
void mdec_write(uint32_t address, uint32_t value);
// Non-zero when an MDEC colour decode ended within `frames` frame units (a
// movie is playing).
int mdec_recently_active(int frames);

#pragma once
// The CD-ROM controller's registers (0x1F801800-0x1F801803, selected with its
// index register) and its timing for the device service.

#include <cstdint>

uint32_t cdrom_read(uint32_t address);
// Writes the register at the address (the low byte is used).
void cdrom_write(uint32_t address, uint32_t value, int width);
void cdrom_advance(uint32_t n);
// 0xFFFFFFFF when mask bit 2 is clear or nothing is pending; otherwise cycles
// until the controller's next event.
uint32_t cdrom_cycles_to_irq(uint32_t mask);

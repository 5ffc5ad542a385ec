#pragma once
// The three root counters at 0x1F801100-0x1F80112F, a timed device of the
// device service.

#include <cstdint>

void timers_init();
uint32_t timers_read(uint32_t address);
void timers_write(uint32_t address, uint32_t value);
// Cycles until the next counter interrupt on a line enabled in mask;
// 0xFFFFFFFF for none.
uint32_t timers_cycles_to_irq(uint32_t mask);
void timers_advance(uint32_t n);

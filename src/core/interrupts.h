#pragma once
// The interrupt controller: I_STAT (pending lines) and I_MASK (enabled
// lines), whose combined state drives the CPU's interrupt input Cause.IP2.
//
// Lines: 0 vertical blank, 1 GPU, 2 CD-ROM, 3 DMA, 4-6 root counters 0-2,
// 7 controller and memory card, 8 serial port, 9 SPU, 10 lightpen.

#include <cstdint>

inline constexpr uint32_t kPsxIrqLines = 0x7FFu;

// The registers; the I/O routing serves guest reads and writes of them.
extern uint32_t i_stat;
extern uint32_t i_mask;

// Stores the pointer to the CPU's Cause register (null: none) and, when
// there is one, refreshes IP2 at once.
void psx_irq_set_cause_ptr(uint32_t* cause);

// Cause.IP2 := whether (I_STAT AND I_MASK AND 0x7FF) is non-zero; no other
// Cause bit changes. Returns the new Cause value, 0 without a pointer.
uint32_t psx_irq_refresh_cause_ip2();

// Sets I_STAT bit (line AND 31), refreshes IP2 and reports (line, detail) to
// the device trace.
void psx_irq_raise(uint32_t line, uint32_t detail);

// Cycles until the next source enabled in I_MASK fires; 0xFFFFFFFF for none.
uint32_t cycles_to_next_event();

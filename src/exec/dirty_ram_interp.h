#pragma once
// The interpreter and guest code dispatch, as far as the memory bus and the
// clock use them: the load/store shadow's mode and hooks, the code caches
// over RAM, and the interrupt-poll counters resynchronised after a restore.

#include <cstdint>

// Load/store shadow: 0 off, 1 record, 2 replay; 1 during any replay; the
// record-suppression depth.
extern int g_ls_mode;
extern int g_ls_replay_active;
extern int g_ls_suppress_record;

// The value the guest must see for a read of `size` bytes at `address`.
uint32_t ls_read_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_write_hook(uint32_t address, uint32_t size, uint32_t value);
void ls_shadow_record_unreplayable();

// One bit per RAM word of the 8 MiB window (word w: bit w AND 31 of word
// w >> 5); the dispatch-segment map has one plane per KUSEG, KSEG0, KSEG1.
extern uint32_t g_dirty_ram_exec_pc_bitmap[65536];
extern uint32_t g_dirty_ram_exec_page_bitmap[64];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
extern uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];

void dirty_ram_irq_ambient_resync_after_restore();

// The execution-phase tag the phase sampler reads (4 while the GPU processes
// a GP0 word); setters restore the previous value.
extern int g_exec_phase;

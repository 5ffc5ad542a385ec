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

// Guest code dispatch state: the dispatch nesting depth, the interpreter's
// active flag, the execution phase (0 compiled, 1 interpreter, 2 native
// overlay, 3 nested guest call, 4 render-pass re-execution), the PC at which
// interpreted execution may resume and the pump site that published it.
extern int g_psx_dispatch_depth;
extern int g_dirty_interp_active;
extern int g_exec_phase;
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;
// 1 while a precise run is in progress.
extern int g_precise_mode;

// The load/store recorder: an exception was entered.
void ls_note_exception_entry();

// The interpreter checkpoint: where interpreted execution resumes if a
// snapshot is taken now.
void dirty_ram_checkpoint_enter(uint32_t resume_pc, int in_slot, uint32_t slot_target,
                                int slot_taken);
void dirty_ram_checkpoint_leave();

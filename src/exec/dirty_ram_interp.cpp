// Seam: the interpreter and the load/store shadow are not built yet. Until
// they are, the shadow is off (its hooks pass values through), no code is
// marked executed, there are no poll counters to resynchronise, the dispatch
// state is plain storage and the checkpoint is never read.
#include "exec/dirty_ram_interp.h"

int g_exec_phase = 0;
int g_ls_mode = 0;
int g_ls_replay_active = 0;
int g_ls_suppress_record = 0;

uint32_t g_dirty_ram_exec_pc_bitmap[65536];
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint32_t g_dirty_ram_dispatch_pc_bitmap[65536];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3][65536];

uint32_t ls_read_hook(uint32_t, uint32_t, uint32_t value) { return value; }
void ls_write_hook(uint32_t, uint32_t, uint32_t) {}
void ls_shadow_record_unreplayable() {}
void dirty_ram_irq_ambient_resync_after_restore() {}

int g_psx_dispatch_depth = 0;
int g_dirty_interp_active = 0;
uint32_t g_dirty_safe_resume_pc = 0;
uint32_t g_cosim_dirty_pump_site = 0;
int g_precise_mode = 0;

void ls_note_exception_entry() {}
void dirty_ram_checkpoint_enter(uint32_t, int, uint32_t, int) {}
void dirty_ram_checkpoint_leave() {}

/*
 * Defines the shared guest-position values, all zero until something writes them.
 */
#include "core/guest_trace.h"

uint32_t g_debug_current_func_addr = 0;
uint32_t g_debug_last_store_pc = 0;
int g_ram_read_watch_active = 0;
int g_debug_branch_watch_armed = 0;
uint64_t s_frame_count = 0;

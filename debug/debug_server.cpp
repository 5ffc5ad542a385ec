// Seam: the debug server is not built yet. The I/O trace hooks have no work
// to do (they are empty in the finished system too); the read watch is never
// armed, and no CPU state is registered.
#include "debug/debug_server.h"

CPUState* debug_cpu_ptr = nullptr;
uint32_t g_debug_current_func_addr = 0;
uint32_t g_debug_last_store_pc = 0;
int g_ram_read_watch_active = 0;

void debug_server_trace_mmio_read(uint32_t, uint32_t, int) {}
void debug_server_trace_mmio_write() {}
void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
void debug_server_poll() {}
void debug_server_wait_if_paused() {}
void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
void debug_server_log_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
int debug_server_get_input_override() { return -1; }
int debug_server_get_input_override_port2() { return -1; }

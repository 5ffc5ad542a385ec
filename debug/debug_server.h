#pragma once
// The debug server's hooks on guest memory traffic and the shared diagnostic
// variables the guest machine maintains for it.

#include <cstdint>

#include "core/psx_abi.h"

// The CPU state the debug server was given at session start (null before).
extern CPUState* debug_cpu_ptr;
// The guest function being run and the guest PC of the store in progress.
extern uint32_t g_debug_current_func_addr;
extern uint32_t g_debug_last_store_pc;
// While set, word reads of RAM are offered to the read watch.
extern int g_ram_read_watch_active;

void debug_server_trace_mmio_read(uint32_t address, uint32_t value, int width);
void debug_server_trace_mmio_write();
void debug_server_trace_ram_read_watch(uint32_t address, uint32_t value);

// Runs one pending request of the debug server's I/O thread on the calling
// (main) thread; returns at once when none is pending.
void debug_server_poll();
// Empty: pausing through the debug server was removed.
void debug_server_wait_if_paused();
// Hooks for context restores and guest-thread events; empty.
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t value);
void debug_server_log_thread_event(uint32_t code, CPUState* cpu, uint32_t a, uint32_t b,
                                   uint32_t c);

// The pad words the debug server forces on port 1 and port 2 this frame; -1
// when none.
int debug_server_get_input_override();
int debug_server_get_input_override_port2();

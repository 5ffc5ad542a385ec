#pragma once
// How guest code execution reaches the mod runtime, the debug server and the
// reference GPU timing model, which are built on top of it.
//
// Guest code execution never names those subsystems: beside what it takes
// through the machine core's link tables (core/psx_links.h: the debug
// server's poll, the published-PC notes, the RAM read watch), it asks them
// through the tables below. Each owner fills its table in its own
// `*_core_link.cpp` unit and installs it with the matching
// `exec_link_install_*`; the session start does so through
// `host_install_core_links`. Until then the neighbour is absent: no mod hook
// takes anything over and addresses pass unchanged, no debug recorder sees a
// dispatch, and a compiled BLTZ reports its own outcome.
//
// What the interpreter asks on every instruction or call (is a mod hook of
// any kind registered) is a plain flag below, which the mod runtime sets, so
// the hot paths read it without a call; the tables are called only once a
// flag says there is something to call.

#include <cstdint>

#include "core/psx_abi.h"

// ---- The mod runtime's hooks on guest code (mods/runtime) ---------------------------

// Non-zero while function-entry hooks, respectively instruction hooks, are
// registered.
extern int g_psx_mod_function_entry_hooks;
extern int g_psx_mod_instruction_hooks;
// Runs a replacement of the guest function at the physical target; non-zero
// when it ran it. Null when no override exists.
extern int (*g_psx_func_override_hook)(CPUState* cpu, uint32_t phys_target);
// Active plugin guest functions (the BIOS module reads it in its host table).
extern int g_psx_mod_guest_functions;

// Which 4 KiB pages of the physical address space hold a function-entry hook
// (or a function replacement), respectively an instruction hook. Guest code
// on any other page runs as if no hook were armed: no call into the mod
// runtime, the interpreter's fast paths stay on. A set bit only means "ask
// the mod runtime"; the mod runtime rebuilds the bits whenever its tables
// change, and may leave a page marked that no longer holds a hook.
constexpr uint32_t kPsxModHookPageWords = (0x20000000u >> 12) / 64u;
extern uint64_t g_psx_mod_entry_pages[kPsxModHookPageWords];
extern uint64_t g_psx_mod_instruction_pages[kPsxModHookPageWords];
// Set whenever a transfer asked the function-entry hooks of a marked page or
// the marks were rebuilt (a waiting loop's pass that saw either is never
// repeated without running it); the loop watch clears it when it arms.
extern int g_psx_mod_entry_page_reached;

inline bool psx_mod_page_marked(const uint64_t* pages, uint32_t address) {
  const uint32_t page = (address & 0x1FFFFFFFu) >> 12;
  return (pages[page >> 6] >> (page & 63u)) & 1u;
}
// Whether a function-entry hook or replacement may sit at the address (the
// dispatcher must then offer it to the mod runtime).
inline bool psx_mod_entry_hook_page(uint32_t address) {
  return g_psx_mod_function_entry_hooks != 0 && psx_mod_page_marked(g_psx_mod_entry_pages, address);
}
// Whether an instruction hook (or a load/store address hook) may sit at pc.
inline bool psx_mod_instruction_hook_page(uint32_t pc) {
  return g_psx_mod_instruction_hooks != 0 && psx_mod_page_marked(g_psx_mod_instruction_pages, pc);
}
// The mod runtime's edits of the marks.
void psx_mod_hook_pages_clear();
void psx_mod_hook_page_mark_entry(uint32_t address);
void psx_mod_hook_page_mark_instruction(uint32_t address);

struct ExecModLink {
  // Function-entry hooks at the physical address: non-zero when a hook took
  // the function over (execution continues at cpu->pc as the hook left it).
  int (*psx_mod_function_entry)(CPUState* cpu, uint32_t address);
  int (*psx_mod_function_entry_has_hook)(uint32_t address);
  // Instruction hooks for this address and exact word, before it executes.
  int (*psx_mod_instruction)(CPUState* cpu, uint32_t pc, uint32_t insn);
  // The effective address a hooked load or store at pc must use.
  uint32_t (*psx_mod_memory_address)(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t address);
  // A host replacement of the guest function: 1 ran (cpu->pc = the caller's
  // ra), 0 none or declined.
  int (*psx_mod_try_function_replacement)(CPUState* cpu, uint32_t address);
  // Runs an active plugin guest function at the address: 1 when one ran.
  int (*psx_mod_dispatch_guest_function)(CPUState* cpu, uint32_t address);
  // Every guest function dispatch (the mods' main-executable writes wait for
  // the game's entry).
  void (*mod_runtime_on_dispatch)(uint32_t pc);
  // Adds to a named counter of the mods' statistics.
  void (*psx_mod_counter_add)(const char* name, uint64_t delta);
  // 1 while mod_runtime_on_dispatch does nothing for any address (no plan,
  // or its main-executable writes are done).
  int (*mod_runtime_dispatch_idle)();
};

// ---- The debug server and its recorders (debug/) --------------------------------------

// Dispatches served by the BIOS back end's own compiled code (it increments
// the counter through its host table).
extern uint64_t g_dispatch_static_hits;

// Reads a guest word for the parity trace (user: the reader's own context).
using ParityReadWord = uint32_t (*)(void* user, uint32_t address);

struct ExecDebugLink {
  // The host spans of the diagnostics: a span's start time in microseconds;
  // the end records spans of at least 50 us.
  uint64_t (*host_span_begin)();
  void (*host_span_end)(int kind, uint64_t start_us, int reserved);
  // Non-zero while the parity trace's watch is armed (read before every
  // record), and the record of a dispatch (kind 0) or a thread change (3).
  const int* parity_trace_armed;
  void (*parity_trace_record)(int kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                              ParityReadWord read_word, void* user);
  // The per-dispatch trace hook, the probe log and the segment-miss record
  // the BIOS module's host table carries.
  void (*debug_server_trace_dispatch)(CPUState* cpu, uint32_t pc);
  void (*debug_server_log_probe)(uint32_t kind, uint32_t pc, uint32_t value);
  void (*psx_segment_miss_record_kind)(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp,
                                       uint32_t frame, uint32_t kind);
  // A taken branch or jump to `target`, offered while g_debug_branch_watch_armed
  // (core/guest_trace.h) is set: the cycle watch's step and the dirty break;
  // 1 when the break fired.
  int (*debug_server_dirty_break_maybe_pause)(uint32_t target, CPUState* cpu);
  // 1 while debug_server_trace_dispatch does nothing.
  int (*debug_server_trace_dispatch_idle)();
};

// ---- The reference GPU timing model (src/render/sw) -----------------------------------

struct ExecSourceGpuLink {
  // A compiled BLTZ at pc reports its outcome for the model's delay-slot
  // hand-off; returns the outcome as 0 or 1.
  int32_t (*source_gpu_runtime_latch_bltz)(uint32_t pc, int32_t taken);
  // The precise slices' gate: cycles to the model's slice deadline
  // (0xFFFFFFFF when off), whether the DMA source model halts the CPU now,
  // and whether one of its transfers is running.
  uint32_t (*source_gpu_runtime_cycles_to_slice_deadline)();
  int (*dma_cpu_source_halted)();
  int (*dma_source_transfer_active)();
};

// The tables in use; never null.
struct ExecLinks {
  const ExecModLink* mod;
  const ExecDebugLink* debug;
  const ExecSourceGpuLink* source_gpu;
};
extern ExecLinks g_exec_links;

// Each installs the owner's table (kept by pointer); null puts the absent
// neighbour back.
void exec_link_install_mod(const ExecModLink* link);
void exec_link_install_debug(const ExecDebugLink* link);
void exec_link_install_source_gpu(const ExecSourceGpuLink* link);

extern const ExecModLink kExecAbsentModLink;
extern const ExecDebugLink kExecAbsentDebugLink;
extern const ExecSourceGpuLink kExecAbsentSourceGpuLink;

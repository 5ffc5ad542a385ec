#pragma once
// The guest CPU's 4 KiB instruction cache: 256 lines of four words. A fetch
// that misses charges a line fill to the guest clock, and the cache keeps the
// instruction words it loaded, so code that rewrites RAM without invalidating
// the cache keeps running the old words. Stores made while the CPU isolates
// its cache land here instead of in memory.

#include <cstddef>
#include <cstdint>

#include "core/psx_abi.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"

inline constexpr uint32_t kPsxIcacheWords = 1024;
inline constexpr std::size_t kPsxIcacheSnapshotBytes = 9216;
inline constexpr std::size_t kPsxIcacheTagOnlySnapshotBytes = 4096;

// A valid entry holds the exact guest address of its word; an invalid one a
// value no fetch address can equal (1 after reset, address + 2 for a word not
// filled, 2 after an isolated invalidation).
extern uint32_t g_psx_icache_tv[kPsxIcacheWords];
extern uint32_t g_psx_icache_data[kPsxIcacheWords];
extern uint8_t g_psx_icache_held[kPsxIcacheWords];
extern int g_psx_icache_active;

// Installed by the reference GPU timing model: called at every instruction
// boundary with the present guest cycle.
using PsxCpuStepBoundaryFn = void (*)(CPUState* cpu, uint32_t pc, uint64_t cycle);
extern PsxCpuStepBoundaryFn g_psx_cpu_step_boundary_callback;
// Installed by the debug server: called with each fetched PC while active.
// Set by the owner of the step-boundary callback while a second call at the
// same cycle, before the same instruction, can change nothing (no row is
// written per call, no state moves without time passing): the exact
// interpreter step then calls it once per instruction instead of twice.
extern int g_psx_cpu_step_boundary_repeat_free;
// Set by the callback's owner when a call now would change nothing until
// something outside the interpreter's own steps happens: a device service, an
// I/O access, an interrupt check, a call into native code or a new dispatch.
// Each of those sets g_psx_cpu_step_boundary_wake; while it is clear and the
// owner idles, the exact interpreter step skips the call.
extern int g_psx_cpu_step_boundary_idle;
extern int g_psx_cpu_step_boundary_wake;
extern void (*g_input_instruction_histogram_callback)(uint32_t pc);
extern int g_input_instruction_histogram_active;

// Whether the cache holds the word at pc: a fetch of it costs nothing more
// (psx_icache_fetch_miss does nothing for such a fetch).
inline bool psx_icache_holds(uint32_t pc) {
  return g_psx_icache_tv[(pc >> 2) & (kPsxIcacheWords - 1)] == pc;
}

int psx_icache_reset();
int psx_icache_enabled();
// The cache switch as read: -1 until psx_icache_enabled first reads it.
extern int g_psx_icache_env;
// psx_icache_enabled without the call once the switch has been read (the
// interpreter asks at every delay slot).
[[gnu::always_inline]] inline bool psx_icache_on() {
  return g_psx_icache_env >= 0 ? g_psx_icache_env != 0 : psx_icache_enabled() != 0;
}
void psx_icache_attach_ram(const uint8_t* ram, uint32_t size);
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t pc);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t pc);
void psx_icache_isc_store(uint32_t cache_ctrl, uint32_t address, uint32_t value);
void psx_icache_isolated_store(uint32_t address, uint32_t cache_ctrl);
int psx_cpu_step_boundary_enabled(int force);
void psx_cpu_step_boundary_fn(CPUState* cpu, uint32_t pc);
// The same, inline: nothing while no callback is installed or a load/store
// replay runs; otherwise the pending batch folded (an empty one leaves
// nothing to fold) and the callback called with the present cycle.
[[gnu::always_inline]] inline void psx_cpu_step_boundary(CPUState* cpu, uint32_t pc) {
  if (!g_psx_cpu_step_boundary_callback || *g_psx_links.exec->g_ls_replay_active != 0) return;
  if (g_psx_cyc_batch != 0) psx_advance_cycles(0);
  g_psx_cpu_step_boundary_callback(cpu, pc, psx_get_cycle_count());
}
void input_instruction_histogram_sample(uint32_t pc);

int psx_icache_shadow_record_begin();
int psx_icache_shadow_replay_begin();
void psx_icache_shadow_replay_end();
void psx_icache_shadow_abort();

// Snapshot section: 1024 tag words, 1024 data words, 1024 held bytes. A
// 4096-byte section (tags only, an older form) is accepted too; its data is
// derived from RAM.
std::size_t psx_icache_snapshot_bytes();
void psx_icache_snapshot_write(void* out);
int psx_icache_snapshot_validate(const void* data, std::size_t size);
int psx_icache_snapshot_read(const void* data, std::size_t size);
void psx_icache_rederive_data();

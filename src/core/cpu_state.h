#pragma once
// Helpers around the guest CPU state: the session-start values, the three
// status-register stack transformations, the exception vector, committing a
// pending delayed load, and the CPU state's snapshot section.

#include <cstddef>
#include <cstdint>

#include "base/snapshot_cursor.h"
#include "core/psx_abi.h"

inline constexpr uint32_t kPsxCop0Sr = 12;
inline constexpr uint32_t kPsxCop0Cause = 13;
inline constexpr uint32_t kPsxCop0Epc = 14;
inline constexpr uint32_t kPsxCop0JumpDest = 6;

inline constexpr uint32_t kPsxResetPc = 0xBFC00000u;
inline constexpr uint32_t kPsxResetSr = 0x00400000u;  // BEV set, everything else clear
inline constexpr uint32_t kPsxSrIsc = 0x00010000u;    // cache isolation
inline constexpr uint32_t kPsxSrBev = 0x00400000u;
inline constexpr uint32_t kPsxCauseIp2 = 0x400u;

// Exception entry: the interrupt-enable/mode stack moves up one level.
inline constexpr uint32_t psx_sr_push(uint32_t sr) {
  return (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
}
// RFE: the stack moves down one level; the old level stays in bits 4-5.
inline constexpr uint32_t psx_sr_pop(uint32_t sr) {
  return (sr & ~0x0Fu) | ((sr >> 2) & 0x0Fu);
}
// Loading a thread context saved by the guest kernel: like RFE but IEo and
// KUo are cleared.
inline constexpr uint32_t psx_sr_tcb_pop(uint32_t sr) {
  return (sr & ~0x3Fu) | ((sr >> 2) & 0x0Fu);
}
inline constexpr uint32_t psx_exception_vector(uint32_t sr) {
  return (sr & kPsxSrBev) ? 0xBFC00180u : 0x80000080u;
}

// Why a host service last left pc at 0 (pc as a signal): 1 ChangeThread to
// the running thread, 2 ChangeThread returned after a fiber switch, 3 a
// critical-section call, 4 a jump to an address without code was skipped.
extern uint32_t g_pc0_reason;

// Every trap entry first lets a load still in its delay slot land.
inline void psx_cpu_commit_pending_load(CPUState* cpu) {
  if (cpu->pending_load_reg != 0 && cpu->pending_load_reg < 32)
    cpu->gpr[cpu->pending_load_reg] = cpu->pending_load_value;
  cpu->gpr[0] = 0;
  cpu->pending_load_armed = 0;
  cpu->pending_load_reg = 0;
}

// Session start, first half: every byte 0, no timed load pending, the
// instruction cache model reset, the six accessors set to the memory bus.
void psx_cpu_state_reset(CPUState* cpu);

// Session start, once the BIOS back end is active: pc at the reset vector and
// SR with only BEV set.
void psx_cpu_state_power_on(CPUState* cpu);

// Hands the status and cause registers to the memory bus and the interrupt
// controller, which update them through these pointers.
void psx_cpu_state_attach(CPUState* cpu);

// Snapshot section: every field except the six accessors, in declaration
// order, little-endian, 592 bytes. The writer stores `pc` in place of the
// state's own pc (the container passes the resume PC it checkpoints).
// validate/read refuse a section of another size, a non-zero r0, register
// numbers out of range, or an armed delay slot without a register; a refused
// read leaves the state untouched, and a read keeps the running session's
// accessors.
inline constexpr std::size_t kPsxCpuSnapshotBytes = 592;
std::size_t psx_cpu_snapshot_bytes();
bool psx_cpu_snapshot_write(PstWriter& w, const CPUState& cpu, uint32_t pc);
int psx_cpu_snapshot_validate(const void* data, std::size_t size);
int psx_cpu_snapshot_read(CPUState* cpu, const void* data, std::size_t size);

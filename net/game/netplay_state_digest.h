#pragma once
// Small checksums of the machine state, one per machine part, and the
// composite digests peers exchange (and replays record) to tell that two
// machines stayed identical without comparing the state itself. Every digest
// is a standard CRC-32 (reflected polynomial 0xEDB88320); values are fed as
// their little-endian bytes. Nothing here changes the machine. Emulator
// thread only.

#include <cstdint>

#include "core/psx_abi.h"

struct NetplayDigestParts {
  uint32_t cpu;      // registers, hi/lo, SR, Cause, EPC, GTE
  uint32_t clk;      // cycle count, interrupt lines, vblank phase, i-cache tags
  uint32_t timers;   // the three root counters
  uint32_t ram;      // main RAM (its first 16 bytes as the low-RAM view shows them)
  uint32_t dirty;    // the dirty-RAM page bitmap
  uint32_t profile;  // the title profile's own digest, 0 when it has none
  uint32_t core;     // the five (or six) words above chained
};

// Fills the parts from the CPU block and the live machine; a null cpu
// leaves them zero.
void netplay_core_digest_parts(const CPUState* cpu, NetplayDigestParts* parts);
uint32_t netplay_core_digest(const CPUState* cpu);
// (core, CD-ROM).
uint32_t netplay_master_digest(const CPUState* cpu);
// The GPU section with its presentation words masked, then VRAM.
uint32_t netplay_av_digest();
// The SPU section's digest, then sound RAM.
uint32_t netplay_spu_digest();
uint32_t netplay_spu_regs_digest();
uint32_t netplay_mdec_digest();
// (SPU, MDEC).
uint32_t netplay_aux_digest();
uint32_t netplay_spad_digest();
uint32_t netplay_dma_digest();
uint32_t netplay_cdrom_digest();
// The serial port's first four sections (cards and pads, not the tail).
uint32_t netplay_sio_digest();
void netplay_sio_digest_parts(uint32_t parts[5]);
// (aux, CD-ROM, scratchpad, DMA, SIO).
uint32_t netplay_baseline_ext_digest();
// A diagnostic line splitting the CPU digest (registers, hi/lo, COP0, GTE).
void log_cpu_digest_split(const CPUState* cpu, const char* name);

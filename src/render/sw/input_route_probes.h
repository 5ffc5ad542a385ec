#pragma once
// Input-route probes: evidence for comparing a tool-assisted route run,
// frame return by frame return, with traces taken on the reference machine.
// Each probe is off unless its switch is set; all write new files into
// PSX_INPUT_ROUTE_CAPTURE_DIR. They serve offline comparison, so any problem
// stops the process (after one line naming the switch, file or ring).
//
//   PSX_SOURCE_CPU_RETURN_PROBE=1     cpu-return, cpu-extended, gpu-clock,
//                                     dma-boundary, cpu-pipeline tables
//   PSX_SOURCE_CPU_MAX_FRAMES         highest frame (default 20,000)
//   PSX_SOURCE_RAM_PAGE_PROBE=1       ram-pages.tsv (FNV-1a 64 per 4 KiB page)
//   PSX_SOURCE_RAM_MAX_FRAMES         highest frame (default 20,000)
//   PSX_SOURCE_RAM_SNAPSHOT_FRAMES    frames whose 2 MiB go to ram-frame-N.bin
//   PSX_SOURCE_OBSERVER_CAPACITY_V1=1 both maxima become 4,000,000
//   PSX_SOURCE_DEVICE_HISTORY_PROBE=1 cd-history, spu-boundary, dma-history
//   PSX_SOURCE_CPU_BOUNDARY_WINDOW    "low,high" cycles: cpu-boundary.tsv rows
//                                     and mdec-boundary.bin records
//   PSX_E_SURVEY=1                    transient-state counters at exit

#include <cstdint>

#include "core/cpu_state.h"

// The exact-timing CPU's record beside its registers: the load-delay slot
// and the read-absorption pipeline.
struct SourceCpuRecord {
  const CPUState* cpu;
  uint32_t pending_load_flag, pending_load_reg, pending_load_old;
  uint32_t read_fudge, ld_absorb, ld_which, read_absorb_which;
  uint8_t read_absorb[33];
};

// At every frame return, in this order, after the timing model's clock and
// command state were taken.
void source_cpu_return_probe(const SourceCpuRecord* cpu, uint32_t pc, uint64_t cycle, uint32_t frame);
void source_ram_page_probe(uint32_t frame, uint64_t cycle);
// At every CPU boundary.
void source_cpu_boundary_probe(const SourceCpuRecord* cpu, uint32_t pc, uint64_t cycle);
// Run by the two probes above.
void source_device_history_probe(uint32_t frame);
// The survey's lines (registered at exit when PSX_E_SURVEY is 1).
void e_survey_report();

// Tests only: close every probe file and forget the switches.
void input_route_probes_reset_for_tests();

#pragma once
// The input-route probes of the reference GPU timing model: the evidence
// (CPU, GPU clock, DMA, MDEC, RAM pages, device histories) compared frame
// return by frame return with traces of the reference machine, and the
// survey of transient states at frame returns. Each probe is off unless its
// switch is set; all write new files into PSX_INPUT_ROUTE_CAPTURE_DIR. They
// serve offline comparison, so any problem stops the process, after one line
// naming the switch, file or ring.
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

#include "core/psx_abi.h"

// At every frame return, in this order, after the frame-return copies were
// taken.
void source_cpu_return_probe(CPUState* cpu, uint32_t pc, uint64_t cycle, uint32_t frame);
void source_ram_page_probe(uint32_t frame, uint64_t cycle);
// At every CPU boundary.
void source_cpu_boundary_probe(CPUState* cpu, uint32_t pc, uint64_t cycle);
// What that probe can do at a boundary, known once its switches are read
// (-1 before, and the probe must be called to read them): 0 nothing, 1 work
// that a second call at the same cycle does not repeat (the device
// histories), 2 a row for every call (the boundary window).
extern int g_source_cpu_boundary_probe_kind;
// Counts a frame return in the survey.
void e_survey_note_return();
// Run by the CPU-return and CPU-boundary probes.
void source_device_history_probe(uint32_t frame);
// The survey's five lines (registered at exit when PSX_E_SURVEY is 1).
void e_survey_report();

// Tests only: close every probe file and forget the switches.
void input_route_probes_reset_for_tests();

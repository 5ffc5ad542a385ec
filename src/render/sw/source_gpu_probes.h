#pragma once
// The input-route probes of the reference GPU timing model: the evidence
// (CPU, GPU clock, DMA, MDEC, RAM pages, device histories) compared frame
// return by frame return with traces of the reference machine, and the
// survey of transient states at frame returns.

#include <cstdint>

#include "core/psx_abi.h"

// At every frame return, in this order, after the frame-return copies were
// taken.
void source_cpu_return_probe(CPUState* cpu, uint32_t pc, uint64_t cycle, uint32_t frame);
void source_ram_page_probe(uint32_t frame, uint64_t cycle);
// At every CPU boundary.
void source_cpu_boundary_probe(CPUState* cpu, uint32_t pc, uint64_t cycle);
// Counts a frame return in the survey.
void e_survey_note_return();

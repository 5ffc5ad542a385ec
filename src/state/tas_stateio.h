#pragma once
// The input route's state capture at each frame return of the reference GPU
// timing model (CPU record, frame number, cycle).

#include <cstdint>

#include "core/psx_abi.h"

void tas_stateio_save(CPUState* cpu, uint32_t frame, uint64_t cycle);

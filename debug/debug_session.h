#pragma once
// The debug server and the diagnostic traces as the session arms them and
// shutdown ends them.

#include <cstdint>

#include "core/psx_abi.h"
#include "debug/debug_server.h"
#include "debug/device_trace.h"
#include "debug/parity_trace.h"

// Empty in this build.
void starvation_ring_reset();

#pragma once
// How the reference GPU timing model reaches the input-route service and the
// tool-assisted state sets (src/state), which are built on top of it: at
// every frame return it asks the route's declared end and offers the return
// to the state-set writer. The state library fills the table in its own
// core link (state_core_link_install), in the way of core/psx_links.h. Until
// then there is no route service: no end is declared and no set is written.

#include <cstdint>

#include "core/psx_abi.h"

struct SourceGpuStateLink {
  // The input route's declared end (0 none).
  int (*input_route_observer_terminal_frame)();
  // Writes the state set the route asks for at this frame return, if any.
  void (*tas_stateio_save)(CPUState* cpu, uint32_t frame, uint64_t cycle);
};

// The table in use; never null.
extern const SourceGpuStateLink* g_source_gpu_state_link;
// Installs the state library's table (kept by pointer); null puts the absent
// one back.
void source_gpu_link_install_state(const SourceGpuStateLink* link);
extern const SourceGpuStateLink kSourceGpuAbsentStateLink;

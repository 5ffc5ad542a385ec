// The debug server's side of the tables through which save states, input
// routes and the built-in plugins reach it (state/state_debug_link.h,
// mods/builtin/builtin_plugins.h), which sit below it.
//
// They are installed when the program is loaded rather than by the session
// start: every program that links the debug server has it behind those
// tables from the start, tests of the input-route observer as much as the
// product. kestralon_debug's link options keep this unit in every program
// that links the library.
#include "debug/debug_state_link.h"

#include "debug/debug_input_route.h"
#include "debug/debug_route_file.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_ranges.h"
#include "debug/event_ring.h"
#include "mods/builtin/builtin_plugins.h"
#include "state/state_debug_link.h"

namespace {

const StateDebugLink kStateLink = {&debug_cpu_ptr,
                                   debug_recorders_note_observer,
                                   event_ring_dump_stream,
                                   debug_server_dump_watched_writes,
                                   debug_server_input_route_consumed,
                                   debug_server_apply_dualshock_input,
                                   debug_route_file_owns_ports};

const BuiltinDebugLink kBuiltinLink = {debug_server_request};

const bool kInstalled = (debug_state_link_install(), true);

}  // namespace

void debug_state_link_install() {
  (void)kInstalled;
  state_link_install_debug(&kStateLink);
  builtin_link_install_debug(&kBuiltinLink);
}

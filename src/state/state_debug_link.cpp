/*
 * Keeps the table through which state code calls the debug server, starting with entries that do
 * nothing or answer 0, so callers need no null check on the link.
 */
#include "state/state_debug_link.h"

namespace {
CPUState* const kNoCpu = nullptr;
}  // namespace

const StateDebugLink kStateAbsentDebugLink = {
    &kNoCpu,
    [](int) {},
    [](std::FILE*) { return 0; },
    [](std::FILE*, const uint32_t*, int) { return 0; },
    [] { return 0; },
    [](int) { return 0; },
    [] { return 0; },
};

const StateDebugLink* g_state_debug_link = &kStateAbsentDebugLink;
const DebugRouteFileLink* g_state_route_file_link = nullptr;

void state_link_install_debug(const StateDebugLink* link) {
  g_state_debug_link = link ? link : &kStateAbsentDebugLink;
}

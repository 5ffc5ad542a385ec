#include "state/state_core_link.h"

#include "core/psx_links.h"
#include "state/boot_state.h"
#include "state/savestate.h"
#include "state/psx_rewind.h"

namespace {
// A rewind capture or load waits for the same safe point as a save state,
// so it raises the same request.
int request_flag() { return g_psx_savestate_pending || psx_rewind_poll_wanted(); }
const PsxStateLink kLink = {request_flag,
                            savestate_poll,
                            psx_rewind_poll,
                            boot_state_trigger_capture,
                            &g_psx_savestate_pending,
                            &g_psx_rewind_configured};
}  // namespace

void state_core_link_install() { psx_link_install_state(&kLink); }

/*
 * Fills tables of function pointers and variable addresses and hands them to the core, CD-ROM,
 * input, GPU and netplay code, which can then call state code through them. Most entries are state
 * functions passed on directly; a few small wrappers combine two sources, such as the session's
 * route and the debug server's, or run several steps as one. The tables are constants that live as
 * long as the program, so the installed pointers stay valid. state_core_link_install publishes
 * them, and the debug server's route table is null until it has run.
 */
#include "state/state_core_link.h"

#include "cdrom/cdrom.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "state/state_debug_link.h"
#include "state/state_frontend_link.h"

#include "cdrom/cdrom_links.h"
#include "core/psx_links.h"
#include "input/input_links.h"
#include "net/game/netplay_state_link.h"
#include "render/sw/source_gpu_links.h"
#include "state/boot_state.h"
#include "state/input_route.h"
#include "state/savestate.h"
#include "state/psx_rewind.h"
#include "state/replay_session.h"
#include "state/session_state.h"
#include "state/source_stateio.h"

namespace {
// A rewind capture or load waits for the same safe point as a save state,
// so it raises the same request.
int request_flag() { return g_psx_savestate_pending || psx_rewind_poll_wanted(); }
// Entries are matched to the struct's fields by position, so their order must follow its
// declaration. The last two are addresses, so a reader sees the flags' present values and not
// those at installation.
const PsxStateLink kLink = {request_flag,
                            savestate_poll,
                            psx_rewind_poll,
                            boot_state_trigger_capture,
                            &g_psx_savestate_pending,
                            &g_psx_rewind_configured};

const CdromStateLink kCdromLink = {savestate_set_disc_scope};

// A route file preloaded by the debug server also takes port 1's word with
// its DualShock frame.
bool release_dualshock(int word) {
  // The session's route is asked first, and when it takes the word the debug server is not called.
  // With no debug server installed, the absent table answers 0 and the session alone decides.
  return input_route_session_release_dualshock(word) ||
         g_state_debug_link->debug_server_apply_dualshock_input(word) != 0;
}

// The debug server reads route files with the session's readers and checks
// their deliveries with the session's observer.
// A digital route file of the debug server owns the pads as the session's
// PSXRTI3 route does: digital, sticks centred, exactly the route's words.
bool owns_ports() {
  // Either owner is enough. The link is read on each call, so a debug server installed after this
  // table still counts.
  return input_route_session_owns_ports() || g_state_debug_link->debug_route_file_owns_ports() != 0;
}

// Filled by position in the order of DebugRouteFileLink. Several neighbours share one type, such
// as the v1 and v3 digital readers or the three observer init calls, so exchanging two of them
// would compile and send a file to the wrong reader.
const DebugRouteFileLink kDebugRouteLink = {input_route_session_read_v1,
                                            input_route_session_read_v2,
                                            input_route_session_read_v3_digital,
                                            input_route_session_read_v3_dualshock,
                                            input_route_session_read_v3_two_digital,
                                            input_route_session_port_count,
                                            input_route_observer_init,
                                            input_route_observer_dualshock_init,
                                            input_route_observer_two_digital_init,
                                            input_route_observer_input,
                                            input_route_observer_applied,
                                            input_route_observer_port2_input,
                                            input_route_observer_port2_applied,
                                            input_route_observer_source_frame,
                                            input_route_observer_dualshock_input,
                                            input_route_observer_dualshock_applied,
                                            input_route_observer_boundary,
                                            input_route_observer_terminal_frame,
                                            input_route_observer_output,
                                            input_route_observer_resume,
                                            input_route_axis_byte};

// owns_ports and release_dualshock are the wrappers above, so host input sees the debug server's
// route as well as the session's. The other route entries go straight to the session. The replay
// buttons are passed by address, so input reads the word as it is at that moment.
const InputStateLink kInputLink = {psx_rewind_toggle,
                                   psx_rewind_is_open,
                                   psx_rewind_title_blocked,
                                   replay_session_state,
                                   replay_session_owns_p1,
                                   replay_session_toggle_record,
                                   &g_replay_p1_buttons,
                                   g_replay_p1_sticks,
                                   input_route_session_recording,
                                   owns_ports,
                                   input_route_session_preserves_ports_on_refresh,
                                   release_dualshock,
                                   input_route_session_release_port2};

// Through this table the GPU side reaches tas_stateio_save, which decides for itself whether a
// given return is to be saved.
const SourceGpuStateLink kSourceGpuLink = {input_route_observer_terminal_frame, tas_stateio_save};

// The follow-up work once a state has been loaded, in a fixed order: cycle counting, interrupts
// and the CD-ROM are brought into line before the frontend is told. The frontend link is looked up
// at call time, not when the tables are installed.
void after_restore() {
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  g_state_frontend_link->psx_frontend_on_savestate_loaded();
}

// Also positional. The last entry is the local after_restore, so netplay gets all its steps as one
// call and cannot leave one out or change their order.
const NetplayStateLink kNetplayLink = {savestate_title_blocked,
                                       savestate_root_dir,
                                       savestate_dir,
                                       savestate_get_integrity,
                                       savestate_configure,
                                       savestate_bios_token,
                                       savestate_openbios_wordsum,
                                       savestate_slot_exists,
                                       savestate_slot_compatible,
                                       savestate_read_slot,
                                       savestate_write_slot,
                                       savestate_request_save_protocol,
                                       savestate_request_load_protocol,
                                       savestate_request_load_blob_protocol,
                                       savestate_pending,
                                       savestate_take_load_completed,
                                       savestate_take_load_failed,
                                       savestate_take_save_failed,
                                       savestate_last_save_pc,
                                       boot_state_validate_buffer,
                                       psx_capture_ring_save,
                                       boot_state_save_buffer_raw,
                                       boot_state_load_buffer,
                                       boot_state_last_vram_dirty_rows,
                                       boot_state_last_vram_incremental,
                                       after_restore};
}  // namespace

// Only stores pointers to the constant tables, so a second call would install the same ones again.
// Until it runs, code that uses g_state_route_file_link has to expect null.
void state_core_link_install() {
  psx_link_install_state(&kLink);
  cdrom_link_install_state(&kCdromLink);
  input_link_install_state(&kInputLink);
  source_gpu_link_install_state(&kSourceGpuLink);
  netplay_state_link_install(&kNetplayLink);
  g_state_route_file_link = &kDebugRouteLink;
}

/*
 * Fills one table of function and data pointers for each of the core, the CD-ROM drive, the GPU
 * and host input, and installs all four in a single call. Those modules then reach netplay through
 * the pointers instead of calling it by name. The tables are constant and have static storage, so
 * their addresses stay valid for the whole run.
 */
#include "net/game/netplay_core_link.h"

#include "cdrom/cdrom_links.h"
#include "core/psx_links.h"
#include "gpu/gpu_links.h"
#include "input/input_links.h"
#include "net/game/netplay_cd_bisect.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_pad_io.h"

namespace {
// The entries are matched to the struct's fields by position, so a field added or moved in a link
// struct needs the same change here. Entries of the same function type could be swapped without a
// compile error.
const PsxNetplayLink kLink = {psx_netplay_active,    psx_netplay_pump,
                              psx_netplay_rb_recover_null_pc, psx_netplay_poll_snap,
                              psx_selfcheck_enabled, psx_selfcheck_poll,
                              psx_netplay_is_resimulating,   &g_psx_netplay_session_attached,
                              g_psx_netplay_rb_snap_wanted};

const CdromNetplayLink kCdromLink = {psx_netplay_cd_bisect_active, psx_netplay_sim_tick};

const GpuNetplayLink kGpuLink = {psx_netplay_rb_sticky_bb_pc};

const InputNetplayLink kInputLink = {psx_netplay_sim_tick,
                                     psx_netplay_rb_tip_holding,
                                     psx_selfcheck_resim_active,
                                     psx_selfcheck_input_locked,
                                     psx_selfcheck_mash_override,
                                     psx_selfcheck_note_pad,
                                     psx_start_bisect_enabled,
                                     psx_start_bisect_log,
                                     psx_start_consumer_enabled,
                                     psx_start_consumer_note,
                                     psx_start_consumer_offline_frame,
                                     psx_netplay_local_port,
                                     psx_netplay_input_player};
}  // namespace

void netplay_core_link_install() {
  psx_link_install_netplay(&kLink);
  cdrom_link_install_netplay(&kCdromLink);
  input_link_install_netplay(&kInputLink);
  gpu_link_install_netplay(&kGpuLink);
}

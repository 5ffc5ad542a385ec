#include "net/game/netplay_core_link.h"

#include "core/psx_links.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/psx_netplay.h"

namespace {
const PsxNetplayLink kLink = {psx_netplay_active,    psx_netplay_pump,
                              psx_netplay_rb_recover_null_pc, psx_netplay_poll_snap,
                              psx_selfcheck_enabled, psx_selfcheck_poll,
                              psx_netplay_is_resimulating,   &g_psx_netplay_session_attached};
}

void netplay_core_link_install() { psx_link_install_netplay(&kLink); }

#include "net/game/netplay_core_link.h"

#include "core/psx_links.h"
#include "net/game/psx_netplay.h"

namespace {
const PsxNetplayLink kLink = {psx_netplay_active, psx_netplay_pump};
}

void netplay_core_link_install() { psx_link_install_netplay(&kLink); }

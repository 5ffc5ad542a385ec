// Stands in for the netplay status unit in the input tests, so that a test
// can put the host input into a match. It defines every function of that
// unit (whose own answers are those of a run without netplay), keeps its
// session flag with the answer, and hands its answer to the devices and host
// input through the core's netplay link.
#include "input/fake_netplay.h"

#include "core/psx_links.h"
#include "net/game/psx_netplay.h"

namespace {
bool s_active = false;
}  // namespace

int g_psx_netplay_session_attached = 0;

namespace fake_netplay {
void set_active(bool active) {
  s_active = active;
  g_psx_netplay_session_attached = active ? 1 : 0;
  static const PsxNetplayLink link = [] {
    PsxNetplayLink l = kPsxAbsentNetplayLink;
    l.psx_netplay_active = psx_netplay_active;
    l.session_attached = &g_psx_netplay_session_attached;
    return l;
  }();
  psx_link_install_netplay(&link);
}
}  // namespace fake_netplay

int psx_netplay_active() { return s_active ? 1 : 0; }
void psx_netplay_pump() {}
int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
void psx_netplay_poll_snap(CPUState*, uint32_t) {}
int psx_selfcheck_enabled() { return 0; }
void psx_selfcheck_poll(CPUState*, uint32_t) {}
unsigned psx_netplay_rb_sticky_bb_pc() { return 0; }

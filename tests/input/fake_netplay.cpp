// Stands in for netplay in the input tests, so that a test can put the host
// input into a match: its answer reaches the devices and host input through
// the core's netplay link (the driver itself stays without a match).
#include "input/fake_netplay.h"

#include "core/psx_links.h"

namespace {
bool s_active = false;
int s_attached = 0;
int fake_active() { return s_active ? 1 : 0; }
}  // namespace

namespace fake_netplay {
void set_active(bool active) {
  s_active = active;
  s_attached = active ? 1 : 0;
  static const PsxNetplayLink link = [] {
    PsxNetplayLink l = kPsxAbsentNetplayLink;
    l.psx_netplay_active = fake_active;
    l.session_attached = &s_attached;
    return l;
  }();
  psx_link_install_netplay(&link);
}
}  // namespace fake_netplay

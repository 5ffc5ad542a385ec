/*
 * Points the drive at do-nothing tables until real ones are installed, so calls through either
 * link need no null test.
 */
#include "cdrom/cdrom_links.h"

const CdromNetplayLink kCdromAbsentNetplayLink = {[] { return 0; }, [] { return uint32_t{0}; }};

const CdromStateLink kCdromAbsentStateLink = {[](int) {}};

CdromLinks g_cdrom_links = {&kCdromAbsentNetplayLink, &kCdromAbsentStateLink};

void cdrom_link_install_netplay(const CdromNetplayLink* link) {
  // Only the address is stored, so the table must outlive its installation.
  g_cdrom_links.netplay = link ? link : &kCdromAbsentNetplayLink;
}

void cdrom_link_install_state(const CdromStateLink* link) {
  g_cdrom_links.state = link ? link : &kCdromAbsentStateLink;
}

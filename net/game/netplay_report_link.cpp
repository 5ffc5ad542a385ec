/*
 * Passes the run report a static table through which it can ask whether netplay is resimulating.
 */
#include "net/game/netplay_report_link.h"

#include "core/report_links.h"
#include "net/game/netplay_host_frame.h"

namespace {
const PsxNetplayReportLink kLink = {psx_netplay_is_resimulating};
}  // namespace

void netplay_report_link_install() { psx_report_link_install_netplay(&kLink); }

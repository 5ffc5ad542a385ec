/*
 * Registers cdrom_silent_read_stats with the report links through one constant struct of static
 * lifetime.
 */
#include "cdrom/cdrom_report_link.h"

#include "cdrom/cdrom.h"
#include "core/report_links.h"

namespace {
const PsxCdromReportLink kLink = {cdrom_silent_read_stats};
}  // namespace

void cdrom_report_link_install() { psx_report_link_install_cdrom(&kLink); }

/*
 * Fills one constant table with three JSON providers and registers its address; static storage
 * keeps that pointer valid afterwards.
 */
#include "launcher/launcher_report_link.h"

#include "core/report_links.h"
#include "launcher/start_refusal.h"

namespace {
const PsxLauncherReportLink kLink = {psx_start_refusal_json, psx_start_launcher_status_json,
                                     psx_disc_warning_json};
}  // namespace

void launcher_report_link_install() { psx_report_link_install_launcher(&kLink); }

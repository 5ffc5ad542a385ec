/*
 * Hands the report code one constant table: a stack-profile function and the addresses of two
 * presentation variables, read in place.
 */
#include "host/wiring/host_report_link.h"

#include "core/report_links.h"
#include "host/present/host_present.h"
#include "host/present/present_cadence.h"
#include "host/diagnostics/stack_profile.h"

namespace {
const PsxHostReportLink kLink = {stack_profile_json, &g_present_slow_count,
                                 &g_present_vsync_disabled};
}  // namespace

void host_report_link_install() { psx_report_link_install_host(&kLink); }

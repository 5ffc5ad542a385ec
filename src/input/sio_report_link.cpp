/*
 * Registers three serial-port getters, in one constant table, with the report link code.
 */
#include "input/sio_report_link.h"

#include "core/report_links.h"
#include "input/sio.h"

namespace {
const PsxSioReportLink kLink = {sio_get_freeze_diag, sio_get_mc_max_state, sio_get_tx_writes};
}  // namespace

void sio_report_link_install() { psx_report_link_install_sio(&kLink); }

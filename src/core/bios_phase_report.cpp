// Seam: the BIOS phase report is not built yet. Installing it does nothing
// and no line is ever printed.
#include "core/bios_phase_report.h"

void bios_phase_report_install() {}
uint32_t bios_phase_report_lines() { return 0; }

// Seam: the drive's event trace, command and sector histories and the
// netplay bisection lines belong to the diagnostics the debug tooling reads;
// until they are built the drive's reports to them are dropped.
#include "cdrom/cdrom_internal.h"

namespace psx_cdrom {

void trace_cdrom(uint8_t, uint32_t, uint32_t, uint32_t) {}
void record_command_history(uint8_t, uint8_t, const uint8_t*, int32_t) {}
void record_sector_history(int32_t, int32_t, uint8_t, uint8_t, const uint8_t*, const uint8_t*) {}
void cd_bisect_cmd_log(const char*, uint8_t, const uint8_t*, int32_t) {}
void diag_reset_histories() {}

}  // namespace psx_cdrom

// Seam: the CD-ROM controller is not built yet and keeps no state, so its
// section is empty: nothing is written, only an empty section is read, and
// there is no pending work to re-time after a load.
#include "cdrom/cdrom_snapshot.h"

uint32_t cdrom_snapshot_bytes() { return 0; }
void cdrom_snapshot_write(void*) {}
int cdrom_snapshot_validate(const void*, uint32_t size) { return size == 0 ? 1 : 0; }
int cdrom_snapshot_read(const void* data, uint32_t size) { return cdrom_snapshot_validate(data, size); }
void cdrom_accelerate_after_savestate() {}

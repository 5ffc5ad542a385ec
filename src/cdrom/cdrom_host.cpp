// Seam: the CD-ROM drive's load tracking is not built yet: nothing is being
// loaded or read.
#include "cdrom/cdrom_host.h"

void cdrom_savestate_boost_vblank() {}
int cdrom_load_in_progress() { return 0; }
int cdrom_savestate_cd_wait_active() { return 0; }
int cdrom_data_load_read_now() { return 0; }
int cdrom_data_read_active() { return 0; }
int cdrom_xa_mode_enabled() { return 0; }

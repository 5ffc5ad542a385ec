// Seam: the SPU's CD audio input ring is not built yet. Until it is, the
// drive's XA and CD-DA frames are dropped and there is nothing to reset.
#include "cdrom/cdrom_internal.h"

void spu_cd_audio_push(const int16_t*, int) {}
void spu_cd_audio_reset() {}

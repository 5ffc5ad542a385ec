// Seam: the MDEC is not built yet. Until it is, its registers read 0 and
// writes are dropped.
#include "gpu/mdec.h"

uint32_t mdec_read(uint32_t) { return 0; }
void mdec_write(uint32_t, uint32_t) {}
int mdec_recently_active(int) { return 0; }

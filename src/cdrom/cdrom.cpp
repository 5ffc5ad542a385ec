// Seam: the CD-ROM controller is not built yet. Until it is, its registers
// read 0, writes are dropped and nothing is ever pending.
#include "cdrom/cdrom.h"

uint32_t cdrom_read(uint32_t) { return 0; }
void cdrom_write(uint32_t, uint32_t, int) {}
void cdrom_advance(uint32_t) {}
uint32_t cdrom_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }

// Seam: the serial port is not built yet. Until it is, its registers read 0,
// writes are dropped and no interrupt is ever pending.
#include "input/sio.h"

uint32_t sio_read(uint32_t) { return 0; }
void sio_write(uint32_t, uint32_t, int) {}
void sio_tick(int) {}
void sio_advance(uint32_t) {}
uint32_t sio_cycles_to_irq(uint32_t) { return 0xFFFFFFFFu; }
void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
int sio_card_protocol_active() { return 0; }
uint32_t sio_get_seq() { return 0; }
int sio_hold_present_for_card() { return 0; }

// Seam: the serial port is not built yet. Until it is, its registers read 0,
// writes are dropped and no interrupt is ever pending. No pad is plugged in:
// both ports report a released, unplugged digital pad.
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

uint16_t sio_get_pad_buttons_slot(int) { return 0xFFFF; }
uint16_t sio_get_pad_buttons() { return 0xFFFF; }
int sio_get_pad_connected(int) { return 0; }
int sio_get_pad_analog(int) { return 0; }
void sio_get_pad_sticks(int, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 0x80;
}
void sio_get_pad_negcon(int, uint8_t out[3]) {
  for (int i = 0; i < 3; ++i) out[i] = 0;
}
int sio_get_pad_mode_locked(int) { return 0; }
uint16_t sio_peek_stat() { return 0; }
uint16_t sio_peek_ctrl() { return 0; }

void sio_get_freeze_diag(int* irq_pending, int* countdown, uint16_t* stat, uint16_t* ctrl,
                         int* card_active) {
  if (irq_pending) *irq_pending = 0;
  if (countdown) *countdown = 0;
  if (stat) *stat = sio_peek_stat();
  if (ctrl) *ctrl = sio_peek_ctrl();
  if (card_active) *card_active = 0;
}
int sio_get_mc_max_state() { return 0; }
int sio_get_tx_writes() { return 0; }

#pragma once
// The serial I/O port (pads and memory cards) at 0x1F801040-0x1F80105F.

#include <cstdint>

uint32_t sio_read(uint32_t address);
// The data register sends a byte to the pad or memory card.
void sio_write(uint32_t address, uint32_t value, int width);
// With a controller interrupt pending, counts its delay down by one and
// raises it when it reaches 0.
void sio_tick(int n);
void sio_advance(uint32_t n);
// 0xFFFFFFFF when mask bit 7 is clear or nothing is pending.
uint32_t sio_cycles_to_irq(uint32_t mask);
// Diagnostic: records changes of I_MASK bit 7 while armed.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// 1 while a memory-card protocol is in progress on either slot.
int sio_card_protocol_active();
// Changes whenever the port makes progress (a byte transferred).
uint32_t sio_get_seq();
// 1 while a memory-card transaction is in progress and has made progress
// within the last 5644800 cycles (presentation should wait); else 0.
int sio_hold_present_for_card();

// Pad set-up that start-up takes from the game configuration and settings.
// The multitap sits on port 1 or 2 (`port2` true for 2).
void sio_set_multitap_port(bool port2);
// Pads behind a multitap report analog.
void sio_set_multitap_analog(bool analog);
// The legacy pad-configuration answers.
void sio_set_legacy_cfg(bool legacy);

// The pads as the port holds them (ports 0 and 1; other indices answer a
// released, unplugged digital pad): buttons (active low), connected, the pad
// kind (0 digital), the four stick bytes, the three NeGcon bytes and the
// analog-mode lock.
uint16_t sio_get_pad_buttons_slot(int idx);
uint16_t sio_get_pad_buttons();
int sio_get_pad_connected(int idx);
int sio_get_pad_analog(int idx);
void sio_get_pad_sticks(int idx, uint8_t out[4]);
void sio_get_pad_negcon(int idx, uint8_t out[3]);
int sio_get_pad_mode_locked(int idx);
// The freeze dump's view of the port: interrupt pending, byte countdown,
// status and control registers, memory-card transfer active; each pointer
// may be null.
void sio_get_freeze_diag(int* irq_pending, int* countdown, uint16_t* stat, uint16_t* ctrl,
                         int* card_active);
// Highest memory-card protocol state reached.
int sio_get_mc_max_state();
// Transmit-register writes so far.
int sio_get_tx_writes();
// Status and control registers, read without side effects.
uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();

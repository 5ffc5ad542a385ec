/* The serial port driven byte by byte, as games that bypass the BIOS pad and
   card services do: each byte goes to the data register, its answer is read
   back, and the next one waits for the device's acknowledge (interrupt 7,
   polled in I_STAT with a time-out: a missing device never acknowledges).
   Port 1, and a poll of the pad in port 2. */
#ifndef PSX_SIO_H
#define PSX_SIO_H

#include <stdint.h>

/* Resets the port: 250 kHz, 8 bits, nothing selected. */
void sio_setup(void);
/* One poll of pad 1 (01 42 00 ...): the answer from the ID byte on, at most
   `max` bytes; its length, 0 when no pad answered. reply[0] is the ID (0x41
   digital, 0x73 analog), reply[2..3] the button word (active low), then the
   stick bytes RX, RY, LX, LY. */
int sio_pad_poll(uint8_t *reply, int max);
/* The same poll of the pad in port 2. */
int sio_pad_poll_port2(uint8_t *reply, int max);
/* Any pad command (0x42 poll, 0x43 configuration mode, 0x44 analog mode,
   ...): the bytes after the command byte are params[0..count-1], then
   zeros; the answer as for sio_pad_poll. */
int sio_pad_command(uint8_t cmd, const uint8_t *params, int count, uint8_t *reply, int max);
/* Writes one 128-byte memory-card sector of card 1: the card's end byte
   (0x47 good, 0x4E bad checksum or sector, 0xFF failed), 0 when no card
   answered. */
uint8_t sio_card_write(uint16_t sector, const uint8_t *data);
/* Reads one sector: 1 when the card answered it with a good checksum. */
int sio_card_read(uint16_t sector, uint8_t *data);

#endif

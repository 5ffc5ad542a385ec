/* A guest with its own serial-port routine, as games that bypass the BIOS
   pad and card services have: every byte is written to the data register,
   its answer read back, and the next byte waits for the device's acknowledge
   on interrupt 7 (polled in I_STAT, with a time-out: a missing device never
   acknowledges).

   It writes a pattern to memory-card sector 64 (card 1), reads the sector
   back and compares, then polls pad 1 once per vertical blank for FRAMES
   frames (for ever with PAD_FOREVER) and keeps the last answer in RAM for
   the host-input tests. Passes (returns 0, BREAK 1) when the card write
   ended with 0x47 and the read gave the pattern back.

   RAM report at 0x80080000 (see struct report). */
#include <stdint.h>

#define SIO_DATA (*(volatile uint8_t *)0x1F801040)
#define SIO_STAT (*(volatile uint16_t *)0x1F801044)
#define SIO_MODE (*(volatile uint16_t *)0x1F801048)
#define SIO_CTRL (*(volatile uint16_t *)0x1F80104A)
#define SIO_BAUD (*(volatile uint16_t *)0x1F80104E)
#define I_STAT (*(volatile uint32_t *)0x1F801070)
#define I_MASK (*(volatile uint32_t *)0x1F801074)

#ifndef FRAMES
#define FRAMES 10
#endif

#define CARD_SECTOR 64
#define WAIT_LIMIT 20000

/* TX enable, select, acknowledge interrupt enable; slot 0 (port 1). */
#define CTRL_SELECT 0x1003u
#define CTRL_ACK 0x0010u

struct report {
  uint32_t magic;          /* "SIO1" once the program has started */
  uint32_t card_stage;     /* how far the card test got (7: all passed) */
  uint32_t write_status;   /* the write's end byte: 0x47 good, 0x4E failed */
  uint32_t read_end;       /* the read's end byte */
  uint32_t read_mismatch;  /* 1 + index of the first wrong byte, 0 when equal */
  uint32_t flag_before;    /* the card's FLAG byte before and after the write */
  uint32_t flag_after;
  uint32_t pad_polls;      /* frames polled */
  uint32_t pad_ok;         /* frames the pad answered */
  uint32_t pad_len;        /* bytes in pad_reply */
  uint8_t pad_reply[12];   /* the last poll's answer, from the address byte */
};

#define REPORT ((volatile struct report *)0x80080000)

static uint8_t pattern(int i) { return (uint8_t)(i * 37 + 11); }

/* One byte: 1 when the device acknowledged it, 0 when it did not, -1 when
   no answer came at all. The last byte of an exchange is not acknowledged,
   so want_ack = 0 skips the wait. */
static int xfer(uint8_t tx, uint8_t *rx, int want_ack) {
  I_STAT = ~0x80u;
  SIO_DATA = tx;
  int n = 0;
  while (!(SIO_STAT & 2))
    if (++n > WAIT_LIMIT) return -1;
  *rx = SIO_DATA;
  if (!want_ack) return 0;
  n = 0;
  while (!(I_STAT & 0x80u))
    if (++n > WAIT_LIMIT) return 0;
  SIO_CTRL = CTRL_SELECT | CTRL_ACK;
  I_STAT = ~0x80u;
  return 1;
}

static void select_port(void) { SIO_CTRL = CTRL_SELECT; }
static void deselect(void) { SIO_CTRL = 0; }

/* The 138-byte write of one sector; 0 when every answer that matters was
   right, with the end status byte and the FLAG byte it answered. */
static int card_write(uint8_t msb, uint8_t lsb, const uint8_t *data, uint8_t *status, uint8_t *flag) {
  uint8_t rx, chk = msb ^ lsb;
  select_port();
  if (xfer(0x81, &rx, 1) != 1) return 1;
  if (xfer(0x57, flag, 1) != 1) return 2;
  if (xfer(0, &rx, 1) != 1 || rx != 0x5A) return 3;
  if (xfer(0, &rx, 1) != 1 || rx != 0x5D) return 3;
  if (xfer(msb, &rx, 1) != 1) return 4;
  if (xfer(lsb, &rx, 1) != 1 || rx != msb) return 4;
  for (int i = 0; i < 128; ++i) {
    chk ^= data[i];
    if (xfer(data[i], &rx, 1) != 1) return 5;
  }
  if (xfer(chk, &rx, 1) != 1) return 6;
  if (xfer(0, &rx, 1) != 1 || rx != 0x5C) return 6;
  if (xfer(0, &rx, 1) != 1 || rx != 0x5D) return 6;
  if (xfer(0, status, 0) != 0) return 6;
  deselect();
  return 0;
}

static int card_read(uint8_t msb, uint8_t lsb, uint8_t *data, uint8_t *end, uint8_t *flag) {
  uint8_t rx, chk = msb ^ lsb, got_chk;
  select_port();
  if (xfer(0x81, &rx, 1) != 1) return 1;
  if (xfer(0x52, flag, 1) != 1) return 2;
  if (xfer(0, &rx, 1) != 1 || rx != 0x5A) return 3;
  if (xfer(0, &rx, 1) != 1 || rx != 0x5D) return 3;
  if (xfer(msb, &rx, 1) != 1) return 4;
  if (xfer(lsb, &rx, 1) != 1) return 4;
  if (xfer(0, &rx, 1) != 1 || rx != 0x5C) return 4;
  if (xfer(0, &rx, 1) != 1 || rx != 0x5D) return 4;
  if (xfer(0, &rx, 1) != 1 || rx != msb) return 4;
  if (xfer(0, &rx, 1) != 1 || rx != lsb) return 4;
  for (int i = 0; i < 128; ++i) {
    if (xfer(0, &data[i], 1) != 1) return 5;
    chk ^= data[i];
  }
  if (xfer(0, &got_chk, 1) != 1 || got_chk != chk) return 6;
  if (xfer(0, end, 0) != 0) return 6;
  deselect();
  return 0;
}

/* One poll of pad 1: 01 42 00, then the button (and stick) bytes the ID
   announces. Returns the number of bytes kept in the report, 0 when no pad
   answered. */
static int pad_poll(void) {
  uint8_t reply[12];
  int len = 0;
  select_port();
  if (xfer(0x01, &reply[len++], 1) != 1) {
    deselect();
    return 0;
  }
  if (xfer(0x42, &reply[len++], 1) != 1) {
    deselect();
    return 0;
  }
  const int halfwords = reply[1] & 0x0F;
  const int total = 3 + 2 * halfwords;
  while (len < total && len < (int)sizeof reply) {
    const int last = len == total - 1;
    if (xfer(0x00, &reply[len++], !last) < 0) break;
  }
  deselect();
  for (int i = 0; i < len; ++i) REPORT->pad_reply[i] = reply[i];
  REPORT->pad_len = (uint32_t)len;
  return len;
}

static void wait_vblank(void) {
  while (!(I_STAT & 1u)) {
  }
  I_STAT = ~1u;
}

int main(void) {
  volatile struct report *r = REPORT;
  r->magic = 0x314F4953u; /* "SIO1" */
  I_MASK = 0x81u;
  SIO_CTRL = 0x0040u; /* reset */
  SIO_MODE = 0x000Du;
  SIO_BAUD = 0x0088u;
  deselect();

  uint8_t data[128], back[128], status = 0, end = 0, flag = 0;
  for (int i = 0; i < 128; ++i) data[i] = pattern(i);
  const uint8_t msb = CARD_SECTOR >> 8, lsb = CARD_SECTOR & 0xFF;
  r->card_stage = 1;
  if (card_write(msb, lsb, data, &status, &flag) != 0) return 1;
  r->flag_before = flag;
  r->write_status = status;
  r->card_stage = 2;
  if (status != 0x47) return 1;
  r->card_stage = 3;
  if (card_read(msb, lsb, back, &end, &flag) != 0) return 1;
  r->flag_after = flag;
  r->read_end = end;
  r->card_stage = 4;
  for (int i = 0; i < 128; ++i)
    if (back[i] != data[i]) {
      r->read_mismatch = (uint32_t)i + 1;
      return 1;
    }
  r->card_stage = 5;
  if (end != 0x47) return 1;
  r->card_stage = 7;

#ifdef PAD_FOREVER
  for (;;) {
#else
  for (int f = 0; f < FRAMES; ++f) {
#endif
    wait_vblank();
    r->pad_polls++;
    if (pad_poll() > 0) r->pad_ok++;
  }
  return 0;
}

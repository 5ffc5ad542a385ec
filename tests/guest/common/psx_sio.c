/* The serial-port library of the guest programs (psx_sio.h). */
#include "psx_sio.h"

#include "psx_hw.h"

#define WAIT_LIMIT 20000
/* TX enable, select, acknowledge interrupt enable; slot 0 (port 1), or
   slot 1 (port 2) with bit 13. */
#define CTRL_SELECT 0x1003u
#define CTRL_PORT2 0x2000u
#define CTRL_ACK 0x0010u

/* The control word of the selected port, and how long an exchange waits for
   a device's acknowledge (a port with nothing in it never answers). */
static uint16_t selected = CTRL_SELECT;
static int ack_limit = WAIT_LIMIT;

/* One byte: 1 when the device acknowledged it, 0 when it did not, -1 when
   no answer came at all. The last byte of an exchange is not acknowledged,
   so want_ack = 0 skips the wait. */
static int xfer(uint8_t tx, uint8_t *rx, int want_ack) {
  I_STAT = ~IRQ_SIO;
  SIO_DATA = tx;
  int n = 0;
  while (!(SIO_STAT & 2))
    if (++n > WAIT_LIMIT) return -1;
  *rx = SIO_DATA;
  if (!want_ack) return 0;
  n = 0;
  while (!(I_STAT & IRQ_SIO))
    if (++n > ack_limit) return 0;
  SIO_CTRL = selected | CTRL_ACK;
  I_STAT = ~IRQ_SIO;
  return 1;
}

static void select_port(void) { SIO_CTRL = selected; }
static void deselect(void) { SIO_CTRL = 0; }

void sio_setup(void) {
  SIO_CTRL = 0x0040u; /* reset */
  SIO_MODE = 0x000Du;
  SIO_BAUD = 0x0088u;
  deselect();
}

int sio_pad_command(uint8_t cmd, const uint8_t *params, int count, uint8_t *reply, int max) {
  uint8_t b[24];
  int len = 0;
  select_port();
  if (xfer(0x01, &b[len++], 1) != 1 || xfer(cmd, &b[len++], 1) != 1) {
    deselect();
    return 0;
  }
  const int total = 3 + 2 * (b[1] & 0x0F);
  while (len < total && len < (int)sizeof b) {
    const int last = len == total - 1;
    const uint8_t tx = len - 2 < count ? params[len - 2] : 0;
    if (xfer(tx, &b[len++], !last) < 0) break;
  }
  deselect();
  int n = 0;
  for (int i = 1; i < len && n < max; ++i) reply[n++] = b[i];
  /* Nothing of the answer stays behind on the stack: the caller holds what
     it keeps. */
  volatile uint8_t *w = b;
  for (int i = 0; i < (int)sizeof b; ++i) w[i] = 0;
  return n;
}

int sio_pad_poll(uint8_t *reply, int max) { return sio_pad_command(0x42, 0, 0, reply, max); }

int sio_pad_poll_port2(uint8_t *reply, int max) {
  /* A pad acknowledges within a few hundred cycles: an empty port costs
     the game little time. */
  selected = CTRL_SELECT | CTRL_PORT2;
  ack_limit = WAIT_LIMIT / 10;
  const int n = sio_pad_command(0x42, 0, 0, reply, max);
  selected = CTRL_SELECT;
  ack_limit = WAIT_LIMIT;
  return n;
}

uint8_t sio_card_write(uint16_t sector, const uint8_t *data) {
  uint8_t rx, flag, status = 0xFF;
  const uint8_t msb = (uint8_t)(sector >> 8), lsb = (uint8_t)sector;
  uint8_t chk = msb ^ lsb;
  select_port();
  if (xfer(0x81, &rx, 1) != 1) {
    deselect();
    return 0;
  }
  if (xfer(0x57, &flag, 1) != 1 || xfer(0, &rx, 1) != 1 || rx != 0x5A || xfer(0, &rx, 1) != 1 ||
      rx != 0x5D || xfer(msb, &rx, 1) != 1 || xfer(lsb, &rx, 1) != 1)
    goto done;
  for (int i = 0; i < 128; ++i) {
    chk ^= data[i];
    if (xfer(data[i], &rx, 1) != 1) goto done;
  }
  if (xfer(chk, &rx, 1) != 1 || xfer(0, &rx, 1) != 1 || rx != 0x5C || xfer(0, &rx, 1) != 1 || rx != 0x5D)
    goto done;
  if (xfer(0, &status, 0) != 0) status = 0xFF;
done:
  deselect();
  return status;
}

int sio_card_read(uint16_t sector, uint8_t *data) {
  uint8_t rx, flag, got, end = 0;
  const uint8_t msb = (uint8_t)(sector >> 8), lsb = (uint8_t)sector;
  uint8_t chk = msb ^ lsb;
  int ok = 0;
  select_port();
  if (xfer(0x81, &rx, 1) != 1 || xfer(0x52, &flag, 1) != 1 || xfer(0, &rx, 1) != 1 || rx != 0x5A ||
      xfer(0, &rx, 1) != 1 || rx != 0x5D || xfer(msb, &rx, 1) != 1 || xfer(lsb, &rx, 1) != 1 ||
      xfer(0, &rx, 1) != 1 || rx != 0x5C || xfer(0, &rx, 1) != 1 || rx != 0x5D || xfer(0, &rx, 1) != 1 ||
      rx != msb || xfer(0, &rx, 1) != 1 || rx != lsb)
    goto done;
  for (int i = 0; i < 128; ++i) {
    if (xfer(0, &data[i], 1) != 1) goto done;
    chk ^= data[i];
  }
  if (xfer(0, &got, 1) != 1 || got != chk) goto done;
  if (xfer(0, &end, 0) != 0) goto done;
  ok = end == 0x47;
done:
  deselect();
  return ok;
}

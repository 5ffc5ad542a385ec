/* The CD-ROM library of the guest programs (psx_cd.h). */
#include "psx_cd.h"

#include "psx_hw.h"

#define WAIT_LIMIT 30000000

volatile struct cd_status cd_status;

/* The running read: where the next sector goes and how many are wanted. */
static volatile uint8_t *volatile read_dest;
static volatile uint32_t read_target;
/* Only an INT1 that finds read_done below read_target moves a sector. While the two are equal, as
   at start-up, it is acknowledged without a transfer, unless a stream is running. */
static volatile uint32_t read_done;

/* The running stream: its ring of sector slots. */
static volatile uint8_t *volatile stream_ring;
static volatile uint32_t stream_slots;
volatile uint32_t cd_stream_count;

/* Leaves the index register at 0 on both ways out, because it may interrupt cd_command between two
   parameter writes, which need index 0. A type of 0 means the drive has nothing to report, so no
   counter changes. */
void cd_interrupt(void) {
  CD_INDEX = 1;
  const uint32_t type = CD_REG3 & 7u;
  if (type == 0) {
    CD_INDEX = 0;
    return;
  }
  CD_INDEX = 0;
  uint8_t first = 0xFF;
  /* Empties the response FIFO while bit 5 says bytes remain, at most 16. Only the first is kept;
     0xFF stands for an empty response. */
  for (int n = 0; (CD_INDEX & 0x20u) && n < 16; ++n) {
    const uint8_t b = CD_REG1;
    if (n == 0) first = b;
  }
  /* A stream takes precedence: while stream_ring is set, a cd_read would get none of its sectors. */
  if (type == 1 && stream_ring) {
    CD_REG3 = 0x80u;
    /* With 4 slots, the sector taken at count 5 goes to slot 1, 2,048 bytes into the ring, over
       what count 1 left there. */
    DMA_MADR(3) = (uint32_t)(stream_ring + (cd_stream_count % stream_slots) * 2048u);
    DMA_BCR(3) = 0x00010200u;
    DMA_CHCR(3) = 0x11000000u;
    dma_wait(3);
    CD_REG3 = 0x00u;
    ++cd_stream_count;
    ++cd_status.sectors;
  } else if (type == 1 && read_done < read_target) {
    CD_REG3 = 0x80u; /* the sector into the data FIFO */
    DMA_MADR(3) = (uint32_t)read_dest;
    DMA_BCR(3) = 0x00010200u; /* one block of 512 words */
    DMA_CHCR(3) = 0x11000000u; /* to RAM, start */
    dma_wait(3);
    CD_REG3 = 0x00u;
    read_dest += 2048;
    ++read_done;
    ++cd_status.sectors;
  }
  CD_INDEX = 1;
  CD_REG3 = 0x1Fu; /* acknowledge */
  CD_INDEX = 0;
  ++cd_status.by_type[type];
  ++cd_status.irqs;
  cd_status.last_type = (uint8_t)type;
  cd_status.last_stat = first;
}

void cd_setup(void) {
  CD_INDEX = 1;
  CD_REG3 = 0x1Fu; /* nothing left over */
  CD_REG2 = 0x1Fu; /* every interrupt type */
  CD_INDEX = 0;
  DPCR |= 0x8000u; /* DMA channel 3 on */
}

static int wait_change(uint32_t type, uint32_t seen) {
  for (int n = 0; n < WAIT_LIMIT; ++n)
    if (cd_status.by_type[type] != seen) return 1;
  return 0;
}

int cd_command(uint8_t cmd, const uint8_t *params, int count) {
  /* Both counters are sampled before the command goes out; a response that came before a later
     sample would be missed and the wait would run to its limit. */
  const uint32_t int3 = cd_status.by_type[3], int5 = cd_status.by_type[5];
  CD_INDEX = 0;
  for (int i = 0; i < count; ++i) CD_REG2 = params[i];
  CD_REG1 = cmd;
  for (int n = 0; n < WAIT_LIMIT; ++n) {
    if (cd_status.by_type[3] != int3) return 1;
    if (cd_status.by_type[5] != int5) return 0;
  }
  return 0;
}

int cd_command2(uint8_t cmd, const uint8_t *params, int count) {
  /* Sampled before sending too, since INT2 may follow INT3 before cd_command returns. */
  const uint32_t int2 = cd_status.by_type[2];
  return cd_command(cmd, params, count) && wait_change(2, int2);
}

int cd_set_mode(uint8_t mode) { return cd_command(0x0E, &mode, 1); }

static uint8_t bcd(uint32_t n) { return (uint8_t)(((n / 10) << 4) | (n % 10)); }

int cd_seek_to(uint32_t lba) {
  const uint32_t p = lba + 150;
  /* Minutes, seconds and frames in BCD, 75 frames to the second. Sector 16 gives p = 166, so
     00:02:16, with the last byte 0x16. */
  const uint8_t loc[3] = {bcd(p / 4500), bcd(p / 75 % 60), bcd(p % 75)};
  return cd_command(0x02, loc, 3);
}

int cd_pause(void) { return cd_command2(0x09, 0, 0); }

int cd_read(uint32_t lba, uint32_t count, void *dest) {
  /* The handler's variables are set before ReadN, as the first sector may arrive as soon as the
     command is accepted. */
  read_dest = (volatile uint8_t *)dest;
  read_done = 0;
  read_target = count;
  if (!cd_seek_to(lba) || !cd_command(0x06, 0, 0)) return 0;
  for (int n = 0; n < WAIT_LIMIT && read_done < count; ++n) {
  }
  const int all = read_done >= count;
  /* After a timeout, sectors that still arrive before the pause takes hold are no longer written
     to dest. */
  read_target = 0;
  return cd_pause() && all;
}

int cd_stream_start(uint32_t lba, void *ring, uint32_t slots) {
  if (!ring || slots == 0) return 0;
  cd_stream_count = 0;
  stream_slots = slots;
  /* Set last, because a non-null ring is what makes the handler use stream_slots as a divisor. */
  stream_ring = (volatile uint8_t *)ring;
  if (cd_seek_to(lba) && cd_command(0x06, 0, 0)) return 1;
  stream_ring = 0;
  return 0;
}

int cd_stream_stop(void) {
  const int paused = cd_pause();
  /* Cleared after the pause, so sectors arriving until then still go to the ring. */
  stream_ring = 0;
  return paused;
}

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }

static int names_equal(const uint8_t *a, int len, const char *b) {
  for (int i = 0; i < len; ++i)
    if (!b[i] || a[i] != (uint8_t)b[i]) return 0;
  return b[len] == 0;
}

/* The volume descriptor and the root directory (its first four sectors). */
static uint8_t dir_buffer[4 * 2048] __attribute__((aligned(4)));

int cd_find_file(const char *name, uint32_t *lba, uint32_t *size) {
  if (!cd_read(16, 1, dir_buffer)) return 0;
  if (dir_buffer[0] != 1 || !names_equal(dir_buffer + 1, 5, "CD001")) return 0;
  const uint8_t *root = dir_buffer + 156;
  const uint32_t dir_lba = le32(root + 2);
  uint32_t dir_size = le32(root + 10);
  /* Only the first 8,192 bytes of the directory are searched. The root fields were copied out
     above because the next read overwrites dir_buffer. */
  if (dir_size > sizeof dir_buffer) dir_size = sizeof dir_buffer;
  if (!cd_read(dir_lba, (dir_size + 2047) / 2048, dir_buffer)) return 0;
  for (uint32_t off = 0; off < dir_size;) {
    const uint8_t *rec = dir_buffer + off;
    if (rec[0] == 0) {
      off = (off / 2048 + 1) * 2048; /* records do not cross sectors */
      continue;
    }
    /* The record must end within the directory and its name within the record, or the search gives
       up. */
    if (off + rec[0] > dir_size || 33u + rec[32] > rec[0]) return 0;
    if (names_equal(rec + 33, rec[32], name)) {
      *lba = le32(rec + 2);
      *size = le32(rec + 10);
      return 1;
    }
    off += rec[0];
  }
  return 0;
}

int32_t cd_load_file(const char *name, void *dest, uint32_t max) {
  uint32_t lba, size;
  if (!cd_find_file(name, &lba, &size)) return -1;
  const uint32_t sectors = (size + 2047) / 2048;
  /* The limit applies to whole sectors: a file of 3,000 bytes needs max to be at least 4,096. */
  if (sectors * 2048 > max) return -1;
  if (!cd_read(lba, sectors, dest)) return -1;
  return (int32_t)size;
}

/* A guest that keeps every device of the machine busy at once, for the
   snapshot tests: whatever state a snapshot catches, some transfer, voice,
   decode or exchange is in the middle of something.

   Each frame (counted by a vertical-blank interrupt handler):
   - the GPU draws through DMA channel 2: an ordering table cleared by
     channel 6 and a linked list of shaded triangles that move with the frame;
   - the MDEC decodes a macroblock stream through channels 0 and 1 every
     fourth frame, and the pixels go to VRAM by a channel 2 block transfer;
   - the SPU plays a looping tone on voice 0 (uploaded by channel 4) and keys
     voice 1 on and off at changing pitches;
   - the root counters run in three modes and are read into a checksum;
   - pad 1 is polled through the serial port with the program's own byte
     routine, and every 50 frames a memory-card sector is written;
   - the CD-ROM drive reads data sectors at double speed, each moved to RAM
     by DMA channel 3 (over and over through the data track), and plays the
     audio track (CD-DA into the SPU's CD input) from frame 280 to 330.
     Its interrupts are polled in the drive's flag register between the
     frame's other work.
   After FRAMES frames main returns 0 (BREAK 1). A failing step returns its
   number instead.

   RAM report at 0x80080000 (see struct report). */
#include <stdint.h>

#include "mdec_stream.h"
#include "tone_adpcm.h"

#ifndef FRAMES
#define FRAMES 600
#endif

#define REG32(a) (*(volatile uint32_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define REG8(a) (*(volatile uint8_t *)(a))

#define GP0 REG32(0x1F801810u)
#define GP1 REG32(0x1F801814u)
#define GPUSTAT REG32(0x1F801814u)
#define I_STAT REG32(0x1F801070u)
#define I_MASK REG32(0x1F801074u)
#define DPCR REG32(0x1F8010F0u)
#define DMA_MADR(ch) REG32(0x1F801080u + 16u * (ch))
#define DMA_BCR(ch) REG32(0x1F801084u + 16u * (ch))
#define DMA_CHCR(ch) REG32(0x1F801088u + 16u * (ch))
#define MDEC_DATA REG32(0x1F801820u)
#define MDEC_CTRL REG32(0x1F801824u)
#define TIMER_COUNT(t) REG32(0x1F801100u + 16u * (t))
#define TIMER_MODE(t) REG32(0x1F801104u + 16u * (t))
#define TIMER_TARGET(t) REG32(0x1F801108u + 16u * (t))
#define SPU(o) REG16(0x1F801C00u + (o))
#define SIO_DATA REG8(0x1F801040u)
#define SIO_STAT REG16(0x1F801044u)
#define SIO_MODE REG16(0x1F801048u)
#define SIO_CTRL REG16(0x1F80104Au)
#define SIO_BAUD REG16(0x1F80104Eu)
#define CD_INDEX REG8(0x1F801800u)
#define CD_REG1 REG8(0x1F801801u)
#define CD_REG2 REG8(0x1F801802u)
#define CD_REG3 REG8(0x1F801803u)

#define BUSY 0x01000000u

struct report {
  uint32_t magic;      /* "BUSY" */
  uint32_t frames;     /* frames done */
  uint32_t step;       /* a failing step, 0 while all is well */
  uint32_t timer_sum;  /* every counter read, mixed */
  uint32_t pad_ok;     /* frames the pad answered */
  uint32_t pad_sum;    /* every pad answer, mixed */
  uint32_t card_writes;
  uint32_t card_sum;   /* end and FLAG bytes of the card writes */
  uint32_t decodes;
  uint32_t lists;
  uint32_t spu_sum;    /* ENDX and the voices' envelope levels */
  uint32_t cd_sectors; /* data sectors moved by DMA */
  uint32_t cd_sum;     /* their words, mixed */
  uint32_t cd_irqs;    /* drive interrupts by type, mixed */
  uint32_t cd_playing; /* frames the drive's status showed CD-DA playing */
};
#define REPORT ((volatile struct report *)0x80080000)

/* ---- Frames -------------------------------------------------------------------------- */

volatile uint32_t vblank_count;

void vblank_handler(void);
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl vblank_handler\n"
    "vblank_handler:\n"
    "  lui $k0, 0x1F80\n"
    "  addiu $k1, $zero, -2\n"
    "  sw $k1, 0x1070($k0)\n"
    "  lui $k0, %hi(vblank_count)\n"
    "  lw $k1, %lo(vblank_count)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw $k1, %lo(vblank_count)($k0)\n"
    "  mfc0 $k0, $14\n"
    "  nop\n"
    "  jr $k0\n"
    "  rfe\n"
    ".set pop\n");

extern const uint32_t vector_stub[4];
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl vector_stub\n"
    "vector_stub:\n"
    "  lui $k0, %hi(vblank_handler)\n"
    "  addiu $k0, $k0, %lo(vblank_handler)\n"
    "  jr $k0\n"
    "  nop\n"
    ".set pop\n");

static void enable_vblank_irq(void) {
  volatile uint32_t *const vector = (volatile uint32_t *)0x80000080;
  for (int i = 0; i < 4; ++i) vector[i] = vector_stub[i];
  I_STAT = ~1u;
  I_MASK = 1;
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr | 0x401u) & ~0x400000u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
}

/* Back to the boot vectors with interrupts off, so that the BREAK ending
   the program reaches the BIOS and not the vertical-blank handler. */
static void disable_vblank_irq(void) {
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr & ~0x401u) | 0x400000u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
  I_MASK = 0;
}

static void wait_frame(uint32_t after) {
  while (vblank_count == after) {
  }
}

static int wait_idle(int ch) {
  for (int i = 0; i < 4000000; ++i)
    if (!(DMA_CHCR(ch) & BUSY)) return 1;
  return 0;
}

static uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u; }

/* ---- GPU: an ordering table and a linked list of triangles --------------------------- */

#define OT_LEN 8
#define TRIANGLES 6
static uint32_t ot[OT_LEN];
static uint32_t packets[TRIANGLES][7];

static void setup_display(void) {
  GP1 = 0x00000000u;
  GP1 = 0x08000001u;
  GP1 = 0x06C60260u;
  GP1 = 0x07000000u | ((16 + 224) << 10) | 16;
  GP1 = 0x05000000u;
  GP1 = 0x03000000u; /* display on */
  GP0 = 0xE1000400u; /* drawing to the displayed area allowed */
  GP0 = 0xE3000000u;
  GP0 = 0xE4000000u | (223u << 10) | 319u;
  GP0 = 0xE5000000u;
}

static uint32_t vertex(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

static int draw_list(uint32_t frame) {
  DMA_MADR(6) = (uint32_t)&ot[OT_LEN - 1];
  DMA_BCR(6) = OT_LEN;
  DMA_CHCR(6) = 0x11000002u;
  if (!wait_idle(6)) return 0;
  for (int i = 0; i < TRIANGLES; ++i) {
    const int x = (int)((frame * (3 + i) + 40u * i) % 280u);
    const int y = (int)((frame * (2 + i) + 30u * i) % 190u);
    uint32_t *p = packets[i];
    const int slot = (int)((frame + i) % OT_LEN);
    p[1] = 0x30000000u | ((frame * 7 + i * 40) & 0xFF) | ((i * 50) & 0xFF) << 8 | 0x400000u;
    p[2] = vertex(x, y);
    p[3] = 0x00FF00u ^ (frame & 0xFF);
    p[4] = vertex(x + 30, y + 5);
    p[5] = 0x0000FFu | ((frame & 0x7F) << 8);
    p[6] = vertex(x + 10, y + 28);
    p[0] = (6u << 24) | (ot[slot] & 0xFFFFFFu);
    ot[slot] = (uint32_t)p & 0xFFFFFFu;
  }
  GP1 = 0x04000002u;
  DMA_MADR(2) = (uint32_t)&ot[OT_LEN - 1];
  DMA_BCR(2) = 0;
  DMA_CHCR(2) = 0x01000401u;
  return wait_idle(2);
}

/* ---- MDEC ---------------------------------------------------------------------------- */

#define MACROBLOCKS ((MDEC_PICTURE_WIDTH / 16) * (MDEC_PICTURE_HEIGHT / 16))
#define MB_WORDS 128u
static uint32_t pixels[MACROBLOCKS * MB_WORDS];

static int setup_mdec(void) {
  const unsigned int n = sizeof mdec_setup_words / sizeof mdec_setup_words[0];
  MDEC_CTRL = 0x80000000u;
  for (unsigned int i = 0; i < n; ++i) MDEC_DATA = mdec_setup_words[i];
  MDEC_CTRL = 0x60000000u;
  return 1;
}

static int decode_picture(uint32_t frame) {
  const unsigned int n = sizeof mdec_decode_words / sizeof mdec_decode_words[0];
  DMA_MADR(1) = (uint32_t)pixels;
  DMA_BCR(1) = (MACROBLOCKS * MB_WORDS / 32u) << 16 | 32u;
  DMA_CHCR(1) = 0x01000200u;
  DMA_MADR(0) = (uint32_t)mdec_decode_words;
  DMA_BCR(0) = 1u << 16 | n;
  DMA_CHCR(0) = 0x01000201u;
  if (!wait_idle(0) || !wait_idle(1)) return 0;
  GP1 = 0x04000002u;
  const unsigned int rows = MDEC_PICTURE_HEIGHT / 16;
  for (unsigned int mb = 0; mb < MACROBLOCKS; ++mb) {
    const uint32_t x = 320 + (mb / rows) * 16 + (frame & 63), y = (mb % rows) * 16;
    GP0 = 0xA0000000u;
    GP0 = y << 16 | x;
    GP0 = 16u << 16 | 16u;
    DMA_MADR(2) = (uint32_t)&pixels[mb * MB_WORDS];
    DMA_BCR(2) = (MB_WORDS / 16u) << 16 | 16u;
    DMA_CHCR(2) = 0x01000201u;
    if (!wait_idle(2)) return 0;
  }
  return 1;
}

/* ---- SPU ----------------------------------------------------------------------------- */

#define SOUND_ADDR 0x1000u

static int wait_mode(uint16_t mode) {
  for (int i = 0; i < 1000000; ++i)
    if ((SPU(0x1AE) & 0x30u) == mode) return 1;
  return 0;
}

static int setup_spu(void) {
  SPU(0x1AA) = 0x8000u;
  SPU(0x1AC) = 0x0004u;
  SPU(0x1A6) = SOUND_ADDR / 8u;
  SPU(0x1AA) = 0x8020u;
  if (!wait_mode(0x20u)) return 0;
  DMA_MADR(4) = (uint32_t)tone_adpcm;
  DMA_BCR(4) = (TONE_ADPCM_SIZE / 16u) << 16 | 4u;
  DMA_CHCR(4) = 0x01000201u;
  if (!wait_idle(4)) return 0;
  SPU(0x1AA) = 0xC001u; /* on, unmuted, CD audio in */
  if (!wait_mode(0x00u)) return 0;
  SPU(0x1B0) = 0x7FFFu;
  SPU(0x1B2) = 0x7FFFu;
  SPU(0x180) = 0x3FFFu;
  SPU(0x182) = 0x3FFFu;
  for (int v = 0; v < 2; ++v) {
    SPU(16 * v + 0x0) = 0x2000u;
    SPU(16 * v + 0x2) = 0x2000u;
    SPU(16 * v + 0x4) = 0x1000u;
    SPU(16 * v + 0x6) = SOUND_ADDR / 8u;
    SPU(16 * v + 0x8) = 0x80FFu;
    SPU(16 * v + 0xA) = 0x1FC8u;
  }
  SPU(0x188) = 1; /* voice 0 */
  SPU(0x18A) = 0;
  return 1;
}

static void spu_frame(uint32_t frame) {
  if (frame % 30 == 0) {
    SPU(16 + 0x4) = (uint16_t)(0x0800u + (frame * 37u) % 0x1800u);
    SPU(0x188) = 2;
  } else if (frame % 30 == 15) {
    SPU(0x18C) = 2;
  }
  uint32_t h = REPORT->spu_sum;
  h = mix(h, SPU(0x19C));
  h = mix(h, SPU(0x0C));
  h = mix(h, SPU(16 + 0x0C));
  REPORT->spu_sum = h;
}

/* ---- Root counters ------------------------------------------------------------------- */

static void setup_timers(void) {
  TIMER_TARGET(0) = 0x4000u;
  TIMER_MODE(0) = 0x0008u;  /* system clock, reset at target */
  TIMER_MODE(1) = 0x0100u;  /* horizontal blanks */
  TIMER_TARGET(2) = 0x8000u;
  TIMER_MODE(2) = 0x0208u;  /* system clock / 8, reset at target */
}

static void read_timers(void) {
  uint32_t h = REPORT->timer_sum;
  for (int t = 0; t < 3; ++t) h = mix(h, TIMER_COUNT(t) & 0xFFFFu);
  REPORT->timer_sum = h;
}

/* ---- Serial port: pad and card ------------------------------------------------------- */

#define CTRL_SELECT 0x1003u
#define CTRL_ACK 0x0010u
#define WAIT_LIMIT 20000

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

static void pad_poll(void) {
  uint8_t reply[10];
  int len = 0;
  SIO_CTRL = CTRL_SELECT;
  if (xfer(0x01, &reply[len++], 1) == 1 && xfer(0x42, &reply[len++], 1) == 1) {
    const int total = 3 + 2 * (reply[1] & 0x0F);
    while (len < total && len < (int)sizeof reply) {
      const int last = len == total - 1;
      if (xfer(0x00, &reply[len++], !last) < 0) break;
    }
    REPORT->pad_ok++;
  }
  SIO_CTRL = 0;
  uint32_t h = REPORT->pad_sum;
  for (int i = 0; i < len; ++i) h = mix(h, reply[i]);
  REPORT->pad_sum = h;
}

static int card_write(uint32_t sector, uint32_t frame) {
  uint8_t rx, flag = 0, status = 0;
  const uint8_t msb = (uint8_t)(sector >> 8), lsb = (uint8_t)sector;
  uint8_t chk = msb ^ lsb;
  SIO_CTRL = CTRL_SELECT;
  if (xfer(0x81, &rx, 1) != 1 || xfer(0x57, &flag, 1) != 1) return 0;
  if (xfer(0, &rx, 1) != 1 || xfer(0, &rx, 1) != 1) return 0;
  if (xfer(msb, &rx, 1) != 1 || xfer(lsb, &rx, 1) != 1) return 0;
  for (int i = 0; i < 128; ++i) {
    const uint8_t b = (uint8_t)(frame * 13u + (uint32_t)i * 7u);
    chk ^= b;
    if (xfer(b, &rx, 1) != 1) return 0;
  }
  if (xfer(chk, &rx, 1) != 1 || xfer(0, &rx, 1) != 1 || xfer(0, &rx, 1) != 1) return 0;
  if (xfer(0, &status, 0) != 0) return 0;
  SIO_CTRL = 0;
  REPORT->card_writes++;
  REPORT->card_sum = mix(mix(REPORT->card_sum, status), flag);
  return 1;
}


/* ---- CD-ROM drive ---------------------------------------------------------------------- */

#define CD_FIRST_LBA 16
#define CD_LAST_LBA 170
#define CD_PLAY_FROM 280
#define CD_PLAY_TO 330

static uint32_t cd_buffer[512];
static int32_t cd_lba;  /* the next data sector the read delivers */
static uint32_t cd_stat;  /* the status byte of the last response */

/* Takes one drive interrupt when its flag is up: a data-ready moves the
   sector to RAM by DMA first; every response is read and acknowledged.
   The type taken, 0 when none was up. */
static uint32_t cd_take(void) {
  CD_INDEX = 1;
  const uint32_t type = CD_REG3 & 7u;
  if (type == 0) {
    CD_INDEX = 0;
    return 0;
  }
  CD_INDEX = 0;
  uint32_t h = REPORT->cd_irqs;
  h = mix(h, type);
  int n = 0;
  while ((CD_INDEX & 0x20u) && n < 16) {
    const uint32_t b = CD_REG1;
    if (n == 0) cd_stat = b;
    h = mix(h, b);
    ++n;
  }
  REPORT->cd_irqs = h;
  if (type == 1) {
    CD_REG3 = 0x80u; /* the sector into the data FIFO */
    DMA_MADR(3) = (uint32_t)cd_buffer;
    DMA_BCR(3) = 0x00010200u;
    DMA_CHCR(3) = 0x11000000u;
    wait_idle(3);
    CD_REG3 = 0x00u;
    uint32_t d = REPORT->cd_sum;
    for (int i = 0; i < 512; i += 37) d = mix(d, cd_buffer[i]);
    REPORT->cd_sum = d;
    REPORT->cd_sectors++;
    ++cd_lba;
  }
  CD_INDEX = 1;
  CD_REG3 = 0x1Fu; /* acknowledge */
  CD_INDEX = 0;
  return type;
}

static void cd_service(void) {
  for (int i = 0; i < 4 && cd_take(); ++i) {
  }
}

static void cd_send(uint8_t cmd, const uint8_t *params, int n) {
  CD_INDEX = 0;
  for (int i = 0; i < n; ++i) CD_REG2 = params[i];
  CD_REG1 = cmd;
}

/* A command and its responses: waits for the first (INT3) and, when asked,
   for the second (INT2); data sectors that arrive meanwhile are taken. 0
   when an error (INT5) or no answer came. */
static int cd_do(uint8_t cmd, const uint8_t *params, int n, int second) {
  cd_send(cmd, params, n);
  int wanted = second ? 2 : 1;
  for (int spins = 0; spins < 2000000 && wanted > 0; ++spins) {
    const uint32_t type = cd_take();
    if (type == 5) return 0;
    if (type == 3 || type == 2) --wanted;
  }
  return wanted == 0;
}

static uint8_t bcd(int v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }

static int cd_read_from(int32_t lba) {
  const int32_t a = lba + 150;
  const uint8_t loc[3] = {bcd(a / 4500), bcd((a / 75) % 60), bcd(a % 75)};
  const uint8_t mode = 0x80u; /* double speed, 2048-byte sectors */
  cd_lba = lba;
  return cd_do(0x0E, &mode, 1, 0) && cd_do(0x02, loc, 3, 0) && cd_do(0x06, 0, 0, 0);
}

static int setup_cd(void) {
  CD_INDEX = 1;
  CD_REG2 = 0x1Fu; /* every interrupt type */
  CD_REG3 = 0x1Fu;
  /* The volume matrix: left to left, right to right, full. */
  CD_INDEX = 2;
  CD_REG2 = 0x80u;
  CD_REG3 = 0x00u;
  CD_INDEX = 3;
  CD_REG1 = 0x80u;
  CD_REG2 = 0x00u;
  CD_REG3 = 0x20u;
  CD_INDEX = 0;
  return cd_read_from(CD_FIRST_LBA);
}

static int cd_frame(uint32_t frame) {
  if (frame == CD_PLAY_FROM) {
    const uint8_t mode = 0x01u; /* CD-DA */
    const uint8_t track = 0x02u;
    if (!cd_do(0x09, 0, 0, 1) || !cd_do(0x0E, &mode, 1, 0) || !cd_do(0x03, &track, 1, 0)) return 0;
  } else if (frame == CD_PLAY_TO) {
    if (!cd_do(0x09, 0, 0, 1) || !cd_read_from(CD_FIRST_LBA)) return 0;
  } else if (frame < CD_PLAY_FROM || frame > CD_PLAY_TO) {
    cd_service();
    if (cd_lba > CD_LAST_LBA && !cd_read_from(CD_FIRST_LBA)) return 0;
  } else {
    cd_service();
    if (cd_do(0x01, 0, 0, 0) && (cd_stat & 0x80u)) REPORT->cd_playing++; /* GetStat */
  }
  return 1;
}

/* ---- Main ---------------------------------------------------------------------------- */

static int fail(int step) {
  disable_vblank_irq();
  REPORT->step = (uint32_t)step;
  return step;
}

int main(void) {
  volatile struct report *r = REPORT;
  r->magic = 0x59535542u; /* "BUSY" */
  DPCR = 0x0BBBBBBBu;
  setup_display();
  if (!setup_spu()) return fail(2);
  if (!setup_mdec()) return fail(3);
  setup_timers();
  SIO_CTRL = 0x0040u;
  SIO_MODE = 0x000Du;
  SIO_BAUD = 0x0088u;
  SIO_CTRL = 0;
  if (!setup_cd()) return fail(4);
  enable_vblank_irq();

  uint32_t seen = vblank_count;
  for (uint32_t frame = 0; frame < FRAMES; ++frame) {
    wait_frame(seen);
    seen = vblank_count;
    if (!draw_list(frame)) return fail(10);
    r->lists++;
    if (frame % 4 == 1) {
      if (!decode_picture(frame)) return fail(11);
      r->decodes++;
    }
    spu_frame(frame);
    if (!cd_frame(frame)) return fail(13);
    read_timers();
    pad_poll();
    cd_service();
    if (frame % 50 == 25 && !card_write(64 + frame / 50, frame)) return fail(12);
    cd_service();
    r->frames = frame + 1;
  }
  disable_vblank_irq();
  return 0;
}

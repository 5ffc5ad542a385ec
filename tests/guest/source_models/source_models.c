/* A frame loop that exercises every reference timing model together, as a
   game's frame does: each frame clears an ordering table with DMA channel 6,
   links polygons, lines, a poly-line, rectangles and a fill into it and sends
   it with a channel 2 linked list; uploads a texture with a CPU-to-VRAM
   transfer fed by a channel 2 block transfer; decodes a small MDEC movie
   frame through channels 0 and 1 and uploads its macroblocks; sends a few
   words to the SPU with channel 4; reads root counters 1 and 2 into a log in
   RAM; and waits for the vertical blank in a loop whose branch has a delay
   slot, while root counter 2 interrupts many times a frame. It never ends by
   itself: the test or benchmark ends the run after some frames. */
#include <stdint.h>

#include "mdec_stream.h"

#define REG(a) (*(volatile uint32_t *)(a))
#define REG16(a) (*(volatile uint16_t *)(a))
#define GP0 REG(0x1F801810u)
#define GP1 REG(0x1F801814u)
#define GPUSTAT REG(0x1F801814u)
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)
#define DMA_MADR(ch) REG(0x1F801080u + 16u * (ch))
#define DMA_BCR(ch) REG(0x1F801084u + 16u * (ch))
#define DMA_CHCR(ch) REG(0x1F801088u + 16u * (ch))
#define DPCR REG(0x1F8010F0u)
#define MDEC_DATA REG(0x1F801820u)
#define MDEC_CTRL REG(0x1F801824u)
#define T1_COUNT REG(0x1F801110u)
#define T1_MODE REG(0x1F801114u)
#define T2_COUNT REG(0x1F801120u)
#define T2_MODE REG(0x1F801124u)
#define T2_TARGET REG(0x1F801128u)
#define SPU_ADDR REG16(0x1F801DA6u)
#define SPU_CTRL REG16(0x1F801DAAu)
#define SPU_XFER REG16(0x1F801DACu)

#define BUSY 0x01000000u
#define OT_LEN 8
#define MB_WORDS 128u
#define MACROBLOCKS ((MDEC_PICTURE_WIDTH / 16) * (MDEC_PICTURE_HEIGHT / 16))

volatile uint32_t vblank_count;
volatile uint32_t timer_irqs;
static uint32_t ot[OT_LEN];
static uint32_t packets[128];
static uint32_t texture[128];
static uint32_t spu_words[16];
static uint32_t movie[MACROBLOCKS * MB_WORDS];
uint32_t counter_log[512];

/* The handler uses only k0 and k1: acknowledges the vertical blank (line 0)
   and root counter 2 (line 6), counts each, returns with RFE. */
void irq_handler(void);
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl irq_handler\n"
    "irq_handler:\n"
    "  lui $k0, 0x1F80\n"
    "  lw $k1, 0x1070($k0)\n"
    "  nop\n"
    "  andi $k1, $k1, 1\n"
    "  beq $k1, $zero, 1f\n"
    "  nop\n"
    "  addiu $k1, $zero, -2\n"
    "  sw $k1, 0x1070($k0)\n"
    "  lui $k0, %hi(vblank_count)\n"
    "  lw $k1, %lo(vblank_count)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw $k1, %lo(vblank_count)($k0)\n"
    "  lui $k0, 0x1F80\n"
    "1:\n"
    "  lw $k1, 0x1070($k0)\n"
    "  nop\n"
    "  andi $k1, $k1, 0x40\n"
    "  beq $k1, $zero, 2f\n"
    "  nop\n"
    "  addiu $k1, $zero, -65\n"
    "  sw $k1, 0x1070($k0)\n"
    "  lui $k0, %hi(timer_irqs)\n"
    "  lw $k1, %lo(timer_irqs)($k0)\n"
    "  nop\n"
    "  addiu $k1, $k1, 1\n"
    "  sw $k1, %lo(timer_irqs)($k0)\n"
    "2:\n"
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
    "  lui $k0, %hi(irq_handler)\n"
    "  addiu $k0, $k0, %lo(irq_handler)\n"
    "  jr $k0\n"
    "  nop\n"
    ".set pop\n");

/* Waits until the vertical-blank count moves past `seen`. The branch's delay
   slot counts passes, so interrupts land in it as often as anywhere. */
static uint32_t wait_vblank(uint32_t seen) {
  uint32_t now, passes = 0;
  __asm__ volatile(
      ".set push\n"
      ".set noreorder\n"
      "1:\n"
      "  lw %0, 0(%2)\n"
      "  nop\n"
      "  beq %0, %3, 1b\n"
      "  addiu %1, %1, 1\n"
      ".set pop\n"
      : "=&r"(now), "+r"(passes)
      : "r"(&vblank_count), "r"(seen)
      : "memory");
  return passes;
}

static void enable_irqs(void) {
  volatile uint32_t *const vector = (volatile uint32_t *)0x80000080;
  for (int i = 0; i < 4; ++i) vector[i] = vector_stub[i];
  I_STAT = 0;
  I_MASK = 1u | (1u << 6);
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr | 0x401u) & ~0x400000u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
}

/* A command's first word waits until the GPU can take a command. */
static void cmd(uint32_t word) {
  for (int spins = 0; spins < 200000 && !(GPUSTAT & (1u << 26)); ++spins) {
  }
  GP0 = word;
}

static int wait_channel(int ch) {
  for (int i = 0; i < 4000000; ++i)
    if (!(DMA_CHCR(ch) & BUSY)) return 1;
  return 0;
}

/* Waits until the GPU takes a DMA block (GPUSTAT bit 28). */
static void wait_dma_ready(void) {
  for (int spins = 0; spins < 200000 && !(GPUSTAT & (1u << 28)); ++spins) {
  }
}

static void mdec_word(uint32_t w) {
  for (int spins = 0; spins < 200000 && (MDEC_CTRL & 0x40000000u); ++spins) {
  }
  MDEC_DATA = w;
}

static uint32_t xy(int x, int y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

/* Appends a packet of n words to ordering-table slot `slot`. */
static uint32_t *packet(uint32_t **next, int slot, int n) {
  uint32_t *p = *next;
  p[0] = ((uint32_t)n << 24) | (ot[slot] & 0xFFFFFFu);
  ot[slot] = (uint32_t)p & 0xFFFFFFu;
  *next = p + 1 + n;
  return p + 1;
}

static void setup(void) {
  DPCR = 0x0BBBBBBBu;
  GP1 = 0x00000000u;
  GP1 = 0x08000001u;                      /* 320 x 240, NTSC, 15-bit */
  GP1 = 0x06C60260u;
  GP1 = 0x07000000u | (256u << 10) | 16u; /* 240 lines */
  GP1 = 0x05000000u;
  GP1 = 0x04000002u;                      /* DMA to GP0 */
  cmd(0xE3000000u);
  cmd(0xE4000000u | (239u << 10) | 319u);
  cmd(0xE5000000u);
  GP1 = 0x03000000u; /* display on */
  /* MDEC tables, word by word through the data port. */
  MDEC_CTRL = 0x80000000u;
  for (unsigned i = 0; i < sizeof mdec_setup_words / sizeof mdec_setup_words[0]; ++i)
    mdec_word(mdec_setup_words[i]);
  MDEC_CTRL = 0x60000000u;
  /* Root counter 1 counts horizontal blanks; counter 2 the system clock / 8,
     interrupting at every 1000th tick. */
  T1_MODE = 0x0100u;
  T2_TARGET = 1000;
  T2_MODE = 0x0258u;
  /* The SPU takes DMA writes. */
  SPU_CTRL = 0xC020u;
  SPU_XFER = 0x0004u;
  for (int i = 0; i < 16; ++i) spu_words[i] = 0x01000100u * (uint32_t)i;
}

static void draw_frame(uint32_t f) {
  /* The ordering table, cleared by channel 6. */
  DMA_MADR(6) = (uint32_t)&ot[OT_LEN - 1];
  DMA_BCR(6) = OT_LEN;
  DMA_CHCR(6) = 0x11000002u;
  wait_channel(6);
  uint32_t *next = packets;
  uint32_t *p;
  const int dx = (int)(f * 3 % 200);
  p = packet(&next, 7, 3); /* a fill behind everything */
  p[0] = 0x02201008u;
  p[1] = xy(0, 0);
  p[2] = (240u << 16) | 320u;
  p = packet(&next, 6, 1);
  p[0] = 0xE1000508u; /* 15-bit page at (512, 0), drawing to the display */
  p = packet(&next, 5, 4); /* a flat triangle */
  p[0] = 0x2000A0F0u;
  p[1] = xy(10 + dx, 20);
  p[2] = xy(90 + dx, 30);
  p[3] = xy(40 + dx, 110);
  p = packet(&next, 5, 6); /* a Gouraud triangle */
  p[0] = 0x300000FFu;
  p[1] = xy(200, 40);
  p[2] = 0x0000FF00u;
  p[3] = xy(300, 60 + (int)(f % 20));
  p[4] = 0x00FF0000u;
  p[5] = xy(230, 160);
  p = packet(&next, 4, 9); /* a textured quad, raw texels */
  p[0] = 0x2D808080u;
  p[1] = xy(120, 130);
  p[2] = 0x00000000u;
  p[3] = xy(136, 130);
  p[4] = 0x0108000Fu;
  p[5] = xy(120, 146);
  p[6] = 0x00000F00u;
  p[7] = xy(136, 146);
  p[8] = 0x00000F0Fu;
  p = packet(&next, 3, 3); /* a line */
  p[0] = 0x4000FFFFu;
  p[1] = xy(0, 200);
  p[2] = xy(319, 180 + (int)(f % 40));
  p = packet(&next, 3, 5); /* a poly-line */
  p[0] = 0x48FFFF00u;
  p[1] = xy(10, 10);
  p[2] = xy(60, 15);
  p[3] = xy(70, 70);
  p[4] = 0x55555555u;
  p = packet(&next, 2, 3); /* a semi-transparent rectangle */
  p[0] = 0x62404040u;
  p[1] = xy(150 + dx / 2, 100);
  p[2] = (30u << 16) | 40u;
  p = packet(&next, 2, 2); /* an 8 x 8 sprite */
  p[0] = 0x7000FF00u;
  p[1] = xy(5, 220);
  wait_dma_ready();
  DMA_MADR(2) = (uint32_t)&ot[OT_LEN - 1];
  DMA_BCR(2) = 0;
  DMA_CHCR(2) = 0x01000401u;
  wait_channel(2);
}

/* A CPU-to-VRAM transfer whose data comes by a channel 2 block transfer. */
static void upload(const uint32_t *words, int x, int y, int w, int h, uint32_t blocks, uint32_t size) {
  cmd(0xA0000000u);
  GP0 = xy(x, y);
  GP0 = ((uint32_t)h << 16) | (uint32_t)w;
  wait_dma_ready();
  DMA_MADR(2) = (uint32_t)words;
  DMA_BCR(2) = (blocks << 16) | size;
  DMA_CHCR(2) = 0x01000201u;
  wait_channel(2);
}

static void decode_movie(void) {
  const unsigned n = sizeof mdec_decode_words / sizeof mdec_decode_words[0] - 1;
  DMA_MADR(1) = (uint32_t)movie;
  DMA_BCR(1) = ((MACROBLOCKS * MB_WORDS / 32u) << 16) | 32u;
  DMA_CHCR(1) = 0x01000200u;
  mdec_word(mdec_decode_words[0]);
  for (int spins = 0; spins < 200000 && !(MDEC_CTRL & 0x10000000u); ++spins) {
  }
  DMA_MADR(0) = (uint32_t)&mdec_decode_words[1];
  DMA_BCR(0) = ((n / 4u) << 16) | 4u;
  DMA_CHCR(0) = 0x01000201u;
  wait_channel(0);
  wait_channel(1);
  for (unsigned mb = 0; mb < MACROBLOCKS; ++mb) {
    const unsigned rows = MDEC_PICTURE_HEIGHT / 16;
    upload(&movie[mb * MB_WORDS], 256 + (int)(mb / rows) * 16, 16 + (int)(mb % rows) * 16, 16, 16, 8, 16);
  }
}

int main(void) {
  for (int i = 0; i < 128; ++i) texture[i] = 0x7C1F03E0u ^ (uint32_t)(i * 0x00210421u);
  setup();
  enable_irqs();
  uint32_t seen = vblank_count;
  for (uint32_t f = 0;; ++f) {
    draw_frame(f);
    upload(texture, 512, 0, 16, 16, 8, 16);
    decode_movie();
    DMA_MADR(4) = (uint32_t)spu_words;
    DMA_BCR(4) = (1u << 16) | 16u;
    DMA_CHCR(4) = 0x01000201u;
    counter_log[(f * 4) & 511] = T1_COUNT;
    counter_log[(f * 4 + 1) & 511] = T2_COUNT;
    counter_log[(f * 4 + 2) & 511] = timer_irqs;
    counter_log[(f * 4 + 3) & 511] = wait_vblank(seen);
    seen = vblank_count;
  }
}

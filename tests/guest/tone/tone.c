/* A tone for the audio tests, played the way a game starts a sound: the
   440 Hz sine of tone_adpcm.h (0.2 s of looping SPU ADPCM blocks, made at
   build time by sox and tests/fixtures/mkspu.py) goes to sound RAM through
   DMA channel 4, then voice 0 plays it at pitch 0x1000 (44,100 samples a
   second) with full sustain, and the program waits for good as games do: a
   vertical-blank interrupt handler counts frames in RAM and the main loop
   only watches that counter (no I/O access per pass, and a division per
   pass to keep the loop slow). main returns only when a step fails. */
#include <stdint.h>

#include "tone_adpcm.h"

#define SPU(o) (*(volatile uint16_t *)(0x1F801C00u + (o)))
#define VOICE(v, o) SPU(16u * (v) + (o))
#define MAIN_VOL_L SPU(0x180)
#define MAIN_VOL_R SPU(0x182)
#define KON_LO SPU(0x188)
#define KON_HI SPU(0x18A)
#define TRANSFER_ADDR SPU(0x1A6)
#define SPUCNT SPU(0x1AA)
#define TRANSFER_CTRL SPU(0x1AC)
#define SPUSTAT SPU(0x1AE)

#define REG(a) (*(volatile uint32_t *)(a))
#define DPCR REG(0x1F8010F0u)
#define DMA4_MADR REG(0x1F8010C0u)
#define DMA4_BCR REG(0x1F8010C4u)
#define DMA4_CHCR REG(0x1F8010C8u)
#define I_STAT REG(0x1F801070u)
#define I_MASK REG(0x1F801074u)

#define SOUND_ADDR 0x1000u

/* Bumped by the interrupt handler at every vertical blank. */
volatile uint32_t vblank_count;

/* The handler uses only k0 and k1: acknowledge the vertical blank in I_STAT,
   count it, and return to the interrupted code (EPC) with RFE. */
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

/* The exception vector's code, copied to 0x80000080: jump to the handler. */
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

/* Installs the vector and turns the vertical-blank interrupt on (IM2, IEc,
   and BEV off so that the vector in RAM is used). */
static void enable_vblank_irq(void) {
  volatile uint32_t* const vector = (volatile uint32_t*)0x80000080;
  for (int i = 0; i < 4; ++i) vector[i] = vector_stub[i];
  I_STAT = ~1u;
  I_MASK = 1;
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr | 0x401u) & ~0x400000u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
}

/* Waits until SPUSTAT shows the transfer mode just written to SPUCNT. */
static int wait_mode(uint16_t mode) {
  for (int i = 0; i < 1000000; ++i)
    if ((SPUSTAT & 0x30u) == mode) return 1;
  return 0;
}

int main(void) {
  SPUCNT = 0x8000u; /* on, muted, no transfer */
  MAIN_VOL_L = 0;
  MAIN_VOL_R = 0;
  TRANSFER_CTRL = 0x0004u;
  TRANSFER_ADDR = SOUND_ADDR / 8u;
  SPUCNT = 0x8020u; /* DMA write */
  if (!wait_mode(0x20u)) return 10;

  DPCR |= 0x00080000u; /* channel 4 on */
  DMA4_MADR = (uint32_t)tone_adpcm;
  DMA4_BCR = (TONE_ADPCM_SIZE / 16u) << 16 | 4u; /* one 16-byte block each */
  DMA4_CHCR = 0x01000201u;                        /* RAM to SPU, in blocks */
  for (int i = 0; DMA4_CHCR & 0x01000000u; ++i)
    if (i > 2000000) return 11;

  SPUCNT = 0xC000u; /* on and unmuted */
  if (!wait_mode(0x00u)) return 12;
  MAIN_VOL_L = 0x3FFFu;
  MAIN_VOL_R = 0x3FFFu;
  VOICE(0, 0x0) = 0x3FFFu;           /* volume left, right */
  VOICE(0, 0x2) = 0x3FFFu;
  VOICE(0, 0x4) = 0x1000u;           /* pitch: one sample per output sample */
  VOICE(0, 0x6) = SOUND_ADDR / 8u;   /* start */
  VOICE(0, 0x8) = 0x00FFu;           /* fastest attack, sustain level 15 */
  VOICE(0, 0xA) = 0x1FC0u;           /* sustain held for good */
  KON_HI = 0;
  KON_LO = 1u;

  enable_vblank_irq();
  for (;;) {
    const uint32_t seen = vblank_count;
    while (vblank_count == seen) {
      /* A division holds the CPU for 37 cycles: the wait costs the host
         little, so the sound keeps real time on a busy machine too. */
      uint32_t q;
      __asm__ volatile("divu $zero, %1, %2\n\tmflo %0" : "=r"(q) : "r"(seen | 1u), "r"(3u));
      (void)q;
    }
  }
}

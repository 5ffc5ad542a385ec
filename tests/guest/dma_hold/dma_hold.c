/* DMA transfers that hold the CPU, each started by a function of its own
   that returns right after the start (as a game's draw call kicks its
   frame's list): a GPU linked list on channel 2, whose start returns only
   when the walk has let the CPU go on, and an SPU upload on channel 4 as one
   burst (sync mode 0, no chopping), which holds the CPU for the whole block
   where the transfer timing model makes bursts halt it. Each start function
   reads the channel's control register back after the start, so what it
   returns was read after the hold. Main measures with timer 1 (system
   clock) how long each call took and leaves the figures, and what the
   calls returned, at DMA_HOLD_OUT for the test.
   With TIMING_MODEL (for the transfer timing model that halts the CPU on
   bursts) the list is left out, as that model walks lists its own way, and
   a VRAM upload on channel 2 (sync mode 1, no chopping) is started by a
   function that then reads the interrupt mask while the upload runs: under
   that model every load waits for the bus while such an upload holds it,
   and the upload ends within the reads. */
#include <stdint.h>

#include "psx_hw.h"

#define T1_COUNT REG32(0x1F801110u)
#define T1_MODE REG32(0x1F801114u)

/* The figures, the list and the sound data lie on pages of their own, away
   from the code (a store into a page of code leaves it to the interpreter). */
#define DMA_HOLD_OUT ((volatile uint32_t *)0x801E0000)
#define LIST ((volatile uint32_t *)0x801E1000)
#define SOUND ((volatile uint32_t *)0x801E2000)
#define PIXELS ((volatile uint32_t *)0x801E3000)
#define LIST_NODES 64
#define SOUND_WORDS 256u
#define UPLOAD_BLOCKS 4u /* of 16 words: a 16 x 8 rectangle */

static __attribute__((noinline)) uint32_t start_burst(uint32_t data, uint32_t words) {
  DMA_MADR(4) = data & 0xFFFFFFu;
  DMA_BCR(4) = words;
  DMA_CHCR(4) = 0x11000001u;
  return DMA_CHCR(4);
}

#ifdef TIMING_MODEL
static __attribute__((noinline)) uint32_t upload_and_read(uint32_t data) {
  GP0 = 0xA0000000u;
  GP0 = 0;
  GP0 = (8u << 16) | 16u;
  DMA_MADR(2) = data & 0xFFFFFFu;
  DMA_BCR(2) = (UPLOAD_BLOCKS << 16) | 16u;
  DMA_CHCR(2) = 0x01000201u;
  uint32_t sum = 0;
  for (int i = 0; i < 32; ++i) sum += I_MASK + DMA_CHCR(2);
  return sum;
}
#else
static __attribute__((noinline)) uint32_t start_list(uint32_t head) {
  DMA_MADR(2) = head & 0xFFFFFFu;
  DMA_BCR(2) = 0;
  DMA_CHCR(2) = 0x01000401u;
  return DMA_CHCR(2);
}

/* Each node: its header and drawing-mode settings, which the GPU takes at
   once (the FIFO never fills, so the walk holds the CPU to its end). */
static uint32_t build_list(void) {
  for (uint32_t i = 0; i < LIST_NODES; ++i) {
    volatile uint32_t *n = LIST + 4 * i;
    const uint32_t next = i + 1 < LIST_NODES ? ((uint32_t)(n + 4) & 0xFFFFFFu) : 0xFFFFFFu;
    n[0] = (3u << 24) | next;
    n[1] = 0xE1000400u | (i & 0xFu);
    n[2] = 0xE3000000u | i;
    n[3] = 0xE4000000u | (223u << 10) | 319u;
  }
  return (uint32_t)LIST;
}
#endif

static int spu_dma_mode(void) {
  SPU(0x1AA) = 0x8000u;
  SPU(0x1AC) = 0x0004u;
  SPU(0x1A6) = 0x1000u / 8u;
  SPU(0x1AA) = 0x8020u;
  for (int i = 0; i < 1000000; ++i)
    if ((SPU(0x1AE) & 0x30u) == 0x20u) return 1;
  return 0;
}

int main(void) {
  DPCR = DPCR | 0x00080800u; /* channels 2 and 4 on */
  T1_MODE = 0;               /* system clock, free running */
  GP1 = 0x00000000u;
  GP1 = 0x04000002u; /* DMA to GP0 */
#ifdef TIMING_MODEL
  for (uint32_t i = 0; i < UPLOAD_BLOCKS * 16u; ++i) PIXELS[i] = i * 0x00210021u;
  uint32_t u0 = T1_COUNT;
  DMA_HOLD_OUT[5] = upload_and_read((uint32_t)PIXELS);
  uint32_t u1 = T1_COUNT;
  DMA_HOLD_OUT[4] = (u1 - u0) & 0xFFFFu;
  if (!dma_wait(2)) return 4;
#else
  const uint32_t head = build_list();
  uint32_t t0 = T1_COUNT;
  DMA_HOLD_OUT[1] = start_list(head);
  uint32_t t1 = T1_COUNT;
  DMA_HOLD_OUT[0] = (t1 - t0) & 0xFFFFu;
  if (!dma_wait(2)) return 1;
#endif
  for (uint32_t i = 0; i < SOUND_WORDS; ++i) SOUND[i] = i * 0x01010101u;
  if (!spu_dma_mode()) return 2;
  uint32_t t2 = T1_COUNT;
  DMA_HOLD_OUT[3] = start_burst((uint32_t)SOUND, SOUND_WORDS);
  uint32_t t3 = T1_COUNT;
  DMA_HOLD_OUT[2] = (t3 - t2) & 0xFFFFu;
  if (!dma_wait(4)) return 3;
  return 0;
}

/* Waits for the MDEC's DMA transfers the ways a movie player may, each on a
   fresh decode of the small stream (tables through the data port, the
   stream through channel 0, the pixels back through channel 1): on the
   output channel's control word; on a word of RAM the output does not
   reach, with a time-out; on a word a batch near the end writes; on the
   output channel's address. The host runs it with the interpreter's loop
   repeats on and off and compares the two runs; each wait's turns are left
   at TURNS. main returns 0, else the failing step. */
#include "mdec_stream.h"
#include "psx_hw.h"

#define MACROBLOCKS ((MDEC_PICTURE_WIDTH / 16) * (MDEC_PICTURE_HEIGHT / 16))
#define OUT_WORDS (MACROBLOCKS * 128u) /* 16x16 pixels of 15 bits each */
#define SENTINEL 0xDEADBEEFu /* bit 15 set: not a pixel pair the decode writes */
/* A word of the last macroblock that a batch before the last one writes. */
#define WATCHED (OUT_WORDS - 40u)
#define TURNS ((volatile unsigned int *)0x80180000u) /* where the host reads them */

static unsigned int pixels[OUT_WORDS];
static volatile unsigned int never; /* nothing writes it */

static void start(void) {
  const unsigned int n_setup = sizeof mdec_setup_words / sizeof mdec_setup_words[0];
  const unsigned int n_decode = sizeof mdec_decode_words / sizeof mdec_decode_words[0];
  MDEC_CTRL = 0x80000000u;
  for (unsigned int i = 0; i < n_setup; ++i) MDEC_DATA = mdec_setup_words[i];
  MDEC_CTRL = 0x60000000u;
  DMA_MADR(1) = (unsigned int)pixels;
  DMA_BCR(1) = (OUT_WORDS / 32u) << 16 | 32u;
  DMA_CHCR(1) = 0x01000200u;
  DMA_MADR(0) = (unsigned int)mdec_decode_words;
  DMA_BCR(0) = 1u << 16 | n_decode;
  DMA_CHCR(0) = 0x01000201u;
}

static int wait_idle(void) {
  for (int i = 0; i < 4000000; ++i)
    if (!(DMA_CHCR(0) & DMA_BUSY) && !(DMA_CHCR(1) & DMA_BUSY)) return 1;
  return 0;
}

/* Turns of a wait while *p reads `value`, at most `limit`: the shape of a
   movie player's wait with a time-out (the count checked first, the word's
   test on the loop's back edge, the count moved in its slot). */
static unsigned int wait_while(volatile unsigned int *p, unsigned int value, unsigned int limit) {
  unsigned int left = limit, got;
  __asm__ volatile(
      ".set noreorder\n"
      "1: beq %0, $zero, 2f\n"
      "   nop\n"
      "   lw %1, 0(%2)\n"
      "   nop\n"
      "   beq %1, %3, 1b\n"
      "   addiu %0, %0, -1\n"
      "2:\n"
      ".set reorder\n"
      : "+r"(left), "=&r"(got)
      : "r"(p), "r"(value)
      : "memory");
  return limit - left;
}

int main(void) {
  DPCR |= 0x88u; /* channels 0 and 1 */

  start();
  TURNS[0] = wait_while(&DMA_CHCR(1), 0x01000200u, 4000000u);
  if (!wait_idle()) return 1;

  start();
  TURNS[1] = wait_while(&never, 0, 3000u);
  if (!wait_idle()) return 2;

  pixels[WATCHED] = SENTINEL;
  start();
  /* (The input's end first, on its control word: the last macroblock's
     batches then follow one another as device events.) */
  (void)wait_while(&DMA_CHCR(0), 0x01000201u, 4000000u);
  TURNS[2] = wait_while(&pixels[WATCHED], SENTINEL, 4000000u);
  if (!wait_idle()) return 3;

  start();
  TURNS[3] = wait_while(&DMA_MADR(1), (unsigned int)pixels & 0xFFFFFFu, 4000000u);
  if (!wait_idle()) return 4;
  return 0;
}

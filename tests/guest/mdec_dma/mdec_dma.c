/* Plays a small MDEC stream the way a game's movie player does, without a
   BIOS: the tables go to the MDEC through its data port, the decode command
   and its stream through DMA channel 0, the 15-bit pixels come back through
   DMA channel 1, and each 16x16 macroblock goes to VRAM through a CPU-to-VRAM
   transfer fed by DMA channel 2. The host then compares VRAM with the
   reference picture. main returns 0 on success, else the failing step. */
#include "mdec_stream.h"

#define REG(a) (*(volatile unsigned int *)(a))
#define DMA_MADR(ch) REG(0xBF801080u + 16u * (ch))
#define DMA_BCR(ch) REG(0xBF801084u + 16u * (ch))
#define DMA_CHCR(ch) REG(0xBF801088u + 16u * (ch))
#define DPCR REG(0xBF8010F0u)
#define MDEC_DATA REG(0xBF801820u)
#define MDEC_CTRL REG(0xBF801824u)
#define GP0 REG(0xBF801810u)
#define GP1 REG(0xBF801814u)

#define BUSY 0x01000000u
#define MACROBLOCKS ((MDEC_PICTURE_WIDTH / 16) * (MDEC_PICTURE_HEIGHT / 16))
#define MB_WORDS 128u /* 16x16 pixels of 15 bits */

static unsigned int pixels[MACROBLOCKS * MB_WORDS];

static int wait_idle(int ch) {
  for (int i = 0; i < 2000000; ++i)
    if (!(DMA_CHCR(ch) & BUSY)) return 1;
  return 0;
}

int main(void) {
  const unsigned int n_setup = sizeof mdec_setup_words / sizeof mdec_setup_words[0];
  const unsigned int n_decode = sizeof mdec_decode_words / sizeof mdec_decode_words[0];

  DPCR |= 0x888u; /* channels 0, 1 and 2 */
  MDEC_CTRL = 0x80000000u;
  for (unsigned int i = 0; i < n_setup; ++i) MDEC_DATA = mdec_setup_words[i];
  if ((MDEC_CTRL & 0xE0000000u) != 0x80000000u) return 10; /* idle, output empty */
  MDEC_CTRL = 0x60000000u; /* DMA in and out */

  /* Output first: channel 1 waits until pixels are there. */
  DMA_MADR(1) = (unsigned int)pixels;
  DMA_BCR(1) = (MACROBLOCKS * MB_WORDS / 32u) << 16 | 32u;
  DMA_CHCR(1) = 0x01000200u;
  DMA_MADR(0) = (unsigned int)mdec_decode_words;
  DMA_BCR(0) = 1u << 16 | n_decode;
  DMA_CHCR(0) = 0x01000201u;
  if (!wait_idle(0)) return 11;
  if (!wait_idle(1)) return 12;
  if (DMA_MADR(1) != (((unsigned int)pixels + 4u * MACROBLOCKS * MB_WORDS) & 0xFFFFFFu)) return 13;
  if (!(MDEC_CTRL & 0x80000000u)) return 14; /* everything read */

  GP1 = 0x04000002u; /* DMA direction: CPU to GP0 */
  for (unsigned int mb = 0; mb < MACROBLOCKS; ++mb) {
    const unsigned int rows = MDEC_PICTURE_HEIGHT / 16;
    const unsigned int x = (mb / rows) * 16, y = (mb % rows) * 16;
    GP0 = 0xA0000000u;
    GP0 = y << 16 | x;
    GP0 = 16u << 16 | 16u;
    DMA_MADR(2) = (unsigned int)&pixels[mb * MB_WORDS];
    DMA_BCR(2) = (MB_WORDS / 16u) << 16 | 16u;
    DMA_CHCR(2) = 0x01000201u;
    if (!wait_idle(2)) return 20 + (int)mb;
  }
  return 0;
}

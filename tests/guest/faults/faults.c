/* A program that stops the machine on purpose, for the tests of the fatal
   halt and its reports:
   FAULT_GTE: a GTE command word with no command (0x02);
   FAULT_GP0: a GP0 word whose opcode has no command (0xF0);
   FAULT_GP1: an unknown GP1 command (09h);
   FAULT_DMA: a channel 2 block transfer of 1 Mi words, longer than any. */
#include <stdint.h>

#define GP0 (*(volatile uint32_t *)0x1F801810)
#define GP1 (*(volatile uint32_t *)0x1F801814)
#define D2_MADR (*(volatile uint32_t *)0x1F8010A0)
#define D2_BCR (*(volatile uint32_t *)0x1F8010A4)
#define D2_CHCR (*(volatile uint32_t *)0x1F8010A8)
#define DPCR (*(volatile uint32_t *)0x1F8010F0)

int main(void) {
#if defined(FAULT_GTE)
  __asm__ volatile(".word 0x4A000002");
#elif defined(FAULT_GP0)
  GP0 = 0xF0000000u;
#elif defined(FAULT_GP1)
  GP1 = 0x09000000u;
#elif defined(FAULT_DMA)
  DPCR |= 0x800u;                  /* channel 2 on */
  D2_MADR = 0x00100000u;
  D2_BCR = 0x10000100u;            /* 4096 blocks of 256 words */
  D2_CHCR = 0x01000201u;           /* start, block mode, from RAM */
#endif
  /* Reaching here means the fault did not stop the machine. */
  return 1;
}

/* A program that stops the machine on purpose, for the tests of the fatal
   halt and its reports:
   FAULT_GTE: a GTE command word with no command (0x02);
   FAULT_GP0: a GP0 word whose opcode has no command (0xF0). */
#include <stdint.h>

#define GP0 (*(volatile uint32_t *)0x1F801810)

int main(void) {
#if defined(FAULT_GTE)
  __asm__ volatile(".word 0x4A000002");
#elif defined(FAULT_GP0)
  GP0 = 0xF0000000u;
#endif
  /* Reaching here means the fault did not stop the machine. */
  return 1;
}

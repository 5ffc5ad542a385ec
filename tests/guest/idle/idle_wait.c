/* A program that waits for the vertical blank as a game's main loop does, in
   a function of its own that the idle-skip test overlay holds compiled
   (tests/exec/overlays/idle_overlay.c): the vertical-blank interrupt enters
   the program's handler, which acknowledges it and counts it in RAM, and
   idle_wait_vblank watches that counter, with no I/O access per pass. After
   IDLE_FRAMES waits main returns (BREAK 1), so a run with idle skip and one
   without end at the same frame, with the same interrupts and the same RAM. */
#include <stdint.h>

#define I_STAT (*(volatile uint32_t *)0x1F801070)
#define I_MASK (*(volatile uint32_t *)0x1F801074)

#ifndef IDLE_FRAMES
#define IDLE_FRAMES 120
#endif

/* Bumped by the handler at every vertical blank. */
volatile uint32_t vblank_count;
/* The waits main has seen end. */
uint32_t frames_seen;

/* Returns once the counter has moved on from what it held at the call. Its
   loop has an entry of its own, so the test overlay can hold the function's
   start and the loop as two compiled units (see idle_overlay.c). */
void idle_wait_vblank(volatile uint32_t *counter);
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".globl idle_wait_vblank\n"
    ".type idle_wait_vblank, @function\n"
    "idle_wait_vblank:\n"
    "  lw $v1, 0($a0)\n"
    ".globl idle_wait_loop\n"
    ".type idle_wait_loop, @function\n"
    "idle_wait_loop:\n"
    "  lw $v0, 0($a0)\n"
    "  nop\n"
    "  beq $v0, $v1, idle_wait_loop\n"
    "  nop\n"
    "  jr $ra\n"
    "  nop\n"
    ".size idle_wait_loop, . - idle_wait_loop\n"
    ".size idle_wait_vblank, . - idle_wait_vblank\n"
    ".set pop\n");

/* The handler uses only k0 and k1: acknowledge the vertical blank in I_STAT,
   count it, and return to the interrupted code (EPC) with RFE. */
void idle_vblank_handler(void);
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl idle_vblank_handler\n"
    "idle_vblank_handler:\n"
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
extern const uint32_t idle_vector_stub[4];
__asm__(
    ".set push\n"
    ".set noreorder\n"
    ".set noat\n"
    ".globl idle_vector_stub\n"
    "idle_vector_stub:\n"
    "  lui $k0, %hi(idle_vblank_handler)\n"
    "  addiu $k0, $k0, %lo(idle_vblank_handler)\n"
    "  jr $k0\n"
    "  nop\n"
    ".set pop\n");

int main(void) {
  volatile uint32_t *const vector = (volatile uint32_t *)0x80000080;
  for (int i = 0; i < 4; ++i) vector[i] = idle_vector_stub[i];
  I_STAT = ~1u;
  I_MASK = 1;
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr | 0x401u) & ~0x400000u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
  for (int f = 0; f < IDLE_FRAMES; ++f) {
    idle_wait_vblank(&vblank_count);
    ++frames_seen;
  }
  /* Interrupts off and the boot vectors back, so that the BREAK that ends
     the run is not taken by the handler. */
  __asm__ volatile("mfc0 %0, $12" : "=r"(sr));
  sr = (sr & ~0x401u) | 0x400000u;
  __asm__ volatile("mtc0 %0, $12" : : "r"(sr));
  return 0;
}

/* The debug server's traces against a guest we know: every frame (one
   vertical blank, polled) it loads `watched_word` five times, stores three
   words to RAM word 0x79D44 and calls `leaf` seven times from `caller`
   through a function pointer (a JALR), counting in `counts`. Runs for ever. */
#include <stdint.h>

#include "psx_hw.h"

/* Alone in its own aligned block, so a read watch of its four bytes sees
   only the loads below. */
volatile uint32_t watched_word __attribute__((aligned(64)));
volatile uint32_t watched_sink;
/* counts[0]: frames, counts[1]: leaf calls, counts[2]: loads of the word. */
volatile uint32_t counts[4] __attribute__((aligned(64)));

#define STORE_WORD (*(volatile uint32_t *)0x80079D44u)

__attribute__((noinline)) int leaf(int x) {
  counts[1] = counts[1] + 1;
  return 3 * x + 1;
}

int (*volatile leaf_ptr)(int) = leaf;

__attribute__((noinline)) int caller(void) {
  int sum = 0;
  for (int i = 0; i < 7; ++i) sum += leaf_ptr(i);
  return sum;
}

static void wait_vblank(void) {
  while (!(I_STAT & IRQ_VBLANK)) {
  }
  I_STAT = ~IRQ_VBLANK;
}

int main(void) {
  I_MASK = 0;
  uint32_t frame = 0;
  for (;;) {
    wait_vblank();
    ++frame;
    watched_word = frame * 16u;
    for (int i = 0; i < 5; ++i) watched_sink = watched_word;
    counts[2] = counts[2] + 5;
    for (uint32_t i = 0; i < 3; ++i) STORE_WORD = frame * 4u + i;
    watched_sink = (uint32_t)caller();
    counts[0] = counts[0] + 1;
  }
  return 0;
}

/* Does a little work and returns 0: with CRT0_RETURN the program's top level
 * then returns to PC 0 and the run completes. */
#include <stdint.h>

static volatile uint32_t sink;

int main(void) {
  uint32_t sum = 0;
  for (uint32_t i = 1; i <= 100; ++i) sum += i;
  sink = sum;
  return sum == 5050 ? 0 : 1;
}

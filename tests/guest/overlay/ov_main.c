/* The overlay test program: runs the functions that the test overlays also
   hold compiled, and a pair of kernel calls, and compares with the results of
   the same C built natively. main returns 0 only when all agree (BREAK 1). */
#include "ov_core.h"
#include "ov_expected.h"

/* EnterCriticalSection then ExitCriticalSection; 2 * x plus the interrupt
   enable bit the first call found (ov_kernel.S). */
uint32_t ov_critical(uint32_t x);

uint8_t ov_data[OV_DATA_BYTES];
uint32_t ov_results[OV_COUNT + 2];
uint32_t ov_failed_mask;

int main(void) {
  static const uint32_t expected[OV_COUNT] = OV_EXPECTED;
  ov_fill(ov_data, OV_DATA_BYTES);
  ov_run(ov_results, ov_data);
  ov_failed_mask = 0;
  for (int i = 0; i < OV_COUNT; ++i)
    if (ov_results[i] != expected[i]) ov_failed_mask |= 1u << i;
  /* The first call finds interrupts as the boot left them; the second finds
     them enabled by the first call's ExitCriticalSection. */
  ov_results[OV_COUNT] = ov_critical(5);
  ov_results[OV_COUNT + 1] = ov_critical(5);
  if (ov_results[OV_COUNT + 1] != 11 || (ov_results[OV_COUNT] != 10 && ov_results[OV_COUNT] != 11))
    ov_failed_mask |= 1u << OV_COUNT;
  return ov_failed_mask != 0;
}

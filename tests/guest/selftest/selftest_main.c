/* Guest CPU self-test: runs every section and compares it with the result the
   same code produced when built natively. main returns 0 only when all agree;
   crt0 turns that into BREAK code 1 (pass) or 2 (fail). The per-section results
   stay in selftest_results for anyone inspecting RAM after a failure. */
#include "selftest_core.h"
#include "selftest_expected.h"

uint32_t selftest_results[SELFTEST_COUNT];
uint32_t selftest_failed_mask;

int main(void) {
  static const uint32_t expected[SELFTEST_COUNT] = SELFTEST_EXPECTED;
  selftest_run(selftest_results);
  selftest_failed_mask = 0;
  for (int i = 0; i < SELFTEST_COUNT; ++i)
    if (selftest_results[i] != expected[i]) selftest_failed_mask |= 1u << i;
  return selftest_failed_mask != 0;
}

/* The CPU self-test's computations, shared by the guest program and the native
   build that produces its expected results. */
#ifndef SELFTEST_CORE_H
#define SELFTEST_CORE_H
#include <stdint.h>

enum {
  SELFTEST_SORT,
  SELFTEST_CRC_TABLE,
  SELFTEST_PRODUCTS,
  SELFTEST_DIVISION,
  SELFTEST_SHIFTS,
  SELFTEST_UNALIGNED,
  SELFTEST_DIV64,
  SELFTEST_COUNT
};

/* Fills results[SELFTEST_COUNT], one digest per section. */
void selftest_run(uint32_t results[SELFTEST_COUNT]);

#endif

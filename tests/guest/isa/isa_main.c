/* ISA differential test: each fixture's digest must equal the one the same C
   produced on the host. crt0 turns main's 0 into BREAK 1, anything else into
   BREAK 2; isa_results and isa_failed_mask stay in RAM for inspection. */
#include "isa_core.h"
#include "isa_expected.h"

uint32_t isa_results[ISA_COUNT];
uint32_t isa_failed_mask;

int main(void) {
  static const uint32_t expected[ISA_COUNT] = ISA_EXPECTED;
  isa_run(isa_results);
  isa_failed_mask = 0;
  for (int i = 0; i < ISA_COUNT; ++i)
    if (isa_results[i] != expected[i]) isa_failed_mask |= 1u << i;
  return isa_failed_mask != 0;
}

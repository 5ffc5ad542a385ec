/* ISA fixtures shared by the guest program and its native build: the same C
   gives the same results on the interpreter and on the host. */
#ifndef ISA_CORE_H
#define ISA_CORE_H
#include <stdint.h>

enum {
  ISA_CRC,
  ISA_SORTS,
  ISA_PRODUCTS64,
  ISA_DIVISION,
  ISA_SHIFTS,
  ISA_UNALIGNED,
  ISA_EXTEND_COMPARE,
  ISA_COUNT
};

void isa_run(uint32_t results[ISA_COUNT]);

#endif

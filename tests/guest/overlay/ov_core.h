/* The functions of the overlay test program: each is also compiled by hand
   into the test overlays (tests/exec/overlays), so a run with the overlays
   loaded must give the same results as the interpreter and as this C built
   natively. */
#ifndef KESTRALON_GUEST_OV_CORE_H
#define KESTRALON_GUEST_OV_CORE_H

#include <stdint.h>

#define OV_DATA_BYTES 4096
#define OV_COUNT 6

#if defined(__GNUC__)
#define OV_FUNCTION __attribute__((noipa))
#else
#define OV_FUNCTION
#endif

/* FNV-1a over n bytes. */
uint32_t ov_checksum(const uint8_t *p, uint32_t n);
/* A mixing step, called by ov_caller. */
uint32_t ov_helper(uint32_t x);
/* ov_helper(x) + ov_helper(x ^ 0x55): two calls of another guest function. */
uint32_t ov_caller(uint32_t x);
/* n rounds of a linear congruential step: a loop whose compiled form checks
   interrupts at its back edge. */
uint32_t ov_spin(uint32_t n, uint32_t seed);

/* The test data and the results the program compares. */
void ov_fill(uint8_t *data, uint32_t n);
void ov_run(uint32_t out[OV_COUNT], const uint8_t *data);

#endif

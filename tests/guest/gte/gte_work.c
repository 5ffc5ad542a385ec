/* A loop of GTE work as a game's transform of its vertices makes it: the
   camera in the control registers, then per pass three vertices in, RTPT and
   their screen words read back at once (the GTE still busy: the read waits
   for it), NCLIP with a register written while it runs (the write waits
   too), AVSZ3, the colour and leading-bit registers written and read, FLAG
   read; then three vertices loaded from RAM by LWC2 between plain loads,
   RTPT and SWC2. Everything read is folded into a sum left in RAM. Compiled
   code must leave what the interpreter leaves: the same sum, registers and
   cycles. */
#include <stdint.h>

#define CTC2(v, r) __asm__ volatile("ctc2 %0, $" #r : : "r"(v))
#define MTC2(v, r) __asm__ volatile("mtc2 %0, $" #r : : "r"(v))
#define LWC2(r, p) __asm__ volatile("lwc2 $" #r ", 0(%0)" : : "r"(p) : "memory")
#define SWC2(r, p) __asm__ volatile("swc2 $" #r ", 0(%0)" : : "r"(p) : "memory")
#define MFC2(v, r) __asm__ volatile("mfc2 %0, $" #r "\n\tnop" : "=r"(v))
#define CFC2(v, r) __asm__ volatile("cfc2 %0, $" #r "\n\tnop" : "=r"(v))
/* A command two instructions after the last transfer (what the GTE needs
   between them); a transfer right after it finds the GTE busy. */
#define GTE_CMD(c) __asm__ volatile("nop\n\tnop\n\tcop2 " #c : : : "memory")

/* The result, on a page of its own (no store lands on a page of code). */
#define GTE_WORK_OUT ((volatile uint32_t *)0x801E0000)
#define PASSES 300

/* SR's coprocessor 2 enable, written out of line (compiled code leaves a
   write of SR to the interpreter). */
__attribute__((noinline)) static void cop2_on(void) {
  uint32_t sr;
  __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
  sr |= 0x40000000u;
  __asm__ volatile("mtc0 %0, $12\n\tnop\n\tnop" : : "r"(sr));
}

static uint32_t rng = 0x1234567u;

static uint32_t next(void) {
  rng = rng * 1103515245u + 12345u;
  return rng;
}

/* A coordinate pair of small signed values. */
static uint32_t xy(void) {
  const uint32_t r = next();
  return ((r >> 4) & 0x03FFu) - 0x200u + ((((r >> 16) & 0x03FFu) - 0x200u) << 16);
}

int main(void) {
  cop2_on();
  CTC2(0x00000F80u, 0);   /* R11 R12 */
  CTC2(0x01000000u, 1);   /* R13 R21 */
  CTC2(0xFF000F00u, 2);   /* R22 R23 */
  CTC2(0x00800000u, 3);   /* R31 R32 */
  CTC2(0x00000FC0u, 4);   /* R33 */
  CTC2(16, 5);
  CTC2(-24, 6);
  CTC2(1400, 7);
  CTC2(160u << 16, 24);
  CTC2(120u << 16, 25);
  CTC2(240, 26);
  CTC2(0x155, 29);        /* ZSF3 */
  uint32_t sum = 0;
  for (int pass = 0; pass < PASSES; ++pass) {
    MTC2(xy(), 0);
    MTC2(next() & 0x3FFu, 1);
    MTC2(xy(), 2);
    MTC2(next() & 0x7FFu, 3);
    MTC2(xy(), 4);
    MTC2(next() & 0xFFFu, 5);
    GTE_CMD(0x0280030); /* RTPT */
    uint32_t s0, s1, s2, z3;
    MFC2(s0, 12);
    MFC2(s1, 13);
    MFC2(s2, 14);
    MFC2(z3, 19);
    sum = sum * 31u + s0 + 3u * s1 + 5u * s2 + z3;
    GTE_CMD(0x1400006); /* NCLIP */
    MTC2(next() & 0xFFFu, 8);
    int32_t mac0;
    MFC2(mac0, 24);
    GTE_CMD(0x158002D); /* AVSZ3 */
    uint32_t otz, flag;
    MFC2(otz, 7);
    CFC2(flag, 31);
    sum = sum * 31u + (uint32_t)mac0 + otz + flag;
    MTC2(next() & 0x7FFFu, 28); /* IRGB */
    MTC2(next(), 30);           /* LZCS */
    uint32_t orgb, lzcr, ir1;
    MFC2(orgb, 29);
    MFC2(lzcr, 31);
    MFC2(ir1, 9);
    sum = sum * 31u + orgb + lzcr + ir1;
    /* Three vertices again, from RAM through the GTE's own loads, with
       plain loads between them, and their screen words stored back. */
    volatile uint32_t *const v = GTE_WORK_OUT + 64;
    v[0] = xy();
    v[1] = next() & 0x3FFu;
    v[2] = xy();
    v[3] = next() & 0x7FFu;
    v[4] = xy();
    v[5] = next() & 0xFFFu;
    LWC2(0, v + 0);
    LWC2(1, v + 1);
    sum += v[5];
    LWC2(2, v + 2);
    LWC2(3, v + 3);
    LWC2(4, v + 4);
    LWC2(5, v + 5);
    sum += v[1] ^ v[3];
    GTE_CMD(0x0280030); /* RTPT */
    SWC2(12, v + 8);
    SWC2(13, v + 9);
    SWC2(14, v + 10);
    sum = sum * 31u + v[8] + 3u * v[9] + 5u * v[10];
  }
  GTE_WORK_OUT[0] = sum;
  GTE_WORK_OUT[1] = PASSES;
  return 0;
}

/*
 * Runs seven deterministic fixtures, each folding its intermediate results through mix into one
 * 32-bit digest that isa_run stores in the caller's array. The input comes from fixed seeds,
 * formulas and constant tables, so a digest that differs points at the arithmetic, shift, load or
 * compare it exercised. The sort and division fixtures also check their own results and return a
 * 0xBAD0000x code in place of the digest. rng_state is shared, but both fixtures that draw from it
 * seed it first, so neither depends on the other having run.
 */
#include "isa_core.h"

/* Order matters: the same values mixed in another sequence give another digest. The shift brings
   high bits down, since a product carries differences only upwards. */
static uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u + (h >> 13); }

/* Must be seeded with a nonzero value: the xor and shift steps would keep a zero state at zero for
   good. */
static uint32_t rng_state;
static uint32_t rng(void) {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 17;
  rng_state ^= rng_state << 5;
  return rng_state;
}

/* The R3000's division, including the results it defines for a zero divisor
   and for 0x80000000 / -1 (C leaves both undefined, so the host spells them
   out; the guest runs the instruction itself). */
static void div_s(int32_t a, int32_t b, int32_t *q, int32_t *r) {
#ifdef __mips__
  int32_t lo, hi;
  /* Naming $zero as the destination makes the assembler emit the bare instruction, without its own
     checks for a zero divisor or overflow, so LO and HI hold what the processor itself produced. */
  __asm__ volatile("div $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(a), "r"(b));
  *q = lo;
  *r = hi;
#else
  if (b == 0) {
    *q = a < 0 ? 1 : -1;
    *r = a;
  } else if (a == (int32_t)0x80000000 && b == -1) {
    *q = (int32_t)0x80000000;
    *r = 0;
  } else {
    *q = a / b;
    *r = a % b;
  }
#endif
}

static void div_u(uint32_t a, uint32_t b, uint32_t *q, uint32_t *r) {
#ifdef __mips__
  uint32_t lo, hi;
  __asm__ volatile("divu $zero, %2, %3\n\tmflo %0\n\tmfhi %1" : "=r"(lo), "=r"(hi) : "r"(a), "r"(b));
  *q = lo;
  *r = hi;
#else
  if (b == 0) {
    *q = 0xFFFFFFFFu;
    *r = a;
  } else {
    *q = a / b;
    *r = a % b;
  }
#endif
}

static uint32_t fixture_crc(void) {
  static uint32_t t32[256];
  static uint16_t t16[256];
  static uint8_t buf[777];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    uint16_t d = (uint16_t)(i << 8);
    /* The two tables run in opposite bit orders: c shifts right and tests its low bit, d shifts
       left and tests its top bit. For i = 1, d goes from 0x0100 to 0x8000 in seven steps, and the
       eighth gives t16[1] = 0x1021. */
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      d = (d & 0x8000) ? (uint16_t)((d << 1) ^ 0x1021) : (uint16_t)(d << 1);
    }
    t32[i] = c;
    t16[i] = d;
  }
  rng_state = 0xC0FFEE11u;
  for (int i = 0; i < 777; ++i) buf[i] = (uint8_t)rng();
  uint32_t crc = 0xFFFFFFFFu;
  uint16_t ccitt = 0xFFFF;
  for (int i = 0; i < 777; ++i) {
    crc = (crc >> 8) ^ t32[(crc ^ buf[i]) & 0xFF];
    ccitt = (uint16_t)((ccitt << 8) ^ t16[((ccitt >> 8) ^ buf[i]) & 0xFF]);
  }
  uint32_t h = mix(1, crc ^ 0xFFFFFFFFu);
  h = mix(h, ccitt);
  for (int i = 0; i < 256; i += 7) h = mix(h, t32[i] ^ t16[i]);
  return h;
}

static void shell_sort(int16_t *a, int n) {
  /* The gaps for 301 elements are 150, 75, 37, 18, 9, 4, 2, 1. The last pass is a plain insertion
     sort, which is what guarantees the order. */
  for (int gap = n / 2; gap > 0; gap /= 2)
    for (int i = gap; i < n; ++i) {
      int16_t v = a[i];
      int j = i;
      while (j >= gap && a[j - gap] > v) {
        a[j] = a[j - gap];
        j -= gap;
      }
      a[j] = v;
    }
}

/* tmp needs room for n entries. Both halves can share it because each call copies its merged run
   back to a before returning. */
static void merge_sort(uint32_t *a, uint32_t *tmp, int n) {
  if (n < 2) return;
  int m = n / 2;
  merge_sort(a, tmp, m);
  merge_sort(a + m, tmp, n - m);
  int i = 0, j = m, k = 0;
  while (i < m && j < n) tmp[k++] = a[i] <= a[j] ? a[i++] : a[j++];
  while (i < m) tmp[k++] = a[i++];
  while (j < n) tmp[k++] = a[j++];
  for (k = 0; k < n; ++k) a[k] = tmp[k];
}

static uint32_t fixture_sorts(void) {
  static int16_t s[301];
  static uint32_t u[250], tmp[250];
  rng_state = 0x12345u;
  for (int i = 0; i < 301; ++i) s[i] = (int16_t)rng();
  for (int i = 0; i < 250; ++i) u[i] = rng();
  shell_sort(s, 301);
  merge_sort(u, tmp, 250);
  uint32_t h = 2;
  for (int i = 0; i < 301; ++i) {
    if (i && s[i - 1] > s[i]) return 0xBAD00001u;
    h = mix(h, (uint32_t)(int32_t)s[i]);
  }
  for (int i = 0; i < 250; ++i) {
    if (i && u[i - 1] > u[i]) return 0xBAD00002u;
    h = mix(h, u[i]);
  }
  return h;
}

/* Used in all 400 ordered pairs by the product, division and compare fixtures. Changing a value or
   its position changes their digests, and those of the shifts. */
static const int32_t kVals[] = {0, 1, -1, 2, -2, 3, 7, -7, 0x7FF, 0x800, -0x800, 0xFFFFF,
                                0x100000, 0x7FFFFFFF, (int32_t)0x80000000, (int32_t)0x80000001,
                                0x12345678, (int32_t)0xFEDCBA98, 65536, -65536};
#define NVALS ((int)(sizeof kVals / sizeof kVals[0]))

static uint32_t fixture_products64(void) {
  uint32_t h = 3;
  for (int i = 0; i < NVALS; ++i)
    for (int j = 0; j < NVALS; ++j) {
      /* Widening before the multiply keeps the high word, where signed and unsigned differ: -1 *
         -1 has high word 0 here, but 0xFFFFFFFE as unsigned. */
      int64_t s = (int64_t)kVals[i] * kVals[j];
      uint64_t u = (uint64_t)(uint32_t)kVals[i] * (uint32_t)kVals[j];
      uint64_t w = ((uint64_t)(uint32_t)kVals[i] << 32 | (uint32_t)kVals[j]) *
                   ((uint64_t)(uint32_t)kVals[j] << 29 | 0x9E37u);
      h = mix(h, (uint32_t)s);
      h = mix(h, (uint32_t)((uint64_t)s >> 32));
      h = mix(h, (uint32_t)u);
      h = mix(h, (uint32_t)(u >> 32));
      h = mix(h, (uint32_t)w ^ (uint32_t)(w >> 32));
    }
  return h;
}

static uint32_t fixture_division(void) {
  uint32_t h = 4;
  for (int i = 0; i < NVALS; ++i)
    for (int j = 0; j < NVALS; ++j) {
      int32_t q, r;
      uint32_t uq, ur;
      div_s(kVals[i], kVals[j], &q, &r);
      div_u((uint32_t)kVals[i], (uint32_t)kVals[j], &uq, &ur);
      h = mix(h, (uint32_t)q);
      h = mix(h, (uint32_t)r);
      h = mix(h, uq);
      h = mix(h, ur);
    }
  /* The two results C leaves undefined, checked by value as well. */
  int32_t q, r;
  div_s(-7, 0, &q, &r);
  if (q != 1 || r != -7) return 0xBAD00003u;
  div_s((int32_t)0x80000000, -1, &q, &r);
  if (q != (int32_t)0x80000000 || r != 0) return 0xBAD00004u;
  uint32_t uq, ur;
  div_u(5, 0, &uq, &ur);
  if (uq != 0xFFFFFFFFu || ur != 5) return 0xBAD00005u;
  return h;
}

/* Volatile, so the compiler has to load it and cannot work out the shift counts in advance. */
static volatile uint32_t g_zero = 0;

static uint32_t fixture_shifts(void) {
  uint32_t h = 5;
  for (int i = 0; i < NVALS; ++i) {
    /* Counts run past 31 for the 64-bit shifts, which then move bits across the word boundary. The
       32-bit shifts mask the count, as C leaves 32 and above undefined. */
    for (uint32_t s = 0; s < 40; ++s) {
      const uint32_t n = s + g_zero;
      h = mix(h, (uint32_t)kVals[i] << (n & 31));
      h = mix(h, (uint32_t)kVals[i] >> (n & 31));
      h = mix(h, (uint32_t)(kVals[i] >> (n & 31)));
      const uint64_t v = (uint64_t)(uint32_t)kVals[i] << 32 | (uint32_t)kVals[NVALS - 1 - i];
      h = mix(h, (uint32_t)(v << n) ^ (uint32_t)((v << n) >> 32));
      h = mix(h, (uint32_t)(v >> n) ^ (uint32_t)((int64_t)v >> n));
    }
    /* Constant counts, as opposed to the run-time ones above. */
    h = mix(h, (uint32_t)kVals[i] << 7);
    h = mix(h, (uint32_t)(kVals[i] >> 19));
    h = mix(h, (uint32_t)kVals[i] >> 31);
  }
  return h;
}

/* Without padding, w sits at offset 1, s at 5 and w2 at 7, so the compiler may not assume aligned
   access to them. */
struct __attribute__((packed)) Packed {
  uint8_t a;
  uint32_t w;
  int16_t s;
  uint32_t w2;
  uint8_t b;
};

static uint32_t fixture_unaligned(void) {
  static uint8_t src[80], dst[80];
  uint32_t h = 6;
  for (int i = 0; i < 80; ++i) src[i] = (uint8_t)(i * 29 + 3);
  /* The source moves up while the destination moves down, so w is loaded and stored at different
     alignments: at off 0 it is read from src + 1 and written to dst + 8. */
  for (int off = 0; off < 8; ++off) {
    const struct Packed *p = (const struct Packed *)(src + off);
    h = mix(h, p->w);
    h = mix(h, (uint32_t)(int32_t)p->s);
    h = mix(h, p->w2);
    struct Packed *q = (struct Packed *)(dst + 7 - off);
    q->w = p->w2 + 0x01020304u;
    q->s = (int16_t)(p->s ^ 0x5A5A);
    q->w2 = ~p->w;
    /* The highest byte written is dst + 17, so 24 bytes also show a store that spills past its
       field. Bytes from earlier passes stay in dst and count again. */
    for (int i = 0; i < 24; ++i) h = mix(h, dst[i]);
  }
  return h;
}

static uint32_t fixture_extend_compare(void) {
  static const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF, 0x01, 0xFE};
  static const uint16_t halves[] = {0x0000, 0x7FFF, 0x8000, 0xFFFF, 0x1234, 0xABCD};
  uint32_t h = 7;
  for (int i = 0; i < 6; ++i) {
    /* The same bits are widened with and without sign: 0x80 gives 0xFFFFFF80, then 0x80. */
    h = mix(h, (uint32_t)(int32_t)(int8_t)bytes[i]);
    h = mix(h, (uint32_t)bytes[i]);
    h = mix(h, (uint32_t)(int32_t)(int16_t)halves[i]);
    h = mix(h, (uint32_t)halves[i]);
  }
  for (int i = 0; i < NVALS; ++i)
    for (int j = 0; j < NVALS; ++j) {
      /* One bit per comparison, signed and unsigned, against a variable and against constants. For
         -1 and 0 only bits 0 and 4 are set, giving 0x11. */
      uint32_t bits = (uint32_t)(kVals[i] < kVals[j]) | (uint32_t)((uint32_t)kVals[i] < (uint32_t)kVals[j]) << 1 |
                      (uint32_t)(kVals[i] < -5) << 2 | (uint32_t)((uint32_t)kVals[i] < 0xFFFFFFF0u) << 3 |
                      (uint32_t)(kVals[i] <= 0) << 4 | (uint32_t)(kVals[i] > 0) << 5;
      h = mix(h, bits);
    }
  return h;
}

/* results must hold ISA_COUNT entries. A new fixture needs its enum entry before ISA_COUNT, a line
   here and an expected digest at the same index. */
void isa_run(uint32_t results[ISA_COUNT]) {
  results[ISA_CRC] = fixture_crc();
  results[ISA_SORTS] = fixture_sorts();
  results[ISA_PRODUCTS64] = fixture_products64();
  results[ISA_DIVISION] = fixture_division();
  results[ISA_SHIFTS] = fixture_shifts();
  results[ISA_UNALIGNED] = fixture_unaligned();
  results[ISA_EXTEND_COMPARE] = fixture_extend_compare();
}

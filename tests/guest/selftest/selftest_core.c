/*
 * Runs seven groups of integer computations on fixed inputs and folds each group's values into one
 * 32-bit digest with mix. The digest depends on the order of the mix calls, so moving, adding or
 * dropping one changes the value selftest_main.c compares. The sort and CRC sections also check
 * their own work and return a 0xDEAD code instead of a digest when that fails.
 */
#include "selftest_core.h"

static uint32_t mix(uint32_t h, uint32_t v) { return (h ^ v) * 16777619u + (h >> 15); }

static uint32_t lcg_state;
static uint32_t lcg(void) {
  lcg_state = lcg_state * 1103515245u + 12345u;
  return lcg_state;
}

static void quicksort(int32_t *a, int lo, int hi) {
  while (lo < hi) {
    /* The pivot is copied because swaps can move its element. Both scans stop at values equal to
       it, which keeps them inside lo..hi. */
    int32_t pivot = a[(lo + hi) / 2];
    int i = lo, j = hi;
    while (i <= j) {
      while (a[i] < pivot) i++;
      while (a[j] > pivot) j--;
      if (i <= j) {
        int32_t t = a[i];
        a[i] = a[j];
        a[j] = t;
        i++;
        j--;
      }
    }
    /* Recursing into the smaller part and looping on the larger at least halves each nested range,
       so 257 elements need only about eight nested calls. */
    if (j - lo < hi - i) {
      quicksort(a, lo, j);
      lo = i;
    } else {
      quicksort(a, i, hi);
      hi = j;
    }
  }
}

static void insertion_sort_u16(uint16_t *a, int n) {
  for (int i = 1; i < n; ++i) {
    uint16_t v = a[i];
    int j = i - 1;
    while (j >= 0 && a[j] > v) {
      a[j + 1] = a[j];
      --j;
    }
    a[j + 1] = v;
  }
}

static uint32_t section_sort(void) {
  static int32_t a[257];
  static uint16_t b[101];
  uint32_t h = 1;
  /* Reseeding here makes both arrays the same on every run; b continues the sequence where a
     stopped. */
  lcg_state = 0x1234567u;
  for (int i = 0; i < 257; ++i) a[i] = (int32_t)lcg();
  quicksort(a, 0, 256);
  for (int i = 0; i < 257; ++i) {
    if (i && a[i - 1] > a[i]) return 0xDEAD0001u;
    h = mix(h, (uint32_t)a[i]);
  }
  /* Keeps bits 9 to 24, since the lowest bits of a generator modulo 2^32 repeat after short
     periods. */
  for (int i = 0; i < 101; ++i) b[i] = (uint16_t)(lcg() >> 9);
  insertion_sort_u16(b, 101);
  for (int i = 0; i < 101; ++i) h = mix(h, b[i]);
  return h;
}

static uint32_t section_crc_table(void) {
  static uint32_t table[256];
  static uint8_t buf[1000];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[i] = c;
  }
  uint32_t h = 2;
  for (int i = 0; i < 256; ++i) h = mix(h, table[i]);
  for (int i = 0; i < 1000; ++i) buf[i] = (uint8_t)(i * 7 + (i >> 3));
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 1000; ++i) crc = (crc >> 8) ^ table[(crc ^ buf[i]) & 0xFF];
  const char *check = "123456789";
  uint32_t crc2 = 0xFFFFFFFFu;
  for (int i = 0; check[i]; ++i) crc2 = (crc2 >> 8) ^ table[(crc2 ^ (uint8_t)check[i]) & 0xFF];
  /* 0xCBF43926 is the standard CRC-32 check value for these nine digits, so a bad table or update
     step shows up without the expected results. */
  if ((crc2 ^ 0xFFFFFFFFu) != 0xCBF43926u) return 0xDEAD0002u;
  return mix(h, crc ^ 0xFFFFFFFFu);
}

static const int32_t kSigned[] = {0, 1, -1, 2, -2, 7, -7, 1000, -1000, 65535, -65536,
                                  0x7FFFFFFF, (int32_t)0x80000000, 0x12345678, (int32_t)0xDEADBEEF};
#define NSIGNED ((int)(sizeof kSigned / sizeof kSigned[0]))

static uint32_t section_products(void) {
  uint32_t h = 3;
  for (int i = 0; i < NSIGNED; ++i)
    for (int j = 0; j < NSIGNED; ++j) {
      /* The signed and unsigned products share their low word but can differ in the high one: -1 *
         -1 has high word 0 signed and 0xFFFFFFFE unsigned. */
      int64_t s = (int64_t)kSigned[i] * (int64_t)kSigned[j];
      uint64_t u = (uint64_t)(uint32_t)kSigned[i] * (uint64_t)(uint32_t)kSigned[j];
      uint64_t w = ((uint64_t)(uint32_t)kSigned[i] << 32 | (uint32_t)kSigned[j]) *
                   0x9E3779B97F4A7C15ull;
      h = mix(h, (uint32_t)s);
      h = mix(h, (uint32_t)((uint64_t)s >> 32));
      h = mix(h, (uint32_t)u);
      h = mix(h, (uint32_t)(u >> 32));
      h = mix(h, (uint32_t)(w >> 17));
    }
  return h;
}

static uint32_t section_division(void) {
  uint32_t h = 4;
  for (int i = 0; i < NSIGNED; ++i)
    for (int j = 0; j < NSIGNED; ++j) {
      int32_t a = kSigned[i], b = kSigned[j];
      uint32_t ua = (uint32_t)a, ub = (uint32_t)b;
      /* C leaves division by zero and INT32_MIN / -1 undefined, so those pairs add nothing to the
         digest. The unsigned case below needs only the zero test. */
      if (b != 0 && !(a == (int32_t)0x80000000 && b == -1)) {
        h = mix(h, (uint32_t)(a / b));
        h = mix(h, (uint32_t)(a % b));
      }
      if (ub != 0) {
        h = mix(h, ua / ub);
        h = mix(h, ua % ub);
      }
    }
  return h;
}

/* Being volatile, it must be read at run time, so the compiler cannot treat the shift amounts as
   constants. It has to stay 0: s already reaches 31, and a shift by 32 is undefined. */
static volatile uint32_t g_shift_count_source = 0;

static uint32_t section_shifts(void) {
  uint32_t h = 5;
  for (int i = 0; i < NSIGNED; ++i)
    for (uint32_t s = 0; s < 32; ++s) {
      uint32_t n = s + g_shift_count_source; /* variable shift amounts */
      int32_t v = kSigned[i];
      h = mix(h, (uint32_t)v << n);
      h = mix(h, (uint32_t)v >> n);
      h = mix(h, (uint32_t)(v >> n));
    }
  /* Constant shift amounts: -1000 >> 3 gives -125 and 0x80000000 >> 31 gives 1. Both depend on the
     order of kSigned. */
  h = mix(h, (uint32_t)(kSigned[8] >> 3));
  h = mix(h, (uint32_t)kSigned[12] >> 31);
  return h;
}

/* Packing puts word at offset 1, half at 5, shalf at 7 and word2 at 9, and tells the compiler not
   to assume alignment. */
struct __attribute__((packed)) Unaligned {
  uint8_t pad;
  uint32_t word;
  uint16_t half;
  int16_t shalf;
  uint32_t word2;
};

static uint32_t section_unaligned(void) {
  static uint8_t src[64], dst[64];
  uint32_t h = 6;
  for (int i = 0; i < 64; ++i) src[i] = (uint8_t)(i * 37 + 11);
  for (int off = 0; off < 4; ++off) {
    const struct Unaligned *u = (const struct Unaligned *)(src + off);
    h = mix(h, u->word);
    h = mix(h, u->half);
    h = mix(h, (uint32_t)(int32_t)u->shalf);
    h = mix(h, u->word2);
    /* The destination moves down as the source moves up, so word is stored at offsets 4, 3, 2 and
       1. The last byte written is at most dst[15], and bytes left by earlier passes enter the
       digest too. */
    struct Unaligned *d = (struct Unaligned *)(dst + 3 - off);
    d->word = u->word2 ^ 0x55AA55AAu;
    d->half = (uint16_t)(u->half + 1);
    d->shalf = (int16_t)(u->shalf - 3);
    d->word2 = u->word + 7;
    for (int i = 0; i < 16; ++i) h = mix(h, dst[i]);
  }
  return h;
}

static uint32_t section_div64(void) {
  uint32_t h = 7;
  uint64_t a = 0xFEDCBA9876543210ull;
  int64_t s = -0x123456789ALL;
  for (int i = 1; i < 40; ++i) {
    /* Runs from 65538 to 2557464, so it is never zero and stays positive as int64_t; neither
       division below can overflow. */
    uint64_t d = (uint64_t)i * 0x10001ull + (uint64_t)i * i;
    h = mix(h, (uint32_t)(a / d));
    h = mix(h, (uint32_t)((a / d) >> 32));
    h = mix(h, (uint32_t)(a % d));
    h = mix(h, (uint32_t)(s / (int64_t)d));
    h = mix(h, (uint32_t)(s % (int64_t)d));
    a = a * 3 + 1;
    /* The signed sequence wraps; stepping it in unsigned arithmetic keeps the
       same bits without a signed overflow. */
    s = (int64_t)((uint64_t)s * 5u - 3u);
  }
  return h;
}

void selftest_run(uint32_t results[SELFTEST_COUNT]) {
  results[SELFTEST_SORT] = section_sort();
  results[SELFTEST_CRC_TABLE] = section_crc_table();
  results[SELFTEST_PRODUCTS] = section_products();
  results[SELFTEST_DIVISION] = section_division();
  results[SELFTEST_SHIFTS] = section_shifts();
  results[SELFTEST_UNALIGNED] = section_unaligned();
  results[SELFTEST_DIV64] = section_div64();
}

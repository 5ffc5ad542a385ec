// The arithmetic of an MDEC decode: run-length and quantisation decoding of
// 8x8 blocks, the two-pass fixed-point inverse DCT, the colour conversion and
// the four output formats. The scalar functions are the rules; the SSE2
// kernels must match them bit for bit, which mdec_self_check proves at every
// start.
#include <emmintrin.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_cycles.h"
#include "gpu/mdec.h"
#include "gpu/mdec_internal.h"

namespace {

// The JPEG zigzag order: zigzag position k holds natural (row-major) index.
constexpr uint8_t kJpegZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The transform reads coefficients transposed.
constexpr std::array<uint8_t, 64> make_zigzag_to_linear() {
  std::array<uint8_t, 64> t{};
  // Worked example: zigzag position 1 holds natural index 1 (row 0, column 1) and maps to 1 * 8 +
  // 0 = 8, while position 2 holds natural index 8 and maps to 1.
  for (int k = 0; k < 64; ++k) t[k] = static_cast<uint8_t>((kJpegZigzag[k] % 8) * 8 + kJpegZigzag[k] / 8);
  return t;
}
constexpr std::array<uint8_t, 64> kZigzagToLinear = make_zigzag_to_linear();

// As a coefficient halfword this would be a run of 63 with value -512. It also serves as padding:
// dequantize_rle_block skips copies of it before a block starts.
constexpr uint16_t kEndOfBlock = 0xFE00;

// The low 9 bits of x read as a signed 9-bit value.
inline int32_t s9(int32_t x) { return ((x & 0x1FF) ^ 0x100) - 0x100; }
inline int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t sext10(uint16_t h) { return ((h & 0x3FF) ^ 0x200) - 0x200; }
// The rounding term of a dequantised coefficient.
inline int32_t round_term(int32_t v) { return v < 0 ? 8 : v > 0 ? -8 : 0; }

// Blocks whose AC coefficients are all zero reduce to a product of the DC
// term with the first column of the matrix, done twice.
void idct_block_dc_only(int16_t block[64], const int16_t m[64]) {
  // With only block[0] set, each dot product of the full transform has one term left, so l equals
  // the first column of the scalar rule's intermediate. Both passes must keep their own rounding,
  // since one combined product would round differently.
  int16_t l[8];
  for (int i = 0; i < 8; ++i)
    l[i] = static_cast<int16_t>((static_cast<int32_t>(block[0]) * m[i * 8] + 0x4000) >> 15);
  for (int i = 0; i < 8; ++i)
    for (int r = 0; r < 8; ++r)
      block[i * 8 + r] = static_cast<int16_t>(
          clamp_i(s9((static_cast<int32_t>(l[i]) * m[r * 8] + 0x4000) >> 15), -128, 127));
}

bool ac_all_zero(const int16_t block[64]) {
  __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  // Clears lane 0 of the first row, so the DC term cannot influence the test.
  acc = _mm_and_si128(acc, _mm_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1));
  for (int i = 1; i < 8; ++i)
    acc = _mm_or_si128(acc, _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) == 0xFFFF;
}

// Both branches give the same result as idct_block_scalar; the choice only saves work on flat
// blocks. The self-check calls this function, so it covers the selection as well as the two
// kernels.
void idct_fast(int16_t block[64], const int16_t m[64]) {
  if (ac_all_zero(block))
    idct_block_dc_only(block, m);
  else
    idct_block_sse2(block, m);
}

// Sums of the four int32 lanes of each of a0..a3, in that order.
inline __m128i hsum4(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
  // Each unpack pair leaves lane 0 + lane 2 and lane 1 + lane 3 of its two inputs; the 64-bit
  // unpacks below then bring these halves together for the last addition.
  const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(a0, a1), _mm_unpackhi_epi32(a0, a1));
  const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(a2, a3), _mm_unpackhi_epi32(a2, a3));
  return _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
}

// (sum + 0x4000) >> 15, cut to 16 bits, for eight dot products of v with the
// rows of m (or of the rows of v with one row of m when swapped).
inline __m128i round_dots(const __m128i d[8]) {
  const __m128i bias = _mm_set1_epi32(0x4000);
  __m128i lo = _mm_srai_epi32(_mm_add_epi32(hsum4(d[0], d[1], d[2], d[3]), bias), 15);
  __m128i hi = _mm_srai_epi32(_mm_add_epi32(hsum4(d[4], d[5], d[6], d[7]), bias), 15);
  // Keep the low 16 bits as signed so the pack cannot saturate.
  lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
  hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
  return _mm_packs_epi32(lo, hi);
}

// Monochrome output of one block's pixel values.
void write_mono(uint8_t* dst, const int16_t px[64]) {
  if (mdec.output_depth == 1) {
    for (int i = 0; i < 64; ++i)
      dst[i] = static_cast<uint8_t>(mdec.output_signed ? px[i] : (px[i] ^ 0x80));
    return;
  }
  for (int i = 0; i < 64; i += 2) {
    // Adding 136 moves the range to 8..263, which rounds to the nearest of 16 levels: -128 gives
    // 0, 0 gives 8, and 127 gives 16, hence the limit of 15. The first pixel of a pair takes the
    // low nibble.
    int lo = (px[i] + 136) >> 4, hi = (px[i + 1] + 136) >> 4;
    if (lo > 15) lo = 15;
    if (hi > 15) hi = 15;
    uint8_t b = static_cast<uint8_t>(lo | hi << 4);
    // Flips the top bit of both nibbles, turning the unsigned level into a signed one: level 8
    // becomes 0.
    if (mdec.output_signed) b ^= 0x88;
    dst[i / 2] = b;
  }
}

// blocks: Cr, Cb, Y1, Y2, Y3, Y4 (pixel values, row-major 8x8).
void write_macroblock(uint8_t* dst, const int16_t blocks[6][64]) {
  const int16_t* cr = blocks[0];
  const int16_t* cb = blocks[1];
  if (mdec.output_depth == 2) {
    const int flip = mdec.output_signed ? 128 : 0;
    for (int y = 0; y < 16; ++y) {
      // Rows 0-7 come from Y1 and Y2, rows 8-15 from Y3 and Y4. A chroma row serves two pixel
      // rows, with its columns 0-3 under the left half and 4-7 under the right. An output row is
      // 16 pixels of 3 bytes, so 48 bytes.
      const int16_t* left = blocks[2 + (y >= 8 ? 2 : 0)] + (y & 7) * 8;
      const int16_t* right = blocks[3 + (y >= 8 ? 2 : 0)] + (y & 7) * 8;
      const int c = (y / 2) * 8;
      mdec_encode_row24_sse2(left, cb + c, cr + c, flip, dst + y * 48);
      mdec_encode_row24_sse2(right, cb + c + 4, cr + c + 4, flip, dst + y * 48 + 24);
    }
    return;
  }
  uint8_t* p = dst;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // For x = 9, y = 10 this picks block 5 (Y4) at sample 2 * 8 + 1 = 17, with chroma index 5 *
      // 8 + 4 = 44.
      const int16_t* luma = blocks[2 + (y >= 8 ? 2 : 0) + (x >= 8 ? 1 : 0)];
      const int c = (y / 2) * 8 + x / 2;
      p = emit_rgb_pixel(p, luma[(y & 7) * 8 + (x & 7)], cr[c], cb[c]);
    }
}

// Room for `extra` more output bytes: 4096 first, then doubling.
bool reserve_output(uint32_t extra) {
  // Summed in 64 bits so that a large size cannot wrap to a small need. In 24-bit depth five
  // macroblocks (3840 bytes) fit the first 4096; the sixth needs 4608 and doubles the buffer.
  const uint64_t need = static_cast<uint64_t>(mdec.output_size) + extra;
  if (need > 0xFFFFFFFFu) return false;
  if (mdec.output_capacity >= need) return true;
  uint64_t cap = mdec.output_capacity ? mdec.output_capacity : 4096;
  while (cap < need) cap *= 2;
  if (cap > 0xFFFFFFFFu) return false;
  // On failure the old buffer and capacity stay in force. On success the buffer may have moved, so
  // callers must form their write pointer from mdec.output after this call.
  void* p = std::realloc(mdec.output, static_cast<size_t>(cap));
  if (!p) return false;
  mdec.output = static_cast<uint8_t*>(p);
  mdec.output_capacity = static_cast<uint32_t>(cap);
  return true;
}

// Unsigned arithmetic wraps at 32 bits, and the self-check starts from fixed seeds, so a reported
// case number names the same data on every run.
uint32_t lcg(uint32_t* s) {
  *s = *s * 1664525u + 1013904223u;
  return *s;
}

[[noreturn]] void self_check_failed(const char* what, int index) {
  std::fprintf(stderr, "mdec: fast %s kernel differs from the scalar rule (case %d)\n", what,
               index);
  std::abort();
}

}  // namespace

// The constexpr table has internal linkage; this copy gets external linkage from its extern
// declaration in mdec.h. Its entries are constant expressions, so it needs no start-up code.
const uint8_t zigzag_to_linear[64] = {
#define Z(i) kZigzagToLinear[i]
    Z(0),  Z(1),  Z(2),  Z(3),  Z(4),  Z(5),  Z(6),  Z(7),  Z(8),  Z(9),  Z(10), Z(11), Z(12),
    Z(13), Z(14), Z(15), Z(16), Z(17), Z(18), Z(19), Z(20), Z(21), Z(22), Z(23), Z(24), Z(25),
    Z(26), Z(27), Z(28), Z(29), Z(30), Z(31), Z(32), Z(33), Z(34), Z(35), Z(36), Z(37), Z(38),
    Z(39), Z(40), Z(41), Z(42), Z(43), Z(44), Z(45), Z(46), Z(47), Z(48), Z(49), Z(50), Z(51),
    Z(52), Z(53), Z(54), Z(55), Z(56), Z(57), Z(58), Z(59), Z(60), Z(61), Z(62), Z(63)
#undef Z
};

void idct_block_scalar(int16_t block[64], const int16_t m[64]) {
  int16_t t[64];
  for (int i = 0; i < 8; ++i)
    for (int r = 0; r < 8; ++r) {
      int32_t s = 0;
      for (int k = 0; k < 8; ++k) s += static_cast<int32_t>(block[i * 8 + k]) * m[r * 8 + k];
      // Pass 1 stores its result transposed (r selects the row) and cuts it to 16 bits without
      // clamping. Pass 2 stores untransposed, so the whole transform transposes once, which is why
      // the coefficients are placed transposed by the zigzag table.
      t[r * 8 + i] = static_cast<int16_t>((s + 0x4000) >> 15);
    }
  for (int i = 0; i < 8; ++i)
    for (int r = 0; r < 8; ++r) {
      int32_t s = 0;
      for (int k = 0; k < 8; ++k) s += static_cast<int32_t>(t[i * 8 + k]) * m[r * 8 + k];
      // Wrapping comes before clamping, and the order shows: 200 survives the wrap and clamps to
      // 127, but 300 wraps to -212 and clamps to -128.
      block[i * 8 + r] = static_cast<int16_t>(clamp_i(s9((s + 0x4000) >> 15), -128, 127));
    }
}

void idct_block_sse2(int16_t block[64], const int16_t scale[64]) {
  __m128i m[8], f[8], t[8], d[8];
  for (int i = 0; i < 8; ++i) {
    m[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(scale + i * 8));
    f[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i * 8));
  }
  // Pass 1, one row of the transposed result at a time: row r holds the dot
  // products of every coefficient row with matrix row r.
  for (int r = 0; r < 8; ++r) {
    // The multiply-add leaves four int32 sums of neighbouring products; round_dots adds those four
    // to finish each dot product.
    for (int i = 0; i < 8; ++i) d[i] = _mm_madd_epi16(f[i], m[r]);
    t[r] = round_dots(d);
  }
  // Pass 2: row i of the result holds row i of t against every matrix row,
  // wrapped to 9 bits and clamped to -128..127.
  const __m128i lo = _mm_set1_epi16(-128), hi = _mm_set1_epi16(127);
  for (int i = 0; i < 8; ++i) {
    for (int r = 0; r < 8; ++r) d[r] = _mm_madd_epi16(t[i], m[r]);
    __m128i p = round_dots(d);
    // Sign-extends the low 9 bits of each lane, as s9 does. The earlier cut to 16 bits loses
    // nothing, because only these 9 bits count.
    p = _mm_srai_epi16(_mm_slli_epi16(p, 7), 7);
    p = _mm_min_epi16(_mm_max_epi16(p, lo), hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + i * 8), p);
  }
}

namespace {

// 32-bit products of four int16 lanes with a constant.
inline __m128i mul32(__m128i a, int16_t c) {
  const __m128i k = _mm_set1_epi16(c);
  return _mm_unpacklo_epi16(_mm_mullo_epi16(a, k), _mm_mulhi_epi16(a, k));
}

// Four chroma terms (int32) widened to eight int16 lanes, each twice.
inline __m128i widen_pairs(__m128i v32) {
  // The pack cannot saturate for samples in -128..127: the largest chroma factor, 454, gives terms
  // of about 227 at most. The unpack then yields c0 c0 c1 c1 and so on, one chroma sample for two
  // pixels.
  const __m128i v16 = _mm_packs_epi32(v32, v32);
  return _mm_unpacklo_epi16(v16, v16);
}

// Y plus a chroma term, wrapped to 9 bits, clamped, as 8 output bytes.
inline __m128i channel_bytes(__m128i y, __m128i term, __m128i flip) {
  __m128i v = _mm_add_epi16(y, term);
  v = _mm_srai_epi16(_mm_slli_epi16(v, 7), 7);
  v = _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
  return _mm_xor_si128(_mm_packs_epi16(v, v), flip);
}

}  // namespace

void mdec_encode_row24_sse2(const int16_t* luma, const int16_t* cb, const int16_t* cr, int flip,
                            uint8_t* dst) {
  const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
  // Loads just four samples. A full 16-byte load would run past the end of the chroma block for
  // the right half of the last rows, where the pointer is at sample 60 of 64.
  const __m128i vcr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
  const __m128i vcb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
  const __m128i bias = _mm_set1_epi32(128);
  const __m128i rt = _mm_srai_epi32(_mm_add_epi32(mul32(vcr, 359), bias), 8);
  // The two products are masked separately before they are added, in step with emit_rgb_pixel;
  // masking the sum would change some results.
  const __m128i gt = _mm_srai_epi32(
      _mm_add_epi32(_mm_add_epi32(_mm_and_si128(mul32(vcb, -88), _mm_set1_epi32(~0x1F)),
                                  _mm_and_si128(mul32(vcr, -183), _mm_set1_epi32(~0x07))),
                    bias),
      8);
  const __m128i bt = _mm_srai_epi32(_mm_add_epi32(mul32(vcb, 454), bias), 8);
  // Unsigned output (flip 0) needs the XOR with 0x80 to move -128..127 to 0..255; with flip 128
  // the two cancel and the signed bytes pass through.
  const __m128i fl = _mm_set1_epi8(static_cast<char>(0x80 ^ flip));
  alignas(16) uint8_t r[16], g[16], b[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(r), channel_bytes(y, widen_pairs(rt), fl));
  _mm_store_si128(reinterpret_cast<__m128i*>(g), channel_bytes(y, widen_pairs(gt), fl));
  _mm_store_si128(reinterpret_cast<__m128i*>(b), channel_bytes(y, widen_pairs(bt), fl));
  for (int x = 0; x < 8; ++x) {
    dst[3 * x] = r[x];
    dst[3 * x + 1] = g[x];
    dst[3 * x + 2] = b[x];
  }
}

uint8_t* emit_rgb_pixel(uint8_t* dst, int y, int cr, int cb) {
  // The sums may leave the 9-bit range and wrap below: y = 127 with cr = 127 gives 127 + 178 =
  // 305, which wraps to -207, clamps to -128 and ends as red 0.
  const int32_t rv = y + ((359 * cr + 128) >> 8);
  // Masking a negative product rounds it down: cb = 1 turns -88 into -96, and cr = 1 turns -183
  // into -184, so the term is (-280 + 128) >> 8 = -1.
  const int32_t gv = y + ((((-88 * cb) & ~0x1F) + ((-183 * cr) & ~0x07) + 128) >> 8);
  const int32_t bv = y + ((454 * cb + 128) >> 8);
  const int32_t r = clamp_i(s9(rv), -128, 127) + 128;
  const int32_t g = clamp_i(s9(gv), -128, 127) + 128;
  const int32_t b = clamp_i(s9(bv), -128, 127) + 128;
  if (mdec.output_depth == 3) {
    // Rounds 8 bits to the nearest 5-bit level; 255 would give 32 and spill into the next field,
    // so the result stops at 31.
    const auto five = [](int32_t c) { return ((c + 4) >> 3) > 31 ? 31 : (c + 4) >> 3; };
    uint32_t px = static_cast<uint32_t>(five(r) | five(g) << 5 | five(b) << 10);
    // Flips the top bit of each 5-bit field (bits 4, 9 and 14), the 15-bit counterpart of the 0x80
    // flip used for 24-bit output.
    if (mdec.output_signed) px ^= 0x4210;
    if (mdec.output_bit15) px ^= 0x8000;
    dst[0] = static_cast<uint8_t>(px);
    dst[1] = static_cast<uint8_t>(px >> 8);
    return dst + 2;
  }
  const uint8_t flip = mdec.output_signed ? 0x80 : 0;
  dst[0] = static_cast<uint8_t>(r ^ flip);
  dst[1] = static_cast<uint8_t>(g ^ flip);
  dst[2] = static_cast<uint8_t>(b ^ flip);
  return dst + 3;
}

bool dequantize_rle_block(int16_t block[64], const uint8_t* table, uint32_t* position,
                          uint32_t count) {
  // The block is cleared before any exit, so it is all zero when the function returns false, and
  // coefficients skipped by a run need no store.
  std::memset(block, 0, 64 * sizeof(int16_t));
  const uint16_t* in = reinterpret_cast<const uint16_t*>(mdec.input);
  uint32_t p = *position;
  if (p >= count) return false;
  while (p < count && in[p] == kEndOfBlock) ++p;
  if (p >= count) {
    *position = count;
    return false;
  }
  const uint16_t dc = in[p++];
  ++mdec.decode_blocks;
  // The top six bits of the first halfword scale the AC coefficients only; the DC term below uses
  // table[0] alone.
  const int32_t qs = dc >> 10;
  {
    const int32_t v = sext10(dc);
    const int32_t q = table[0];
    // Example: v = 10 and q = 2 give 320 - 8 = 312, and v = -10 gives -312. A zero quantiser
    // bypasses the table and the rounding term.
    const int32_t c = q != 0 ? v * q * 16 + round_term(v) : v * 32;
    block[0] = static_cast<int16_t>(clamp_i(c, -16384, 16383));
  }
  uint32_t k = 0;
  // Input that ends inside a block is not an error: the remaining coefficients stay zero and the
  // block still counts as decoded.
  while (p < count) {
    const uint16_t h = in[p++];
    if (h == kEndOfBlock) break;
    // The top six bits count the zeros to skip, and the added 1 steps onto the coefficient itself:
    // from k = 0 a run of 2 lands on position 3. A step beyond 63 ends the block with its halfword
    // consumed but not stored.
    k += (h >> 10) + 1;
    if (k > 63) break;
    const int32_t v = sext10(h);
    const int32_t dq = table[k] * qs;
    // Example: v = 5, table entry 16 and qs = 3 give dq = 48, then 240 >> 3 = 30 and 30 * 16 - 8 =
    // 472. The shift must precede the multiplication by 16, because it drops the fraction.
    const int32_t c = dq != 0 ? ((v * dq) >> 3) * 16 + round_term(v) : v * 32;
    block[kZigzagToLinear[k]] = static_cast<int16_t>(clamp_i(c, -16384, 16383));
    // A full block ends without reading an end code; if one follows, the next call skips it as
    // padding.
    if (k == 63) break;
  }
  *position = p;
  return true;
}

bool decode_rle_block(int16_t block[64], const uint8_t* table, uint32_t* position,
                      uint32_t count) {
  if (!dequantize_rle_block(block, table, position, count)) return false;
  idct_fast(block, mdec.scale);
  return true;
}

void execute_decode() {
  const uint32_t n = mdec.input_count;
  uint32_t p = 0;
  // Discards earlier output, read or not, but keeps the buffer and its capacity for reuse.
  mdec.output_size = mdec.output_pos = 0;
  mdec.decode_input_end = n;
  mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = 0;
  mdec.decode_input_pos = mdec.dma_out_words = mdec.dma_read_underflows = 0;
  ++g_mdec_decode_count;
  const uint8_t* luma_table = mdec.quant;
  const uint8_t* colour_table = mdec.quant + 64;

  if (mdec.output_depth < 2) {
    // One block is 64 pixels, at half a byte or one byte each. In these depths decode_macroblocks
    // counts single blocks.
    const uint32_t bytes = mdec.output_depth == 0 ? 32 : 64;
    int16_t block[64];
    while (p < n) {
      if (!decode_rle_block(block, luma_table, &p, n)) break;
      if (reserve_output(bytes)) {
        write_mono(mdec.output + mdec.output_size, block);
        mdec.output_size += bytes;
      }
      ++mdec.decode_macroblocks;
    }
    mdec.decode_stop_reason = 1;
  } else if (n == 0) {
    // A colour command without parameters produces no pixels, yet it still stamps the cycle and so
    // counts as movie activity.
    mdec.decode_stop_reason = 1;
    mdec_last_color_decode_cycle = psx_cycle_count;
  } else {
    const uint32_t bytes = mdec.output_depth == 3 ? 512 : 768;
    int16_t blocks[6][64];
    for (;;) {
      bool complete = true;
      for (int j = 0; j < 6; ++j) {
        if (!decode_rle_block(blocks[j], j < 2 ? colour_table : luma_table, &p, n)) {
          // Reasons 2 to 7 name the first block that could not start, in the order Cr, Cb, Y1 to
          // Y4. Padding after the last macroblock therefore ends with 2 rather than 1.
          mdec.decode_stop_reason = 2 + static_cast<uint32_t>(j);
          complete = false;
          break;
        }
      }
      // Blocks of an unfinished macroblock are dropped; output grows by whole macroblocks only.
      if (!complete) break;
      if (reserve_output(bytes)) {
        write_macroblock(mdec.output + mdec.output_size, blocks);
        mdec.output_size += bytes;
      }
      ++mdec.decode_macroblocks;
      if (p >= n) {
        mdec.decode_stop_reason = 1;
        break;
      }
    }
    mdec_last_color_decode_cycle = psx_cycle_count;
  }
  mdec.decode_input_pos = p;
}

void mdec_self_check() {
  // A synthetic matrix with entries from -1024 to 1024. Eight products with any int16 coefficients
  // then total at most 2^28 in magnitude, which fits int32. This overwrites the live scale table,
  // so the check has to run before a program loads its own.
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) mdec.scale[r * 8 + c] = static_cast<int16_t>(256 * (((c - r + 9) % 9) - 4));

  uint32_t s = 0xC0FFEE;
  for (int b = 0; b < 512; ++b) {
    int16_t coef[64];
    for (int j = 0; j < 64; ++j) coef[j] = static_cast<int16_t>(static_cast<int32_t>(lcg(&s) >> 16) - 32768);
    // The first eight cases keep only a DC term, 0 to 700, to send idct_fast down its DC-only
    // branch, which random coefficients would hardly ever reach.
    if (b < 8) {
      std::memset(coef, 0, sizeof coef);
      coef[0] = static_cast<int16_t>(100 * b);
    }
    int16_t want[64], got[64];
    std::memcpy(want, coef, sizeof coef);
    std::memcpy(got, coef, sizeof coef);
    idct_block_scalar(want, mdec.scale);
    idct_fast(got, mdec.scale);
    if (std::memcmp(want, got, sizeof want) != 0) self_check_failed("inverse DCT", b);
  }

  std::memset(mdec.scale, 0, sizeof mdec.scale);
  // emit_rgb_pixel takes its format from the device state, so the check must set depth and sign
  // there; the vector kernel gets the sign through its flip argument.
  mdec.output_depth = 2;
  s = 0xBADC0DEE;
  // Gives samples from -128 to 126, within the range the inverse DCT can produce.
  const auto sample = [&s] { return static_cast<int16_t>(static_cast<int32_t>(lcg(&s) % 255) - 128); };
  for (int row = 0; row < 256 + 64; ++row) {
    mdec.output_signed = row >= 256 ? 1 : 0;
    int16_t luma[8], cb[4], cr[4];
    for (int16_t& v : luma) v = sample();
    for (int16_t& v : cb) v = sample();
    for (int16_t& v : cr) v = sample();
    uint8_t want[24], got[24];
    uint8_t* p = want;
    for (int x = 0; x < 8; ++x) p = emit_rgb_pixel(p, luma[x], cr[x / 2], cb[x / 2]);
    mdec_encode_row24_sse2(luma, cb, cr, mdec.output_signed ? 128 : 0, got);
    if (std::memcmp(want, got, sizeof want) != 0) self_check_failed("24-bit row", row);
  }
  mdec.output_signed = 0;
  mdec.output_depth = 3;
}

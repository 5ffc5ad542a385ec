// The GTE: register semantics, the canonical register file, the working copy
// and the command arithmetic (44-bit accumulators, saturation flags and the
// unsigned Newton-Raphson division of the published documentation).
#include "exec/gte.h"
#include "exec/gte_postfx.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "core/crash_trace.h"
#include "core/psx_links.h"
#include "core/psx_cycles_latency.h"
#include "core/traps.h"
#include "exec/pgxp.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_evidence.h"

// Runs before a projection command loads its registers, so what it writes to control words 0 to 7
// feeds that one command. A non-zero result makes gte_execute_impl put the saved words back
// afterwards; null means no hook.
int (*g_psx_projection_command)(CPUState* cpu, uint32_t command, int is_rtpt) = nullptr;

namespace {

// While non-zero, work on the registers leaves no trace elsewhere: depth statistics, the dome
// probe, the precision shadow, the widescreen evidence and the caller address all stay as they
// were.
int s_gte_replay_sandbox = 0;
// The caller address at the moment the sandbox opened; closing the sandbox puts it back.
uint32_t s_sandbox_saved_caller = 0;
// Cleared by every register write and command (precise NCLIP).

uint8_t s_recip[257];
bool s_recip_ready = false;

// ---- Projection hooks ----
int s_h_scale_num = 1, s_h_scale_den = 1;
// The widescreen squeeze as a reduced fraction; equal parts mean no squeeze. A 16:9 display gives
// 3/4.
int s_ws_xnum = 1, s_ws_xden = 1;
int s_ws_dome_on = 0, s_ws_dome_num = 1, s_ws_dome_den = 1;
// Compared with the clamped SZ3 of the vertex being projected; a depth equal to it already counts
// as far.
int s_ws_far_threshold = 900;
int s_ws_suppress = 0;
// Physical addresses of call instructions, not return addresses; horizontal_scale subtracts 8 from
// the return address before it compares.
uint32_t s_dome_sites[32];
int s_dome_site_count = 0;
// The minimum starts at the largest int so that the first sample replaces it; gte_ws_get_sz_stats
// starts all four over.
int s_ws_sz_min = 0x7FFFFFFF, s_ws_sz_max = 0, s_ws_sz_n = 0, s_ws_sz_far = 0;
int s_dome_probe_on = 0, s_dome_probe_thr = 4000;
struct DomeProbeSlot {
  uint32_t caller, count, largest;
};
// A slot is free while its count is 0. Once all 48 are taken, a caller without a slot goes
// unrecorded.
DomeProbeSlot s_dome_probe[48];
uint32_t s_gte_caller_ra = 0;
PsxRenderPose s_render_pose{};
// A second copy of the pose's view offset, and the one the projection reads. gte_render_pose_set
// and gte_render_view_set each write both copies, which must stay equal.
int32_t s_render_view[3] = {0, 0, 0};
// Set only for a pose with a non-zero size and a rotation other than identity; it selects the
// rotated path in gte_rtps_internal.
int s_render_rotate = 0;
bool s_netplay_warned = false;

// Euclid's algorithm, used to reduce the display ratio: gcd(36, 48) steps through (48, 36), (36,
// 12) and (12, 0) and gives 12.
int gcd(int a, int b) {
  while (b) {
    const int t = a % b;
    a = b;
    b = t;
  }
  return a;
}

inline int32_t sext16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFFu); }

// Leading bits equal to the sign bit; 32 for 0 and -1.
uint32_t lzcr_of(int32_t v) {
  // Complementing a negative value turns its leading ones into zeros, so one count serves both
  // signs: 1 and -2 both give 31. Zero must be handled apart because __builtin_clz(0) is
  // undefined.
  const uint32_t u = v < 0 ? ~static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return u == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(u));
}

// Reduces an IR value to a 5-bit colour channel. Negative values give 0 and values above 0xFFF
// give 31, which is also what 0xFFF >> 7 gives, so the range ends without a jump.
uint32_t pack_channel(int16_t ir) {
  if (ir <= 0) return 0;
  if (ir > 0xFFF) return 31;
  return static_cast<uint32_t>(ir) >> 7;
}

uint32_t packed_colour(int16_t ir1, int16_t ir2, int16_t ir3) {
  return pack_channel(ir1) | (pack_channel(ir2) << 5) | (pack_channel(ir3) << 10);
}

// What a write to FLAG leaves: bits 12 to 30 as given, bits 0 to 11 zero, and bit 31 worked out
// from the error bits instead of taken from the value. Writing 0x80000000 leaves 0; writing 0x2000
// leaves 0x80002000.
uint32_t flag_write_form(uint32_t v) {
  uint32_t f = v & 0x7FFFF000u;
  if (v & 0x7F87E000u) f |= 0x80000000u;
  return f;
}

// Each entry comes from iterating x towards 0x40000 / d. For d = 0x100, x runs 768, 960, 1020,
// 1023, then (1024 >> 1) - 1 = 511 is stored as its low byte, 255. project_divide adds 0x101 to
// undo this: 255 + 257 = 512.
void build_recip_table() {
  for (uint32_t d = 0x100; d <= 0x1FF; ++d) {
    uint32_t x = ((0x80000u - d * 0x200u) * 0x200u) >> 18;
    for (int i = 0; i < 3; ++i) x = ((0x80000u - d * x) * x) >> 18;
    s_recip[d & 0xFFu] = static_cast<uint8_t>(((x + 1) >> 1) - 1);
  }
  // The rounded index in project_divide can reach 256: (0x7FFF + 0x40) >> 7 = 0x100. Without this
  // extra entry the largest divisors would read past the table.
  s_recip[256] = s_recip[255];
  s_recip_ready = true;
}

}  // namespace

// Built on first use, so callers need no set-up step and must take the table through here, not
// from s_recip directly.
const uint8_t* gte_reciprocal_table() {
  if (!s_recip_ready) build_recip_table();
  return s_recip;
}

namespace Kestralon::GTE {

namespace {

// FLAG bits.
constexpr uint32_t kMacPos[4] = {1u << 16, 1u << 30, 1u << 29, 1u << 28};
// Here and in the positive table the index is the MAC number: entry 0 holds the 32-bit overflow
// bits of MAC0, entries 1 to 3 the 44-bit overflow bits of MAC1 to MAC3.
constexpr uint32_t kMacNeg[4] = {1u << 15, 1u << 27, 1u << 26, 1u << 25};
constexpr uint32_t kIrSat[4] = {1u << 12, 1u << 24, 1u << 23, 1u << 22};
// Indexed from 0 for red, green and blue, unlike the MAC and IR tables, whose index is the
// register number.
constexpr uint32_t kColourSat[3] = {1u << 21, 1u << 20, 1u << 19};
constexpr uint32_t kSzSat = 1u << 18;
constexpr uint32_t kDivOverflow = 1u << 17;
constexpr uint32_t kSx2Sat = 1u << 14;
constexpr uint32_t kSy2Sat = 1u << 13;
// The bits that raise bit 31: 13 to 18 and 23 to 30. Saturation of IR0 (bit 12), of IR3 (bit 22)
// and of the colours (bits 19 to 21) leaves the summary clear.
constexpr uint32_t kSummaryMask = 0x7F87E000u;

constexpr int64_t kMacMax = (int64_t{1} << 43) - 1;
constexpr int64_t kMacMin = -(int64_t{1} << 43);

// Command bit 19 selects whether the 12 fraction bits are shifted out of a result.
inline int shift_of(uint32_t cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
// Command bit 10 raises the lower limit of the IR registers from -0x8000 to 0.
inline bool lm_of(uint32_t cmd) { return (cmd & (1u << 10)) != 0; }

// Moves bit 43 into the sign position and back, so the value wraps as a 44-bit register does: 2^43
// becomes -2^43. The left shift is done unsigned to avoid signed overflow.
inline int64_t wrap44(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20; }

// Only sets flag bits; the value is left alone. Callers test before they wrap, since a wrapped
// value is always in range.
inline void test44(GTEState* g, int i, int64_t v) {
  if (v > kMacMax)
    g->FLAG |= kMacPos[i];
  else if (v < kMacMin)
    g->FLAG |= kMacNeg[i];
}

// One range-tested step of MAC i's accumulation: the sum is tested and
// wrapped to 44 bits.
inline int64_t acc(GTEState* g, int i, int64_t sum) {
  test44(g, i, sum);
  return wrap44(sum);
}

// With lm set, negative values clamp to 0 and raise the flag too. The index picks the flag bit,
// and the caller stores the result.
inline int16_t saturate_ir(GTEState* g, int i, int64_t v, bool lm) {
  const int64_t lo = lm ? 0 : -0x8000;
  if (v < lo) {
    g->FLAG |= kIrSat[i];
    return static_cast<int16_t>(lo);
  }
  if (v > 0x7FFF) {
    g->FLAG |= kIrSat[i];
    return 0x7FFF;
  }
  return static_cast<int16_t>(v);
}

// IR is clamped from MAC after the cut to 32 bits, not from the wide sum. With no shift, a sum of
// 0x100000005 leaves MAC = 5 and IR = 5 without a saturation flag.
inline void set_mac_ir(GTEState* g, int i, int64_t sum, int sh, bool lm) {
  g->MAC[i] = static_cast<int32_t>(sum >> sh);
  g->IR[i] = saturate_ir(g, i, g->MAC[i], lm);
}

// Must come after the last step that can set a flag, because bit 31 is derived from the bits
// gathered so far.
inline void finish(GTEState* g) {
  if (g->FLAG & kSummaryMask) g->FLAG |= 0x80000000u;
}

// Drops the four extra fraction bits of a colour: MAC 2048 gives 128, while MAC 4096 gives 256,
// which clamps to 255 and sets the flag.
uint8_t colour_sat(GTEState* g, int i, int32_t mac) {
  const int32_t v = mac >> 4;
  if (v < 0) {
    g->FLAG |= kColourSat[i];
    return 0;
  }
  if (v > 255) {
    g->FLAG |= kColourSat[i];
    return 255;
  }
  return static_cast<uint8_t>(v);
}

// Moves the three-entry colour FIFO down by one and writes the newest entry at index 2. Its top
// byte is copied from RGBC, so the command code follows the colour. MAC1 to MAC3 must be final by
// now.
void colour_push(GTEState* g) {
  const uint32_t r = colour_sat(g, 0, g->MAC[1]);
  const uint32_t gr = colour_sat(g, 1, g->MAC[2]);
  const uint32_t b = colour_sat(g, 2, g->MAC[3]);
  g->RGB[0] = g->RGB[1];
  g->RGB[1] = g->RGB[2];
  g->RGB[2] = r | (gr << 8) | (b << 16) | (static_cast<uint32_t>(g->RGBC[3]) << 24);
}

// M (3x3, int64 entries) times U plus T * 4096, range-tested term by term.
void matrix_step(GTEState* g, const int64_t m[3][3], const int64_t u[3], const int64_t t[3],
                 uint32_t cmd) {
  // The translation goes in first, scaled by 4096 to match the 12 fraction bits of the matrix
  // products. The order of the terms matters: each partial sum is tested and wrapped, so one that
  // leaves the 44-bit range raises its flag even if a later term would bring the total back.
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  int64_t sums[3];
  for (int i = 0; i < 3; ++i) {
    int64_t s = acc(g, i + 1, t[i] * 4096);
    s = acc(g, i + 1, s + m[i][0] * u[0]);
    s = acc(g, i + 1, s + m[i][1] * u[1]);
    s = acc(g, i + 1, s + m[i][2] * u[2]);
    sums[i] = s;
  }
  for (int i = 0; i < 3; ++i) set_mac_ir(g, i + 1, sums[i], sh, lm);
}

// Widening to 64 bits lets matrix_step multiply without overflow, and lets gte_mvmva pass rows
// that are not a stored matrix.
void load_matrix(const int16_t src[3][3], int64_t out[3][3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = src[i][j];
}

// Light matrix times normal, without translation. The result lands in IR1 to IR3, where
// colour_step picks it up.
void light_step(GTEState* g, const Vec16* v, uint32_t cmd) {
  int64_t m[3][3];
  load_matrix(g->LLM, m);
  const int64_t u[3] = {v->x, v->y, v->z};
  const int64_t t[3] = {0, 0, 0};
  matrix_step(g, m, u, t, cmd);
}

void colour_step(GTEState* g, uint32_t cmd) {
  int64_t m[3][3];
  load_matrix(g->LCM, m);
  // IR is both the input here and the output of matrix_step, so the vector is copied out first.
  const int64_t u[3] = {g->IR[1], g->IR[2], g->IR[3]};
  const int64_t t[3] = {g->BK[0], g->BK[1], g->BK[2]};
  matrix_step(g, m, u, t, cmd);
}

// Tints the light in IR by the RGBC colour. The factor 16 leaves the four fraction bits that
// colour_sat removes: red 128 with IR1 = 4096 gives 128 * 4096 * 16, shifted by 12 to 2048, which
// is stored as 128 again.
void colour_multiply(GTEState* g, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  const int64_t p[3] = {static_cast<int64_t>(g->RGBC[0]) * g->IR[1] * 16,
                        static_cast<int64_t>(g->RGBC[1]) * g->IR[2] * 16,
                        static_cast<int64_t>(g->RGBC[2]) * g->IR[3] * 16};
  for (int i = 0; i < 3; ++i) set_mac_ir(g, i + 1, acc(g, i + 1, p[i]), sh, lm);
}

// Blends p towards the far colour by IR0, where 4096 is full strength. With p = 128 << 16, FC = 0,
// a shift of 12 and IR0 = 4096, the difference saturates to -2048, and p - 2048 * 4096 = 0, which
// is the far colour.
void depth_cue(GTEState* g, const int64_t p[3], uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  int16_t t[3];
  for (int i = 0; i < 3; ++i) {
    const int64_t d = acc(g, i + 1, static_cast<int64_t>(g->FC[i]) * 4096 - p[i]);
    // This intermediate clamp is signed whatever the command's lm bit says, since the difference
    // is negative wherever the far colour is the smaller one.
    t[i] = saturate_ir(g, i + 1, d >> sh, false);
  }
  // The blended sum is wrapped but not range-tested, so this step can raise only IR saturation
  // flags. IR0 is read here and not written, so it is the same for all three rows.
  for (int i = 0; i < 3; ++i)
    set_mac_ir(g, i + 1, wrap44(p[i] + static_cast<int64_t>(t[i]) * g->IR[0]), sh, lm);
}

// The same products as colour_multiply, handed back instead of stored, so depth_cue can blend them
// before MAC and IR are overwritten.
void rgb_times_ir(const GTEState* g, int64_t p[3]) {
  p[0] = static_cast<int64_t>(g->RGBC[0]) * g->IR[1] * 16;
  p[1] = static_cast<int64_t>(g->RGBC[1]) * g->IR[2] * 16;
  p[2] = static_cast<int64_t>(g->RGBC[2]) * g->IR[3] * 16;
}

// The unsigned Newton-Raphson division of H by SZ3 (the screen scale q).
uint32_t project_divide(GTEState* g, uint32_t h, uint32_t sz3) {
  // A quotient of 2 or more does not fit the 17-bit result. The test also catches sz3 = 0, which
  // must not reach the leading-zero count below.
  if (h >= 2 * sz3) {
    g->FLAG |= kDivOverflow;
    return 0x1FFFF;
  }
  const uint8_t* table = gte_reciprocal_table();
  // Shifts the divisor up until bit 15 is set, and the dividend by as much. For h = sz3 = 0x100: z
  // = 7, n = d = 0x8000, the table gives u = 512, then d1 = 65536, d2 = 131072 and q = 65536,
  // which is 1.0 with 16 fraction bits.
  const uint32_t z = static_cast<uint32_t>(__builtin_clz(sz3 & 0xFFFFu)) - 16u;
  const uint64_t n = static_cast<uint64_t>(h) << z;
  const uint32_t d = (sz3 << z) & 0xFFFFu;
  // Bit 15 of d is known to be set, so only the lower 15 bits are rounded to a table index.
  const int32_t u = static_cast<int32_t>(table[((d & 0x7FFFu) + 0x40u) >> 7]) + 0x101;
  const int32_t d1 = (0x2000080 - static_cast<int32_t>(d) * u) >> 8;
  const int32_t d2 = (0x80 + d1 * u) >> 8;
  const uint64_t q = (n * static_cast<uint64_t>(static_cast<uint32_t>(d2)) + 0x8000u) >> 16;
  return q > 0x1FFFFu ? 0x1FFFFu : static_cast<uint32_t>(q);
}

}  // namespace

// The register words hold most fields in their halves in order (a vector's
// x and y, a matrix's nine entries across five words, SXY, the colour
// bytes): those are copied as bytes, which on this little-endian host is
// each half taken as a 16-bit value (sign-extended where the field is
// signed, as the word's reader does).
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "GTE fields are copied as their halves");
static_assert(sizeof(Vec16) == 6 && sizeof(Xy16) == 4, "GTE fields pack as their halves");
static_assert(sizeof(GTEState::RT) == 18 && sizeof(GTEState::TR) == 12, "GTE matrices pack as halves");

// Fills the whole working copy from the 64 register words. Narrow fields take just the low half of
// their word and mirrors are rebuilt, so stray upper bits in the CPU state cannot reach the
// arithmetic.
void gte_load(GTEState* g, const CPUState* cpu) {
  const uint32_t* d = cpu->gte_data;
  const uint32_t* c = cpu->gte_ctrl;
  auto vec = [&](Vec16& v, int i) {
    std::memcpy(&v, &d[i], 4);
    v.z = static_cast<int16_t>(d[i + 1] & 0xFFFFu);
  };
  vec(g->V0, 0);
  vec(g->V1, 2);
  vec(g->V2, 4);
  std::memcpy(g->SXY, &d[12], 12);
  // The fourth screen entry mirrors the newest one; whatever word 15 held is ignored.
  g->SXY[3] = g->SXY[2];
  for (int i = 0; i < 4; ++i) g->SZ[i] = static_cast<uint16_t>(d[16 + i]);
  std::memcpy(g->RGBC, &d[6], 4);
  std::memcpy(g->RGB, &d[20], 16);
  std::memcpy(g->RT, &c[0], 18);
  std::memcpy(g->TR, &c[5], 12);
  std::memcpy(g->LLM, &c[8], 18);
  std::memcpy(g->BK, &c[13], 12);
  std::memcpy(g->LCM, &c[16], 18);
  std::memcpy(g->FC, &c[21], 12);
  g->OFX = static_cast<int32_t>(c[24]);
  g->OFY = static_cast<int32_t>(c[25]);
  g->H = static_cast<uint16_t>(c[26]);
  g->DQA = static_cast<int16_t>(c[27]);
  g->DQB = static_cast<int32_t>(c[28]);
  g->ZSF3 = static_cast<int16_t>(c[29]);
  g->ZSF4 = static_cast<int16_t>(c[30]);
  for (int i = 0; i < 4; ++i) g->IR[i] = static_cast<int16_t>(d[8 + i]);
  std::memcpy(g->MAC, &d[24], 16);
  g->OTZ = static_cast<uint16_t>(d[7]);
  g->LZCS = static_cast<int32_t>(d[30]);
  // Derived from LZCS here and again in gte_store, so the count cannot disagree with its source.
  g->LZCR = lzcr_of(g->LZCS);
  g->FLAG = c[31] & 0x7FFFF000u;
}

// Writes all 64 words, control registers included, with narrow fields extended to the form a
// register read gives. A caller that changed control words only for one command must therefore
// restore them after this.
void gte_store(const GTEState* g, CPUState* cpu) {
  uint32_t* d = cpu->gte_data;
  uint32_t* c = cpu->gte_ctrl;
  auto s16 = [](int16_t v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); };
  // A matrix's first eight entries fill four words; the ninth is the fifth
  // word, sign-extended.
  auto mat = [&](const int16_t m[3][3], int base) {
    std::memcpy(&c[base], m, 16);
    c[base + 4] = s16(m[2][2]);
  };
  auto vec = [&](const Vec16& v, int i) {
    std::memcpy(&d[i], &v, 4);
    d[i + 1] = s16(v.z);
  };
  vec(g->V0, 0);
  vec(g->V1, 2);
  vec(g->V2, 4);
  std::memcpy(&d[6], g->RGBC, 4);
  d[7] = g->OTZ;
  for (int i = 0; i < 4; ++i) d[8 + i] = s16(g->IR[i]);
  std::memcpy(&d[12], g->SXY, 12);
  d[15] = d[14];
  for (int i = 0; i < 4; ++i) d[16 + i] = g->SZ[i];
  std::memcpy(&d[20], g->RGB, 16);
  std::memcpy(&d[24], g->MAC, 16);
  // Both colour words are computed from the clamped IR values rather than kept in the working
  // copy, so a command needs no step of its own to update them.
  d[28] = d[29] = packed_colour(g->IR[1], g->IR[2], g->IR[3]);
  d[30] = static_cast<uint32_t>(g->LZCS);
  d[31] = lzcr_of(g->LZCS);
  mat(g->RT, 0);
  std::memcpy(&c[5], g->TR, 12);
  mat(g->LLM, 8);
  std::memcpy(&c[13], g->BK, 12);
  mat(g->LCM, 16);
  std::memcpy(&c[21], g->FC, 12);
  c[24] = static_cast<uint32_t>(g->OFX);
  c[25] = static_cast<uint32_t>(g->OFY);
  // H is used as an unsigned number but stored sign-extended: 0x8000 is kept as 0xFFFF8000.
  // gte_load takes the low 16 bits, so the projection still sees 0x8000.
  c[26] = s16(static_cast<int16_t>(g->H));
  c[27] = s16(g->DQA);
  c[28] = static_cast<uint32_t>(g->DQB);
  c[29] = s16(g->ZSF3);
  c[30] = s16(g->ZSF4);
  c[31] = g->FLAG;
}

// Goes through a temporary CPUState so that the read rules stay in gte_read_data alone.
uint32_t gte_mfc2(const GTEState* g, uint8_t reg) {
  CPUState tmp{};
  gte_store(g, &tmp);
  return gte_read_data(&tmp, reg);
}

uint32_t gte_cfc2(const GTEState* g, uint8_t reg) {
  CPUState tmp{};
  gte_store(g, &tmp);
  return gte_read_ctrl(&tmp, reg);
}

// Stores the working copy, applies the register write rules to the temporary and loads it back, so
// side effects such as the screen FIFO push reach the copy.
void gte_mtc2(GTEState* g, uint8_t reg, uint32_t value) {
  CPUState tmp{};
  gte_store(g, &tmp);
  // The old value is put back rather than 0, because this can run while a replay already holds the
  // sandbox open.
  const int saved = s_gte_replay_sandbox;
  s_gte_replay_sandbox = 1;  // a working copy has no shadow to tell
  gte_write_data(&tmp, reg, value);
  s_gte_replay_sandbox = saved;
  gte_load(g, &tmp);
}

// Needs no sandbox, unlike gte_mtc2: gte_write_ctrl does not report to the precision shadow.
void gte_ctc2(GTEState* g, uint8_t reg, uint32_t value) {
  CPUState tmp{};
  gte_store(g, &tmp);
  gte_write_ctrl(&tmp, reg, value);
  gte_load(g, &tmp);
}

// ---- Commands -------------------------------------------------------------

namespace {

inline int32_t fit32(int64_t v) {
  return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
}

// The horizontal factor that was actually applied, passed on so the precise projection can repeat
// it; 1/1 when the point was not scaled.
struct Ratio {
  int64_t num, den;
};

// Far statistics of the widescreen decisions (outside the replay sandbox).
void sample_depth(int sz3, bool far) {
  if (s_gte_replay_sandbox) return;
  if (sz3 < s_ws_sz_min) s_ws_sz_min = sz3;
  if (sz3 > s_ws_sz_max) s_ws_sz_max = sz3;
  ++s_ws_sz_n;
  if (far) ++s_ws_sz_far;
}

// The dome rule: far vertices widen by the dome ratio.
int64_t dome_rule(int sz3, int64_t x0, bool native43, Ratio* ratio) {
  // Leaves x0 and the ratio untouched when the dome is off, its ratio is 1, the picture is
  // presented at native 4:3, or the vertex is nearer than the threshold. With 48/36, a far offset
  // of 90 becomes 120.
  if (!s_ws_dome_on || s_ws_dome_num == s_ws_dome_den || native43) return x0;
  const bool far = sz3 >= s_ws_far_threshold;
  sample_depth(sz3, far);
  if (!far) return x0;
  *ratio = Ratio{s_ws_dome_num, s_ws_dome_den};
  return x0 * s_ws_dome_num / s_ws_dome_den;
}

// Looks for the caller's own slot before a free one, so a caller never holds two slots. Vertices
// nearer than the threshold are not counted.
void dome_probe_note(int sz3) {
  if (s_gte_replay_sandbox || !s_dome_probe_on || sz3 < s_dome_probe_thr) return;
  for (DomeProbeSlot& slot : s_dome_probe) {
    if (slot.count && slot.caller == s_gte_caller_ra) {
      ++slot.count;
      if (static_cast<uint32_t>(sz3) > slot.largest) slot.largest = static_cast<uint32_t>(sz3);
      return;
    }
  }
  for (DomeProbeSlot& slot : s_dome_probe) {
    if (!slot.count) {
      slot = DomeProbeSlot{s_gte_caller_ra, 1, static_cast<uint32_t>(sz3)};
      return;
    }
  }
}

// The horizontal scale of a projected X0 = IR1 * q: the widescreen squeeze
// or the dome expansion.
int64_t horizontal_scale(const GTEState* g, int64_t x0, Ratio* ratio, bool* wide_applied) {
  const int sz3 = g->SZ[3];
  const bool native43 = gpu_ws_present_native_43() != 0;
  const bool wide = s_ws_xnum != s_ws_xden && !native43;
  // On MIPS a call stores the address two instructions on, past its delay slot, so taking off 8
  // gives the call itself. The mask drops the segment bits to match the configured sites.
  const uint32_t site = (s_gte_caller_ra - 8u) & 0x1FFFFFFFu;
  bool dome_site = false;
  for (int i = 0; i < s_dome_site_count; ++i)
    if (s_dome_sites[i] == site) dome_site = true;
  int64_t out = x0;
  // A configured site takes the dome rule even when the squeeze is on. Other callers reach it here
  // only when there is no squeeze to apply.
  if (dome_site || !wide) {
    out = dome_rule(sz3, x0, native43, ratio);
  } else if (s_ws_suppress && sz3 >= s_ws_far_threshold) {
    sample_depth(sz3, true);
    if (s_ws_dome_on) out = dome_rule(sz3, x0, native43, ratio);
  } else {
    if (s_ws_suppress) sample_depth(sz3, false);
    *ratio = Ratio{s_ws_xnum, s_ws_xden};
    *wide_applied = true;
    // Scales the offset from the screen centre, before OFX is added, so the centre stays put. At
    // 3/4, an offset of 160 pixels becomes 120.
    out = x0 * s_ws_xnum / s_ws_xden;
  }
  dome_probe_note(sz3);
  return out;
}

// What one projection hands to project_note. The sums are a pointer to the caller's local array,
// so the note must not outlive that call.
struct ProjectionNote {
  const int64_t* s;
  int sh;
  bool lm;
  int64_t x, y;
  uint32_t h_eff;
  Ratio ratio;
  bool wide_applied;
  bool pose_mapped;
  bool projective;
};

// The projected point's precise position goes to the PGXP screen FIFO (with
// preserve projection the precise projection of the unshifted sums, beyond
// the clamp too), its projection records, and the geometry-correction cache.
void project_note(GTEState* g, const ProjectionNote& n) {
  // The packed screen word, x in the low half and y in the high half, just as the guest will read
  // it; the precision records are tied to it.
  const uint32_t word = static_cast<uint16_t>(g->SXY[2].x) |
                        (static_cast<uint32_t>(static_cast<uint16_t>(g->SXY[2].y)) << 16);
  // Limits a 16.16 coordinate to -4096 up to just under 4096 pixels before it goes to the shadow.
  auto clamp28 = [](int64_t v) {
    return static_cast<int32_t>(v < -0x10000000LL ? -0x10000000LL : (v > 0x0FFFFFFFLL ? 0x0FFFFFFFLL : v));
  };
  const int32_t xc = clamp28(n.x), yc = clamp28(n.y);
  const int64_t* s = n.s;
  if (g_pgxp_active) {
    // A point already mapped by the pose is pushed as computed, because the precise projection
    // below works from OFX, OFY and H and is given nothing of the pose.
    if (n.pose_mapped) {
      pgxp_gte_push_sxy(xc, yc, g->SZ[3], word);
    } else if (pgxp_preserve_projection()) {
      int32_t px = xc, py = yc;
      // Result 2 pushes the precise point and marks it with its unclamped depth. Result 1 is used
      // only if it is accepted against the guest's screen word. Anything else falls back to the
      // integer point.
      const int result = pgxp_project_precise(s[0], s[1], s[2], n.sh == 12 ? 12 : 0, g->IR[1], g->IR[2], g->SZ[3],
                                              n.h_eff, g->OFX, g->OFY, n.ratio.num, n.ratio.den, &px, &py);
      if (result == 2) {
        pgxp_gte_push_sxy(px, py, g->SZ[3], word);
        const int64_t z = s[2] >> 12;
        pgxp_gte_mark_unclamped(static_cast<uint32_t>(z < 0 ? 0 : (z > 0xFFFFFFFFLL ? 0xFFFFFFFFLL : z)));
      } else if (result == 1 && pgxp_ppp_accept(px, py, word)) {
        pgxp_gte_push_sxy(px, py, g->SZ[3], word);
      } else {
        pgxp_gte_push_sxy(xc, yc, g->SZ[3], word);
      }
    } else {
      pgxp_gte_push_sxy(xc, yc, g->SZ[3], word);
    }
    // The records below assume MAC holds whole units and IR may be negative, so only commands with
    // the shift on and lm off qualify.
    if (pgxp_projection_tracking() && n.sh == 12 && !n.lm) {
      if (!n.pose_mapped) {
        const double d = static_cast<double>(s[2] >> 12);
        double r = 1.0;
        // Repeats the ratio chosen by horizontal_scale, so the record and the guest's point are
        // widened alike.
        if (n.wide_applied) {
          r = static_cast<double>(n.ratio.num) / static_cast<double>(n.ratio.den);
        } else if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !gpu_ws_present_native_43() &&
                   g->SZ[3] >= s_ws_far_threshold) {
          r = static_cast<double>(s_ws_dome_num) / s_ws_dome_den;
        }
        // Kept undivided: the first two values over the third give the screen position. The
        // fourth, H / 2, is the depth at and below which project_divide saturates.
        const float rec[4] = {static_cast<float>(g->OFX / 65536.0 * d + g->MAC[1] * static_cast<double>(n.h_eff) * r),
                              static_cast<float>(g->OFY / 65536.0 * d + g->MAC[2] * static_cast<double>(n.h_eff)),
                              static_cast<float>(d), static_cast<float>(n.h_eff * 0.5)};
        pgxp_gte_set_projection(rec);
      }
      // Comes after the plain record and so is the later of the two when both apply, which happens
      // for a projective pose at SZ3 = 0.
      if (n.projective) {
        const PsxRenderPose& p = s_render_pose;
        const double sc = p.focal_divisor ? static_cast<double>(n.h_eff) / p.focal_divisor : 1.0;
        const double s3 = static_cast<double>(s[2]) / 4096.0;
        const float rec[4] = {
            static_cast<float>((g->OFX + p.ox) / 65536.0 * s3 + p.fx / 65536.0 * sc * (static_cast<double>(s[0]) / 4096.0)),
            static_cast<float>((g->OFY + p.oy) / 65536.0 * s3 + p.fy / 65536.0 * sc * (static_cast<double>(s[1]) / 4096.0)),
            static_cast<float>(s3), 1.0f};
        pgxp_gte_set_projection(rec);
      }
    }
  }
  gte_geometry_correction_record(word, fit32(n.x), fit32(n.y));
}

}  // namespace

// Transforms one vertex, pushes its depth and screen position and, for the last vertex, computes
// the depth cue. FLAG is only added to: the caller clears it before the first vertex and calls
// finish after the last.
void gte_rtps_internal(GTEState* g, const Vec16* v, bool last, uint32_t cmd) {
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  const PsxRenderPose& pose = s_render_pose;
  const bool projective = pose.active && pgxp_gpu_render_projective_enabled();
  const bool double_transform = projective && pose.double_transform;
  // The view offset joins the translation only on the plain path. A rotated pose adds it after
  // rotating, and the double transform has its own translation, so adding it here as well would
  // apply it twice.
  const bool add_view = !s_render_rotate && !double_transform;
  int64_t s[3];
  for (int i = 0; i < 3; ++i) {
    const int64_t tr = int64_t{g->TR[i]} + (add_view ? s_render_view[i] : 0);
    int64_t sum = acc(g, i + 1, tr * 4096 + int64_t{g->RT[i][0]} * v->x);
    sum = acc(g, i + 1, sum + int64_t{g->RT[i][1]} * v->y);
    // The last term is not wrapped or tested yet, because the pose steps below need the full sum;
    // the test follows once they are done.
    s[i] = sum + int64_t{g->RT[i][2]} * v->z;
  }
  if (double_transform) {
    // Each row reads all three sums, so the results are gathered apart and copied back only at the
    // end.
    int64_t d[3];
    for (int i = 0; i < 3; ++i)
      d[i] = std::llround(((static_cast<double>(s[0]) * pose.m[i][0] + 4096.0 * pose.t[i]) +
                           static_cast<double>(s[1]) * pose.m[i][1]) +
                          static_cast<double>(s[2]) * pose.m[i][2]);
    for (int i = 0; i < 3; ++i) s[i] = d[i];
  } else if (s_render_rotate) {
    // Rotation entries are fixed point with 4096 as 1.0, hence the shift by 12; the view offset is
    // scaled up by 4096 to match the sums.
    int64_t d[3];
    for (int i = 0; i < 3; ++i)
      d[i] = ((int64_t{pose.rotation[i][0]} * s[0] + int64_t{pose.rotation[i][1]} * s[1] +
               int64_t{pose.rotation[i][2]} * s[2]) >>
              12) +
             int64_t{s_render_view[i]} * 4096;
    for (int i = 0; i < 3; ++i) s[i] = d[i];
  }
  for (int i = 0; i < 3; ++i) test44(g, i + 1, s[i]);
  for (int i = 0; i < 3; ++i) g->MAC[i + 1] = static_cast<int32_t>(s[i] >> sh);
  g->IR[1] = saturate_ir(g, 1, g->MAC[1], lm);
  g->IR[2] = saturate_ir(g, 2, g->MAC[2], lm);
  {
    // IR3 is clamped from MAC3, but its flag is judged on the sum shifted by 12 whatever the
    // command's shift. With no shift, a sum of 0x9000 clamps IR3 to 0x7FFF, yet 0x9000 >> 12 = 9
    // is in range, so no flag is raised.
    const int64_t lo = lm ? 0 : -0x8000;
    const int64_t m3 = g->MAC[3];
    g->IR[3] = static_cast<int16_t>(m3 < lo ? lo : (m3 > 0x7FFF ? 0x7FFF : m3));
    const int64_t z = s[2] >> 12;
    if (z < -0x8000 || z > 0x7FFF) g->FLAG |= kIrSat[3];
  }
  // The depth ignores the command's shift bit as well. The FIFO moves before the new value is
  // clamped to 0 to 0xFFFF.
  const int64_t z = s[2] >> 12;
  g->SZ[0] = g->SZ[1];
  g->SZ[1] = g->SZ[2];
  g->SZ[2] = g->SZ[3];
  if (z < 0) {
    g->SZ[3] = 0;
    g->FLAG |= kSzSat;
  } else if (z > 0xFFFF) {
    g->SZ[3] = 0xFFFF;
    g->FLAG |= kSzSat;
  } else {
    g->SZ[3] = static_cast<uint16_t>(z);
  }
  // Takes the field-of-view scale into account; the divide, the precise projection and the pose
  // focal scaling all use this value, so they agree.
  const uint32_t h_eff = gte_effective_h(g->H);
  const uint32_t q = project_divide(g, h_eff, g->SZ[3]);
  Ratio ratio{1, 1};
  bool wide_applied = false;
  const int64_t x0 = horizontal_scale(g, int64_t{g->IR[1]} * q, &ratio, &wide_applied);
  int64_t x = x0 + g->OFX;
  int64_t y = int64_t{g->IR[2]} * q + g->OFY;
  bool pose_mapped = false;
  // An active pose replaces x and y outright, so the widescreen or dome scaling computed above
  // does not apply to the point. SZ3 = 0 is left out because it is the divisor.
  if (pose.active && g->SZ[3] != 0) {
    int64_t qx = int64_t{pose.fx} * g->IR[1] / g->SZ[3];
    int64_t qy = int64_t{pose.fy} * g->IR[2] / g->SZ[3];
    // Makes the pose's focal length follow H: at h_eff equal to focal_divisor the offset is
    // unchanged, at twice that it doubles. Zero means no such scaling.
    if (pose.focal_divisor) {
      qx = qx * h_eff / pose.focal_divisor;
      qy = qy * h_eff / pose.focal_divisor;
    }
    x = int64_t{g->OFX} + pose.ox + qx;
    y = int64_t{g->OFY} + pose.oy + qy;
    pose_mapped = true;
  }
  // Above 4095 the depth is at least one whole unit. The division uses the sums before IR and SZ
  // clamping; their common factor of 4096 cancels out.
  if (projective && s[2] > 4095 && sh == 12 && !lm) {
    const double sc = pose.focal_divisor ? static_cast<double>(h_eff) / pose.focal_divisor : 1.0;
    x = int64_t{g->OFX} + pose.ox +
        std::llround(pose.fx * static_cast<double>(s[0]) / static_cast<double>(s[2]) * sc);
    y = int64_t{g->OFY} + pose.oy +
        std::llround(pose.fy * static_cast<double>(s[1]) / static_cast<double>(s[2]) * sc);
  }
  // Tested on the 16.16 position before the screen clamp; both axes share the MAC0 overflow bits.
  if (x > 0x7FFFFFFFLL || y > 0x7FFFFFFFLL) g->FLAG |= kMacPos[0];
  if (x < -0x80000000LL || y < -0x80000000LL) g->FLAG |= kMacNeg[0];
  // Drops the 16 fraction bits and limits the pixel to -1024 to 1023, flagging each axis on its
  // own.
  int64_t sx = x >> 16, sy = y >> 16;
  if (sx < -0x400 || sx > 0x3FF) {
    sx = sx < -0x400 ? -0x400 : 0x3FF;
    g->FLAG |= kSx2Sat;
  }
  if (sy < -0x400 || sy > 0x3FF) {
    sy = sy < -0x400 ? -0x400 : 0x3FF;
    g->FLAG |= kSy2Sat;
  }
  g->SXY[0] = g->SXY[1];
  g->SXY[1] = g->SXY[2];
  g->SXY[2] = Xy16{static_cast<int16_t>(sx), static_cast<int16_t>(sy)};
  g->SXY[3] = g->SXY[2];
  if (!s_gte_replay_sandbox) {
    ProjectionNote note{s, sh, lm, x, y, h_eff, ratio, wide_applied, pose_mapped, projective};
    project_note(g, note);
    if (gte_fg_source_enabled()) {
      const uint32_t word = static_cast<uint16_t>(sx) | (static_cast<uint32_t>(static_cast<uint16_t>(sy)) << 16);
      const int16_t vv[3] = {v->x, v->y, v->z};
      int32_t tr[3];
      int16_t rt[3][3];
      for (int i = 0; i < 3; ++i) {
        tr[i] = g->TR[i];
        for (int j = 0; j < 3; ++j) rt[i][j] = g->RT[i][j];
      }
      gte_fg_source_note(word, s_gte_caller_ra & 0x1FFFFFFFu, vv, tr, rt, h_eff);
    }
  }
  // Depth cueing uses the quotient of the last vertex only. IR0 is limited to 0 to 0x1000, the
  // range depth_cue takes as blend strength, while MAC0 keeps the low 32 bits even on overflow.
  if (last) {
    const int64_t mac0 = int64_t{q} * g->DQA + g->DQB;
    if (mac0 > 0x7FFFFFFFLL) {
      g->FLAG |= kMacPos[0] | kIrSat[0];
      g->IR[0] = 0x1000;
    } else if (mac0 < -0x80000000LL) {
      g->FLAG |= kMacNeg[0] | kIrSat[0];
      g->IR[0] = 0;
    } else {
      int64_t ir0 = mac0 >> 12;
      if (ir0 < 0 || ir0 > 0x1000) {
        ir0 = ir0 < 0 ? 0 : 0x1000;
        g->FLAG |= kIrSat[0];
      }
      g->IR[0] = static_cast<int16_t>(ir0);
    }
    g->MAC[0] = static_cast<int32_t>(static_cast<uint32_t>(mac0));
  }
}

// The order is fixed, since the steps hand over through registers: light_step leaves IR for
// colour_step, which leaves MAC for colour_push.
void gte_ncs_internal(GTEState* g, const Vec16* v, uint32_t cmd) {
  light_step(g, v, cmd);
  colour_step(g, cmd);
  colour_push(g);
}

void gte_nccs_internal(GTEState* g, const Vec16* v, uint32_t cmd) {
  light_step(g, v, cmd);
  colour_step(g, cmd);
  colour_multiply(g, cmd);
  colour_push(g);
}

void gte_ncds_internal(GTEState* g, const Vec16* v, uint32_t cmd) {
  light_step(g, v, cmd);
  colour_step(g, cmd);
  // The products must be taken before depth_cue, which overwrites the IR values they come from.
  int64_t p[3];
  rgb_times_ir(g, p);
  depth_cue(g, p, cmd);
  colour_push(g);
}

void gte_rtps(GTEState* g, uint32_t cmd) {
  // The note is taken only while the generation counter is odd, and gets the raw H, without the
  // field-of-view scale.
  if (g_gte_postfx_gen.load(std::memory_order_relaxed) & 1u) gte_postfx_projection_note(g->H, g->OFX, g->OFY);
  g->FLAG = 0;
  gte_rtps_internal(g, &g->V0, true, cmd);
  finish(g);
}

// Three pushes leave V0, V1 and V2 in screen entries 0, 1 and 2. Flags add up over all three, and
// only V2 sets the depth cue.
void gte_rtpt(GTEState* g, uint32_t cmd) {
  if (g_gte_postfx_gen.load(std::memory_order_relaxed) & 1u) gte_postfx_projection_note(g->H, g->OFX, g->OFY);
  g->FLAG = 0;
  gte_rtps_internal(g, &g->V0, false, cmd);
  gte_rtps_internal(g, &g->V1, false, cmd);
  gte_rtps_internal(g, &g->V2, true, cmd);
  finish(g);
}

void gte_nclip(GTEState* g, uint32_t) {
  g->FLAG = 0;
  const int64_t x0 = g->SXY[0].x, y0 = g->SXY[0].y;
  const int64_t x1 = g->SXY[1].x, y1 = g->SXY[1].y;
  const int64_t x2 = g->SXY[2].x, y2 = g->SXY[2].y;
  // Twice the signed area of the screen triangle; its sign tells the winding. (0,0), (10,0),
  // (0,10) gives 10 * (10 - 0) = 100, and swapping two corners gives -100.
  const int64_t m = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
  if (m > 0x7FFFFFFFLL) g->FLAG |= kMacPos[0];
  if (m < -0x80000000LL) g->FLAG |= kMacNeg[0];
  // The flags above describe the integer product. The value stored may come from the precise
  // evaluation, which is given that product cut to 32 bits.
  g->MAC[0] = gte_nclip_precise_evaluate(g, static_cast<int32_t>(static_cast<uint32_t>(m)));
  finish(g);
}

namespace {
// Shared by both averages. On 32-bit overflow OTZ goes to the limit on that side and both the MAC0
// and the depth flag are set, while MAC0 itself keeps the low 32 bits.
void average_z(GTEState* g, int64_t mac0) {
  if (mac0 > 0x7FFFFFFFLL) {
    g->FLAG |= kMacPos[0] | kSzSat;
    g->OTZ = 0xFFFF;
  } else if (mac0 < -0x80000000LL) {
    g->FLAG |= kMacNeg[0] | kSzSat;
    g->OTZ = 0;
  } else {
    const int64_t z = mac0 >> 12;
    if (z < 0 || z > 0xFFFF) {
      g->OTZ = z < 0 ? 0 : 0xFFFF;
      g->FLAG |= kSzSat;
    } else {
      g->OTZ = static_cast<uint16_t>(z);
    }
  }
  g->MAC[0] = static_cast<int32_t>(static_cast<uint32_t>(mac0));
}
}  // namespace

void gte_avsz3(GTEState* g, uint32_t) {
  g->FLAG = 0;
  // The scale factor carries the division by three in 12-bit fixed point: with ZSF3 = 1365 and
  // three depths of 300, 1365 * 900 >> 12 = 299.
  average_z(g, int64_t{g->ZSF3} * (int64_t{g->SZ[1]} + g->SZ[2] + g->SZ[3]));
  finish(g);
}

void gte_avsz4(GTEState* g, uint32_t) {
  g->FLAG = 0;
  // The one average that also uses SZ0, the oldest entry. With ZSF4 = 1024 and four depths of 300
  // the result is 300.
  average_z(g, int64_t{g->ZSF4} * (int64_t{g->SZ[0]} + g->SZ[1] + g->SZ[2] + g->SZ[3]));
  finish(g);
}

void gte_ncs(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  gte_ncs_internal(g, &g->V0, cmd);
  finish(g);
}

// FLAG is cleared once and gathers the errors of all three normals. Each one pushes a colour, so
// the FIFO ends up holding V0, V1 and V2 in order.
void gte_nct(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  gte_ncs_internal(g, &g->V0, cmd);
  gte_ncs_internal(g, &g->V1, cmd);
  gte_ncs_internal(g, &g->V2, cmd);
  finish(g);
}

void gte_nccs(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  gte_nccs_internal(g, &g->V0, cmd);
  finish(g);
}

void gte_ncct(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  gte_nccs_internal(g, &g->V0, cmd);
  gte_nccs_internal(g, &g->V1, cmd);
  gte_nccs_internal(g, &g->V2, cmd);
  finish(g);
}

void gte_ncds(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  gte_ncds_internal(g, &g->V0, cmd);
  finish(g);
}

void gte_ncdt(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  gte_ncds_internal(g, &g->V0, cmd);
  gte_ncds_internal(g, &g->V1, cmd);
  gte_ncds_internal(g, &g->V2, cmd);
  finish(g);
}

// Starts from a light vector already in IR, so it leaves out the light matrix step.
void gte_cc(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  colour_step(g, cmd);
  colour_multiply(g, cmd);
  colour_push(g);
  finish(g);
}

void gte_cdp(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  colour_step(g, cmd);
  int64_t p[3];
  rgb_times_ir(g, p);
  depth_cue(g, p, cmd);
  colour_push(g);
  finish(g);
}

void gte_dpcs(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  // The shift by 16 puts a plain colour on the scale of rgb_times_ir at full light, where 4096 *
  // 16 = 65536.
  const int64_t p[3] = {int64_t{g->RGBC[0]} << 16, int64_t{g->RGBC[1]} << 16,
                        int64_t{g->RGBC[2]} << 16};
  depth_cue(g, p, cmd);
  colour_push(g);
  finish(g);
}

void gte_dpct(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  for (int n = 0; n < 3; ++n) {
    // The oldest entry is read anew on each pass: colour_push shifts the FIFO, so after three
    // passes each original colour has been blended once and replaced.
    const uint32_t c = g->RGB[0];
    const int64_t p[3] = {int64_t{c & 0xFFu} << 16, int64_t{(c >> 8) & 0xFFu} << 16,
                          int64_t{(c >> 16) & 0xFFu} << 16};
    depth_cue(g, p, cmd);
    colour_push(g);
  }
  finish(g);
}

void gte_dpcl(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  int64_t p[3];
  rgb_times_ir(g, p);
  depth_cue(g, p, cmd);
  colour_push(g);
  finish(g);
}

void gte_intpl(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  // Scaled by 4096 so that IR has the same 12 fraction bits as the far colour inside depth_cue.
  const int64_t p[3] = {int64_t{g->IR[1]} * 4096, int64_t{g->IR[2]} * 4096,
                        int64_t{g->IR[3]} * 4096};
  depth_cue(g, p, cmd);
  colour_push(g);
  finish(g);
}

void gte_sqr(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  // All squares are taken before the first IR register is overwritten. A square of a 16-bit value
  // is at most 2^30, so no 44-bit test is needed.
  const int64_t v[3] = {int64_t{g->IR[1]} * g->IR[1], int64_t{g->IR[2]} * g->IR[2],
                        int64_t{g->IR[3]} * g->IR[3]};
  for (int i = 0; i < 3; ++i) set_mac_ir(g, i + 1, v[i], sh, lm);
  finish(g);
}

// The cross product of the rotation matrix's diagonal with IR. The inputs are copied first because
// the results go back into IR.
void gte_op(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  const int64_t d1 = g->RT[0][0], d2 = g->RT[1][1], d3 = g->RT[2][2];
  const int64_t i1 = g->IR[1], i2 = g->IR[2], i3 = g->IR[3];
  const int64_t v[3] = {d2 * i3 - d3 * i2, d3 * i1 - d1 * i3, d1 * i2 - d2 * i1};
  for (int i = 0; i < 3; ++i) set_mac_ir(g, i + 1, v[i], sh, lm);
  finish(g);
}

void gte_gpf(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  const int64_t v[3] = {int64_t{g->IR[0]} * g->IR[1], int64_t{g->IR[0]} * g->IR[2],
                        int64_t{g->IR[0]} * g->IR[3]};
  for (int i = 0; i < 3; ++i) set_mac_ir(g, i + 1, v[i], sh, lm);
  colour_push(g);
  finish(g);
}

void gte_gpl(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  int64_t v[3];
  for (int i = 0; i < 3; ++i) {
    // Undoes the shift that set_mac_ir applies, so the old MAC value comes back at its own scale:
    // with IR0 = 0, MAC is unchanged whether or not the command shifts.
    const int64_t base = sh ? int64_t{g->MAC[i + 1]} * 4096 : int64_t{g->MAC[i + 1]};
    v[i] = base + int64_t{g->IR[0]} * g->IR[i + 1];
  }
  for (int i = 0; i < 3; ++i) set_mac_ir(g, i + 1, v[i], sh, lm);
  colour_push(g);
  finish(g);
}

void gte_mvmva(GTEState* g, uint32_t cmd) {
  g->FLAG = 0;
  const int sh = shift_of(cmd);
  const bool lm = lm_of(cmd);
  // Matrix, vector and translation selectors. The value 3 means the irregular matrix for the
  // first, IR for the second and no translation for the third.
  const uint32_t mx = (cmd >> 17) & 3u, vsel = (cmd >> 15) & 3u, cv = (cmd >> 13) & 3u;
  int64_t m[3][3];
  if (mx == 0) {
    load_matrix(g->RT, m);
  } else if (mx == 1) {
    load_matrix(g->LLM, m);
  } else if (mx == 2) {
    load_matrix(g->LCM, m);
  } else {
    // Selector 3 names no stored matrix; the rows are put together from the red byte, IR0 and two
    // rotation entries, each of those two repeated across its row.
    const int64_t r16 = int64_t{g->RGBC[0]} * 16;
    const int64_t rows[3][3] = {{-r16, r16, g->IR[0]},
                                {g->RT[0][2], g->RT[0][2], g->RT[0][2]},
                                {g->RT[1][1], g->RT[1][1], g->RT[1][1]}};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i][j] = rows[i][j];
  }
  int64_t u[3];
  const Vec16* vs[3] = {&g->V0, &g->V1, &g->V2};
  if (vsel < 3) {
    u[0] = vs[vsel]->x;
    u[1] = vs[vsel]->y;
    u[2] = vs[vsel]->z;
  } else {
    u[0] = g->IR[1];
    u[1] = g->IR[2];
    u[2] = g->IR[3];
  }
  int64_t t[3] = {0, 0, 0};
  if (cv == 0)
    for (int i = 0; i < 3; ++i) t[i] = g->TR[i];
  else if (cv == 1)
    for (int i = 0; i < 3; ++i) t[i] = g->BK[i];
  else if (cv == 2)
    for (int i = 0; i < 3; ++i) t[i] = g->FC[i];

  if (cv != 2) {
    matrix_step(g, m, u, t, cmd);
  } else {
    // The far-colour translation only sets each row's saturation flag.
    int64_t sums[3];
    for (int i = 0; i < 3; ++i) {
      int64_t first = acc(g, i + 1, t[i] * 4096);
      first = acc(g, i + 1, first + m[i][0] * u[0]);
      const int64_t f = first >> sh;
      if (f < -0x8000 || f > 0x7FFF) g->FLAG |= kIrSat[i + 1];
      // The sum starts again here, so the translation and the first column's product are both
      // missing from the result; only their flags remain.
      int64_t s = acc(g, i + 1, m[i][1] * u[1]);
      s = acc(g, i + 1, s + m[i][2] * u[2]);
      sums[i] = s;
    }
    for (int i = 0; i < 3; ++i) set_mac_ir(g, i + 1, sums[i], sh, lm);
  }
  finish(g);
  // Placed after finish so that the shadow receives FLAG with its summary bit.
  if (s_gte_replay_sandbox) return;
  // The shadow evaluates the same product from what was actually used.
  PGXPMvmvaInput in{};
  in.matrix = mx;
  in.vector = vsel;
  in.translation = cv;
  in.shift = static_cast<uint32_t>(sh);
  // Taken from the local copies, because a command that reads IR as its vector has overwritten
  // those registers by now.
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) in.elements[i * 3 + j] = static_cast<int16_t>(m[i][j]);
    in.elements[9 + i] = static_cast<int16_t>(u[i]);
    in.translation_values[i] = t[i] * 4096;
    in.mac[i] = g->MAC[i + 1];
    in.ir[i] = g->IR[i + 1];
  }
  in.flag = g->FLAG;
  pgxp_gte_mvmva(&in);
}

}  // namespace Kestralon::GTE

// ---- Register access on CPUState ---------------------------------------------

using namespace Kestralon::GTE;

namespace {

// Whether the 64 register words already are what a load and a store of
// the working state would make of them (the words that state holds whole
// need nothing; the others are the narrow fields' extensions, the mirrors
// and the derived words): word by word what gte_load reads and gte_store
// writes back. Far cheaper than the round trip, which then changes nothing.
bool registers_canonical(const CPUState* cpu) {
  const uint32_t* d = cpu->gte_data;
  const uint32_t* c = cpu->gte_ctrl;
  // Every test ORs its misfit bits into one word (registers are canonical
  // almost always, so the whole test runs; branches would only add to it).
  // A word is its low half sign-extended when adding 0x8000 leaves the top
  // half 0, and its low half zero-extended when the top half is 0: four
  // words at a time, each lane kept only where its register has that form.
  auto load = [](const uint32_t* w) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(w)); };
  // For a proper sign extension the addition carries all the way out: 0xFFFF8000 + 0x8000 wraps to
  // 0. For 0x00008000 it gives 0x10000, so a bit is left over and the word is reported.
  auto s16 = [](__m128i v) { return _mm_srli_epi32(_mm_add_epi32(v, _mm_set1_epi32(0x8000)), 16); };
  // Turns 1 into an all-ones lane and 0 into an empty one, so whole words are either tested or
  // ignored.
  auto lanes = [](int l0, int l1, int l2, int l3) { return _mm_setr_epi32(-l0, -l1, -l2, -l3); };
  __m128i bad = _mm_and_si128(s16(load(d + 0)), lanes(0, 1, 0, 1));                  // V0.z, V1.z
  bad = _mm_or_si128(bad, _mm_and_si128(s16(load(d + 4)), lanes(0, 1, 0, 0)));        // V2.z
  bad = _mm_or_si128(bad, _mm_and_si128(_mm_srli_epi32(load(d + 4), 16), lanes(0, 0, 0, 1)));  // OTZ
  bad = _mm_or_si128(bad, s16(load(d + 8)));                                          // IR0-IR3
  bad = _mm_or_si128(bad, _mm_srli_epi32(load(d + 16), 16));                          // SZ0-SZ3
  bad = _mm_or_si128(bad, _mm_and_si128(s16(load(c + 4)), lanes(1, 0, 0, 0)));        // RT33
  bad = _mm_or_si128(bad, _mm_and_si128(s16(load(c + 12)), lanes(1, 0, 0, 0)));       // L33
  bad = _mm_or_si128(bad, _mm_and_si128(s16(load(c + 20)), lanes(1, 0, 0, 0)));       // LB3
  bad = _mm_or_si128(bad, _mm_and_si128(s16(load(c + 24)), lanes(0, 0, 1, 1)));       // H, DQA
  bad = _mm_or_si128(bad, _mm_and_si128(s16(load(c + 28)), lanes(0, 1, 1, 0)));       // ZSF3, ZSF4
  const uint32_t words =
      (d[15] ^ d[14]) | (d[28] ^ d[29]) |
      (d[28] ^ packed_colour(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]), static_cast<int16_t>(d[11]))) |
      (d[31] ^ lzcr_of(static_cast<int32_t>(d[30]))) | (c[31] & ~0x7FFFF000u);
  // The byte mask is 0xFFFF only if all four lanes came out zero.
  return words == 0 && _mm_movemask_epi8(_mm_cmpeq_epi32(bad, _mm_setzero_si128())) == 0xFFFF;
}

// The 64 register words in canonical form. A register write goes through
// here; only a wholesale load also drops the precision records.
void canonicalize_registers(CPUState* cpu) {
  if (registers_canonical(cpu)) return;
  GTEState g;
  gte_load(&g, cpu);
  gte_store(&g, cpu);
}

}  // namespace

// For when the register words were replaced from outside: the precision records describe the
// previous contents and are dropped, even if the words were already canonical.
void gte_canonicalize_cpu_state(CPUState* cpu) {
  canonicalize_registers(cpu);
  gte_precision_timeline_invalidate();
}

// Extends and derives at the time of reading, so the result is right even if the stored words are
// not canonical. Register 15 reads as 14, and 28 and 29 are both packed from IR.
uint32_t gte_read_data(CPUState* cpu, uint8_t reg) {
  if (reg > 31) return 0;
  const uint32_t* d = cpu->gte_data;
  switch (reg) {
    case 1: case 3: case 5: case 8: case 9: case 10: case 11:
      return static_cast<uint32_t>(sext16(d[reg]));
    case 7: case 16: case 17: case 18: case 19:
      return d[reg] & 0xFFFFu;
    case 15:
      return d[14];
    case 28: case 29:
      return packed_colour(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]),
                           static_cast<int16_t>(d[11]));
    case 31:
      return lzcr_of(static_cast<int32_t>(d[30]));
    default:
      return d[reg];
  }
}

uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg) {
  if (reg > 31) return 0;
  const uint32_t* c = cpu->gte_ctrl;
  switch (reg) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30:
      return static_cast<uint32_t>(sext16(c[reg]));
    default:
      return c[reg];
  }
}

void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t v) {
  if (reg > 31) return;
  // Brings the other words into form first, so the write below only has to keep its own register
  // and that register's mirrors in order.
  canonicalize_registers(cpu);
  g_gte_nclip_zero_safe = 0;
  uint32_t* d = cpu->gte_data;
  switch (reg) {
    case 1: case 3: case 5: case 8:
      d[reg] = static_cast<uint32_t>(sext16(v));
      break;
    case 9: case 10: case 11:
      d[reg] = static_cast<uint32_t>(sext16(v));
      // The packed colour depends on these three registers, so both of its words are refreshed
      // with each of them.
      d[28] = d[29] = packed_colour(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]),
                                    static_cast<int16_t>(d[11]));
      break;
    case 7: case 16: case 17: case 18: case 19:
      d[reg] = v & 0xFFFFu;
      break;
    case 12: case 13:
      d[reg] = v;
      if (!s_gte_replay_sandbox) pgxp_gte_reg_written(reg, v);
      break;
    case 14:
      d[14] = d[15] = v;
      if (!s_gte_replay_sandbox) pgxp_gte_reg_written(reg, v);
      break;
    // A write to register 15 pushes: the two newer entries move down and the value becomes the
    // newest, whereas a write to 14 replaces the newest in place.
    case 15:
      d[12] = d[13];
      d[13] = d[14];
      d[14] = d[15] = v;
      if (!s_gte_replay_sandbox) pgxp_gte_reg_written(reg, v);
      break;
    // Spreads three 5-bit channels over IR1 to IR3: 0x7FFF gives 0xF80 in each. Packing shifts by
    // the same 7 bits, so the colour reads back unchanged.
    case 28:
      d[9] = ((v >> 0) & 0x1Fu) << 7;
      d[10] = ((v >> 5) & 0x1Fu) << 7;
      d[11] = ((v >> 10) & 0x1Fu) << 7;
      d[28] = d[29] = v & 0x7FFFu;
      break;
    // Both are derived from other registers, so a write has no effect.
    case 29:
    case 31:
      break;
    case 30:
      d[30] = v;
      d[31] = lzcr_of(static_cast<int32_t>(v));
      break;
    default:
      d[reg] = v;
      break;
  }
}

void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t v) {
  if (reg > 31) return;
  canonicalize_registers(cpu);
  g_gte_nclip_zero_safe = 0;
  uint32_t* c = cpu->gte_ctrl;
  switch (reg) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30:
      c[reg] = static_cast<uint32_t>(sext16(v));
      break;
    case 31:
      c[31] = flag_write_form(v);
      break;
    default:
      c[reg] = v;
      break;
  }
}

uint64_t gte_get_exec_count() { return 0; }

int gte_replay_sandbox_open() { return s_gte_replay_sandbox; }

// Returns 1 only to the caller that opened the sandbox. A nested caller gets 0 and must not call
// the end function, which would close it for the outer one.
int gte_replay_side_effects_begin() {
  if (s_gte_replay_sandbox) return 0;
  s_gte_replay_sandbox = 1;
  s_sandbox_saved_caller = s_gte_caller_ra;
  pgxp_suppress_begin();
  return 1;
}

// Undoes the begin in reverse order and restores the caller address, so the next projection
// statistics are not charged to replayed code. Returns 0 if the sandbox was not open.
uint32_t gte_replay_side_effects_end() {
  if (!s_gte_replay_sandbox) return 0;
  pgxp_suppress_end();
  s_gte_replay_sandbox = 0;
  s_gte_caller_ra = s_sandbox_saved_caller;
  return s_sandbox_saved_caller;
}

void gte_undefined_command(CPUState* cpu, uint32_t command) {
  char text[96];
  std::snprintf(text, sizeof text, "GTE: undefined command 0x%08X @ PC=0x%08X", command,
                cpu ? cpu->pc : 0);
  trap_crash(text);
}

namespace {

void gte_execute_impl(CPUState* cpu, uint32_t command, bool timed) {
  const uint32_t op = command & 0x3Fu;
  const bool projection = op == 0x01 || op == 0x30;
  uint32_t saved_ctrl[8];
  int hook_rewrote = 0;
  // The return address of the code that issued a projection keys the dome
  // call sites and the dome probe (a replay keeps the one it saved).
  if (projection && !s_gte_replay_sandbox) s_gte_caller_ra = cpu->gpr[31];
  if (projection && g_psx_projection_command) {
    for (int i = 0; i < 8; ++i) saved_ctrl[i] = cpu->gte_ctrl[i];
    hook_rewrote = g_psx_projection_command(cpu, command, op == 0x30 ? 1 : 0);
  }
  // Loaded after the hook has run, otherwise its control words would not reach the command.
  GTEState g;
  gte_load(&g, cpu);
  g_gte_nclip_zero_safe = 0;
  switch (op) {
    case 0x01: gte_rtps(&g, command); break;
    case 0x06: gte_nclip(&g, command); break;
    case 0x0C: gte_op(&g, command); break;
    case 0x10: gte_dpcs(&g, command); break;
    case 0x11: gte_intpl(&g, command); break;
    case 0x12: gte_mvmva(&g, command); break;
    case 0x13: gte_ncds(&g, command); break;
    case 0x14: gte_cdp(&g, command); break;
    case 0x16: gte_ncdt(&g, command); break;
    case 0x1B: gte_nccs(&g, command); break;
    case 0x1C: gte_cc(&g, command); break;
    case 0x1E: gte_ncs(&g, command); break;
    case 0x20: gte_nct(&g, command); break;
    case 0x28: gte_sqr(&g, command); break;
    case 0x29: gte_dpcl(&g, command); break;
    case 0x2A: gte_dpct(&g, command); break;
    case 0x2D: gte_avsz3(&g, command); break;
    case 0x2E: gte_avsz4(&g, command); break;
    case 0x30: gte_rtpt(&g, command); break;
    case 0x3D: gte_gpf(&g, command); break;
    case 0x3E: gte_gpl(&g, command); break;
    case 0x3F: gte_ncct(&g, command); break;
    default:
      if (hook_rewrote)
        for (int i = 0; i < 8; ++i) cpu->gte_ctrl[i] = saved_ctrl[i];
      gte_undefined_command(cpu, command);
  }
  pgxp_gte_op_end(op);
  // Every perspective projection is evidence of a 3D scene for widescreen;
  // a replay re-running code for comparison reports nothing.
  if (projection && !s_gte_replay_sandbox) psx_ws_note_gte_project(op == 0x30 ? 3 : 1);
  gte_store(&g, cpu);
  // Must follow gte_store, which writes the hook's matrix and translation back along with the
  // results; the guest has to find its own values.
  if (hook_rewrote)
    for (int i = 0; i < 8; ++i) cpu->gte_ctrl[i] = saved_ctrl[i];
  // Only the timed entry point records the command's latency; psx_hle_gte_execute computes the
  // same result without it.
  if (timed) psx_gte_set(cpu, psx_gte_cmd_latency(command));
}

}  // namespace

void gte_execute(CPUState* cpu, uint32_t command) { gte_execute_impl(cpu, command, true); }
void psx_hle_gte_execute(CPUState* cpu, uint32_t command) { gte_execute_impl(cpu, command, false); }

// ---- Projection hooks ----

uint32_t gte_effective_h(uint32_t h) {
  if (s_h_scale_num == s_h_scale_den) return h;
  // Kept at 0, since the lower limit of 1 below would otherwise turn it into a real distance.
  if (h == 0) return 0;
  // The scale changes the projected results the guest reads, so it is dropped during netplay; the
  // message is printed once per run.
  if (g_psx_links.netplay->psx_netplay_active()) {
    if (!s_netplay_warned) {
      s_netplay_warned = true;
      std::fputs("kestralon: fov_scale ignored while netplay is active\n", stderr);
    }
    return h;
  }
  // A scale of 3/4 turns 256 into 192. The result is limited to 1 to 0xFFFF so that it still fits
  // the 16-bit register range.
  const int64_t v = static_cast<int64_t>(h) * s_h_scale_num / s_h_scale_den;
  return static_cast<uint32_t>(v < 1 ? 1 : (v > 0xFFFF ? 0xFFFF : v));
}

// Computes 4:3 divided by the display aspect: 16:9 gives 36/48, reduced to 3/4, and 4:3 gives 1/1,
// which turns the squeeze off, as does a zero or negative argument.
void gte_set_display_aspect(int num, int den) {
  if (num <= 0 || den <= 0) {
    s_ws_xnum = s_ws_xden = 1;
    return;
  }
  const int a = 4 * den, b = 3 * num, g = gcd(a, b);
  s_ws_xnum = a / g;
  s_ws_xden = b / g;
}

void gte_get_display_ratio(int* num, int* den) {
  if (num) *num = s_ws_xnum;
  if (den) *den = s_ws_xden;
}

void gte_set_fov_scale(int num, int den) {
  if (num <= 0 || den <= 0) num = den = 1;
  s_h_scale_num = num;
  s_h_scale_den = den;
}

int gte_ws_set_suppress(int on) { return s_ws_suppress = on ? 1 : 0; }
void gte_ws_set_far_threshold(int threshold) { s_ws_far_threshold = threshold; }
int gte_ws_get_far_threshold() { return s_ws_far_threshold; }

// Reading also starts a new measurement. With no samples the minimum is reported as 0 rather than
// as its start value.
void gte_ws_get_sz_stats(int* min, int* max, int* n, int* far) {
  if (min) *min = s_ws_sz_n ? s_ws_sz_min : 0;
  if (max) *max = s_ws_sz_max;
  if (n) *n = s_ws_sz_n;
  if (far) *far = s_ws_sz_far;
  s_ws_sz_min = 0x7FFFFFFF;
  s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

// The inverse of the squeeze, so 16:9 gives 48/36. Only a display wider than 4:3 gets a ratio; for
// others it is 1/1, and dome_rule then does nothing even when switched on.
void gte_ws_set_dome_expand(int on, int num, int den) {
  s_ws_dome_on = on ? 1 : 0;
  const int64_t a = 3 * static_cast<int64_t>(num), b = 4 * static_cast<int64_t>(den);
  if (b > 0 && b < a && a <= 0x7FFFFFFF) {
    s_ws_dome_num = static_cast<int>(a);
    s_ws_dome_den = static_cast<int>(b);
  } else {
    s_ws_dome_num = s_ws_dome_den = 1;
  }
}

void gte_ws_get_dome_ratio(int* num, int* den) {
  if (num) *num = s_ws_dome_num;
  if (den) *den = s_ws_dome_den;
}

// Replaces the whole list. A null pointer or a count below 1 empties it, and entries beyond 32 are
// ignored.
void gte_ws_configure_dome_sites(const uint32_t* addresses, int count) {
  count = count < 0 ? 0 : (count > 32 ? 32 : count);
  if (!addresses) count = 0;
  for (int i = 0; i < count; ++i) s_dome_sites[i] = addresses[i] & 0x1FFFFFFFu;
  s_dome_site_count = count;
}

// A threshold of 0 or less keeps the previous one. Counts are cleared when the probe is switched
// on, not off, so they can still be dumped after it stops.
void gte_dome_probe(int on, int threshold) {
  if (threshold > 0) s_dome_probe_thr = threshold;
  s_dome_probe_on = on ? 1 : 0;
  if (on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
}

// Each output array may be null and is then skipped. The result is the number of slots reported,
// at most the capacity.
int gte_dome_probe_dump(uint32_t* callers, uint32_t* counts, uint32_t* largest, int capacity) {
  int n = 0;
  for (const DomeProbeSlot& slot : s_dome_probe) {
    if (!slot.count) continue;
    if (n >= capacity) break;
    if (callers) callers[n] = slot.caller;
    if (counts) counts[n] = slot.count;
    if (largest) largest[n] = slot.largest;
    ++n;
  }
  return n;
}

void gte_render_pose_set(const PsxRenderPose* pose) {
  if (!pose) return;
  s_render_pose = *pose;
  for (int i = 0; i < 3; ++i) s_render_view[i] = pose->view[i];
  // An identity rotation, with 4096 on the diagonal, is sent down the plain path, where the view
  // offset is simply added to the translation.
  bool identity = true;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (pose->rotation[r][c] != (r == c ? 4096 : 0)) identity = false;
  s_render_rotate = pose->size != 0 && !identity ? 1 : 0;
}

void gte_render_pose_get(PsxRenderPose* out) {
  if (out) *out = s_render_pose;
}

// Moves the view without touching the rest of the pose, and updates both copies so that
// gte_render_pose_get reports the same offset.
void gte_render_view_set(int32_t x, int32_t y, int32_t z) {
  s_render_view[0] = s_render_pose.view[0] = x;
  s_render_view[1] = s_render_pose.view[1] = y;
  s_render_view[2] = s_render_pose.view[2] = z;
}

void gte_render_view_get(int32_t out[3]) {
  if (out)
    for (int i = 0; i < 3; ++i) out[i] = s_render_view[i];
}

uint32_t gte_rtp_ring_total() { return 0; }
uint32_t gte_latch_total() { return 0; }
uint32_t gte_intpl_ring_total() { return 0; }
namespace {
// Leaves a terminated empty string, if the buffer has room for one, so a caller can print it
// without checking the length.
int empty_dump(char* buf, int size) {
  if (buf && size > 0) buf[0] = '\0';
  return 0;
}
}  // namespace
int gte_rtp_ring_dump_json(char* buf, int size) { return empty_dump(buf, size); }
int gte_latch_dump_json(char* buf, int size) { return empty_dump(buf, size); }
int gte_intpl_ring_dump_json(char* buf, int size) { return empty_dump(buf, size); }
int gte_fstat_dump_json(char* buf, int size) { return empty_dump(buf, size); }

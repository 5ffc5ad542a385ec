// The MDEC's source model: the budgeted machine, its port and DMA entry
// points, the block decoder and table writer it calls, and its snapshot tail.
//
// The machine suspends whenever it needs a word, budget or FIFO room and
// resumes in the same phase on the next entry; every entry that pushes a word,
// every DMA read and every advance runs it. The block decoder gives exactly
// the immediate model's pixels (same dequantisation, transform and colour
// rules) but one 8x8 luma block at a time, with the scale table held as the
// guest sent it.
#include "gpu/mdec_source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/process_exit.h"
#include "core/psx_cycles.h"
#include "gpu/mdec_internal.h"

// One global record holds the whole machine, and the two chroma tables beside it carry Cr and Cb
// from their own decodes to the four luma blocks that follow. Words enter through push_word, run
// moves them through the phases, and finished pixels wait in pixel_words until the output FIFO has
// room. A fatal condition only sets a flag, which stops the loop; the entry points then call
// end_if_fatal.
SourceMdec source_mdec;
int16_t source_cr[64];
int16_t source_cb[64];

namespace {

constexpr uint32_t kMdecData = 0x1F801820u;
constexpr uint16_t kEndOfBlock = 0xFE00;
constexpr uint16_t kNoWords = 0xFFFF;
constexpr uint32_t kMaxAdvance = 1000000;
constexpr uint32_t kTagSmf1 = 0x31464D53u;  // "SMF1"

// The JPEG zigzag order: zigzag position k holds the natural (row-major) index.
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Wraps to signed 9 bits: 200 stays 200, but 300 (0x12C) becomes -212. The clamps that follow a
// wrap depend on this order, since 300 must end at -128 and not at 127.
inline int32_t s9(int32_t x) { return ((x & 0x1FF) ^ 0x100) - 0x100; }
inline int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t sext10(uint16_t h) { return ((h & 0x3FF) ^ 0x200) - 0x200; }
// Pulls a scaled coefficient 8 towards zero, half of the factor 16 used in dequantise; zero stays
// zero.
inline int32_t round_term(int32_t v) { return v < 0 ? 8 : v > 0 ? -8 : 0; }

// ---- Ending on a fatal condition ------------------------------------------------

void end_if_fatal() {
  if (!source_mdec.fatal) return;
  std::fputs("[mdec-source] unqualified operation or decode\n", stderr);
  std::fflush(stderr);
  psx_exit(2);
}

// ---- FIFOs --------------------------------------------------------------------

void in_push(uint32_t w) {
  // Does not test for room, so the caller must. The write slot follows from the read slot and the
  // count: read 30 with 5 words queued writes slot 3.
  SourceMdec& m = source_mdec;
  m.in_fifo[(m.in_read + m.in_count) & 31] = w;
  ++m.in_count;
}

// Needs a non-empty FIFO, which run checks first; on an empty one the count would wrap below zero.
uint32_t in_pop() {
  SourceMdec& m = source_mdec;
  const uint32_t w = m.in_fifo[m.in_read];
  m.in_read = (m.in_read + 1) & 31;
  --m.in_count;
  return w;
}

void out_push(uint32_t w) {
  SourceMdec& m = source_mdec;
  m.out_fifo[(m.out_read + m.out_count) & 31] = w;
  ++m.out_count;
}

uint32_t out_pop() {
  SourceMdec& m = source_mdec;
  // A port read can arrive at any time, so an empty FIFO gives 0 and leaves the indices alone.
  if (m.out_count == 0) return 0;
  const uint32_t w = m.out_fifo[m.out_read];
  m.out_read = (m.out_read + 1) & 31;
  --m.out_count;
  return w;
}

// ---- The machine ----------------------------------------------------------------

uint32_t command_kind() { return source_mdec.command >> 29; }

// One halfword into the block being collected; the cycles of a block it
// completes are added to *cycles.
void collect(uint16_t h, uint32_t* cycles) {
  SourceMdec& m = source_mdec;
  // The first halfword only opens a block and cannot complete one. A 32-bit word therefore
  // finishes at most one block, so pixel_words is not overwritten within a word and the charge is
  // at most one block_cycles.
  if (m.block_pos == 0) {
    // End-of-block codes between blocks are padding and must not be taken as a DC value.
    if (h == kEndOfBlock) return;
    m.block[0] = static_cast<int16_t>(h);
    m.block_count = 1;
    m.block_pos = 1;
    return;
  }
  // Each later halfword moves the position on by at least one, so a block collected from its start
  // closes by its 64th halfword. The test keeps the write inside block[] if count and position are
  // ever out of step.
  if (m.block_count >= 64) {
    m.fatal = 1;
    return;
  }
  m.block[m.block_count++] = static_cast<int16_t>(h);
  bool complete = h == kEndOfBlock;
  if (!complete) {
    // The top six bits are the number of zeros skipped. After the DC the position is 1, so a run
    // of 4 moves it to 6, meaning zigzag index 5 was just filled; 64 means index 63 is filled and
    // the block needs no end code.
    m.block_pos += (h >> 10) + 1u;
    complete = m.block_pos > 63;
  }
  if (!complete) return;
  m.block_pos = 0;
  // Decode gets the index of the block just finished, so block_index must move on only after this
  // call.
  const uint32_t n = m.decode(m.ctx, m.command, m.block_index, m.block, m.block_count, m.pixel_words);
  if (n > 48) m.fatal = 1;
  m.block_count = 0;
  // Chroma blocks leave pixel_count at the 0 that run set, so they cost cycles but emit nothing.
  // The cap keeps later reads inside pixel_words.
  if (m.block_index > 1) m.pixel_count = n > 48 ? 48 : n;
  // Colour cycles through 0 to 5 (Cr, Cb, four luma blocks); monochrome stays at 2, which counts
  // as luma.
  m.block_index = (m.command & (1u << 28)) ? (m.block_index + 1) % 6 : 2;
  *cycles += m.block_cycles;
}

void start_command() {
  SourceMdec& m = source_mdec;
  switch (command_kind()) {
    case 1: {
      m.out_read = m.out_count = 0;
      m.block_pos = m.block_count = m.pixel_count = 0;
      m.block_index = (m.command & (1u << 28)) ? 0 : 2;
      const uint32_t depth = (m.command >> 27) & 3;
      // Words in one 8-pixel row: 24 bytes make 6 words at depth 2, and 16 bytes make 4 at depth
      // 3. Monochrome uses 0, which turns placement off.
      m.ram_row_words = depth == 2 ? 6 : depth == 3 ? 4 : 0;
      m.ram_row = 0;
      m.ram_countdown = m.ram_row_words;
      // Holds the parameters left minus one: a length of 32 stores 31, and taking the 32nd word
      // wraps it to 0xFFFF, the "none" mark.
      m.words_left = static_cast<uint16_t>((m.command & 0xFFFF) - 1);
      break;
    }
    case 2:
      m.quant_index = 0;
      // 32 words fill both 64-byte quantisation tables; 16 words fill only the first, used for
      // luma and monochrome.
      m.words_left = (m.command & 1) ? 31 : 15;
      break;
    case 3:
      m.scale_index = 0;
      m.words_left = 31;
      break;
    default:
      // Other commands take no parameters. The low half still shows in the status word, and the
      // machine goes straight back to waiting.
      m.words_left = static_cast<uint16_t>(m.command & 0xFFFF);
      m.phase = 0;
      return;
  }
  m.phase = 2;
}

// Steps the machine until it must wait (or a fatal condition arises).
void run() {
  // Each case either returns with its phase unchanged or moves to the next phase, so a later call
  // picks up exactly where this one stopped. State needed across a wait has to live in the record,
  // not in locals.
  SourceMdec& m = source_mdec;
  if (m.budget > 128) m.budget = 128;
  while (!m.fatal) {
    switch (m.phase) {
      case 0:
        m.in_command = 0;
        if (m.in_count == 0) return;
        // Taking a command word costs one cycle but does not wait for budget, which may drop to
        // -1; the wait is in the next phase.
        m.budget -= 1;
        m.command = in_pop();
        m.in_command = 1;
        m.phase = 1;
        break;
      case 1:
        if (m.budget < 1) return;
        start_command();
        break;
      case 2: {
        if (m.in_count == 0) return;
        m.words_left = static_cast<uint16_t>(m.words_left - 1);
        const uint32_t w = in_pop();
        if (command_kind() == 1) {
          m.pixel_count = 0;
          uint32_t cycles = 0;
          collect(static_cast<uint16_t>(w), &cycles);
          if (!m.fatal) collect(static_cast<uint16_t>(w >> 16), &cycles);
          // The cost is charged after the decode, and phase 3 holds the pixels back until it is
          // paid. With a budget of 128 and a 512-cycle block the balance becomes -384, so 385 more
          // cycles are needed.
          m.budget -= static_cast<int32_t>(cycles);
          m.phase = 3;
        } else {
          m.table(m.ctx, command_kind(), command_kind() == 2 ? m.quant_index : m.scale_index, w);
          // Both indices move whichever table is loading; this does no harm because start_command
          // zeroes the one its command uses. A word carries four quantisation bytes or two scale
          // entries.
          m.quant_index = (m.quant_index + 4) & 127;
          m.scale_index = (m.scale_index + 2) & 63;
          if (m.words_left == kNoWords) m.phase = 0;
        }
        break;
      }
      case 3:
        if (m.budget < 1) return;
        m.pixel_read = 0;
        m.phase = 4;
        break;
      default:
        while (m.pixel_read < m.pixel_count) {
          // A 24-bit block has 48 words, so 32 go out and the rest wait here. pixel_read keeps the
          // place until a reader makes room.
          if (m.out_count == 32) return;
          out_push(m.pixel_words[m.pixel_read++]);
        }
        m.phase = m.words_left == kNoWords ? 0 : 2;
        break;
    }
  }
}

// Drops any open command, queued words and a half-collected block. The control word, both tables,
// the chroma and block_cycles survive, and the placement fields keep their values until the next
// decode command sets them.
void reset_machine() {
  SourceMdec& m = source_mdec;
  m.command = 0;
  m.words_left = 0;
  m.budget = 0;
  m.quant_index = m.scale_index = 0;
  m.block_index = 0;
  m.pixel_count = 0;
  m.phase = 0;
  m.in_command = 0;
  m.block_pos = m.block_count = 0;
  m.in_read = m.in_count = m.out_read = m.out_count = 0;
  m.fatal = 0;
}

// A data word from the CPU or DMA; a word arriving at a full FIFO is dropped.
void push_word(uint32_t w, bool wake) {
  SourceMdec& m = source_mdec;
  if (m.in_count >= 32) return;
  in_push(w);
  // Only a CPU word wakes an idle machine. With budget 0 it is raised to 1, the command word takes
  // that cycle, and one more cycle starts the command; a DMA word would leave -1 and need two.
  if (wake && !m.in_command && m.budget < 1) m.budget = 1;
  run();
}

uint32_t status_word() {
  const SourceMdec& m = source_mdec;
  uint32_t s = m.words_left;
  if (m.out_count == 0) s |= 1u << 31;
  if (m.in_count == 32) s |= 1u << 30;
  if (m.in_command) s |= 1u << 29;
  // Must stay the same condition as mdec_source_dma_write_ready, as the output request below must
  // match mdec_source_dma_read_ready.
  if (m.in_command && m.in_count == 0 && m.words_left != kNoWords && (m.control & (1u << 30)))
    s |= 1u << 28;
  if (m.out_count == 32 && (m.control & (1u << 29))) s |= 1u << 27;
  // Command bits 25-28 (bit 15, sign, depth) appear as status bits 23-26.
  s |= ((m.command >> 25) & 0xF) << 23;
  return s;
}

// ---- The block decoder ----------------------------------------------------------

// The transform of one coefficient block (natural order) with the scale table
// as the guest sent it: two identical passes over the columns, then the 9-bit
// wrap and the clamp.
void inverse_transform(int16_t a[64]) {
  // Coefficients within 16384 and weights within 4096 keep each sum within 2^29, so the 32-bit sum
  // cannot overflow and a pass result again stays within 16384. The clamps in dequantise are what
  // guarantee this.
  int32_t w[64];
  for (int i = 0; i < 64; ++i) w[i] = mdec.scale[i] >> 3;  // floor(entry / 8)
  int16_t out[64];
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < 8; ++c)
      for (int x = 0; x < 8; ++x) {
        int32_t sum = 0;
        for (int k = 0; k < 8; ++k) sum += static_cast<int32_t>(a[k * 8 + c]) * w[k * 8 + x];
        // Column c is written out as row c, so each pass also transposes; the second pass turns
        // the block back to its proper orientation.
        out[c * 8 + x] = static_cast<int16_t>((sum + 0x4000) >> 15);
      }
    std::memcpy(a, out, sizeof out);
  }
  for (int i = 0; i < 64; ++i) a[i] = static_cast<int16_t>(clamp_i(s9(a[i]), -128, 127));
}

// Dequantises a collected block into natural order; false when it holds only
// end-of-block fillers.
bool dequantise(const int16_t* hw, uint32_t count, const uint8_t* table, int16_t coeff[64]) {
  std::memset(coeff, 0, 64 * sizeof(int16_t));
  uint32_t p = 0;
  while (p < count && static_cast<uint16_t>(hw[p]) == kEndOfBlock) ++p;
  if (p >= count) return false;
  const uint16_t dc = static_cast<uint16_t>(hw[p++]);
  // The DC halfword's top six bits are the scale for all AC coefficients of the block; the DC
  // itself does not use it.
  const int32_t qs = dc >> 10;
  int32_t v = sext10(dc);
  int32_t q = table[0];
  coeff[0] = static_cast<int16_t>(clamp_i(q ? v * q * 16 + round_term(v) : v * 32, -16384, 16383));
  uint32_t k = 0;
  while (p < count) {
    const uint16_t h = static_cast<uint16_t>(hw[p++]);
    if (h == kEndOfBlock) break;
    // Follows the same position rule as collect. A run past index 63 ends the block and its value
    // is dropped: from 60, a run of 5 gives 66.
    k += (h >> 10) + 1u;
    if (k > 63) break;
    v = sext10(h);
    // The table is indexed in zigzag order while the result goes to natural order. With v = 3,
    // table entry 16 and scale 2, d is 32 and the result is (96 >> 3) * 16 - 8 = 184. A zero
    // product switches to plain v * 32.
    const int32_t d = table[k] * qs;
    coeff[kZigzag[k]] =
        static_cast<int16_t>(clamp_i(d ? ((v * d) >> 3) * 16 + round_term(v) : v * 32, -16384, 16383));
    if (k == 63) break;
  }
  return true;
}

// One colour pixel as unsigned r, g, b (0..255).
void ycbcr_to_rgb(int32_t y, int32_t cb, int32_t cr, uint8_t* r, uint8_t* g, uint8_t* b) {
  const int32_t rr = y + ((359 * cr + 128) >> 8);
  // The two green products are cut to multiples of 32 and 8 before they are added. The cut goes
  // downwards, so cb = 1 gives -96 and not -88; adding first would change some pixels.
  const int32_t gg = y + ((((-88 * cb) & ~0x1F) + ((-183 * cr) & ~0x07) + 128) >> 8);
  const int32_t bb = y + ((454 * cb + 128) >> 8);
  *r = static_cast<uint8_t>(clamp_i(s9(rr), -128, 127) ^ 0x80);
  *g = static_cast<uint8_t>(clamp_i(s9(gg), -128, 127) ^ 0x80);
  *b = static_cast<uint8_t>(clamp_i(s9(bb), -128, 127) ^ 0x80);
}

uint32_t emit_colour_block(uint32_t command, uint32_t block_index, const int16_t luma[64],
                           uint32_t* words) {
  const uint32_t depth = (command >> 27) & 3;
  const bool sign = (command >> 26) & 1;
  const bool bit15 = (command >> 25) & 1;
  const int row0 = block_index >= 4 ? 8 : 0;
  const int col0 = (block_index == 3 || block_index == 5) ? 8 : 0;
  uint8_t bytes[192];
  uint8_t* dst = bytes;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const int my = row0 + y, mx = col0 + x;
      // Each chroma sample covers 2x2 pixels of the 16x16 macroblock. In block 5, pixel y = 1, x =
      // 2 lies at row 9, column 10 and uses sample 4 * 8 + 5 = 37.
      const int c = (my / 2) * 8 + mx / 2;
      uint8_t r, g, b;
      ycbcr_to_rgb(luma[y * 8 + x], source_cb[c], source_cr[c], &r, &g, &b);
      if (depth == 2) {
        const uint8_t flip = sign ? 0x80 : 0;
        *dst++ = r ^ flip;
        *dst++ = g ^ flip;
        *dst++ = b ^ flip;
      } else {
        // Rounds to the nearest of 32 levels; 252 and above would reach 32 and spill into the next
        // field, hence the cap.
        const uint32_t r5 = (r + 4u) >> 3 > 31 ? 31 : (r + 4u) >> 3;
        const uint32_t g5 = (g + 4u) >> 3 > 31 ? 31 : (g + 4u) >> 3;
        const uint32_t b5 = (b + 4u) >> 3 > 31 ? 31 : (b + 4u) >> 3;
        // 0x4210 flips the top bit of each 5-bit field, which turns unsigned levels into signed
        // ones.
        uint32_t px = (r5 | g5 << 5 | b5 << 10) ^ (sign ? 0x4210u : 0);
        if (bit15) px |= 0x8000u;
        *dst++ = static_cast<uint8_t>(px);
        *dst++ = static_cast<uint8_t>(px >> 8);
      }
    }
  // 48 words at 24 bits, 32 words at 15 bits.
  const uint32_t n = static_cast<uint32_t>(dst - bytes) / 4;
  std::memcpy(words, bytes, n * 4);
  return n;
}

uint32_t emit_mono_block(uint32_t command, const int16_t v[64], uint32_t* words) {
  const bool sign = (command >> 26) & 1;
  uint8_t bytes[64];
  if (((command >> 27) & 3) == 1) {
    for (int i = 0; i < 64; ++i) bytes[i] = static_cast<uint8_t>(sign ? v[i] : v[i] ^ 0x80);
    std::memcpy(words, bytes, 64);
    return 16;
  }
  for (int i = 0; i < 32; ++i) {
    // 136 is the 128 shift to unsigned plus 8 for rounding. A value of 127 gives 263 >> 4 = 16 and
    // is capped at 15; the left pixel takes the low nibble.
    const int32_t lo = (v[2 * i] + 136) >> 4, hi = (v[2 * i + 1] + 136) >> 4;
    uint8_t byte = static_cast<uint8_t>((lo > 15 ? 15 : lo) | (hi > 15 ? 15 : hi) << 4);
    if (sign) byte ^= 0x88;
    bytes[i] = byte;
  }
  std::memcpy(words, bytes, 32);
  return 8;
}

// ---- The snapshot tail ------------------------------------------------------------

bool tail_fields_ok(const SourceMdec& m, uint32_t block_cycles) {
  // These limits protect array accesses, since the pops use the read indices unmasked. The budget
  // floor holds because a block is decoded only with at least 1 cycle in hand and a word completes
  // at most one block: 1 - 512 = -511 is the lowest balance.
  return m.block_cycles == block_cycles && m.in_read <= 31 && m.out_read <= 31 &&
         m.in_count <= 32 && m.out_count <= 32 && m.phase <= 4 && m.in_command <= 1 &&
         m.block_pos <= 64 && m.block_count <= 64 &&
         m.budget >= -static_cast<int32_t>(block_cycles) && m.budget <= 128 &&
         m.block_index <= 5 && m.pixel_count <= 48 && m.pixel_read <= 48 && m.quant_index < 128 &&
         m.scale_index < 64 && m.fatal == 0;
}

}  // namespace

// The match is exact and case-sensitive; null gives 0 like an unknown name.
uint32_t mdec_source_block_cycles_for(const char* name) {
  if (!name) return 0;
  if (std::strcmp(name, "refcore-2.3") == 0) return 474;
  for (const char* known : {"refnext-1.29.0", "refnext-1.32.1", "refcore-2.4.2", "refcore-2.6.2"})
    if (std::strcmp(name, known) == 0) return 512;
  return 0;
}

void mdec_source_select(uint32_t block_cycles) {
  std::memset(mdec.quant, 0, sizeof mdec.quant);
  std::memset(mdec.scale, 0, sizeof mdec.scale);
  std::memset(source_cr, 0, sizeof source_cr);
  std::memset(source_cb, 0, sizeof source_cb);
  // Clears the function pointers and block_cycles too, so they have to be set after this line.
  source_mdec = SourceMdec{};
  source_mdec.decode = source_decode_block;
  source_mdec.table = source_table_word;
  source_mdec.ctx = nullptr;
  source_mdec.block_cycles = block_cycles;
  source_mdec_enabled = 1;
}

void mdec_source_advance(uint32_t cycles) {
  SourceMdec& m = source_mdec;
  end_if_fatal();
  if (cycles > kMaxAdvance) {
    m.fatal = 1;
    end_if_fatal();
  }
  const int64_t budget = static_cast<int64_t>(m.budget) + cycles;
  // Surplus above 128 is lost, so the size of the steps matters. From -384, one call of 1000
  // leaves 128, enough to begin one more 512-cycle block, while two calls of 500 can begin two.
  m.budget = budget > 128 ? 128 : static_cast<int32_t>(budget);
  run();
  end_if_fatal();
}

uint32_t mdec_source_dma_read(int32_t* offset) {
  SourceMdec& m = source_mdec;
  if (!offset) {
    m.fatal = 1;
    end_if_fatal();
  }
  // Returns before the row counters move, so an empty read does not shift the placement of later
  // words.
  if (m.out_count == 0) {
    *offset = 0;
    return 0;
  }
  const uint32_t w = out_pop();
  const int32_t row = m.ram_row, row_words = m.ram_row_words;
  int32_t k = (row & 7) * row_words;
  if (row & 8) k -= 7 * row_words;
  *offset = k;
  if (m.ram_countdown == 1) {
    m.ram_countdown = m.ram_row_words;
    m.ram_row = static_cast<uint8_t>(m.ram_row + 1);
  } else {
    // With a row size of 0 this byte simply wraps round, which has no effect because the offset
    // stays 0.
    m.ram_countdown = static_cast<uint8_t>(m.ram_countdown - 1);
  }
  // The freed slot lets a block that stalled on a full FIFO go on at once.
  run();
  end_if_fatal();
  return w;
}

void mdec_source_write(uint32_t address, uint32_t value) {
  if ((address & ~3u) == kMdecData) {
    push_word(value, true);
  } else {
    // The control word is stored before the reset, which leaves it alone, so request enables sent
    // with a reset take effect.
    source_mdec.control = value & 0x7FFFFFFFu;
    if (value & 0x80000000u) reset_machine();
  }
  end_if_fatal();
}

uint32_t mdec_source_read(uint32_t address) {
  // Unlike a DMA read, this neither moves the placement rows nor runs the machine; the room it
  // frees is used on the next entry that does.
  if ((address & ~3u) == kMdecData) return out_pop();
  return status_word();
}

bool mdec_source_dma_write_ready() {
  const SourceMdec& m = source_mdec;
  return (m.control & (1u << 30)) && m.in_command && m.in_count == 0 && m.words_left != kNoWords;
}

void mdec_source_dma_write_word(uint32_t word) {
  push_word(word, false);
  end_if_fatal();
}

uint32_t mdec_source_dma_write_words(const uint32_t* words, uint32_t count) {
  uint32_t n = 0;
  // The words may be a view of guest RAM bytes: read them as bytes.
  const unsigned char* src = reinterpret_cast<const unsigned char*>(words);
  // push_word drops a word when the FIFO is full, so room is tested first. Each push may also
  // drain the FIFO, so one call can take more than 32 words; the return value tells the caller how
  // many were consumed.
  while (n < count && source_mdec.in_count < 32) {
    uint32_t w;
    std::memcpy(&w, src + 4 * n, 4);
    push_word(w, false);
    end_if_fatal();
    ++n;
  }
  return n;
}

bool mdec_source_dma_read_ready() {
  // Asks for a full FIFO, not just some data: 4-bit monochrome gives 8 words a block, so four
  // blocks must finish first.
  return source_mdec.out_count == 32 && (source_mdec.control & (1u << 29));
}

// Discards the placement offset, so the words come out in block order.
uint32_t mdec_source_dma_read_word() {
  int32_t offset = 0;
  return mdec_source_dma_read(&offset);
}

uint32_t mdec_source_dma_read_words(uint32_t* dst, uint32_t count) {
  // Each read can refill the FIFO, so the total may exceed 32; it stops early once the FIFO runs
  // dry.
  uint32_t n = 0;
  while (n < count && source_mdec.out_count > 0) dst[n++] = mdec_source_dma_read_word();
  return n;
}

uint32_t source_decode_block(void*, uint32_t command, uint32_t block_index, const int16_t* halfwords,
                             uint32_t count, uint32_t* pixel_words) {
  const bool colour = (command >> 28) & 1;
  const uint8_t* table = (colour && block_index < 2) ? mdec.quant + 64 : mdec.quant;
  int16_t v[64];
  // A block with nothing but fillers yields no pixels and leaves stored chroma unchanged.
  if (!dequantise(halfwords, count, table, v)) return 0;
  inverse_transform(v);
  if (!colour) return emit_mono_block(command, v, pixel_words);
  if (block_index < 2) {
    std::memcpy(block_index == 0 ? source_cr : source_cb, v, sizeof v);
    return 0;
  }
  // The first luma block stands for its macroblock, so the counter rises once per colour
  // macroblock and not at all for monochrome.
  if (block_index == 2) {
    mdec_last_color_decode_cycle = psx_cycle_count;
    ++g_mdec_decode_count;
  }
  return emit_colour_block(command, block_index, v, pixel_words);
}

void source_table_word(void*, uint32_t kind, uint32_t index, uint32_t word) {
  if (kind == 2) {
    for (uint32_t i = 0; i < 4; ++i) mdec.quant[(index + i) & 127] = static_cast<uint8_t>(word >> (8 * i));
  } else if (kind == 3) {
    mdec.scale[index & 63] = static_cast<int16_t>(word & 0xFFFF);
    mdec.scale[(index + 1) & 63] = static_cast<int16_t>(word >> 16);
  }
}

void mdec_source_tail_write(PstWriter& w) {
  // Field order and widths must match mdec_source_tail_parse and add up to kMdecSourceTailBytes.
  // Function pointers are left out, and so are the quantisation and scale tables, which this tail
  // does not carry.
  const SourceMdec& m = source_mdec;
  pst_w_u32(w, kTagSmf1);
  pst_w_u32(w, m.block_cycles);
  for (uint32_t v : m.in_fifo) pst_w_u32(w, v);
  for (uint32_t v : m.out_fifo) pst_w_u32(w, v);
  for (uint32_t v : m.pixel_words) pst_w_u32(w, v);
  for (uint32_t v : {m.in_read, m.in_count, m.out_read, m.out_count, m.command, m.control, m.phase,
                     m.in_command, m.block_pos, m.block_count, m.block_index, m.pixel_count,
                     m.pixel_read, m.quant_index, m.scale_index, static_cast<uint32_t>(m.budget)})
    pst_w_u32(w, v);
  pst_w_u16(w, m.words_left);
  for (int16_t v : m.block) pst_w_u16(w, static_cast<uint16_t>(v));
  pst_w_u8(w, m.ram_row);
  pst_w_u8(w, m.ram_countdown);
  pst_w_u8(w, m.ram_row_words);
  pst_w_u32(w, m.fatal);
  for (int16_t v : source_cr) pst_w_u16(w, static_cast<uint16_t>(v));
  for (int16_t v : source_cb) pst_w_u16(w, static_cast<uint16_t>(v));
}

bool mdec_source_tail_parse(const void* data, std::size_t size, uint32_t block_cycles,
                            MdecSourceTail* out) {
  if (!data || !out || size != kMdecSourceTailBytes) return false;
  PstReader r = pst_reader(data, size);
  MdecSourceTail t{};
  SourceMdec& m = t.record;
  uint32_t tag = 0, budget = 0;
  // ok latches the first failed read and skips the later ones. All values go into the local t, so
  // the live machine and *out stay untouched on failure.
  bool ok = pst_r_u32(r, &tag) && pst_r_u32(r, &m.block_cycles);
  for (uint32_t& v : m.in_fifo) ok = ok && pst_r_u32(r, &v);
  for (uint32_t& v : m.out_fifo) ok = ok && pst_r_u32(r, &v);
  for (uint32_t& v : m.pixel_words) ok = ok && pst_r_u32(r, &v);
  for (uint32_t* p : {&m.in_read, &m.in_count, &m.out_read, &m.out_count, &m.command, &m.control,
                      &m.phase, &m.in_command, &m.block_pos, &m.block_count, &m.block_index,
                      &m.pixel_count, &m.pixel_read, &m.quant_index, &m.scale_index, &budget})
    ok = ok && pst_r_u32(r, p);
  ok = ok && pst_r_u16(r, &m.words_left);
  for (int16_t& v : m.block) {
    uint16_t u = 0;
    ok = ok && pst_r_u16(r, &u);
    v = static_cast<int16_t>(u);
  }
  ok = ok && pst_r_u8(r, &m.ram_row) && pst_r_u8(r, &m.ram_countdown) &&
       pst_r_u8(r, &m.ram_row_words) && pst_r_u32(r, &m.fatal);
  for (int16_t* table : {t.cr, t.cb})
    for (int i = 0; i < 64; ++i) {
      uint16_t u = 0;
      ok = ok && pst_r_u16(r, &u);
      table[i] = static_cast<int16_t>(u);
    }
  // The budget travels as an unsigned word; the cast restores a negative balance such as -384.
  m.budget = static_cast<int32_t>(budget);
  // The control word's bit 31 is never stored; a placement row is 4 or 6
  // words (0 for monochrome) and its countdown stays within it.
  if (!ok || pst_r_remaining(r) != 0 || tag != kTagSmf1 || !tail_fields_ok(m, block_cycles) ||
      (m.control & 0x80000000u) ||
      (m.ram_row_words != 0 && m.ram_row_words != 4 && m.ram_row_words != 6) ||
      (m.ram_row_words != 0 && (m.ram_countdown == 0 || m.ram_countdown > m.ram_row_words)))
    return false;
  *out = t;
  return true;
}

void mdec_source_tail_install(const MdecSourceTail& tail) {
  SourceMdec m = tail.record;
  // A parsed record has null function pointers, so they are filled in before the record goes live;
  // run calls them without a check.
  m.decode = source_decode_block;
  m.table = source_table_word;
  m.ctx = nullptr;
  m.fatal = 0;
  source_mdec = m;
  std::memcpy(source_cr, tail.cr, sizeof source_cr);
  std::memcpy(source_cb, tail.cb, sizeof source_cb);
}

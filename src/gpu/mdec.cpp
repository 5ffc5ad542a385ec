// The MDEC device in its immediate model: registers, command intake, the
// status word, the DMA word interface and the activity queries. The
// arithmetic of a decode lives in mdec_decode.cpp.
#include "gpu/mdec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "base/process_exit.h"
#include "core/psx_cycles.h"
#include "gpu/mdec_internal.h"
#include "gpu/mdec_source.h"

MdecState mdec;
uint32_t g_mdec_decode_count = 0;
uint64_t mdec_last_color_decode_cycle = kMdecNever;
uint32_t source_mdec_enabled = 0;

namespace {

constexpr uint32_t kMdecData = 0x1F801820u;
constexpr uint32_t kMdecRingSize = 4096;
constexpr uint64_t kFrameUnitCycles = 338688;
constexpr uint64_t kHalfFrameCycles = 169344;

MdecTraceEvent s_trace_ring[kMdecRingSize];
uint64_t mdec_trace_seq = 0;

// Unread output is the byte range from output_pos up to output_size; a full drain sets both to 0.
bool output_pending() { return mdec.output_pos < mdec.output_size; }

bool params_missing() { return mdec.busy && mdec.input_count < mdec.expected_halfwords; }

// The record as a reset leaves it: buffers and tables survive, the rest is
// zero, with 15-bit output and block 4 shown.
void reset_record_keeping_tables() {
  // A plain copy, so the buffer pointers go back into the fresh record below; without that the
  // allocations would be lost.
  MdecState kept = mdec;
  mdec = MdecState{};
  mdec.input = kept.input;
  mdec.input_capacity = kept.input_capacity;
  mdec.output = kept.output;
  mdec.output_capacity = kept.output_capacity;
  std::memcpy(mdec.quant, kept.quant, sizeof mdec.quant);
  std::memcpy(mdec.scale, kept.scale, sizeof mdec.scale);
  mdec.output_depth = 3;
  mdec.current_block = 4;
}

// Grows the input buffer to hold `halfwords`: 256 first, then doubling.
bool reserve_input(uint32_t halfwords) {
  if (mdec.input_capacity >= halfwords) return true;
  // A request for 1000 halfwords goes 256, 512, 1024. The largest one, 2 * 65535, ends at 131072,
  // so the doubling cannot overflow.
  uint32_t cap = mdec.input_capacity ? mdec.input_capacity : 256;
  while (cap < halfwords) cap *= 2;
  // On failure realloc leaves the old block valid, so pointer and capacity change only after
  // success.
  void* p = std::realloc(mdec.input, static_cast<size_t>(cap) * sizeof(int16_t));
  if (!p) return false;
  mdec.input = static_cast<int16_t*>(p);
  mdec.input_capacity = cap;
  return true;
}

void execute_command() {
  const uint32_t op = mdec.command >> 29;
  const uint16_t* hw = reinterpret_cast<const uint16_t*>(mdec.input);
  if (op == 2) {
    // Bytes in stream order: the low byte of each halfword first.
    const uint32_t bytes = (mdec.command & 1) ? 128 : 64;
    for (uint32_t i = 0; i < bytes; ++i)
      mdec.quant[i] = static_cast<uint8_t>(hw[i / 2] >> (8 * (i & 1)));
    // With command bit 0 clear only 64 bytes arrive, and they serve as both tables.
    if (!(mdec.command & 1)) std::memcpy(mdec.quant + 64, mdec.quant, 64);
  } else if (op == 3) {
    // Stored transposed and divided by 8, the form the transform multiplies by.
    for (uint32_t i = 0; i < 64; ++i)
      mdec.scale[(i % 8) * 8 + i / 8] = static_cast<int16_t>(mdec.input[i] >> 3);
  } else if (op == 1) {
    execute_decode();
  }
  // With the counts and busy cleared, the next data word is taken as a new command. Output of a
  // decode stays pending.
  mdec.expected_halfwords = 0;
  mdec.input_count = 0;
  mdec.busy = 0;
  mdec.input_full = 0;
}

void take_command_word(uint32_t w) {
  mdec.command = w;
  mdec.current_block = 4;
  // The output format bits are stored for table uploads too, so the status word shows those of the
  // latest command.
  mdec.output_bit15 = static_cast<uint8_t>((w >> 25) & 1);
  mdec.output_signed = static_cast<uint8_t>((w >> 26) & 1);
  mdec.output_depth = static_cast<uint8_t>((w >> 27) & 3);
  mdec.busy = 1;
  mdec.input_full = 0;
  mdec.input_count = 0;
  uint32_t expected = 0;
  // Lengths are in halfwords. 0x30000020 is a decode (top three bits 1) of 0x20 words, so 64
  // halfwords are expected, and its output depth is 2.
  switch (w >> 29) {
    case 1: expected = 2 * (w & 0xFFFFu); break;
    case 2: expected = (w & 1) ? 64 : 32; break;
    case 3: expected = 64; break;
    default: break;
  }
  // A failed allocation is treated like an unknown command or a decode of length 0: nothing runs,
  // busy drops and the next word is again a command.
  if (expected != 0 && !reserve_input(expected)) expected = 0;
  mdec.expected_halfwords = expected;
  if (expected == 0) mdec.busy = 0;
}

// There is no bounds check here; reserve_input must have made room, and callers stop at
// expected_halfwords.
void append_halfword(uint16_t h) { mdec.input[mdec.input_count++] = static_cast<int16_t>(h); }

// One parameter word of a busy command; runs the command when it completes.
void take_parameter_word(uint32_t w) {
  append_halfword(static_cast<uint16_t>(w));
  if (mdec.input_count < mdec.expected_halfwords) append_halfword(static_cast<uint16_t>(w >> 16));
  if (mdec.input_count >= mdec.expected_halfwords) execute_command();
}

void data_write(uint32_t w) {
  // The port has no marker for commands: a word is a parameter only while a busy command still
  // lacks input.
  if (params_missing())
    take_parameter_word(w);
  else
    take_command_word(w);
}

void control_write(uint32_t w) {
  // The reset must come first, since it zeroes the two DMA enables that are then taken from the
  // same word.
  if (w & 0x80000000u) reset_record_keeping_tables();
  mdec.enable_dma_out = static_cast<uint8_t>((w >> 29) & 1);
  mdec.enable_dma_in = static_cast<uint8_t>((w >> 30) & 1);
}

uint32_t status_word() {
  uint32_t s = 0xFFFFu;
  // The low 16 bits hold the missing parameter words minus one, and 0xFFFF when none are missing.
  // With 64 halfwords expected and 2 received, 31 words are missing and the field reads 30.
  if (params_missing()) s = ((mdec.expected_halfwords - mdec.input_count + 1) / 2) - 1;
  s |= static_cast<uint32_t>(mdec.current_block & 7) << 16;
  s |= static_cast<uint32_t>(mdec.output_bit15 & 1) << 23;
  s |= static_cast<uint32_t>(mdec.output_signed & 1) << 24;
  s |= static_cast<uint32_t>(mdec.output_depth & 3) << 25;
  // Bit 31 means output empty, 30 input full, 29 busy, 28 input request and 27 output request. The
  // input request stays off while output is pending, matching mdec_dma_write_ready.
  if (output_pending()) {
    s |= 1u << 30;
    if (mdec.enable_dma_out) s |= 1u << 27;
    // The decode is already finished when its output can be read, yet busy is still reported until
    // 128 bytes or fewer remain.
    if (mdec.busy || mdec.output_size - mdec.output_pos > 128) s |= 1u << 29;
  } else if (mdec.busy) {
    if (!params_missing())
      s |= (1u << 31) | (1u << 30) | (1u << 29);
    else
      s |= (1u << 31) | (1u << 29) | (mdec.enable_dma_in ? 1u << 28 : 0);
  } else {
    s |= (1u << 31) | (mdec.enable_dma_in ? 1u << 28 : 0);
  }
  mdec.last_status = s;
  return s;
}

uint32_t read_output_word() {
  // Counts attempts, so a read from an empty output raises both this and the underflow count.
  ++mdec.dma_out_words;
  if (!output_pending()) {
    ++mdec.dma_read_underflows;
    return 0;
  }
  uint32_t w = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t at = mdec.output_pos + i;
    // A short tail is padded with zeros: of 6 bytes, the second word carries two in its low half.
    if (at < mdec.output_size) w |= static_cast<uint32_t>(mdec.output[at]) << (8 * i);
  }
  mdec.output_pos = mdec.output_pos + 4 < mdec.output_size ? mdec.output_pos + 4 : mdec.output_size;
  // Back to 0 together, so output_pending turns false and input is accepted again.
  if (mdec.output_pos >= mdec.output_size) mdec.output_pos = mdec.output_size = 0;
  return w;
}

// PSX_MDEC_SOURCE_MODEL: unset or empty keeps the immediate model; one of the
// five reference releases selects the source model; anything else stops.
void select_model() {
  const char* name = psx::env_get("PSX_MDEC_SOURCE_MODEL");
  if (!name || !*name) return;
  const uint32_t block_cycles = mdec_source_block_cycles_for(name);
  if (block_cycles == 0) {
    std::fprintf(stderr, "[mdec-source] unknown model\n");
    psx_exit(2);
  }
  mdec_source_select(block_cycles);
}

}  // namespace

void mdec_init() {
  // Allows repeated initialisation: the buffers are owned by the record and must go before it is
  // overwritten. Freeing a null pointer does nothing.
  std::free(mdec.input);
  std::free(mdec.output);
  mdec = MdecState{};
  mdec.output_depth = 3;
  mdec.current_block = 4;
  std::memset(mdec.quant, 1, sizeof mdec.quant);
  mdec_debug_clear();
  g_mdec_decode_count = 0;
  mdec_last_color_decode_cycle = kMdecNever;
  // Cleared before the selection, because select_model returns without touching it when the
  // variable is unset.
  source_mdec_enabled = 0;
  select_model();
  // The source model decodes with its own scalar rules.
  if (!source_mdec_enabled) mdec_self_check();
}

void mdec_write(uint32_t address, uint32_t value) {
  if (source_mdec_enabled) return mdec_source_write(address, value);
  // The two low address bits are ignored, so 0x1F801820 to 0x1F801823 reach the data port; other
  // addresses go to control.
  if ((address & ~3u) == kMdecData)
    data_write(value);
  else
    control_write(value);
}

uint32_t mdec_read(uint32_t address) {
  if (source_mdec_enabled) return mdec_source_read(address);
  if ((address & ~3u) == kMdecData) return read_output_word();
  return status_word();
}

bool mdec_dma_write_ready() {
  if (source_mdec_enabled) return mdec_source_dma_write_ready();
  // Input waits until the previous output has been read, so a new decode does not start over
  // unread data.
  if (output_pending()) return false;
  return !mdec.busy || params_missing();
}

void mdec_dma_write_word(uint32_t word) {
  if (source_mdec_enabled) return mdec_source_dma_write_word(word);
  data_write(word);
}

// May take fewer words than offered; the caller must keep the rest. A command and its parameters
// can come in one call: 33 words may be one command expecting 64 halfwords and its 32 parameter
// words.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t count) {
  if (source_mdec_enabled) return mdec_source_dma_write_words(words, count);
  uint32_t taken = 0;
  while (taken < count) {
    // Tested in each round, since a command completed in the round before may have produced
    // output.
    if (output_pending()) break;
    if (mdec.busy) {
      if (!params_missing()) break;
      // Halfwords still missing, rounded up to words. Limiting the batch to them keeps the
      // following command word out of the parameters.
      const uint32_t need = (mdec.expected_halfwords - mdec.input_count + 1) / 2;
      const uint32_t n = need < count - taken ? need : count - taken;
      // The words may be a view of guest RAM bytes: read them as bytes.
      const unsigned char* src = reinterpret_cast<const unsigned char*>(words + taken);
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t w;
        std::memcpy(&w, src + 4 * i, 4);
        append_halfword(static_cast<uint16_t>(w));
        if (mdec.input_count < mdec.expected_halfwords)
          append_halfword(static_cast<uint16_t>(w >> 16));
      }
      taken += n;
      if (mdec.input_count >= mdec.expected_halfwords) execute_command();
    } else {
      take_command_word(words[taken++]);
    }
  }
  return taken;
}

bool mdec_dma_read_ready() {
  if (source_mdec_enabled) return mdec_source_dma_read_ready();
  return output_pending();
}

uint32_t mdec_dma_read_word() {
  if (source_mdec_enabled) return mdec_source_dma_read_word();
  return read_output_word();
}

uint32_t mdec_dma_read_words_held() {
  // The source model reports 0 here even if it has words; otherwise the byte count is rounded up,
  // so 6 bytes are two words.
  if (source_mdec_enabled || !output_pending()) return 0;
  return (mdec.output_size - mdec.output_pos + 3) / 4;
}

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t count) {
  if (source_mdec_enabled) return mdec_source_dma_read_words(dst, count);
  uint32_t n = 0;
  // Stops when the output runs dry and returns the shorter count, without the underflow that a
  // single read would record.
  while (n < count && output_pending()) {
    // The whole words the output holds at once (its bytes in order are the
    // words' bytes, lowest first), as read_output_word takes them one by one.
    const uint32_t whole = std::min((mdec.output_size - mdec.output_pos) / 4, count - n);
    // Fewer than 4 bytes are left, so the single read pads them, counts the word itself and ends
    // the output. With 10 bytes, two words are copied in bulk and the third comes from here.
    if (whole == 0) {
      dst[n++] = read_output_word();
      continue;
    }
    // On a little-endian host this gives the same values as the shifts in read_output_word.
    std::memcpy(dst + n, mdec.output + mdec.output_pos, 4 * static_cast<size_t>(whole));
    n += whole;
    mdec.dma_out_words += whole;
    mdec.output_pos += 4 * whole;
    if (mdec.output_pos >= mdec.output_size) mdec.output_pos = mdec.output_size = 0;
  }
  return n;
}

void mdec_debug_dma_in_start(uint32_t) {}
// Input words are added up here at the end of a transfer. Output words are counted as they are
// read, so the output hooks have nothing to do.
void mdec_debug_dma_in_end(uint32_t, uint32_t words) { mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(uint32_t) {}
void mdec_debug_dma_out_end() {}

uint32_t mdec_get_decode_count() { return g_mdec_decode_count; }

bool mdec_recently_active(uint32_t n) {
  const uint64_t now = psx_cycle_count;
  // A stamp ahead of the clock would wrap the unsigned subtraction below.
  if (now < mdec_last_color_decode_cycle) return false;
  // The window is n units plus half a unit: n of 2 gives 846720 cycles. The unit constant is
  // 64-bit, so the product is too.
  return now - mdec_last_color_decode_cycle <= n * kFrameUnitCycles + kHalfFrameCycles;
}

int64_t mdec_color_age_cycles() {
  const uint64_t now = psx_cycle_count;
  // Gives -1 both before the first colour decode and when the stamp lies ahead of the cycle count.
  if (mdec_last_color_decode_cycle == kMdecNever || mdec_last_color_decode_cycle > now) return -1;
  return static_cast<int64_t>(now - mdec_last_color_decode_cycle);
}

bool mdec_source_active() { return source_mdec_enabled != 0; }

// The fields are filled by position, so the list must follow the declaration order of
// MdecDebugState.
void mdec_debug_get_state(MdecDebugState* out) {
  if (!out) return;
  *out = MdecDebugState{mdec.command,         mdec.expected_halfwords, mdec.input_count,
                        mdec.output_size,     mdec.output_pos,         mdec.output_depth,
                        mdec.output_signed,   mdec.output_bit15,       mdec.busy,
                        mdec.input_full,      mdec.enable_dma_in,      mdec.enable_dma_out,
                        mdec.last_status,     mdec.decode_macroblocks, mdec.decode_blocks,
                        mdec.decode_stop_reason, mdec.decode_input_pos, mdec.decode_input_end,
                        mdec.dma_in_words,    mdec.dma_out_words,      mdec.dma_read_underflows};
}

// The table is indexed by event kind, so its order must match the kind numbers; a kind of 12 or
// more gives "unknown".
const char* mdec_debug_event_name(uint32_t kind) {
  static const char* const kNames[] = {"unknown",       "reset",         "ctrl_write",
                                       "cmd_begin",     "cmd_done",      "decode_done",
                                       "dma_in_start",  "dma_in_end",    "dma_out_start",
                                       "dma_out_end",   "output_drained", "read_underflow"};
  return kind < 12 ? kNames[kind] : "unknown";
}

uint64_t mdec_debug_get_event_total() { return mdec_trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MdecTraceEvent* out,
                                uint32_t max) {
  if (!out || max == 0) return 0;
  const uint64_t total = mdec_trace_seq;
  // Older events have been overwritten in the ring. With a total of 5000, the oldest left is 904.
  const uint64_t oldest = total > kMdecRingSize ? total - kMdecRingSize : 0;
  const uint64_t end = seq_hi < total ? seq_hi : total;
  uint32_t n = 0;
  // Copies from seq_lo up to but not including seq_hi, cut to what the ring still holds and to max
  // entries.
  for (uint64_t s = seq_lo > oldest ? seq_lo : oldest; s < end && n < max; ++s)
    out[n++] = s_trace_ring[s % kMdecRingSize];
  return n;
}

void mdec_debug_clear() {
  std::memset(s_trace_ring, 0, sizeof s_trace_ring);
  // Sequence numbers start again at 0, so numbers a caller kept from before no longer match.
  mdec_trace_seq = 0;
}

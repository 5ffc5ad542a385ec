// The MDEC's section of the machine snapshot: the device record, the
// parameter halfwords received so far and the whole output buffer (bytes
// already read included; `output_pos` says how far the guest got), then,
// while the source model runs, its 913-byte "SMF1" tail.
//
// Validation, prepare and read share one parser, so validation is a dry run
// of exactly what a read would install. While the source model runs, the
// tail must be one valid tail of a model of the same block cost and is
// installed with the body. The immediate model accepts a tail only as one
// complete, valid tail (it was written by a run of the source model) and
// ignores it; anything else after the body is refused.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/snapshot_cursor.h"
#include "core/psx_cycles.h"
#include "gpu/mdec.h"
#include "gpu/mdec_internal.h"
#include "gpu/mdec_source.h"

namespace {

constexpr std::size_t kMainBytes = 340;
constexpr std::size_t kTailBytes = 913;
constexpr uint32_t kMaxInputHalfwords = 0x400000;
constexpr uint32_t kMaxOutputBytes = 0x800000;
constexpr uint32_t kTagSmf1 = 0x31464D53u;  // "SMF1"

// What a section holds, parsed but not installed.
struct Staged {
  uint32_t version = 0;
  bool has_tail = false;
  MdecSourceTail tail;
  MdecState record;  // buffers unused
  int64_t colour_age = -1;
  const uint8_t* input_bytes = nullptr;  // 2 x input_count
  const uint8_t* output_bytes = nullptr;  // output_size
};

int64_t colour_age_now() {
  const uint64_t now = psx_cycle_count;
  if (mdec_last_color_decode_cycle == kMdecNever || mdec_last_color_decode_cycle > now) return -1;
  return static_cast<int64_t>(now - mdec_last_color_decode_cycle);
}

uint64_t body_bytes(uint64_t n, uint64_t s) { return kMainBytes + 2 * n + s; }

// The source model's tail: of the running model's block cost while it runs;
// of either reference cost otherwise (the tail is then ignored).
bool tail_valid(const uint8_t* p, std::size_t size, MdecSourceTail* out) {
  if (mdec_source_active()) return mdec_source_tail_parse(p, size, source_mdec.block_cycles, out);
  return mdec_source_tail_parse(p, size, 474, out) || mdec_source_tail_parse(p, size, 512, out);
}

// Parses and checks a whole section; nothing is changed.
bool parse(const void* data, std::size_t size, Staged* st) {
  if (!data || size < kMainBytes) return false;
  PstReader r = pst_reader(data, size);
  MdecState& m = st->record;
  uint32_t reserved0, reserved1, n, s;
  uint64_t age;
  if (!pst_r_u32(r, &st->version) || !pst_r_u32(r, &m.command) ||
      !pst_r_u32(r, &m.expected_halfwords) || !pst_r_u32(r, &m.last_status) ||
      !pst_r_u32(r, &m.decode_macroblocks) || !pst_r_u32(r, &m.decode_blocks) ||
      !pst_r_u32(r, &m.decode_stop_reason) || !pst_r_u32(r, &m.decode_input_pos) ||
      !pst_r_u32(r, &m.decode_input_end) || !pst_r_u32(r, &m.dma_in_words) ||
      !pst_r_u32(r, &m.dma_out_words) || !pst_r_u32(r, &m.dma_read_underflows) ||
      !pst_r_u32(r, &m.output_pos) || !pst_r_u32(r, &reserved0) || !pst_r_u32(r, &reserved1))
    return false;
  if (!pst_r_u8(r, &m.output_bit15) || !pst_r_u8(r, &m.output_signed) ||
      !pst_r_u8(r, &m.output_depth) || !pst_r_u8(r, &m.current_block) || !pst_r_u8(r, &m.busy) ||
      !pst_r_u8(r, &m.input_full) || !pst_r_u8(r, &m.enable_dma_in) ||
      !pst_r_u8(r, &m.enable_dma_out) || !pst_r_bytes(r, m.quant, sizeof m.quant))
    return false;
  for (int16_t& v : m.scale) {
    uint16_t u;
    if (!pst_r_u16(r, &u)) return false;
    v = static_cast<int16_t>(u);
  }
  if (!pst_r_u32(r, &n) || !pst_r_u32(r, &s) || !pst_r_u64(r, &age)) return false;
  if (st->version != 1 && st->version != 2) return false;
  if (n > kMaxInputHalfwords || m.expected_halfwords > kMaxInputHalfwords) return false;
  if (s > kMaxOutputBytes || s < m.output_pos) return false;
  if (size < body_bytes(n, s)) return false;
  m.input_count = n;
  m.output_size = s;
  st->colour_age = static_cast<int64_t>(age);
  if (st->version == 1 && age == 1000) st->colour_age = -1;
  const auto* bytes = static_cast<const uint8_t*>(data);
  st->input_bytes = bytes + kMainBytes;
  st->output_bytes = bytes + kMainBytes + 2 * static_cast<std::size_t>(n);
  const std::size_t body = static_cast<std::size_t>(body_bytes(n, s));
  if (size == body) return !mdec_source_active();
  st->has_tail = true;
  return tail_valid(bytes + body, size - body, &st->tail);
}

bool reserve_input_for(uint32_t halfwords) {
  // In the immediate model a buffer always exists.
  if (halfwords == 0) halfwords = 1;
  if (mdec.input_capacity >= halfwords && mdec.input) return true;
  uint32_t cap = mdec.input_capacity ? mdec.input_capacity : 256;
  while (cap < halfwords) cap *= 2;
  void* p = std::realloc(mdec.input, static_cast<std::size_t>(cap) * sizeof(int16_t));
  if (!p) return false;
  mdec.input = static_cast<int16_t*>(p);
  mdec.input_capacity = cap;
  return true;
}

bool reserve_output_for(uint32_t bytes) {
  if (bytes == 0) bytes = 4096;  // with nothing queued the buffer still exists
  if (mdec.output_capacity >= bytes && mdec.output) return true;
  uint32_t cap = mdec.output_capacity ? mdec.output_capacity : 4096;
  while (cap < bytes) cap *= 2;
  void* p = std::realloc(mdec.output, cap);
  if (!p) return false;
  mdec.output = static_cast<uint8_t*>(p);
  mdec.output_capacity = cap;
  return true;
}

bool prepare(const Staged& st) {
  const uint32_t want = st.record.input_count > st.record.expected_halfwords
                            ? st.record.input_count
                            : st.record.expected_halfwords;
  return reserve_input_for(want) && reserve_output_for(st.record.output_size);
}

}  // namespace

uint32_t mdec_snapshot_bytes() {
  const uint64_t total = body_bytes(mdec.input_count, mdec.output_size) +
                         (mdec_source_active() ? kTailBytes : 0);
  return total > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(total);
}

void mdec_snapshot_write(void* buf) {
  const uint32_t size = mdec_snapshot_bytes();
  if (!buf || size == 0) return;
  PstWriter w = pst_writer(buf, size);
  pst_w_u32(w, 2);
  for (uint32_t v : {mdec.command, mdec.expected_halfwords, mdec.last_status,
                     mdec.decode_macroblocks, mdec.decode_blocks, mdec.decode_stop_reason,
                     mdec.decode_input_pos, mdec.decode_input_end, mdec.dma_in_words,
                     mdec.dma_out_words, mdec.dma_read_underflows, mdec.output_pos, 0u, 0u})
    pst_w_u32(w, v);
  for (uint8_t v : {mdec.output_bit15, mdec.output_signed, mdec.output_depth, mdec.current_block,
                    mdec.busy, mdec.input_full, mdec.enable_dma_in, mdec.enable_dma_out})
    pst_w_u8(w, v);
  pst_w_bytes(w, mdec.quant, sizeof mdec.quant);
  for (int16_t v : mdec.scale) pst_w_u16(w, static_cast<uint16_t>(v));
  pst_w_u32(w, mdec.input_count);
  pst_w_u32(w, mdec.output_size);
  pst_w_u64(w, static_cast<uint64_t>(colour_age_now()));
  for (uint32_t i = 0; i < mdec.input_count; ++i)
    pst_w_u16(w, static_cast<uint16_t>(mdec.input[i]));
  if (mdec.output_size) pst_w_bytes(w, mdec.output, mdec.output_size);
  if (mdec_source_active()) mdec_source_tail_write(w);
}

bool mdec_snapshot_validate(const void* data, uint32_t size) {
  Staged st;
  return parse(data, size, &st);
}

bool mdec_snapshot_prepare(const void* data, uint32_t size) {
  Staged st;
  return parse(data, size, &st) && prepare(st);
}

bool mdec_snapshot_read(const void* data, uint32_t size) {
  Staged st;
  if (!parse(data, size, &st) || !prepare(st)) return false;
  for (uint32_t i = 0; i < st.record.input_count; ++i)
    mdec.input[i] = static_cast<int16_t>(st.input_bytes[2 * i] | st.input_bytes[2 * i + 1] << 8);
  if (st.record.output_size) std::memcpy(mdec.output, st.output_bytes, st.record.output_size);
  if (st.has_tail && mdec_source_active()) mdec_source_tail_install(st.tail);
  MdecState next = st.record;
  next.input = mdec.input;
  next.input_capacity = mdec.input_capacity;
  next.output = mdec.output;
  next.output_capacity = mdec.output_capacity;
  mdec = next;
  const uint64_t now = psx_cycle_count;
  if (st.colour_age < 0 || static_cast<uint64_t>(st.colour_age) > now)
    mdec_last_color_decode_cycle = kMdecNever;
  else
    mdec_last_color_decode_cycle = now - static_cast<uint64_t>(st.colour_age);
  return true;
}

// The SPU's two sections of the machine snapshot: the state section
// (registers, voices, envelopes, latches, noise, reverb, capture position,
// private voices and the mixer's clock phase) and the CD audio ring. Sound
// RAM is stored by the container beside them.
//
// A state section is 3,332 bytes, 6,476 with the private voices; the
// reference timing model adds its 2,101-byte "SPK3" part (key pending masks,
// play delays, the voices' decoder rings and the reverb's resampler) before
// the clock words. Beyond the ranges the format names, a voice's sample
// position must lie in 0..31 and its pitch counter in 0..0xFFF (what the
// mixer leaves): the interpolation indexes the voice's 32 samples with them.
// The capture position is masked to an even offset inside its 1 KiB buffers
// as it is restored.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/snapshot_cursor.h"
#include "core/crc32.h"
#include "core/psx_cycles.h"
#include "cdrom/spu.h"
#include "cdrom/spu_internal.h"

// Packs the live SPU variables into a flat byte record and loads them back. Writer and parser walk
// the same fields in the same order, and since the fields carry no tags, a change on one side
// needs the same change on the other and in the size constants. Restoring runs the parser twice,
// first as a dry check and then storing, so a rejected section leaves the running state alone. The
// CD ring travels separately with its own length rule, and the digests are taken over a freshly
// written state section.
int g_spu_cd_restored = 0;

using namespace spu;

namespace {

// The state section's layout: the base, then the private voices and the
// reference model's part when present, then the clock words.
struct SpuSnapshot {
  // Adds up as 512 bytes of registers, 24 voice records of 114 (2,736), 64 bytes of latches,
  // noise, reverb, capture and main sweep state, and 20 bytes of clock words: 3,332.
  static constexpr std::size_t kBaseBytes = 3332;
  // 24 private voices at 131 bytes: eight 16-bit registers (16), one mode byte and a 114-byte
  // voice record.
  static constexpr std::size_t kPrivateBytes = 3144;
  // 36 bytes of magic, pending masks and play delays, then 24 decoders of 70 bytes (a 32-sample
  // ring and six single bytes), then 385 for the reverb resampler's 128 input samples, 64 output
  // samples and position.
  static constexpr std::size_t kReferenceBytes = 2101;
  // Five words (20), 31 samples (62) and 32 bytes of position, history, envelope and sweep fields.
  // A field added to emit_voice changes this and the sums built on it.
  static constexpr std::size_t kVoiceRecordBytes = 114;
  static constexpr std::size_t kHardwareVoicesEnd = 512 + 24 * kVoiceRecordBytes;  // 3248
};
// The CD audio ring section: a frame count, then the frames oldest first.
struct SpuCdRingSnapshot {
  // Upper bound on the frame count a section may claim; at 4 bytes a frame plus the count word,
  // the largest accepted section is 1,411,204 bytes.
  static constexpr uint32_t kMaxFrames = 352800;
};

constexpr std::size_t kBaseBytes = SpuSnapshot::kBaseBytes;
constexpr std::size_t kPrivateBytes = SpuSnapshot::kPrivateBytes;
constexpr std::size_t kReferenceBytes = SpuSnapshot::kReferenceBytes;
constexpr std::size_t kHardwareVoicesEnd = SpuSnapshot::kHardwareVoicesEnd;
constexpr uint32_t kMaxCdRingFrames = SpuCdRingSnapshot::kMaxFrames;
constexpr uint8_t kReferenceMagic[4] = {'S', 'P', 'K', '3'};

bool reference_model() { return source_key_timing; }

// Gives four distinct sizes: 3,332 or 6,476 bytes without the reference part, 5,433 or 8,577 with
// it. The parser relies on this, telling from the length alone whether private voices are present.
std::size_t size_for(bool private_voices) {
  return kBaseBytes + (private_voices ? kPrivateBytes : 0) +
         (reference_model() ? kReferenceBytes : 0);
}

// Signed fields go out as their two's complement bit patterns, so a sample of -2 is stored as
// 0xFFFE and r_i16 turns it back into -2.
void emit_voice(PstWriter& w, const SpuVoice& v, const SpuSweepEnv& left, const SpuSweepEnv& right) {
  pst_w_u32(w, static_cast<uint32_t>(v.active));
  pst_w_u32(w, v.addr);
  pst_w_u32(w, v.repeat_addr);
  pst_w_u32(w, v.bank);
  pst_w_u32(w, v.next_bank);
  // The record holds 31 samples; parse_voice starts from a fresh SpuVoice, so an entry beyond
  // these comes back with its initial value.
  for (int i = 0; i < 31; ++i) pst_w_u16(w, static_cast<uint16_t>(v.buf[i]));
  pst_w_u32(w, static_cast<uint32_t>(v.pos));
  pst_w_u32(w, v.counter);
  pst_w_u16(w, static_cast<uint16_t>(v.hist1));
  pst_w_u16(w, static_cast<uint16_t>(v.hist2));
  pst_w_u8(w, v.flags);
  pst_w_u16(w, static_cast<uint16_t>(v.env_level));
  pst_w_u32(w, v.env_counter);
  pst_w_u8(w, v.env_phase);
  pst_w_u16(w, static_cast<uint16_t>(left.level));
  pst_w_u32(w, left.counter);
  pst_w_u16(w, static_cast<uint16_t>(right.level));
  pst_w_u32(w, right.counter);
}

void emit_reference(PstWriter& w) {
  pst_w_bytes(w, kReferenceMagic, sizeof kReferenceMagic);
  pst_w_u32(w, source_key_on_pending);
  pst_w_u32(w, source_key_off_pending);
  pst_w_bytes(w, source_play_delay, sizeof source_play_delay);
  for (const SpuSourceDecode& d : source_decode) {
    for (int16_t v : d.ring) pst_w_u16(w, static_cast<uint16_t>(v));
    // The order in this list is the stored order, and parse_reference reads the six bytes back in
    // the same sequence.
    for (uint8_t b : {d.read_pos, d.write_pos, d.count, d.shift, d.filter, d.repeat_written}) pst_w_u8(w, b);
  }
  for (int16_t v : src_rvb_in) pst_w_u16(w, static_cast<uint16_t>(v));
  for (int16_t v : src_rvb_out) pst_w_u16(w, static_cast<uint16_t>(v));
  pst_w_u8(w, src_rvb_pos);
}

bool r_i16(PstReader& r, int16_t* out) {
  uint16_t v;
  if (!pst_r_u16(r, &v)) return false;
  *out = static_cast<int16_t>(v);
  return true;
}

bool r_i32(PstReader& r, int32_t* out) {
  uint32_t v;
  if (!pst_r_u32(r, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// One voice record, checked as it is read; false at the first short or
// out-of-range field.
bool parse_voice(PstReader& r, SpuVoice* v, SpuSweepEnv* left, SpuSweepEnv* right) {
  // Fields are gathered in locals and copied out after the last check, so a bad record leaves the
  // destinations as they were. Null destinations make the call a pure check that still moves the
  // reader past the record.
  SpuVoice next{};
  if (!r_i32(r, &next.active) || !pst_r_u32(r, &next.addr) || !pst_r_u32(r, &next.repeat_addr) ||
      !pst_r_u32(r, &next.bank) || !pst_r_u32(r, &next.next_bank))
    return false;
  for (int i = 0; i < 31; ++i)
    if (!r_i16(r, &next.buf[i])) return false;
  SpuSweepEnv l{}, rr{};
  if (!r_i32(r, &next.pos) || !pst_r_u32(r, &next.counter) || !r_i16(r, &next.hist1) ||
      !r_i16(r, &next.hist2) || !pst_r_u8(r, &next.flags) || !r_i16(r, &next.env_level) ||
      !pst_r_u32(r, &next.env_counter) || !pst_r_u8(r, &next.env_phase) || !r_i16(r, &l.level) ||
      !pst_r_u32(r, &l.counter) || !r_i16(r, &rr.level) || !pst_r_u32(r, &rr.counter))
    return false;
  if (next.bank > 31 || next.next_bank > 31) return false;
  // The position is stored as an unsigned word but read as signed: 0xFFFFFFFF becomes -1, which
  // the test below zero catches before it could be used as an index.
  if (next.pos < 0 || next.pos > 31 || next.counter > 0xFFFu) return false;
  if (v) *v = next;
  if (left) *left = l;
  if (right) *right = rr;
  return true;
}

// The reference model's part, checked whole before any of it lands.
bool parse_reference(PstReader& r, bool apply) {
  uint8_t magic[4];
  uint32_t on, off;
  uint8_t delays[kHardwareVoices];
  // Static scratch space that is refilled on each call; its contents mean nothing until the whole
  // part has passed.
  static SpuSourceDecode decode[kHardwareVoices];
  int16_t in[128], out[64];
  uint8_t pos;
  // Both masks have one bit per hardware voice, so bit 24 and above must be clear: 0x00FFFFFF
  // passes and 0x01000000 is refused.
  if (!pst_r_bytes(r, magic, sizeof magic) || std::memcmp(magic, kReferenceMagic, sizeof magic) != 0 ||
      !pst_r_u32(r, &on) || !pst_r_u32(r, &off) || on >= (1u << 24) || off >= (1u << 24) ||
      !pst_r_bytes(r, delays, sizeof delays))
    return false;
  for (uint8_t d : delays)
    if (d > 4) return false;
  for (SpuSourceDecode& d : decode) {
    for (int16_t& v : d.ring)
      if (!r_i16(r, &v)) return false;
    if (!pst_r_u8(r, &d.read_pos) || !pst_r_u8(r, &d.write_pos) || !pst_r_u8(r, &d.count) ||
        !pst_r_u8(r, &d.shift) || !pst_r_u8(r, &d.filter) || !pst_r_u8(r, &d.repeat_written))
      return false;
    // The two positions index the 32-entry ring and must stay below 32. The remaining limits are
    // those of the stored fields, with repeat_written a plain 0 or 1.
    if (d.read_pos >= 32 || d.write_pos >= 32 || d.count > 14 || d.shift > 15 || d.filter > 15 ||
        d.repeat_written > 1)
      return false;
  }
  for (int16_t& v : in)
    if (!r_i16(r, &v)) return false;
  for (int16_t& v : out)
    if (!r_i16(r, &v)) return false;
  if (!pst_r_u8(r, &pos) || pos >= 64) return false;
  if (apply) {
    source_key_on_pending = on;
    source_key_off_pending = off;
    std::memcpy(source_play_delay, delays, sizeof delays);
    std::memcpy(source_decode, decode, sizeof decode);
    std::memcpy(src_rvb_in, in, sizeof in);
    std::memcpy(src_rvb_out, out, sizeof out);
    src_rvb_pos = pos;
  }
  return true;
}

// The whole section through one reader. With `apply` false nothing is
// changed (validation); with it true each field lands as it is read (the
// caller has validated first, so a well-formed buffer is read whole).
bool parse(const void* data, std::size_t size, bool apply) {
  if (!data) return false;
  const bool with_private = size == size_for(true);
  // The length must match exactly for the timing model in use now, so a section written under the
  // other model is refused here. This also guarantees that the reads at size - 20 and size - 12
  // below stay inside the buffer.
  if (size != size_for(false) && !with_private) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The clock words at the end, checked before anything is read.
  uint64_t carry = 0;
  uint32_t phase = 0;
  {
    // The last 20 bytes are the event cycle (8), the carry (8) and the clock phase (4). Reading
    // them from the end avoids having to know which optional parts come before them.
    PstReader tail = pst_reader(bytes + size - 12, 12);
    pst_r_u64(tail, &carry);
    pst_r_u32(tail, &phase);
    uint64_t event_cycle;
    PstReader ev = pst_reader(bytes + size - 20, 8);
    pst_r_u64(ev, &event_cycle);
    // Carry and phase are both remainders within one output frame, so a value of a whole frame or
    // more is refused. The event cycle is an absolute count and has no range check.
    if (phase >= kCyclesPerFrame || carry >= kCyclesPerFrame) return false;
    if (apply) {
      s_sample_event_cycle = event_cycle;
      s_sample_cycle_carry = carry;
    }
  }

  PstReader r = pst_reader(data, size);
  uint16_t regs[256];
  for (uint16_t& v : regs)
    if (!pst_r_u16(r, &v)) return false;
  // A plain copy into the register array: no register write handling runs, so the latches and
  // voices that such writes would affect are restored from their own fields.
  if (apply) std::memcpy(spu_regs, regs, sizeof regs);
  for (int v = 0; v < kHardwareVoices; ++v) {
    if (!parse_voice(r, apply ? &voices[v] : nullptr, apply ? &sweep_voice_env[2 * v] : nullptr,
                     apply ? &sweep_voice_env[2 * v + 1] : nullptr))
      return false;
  }
  uint32_t t_addr, kon_count, endx, kon, koff, n_timer, r_cur, cap;
  uint8_t irq, r_phase;
  uint16_t lfsr;
  int32_t hold_l, hold_r, out_l, out_r;
  SpuSweepEnv main_l{}, main_r{};
  if (!pst_r_u32(r, &t_addr) || !pst_r_u32(r, &kon_count) || !pst_r_u32(r, &endx) ||
      !pst_r_u32(r, &kon) || !pst_r_u32(r, &koff) || !pst_r_u8(r, &irq) || !pst_r_u16(r, &lfsr) ||
      !pst_r_u32(r, &n_timer) || !pst_r_u32(r, &r_cur) || !pst_r_u8(r, &r_phase) ||
      !r_i32(r, &hold_l) || !r_i32(r, &hold_r) || !r_i32(r, &out_l) || !r_i32(r, &out_r) ||
      !pst_r_u32(r, &cap) || !r_i16(r, &main_l.level) || !pst_r_u32(r, &main_l.counter) ||
      !r_i16(r, &main_r.level) || !pst_r_u32(r, &main_r.counter))
    return false;
  if (apply) {
    transfer_addr = t_addr;
    key_on_count = kon_count;
    endx_latch = endx;
    kon_latch = kon;
    koff_latch = koff;
    irq_flag = irq;
    noise_lfsr = lfsr;
    noise_timer = n_timer;
    rev_cur = r_cur;
    rev_phase = r_phase;
    rev_in_hold_l = hold_l;
    rev_in_hold_r = hold_r;
    rev_out_l = out_l;
    rev_out_r = out_r;
    // For example, a stored 0x403 becomes 0x002.
    capture_pos = cap & 0x3FEu;  // an even offset inside the 1 KiB buffers, as the mixer keeps it
    sweep_main_env[0] = main_l;
    sweep_main_env[1] = main_r;
  }
  if (with_private) {
    for (int p = 0; p < kHardwareVoices; ++p) {
      uint16_t pregs[8];
      uint8_t mode;
      for (uint16_t& v : pregs)
        if (!pst_r_u16(r, &v)) return false;
      if (!pst_r_u8(r, &mode) || mode > 3) return false;
      // Private voice p sits behind the hardware voices in the shared arrays: p = 0 is voice 24,
      // with its left and right sweeps at entries 48 and 49.
      const int v = kHardwareVoices + p;
      if (!parse_voice(r, apply ? &voices[v] : nullptr, apply ? &sweep_voice_env[2 * v] : nullptr,
                       apply ? &sweep_voice_env[2 * v + 1] : nullptr))
        return false;
      if (apply) {
        std::memcpy(private_regs[p], pregs, sizeof pregs);
        private_modes[p] = mode;
      }
    }
  }
  if (reference_model() && !parse_reference(r, apply)) return false;
  // The main reader must stop exactly at the 20 bytes of clock words already taken from the tail;
  // another remainder means that the layout and the size constants disagree.
  return pst_r_remaining(r) == 20;
}

}  // namespace

uint32_t spu_snapshot_bytes() { return static_cast<uint32_t>(size_for(private_enabled != 0)); }

// Adds the reference part's size when that model is off, so both cases compare against the same
// two totals: 3,332 + 2,101 = 5,433 matches the first. Either private voice setting is accepted,
// whatever is enabled now, and the contents are not looked at.
bool spu_snapshot_len_ok(uint32_t length) {
  const uint32_t adjusted = length + (reference_model() ? 0 : kReferenceBytes);
  return adjusted == kBaseBytes + kReferenceBytes ||
         adjusted == kBaseBytes + kReferenceBytes + kPrivateBytes;
}

void spu_snapshot_write(void* buf) {
  // Brings the mixer up to the current cycle before any field is read, so that the voices, latches
  // and clock words describe the same moment.
  spu_catch_up();
  const bool with_private = private_enabled != 0;
  const std::size_t size = size_for(with_private);
  // The buffer must hold spu_snapshot_bytes() bytes as given for the current private voice setting
  // and timing model.
  PstWriter w = buf ? pst_writer(buf, size) : pst_counter();
  for (uint16_t v : spu_regs) pst_w_u16(w, v);
  for (int v = 0; v < kHardwareVoices; ++v)
    emit_voice(w, voices[v], sweep_voice_env[2 * v], sweep_voice_env[2 * v + 1]);
  pst_w_u32(w, transfer_addr);
  pst_w_u32(w, key_on_count);
  pst_w_u32(w, endx_latch);
  pst_w_u32(w, kon_latch);
  pst_w_u32(w, koff_latch);
  pst_w_u8(w, irq_flag);
  pst_w_u16(w, noise_lfsr);
  pst_w_u32(w, noise_timer);
  pst_w_u32(w, rev_cur);
  pst_w_u8(w, rev_phase);
  pst_w_u32(w, static_cast<uint32_t>(rev_in_hold_l));
  pst_w_u32(w, static_cast<uint32_t>(rev_in_hold_r));
  pst_w_u32(w, static_cast<uint32_t>(rev_out_l));
  pst_w_u32(w, static_cast<uint32_t>(rev_out_r));
  pst_w_u32(w, capture_pos);
  for (const SpuSweepEnv& e : sweep_main_env) {
    pst_w_u16(w, static_cast<uint16_t>(e.level));
    pst_w_u32(w, e.counter);
  }
  if (with_private) {
    for (int p = 0; p < kHardwareVoices; ++p) {
      for (uint16_t v : private_regs[p]) pst_w_u16(w, v);
      pst_w_u8(w, private_modes[p]);
      const int v = kHardwareVoices + p;
      emit_voice(w, voices[v], sweep_voice_env[2 * v], sweep_voice_env[2 * v + 1]);
    }
  }
  if (reference_model()) emit_reference(w);
  pst_w_u64(w, s_sample_event_cycle);
  pst_w_u64(w, s_sample_cycle_carry);
  const uint64_t now = psx_get_cycle_count();
  // Stores how far the SPU clock trails the CPU's cycle count instead of its absolute value; an
  // unset clock, or one ahead of the count, gives 0. The cap at one cycle under a frame keeps the
  // word within what parse accepts.
  const uint64_t behind = s_clock_valid && now >= s_clock ? now - s_clock : 0;
  pst_w_u32(w, static_cast<uint32_t>(behind < kCyclesPerFrame ? behind : kCyclesPerFrame - 1));
}

bool spu_snapshot_validate(const void* data, uint32_t size) { return parse(data, size, false); }

bool spu_snapshot_read(const void* data, uint32_t size) {
  // This dry pass has to come first, because the storing pass writes fields as it goes and a
  // failure halfway would leave a mix of old and new state.
  if (!parse(data, size, false)) return false;
  const bool with_private = size == size_for(true);
  if (!with_private) {
    // The snapshot had no private voices: whatever plays on them now stops.
    for (int v = kHardwareVoices; v < kAllVoices; ++v) {
      voices[v] = SpuVoice{};
      sweep_voice_env[2 * v] = SpuSweepEnv{};
      sweep_voice_env[2 * v + 1] = SpuSweepEnv{};
    }
    std::memset(private_regs, 0, sizeof private_regs);
    std::memset(private_modes, 0, sizeof private_modes);
  }
  private_enabled = with_private ? 1 : 0;
  if (!parse(data, size, true)) return false;
  uint32_t phase = 0;
  PstReader tail = pst_reader(static_cast<const uint8_t*>(data) + size - 4, 4);
  pst_r_u32(tail, &phase);
  const uint64_t now = psx_get_cycle_count();
  // Rebuilds the clock with the same lag against the present cycle count: with a phase of 5 and a
  // count of 1,000, the clock becomes 995. A count smaller than the phase would wrap below zero,
  // so the clock then starts at the count itself.
  s_clock = now >= phase ? now - phase : now;
  s_clock_valid = 1;
  // Comes after the new state and clock are in place, on the success path alone.
  spu_output_flush();
  return true;
}

uint32_t spu_cd_snapshot_bytes() { return 4 + 4 * cd_frame_count; }

void spu_cd_snapshot_write(void* buf) {
  if (!buf) return;
  PstWriter w = pst_writer(buf, spu_cd_snapshot_bytes());
  pst_w_u32(w, cd_frame_count);
  for (uint32_t i = 0; i < cd_frame_count; ++i) {
    // Unrolls the ring from its oldest frame: with the read position on the last slot and three
    // frames held, the slots visited are the last, 0 and 1.
    const uint32_t at = (cd_read_pos + i) % kSpuCdRingFrames;
    pst_w_u16(w, static_cast<uint16_t>(cd_ring[2 * at]));
    pst_w_u16(w, static_cast<uint16_t>(cd_ring[2 * at + 1]));
  }
}

bool spu_cd_snapshot_validate(const void* data, uint32_t size) {
  if (!data || size < 4) return false;
  PstReader r = pst_reader(data, size);
  uint32_t count = 0;
  pst_r_u32(r, &count);
  // The length must agree exactly with the count: three frames need 16 bytes, and an empty ring is
  // a valid section of 4.
  return count <= kMaxCdRingFrames && size == 4 + 4ull * count;
}

bool spu_cd_snapshot_read(const void* data, uint32_t size) {
  if (!spu_cd_snapshot_validate(data, size)) return false;
  PstReader r = pst_reader(data, size);
  uint32_t count = 0;
  pst_r_u32(r, &count);
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t left = 0, right = 0;
    pst_r_u16(r, &left);
    pst_r_u16(r, &right);
    cd_ring[2 * i] = static_cast<int16_t>(left);
    cd_ring[2 * i + 1] = static_cast<int16_t>(right);
  }
  // The frames were laid down from slot 0, so reading restarts there whatever the position was
  // when saved. The write position follows the last frame, and the modulo brings it to 0 when the
  // count equals the ring size.
  cd_read_pos = 0;
  cd_frame_count = count;
  cd_write_pos = count % kSpuCdRingFrames;
  g_spu_cd_restored = 1;
  return true;
}

// Catches the SPU up through spu_snapshot_write, so taking digests also advances the mixer. On a
// null argument or a failed allocation, the caller's structure is left unchanged.
void spu_snapshot_part_digests(SpuSnapshotDigests* out) {
  if (!out) return;
  static uint8_t* s_buf = nullptr;
  static uint32_t s_cap = 0;
  const uint32_t size = spu_snapshot_bytes();
  if (size > s_cap) {
    // The result goes to a separate pointer because a failed realloc keeps the old block, which
    // s_buf must still refer to. The buffer is kept between calls and grows when a larger section
    // is needed.
    auto* grown = static_cast<uint8_t*>(std::realloc(s_buf, size));
    if (!grown) return;
    s_buf = grown;
    s_cap = size;
  }
  spu_snapshot_write(s_buf);
  const auto crc = [](const uint8_t* p, std::size_t n) {
    return crc32_update(0xFFFFFFFFu, p, n) ^ 0xFFFFFFFFu;
  };
  out->registers = crc(s_buf, 512);
  out->voices = crc(s_buf + 512, kHardwareVoicesEnd - 512);
  // Covers bytes 3,248 to the end, including private voices, the reference part and the clock
  // words, so this digest can differ through timing alone while the other two agree.
  out->rest = crc(s_buf + kHardwareVoicesEnd, size - kHardwareVoicesEnd);
}

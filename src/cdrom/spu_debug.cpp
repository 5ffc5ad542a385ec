// The SPU's event ring (key on and off, block ends, interrupts) and its
// state views for the debug server.
#include "cdrom/spu_debug.h"

#include <algorithm>
#include <cstring>

#include "base/zero_pages.h"
#include "cdrom/audio_trace.h"
#include "cdrom/spu_internal.h"
#include "core/psx_links.h"

namespace spu {
namespace {

// Records SPU events in a fixed ring that overwrites its oldest entries, and copies the live SPU
// state into plain structs for display. Recording stamps each event with a sequence number, the
// host frame and the voice's registers of that moment, so later register writes don't alter it.
// The state views only read the mixer's variables, and they clear the whole output struct before
// filling it.
SpuEvent s_events[kSpuEvents];
const psx::FillingStorage kEventStorage(s_events, sizeof s_events);
// The next slot is this count modulo kSpuEvents. It moves and resets together with s_event_seq,
// which spu_event_get relies on when it subtracts a count limited by the one from the other.
uint64_t s_event_idx = 0;
uint64_t s_event_seq = 0;

// Answers 0 while the host has linked no frame counter, and keeps only the low 32 bits of the
// count.
uint32_t frame_now() {
  const uint64_t* frames = g_psx_links.host->s_frame_count;
  return frames ? static_cast<uint32_t>(*frames) : 0;
}

uint32_t active_mask() {
  uint32_t mask = 0;
  for (int v = 0; v < kHardwareVoices; ++v)
    if (voices[v].active) mask |= 1u << v;
  return mask;
}

}  // namespace
}  // namespace spu

using namespace spu;

void spu_event_record(uint32_t kind, uint32_t voice, uint32_t value) {
  SpuEvent& e = s_events[s_event_idx % kSpuEvents];
  e.seq = s_event_seq;
  e.frame = frame_now();
  e.kind = static_cast<uint8_t>(kind);
  e.voice = static_cast<uint8_t>(voice);
  e.value = value;
  // A number outside the voice range has no registers to read, so those fields become 0.
  if (voice < static_cast<uint32_t>(kAllVoices)) {
    const uint16_t* regs = voice_regs(static_cast<int>(voice));
    e.pitch = regs[kVoicePitch];
    e.adsr_lo = regs[kVoiceAdsrLo];
    e.adsr_hi = regs[kVoiceAdsrHi];
    e.vol_l = regs[kVoiceVolL];
    e.vol_r = regs[kVoiceVolR];
  } else {
    e.pitch = e.adsr_lo = e.adsr_hi = e.vol_l = e.vol_r = 0;
  }
  ++s_event_idx;
  ++s_event_seq;
}

// Counts events since the last reset, including those the ring has already overwritten.
uint64_t spu_event_total() { return s_event_seq; }

// Answers the newest events, oldest of them first: with 10 recorded and n = 3, first is 7 and
// events 7, 8 and 9 are copied.
uint32_t spu_event_get(SpuEvent* out, uint32_t n) {
  if (!out || n == 0) return 0;
  const uint64_t count = std::min<uint64_t>({n, s_event_seq, kSpuEvents});
  const uint64_t first = s_event_idx - count;
  for (uint64_t i = 0; i < count; ++i) out[i] = s_events[(first + i) % kSpuEvents];
  return static_cast<uint32_t>(count);
}

// Sequence numbers start again at 0, so a reader that remembers the last one it saw must start
// over too.
void spu_event_reset() {
  // Only records written since the last reset can be non-zero.
  const uint64_t used = std::min<uint64_t>(s_event_idx, kSpuEvents);
  std::memset(static_cast<void*>(s_events), 0, static_cast<size_t>(used) * sizeof(SpuEvent));
  s_event_idx = 0;
  s_event_seq = 0;
}

void spu_debug_info(SpuDebugInfo* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  out->spucnt = spu_regs[kRegSpucnt];
  out->active_mask = active_mask();
  // Halving brings the level back to register scale: a fixed 0x3FFF is 0x7FFE as an effective
  // volume and shows as 0x3FFF.
  out->main_vol_l = static_cast<int16_t>(effective_volume(spu_regs[kRegMainVolL], sweep_main_env[0]) >> 1);
  out->main_vol_r = static_cast<int16_t>(effective_volume(spu_regs[kRegMainVolR], sweep_main_env[1]) >> 1);
  out->cd_vol_l = spu_regs[kRegCdVolL];
  out->cd_vol_r = spu_regs[kRegCdVolR];
  out->key_on_count = key_on_count;
  out->render_frames = render_frames;
  out->nonzero_frames = nonzero_frames;
  out->last_peak = last_peak;
  out->peak = peak;
  out->cd_frame_count = cd_frame_count;
  out->cd_push_frames = cd_push_frames;
  out->cd_overflow_frames = cd_overflow_frames;
  out->cd_underflow_frames = cd_underflow_frames;
}

void spu_get_voice_state(uint32_t voice, SpuVoiceState* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  if (voice >= static_cast<uint32_t>(kHardwareVoices)) return;
  const SpuVoice& v = voices[voice];
  // Each voice has eight 16-bit registers in a row, so voice 3 starts at index 24.
  const uint16_t* regs = &spu_regs[8 * voice];
  out->active = v.active;
  out->vol_l = regs[kVoiceVolL];
  out->vol_r = regs[kVoiceVolR];
  out->pitch = regs[kVoicePitch];
  out->start = regs[kVoiceStart];
  out->adsr_lo = regs[kVoiceAdsrLo];
  out->adsr_hi = regs[kVoiceAdsrHi];
  out->repeat = regs[kVoiceRepeat];
  out->addr = v.addr;
  out->repeat_addr = v.repeat_addr;
  out->flags = v.flags;
  out->pos = static_cast<uint8_t>(v.pos);
  out->counter = static_cast<uint16_t>(v.counter);
  out->env_level = static_cast<uint16_t>(v.env_level);
  out->env_phase = v.env_phase;
  // Sweep states lie in left, right pairs: voice 3 uses entries 6 and 7.
  out->eff_vol_l = effective_volume(regs[kVoiceVolL], sweep_voice_env[2 * voice]);
  out->eff_vol_r = effective_volume(regs[kVoiceVolR], sweep_voice_env[2 * voice + 1]);
}

void spu_get_global_state(SpuGlobalState* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  out->spucnt = spu_regs[kRegSpucnt];
  out->main_vol_l = spu_regs[kRegMainVolL];
  out->main_vol_r = spu_regs[kRegMainVolR];
  out->kon_latch = kon_latch & 0xFFFFFFu;
  out->koff_latch = koff_latch & 0xFFFFFFu;
  // The low register holds voices 0 to 15 and the high one continues at bit 16, so bit 0 of the
  // high register is voice 16.
  out->pmon = spu_regs[kRegPmonLo] | (uint32_t{spu_regs[kRegPmonHi]} << 16);
  out->non = spu_regs[kRegNonLo] | (uint32_t{spu_regs[kRegNonHi]} << 16);
  out->eon = spu_regs[kRegEonLo] | (uint32_t{spu_regs[kRegEonHi]} << 16);
  out->endx = endx_latch & 0xFFFFFFu;
  out->active_mask = active_mask();
  out->irq_flag = irq_flag;
  out->reverb_enable = static_cast<uint16_t>((spu_regs[kRegSpucnt] >> 7) & 1u);
  // The register counts 8-byte units: 0x0200 is byte address 0x1000.
  out->irq_address = uint32_t{spu_regs[kRegIrqAddr]} * 8u;
  out->reverb_base = uint32_t{spu_regs[kRegRevBase]} * 8u;
  out->rev_cur = rev_cur;
  out->capture_pos = capture_pos;
  out->noise_lfsr = noise_lfsr;
  for (int v = 0; v < kHardwareVoices; ++v) {
    // Bit 15 of a volume register selects sweep mode.
    if (spu_regs[8 * v + kVoiceVolL] & 0x8000u) out->sweep_mask_l |= 1u << v;
    if (spu_regs[8 * v + kVoiceVolR] & 0x8000u) out->sweep_mask_r |= 1u << v;
  }
  out->main_sweep = ((spu_regs[kRegMainVolL] >> 15) & 1u) | (((spu_regs[kRegMainVolR] >> 15) & 1u) << 1);
}

// Sound processor and audio commands: the SPU's registers, voices, sound RAM
// and voice-event ring, the audio trace's taps and event ring, and the host
// output statistics. Failures answer under "err" (the sound tools' key).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cdrom/audio_trace.h"
#include "cdrom/spu.h"
#include "cdrom/spu_debug.h"
#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"

namespace {

using namespace dbgring;

// The text goes into the JSON unescaped, so callers must pass literals without quotes or
// backslashes.
void err_reply(int id, const char* text) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// The position in the table is the event kind, so the order matters: 3 gives END_STOP, while 0 and
// anything from 6 up give "?".
const char* voice_event_name(uint32_t kind) {
  static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Indexed by kind like the table above, with its own numbering: 7 gives CD_PUSH, and 11 or more
// gives "?".
const char* audio_event_name(uint32_t kind) {
  static const char* const kNames[] = {"?",      "REG",     "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                       "UNMUTE", "CD_PUSH", "DMA", "XA_ZERO", "SINK_DROP"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Merges two snapshots into one reply: the counters and volumes come from SpuDebugInfo, the voice
// masks, interrupt, reverb, noise and sweep state from SpuGlobalState. The CD volumes are narrowed
// to signed 16 bits, so a low half of 0x8000 prints as -32768. reverb_on is bit 7 of the control
// register: 0xC080 gives 1, 0xC000 gives 0.
void handle_spu_status(int id, const char*) {
  SpuDebugInfo d{};
  spu_debug_info(&d);
  SpuGlobalState g{};
  spu_get_global_state(&g);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
      "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
      "\"last_peak\":%u,\"peak\":%u,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
      "\"cd_underflow_frames\":%llu,\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
      "\"irq_flag\":%u,\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\","
      "\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\","
      "\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
      id, d.spucnt & 0xFFFFu, d.active_mask, d.main_vol_l, d.main_vol_r, static_cast<int16_t>(d.cd_vol_l),
      static_cast<int16_t>(d.cd_vol_r), d.key_on_count, ull(d.render_frames), ull(d.nonzero_frames), d.last_peak,
      d.peak, d.cd_frame_count, ull(d.cd_push_frames), ull(d.cd_overflow_frames), ull(d.cd_underflow_frames),
      g.pmon, g.non, g.eon, g.endx, g.irq_flag, g.irq_address, (d.spucnt >> 7) & 1u, g.reverb_base, g.rev_cur,
      g.capture_pos, g.noise_lfsr, g.sweep_mask_l, g.sweep_mask_r, g.main_sweep);
}

// Sends the global registers once and then one object per voice. Unlike spu_status, the main
// volumes here are the raw register values in hex.
void handle_spu_voices(int id, const char*) {
  SpuGlobalState g{};
  spu_get_global_state(&g);
  DebugReplyText r(16384);
  r.add("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
        "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"noise_lfsr\":\"0x%04X\","
        "\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
        id, g.spucnt, g.main_vol_l, g.main_vol_r, g.kon_latch, g.koff_latch, g.pmon, g.non, g.eon, g.noise_lfsr,
        g.endx, g.active_mask);
  // The SPU has 24 voices, which is also why the masks above print as six hex digits, one bit per
  // voice.
  for (uint32_t v = 0; v < 24; ++v) {
    SpuVoiceState s{};
    spu_get_voice_state(v, &s);
    // start and loop are kept in units of 8 bytes and multiplied into byte addresses: 0x0200
    // prints as 0x01000, and the largest value, 0xFFFF, as 0x7FFF8. cur_addr and repeat_addr are
    // printed as they are held, without scaling.
    r.add("%s{\"v\":%u,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
          "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
          "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,"
          "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
          v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, uint32_t{s.start} * 8u, uint32_t{s.repeat} * 8u,
          s.adsr_lo, s.adsr_hi, s.addr, s.repeat_addr, s.flags, s.pos, s.counter, s.env_level, s.env_phase,
          s.eff_vol_l, s.eff_vol_r);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_spu_ram(int id, const char* request) {
  const int addr = json_get_int(request, "addr", 0);
  // The upper bound passed here is the size of the buffer below; raising one means raising the
  // other.
  const int len = count_key(request, "len", 16, 1, 4096);
  uint8_t bytes[4096];
  // A negative address is caught before the cast to unsigned and copies nothing, so the reply has
  // len 0 and an empty hex string. len reports the bytes copied, not the number asked for.
  const uint32_t copied =
      addr < 0 ? 0 : spu_ram_peek(static_cast<uint32_t>(addr), bytes, static_cast<uint32_t>(len));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id,
                        static_cast<uint32_t>(addr), copied, hex_bytes(bytes, copied, true).c_str());
}

void handle_spu_events(int id, const char* request) {
  const int count = count_key(request, "count", 256, 1, 4096);
  std::vector<SpuEvent> events;
  DebugReplyText r;
  // Both buffers are obtained before any event is read, and a failed allocation becomes an error
  // reply instead of an exception leaving the handler. The text reserve allows 256 bytes an event
  // plus one share for the header: 256 events reserve 65,792 bytes.
  try {
    events.resize(static_cast<size_t>(count));
    r.text.reserve((static_cast<size_t>(count) + 1) * 256);
  } catch (...) {
    return err_reply(id, "alloc");
  }
  // n is the number of events delivered and bounds the loop; entries of the vector past it hold no
  // event.
  const uint32_t n = spu_event_get(events.data(), static_cast<uint32_t>(count));
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(spu_event_total()), n);
  for (uint32_t i = 0; i < n; ++i) {
    const SpuEvent& e = events[i];
    r.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
          "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
          i ? "," : "", ull(e.seq), e.frame, voice_event_name(e.kind), e.voice, e.pitch, e.value, e.adsr_lo,
          e.adsr_hi, e.vol_l, e.vol_r);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_spu_events_reset(int id, const char*) {
  spu_event_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Joins three sources: the audio trace's taps and counters, the host output's figures when a host
// is linked, and the SPU's own output queue.
void handle_audio_stats(int id, const char*) {
  // The names are matched to the trace's tap numbers by position, 0 to 2.
  static const char* const kTaps[3] = {"spu_out", "cd_in", "host"};
  AudioTraceStats s{};
  audio_trace_get_stats(&s);
  std::string taps;
  for (uint32_t t = 0; t < 3; ++t) {
    // Large enough for the worst case: three 20-digit counts, the peak, the rate and the fixed
    // text stay under 200 characters, so an item is not cut short.
    char item[256];
    std::snprintf(item, sizeof item,
                  "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                  t ? "," : "", kTaps[t], ull(s.tap_total[t]), ull(s.tap_nonzero[t]), ull(s.tap_loud[t]),
                  s.tap_max[t], audio_trace_tap_rate(t));
    taps += item;
  }
  double fill_ms = 0, target_ms = 0, correction = 0;
  uint64_t underruns = 0, drops = 0;
  // These are the answers when no host hook is set: active 0, zero rates and fills, and a mode
  // that reads "legacy-push" because legacy starts at 1.
  int32_t legacy = 1, host_rate = 0, active = 0;
  if (debug_host_link().audio_out_stats)
    active = debug_host_link().audio_out_stats(&fill_ms, &target_ms, &underruns, &drops, &correction, &legacy,
                                               &host_rate);
  // underruns appears twice: the outer one is counted by the audio trace, the one inside "out" by
  // the host output. In the same way "out" has overflow_drops while "spu_out" has the SPU queue's
  // drops.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"taps\":[%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
      "\"queue_hiwater\":%d,\"queue_lowater\":%d,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
      "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
      "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,\"drops\":%llu}}",
      id, taps.c_str(), ull(s.pump_calls), ull(s.pump_skips), ull(s.underruns), s.queue_hiwater, s.queue_lowater,
      ull(s.mute_events), ull(s.unmute_events), ull(s.events), active, legacy ? "legacy-push" : "bridge-pull",
      host_rate, fill_ms, target_ms, ull(underruns), ull(drops), correction, spu_output_available(),
      ull(spu_output_overflow_drops()));
}

void handle_audio_events(int id, const char* request) {
  const int count = count_key(request, "count", 256, 1, 8192);
  std::vector<AudioTraceEvent> events;
  DebugReplyText r;
  // As in handle_spu_events, memory comes first so that running out is answered as "alloc". The
  // default 256 events reserve 49,408 bytes of text.
  try {
    events.resize(static_cast<size_t>(count));
    r.text.reserve(static_cast<size_t>(count) * 192 + 256);
  } catch (...) {
    return err_reply(id, "alloc");
  }
  const uint32_t n = audio_trace_events_get(events.data(), static_cast<uint32_t>(count));
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id, ull(audio_trace_events_total()), n);
  for (uint32_t i = 0; i < n; ++i) {
    const AudioTraceEvent& e = events[i];
    // smp is the event's tap0_total, which places it on a sample time line as well as in a frame.
    // The value is printed as a 32-bit pattern, so -1 would read 0xFFFFFFFF.
    r.add("%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}", i ? "," : "",
          ull(e.seq), ull(e.tap0_total), e.frame, audio_event_name(e.kind), static_cast<uint32_t>(e.value), e.extra);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

// No audio is kept for dumping: with a path the dump always fails and no
// file is written.
void handle_audio_wav(int id, const char* request) {
  char path[1024];
  // An absent path and an empty one get the same answer.
  if (!json_get_str(request, "path", path, sizeof path) || !path[0]) return err_reply(id, "missing path");
  const int tap = json_get_int(request, "tap", 0);
  uint64_t start = static_cast<uint64_t>(-1), count = 0;
  base_key(request, "start", &start);
  base_key(request, "count", &count);
  // The sign is tested before the cast, which would turn tap -1 into 4294967295.
  if (tap < 0 || audio_trace_dump_wav(static_cast<uint32_t>(tap)) < 0)
    return err_reply(id, "dump failed (bad tap/path or empty ring)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

}  // namespace

// The null pair closes the table, so new commands go before it.
const DebugCommand kAudioCommands[] = {{"spu_status", handle_spu_status},
                                       {"spu_voices", handle_spu_voices},
                                       {"spu_ram", handle_spu_ram},
                                       {"spu_events", handle_spu_events},
                                       {"spu_events_reset", handle_spu_events_reset},
                                       {"audio_stats", handle_audio_stats},
                                       {"audio_events", handle_audio_events},
                                       {"audio_wav", handle_audio_wav},
                                       {nullptr, nullptr}};

// The frame trace.
#include "debug/frame_trace.h"
#include "base/zero_pages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The position is the stage index passed to psx_frame_trace_add. It also sets the order of the
// JSON keys, the Chrome events and the CSV columns, so moving a name relabels the stored times.
const char* const s_stage_names[kFrameTraceStages] = {
    "guest_sim",      "pair_total",     "eye_begin_l", "eye_guest_l",  "eye_end_l",        "eye_restore_l",
    "eye_begin_r",    "eye_guest_r",    "eye_end_r",   "eye_restore_r", "xr_wait_frame",   "xr_begin_frame",
    "xr_acquire",     "xr_wait_image",  "xr_copy",     "xr_release",   "xr_end_frame",     "pose_age",
    "hud_capture",    "hud_draw",       "hud_readback", "game_env",    "game_world",       "game_text",
    "game_traverse",  "game_icon",      "game_submit", "game_laser",   "game_select",      "snapshot_extract",
    "snapshot_publish", "xr_locate",    "host_prep"};
// Entry i names flag bit i, and psx_frame_trace_flag_names walks exactly these ten.
const char* const s_flag_names[] = {"published", "stale",         "shed",          "failed",   "xr_empty",
                                    "scene",     "io",            "no_telemetry",  "baseline_reused", "xr_repeat"};

// Set once the environment has been read; the first call that needs the settings does so through
// ensure_configured.
int s_configured = 0;
int s_enabled = 0;
// Must stay a power of two, since slots are found by masking with s_cap - 1.
uint32_t s_cap = 2048;
// Sized for the largest capacity, so a new s_cap needs no allocation and only changes which part
// is used.
FrameTraceRecord s_ring[kFrameTraceMaxCap];
// The record being filled. The setters change it only while s_have_open is set, and commit copies
// it into the ring.
FrameTraceRecord s_pending;
int s_have_open = 0;
// Sequence numbers come from s_opened and start at 1, which lets 0 mark an empty slot. One record
// is open at a time and each is committed before the next opens, so the newest committed sequence
// equals s_committed.
uint64_t s_opened = 0, s_committed = 0, s_missing = 0;
// The highest clock value seen at an open; open times never fall below it.
uint64_t s_mono_high = 0;
int s_have_publish = 0;
uint64_t s_last_publish_ms = 0;
uint64_t (*s_clock)() = nullptr;
char s_runtime[128] = "";
uint32_t s_target_period_us = 0;

void copy_text(char* dst, size_t cap, const char* src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}

void ensure_configured() {
  if (!s_configured) psx_frame_trace_configure_from_env();
}

// Formats at `pos` when it lies inside the buffer, else only measures; the
// position after the text either way.
long app(char* buf, long size, long pos, const char* format, ...) __attribute__((format(printf, 4, 5)));
// vsnprintf reports the full length even when it cuts the text, so the position can run past size.
// From then on calls only measure, and the exporters still return the whole length: 25 characters
// into a buffer of 10 give 25.
long app(char* buf, long size, long pos, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n;
  if (buf && pos < size) {
    n = std::vsnprintf(buf + pos, static_cast<size_t>(size - pos), format, ap);
  } else {
    n = std::vsnprintf(nullptr, 0, format, ap);
  }
  va_end(ap);
  return pos + (n > 0 ? n : 0);
}

// JSON text: quote and backslash escaped, a line feed as \n, other control
// characters as \u00xx, cut to fit 55 characters.
void jstr(char* out, size_t cap, const char* text) {
  size_t n = 0;
  // One byte of the buffer is kept for the terminator, so cap must be at least 1.
  const size_t limit = cap - 1 < 55 ? cap - 1 : 55;
  for (const char* p = text ? text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    char piece[8];
    size_t len;
    if (c == '"' || c == '\\') {
      piece[0] = '\\';
      piece[1] = static_cast<char>(c);
      len = 2;
    } else if (c == '\n') {
      piece[0] = '\\';
      piece[1] = 'n';
      len = 2;
    } else if (c < 0x20) {
      std::snprintf(piece, sizeof piece, "\\u%04x", c);
      len = 6;
    } else {
      piece[0] = static_cast<char>(c);
      len = 1;
    }
    // A piece is added whole or not at all, so an escape is never split: after 54 characters a
    // quote, which needs two, ends the text.
    if (n + len > limit) break;
    std::memcpy(out + n, piece, len);
    n += len;
  }
  out[n] = '\0';
}

// The newest k held records' sequence numbers run committed - k + 1 ..
// committed; a slot holding another sequence (after a capacity change) is
// skipped.
uint64_t held() { return s_committed < s_cap ? s_committed : s_cap; }
// An n of 0 or less asks for everything held, and a larger n is cut to that amount.
uint64_t export_count(int n) {
  const uint64_t h = held();
  return n <= 0 || static_cast<uint64_t>(n) >= h ? h : static_cast<uint64_t>(n);
}
const FrameTraceRecord* slot_of(uint64_t seq) {
  // Sequence 1 uses slot 0, and at a capacity of 2048 so does 2049. The stored sequence shows
  // which of them is there.
  const FrameTraceRecord& r = s_ring[(seq - 1) & (s_cap - 1)];
  return r.seq == seq ? &r : nullptr;
}

}  // namespace

// Reads the variables again at each call. The ring is not cleared, so after a capacity change some
// records may no longer be found in the slot their number maps to.
void psx_frame_trace_configure_from_env() {
  s_configured = 1;
  const char* on = std::getenv("PSX_FRAME_TRACE");
  // Any non-empty value that does not begin with the character 0 turns the trace on.
  s_enabled = on && on[0] && on[0] != '0' ? 1 : 0;
  const char* cap = std::getenv("PSX_FRAME_TRACE_CAP");
  if (cap && *cap) {
    const unsigned long long v = std::strtoull(cap, nullptr, 0);
    // Values below 64, including text that is no number, leave the capacity unchanged. Others are
    // rounded up by doubling from 64, up to the maximum: 100 gives 128.
    if (v >= 64) {
      uint32_t c = 64;
      while (c < v && c < kFrameTraceMaxCap) c <<= 1;
      s_cap = c;
    }
  }
}

int psx_frame_trace_enabled() {
  ensure_configured();
  return s_enabled;
}

void psx_frame_trace_set_enabled(int on) {
  // The environment has to be read first; otherwise the later lazy read would overwrite the choice
  // made here.
  ensure_configured();
  s_enabled = on ? 1 : 0;
}

// The clock counts milliseconds. Without one, every open reads 0.
void psx_frame_trace_set_clock(uint64_t (*clock_ms)()) { s_clock = clock_ms; }

// Clears the records, the counters and the session data, and drops an open record without
// committing it. The on/off state, the capacity and the clock stay. Sequences start again at 1, so
// old slots must be wiped or they could pass for new records.
void psx_frame_trace_reset() {
  psx::zero_fill_pages(s_ring, sizeof s_ring);
  std::memset(&s_pending, 0, sizeof s_pending);
  s_runtime[0] = '\0';
  s_opened = s_committed = s_missing = 0;
  s_mono_high = 0;
  s_have_open = 0;
  s_have_publish = 0;
  s_last_publish_ms = 0;
  s_target_period_us = 0;
}

void psx_frame_trace_session(const char* runtime, uint32_t period_us) {
  if (!psx_frame_trace_enabled()) return;
  s_target_period_us = period_us;
  // A null name keeps the previous one, while the period is updated in any case.
  if (runtime && std::strcmp(runtime, s_runtime) != 0) copy_text(s_runtime, sizeof s_runtime, runtime);
}

// Returns 1 when a new record was opened, and 0 when the trace is off or a record is still open;
// that record is left as it is.
int psx_frame_trace_open() {
  if (!psx_frame_trace_enabled() || s_have_open) return 0;
  std::memset(&s_pending, 0, sizeof s_pending);
  s_pending.seq = s_opened + 1;
  // -1 means that no eye failed, because 0 is a valid eye index.
  s_pending.eye_failed = -1;
  const uint64_t now = s_clock ? s_clock() : 0;
  // If the clock steps back from 500 to 480, the record still opens at 500. Commit relies on this
  // when it subtracts the last publish time without a sign check.
  s_mono_high = now > s_mono_high ? now : s_mono_high;
  s_pending.open_ms = s_mono_high;
  ++s_opened;
  s_have_open = 1;
  return 1;
}

void psx_frame_trace_add(int stage, uint32_t us) {
  if (!s_have_open || stage < 0 || stage >= kFrameTraceStages) return;
  // A stage may be reported several times in a frame; the times add up in 64 bits and stop at the
  // 32-bit maximum instead of wrapping.
  const uint64_t sum = static_cast<uint64_t>(s_pending.stages[stage]) + us;
  s_pending.stages[stage] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

void psx_frame_trace_ids(uint64_t frame, uint64_t cycle) {
  if (!s_have_open) return;
  s_pending.guest_frame = frame;
  s_pending.guest_cycle = cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms) {
  if (!s_have_open) return;
  s_pending.attempt = attempt;
  s_pending.shed = shed;
  s_pending.shed_ms = shed_ms;
  // The flag also tells commit that a record without stage times is expected.
  if (shed) s_pending.flags |= kFrameTraceShed;
}

void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* text) {
  if (!s_have_open) return;
  s_pending.pair_id = pair_id;
  s_pending.eye_failed = eye_failed < 0 ? -1 : eye_failed;
  // A published result sets source 1 over any earlier value and ignores the text. An unpublished
  // one is stale, and counts as failed as well only when it comes with a text.
  if (published) {
    s_pending.source = 1;
    s_pending.flags |= kFrameTracePublished;
  } else {
    s_pending.flags |= kFrameTraceStale;
    if (text && *text) {
      s_pending.flags |= kFrameTraceFailed;
      copy_text(s_pending.failure, sizeof s_pending.failure, text);
    }
  }
}

void psx_frame_trace_source(uint8_t source) {
  // The first source given is kept, as 0 means not set yet.
  if (s_have_open && s_pending.source == 0) s_pending.source = source;
}

void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims) {
  if (!s_have_open || (eye != 0 && eye != 1)) return;
  (eye == 0 ? s_pending.prims_l : s_pending.prims_r) = prims;
  (eye == 0 ? s_pending.tex_prims_l : s_pending.tex_prims_r) = tex_prims;
  // The fields without an eye suffix take the latest call and are not a sum: 100 for eye 0 and
  // then 120 for eye 1 leave 120.
  s_pending.prims = prims;
  s_pending.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(int eye, uint32_t cycles) {
  if (!s_have_open || (eye != 0 && eye != 1)) return;
  (eye == 0 ? s_pending.cycles_l : s_pending.cycles_r) = cycles;
}

void psx_frame_trace_gpu(uint64_t bytes, uint32_t leaks) {
  if (!s_have_open) return;
  // Bytes and leaks add up over the calls of a frame, whereas the GPU sample values below replace
  // the previous ones.
  s_pending.tex_bytes += bytes;
  const uint64_t sum = static_cast<uint64_t>(s_pending.vram_leaks) + leaks;
  s_pending.vram_leaks = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames) {
  if (!s_have_open) return;
  s_pending.gpu_scene_us = scene_us;
  s_pending.gpu_present_us = present_us;
  s_pending.gpu_sample_age_frames = age_frames;
}

void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh) {
  if (!s_have_open) return;
  s_pending.xr_display_delta_us = delta_us;
  if (fresh) {
    s_pending.xr_submit_fresh = 1;
  } else {
    s_pending.xr_submit_fresh = 0;
    s_pending.flags |= kFrameTraceXrRepeat;
  }
}

void psx_frame_trace_flag(uint32_t bits) {
  // Bits are only added; they are cleared when the next record opens.
  if (s_have_open) s_pending.flags |= bits;
}

void psx_frame_trace_note(const char* text) {
  // A null text empties the note, unlike psx_frame_trace_io, which keeps the present note when it
  // gets no text.
  if (s_have_open) copy_text(s_pending.note, sizeof s_pending.note, text);
}

void psx_frame_trace_io(const char* text) {
  if (!s_have_open) return;
  s_pending.flags |= kFrameTraceIo;
  if (text && *text) copy_text(s_pending.note, sizeof s_pending.note, text);
}

void psx_frame_trace_commit() {
  if (!s_have_open) return;
  bool any = false;
  for (uint32_t us : s_pending.stages) any = any || us != 0;
  // A record in which no stage took time is counted as missing telemetry, unless the frame was
  // shed.
  if (!any && !(s_pending.flags & kFrameTraceShed)) {
    ++s_missing;
    s_pending.flags |= kFrameTraceNoTelemetry;
  }
  if (s_pending.flags & kFrameTracePublished) {
    s_pending.pair_age_ms = 0;
    // Ages are measured between open times. If a published record opened at 1000 and a stale one
    // opens at 1016, the stale one gets an age of 16. Before the first publish the age stays 0.
    s_last_publish_ms = s_pending.open_ms;
    s_have_publish = 1;
  } else if (s_have_publish) {
    s_pending.pair_age_ms = s_pending.open_ms - s_last_publish_ms;
  }
  ++s_committed;
  s_have_open = 0;
  // The slot follows from the record's own sequence, the same mapping slot_of uses to find it
  // again.
  s_ring[(s_pending.seq - 1) & (s_cap - 1)] = s_pending;
}

uint32_t psx_frame_trace_capacity() { return s_cap; }
uint64_t psx_frame_trace_committed() { return s_committed; }
// With 3000 committed and a capacity of 2048, 952 have been overwritten.
uint64_t psx_frame_trace_dropped() { return s_committed > s_cap ? s_committed - s_cap : 0; }
uint64_t psx_frame_trace_missing() { return s_missing; }

// Copies up to n records, oldest first, so out needs room for n. The return value can be smaller
// when fewer are held or a slot holds another sequence.
int psx_frame_trace_read(FrameTraceRecord* out, int n) {
  if (!out || n <= 0) return 0;
  const uint64_t k = export_count(n);
  int count = 0;
  for (uint64_t seq = s_committed - k + 1; seq <= s_committed; ++seq)
    if (const FrameTraceRecord* r = slot_of(seq)) out[count++] = *r;
  return count;
}

const char* psx_frame_trace_stage_name(int stage) {
  return stage >= 0 && stage < kFrameTraceStages ? s_stage_names[stage] : "?";
}

void psx_frame_trace_flag_names(uint32_t flags, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  size_t len = 0;
  for (int i = 0; i < 10; ++i)
    if (flags & (1u << i)) {
      const int n = std::snprintf(out + len, size - len, "%s%s", len ? "|" : "", s_flag_names[i]);
      // A name that does not fit ends the list; snprintf has already kept the terminator inside
      // the buffer. Flags 3 give published|stale.
      if (n < 0 || len + static_cast<size_t>(n) >= size) break;
      len += static_cast<size_t>(n);
    }
}

// A null buf only measures. The result leaves out the terminator, so a buffer needs one byte more,
// and a result of size or above means the text was cut.
long psx_frame_trace_to_json(char* buf, long size, int n) {
  if (size < 0 || (buf && size == 0)) return 0;
  // The runtime name, escaped, at most 255 characters.
  char runtime[256];
  {
    size_t len = 0;
    for (const char* p = s_runtime; *p && len < 255; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      // Control characters are dropped from the runtime name, while jstr escapes them in the
      // failure and note texts.
      if (c < 0x20) continue;
      if ((c == '"' || c == '\\') && len + 2 > 255) break;
      if (c == '"' || c == '\\') runtime[len++] = '\\';
      runtime[len++] = static_cast<char>(c);
    }
    runtime[len] = '\0';
  }
  long pos = app(buf, size, 0,
                 "{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
                 "\"target_period_us\":%u,\"records\":[",
                 s_enabled, s_cap, static_cast<unsigned long long>(s_committed),
                 static_cast<unsigned long long>(psx_frame_trace_dropped()), static_cast<unsigned long long>(s_missing),
                 runtime, s_target_period_us);
  const uint64_t k = export_count(n);
  // Commas follow the records actually written, as the first sequence of the range may be skipped.
  bool first = true;
  for (uint64_t seq = s_committed - k + 1; k && seq <= s_committed; ++seq) {
    const FrameTraceRecord* r = slot_of(seq);
    if (!r) continue;
    char failure[64], note[64];
    jstr(failure, sizeof failure, r->failure);
    jstr(note, sizeof note, r->note);
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    pos = app(buf, size, pos,
              "%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
              "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
              "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
              "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,\"gpu_scene_us\":%u,"
              "\"gpu_present_us\":%u,\"gpu_sample_age_frames\":%u,\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,"
              "\"failure\":\"%s\",\"note\":\"%s\",\"stages_us\":{",
              first ? "" : ",", u(r->seq), u(r->open_ms), u(r->guest_frame), u(r->guest_cycle), u(r->attempt),
              u(r->pair_id), u(r->pair_age_ms), static_cast<unsigned>(r->source), r->eye_failed, r->shed, r->shed_ms,
              r->prims, r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l, r->tex_prims_r, r->cycles_l,
              r->cycles_r, r->vram_leaks, u(r->tex_bytes), r->flags, r->gpu_scene_us, r->gpu_present_us,
              r->gpu_sample_age_frames, r->xr_display_delta_us, static_cast<unsigned>(r->xr_submit_fresh), failure,
              note);
    for (int i = 0; i < kFrameTraceStages; ++i)
      pos = app(buf, size, pos, "%s\"%s\":%u", i ? "," : "", s_stage_names[i], r->stages[i]);
    pos = app(buf, size, pos, "}}");
    first = false;
  }
  return app(buf, size, pos, "]}");
}

// Writes one complete event for each stage that took time, in the Chrome trace format, whose times
// are in microseconds.
long psx_frame_trace_to_chrome_json(char* buf, long size, int n) {
  if (size < 0 || (buf && size == 0)) return 0;
  long pos = app(buf, size, 0, "{\"traceEvents\":[");
  const uint64_t k = export_count(n);
  bool first = true;
  for (uint64_t seq = s_committed - k + 1; k && seq <= s_committed; ++seq) {
    const FrameTraceRecord* r = slot_of(seq);
    if (!r) continue;
    // All ten names with their separators take 84 characters, so the list fits.
    char flags[96];
    psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
    // Only durations are recorded, so the stages are laid end to end from the open time: an open
    // at 5 ms with stages of 300 and 200 us gives events at 5000 and 5300. Their positions do not
    // show when a stage really ran or whether stages overlapped.
    uint64_t ts = r->open_ms * 1000;
    for (int i = 0; i < kFrameTraceStages; ++i) {
      if (!r->stages[i]) continue;
      pos = app(buf, size, pos,
                "%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{\"seq\":%llu,"
                "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
                first ? "" : ",", s_stage_names[i], static_cast<unsigned long long>(ts),
                static_cast<unsigned long long>(r->stages[i]), static_cast<unsigned long long>(r->seq),
                static_cast<unsigned long long>(r->attempt), static_cast<unsigned long long>(r->pair_id), flags);
      ts += r->stages[i];
      first = false;
    }
  }
  return app(buf, size, pos, "]}");
}

// The header and the row below list the same fields in the same order, so a new column must be
// added at the same place in both. The streak_ms column carries shed_ms.
long psx_frame_trace_to_csv(char* buf, long size, int n) {
  if (size < 0 || (buf && size == 0)) return 0;
  long pos = app(buf, size, 0,
                 "seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,"
                 "streak_ms,prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,"
                 "tex_bytes,xr_display_delta_us,xr_submit_fresh,gpu_scene_us,gpu_present_us,gpu_sample_age_frames");
  for (int i = 0; i < kFrameTraceStages; ++i) pos = app(buf, size, pos, ",%s", s_stage_names[i]);
  pos = app(buf, size, pos, ",failure,note\n");
  const uint64_t k = export_count(n);
  for (uint64_t seq = s_committed - k + 1; k && seq <= s_committed; ++seq) {
    const FrameTraceRecord* r = slot_of(seq);
    if (!r) continue;
    char flags[160];
    psx_frame_trace_flag_names(r->flags, flags, sizeof flags);
    const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    pos = app(buf, size, pos,
              "%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%u,%u,%u",
              u(r->seq), u(r->open_ms), u(r->guest_frame), u(r->guest_cycle), u(r->attempt), u(r->pair_id),
              u(r->pair_age_ms), static_cast<unsigned>(r->source), r->eye_failed, flags, r->shed, r->shed_ms,
              r->prims, r->tex_prims, r->prims_l, r->prims_r, r->tex_prims_l, r->tex_prims_r, r->cycles_l,
              r->cycles_r, r->vram_leaks, u(r->tex_bytes), r->xr_display_delta_us,
              static_cast<unsigned>(r->xr_submit_fresh), r->gpu_scene_us, r->gpu_present_us,
              r->gpu_sample_age_frames);
    for (int i = 0; i < kFrameTraceStages; ++i) pos = app(buf, size, pos, ",%u", r->stages[i]);
    pos = app(buf, size, pos, ",\"%s\",\"%s\"\n", r->failure, r->note);
  }
  return pos;
}

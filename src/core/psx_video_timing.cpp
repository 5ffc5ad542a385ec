/*
 * Turns elapsed CPU cycles into vertical-blank edges under one of three clock models that
 * interrupts_init picks from environment variables. interrupts_advance_cycles feeds the chosen
 * model, interrupts_service_scheduled_events fires what is due unless a memory-card transfer holds
 * it, and fire_vblank_edge raises the interrupt and runs the GPU, cycle-scale and audio hooks.
 * interrupts_cycles_to_vblank predicts the next edge from the same state. In the raster model, GP1
 * writes reshape the simulated display and move its deadline. The static state is saved and
 * restored through three byte layouts, none of which holds the raster deadline: it is searched
 * again from the restored raster.
 */
#include "core/psx_video_timing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "base/fnv64.h"
#include "base/process_exit.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/psx_cycles.h"
#include "core/psx_cycles_scale.h"
#include "core/psx_links.h"
#include "core/timers.h"
#include "core/timers_source.h"

// 564480 is 33868800 / 60 and the PAL value 677376 is 33868800 / 50: whole frame rates at the CPU
// clock.
uint32_t g_psx_vblank_cycles = 564480;
uint32_t g_psx_hblank_cycles = 2146;
uint32_t g_psx_lines_per_frame = 263;
uint64_t g_psx_device_generation = 0;
uint64_t g_psx_vblank_raise_count = 0;

namespace {

// Also the largest uint32_t, so real distances must stay below it: ticks_to_cycles refuses this
// exact value and interrupts_cycles_to_vblank clips to one less.
constexpr uint32_t kNoEvent = 0xFFFFFFFFu;
constexpr uint32_t kSampleCycles = 768;
constexpr uint64_t kTicksPerCycleQ16 = 103896;  // 103896/65536 video ticks per CPU cycle
// Closing part of a raster line. The part before it has 3212 or 3213 ticks, so a line takes 3412
// or 3413.
constexpr uint32_t kHblankTicks = 200;
// Two segments per line make this 528 lines, more than two full fields of 263; a display range
// with no rise by then counts as having none.
constexpr uint32_t kDeadlineSearchSegments = 1056;

// ---- Video standard ----------------------------------------------------------

int s_pal = 0;
uint32_t s_video_generation = 0;

// ---- Clock models ------------------------------------------------------------

enum class Model { kPlain, kRaster, kFields };
// The models other than kPlain also need an input route file named, and stop the process where
// they cannot follow the machine.
Model s_model = Model::kPlain;
int s_gpustat_model = 0;

// May exceed the period while a card transfer holds the edge; the plain and field models subtract
// one period per edge, so the excess carries over.
uint32_t s_cycles_since_vblank = 0;

// Field clock: fraction, half-tick carry, field toggle, period.
uint32_t s_field_fraction = 103280;
uint32_t s_field_carry = 1;
// 1 during the 262-line field of an interlaced display, else 0.
uint32_t s_field_toggle = 0;
uint32_t s_field_period = 566122;

// One moment of the simulated display. A line is segment 0 (3212 or 3213 ticks) and then segment 1
// (200 ticks); raster_end_segment is the step from one segment to the next, and raster_state_valid
// lists the ranges a stored copy must keep.
struct RasterState {
  // CPU cycle the raster has reached; GP1 writes and GPUSTAT reads require it to equal
  // psx_cycle_count.
  uint64_t cycle;
  // Cycle of the latest counted vblank rise, 0 before the first.
  uint64_t vblank_cycle;
  // Part of a tick carried over, in 1/65536; equal to cycle * 103896 modulo 65536.
  uint32_t fraction;
  // Ticks left in the current segment, at least 1 between calls.
  uint32_t remaining;
  uint32_t segment;
  // Flips on each line to alternate 3412 and 3413 ticks, an average of 3412.5.
  uint32_t toggle;
  uint32_t line;
  // Length of the current field: 263 lines for field 0, 262 for field 1.
  uint32_t lines;
  uint32_t field;
  uint32_t mode;
  // Line on which vblank ends; range_end is the line on which it begins.
  uint32_t range_start;
  uint32_t range_end;
  uint32_t in_vblank;
  uint32_t rises;
  uint32_t display_y;
  // Lines shown since vblank began, modulo 512.
  uint32_t display_line;
  uint32_t scan_line;
  // Starting row of an interlaced 480-line picture, fixed when vblank begins.
  uint32_t odd;
};
RasterState input_route_raster = {};
// Absolute CPU cycle of the next rise, or -1 when the search found none.
int64_t input_route_raster_deadline = -1;
// Rises counted but not yet fired. More than one stops the process, so a held edge cannot wait
// past the next rise.
uint32_t input_route_raster_pending = 0;
// Permits interrupts_set_cycles_since_vblank under a comparison model; a restore without the
// raster section leaves it 0.
int s_loaded_has_raster = 0;

// Serial-port progress watch.
uint32_t s_last_sio_seq = 0;
// card_holds_edge measures its limit of 10 periods from here.
uint64_t s_last_sio_progress_cycle = 0;

// Values staged for the next resync after a restore.
bool s_resume_timing_staged = false;
PsxResumeTiming s_resume_timing = {};

PsxAudioPumpFn s_audio_pump = nullptr;
uint64_t s_sample_event_queries = 0;
uint64_t s_sample_event_pumps = 0;

// Flushes before leaving, so the reason is out before psx_exit ends the process with status 4.
[[noreturn]] void profile_stop(const char* line) {
  std::fputs(line, stderr);
  std::fflush(stderr);
  psx_exit(4);
}

// PSX_SPU_SAMPLE_EVENTS, read on first use (-1 before); asked on every
// device service step.
int s_sample_events = -1;

[[gnu::noinline]] bool read_sample_events_switch() {
  const char* v = psx::env_get("PSX_SPU_SAMPLE_EVENTS");
  // An unset variable counts as on; the exact text "0" is what turns the events off.
  s_sample_events = !(v && std::strcmp(v, "0") == 0) ? 1 : 0;
  return s_sample_events != 0;
}

inline bool sample_events_switch() {
  return s_sample_events < 0 ? read_sample_events_switch() : s_sample_events != 0;
}

// A span of T video ticks, less a carried fraction F (1/65536 ticks), in CPU
// cycles, rounded up to the next whole cycle; -1 when too large.
int64_t ticks_to_cycles(uint64_t ticks, uint32_t fraction) {
  // Keeps ticks * 65536 below 2^63, so the product cannot wrap.
  if (ticks > (0xFFFFFFFFFFFFFFFFull >> 17)) return -1;
  // Adding the divisor less one makes the division round up. For 200 ticks and no fraction,
  // (13107200 + 103895) / 103896 gives 127 cycles.
  const uint64_t v = ticks * 65536u - fraction + (kTicksPerCycleQ16 - 1);
  // The limit is 103896 * 2^32 - 1, the last value whose quotient still fits 32 bits.
  if (v > 0x195D7FFFFFFFFull) return -1;
  // Same as dividing by 103896, which is 8 * 12987.
  const uint64_t cycles = (v >> 3) / 12987u;
  if (cycles == 0xFFFFFFFFu) return -1;
  return static_cast<int64_t>(cycles);
}

bool interlaced_480(const RasterState& s) { return (s.mode & 0x24u) == 0x24u; }

// The end of the current segment at `event_cycle`. Returns whether a vblank
// rise was counted.
bool raster_end_segment(RasterState& s, uint64_t event_cycle, bool report) {
  const bool to_source = report && timers_source_raster_enabled();
  if (s.segment == 0) {
    s.segment = 1;
    s.remaining = kHblankTicks;
    if (to_source) timers_source_raster_event(nullptr, event_cycle, 1, static_cast<int>(s.in_vblank));
    return false;
  }
  // A new line starts.
  s.segment = 0;
  // toggle 1 gives the 3212-tick line and toggle 0 the 3213-tick one.
  s.toggle = 1 - s.toggle;
  s.remaining = 3213 - s.toggle;
  s.line += 1;
  // The field flips on entering the last line, before the wrap below takes the new field's length
  // from it. With mode bit 0x20 clear the field returns to 0 and the length to 263.
  if (s.line + 1 == s.lines) s.field = (s.mode & 0x20u) ? 1 - s.field : 0;
  if (s.line >= s.lines) {
    s.line = 0;
    s.lines = 263 - s.field;
  }
  const uint32_t level_before = s.in_vblank;
  bool rose = false;
  // The level must have dropped since the last rise, so a range whose start line is never reached
  // gives no second rise.
  if (s.line == s.range_end && !s.in_vblank) {
    s.in_vblank = 1;
    s.display_line = 0;
    s.odd = interlaced_480(s) ? 1 - s.field : 0;
    // Equal ends count no rise: the level set here is cleared again by the range_start test below.
    if (s.range_start != s.range_end) {
      s.rises += 1;
      s.vblank_cycle = event_cycle;
      rose = true;
    }
  }
  // Has to follow the range_end test; in the other order an empty range would stay in vblank.
  if (s.line == s.range_start) s.in_vblank = 0;
  if (to_source && s.in_vblank != level_before)
    timers_source_raster_event(nullptr, event_cycle, 2, static_cast<int>(s.in_vblank));
  // During vblank the reported row stays at the top of the display area.
  s.scan_line = s.display_y;
  if (!s.in_vblank) {
    // Interlaced rows step by two: display_y 10 with odd 1 gives 11, 13, 15, where the plain case
    // gives 10, 11, 12.
    if (interlaced_480(s))
      s.scan_line = (s.display_y + s.odd + 2 * s.display_line) % 512;
    else
      s.scan_line = (s.display_y + s.display_line) % 512;
    s.display_line = (s.display_line + 1) % 512;
  }
  return rose;
}

void raster_compute_deadline() {
  RasterState c = input_route_raster;
  uint64_t ticks = 0;
  for (uint32_t i = 0; i < kDeadlineSearchSegments; ++i) {
    ticks += c.remaining;
    if (raster_end_segment(c, 0, false)) {
      const int64_t span = ticks_to_cycles(ticks, input_route_raster.fraction);
      input_route_raster_deadline =
          span < 0 ? -1 : static_cast<int64_t>(input_route_raster.cycle + span);
      return;
    }
  }
  // Reached when no rise lies within the search, for example with range_end at 300, a line no
  // field has.
  input_route_raster_deadline = -1;
}

// Moves the raster n cycles on, ending each segment that the span completes and passing its exact
// cycle to the timers.
void raster_advance(uint32_t n) {
  RasterState& s = input_route_raster;
  const uint64_t start = s.cycle;
  const uint32_t f0 = s.fraction;
  const uint32_t rises_before = s.rises;
  // From fraction 0, 100 cycles make 10389600 / 65536: 158 ticks, with 34912 carried on.
  const uint64_t i = static_cast<uint64_t>(n) * kTicksPerCycleQ16 + f0;
  uint64_t ticks = i >> 16;
  s.fraction = static_cast<uint32_t>(i & 0xFFFFu);
  uint64_t consumed = 0;
  // An exact hit ends the segment as well, which keeps remaining at 1 or more.
  while (ticks >= s.remaining) {
    consumed += s.remaining;
    ticks -= s.remaining;
    // Converted from the start of the span with the fraction held there, so rounding does not add
    // up from segment to segment.
    const int64_t at = ticks_to_cycles(consumed, f0);
    raster_end_segment(s, start + (at < 0 ? n : static_cast<uint64_t>(at)), true);
  }
  s.remaining -= static_cast<uint32_t>(ticks);
  s.cycle = start + n;
  if (timers_source_raster_enabled()) timers_source_raster_finish(s.cycle);
  if (s.rises != rises_before) {
    // Compared by difference, so it holds when rises wraps around.
    input_route_raster_pending += s.rises - rises_before;
    if (input_route_raster_pending > 1)
      profile_stop("[input-raster-clock] more than one undelivered VBlank; comparison unsupported\n");
    // The next rise is searched again only once this one is passed: between
    // rises the deadline, an absolute cycle, stays where it was computed
    // (advancing moves the start of the search and shortens the span by the
    // same cycles), and whatever else moves it (the display range and mode,
    // a restore) computes it afresh itself.
    raster_compute_deadline();
  }
}

void raster_reset() {
  input_route_raster = RasterState{};
  input_route_raster.remaining = 3212;
  input_route_raster.lines = 263;
  input_route_raster.in_vblank = 1;
  input_route_raster.range_start = 16;
  input_route_raster.range_end = 256;
  input_route_raster_pending = 0;
  raster_compute_deadline();
}

// A register access must see the raster at the current cycle; answering from an older position
// would give a wrong line or move the deadline wrongly.
void raster_require_sync(const char* line) {
  if (input_route_raster.cycle != psx_cycle_count) profile_stop(line);
}

uint32_t current_period() {
  return s_model == Model::kFields ? s_field_period : g_psx_vblank_cycles;
}

// Counts the present moment as progress, so a card transfer active now gets the full 10 periods.
void take_progress_watch() {
  s_last_sio_seq = g_psx_links.sio->sio_get_seq();
  s_last_sio_progress_cycle = psx_cycle_count;
}

// A memory-card transfer that still makes progress holds the edge for up to
// 10 frame periods.
bool card_holds_edge(uint32_t period) {
  // Both must hold: a transfer that stalls for 10 periods lets the edge through even while its
  // protocol is still active.
  return g_psx_links.sio->sio_card_protocol_active() &&
         psx_cycle_count - s_last_sio_progress_cycle < 10ull * period;
}

// Works out the next field's length in whole cycles and carries what rounding added, so the
// long-run rate stays exact. An interlaced display alternates 262 and 263 lines; otherwise every
// field has 263.
void field_next_period() {
  uint32_t lines, ticks;
  if (!g_psx_links.gpu->gpu_display_is_interlaced() || s_field_toggle) {
    s_field_toggle = 0;
    lines = 263;
    ticks = 897356;
  } else {
    s_field_toggle = 1;
    lines = 262;
    ticks = 893944;
  }
  const uint32_t c = s_field_carry;
  // Each line has an extra half tick: 263 lines with no carry add 131 whole ticks and leave one
  // half for the next field.
  s_field_carry = (lines + c) % 2;
  // The overshoot of the previous period is taken off. After the starting values, 897356 + 132
  // ticks less 103280/65536 give 566121 cycles and a new overshoot of 37128.
  const uint64_t d = (static_cast<uint64_t>(ticks) + (lines + c) / 2) * 65536u - s_field_fraction;
  s_field_period = static_cast<uint32_t>((d + kTicksPerCycleQ16 - 1) / kTicksPerCycleQ16);
  s_field_fraction = static_cast<uint32_t>(static_cast<uint64_t>(s_field_period) * kTicksPerCycleQ16 - d);
}

// The raster rules a stored raster state must keep.
bool raster_state_valid(const RasterState& s) {
  // The raster starts at cycle 0 with fraction 0, so the cycle alone determines the fraction.
  // Wrapping of the 64-bit product does no harm, as 65536 divides 2^64.
  const uint32_t want = static_cast<uint32_t>((s.cycle * kTicksPerCycleQ16) % 65536u);
  if (s.fraction != want) {
    std::fprintf(stderr,
                 "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu "
                 "(want %u)\n",
                 s.fraction, static_cast<unsigned long long>(s.cycle), want);
    return false;
  }
  // A stored 0 would make raster_advance end a segment without any tick passing.
  if (s.remaining < 1 || s.remaining > 3213) return false;
  if (s.segment > 1 || (s.segment == 1 && s.remaining > kHblankTicks)) return false;
  if (s.toggle > 1) return false;
  if ((s.lines != 262 && s.lines != 263) || s.line >= s.lines) return false;
  if (s.field > 1) return false;
  // Bit 8 selects PAL, which interrupts_raster_gp1 refuses too.
  if (s.mode > 255 || (s.mode & 8u)) return false;
  if (s.range_start >= 1024 || s.range_end >= 1024) return false;
  if (s.in_vblank > 1) return false;
  if (s.display_y >= 512 || s.display_line >= 512 || s.scan_line >= 512) return false;
  if (s.odd > 1) return false;
  return s.cycle >= s.vblank_cycle;
}

// This order is the byte order of both raster layouts; moving an entry changes the saved format.
uint32_t* raster_u32_fields(RasterState& s, uint32_t index) {
  uint32_t* f[16] = {&s.fraction,    &s.remaining,  &s.segment,     &s.toggle,
                     &s.line,        &s.lines,      &s.field,       &s.mode,
                     &s.range_start, &s.range_end,  &s.in_vblank,   &s.rises,
                     &s.display_y,   &s.display_line, &s.scan_line, &s.odd};
  return f[index];
}

// Takes a copy because raster_u32_fields hands out writable pointers.
void write_raster_u32s(PstWriter& w, RasterState s) {
  for (uint32_t i = 0; i < 16; ++i) pst_w_u32(w, *raster_u32_fields(s, i));
}

void read_raster_u32s(PstReader& r, RasterState& s) {
  for (uint32_t i = 0; i < 16; ++i) pst_r_u32(r, raster_u32_fields(s, i));
}

// Writes *out after every check has passed, so a refused section leaves the caller's raster alone.
bool parse_raster_wire(const void* data, std::size_t size, RasterState* out) {
  if (!data || size != kRasterWireBytes) return false;
  PstReader r = pst_reader(data, size);
  RasterState s = {};
  pst_r_u64(r, &s.cycle);
  pst_r_u64(r, &s.vblank_cycle);
  read_raster_u32s(r, s);
  if (r.failed || !raster_state_valid(s)) return false;
  *out = s;
  return true;
}

// Ties a snapshot to the GPUSTAT model: one written with it on is refused with it off, and the
// reverse.
uint32_t isr_version() { return s_gpustat_model ? 3u : 1u; }

// The 92 bytes are three 32-bit words followed by the 80 raster bytes.
bool parse_isr(const void* data, std::size_t size, RasterState* out, uint32_t* pending) {
  if (s_model != Model::kRaster || !data || size != 92) return false;
  PstReader r = pst_reader(data, size);
  uint32_t magic = 0, version = 0, pend = 0;
  RasterState s = {};
  pst_r_u32(r, &magic);
  pst_r_u32(r, &version);
  pst_r_u32(r, &pend);
  pst_r_u64(r, &s.cycle);
  pst_r_u64(r, &s.vblank_cycle);
  read_raster_u32s(r, s);
  // At most one pending rise is accepted, the same limit raster_advance enforces.
  if (r.failed || magic != kIsrMagic || version != isr_version() || pend >= 2) return false;
  if (!raster_state_valid(s)) return false;
  *out = s;
  *pending = pend;
  return true;
}

}  // namespace

// ---- Video standard ----------------------------------------------------------

int psx_video_timing_set_pal(int pal) {
  const int want = pal ? 1 : 0;
  if (want == s_pal) return 0;
  // Must precede the new constants, or cycles already elapsed would be counted with the new line
  // period.
  timers_count_lazy_cycles();
  s_pal = want;
  // The running count is kept. A switch to NTSC 600000 cycles into a PAL frame makes the edge due
  // at once and leaves 35520 after it.
  g_psx_vblank_cycles = want ? 677376 : 564480;
  g_psx_hblank_cycles = want ? 2157 : 2146;
  g_psx_lines_per_frame = want ? 314 : 263;
  ++s_video_generation;
  return 1;
}

int psx_video_timing_is_pal() { return s_pal; }
uint32_t psx_video_timing_generation() { return s_video_generation; }

// ---- Clock ---------------------------------------------------------------------

void interrupts_init() {
  // Everything returns to the plain clock first, so a model left over from an earlier run cannot
  // survive a missing variable.
  s_model = Model::kPlain;
  s_gpustat_model = 0;
  input_route_raster_pending = 0;
  input_route_raster_deadline = -1;
  s_loaded_has_raster = 0;
  s_resume_timing_staged = false;

  const char* model = psx::env_get("PSX_INPUT_ROUTE_FIELD_MODEL");
  if (model && *model) {
    const char* route = psx::env_get("PSX_INPUT_ROUTE_FILE");
    const bool has_route = route && *route;
    if (has_route && std::strcmp(model, "refcore-2.2.2-ntsc-raster") == 0) {
      s_model = Model::kRaster;
      raster_reset();
      std::fprintf(stderr,
                   "[input-raster-clock] experimental NTSC raster VBlank deadlines; first=%llu; "
                   "native IRQ deferral/GPUSTAT/timers retained\n",
                   static_cast<unsigned long long>(input_route_raster_deadline));
    } else if (has_route && std::strcmp(model, "refcore-2.2.2-ntsc-fields") == 0) {
      s_model = Model::kFields;
      // These are what field_next_period yields from no fraction and no carry: (897356 + 131) *
      // 65536 needs 566122 cycles, overshoots by 103280 and leaves one half tick.
      s_field_fraction = 103280;
      s_field_carry = 1;
      s_field_toggle = 0;
      s_field_period = 566122;
      std::fprintf(stderr,
                   "[input-field-clock] experimental cold-boot NTSC field durations; first=%u, "
                   "ratio=103896/65536\n",
                   566122u);
    } else {
      profile_stop("[input-field-clock] invalid model or missing input route\n");
    }
  }
  const char* status = psx::env_get("PSX_GPU_STATUS_MODEL");
  if (status && *status) {
    // The status bits are taken from the raster, so this needs the model chosen above.
    if (s_model != Model::kRaster || std::strcmp(status, "refcore-2.2.2-raster") != 0)
      profile_stop("[input-raster-status] invalid model or missing NTSC raster clock\n");
    s_gpustat_model = 1;
    std::fprintf(stderr,
                 "[input-raster-status] experimental source GPUSTAT31/13; native readiness and "
                 "rendering retained\n");
  }

  interrupts_delivery_reset();
  s_cycles_since_vblank = 0;
  i_stat = 0;
  i_mask = 0;
  g_psx_vblank_raise_count = 0;
  take_progress_watch();
}

void interrupts_advance_cycles(uint32_t n) {
  s_cycles_since_vblank += n;
  // Comes before the service so that a rise inside this span is already pending when the service
  // looks.
  if (s_model == Model::kRaster) raster_advance(n);
  interrupts_service_scheduled_events();
}

void interrupts_note_sio_progress(uint64_t at) {
  const uint32_t seq = g_psx_links.sio->sio_get_seq();
  if (seq != s_last_sio_seq) {
    s_last_sio_seq = seq;
    s_last_sio_progress_cycle = at;
  }
}

void interrupts_service_scheduled_events() {
  ++g_psx_device_generation;
  interrupts_note_sio_progress(psx_cycle_count);
  if (s_model == Model::kRaster) {
    // One test is enough where the other models loop, since no more than one rise can be pending.
    if (input_route_raster_pending && !card_holds_edge(g_psx_vblank_cycles)) fire_vblank_edge();
    return;
  }
  // Loops because one long advance, or an edge held for several periods, can leave more than one
  // due. The period is read afresh each time, as the field clock changes it at every edge.
  for (;;) {
    const uint32_t period = current_period();
    if (s_cycles_since_vblank < period) break;
    if (card_holds_edge(period)) break;
    fire_vblank_edge();
  }
}

uint32_t interrupts_cycles_to_vblank() {
  switch (s_model) {
    case Model::kRaster: {
      // A held edge is already due, though the deadline has moved on to the next rise.
      if (input_route_raster_pending) return 0;
      if (input_route_raster_deadline < 0) return kNoEvent;
      const uint64_t deadline = static_cast<uint64_t>(input_route_raster_deadline);
      if (deadline <= input_route_raster.cycle) return 0;
      const uint64_t left = deadline - input_route_raster.cycle;
      return left >= kNoEvent ? kNoEvent - 1 : static_cast<uint32_t>(left);
    }
    case Model::kFields:
      if (s_pal)
        profile_stop("[input-field-clock] NTSC comparison profile cannot run PAL display mode\n");
      return s_cycles_since_vblank >= s_field_period ? 0 : s_field_period - s_cycles_since_vblank;
    default:
      return s_cycles_since_vblank >= g_psx_vblank_cycles ? 0
                                                           : g_psx_vblank_cycles - s_cycles_since_vblank;
  }
}

uint32_t interrupts_get_cycles_since_vblank() { return s_cycles_since_vblank; }

// During a restore the raster section has to be loaded, or noted through
// interrupts_note_state_load, before this call.
void interrupts_set_cycles_since_vblank(uint32_t cycles) {
  if (s_model != Model::kPlain && !s_loaded_has_raster)
    profile_stop(
        "[input-field-clock] refuse: comparison profile restore without BS_SEC_RASTER (raster "
        "clock would be a stub)\n");
  s_cycles_since_vblank = cycles;
}

void fire_vblank_edge() {
  switch (s_model) {
    case Model::kRaster:
      if (input_route_raster_pending) input_route_raster_pending -= 1;
      // Counted from the rise and not from delivery: an edge held for 5000 cycles starts at 5000.
      s_cycles_since_vblank =
          static_cast<uint32_t>(input_route_raster.cycle - input_route_raster.vblank_cycle);
      break;
    case Model::kFields:
      // Subtracting keeps the overshoot; this must use the old period, which field_next_period
      // then replaces.
      s_cycles_since_vblank -= s_field_period;
      field_next_period();
      break;
    default:
      s_cycles_since_vblank -= g_psx_vblank_cycles;
      break;
  }
  interrupts_delivery_frame_reset();
  const uint64_t now = psx_cycle_count;
  g_psx_links.debug->event_ring_record_aux(10, 0, static_cast<uint32_t>(now));
  // One plain frame ahead, whichever model runs.
  g_psx_links.debug->event_ring_record_aux(9, 0, static_cast<uint32_t>(now + g_psx_vblank_cycles));
  psx_irq_raise(0, 0);
  ++g_psx_vblank_raise_count;
  g_psx_links.debug->event_ring_record(3, static_cast<uint32_t>(g_psx_vblank_raise_count));
  g_psx_links.gpu->gpu_vblank_tick();
  psx_guest_cycle_scale_vblank();
  if (s_audio_pump) s_audio_pump();
}

// ---- Audio pump events -----------------------------------------------------------

void psx_set_midframe_audio_pump(PsxAudioPumpFn pump) { s_audio_pump = pump; }

uint32_t psx_spu_sample_event_cycles_to_next() {
  ++s_sample_event_queries;
  if (!sample_events_switch() || !s_audio_pump) return kNoEvent;
  // The raster model skips the control-bit test, so its sample boundaries are scheduled even with
  // the bit clear.
  if (s_model != Model::kRaster && !(g_psx_links.spu->spu_ctrl_read() & 0x40u)) return kNoEvent;
  // Gives 1 to 768, and 768 on a boundary itself. At cycle 1000 the remainder is 232, so 536 are
  // left.
  return kSampleCycles - static_cast<uint32_t>(psx_cycle_count % kSampleCycles);
}

void psx_spu_sample_event_service() {
  if (!sample_events_switch() || !s_audio_pump) return;
  // The cheap clock test first: it is false on all but one cycle in 768, and
  // reading the SPU's control register has no effect of its own.
  if (psx_cycle_count % kSampleCycles != 0) return;
  // Repeated here because a boundary can be scheduled in the raster model while the bit is clear.
  if (!(g_psx_links.spu->spu_ctrl_read() & 0x40u)) return;
  ++s_sample_event_pumps;
  s_audio_pump();
}

// ---- Raster model of the GPU registers -----------------------------------------

void interrupts_raster_gp1(uint32_t value) {
  if (s_model != Model::kRaster) return;
  constexpr const char* kUnsync = "[input-raster-clock] unsynchronized GP1 or unsupported PAL mode\n";
  raster_require_sync(kUnsync);
  // Six bits of the command count, so 0x45 acts like 0x05.
  switch ((value >> 24) & 0x3Fu) {
    case 0x00:
      input_route_raster.mode = 0;
      input_route_raster.range_start = 16;
      input_route_raster.range_end = 256;
      input_route_raster.display_y = 0;
      break;
    // Affects scan_line alone and cannot move the next rise, so the deadline stands.
    case 0x05: input_route_raster.display_y = (value >> 10) & 0x1FFu; return;
    case 0x07:
      input_route_raster.range_start = value & 0x3FFu;
      input_route_raster.range_end = (value >> 10) & 0x3FFu;
      break;
    case 0x08:
      if (value & 8u) profile_stop(kUnsync);
      input_route_raster.mode = value & 0xFFu;
      break;
    default: return;
  }
  // A changed range or mode can bring the rise nearer, put it off or remove it.
  raster_compute_deadline();
  psx_devices_mmio_sync();
}

int interrupts_raster_gpu_status(uint32_t* out) {
  if (!s_gpustat_model) return 0;
  raster_require_sync("[input-raster-status] unsynchronized GPUSTAT read\n");
  // Bit 31 is the lowest bit of the row and bit 13 the inverted field: row 5 in field 0 gives
  // 0x80002000.
  if (out)
    *out = ((input_route_raster.scan_line & 1u) << 31) | ((1u - input_route_raster.field) << 13);
  return 1;
}

int interrupts_raster_comparison_active() { return s_model == Model::kRaster ? 1 : 0; }
int interrupts_field_clock_active() { return s_model == Model::kFields ? 1 : 0; }

void interrupts_observer_field_state(PsxObserverFieldState* out) {
  if (!out) return;
  out->cycles_since_vblank = s_cycles_since_vblank;
  switch (s_model) {
    case Model::kRaster:
      // Distance from the latest rise to the next one, so it follows the display range and is not
      // a fixed frame length.
      out->period =
          input_route_raster_deadline < 0
              ? -1
              : input_route_raster_deadline - static_cast<int64_t>(input_route_raster.vblank_cycle);
      out->field = static_cast<int32_t>(input_route_raster.field);
      break;
    case Model::kFields:
      out->period = s_field_period;
      out->field = static_cast<int32_t>(s_field_toggle);
      break;
    default:
      out->period = g_psx_vblank_cycles;
      out->field = -1;
      break;
  }
}

// ---- Restores -----------------------------------------------------------------

void interrupts_resume_timing_get(PsxResumeTiming* out) {
  if (!out) return;
  out->cooldown_until = psx_interrupt_cooldown_until();
  out->last_sio_seq = s_last_sio_seq;
  out->last_sio_progress_cycle = s_last_sio_progress_cycle;
  psx_defer_switch_get(&out->deferred_from, &out->deferred_target, &out->deferred_pending);
}

void interrupts_resume_timing_set(const PsxResumeTiming* in) {
  if (!in) return;
  s_resume_timing = *in;
  s_resume_timing_staged = true;
}

void interrupts_resync_after_restore() {
  interrupts_delivery_resync();
  take_progress_watch();
  g_psx_links.gpu->gpu_vblank_clear_deferred_present();
  // Applied last, since the steps above would overwrite these values with fresh ones. Staging
  // serves one resync and is then spent.
  if (s_resume_timing_staged) {
    s_resume_timing_staged = false;
    psx_interrupt_set_cooldown_until(s_resume_timing.cooldown_until);
    s_last_sio_seq = s_resume_timing.last_sio_seq;
    s_last_sio_progress_cycle = s_resume_timing.last_sio_progress_cycle;
    psx_defer_switch_set(s_resume_timing.deferred_from, s_resume_timing.deferred_target,
                         s_resume_timing.deferred_pending);
  }
}

void interrupts_note_state_load(int has_raster) {
  s_loaded_has_raster = has_raster ? 1 : 0;
  if (s_model == Model::kRaster) raster_compute_deadline();
}

// ---- Diagnostics ----------------------------------------------------------------

void interrupts_log_last_vblank_irqctx(const char* tag) {
  const uint64_t seq = g_irqctx_seq;
  const uint64_t depth = seq < 4096 ? seq : 4096;
  for (uint64_t k = 1; k <= depth; ++k) {
    // Walks back from the newest entry. The mask works as a modulo as long as the ring size is a
    // power of two.
    const PsxIrqCtx& r = g_irqctx_ring[(seq - k) & (kIrqCtxRingSize - 1)];
    // Prints the newest vblank entry alone, or nothing when the entries walked hold none.
    if (!r.vblank) continue;
    std::fprintf(stderr,
                 "kestralon: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u "
                 "exit_pc=%08x epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                 tag ? tag : "?", static_cast<unsigned long long>(r.seq),
                 static_cast<unsigned long long>(r.cycle), r.restored, r.same_thread,
                 r.exit_reason, r.exit_pc, r.real_epc, r.v0_exit, r.v0_saved, r.v1_exit,
                 r.v1_saved);
    return;
  }
}

// Packs the values byte by byte, lowest first, so the hash does not depend on the host's byte
// order or on struct padding.
uint64_t interrupts_cosim_hash(uint64_t seed) {
  uint8_t bytes[13];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(s_cycles_since_vblank >> (8 * i));
  for (int i = 0; i < 8; ++i)
    bytes[4 + i] = static_cast<uint8_t>(s_last_sio_progress_cycle >> (8 * i));
  bytes[12] = static_cast<uint8_t>(psx_get_in_exception() ? 1 : 0);
  return psx_fnv64_bytes(seed, bytes, sizeof bytes);
}

void interrupts_cosim_dump(uint32_t* cycles_since_vblank, int* in_exception) {
  if (cycles_since_vblank) *cycles_since_vblank = s_cycles_since_vblank;
  if (in_exception) *in_exception = psx_get_in_exception();
}

int interrupts_timing_perturb(const char* name) {
  if (!name || std::strcmp(name, "irq_cooldown") != 0) return 0;
  // 1000000 cycles is about 1.8 NTSC frames.
  psx_interrupt_set_cooldown_until(psx_cycle_count + 1000000);
  return 1;
}

int interrupts_raster_perturb(const char* name) {
  if (!name) return 0;
  if (std::strcmp(name, "raster_fraction") == 0) {
    // Breaks the tie between fraction and cycle, so raster_state_valid refuses a state saved
    // afterwards.
    input_route_raster.fraction += 1;
    std::fprintf(stderr, "[tas-stateio] negative control: raster.fraction -> %u\n",
                 input_route_raster.fraction);
    return 1;
  }
  if (std::strcmp(name, "raster_cycle") == 0) {
    // One cycle shifts the expected fraction by 38360 and also puts the raster out of step with
    // psx_cycle_count.
    input_route_raster.cycle += 1;
    std::fprintf(stderr, "[tas-stateio] negative control: raster.cycle -> %llu\n",
                 static_cast<unsigned long long>(input_route_raster.cycle));
    return 1;
  }
  if (std::strcmp(name, "raster_rises") == 0) {
    // No validity rule covers rises, so the changed count passes through a save and a restore.
    input_route_raster.rises += 1;
    std::fprintf(stderr, "[tas-stateio] negative control: raster.rises -> %u\n",
                 input_route_raster.rises);
    return 1;
  }
  return 0;
}

// ---- Snapshot sections ------------------------------------------------------------

int interrupts_raster_wire_wanted() {
  return (s_model == Model::kRaster || g_psx_links.source_gpu->source_gpu_runtime_active()) ? 1 : 0;
}

bool interrupts_raster_wire_write(PstWriter& w) {
  pst_w_u64(w, input_route_raster.cycle);
  pst_w_u64(w, input_route_raster.vblank_cycle);
  write_raster_u32s(w, input_route_raster);
  return !w.failed;
}

int interrupts_raster_wire_validate(const void* data, std::size_t size) {
  RasterState s;
  return parse_raster_wire(data, size, &s) ? 1 : 0;
}

int interrupts_raster_wire_read(const void* data, std::size_t size) {
  RasterState s;
  if (!parse_raster_wire(data, size, &s)) return 0;
  // The pending rise is not part of this section; it travels in the timing section.
  input_route_raster = s;
  s_loaded_has_raster = 1;
  if (s_model == Model::kRaster) raster_compute_deadline();
  return 1;
}

// Six 32-bit words, two 64-bit ones and six more 32-bit ones make the 64 bytes;
// interrupts_timing_wire_read must take them in this order.
bool interrupts_timing_wire_write(PstWriter& w) {
  uint32_t slot[3];
  psx_irq_source_slot_get(slot);
  uint32_t from = 0, target = 0;
  int pending = 0;
  psx_defer_switch_get(&from, &target, &pending);
  pst_w_u32(w, s_field_fraction);
  pst_w_u32(w, s_field_carry);
  pst_w_u32(w, s_field_toggle);
  pst_w_u32(w, s_field_period);
  pst_w_u32(w, input_route_raster_pending);
  pst_w_u32(w, s_last_sio_seq);
  pst_w_u64(w, s_last_sio_progress_cycle);
  pst_w_u64(w, psx_interrupt_cooldown_until());
  for (uint32_t v : slot) pst_w_u32(w, v);
  pst_w_u32(w, from);
  pst_w_u32(w, target);
  pst_w_u32(w, pending ? 1u : 0u);
  return !w.failed;
}

int interrupts_timing_wire_validate(const void* data, std::size_t size) {
  return (data && size == kTimingWireBytes) ? 1 : 0;
}

int interrupts_timing_wire_read(const void* data, std::size_t size) {
  if (!interrupts_timing_wire_validate(data, size)) return 0;
  PstReader r = pst_reader(data, size);
  uint32_t f = 0, carry = 0, toggle = 0, period = 0, pending = 0, seq = 0;
  uint64_t progress = 0, cooldown = 0;
  uint32_t slot[3] = {}, from = 0, target = 0, dpending = 0;
  pst_r_u32(r, &f);
  pst_r_u32(r, &carry);
  pst_r_u32(r, &toggle);
  pst_r_u32(r, &period);
  pst_r_u32(r, &pending);
  pst_r_u32(r, &seq);
  pst_r_u64(r, &progress);
  pst_r_u64(r, &cooldown);
  for (uint32_t& v : slot) pst_r_u32(r, &v);
  pst_r_u32(r, &from);
  pst_r_u32(r, &target);
  pst_r_u32(r, &dpending);
  // The live state changes only below this point, so a failed read leaves it whole.
  if (r.failed) return 0;
  s_field_fraction = f;
  s_field_carry = carry;
  s_field_toggle = toggle;
  s_field_period = period;
  input_route_raster_pending = pending;
  s_last_sio_seq = seq;
  s_last_sio_progress_cycle = progress;
  psx_interrupt_set_cooldown_until(cooldown);
  psx_irq_source_slot_set(slot);
  psx_defer_switch_set(from, target, dpending ? 1 : 0);
  return 1;
}

std::size_t interrupts_isr_snapshot_bytes() { return s_model == Model::kRaster ? 92 : 0; }

bool interrupts_isr_snapshot_write(PstWriter& w) {
  if (s_model != Model::kRaster) return !w.failed;
  pst_w_u32(w, kIsrMagic);
  pst_w_u32(w, isr_version());
  pst_w_u32(w, input_route_raster_pending);
  pst_w_u64(w, input_route_raster.cycle);
  pst_w_u64(w, input_route_raster.vblank_cycle);
  write_raster_u32s(w, input_route_raster);
  return !w.failed;
}

int interrupts_isr_snapshot_validate(const void* data, std::size_t size) {
  // With another model the section must be empty, matching the 0 that
  // interrupts_isr_snapshot_bytes reports.
  if (s_model != Model::kRaster) return size == 0 ? 1 : 0;
  RasterState s;
  uint32_t pending = 0;
  return parse_isr(data, size, &s, &pending) ? 1 : 0;
}

int interrupts_isr_snapshot_read(const void* data, std::size_t size) {
  if (s_model != Model::kRaster) return size == 0 ? 1 : 0;
  RasterState s;
  uint32_t pending = 0;
  if (!parse_isr(data, size, &s, &pending)) return 0;
  input_route_raster = s;
  input_route_raster_pending = pending;
  // The deadline belongs to the replaced raster, so it is searched again.
  raster_compute_deadline();
  psx_next_service_cycle = 0;
  return 1;
}

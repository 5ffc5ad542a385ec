// What the drive keeps about its own timing: the sector-timing ring (one
// record per sector a stream delivers), the read bursts behind the load
// queries, the silent-read counters of the run report, the warm read routes,
// and the state record tools read.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_session.h"
#include "core/interrupts.h"

namespace psx_cdrom {

// Numbers each delivered sector, files it in a ring and derives statistics from the records on
// request. timing_open_entry claims the next number and its slot, timing_entry finds a record
// again by number, and the query functions recheck the number because a slot is reused once the
// ring has gone round. The same running total tells timing_stream_close whether a stream delivered
// anything. Bursts use a second ring counted in host frames, and warm routes live in a table that
// is only appended to here. A timing reset just moves a starting mark, so numbers already handed
// out keep their meaning.
uint64_t s_cd_timing_next_due = 0;
// Record n lies in slot n & (kTimingRing - 1), which needs a power-of-two size. The record's own
// seq tells whether the slot still holds n or a later record.
CdromTimingRecord s_cd_timing[kTimingRing] = {};
uint64_t s_cd_timing_total = 0;
// A value of -1 means no record: timing_entry turns any negative number into nullptr.
int64_t s_cd_timing_pending_seq = -1;
int64_t s_cd_timing_irq_seq = -1;
// This count survives cdrom_timing_reset and feeds cdrom_silent_read_stats. The next one is raised
// by timing_stream_open and goes back to zero at each reset.
uint64_t s_cd_stream_starts = 0;
uint64_t s_cd_timing_stream_starts = 0;
CdromWarmRoute s_warm_routes[kWarmRoutesMax] = {};
int32_t s_warm_route_count = 0;
int32_t s_warm_route_configured = 0;
int32_t s_warm_route_enabled = 0;
int32_t s_warm_route_armed = 0;
int32_t s_warm_route_armed_lba = -1;
int32_t s_warm_route_active = 0;
int32_t s_warm_route_active_index = -1;
int32_t s_warm_route_next = 0;
int32_t s_warm_route_last_lba = -1;
uint64_t s_warm_route_matches = 0;
uint64_t s_warm_route_mismatches = 0;
uint64_t s_warm_route_sectors = 0;
uint64_t s_warm_route_consumer_waits = 0;
uint64_t s_warm_route_consumer_wait_cycles = 0;
// The record total and the cycle at the last reset. Statistics start from these marks, so nothing
// in the ring has to be erased.
uint64_t s_cd_timing_reset_seq = 0;
uint64_t s_cd_timing_reset_cycle = 0;

namespace {

CdromBurst s_bursts[kBurstRing] = {};
// Bursts ever started, not bursts held: the newest is at index count - 1, masked to the ring size.
uint64_t s_burst_count = 0;
// Silent reads: the timing total when the open stream started (-1: none).
int64_t s_cd_stream_open_seq = -1;
uint32_t s_cd_silent_reads = 0;
uint32_t s_cd_silent_run = 0;
uint32_t s_cd_silent_run_max = 0;

// Host time from a clock that never steps back. Its starting point is arbitrary, so only
// differences between two readings mean anything.
uint64_t monotonic_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// A stream still open is closed first, so a read restarted without a stop is still judged silent
// or not before its starting total is overwritten.
void timing_stream_open() {
  timing_stream_close();
  s_cd_stream_open_seq = static_cast<int64_t>(s_cd_timing_total);
  ++s_cd_timing_stream_starts;
}

void timing_stream_close() {
  if (s_cd_stream_open_seq < 0) return;
  // An unchanged total means no record was opened while the stream ran. Opened at 40 and closed at
  // 40 is a silent read; closed at 41 it delivered one sector and ends the silent run.
  if (static_cast<uint64_t>(s_cd_stream_open_seq) == s_cd_timing_total) {
    ++s_cd_silent_reads;
    if (++s_cd_silent_run > s_cd_silent_run_max) s_cd_silent_run_max = s_cd_silent_run;
  } else {
    s_cd_silent_run = 0;
  }
  // Back to -1, so a second close returns early and does not count the same stream twice.
  s_cd_stream_open_seq = -1;
}

int64_t timing_open_entry(int32_t lba) {
  const uint64_t seq = s_cd_timing_total++;
  CdromTimingRecord& r = s_cd_timing[seq & (kTimingRing - 1)];
  // The slot may hold an older record. Its flags must go, since the statistics decide by flags
  // which fields of a record count.
  r = CdromTimingRecord{};
  r.seq = seq;
  // A due time of 0 means nothing was scheduled. The current time stands in, because a real 0
  // would show up as an enormous lateness.
  r.due = s_cd_timing_next_due != 0 ? s_cd_timing_next_due : now();
  r.delivered = now();
  r.frame = host_frame();
  r.lba = lba;
  return static_cast<int64_t>(seq);
}

CdromTimingRecord* timing_entry(int64_t seq) {
  if (seq < 0) return nullptr;
  CdromTimingRecord& r = s_cd_timing[static_cast<uint64_t>(seq) & (kTimingRing - 1)];
  // Both tests are needed. An unused slot is all zero and so looks like record 0; only the
  // comparison with the total rejects it before the first sector arrives.
  return r.seq == static_cast<uint64_t>(seq) && static_cast<uint64_t>(seq) < s_cd_timing_total ? &r : nullptr;
}

void burst_note_sector() {
  const uint32_t frame = host_frame();
  const uint32_t rate = static_cast<uint32_t>(
      s_warm_route_active && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_route_count
          ? s_warm_routes[s_warm_route_active_index].rate
          : g_instant_max_per_frame);
  // A divisor of 0 marks a sector delivered while a warm route was active, where the rate is
  // normally the route's own and not the global limit.
  const uint32_t divisor = s_warm_route_active ? 0 : static_cast<uint32_t>(g_disc_speed_divisor);
  if (s_warm_route_active) ++s_warm_route_sectors;
  if (s_burst_count > 0) {
    CdromBurst& b = s_bursts[(s_burst_count - 1) & (kBurstRing - 1)];
    // A gap of up to 30 host frames continues the burst: after a sector at frame 100, one at 130
    // extends it and one at 131 starts another. The first test keeps the unsigned difference from
    // wrapping if the frame counter has gone back.
    if (frame >= b.last_frame && frame - b.last_frame <= 30) {
      b.last_frame = frame;
      b.end_ms = monotonic_ms();
      ++b.sectors;
      // Rate and divisor are overwritten by each sector, so a burst reports the settings of its
      // latest one.
      b.rate = rate;
      b.divisor = divisor;
      return;
    }
  }
  CdromBurst& b = s_bursts[s_burst_count & (kBurstRing - 1)];
  ++s_burst_count;
  b.first_frame = b.last_frame = frame;
  b.start_ms = b.end_ms = monotonic_ms();
  b.sectors = 1;
  b.rate = rate;
  b.divisor = divisor;
}

// Measures from the newest burst's last sector, not its start. With 0 it is true only within that
// same host frame, and a frame counter that has gone back gives false.
bool burst_recent(uint32_t frames) {
  if (s_burst_count == 0) return false;
  const CdromBurst& b = s_bursts[(s_burst_count - 1) & (kBurstRing - 1)];
  const uint32_t frame = host_frame();
  return frame >= b.last_frame && frame - b.last_frame <= frames;
}

}  // namespace psx_cdrom

using namespace psx_cdrom;

// Any pointer may be null. A stream that is still open is not yet among the silent reads, since
// only closing it decides.
void cdrom_silent_read_stats(uint32_t* read_starts, uint32_t* silent_reads, uint32_t* silent_run_max) {
  if (read_starts) *read_starts = static_cast<uint32_t>(s_cd_stream_starts);
  if (silent_reads) *silent_reads = s_cd_silent_reads;
  if (silent_run_max) *silent_run_max = s_cd_silent_run_max;
}

// The sector list is copied, so the caller may free it afterwards. A bad argument or a full table
// leaves everything unchanged without a report, while a successful call switches routes on again
// even if they had been disabled.
void cdrom_register_warm_route(int32_t arm_lba, const uint32_t* lbas, int count, int32_t rate) {
  if (count < 1 || count > kWarmRouteEntriesMax || !lbas || arm_lba < 0 || s_warm_route_count >= kWarmRoutesMax)
    return;
  CdromWarmRoute& r = s_warm_routes[s_warm_route_count++];
  r = CdromWarmRoute{};
  r.arm_lba = arm_lba;
  for (int i = 0; i < count; ++i) r.lbas[i] = static_cast<int32_t>(lbas[i]);
  r.count = count;
  // Clamped to 1 to 4096: a rate of 0 is stored as 1, and 5000 as 4096.
  r.rate = rate < 1 ? 1 : (rate > 4096 ? 4096 : rate);
  s_warm_route_configured = 1;
  s_warm_route_enabled = 1;
  warm_route_disarm();
}

void cdrom_warm_route_set_enabled(int enabled) {
  s_warm_route_enabled = enabled ? 1 : 0;
  if (!enabled) warm_route_disarm();
}

void cdrom_debug_snapshot(CdromDebugSnapshot* out) {
  if (!out) return;
  *out = CdromDebugSnapshot{};
  // One reading of the time serves both remaining delays below, so they can be compared with each
  // other.
  const uint64_t t = now();
  out->seq = cdrom_debug_get_trace(nullptr);
  out->index = index_reg;
  out->stat = stat_reg;
  out->request = request_reg;
  out->irq_enable = irq_enable;
  out->irq_flag = irq_flag;
  out->mode = mode_reg;
  out->seek_msf[0] = seek_min;
  out->seek_msf[1] = seek_sec;
  out->seek_msf[2] = seek_sect;
  // Copied whether or not a command is pending; out->active says whether this and the phase are
  // current.
  out->cmd = pending.cmd;
  out->queued_cmd = queued_cmd.cmd;
  out->queued_active = queued_cmd.active ? 1 : 0;
  out->queued_param_count = queued_cmd.count;
  out->has_disc = has_disc() ? 1 : 0;
  out->param_count = param_count;
  out->response_read = response_read;
  out->response_count = response_count;
  out->sector_read_pos = s_data_fifo.pos;
  out->sector_available = data_fifo_has_unread() ? 1 : 0;
  out->sector_size = s_data_fifo.size;
  out->reading = reading ? 1 : 0;
  out->read_msf[0] = static_cast<uint8_t>(read_min);
  out->read_msf[1] = static_cast<uint8_t>(read_sec);
  out->read_msf[2] = static_cast<uint8_t>(read_sect);
  out->read_cmd = read_cmd;
  out->filter_file = filter_file;
  out->filter_channel = filter_channel;
  out->muted = cd_muted;
  out->read_delay = read_delay;
  // Turns an absolute due time into cycles left: due at 1500 with the time at 1000 gives 500, and
  // a time already past gives 0. The cap keeps the result within a positive signed 32-bit number.
  out->irq_present_delay =
      cdrom_irq_present_due > t ? static_cast<uint32_t>(std::min<uint64_t>(cdrom_irq_present_due - t, 0x7FFFFFFF)) : 0;
  out->active = pending.active ? 1 : 0;
  out->delay = pending.active && pending.due > t ? static_cast<uint32_t>(std::min<uint64_t>(pending.due - t, 0x7FFFFFFF)) : 0;
  out->phase = pending.phase;
  out->speed_divisor = g_disc_speed_divisor;
  out->i_stat = i_stat;
  out->last_sector_lba = last_sector_lba;
  out->last_sector_size = last_sector_size;
  out->last_sector_frame = last_sector_frame;
  out->last_sector_mode = last_sector_mode;
  out->last_sector_have_raw = last_sector_have_raw;
  out->int1_pended = s_int1_pended;
  out->int1_lost = s_int1_lost;
  out->ring_starved = s_ring_starved;
  out->ring_dropped = s_ring_dropped;
  out->accel_consumer_waits = s_accel_consumer_waits;
  out->accel_consumer_wait_cycles = s_accel_consumer_wait_cycles;
  out->int1_pending_now = pending_dataready;
}

// ---- Timing statistics ----

void cdrom_timing_reset() {
  // Records, their numbering, the bursts and the silent-read counters all stay. Only the marks,
  // the stream count and the probe sums start afresh.
  s_cd_timing_reset_seq = s_cd_timing_total;
  s_cd_timing_reset_cycle = now();
  s_cd_timing_stream_starts = 0;
  s_cd_probe_read_start_count = s_cd_probe_read_start_cycles = 0;
  s_cd_probe_pause_count = s_cd_probe_pause_cycles = 0;
  s_cd_probe_seek_count = s_cd_probe_seek_cycles = 0;
  s_cd_probe_motor_count = s_cd_probe_motor_cycles = 0;
  s_cd_probe_stop_count = s_cd_probe_stop_cycles = 0;
}

uint64_t cdrom_timing_total() { return s_cd_timing_total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
  // The number must be known to lie below the total before the subtraction, which would otherwise
  // wrap. With a total of kTimingRing + 5 the oldest record still readable is 5.
  if (!out || seq >= s_cd_timing_total || s_cd_timing_total - seq > kTimingRing) return 0;
  const CdromTimingRecord& r = s_cd_timing[seq & (kTimingRing - 1)];
  if (r.seq != seq) return 0;
  *out = r;
  return 1;
}

// Writes JSON members without the enclosing braces. The result is snprintf's: the full length
// wanted, so a value of size or more means the text was cut. A null buffer gives 0 and a size of 0
// or less gives 1.
int cdrom_timing_stats_json(char* buffer, int size) {
  if (!buffer) return 0;
  if (size <= 0) return 1;
  using u64 = unsigned long long;
  const uint64_t total = s_cd_timing_total;
  const uint64_t records = total > s_cd_timing_reset_seq ? total - s_cd_timing_reset_seq : 0;
  // Records since the reset that the ring has already overwritten. Were the ring 256 long, a total
  // of 1000 and a reset at 100 would give 900 records, 644 dropped and a first number of 744.
  const uint64_t dropped = records > kTimingRing ? records - kTimingRing : 0;
  const uint64_t first = total - (records - dropped);
  uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0;
  uint64_t bins[5] = {};
  uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, expose_sum = 0, expose_max = 0, expose_slow = 0;
  uint64_t pended = 0, lost = 0, refills = 0;
  uint64_t earliest_due = ~0ull, latest_delivery = 0;
  for (uint64_t seq = first; seq < total; ++seq) {
    const CdromTimingRecord& r = s_cd_timing[seq & (kTimingRing - 1)];
    if (r.seq != seq) continue;
    if (r.flags & 0x01) {
      ++data;
      earliest_due = std::min(earliest_due, r.due);
      latest_delivery = std::max(latest_delivery, r.delivered);
      // The unsigned difference read as signed: due at 1000 and delivered at 990 gives -10, which
      // counts as early and stays out of the lateness sum.
      const int64_t d = static_cast<int64_t>(r.delivered - r.due);
      if (d < 0) {
        ++early;
      } else {
        const uint64_t u = static_cast<uint64_t>(d);
        late_sum += u;
        late_max = std::max(late_max, u);
        if (u == 0) {
          ++exact;
          ++bins[0];
        } else {
          ++late;
          // Bin 0 is exact delivery; the others hold 1 to 64, 65 to 1024, 1025 to 5000 and more
          // than 5000 cycles late.
          bins[u <= 64 ? 1 : u <= 1024 ? 2 : u <= 5000 ? 3 : 4] += 1;
        }
      }
    }
    if (r.flags & 0x10) {
      // The flag says that irq_raised was filled in. A raise time before the delivery counts as no
      // delay instead of wrapping to a huge one.
      const uint64_t a = r.irq_raised > r.delivered ? r.irq_raised - r.delivered : 0;
      ++armed;
      arm_sum += a;
      arm_max = std::max(arm_max, a);
    }
    if (r.flags & 0x20) {
      const uint64_t e = r.irq_exposed > r.delivered ? r.irq_exposed - r.delivered : 0;
      ++exposed;
      expose_sum += e;
      expose_max = std::max(expose_max, e);
      if (e > static_cast<uint64_t>(kSectorCycles1x)) ++expose_slow;
    }
    if (r.flags & 0x04) ++pended;
    if (r.flags & 0x08) ++lost;
    if (r.flags & 0x02) ++refills;
  }
  // From the earliest due time to the latest delivery. Without data sectors earliest_due is still
  // the largest 64-bit value, so the span is 0.
  const uint64_t span = data && latest_delivery > earliest_due ? latest_delivery - earliest_due : 0;
  const uint64_t t = now();
  const uint64_t window = t > s_cd_timing_reset_cycle ? t - s_cd_timing_reset_cycle : 0;
  const uint64_t upper = s_cd_probe_read_start_cycles + s_cd_probe_pause_cycles + s_cd_probe_seek_cycles +
                         s_cd_probe_motor_cycles + s_cd_probe_stop_cycles;
  return std::snprintf(
      buffer, static_cast<size_t>(size),
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
      "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
      "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
      "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
      "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
      u64(s_cd_timing_stream_starts), u64(records), u64(dropped), u64(data), u64(exact), u64(early), u64(late),
      u64(late ? late_sum / late : 0), u64(late_max), u64(bins[0]), u64(bins[1]), u64(bins[2]), u64(bins[3]),
      u64(bins[4]), u64(armed), u64(armed ? arm_sum / armed : 0), u64(arm_max), u64(exposed),
      u64(exposed ? expose_sum / exposed : 0), u64(expose_max), u64(expose_slow), u64(pended), u64(lost),
      u64(refills), u64(span), u64(window), u64(s_cd_probe_read_start_count), u64(s_cd_probe_read_start_cycles),
      u64(s_cd_probe_pause_count), u64(s_cd_probe_pause_cycles), u64(s_cd_probe_seek_count),
      u64(s_cd_probe_seek_cycles), u64(s_cd_probe_motor_count), u64(s_cd_probe_motor_cycles),
      u64(s_cd_probe_stop_count), u64(s_cd_probe_stop_cycles), u64(upper));
}

// ---- Bursts and warm routes ----

uint32_t cdrom_get_bursts(CdromBurst* out, uint32_t max) {
  if (!out) return 0;
  const uint64_t n = std::min<uint64_t>({max, kBurstRing, s_burst_count});
  // Newest first: with a count of 5, out[0] is burst 4 and out[1] is burst 3.
  for (uint64_t i = 0; i < n; ++i) out[i] = s_bursts[(s_burst_count - 1 - i) & (kBurstRing - 1)];
  return static_cast<uint32_t>(n);
}

uint64_t cdrom_get_burst_total() { return s_burst_count; }

int cdrom_warm_route_stats_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // While no route is active the first one registered is described, so arm_lba and rate can be
  // filled in although active_route is -1.
  const CdromWarmRoute* shown = nullptr;
  if (s_warm_route_active && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_route_count)
    shown = &s_warm_routes[s_warm_route_active_index];
  else if (s_warm_route_count > 0)
    shown = &s_warm_routes[0];
  using u64 = unsigned long long;
  return std::snprintf(
      buffer, static_cast<size_t>(size),
      "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
      "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,\"mismatches\":%llu,"
      "\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
      s_warm_route_configured, s_warm_route_enabled, s_warm_route_armed, s_warm_route_active, s_warm_route_count,
      s_warm_route_active ? s_warm_route_active_index : -1, shown ? shown->arm_lba : -1, shown ? shown->count : 0,
      s_warm_route_next, shown ? shown->rate : 0, u64(s_warm_route_matches), u64(s_warm_route_mismatches),
      u64(s_warm_route_sectors), u64(s_warm_route_consumer_waits), u64(s_warm_route_consumer_wait_cycles));
}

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

uint64_t s_cd_timing_next_due = 0;
CdromTimingRecord s_cd_timing[kTimingRing] = {};
uint64_t s_cd_timing_total = 0;
int64_t s_cd_timing_pending_seq = -1;
int64_t s_cd_timing_irq_seq = -1;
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

namespace {

CdromBurst s_bursts[kBurstRing] = {};
uint64_t s_burst_count = 0;
// Silent reads: the timing total when the open stream started (-1: none).
int64_t s_cd_stream_open_seq = -1;
uint32_t s_cd_silent_reads = 0;
uint32_t s_cd_silent_run = 0;
uint32_t s_cd_silent_run_max = 0;

uint64_t monotonic_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

void timing_stream_open() {
  timing_stream_close();
  s_cd_stream_open_seq = static_cast<int64_t>(s_cd_timing_total);
  ++s_cd_timing_stream_starts;
}

void timing_stream_close() {
  if (s_cd_stream_open_seq < 0) return;
  if (static_cast<uint64_t>(s_cd_stream_open_seq) == s_cd_timing_total) {
    ++s_cd_silent_reads;
    if (++s_cd_silent_run > s_cd_silent_run_max) s_cd_silent_run_max = s_cd_silent_run;
  } else {
    s_cd_silent_run = 0;
  }
  s_cd_stream_open_seq = -1;
}

int64_t timing_open_entry(int32_t lba) {
  const uint64_t seq = s_cd_timing_total++;
  CdromTimingRecord& r = s_cd_timing[seq & (kTimingRing - 1)];
  r = CdromTimingRecord{};
  r.seq = seq;
  r.due = s_cd_timing_next_due != 0 ? s_cd_timing_next_due : now();
  r.delivered = now();
  r.frame = host_frame();
  r.lba = lba;
  return static_cast<int64_t>(seq);
}

CdromTimingRecord* timing_entry(int64_t seq) {
  if (seq < 0) return nullptr;
  CdromTimingRecord& r = s_cd_timing[static_cast<uint64_t>(seq) & (kTimingRing - 1)];
  return r.seq == static_cast<uint64_t>(seq) && static_cast<uint64_t>(seq) < s_cd_timing_total ? &r : nullptr;
}

void burst_note_sector() {
  const uint32_t frame = host_frame();
  const uint32_t rate = static_cast<uint32_t>(
      s_warm_route_active && s_warm_route_active_index >= 0 && s_warm_route_active_index < s_warm_route_count
          ? s_warm_routes[s_warm_route_active_index].rate
          : g_instant_max_per_frame);
  const uint32_t divisor = s_warm_route_active ? 0 : static_cast<uint32_t>(g_disc_speed_divisor);
  if (s_warm_route_active) ++s_warm_route_sectors;
  if (s_burst_count > 0) {
    CdromBurst& b = s_bursts[(s_burst_count - 1) & (kBurstRing - 1)];
    if (frame >= b.last_frame && frame - b.last_frame <= 30) {
      b.last_frame = frame;
      b.end_ms = monotonic_ms();
      ++b.sectors;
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

bool burst_recent(uint32_t frames) {
  if (s_burst_count == 0) return false;
  const CdromBurst& b = s_bursts[(s_burst_count - 1) & (kBurstRing - 1)];
  const uint32_t frame = host_frame();
  return frame >= b.last_frame && frame - b.last_frame <= frames;
}

}  // namespace psx_cdrom

using namespace psx_cdrom;

void cdrom_silent_read_stats(uint32_t* read_starts, uint32_t* silent_reads, uint32_t* silent_run_max) {
  if (read_starts) *read_starts = static_cast<uint32_t>(s_cd_stream_starts);
  if (silent_reads) *silent_reads = s_cd_silent_reads;
  if (silent_run_max) *silent_run_max = s_cd_silent_run_max;
}

void cdrom_register_warm_route(int32_t arm_lba, const uint32_t* lbas, int count, int32_t rate) {
  if (count < 1 || count > kWarmRouteEntriesMax || !lbas || arm_lba < 0 || s_warm_route_count >= kWarmRoutesMax)
    return;
  CdromWarmRoute& r = s_warm_routes[s_warm_route_count++];
  r = CdromWarmRoute{};
  r.arm_lba = arm_lba;
  for (int i = 0; i < count; ++i) r.lbas[i] = static_cast<int32_t>(lbas[i]);
  r.count = count;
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
  const uint64_t t = now();
  out->index = index_reg;
  out->stat = stat_reg;
  out->request = request_reg;
  out->irq_enable = irq_enable;
  out->irq_flag = irq_flag;
  out->mode = mode_reg;
  out->seek_msf[0] = seek_min;
  out->seek_msf[1] = seek_sec;
  out->seek_msf[2] = seek_sect;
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

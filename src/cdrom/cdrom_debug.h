#pragma once
// The drive's diagnostic records as tools read them (the debug server, the
// run report, netplay divergence hunts): the event trace, the command and
// sector histories, the sector-timing ring with its statistics, the read
// bursts and the warm-route statistics. They never change what the drive
// does. Written and read on the emulation thread; a base pointer stays valid
// for the life of the process, its records only while the emulation thread
// is parked.

#include <cstdint>

// ---- Event trace: the last 65,536 events ----
inline constexpr uint32_t kCdromTraceRecords = 65536;
struct CdromTraceRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t guest_ra;
  uint32_t val1;
  uint32_t val2;
  uint32_t func;           // the guest function being run
  uint32_t last_store_pc;  // the guest PC of the last store
  uint32_t frame;          // host frame count
  uint32_t i_stat;
  uint8_t code;  // event code (a character: 'C' command, 'S' sector, ...)
  uint8_t val3;
  // index_reg, stat_reg, irq_enable, irq_flag, parameter count, response read
  // index, response count, data available, request_reg, mode_reg, pending
  // command, pending active, reading, read_cmd.
  uint8_t regs[14];
  uint32_t fifo_pos;
  uint32_t fifo_size;
  uint32_t pending_left;  // cycles until the pending second response (0: none or passed)
  uint32_t read_delay;
};
// The ring's base (record n lies in slot n AND 65,535) and the number of
// records ever written.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** base);
void cdrom_debug_clear_trace();

// ---- Command history: the last 8,192 commands queued (81) and run (67) ----
inline constexpr uint32_t kCdromCommandHistoryRecords = 8192;
struct CdromCommandRecord {
  uint64_t seq;
  uint64_t cycle;
  uint32_t frame;
  uint32_t func;
  uint32_t last_store_pc;
  uint32_t i_stat;
  uint8_t kind;  // 81 queued, 67 executed
  uint8_t cmd;
  uint8_t param_count;
  uint8_t params[16];
  // stat_reg, request_reg, irq_enable, irq_flag, mode_reg, seek minute,
  // second, sector, read minute, second, sector, read_cmd, reading, pending
  // command, pending active, queued command, queued active.
  uint8_t state[17];
  uint8_t clock_on;
  uint32_t tape_position;
  uint32_t clock_draws;
  // The reference Play's decision, for an executed Play decided on the same
  // cycle; else zero.
  uint8_t play_debug[80];
  uint8_t response_count;
  uint8_t response[16];
};
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** base);
void cdrom_debug_clear_command_history();

// ---- Sector history: the last 8,192 sectors read ----
inline constexpr uint32_t kCdromSectorHistoryRecords = 8192;
struct CdromSectorRecord {
  uint64_t seq;
  int32_t lba;
  int32_t bytes;  // delivered: 2,048, 2,060, 2,340, or 0 when not delivered as data
  uint32_t frame;
  uint8_t mode;
  uint8_t raw;  // a raw sector was available
  // mode byte, file, channel, submode, coding, delivered as data, played as
  // XA, dropped as audio.
  uint8_t descriptor[8];
  uint16_t kept;  // bytes kept below (at most 128)
  uint8_t data[128];
};
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** base);
void cdrom_debug_clear_sector_history();

// ---- The last delivered sector ----
struct CdromLastSectorInfo {
  uint8_t data_available;
  int32_t fifo_pos;
  int32_t fifo_size;
  int32_t lba;
  int32_t size;
  uint32_t frame;
  uint8_t mode;
  uint8_t have_raw;
};
// Fills `info` (when not null) and copies min(size, last size - offset)
// bytes of the last sector from `offset`; the number copied, 0 when offset is
// past its end.
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t size, uint8_t* destination,
                                      CdromLastSectorInfo* info);

// ---- Sector timing: one record per sector a stream delivered ----
inline constexpr uint32_t kCdromTimingRecords = 4096;
struct CdromTimingRecord {
  uint64_t seq;
  uint64_t due;
  uint64_t delivered;
  uint64_t irq_raised;
  uint64_t irq_exposed;
  uint32_t frame;
  int32_t lba;
  uint8_t flags;  // 0x01 data, 0x02 by DMA, 0x04 held back, 0x08 lost, 0x10 raised, 0x20 exposed
};
// A new statistics window from now on.
void cdrom_timing_reset();
uint64_t cdrom_timing_total();
// Copies record `seq`; 0 when it is no longer (or not yet) in the ring.
int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out);
// The statistics object's body (no braces) into `buffer`; the formatted
// length. A size that is not positive writes nothing and answers 1; a
// missing buffer answers 0.
int cdrom_timing_stats_json(char* buffer, int size);

// ---- Read bursts ----
inline constexpr uint32_t kCdromBurstRecords = 128;
struct CdromBurst {
  uint32_t first_frame;
  uint32_t last_frame;
  uint64_t start_ms;
  uint64_t end_ms;
  uint32_t sectors;
  uint32_t rate;
  uint32_t divisor;
};
// The newest bursts first, at most min(max, 128, total); the number copied.
uint32_t cdrom_get_bursts(CdromBurst* out, uint32_t max);
uint64_t cdrom_get_burst_total();

// ---- Warm routes ----
// The statistics object's body (no braces); nothing for an empty buffer or a
// size that is not positive.
int cdrom_warm_route_stats_json(char* buffer, int size);

// The drive's event trace and its command and sector histories: fixed rings
// allocated with the program that overwrite their oldest records, written by
// every unit of the drive and read by tools through the getters of
// cdrom_debug.h. Also the per-command lines of a netplay CD bisection.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/zero_pages.h"
#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_links.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/psx_links.h"
#include "core/psx_video_timing.h"
#include "disc/iso_reader_c.h"

namespace psx_cdrom {

namespace {

// Record n lies at n AND (size - 1) in each ring, which finds the right slot only while the ring
// sizes stay powers of two.
CdromTraceRecord cdrom_trace[kCdromTraceRecords];
uint64_t cdrom_trace_seq = 0;
CdromCommandRecord command_history[kCdromCommandHistoryRecords];
uint64_t command_history_seq = 0;
CdromSectorRecord sector_history[kCdromSectorHistoryRecords];
const psx::FillingStorage kTraceStorage(cdrom_trace, sizeof cdrom_trace);
const psx::FillingStorage kCommandStorage(command_history, sizeof command_history);
const psx::FillingStorage kSectorStorage(sector_history, sizeof sector_history);
uint64_t sector_history_seq = 0;

// A bare cast would wrap: 256 would be recorded as 0 and -1 as 255. Clamping records them as 255
// and 0.
uint8_t clamp_u8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// General register 31 of the session's CPU (0 without one).
uint32_t guest_ra() {
  // The link holds the address of the CPU pointer, so the pointer is fetched anew on each call.
  // Only that pointer is tested for null; the debug link itself must be installed before the first
  // event is traced.
  const CPUState* cpu = *g_psx_links.debug->debug_cpu_ptr;
  return cpu ? cpu->gpr[31] : 0;
}

uint32_t pending_left() {
  const uint64_t t = now();
  // Testing the due cycle first keeps the unsigned subtraction below from wrapping. The cap at
  // 0x7FFFFFFF keeps the result positive where cd_bisect_cmd_log casts it to int.
  if (!pending.active || pending.due <= t) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(pending.due - t, 0x7FFFFFFF));
}

// Clearing a ring zeroes what was written since the last clear (the rest is
// still zero), so a clear costs what the ring was used.
template <typename Record>
void clear_ring(Record* ring, uint32_t size, uint64_t& seq) {
  // Writing restarts at slot 0 after a clear, so the used slots are the first ones. With 8,192
  // slots, 10 records clear slots 0 to 9, while 8,200 have wrapped and clear the whole ring.
  const uint64_t used = std::min<uint64_t>(seq, size);
  std::memset(static_cast<void*>(ring), 0, static_cast<size_t>(used) * sizeof(Record));
  seq = 0;
}

std::string hex_list(const uint8_t* bytes, int32_t n) {
  // A dash stands for an empty list so that the log field is never blank. The bytes 02 00 1f come
  // out as "02,00,1f".
  if (!bytes || n <= 0) return "-";
  std::string out;
  // Holds the longest piece: a comma, two hex digits and the terminator.
  char b[4];
  for (int32_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, i ? ",%02x" : "%02x", bytes[i]);
    out += b;
  }
  return out;
}

}  // namespace

// Takes a snapshot of the drive at the moment of the call, so whether a caller reports before or
// after changing a register decides which value is recorded. Only the low 8 bits of `c` are kept.
void trace_cdrom(uint8_t code, uint32_t a, uint32_t b, uint32_t c) {
  CdromTraceRecord& r = cdrom_trace[cdrom_trace_seq & (kCdromTraceRecords - 1)];
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  // The number stored is the count before this record, so a reader can compare it with the number
  // it expects and tell whether the slot has been overwritten since.
  r.seq = cdrom_trace_seq++;
  r.cycle = now();
  r.guest_ra = guest_ra();
  r.val1 = a;
  r.val2 = b;
  r.func = g_debug_current_func_addr;
  r.last_store_pc = g_debug_last_store_pc;
  r.frame = host_frame();
  r.i_stat = i_stat;
  r.code = code;
  r.val3 = static_cast<uint8_t>(c);
  // Tools read these by position: the order must match the list beside `regs` in CdromTraceRecord,
  // and so must the length of 14.
  const uint8_t regs[14] = {index_reg,
                            stat_reg,
                            irq_enable,
                            irq_flag,
                            clamp_u8(param_count),
                            clamp_u8(response_read),
                            clamp_u8(response_count),
                            static_cast<uint8_t>(data_fifo_has_unread() ? 1 : 0),
                            request_reg,
                            mode_reg,
                            pending.cmd,
                            static_cast<uint8_t>(pending.active ? 1 : 0),
                            static_cast<uint8_t>(reading ? 1 : 0),
                            read_cmd};
  std::memcpy(r.regs, regs, sizeof regs);
  r.fifo_pos = static_cast<uint32_t>(s_data_fifo.pos);
  r.fifo_size = static_cast<uint32_t>(s_data_fifo.size);
  r.pending_left = pending_left();
  r.read_delay = static_cast<uint32_t>(read_delay);
}

void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int32_t count) {
  CdromCommandRecord& r = command_history[command_history_seq & (kCdromCommandHistoryRecords - 1)];
  std::memset(static_cast<void*>(&r), 0, sizeof r);  // padding too: records compare byte for byte
  r.seq = command_history_seq++;
  r.cycle = now();
  r.frame = host_frame();
  r.func = g_debug_current_func_addr;
  r.last_store_pc = g_debug_last_store_pc;
  r.i_stat = i_stat;
  r.kind = kind;
  r.cmd = cmd;
  // Parameters past the sixteenth are dropped and param_count gives the clamped number. With null
  // `params` the bytes stay zero, although param_count still follows `count`.
  const int32_t n = std::clamp(count, 0, 16);
  r.param_count = static_cast<uint8_t>(n);
  if (params && n) std::memcpy(r.params, params, static_cast<size_t>(n));
  // Also read by position, in the order listed at CdromCommandRecord::state.
  const uint8_t state[17] = {stat_reg,
                             request_reg,
                             irq_enable,
                             irq_flag,
                             mode_reg,
                             seek_min,
                             seek_sec,
                             seek_sect,
                             static_cast<uint8_t>(read_min),
                             static_cast<uint8_t>(read_sec),
                             static_cast<uint8_t>(read_sect),
                             read_cmd,
                             static_cast<uint8_t>(reading ? 1 : 0),
                             pending.cmd,
                             static_cast<uint8_t>(pending.active ? 1 : 0),
                             queued_cmd.cmd,
                             static_cast<uint8_t>(queued_cmd.active ? 1 : 0)};
  std::memcpy(r.state, state, sizeof state);
  r.clock_on = s_source_clock ? 1 : 0;
  r.tape_position = s_source_clock_tape.position;
  r.clock_draws = s_source_clock_calls;
  // The decision structure outlives its command, so the cycle must match too; otherwise a later
  // Play would be stored with the decision of an earlier one. The copy takes the 80 bytes of
  // play_debug, so the structure must be at least that large.
  if (kind == 67 && cmd == 0x03 && s_source_cdda_play_debug.valid && s_source_cdda_play_debug.play_cycle == now())
    std::memcpy(r.play_debug, &s_source_cdda_play_debug, sizeof r.play_debug);
  // Copied from the start of the response FIFO, not from response_read, so bytes the guest has
  // already taken are included.
  const int32_t responses = std::clamp(response_count, 0, 16);
  r.response_count = static_cast<uint8_t>(responses);
  std::memcpy(r.response, response_fifo, static_cast<size_t>(responses));
}

void record_sector_history(int32_t lba, int32_t bytes, uint8_t mode, uint8_t raw, const uint8_t* data,
                           const uint8_t* descriptor) {
  CdromSectorRecord& r = sector_history[sector_history_seq & (kCdromSectorHistoryRecords - 1)];
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.seq = sector_history_seq++;
  r.lba = lba;
  r.bytes = bytes;
  r.frame = host_frame();
  r.mode = mode;
  r.raw = raw;
  // `descriptor` must point to eight bytes; null leaves the field zero.
  if (descriptor) std::memcpy(r.descriptor, descriptor, sizeof r.descriptor);
  // `bytes` keeps the delivered size while `kept` tells how much of it is stored: a 2,340-byte
  // sector keeps its first 128 bytes, and null data keeps none.
  const int32_t kept = data ? std::clamp(bytes, 0, 128) : 0;
  r.kept = static_cast<uint16_t>(kept);
  if (kept) std::memcpy(r.data, data, static_cast<size_t>(kept));
}

// Prints one line per call with the drive's state at that moment. It changes nothing in the drive,
// so lines from two runs can be compared field by field.
void cd_bisect_cmd_log(const char* kind, uint8_t cmd, const uint8_t* params, int32_t count) {
  const int32_t n = std::clamp(count, 0, 16);
  const int32_t responses = std::clamp(response_count, 0, 16);
  const uint64_t t = now();
  const int32_t seek_lba = msf_lba(seek_min, seek_sec, seek_sect);
  int32_t tracks = 0;
  // -1 means that no track position was looked up: another command, no parameter or no disc.
  int64_t td_lba = -1;
  // An inserted disc counts as at least one track, so 0 here means no disc or another command.
  if (cmd == 0x13) tracks = iso_handle ? std::max(1, iso_cdda_track_count(iso_handle)) : 0;
  if (cmd == 0x14 && n >= 1 && iso_handle) {
    // The track number is BCD: 0x12 asks for track 12. Track 0 and 0xAA both stand for the end of
    // the disc, answered with its sector count; 0xAA is tested first because it is not valid BCD.
    if (params[0] == 0xAA || from_bcd(params[0]) == 0)
      td_lba = iso_cdda_sector_count(iso_handle);
    else
      td_lba = iso_cdda_track_start_lba(iso_handle, from_bcd(params[0]));
  }
  // The strings made by hex_list live until the end of this whole call, so their c_str() pointers
  // stay valid while the line is formatted. The arguments must keep the order of the format
  // string.
  std::fprintf(stderr,
               "kestralon: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
               "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
               "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
               kind, g_cdrom_links.netplay->psx_netplay_sim_tick(), static_cast<unsigned long long>(t),
               interrupts_get_cycles_since_vblank(),
               cmd, n, hex_list(params, n).c_str(), stat_reg, responses, hex_list(response_fifo, responses).c_str(),
               irq_flag, mode_reg, reading ? 1 : 0, pending.active ? 1 : 0, static_cast<int>(pending_left()),
               pending.active ? pending.cmd : 0, seek_min, seek_sec, seek_sect, seek_lba, read_min, read_sec,
               read_sect, tracks, static_cast<int>(td_lba),
               g_psx_links.netplay->psx_netplay_is_resimulating() ? 1 : 0);
  // Flushed per line so that the last command is still visible if the process stops right after
  // it.
  std::fflush(stderr);
}

// Restarts all three rings at number 0, so record numbers from before a reset must not be compared
// with later ones.
void diag_reset_histories() {
  clear_ring(cdrom_trace, kCdromTraceRecords, cdrom_trace_seq);
  clear_ring(command_history, kCdromCommandHistoryRecords, command_history_seq);
  clear_ring(sector_history, kCdromSectorHistoryRecords, sector_history_seq);
}

}  // namespace psx_cdrom

using namespace psx_cdrom;

// After 70,000 events the ring holds records 4,464 to 69,999, the newest in slot 4,463. A null
// `base` asks for the count alone.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** base) {
  if (base) *base = cdrom_trace;
  return cdrom_trace_seq;
}

void cdrom_debug_clear_trace() { clear_ring(cdrom_trace, kCdromTraceRecords, cdrom_trace_seq); }

uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** base) {
  if (base) *base = command_history;
  return command_history_seq;
}

// Leaves the other two rings and their numbering alone; records of different rings are matched by
// cycle or frame, not by number.
void cdrom_debug_clear_command_history() {
  clear_ring(command_history, kCdromCommandHistoryRecords, command_history_seq);
}

uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** base) {
  if (base) *base = sector_history;
  return sector_history_seq;
}

void cdrom_debug_clear_sector_history() { clear_ring(sector_history, kCdromSectorHistoryRecords, sector_history_seq); }

uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t size, uint8_t* destination,
                                      CdromLastSectorInfo* info) {
  // Filled before the range checks, so a null destination or an offset past the end still gets the
  // details. The first three fields describe the data FIFO, which may have moved on from the last
  // sector.
  if (info) {
    info->data_available = data_fifo_has_unread() ? 1 : 0;
    info->fifo_pos = s_data_fifo.pos;
    info->fifo_size = s_data_fifo.size;
    info->lba = last_sector_lba;
    info->size = last_sector_size;
    info->frame = last_sector_frame;
    info->mode = last_sector_mode;
    info->have_raw = last_sector_have_raw;
  }
  // The clamp bounds the copy by the buffer's size whatever last_sector_size says.
  const uint32_t last = static_cast<uint32_t>(std::clamp(last_sector_size, 0, kWholeSectorBytes));
  if (!destination || offset >= last) return 0;
  // The offset is known to be below `last`, so the subtraction cannot wrap. With 2,048 bytes,
  // offset 2,000 and size 100, 48 bytes are copied.
  const uint32_t n = std::min(size, last - offset);
  std::memcpy(destination, last_sector_buffer + offset, n);
  return n;
}

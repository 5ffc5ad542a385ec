// CD-ROM drive and disc commands: the drive's registers, timing and read
// bursts, its event trace and command and sector histories, the CD-ROM DMA
// history and read log, the disc tray and its log. The drive and the DMA
// controller keep the rings; these commands read them in place.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_debug.h"
#include "cdrom/cdrom_session.h"
#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "gpu/dma_media_jobs.h"
#include "menu/psx_disc_tray.h"

namespace {

using namespace dbgring;

// Takes the id alone, as the clear handlers are its callers and it does not stand in the command
// table.
void ok_reply(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// ---- Drive state, timing and bursts -------------------------------------------------

void handle_cdrom_state(int id, const char*) {
  // Starts zeroed, so a field the snapshot leaves alone prints as 0. The whole reply except the
  // two constant hold counters is taken from this one copy.
  CdromDebugSnapshot s{};
  cdrom_debug_snapshot(&s);
  // The pending delay is shown only while a command is active, otherwise as 0, and is capped to
  // fit a signed 32-bit integer: 0xFFFFFFFF prints as 2147483647. The two read_hold keys are
  // constant zeros in the format text and have no argument, which matters when counting arguments.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%u,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
      "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
      "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%u,\"sector_read_pos\":%d,"
      "\"sector_size\":%d,\"reading\":%u,\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
      "\"read_hold_cycles\":0,\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,"
      "\"int1_pending_now\":%u,\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,"
      "\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,"
      "\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\",\"active\":%u,\"delay\":%u,\"phase\":%d},"
      "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
      "\"i_stat\":\"0x%08X\"}",
      id, ull(s.seq), s.has_disc, s.index, s.stat, s.request, s.irq_enable, s.irq_flag, s.mode, s.param_count,
      s.response_read, s.response_count, s.sector_available, s.sector_read_pos, s.sector_size, s.reading,
      s.read_msf[0], s.read_msf[1], s.read_msf[2], s.read_cmd, s.read_delay, ull(s.int1_pended), ull(s.int1_lost),
      s.int1_pending_now, ull(s.accel_consumer_waits), ull(s.accel_consumer_wait_cycles), ull(s.ring_starved),
      ull(s.ring_dropped), s.filter_file, s.filter_channel, s.muted, s.seek_msf[0], s.seek_msf[1], s.seek_msf[2],
      s.cmd, s.active, s.active ? std::min<uint32_t>(s.delay, 0x7FFFFFFFu) : 0u, s.phase, s.last_sector_lba,
      s.last_sector_size, s.last_sector_frame, s.last_sector_mode, s.last_sector_have_raw, s.i_stat);
}

void handle_cdrom_timing(int id, const char* request) {
  // The reset comes before the statistics are read, so a request with reset 1 is answered with the
  // values after it. Any other value leaves the counters alone.
  if (json_get_int(request, "reset", 0) == 1) cdrom_timing_reset();
  char stats[2048];
  // An empty string to start with lets the reply below tell whether any statistics were written.
  stats[0] = '\0';
  cdrom_timing_stats_json(stats, sizeof stats);
  // The statistics are a run of keys without braces, spliced into this object. The comma is added
  // only when there is text, since a trailing one would break the JSON.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

// Streams the newest timing records in ascending order. The LBA range is applied within that tail,
// so a narrow range can send far fewer records than tail, or none.
void handle_cdrom_timing_dump(int id, const char* request) {
  const int tail = count_key(request, "tail", 1024, 1, static_cast<int>(kCdromTimingRecords));
  const int lba_lo = json_get_int(request, "lba_lo", -1);
  const int lba_hi = json_get_int(request, "lba_hi", -1);
  // Read once, so the total in the head and the end of the walk agree.
  const uint64_t total = cdrom_timing_total();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
  // The comma cannot depend on the sequence number, because the first records of the tail may be
  // skipped.
  bool first = true;
  // Starts tail records before the end, or at 0 when fewer exist, since the unsigned subtraction
  // would otherwise wrap. A total of 5000 with tail 1024 walks 3976 to 4999; a total of 10 walks 0
  // to 9.
  for (uint64_t seq = total > static_cast<uint64_t>(tail) ? total - tail : 0; seq < total; ++seq) {
    CdromTimingRecord r{};
    // A sequence number whose record cannot be fetched is passed over in the same way as one
    // outside the LBA range.
    if (!cdrom_timing_record(seq, &r) || !in_range(r.lba, lba_lo, lba_hi)) continue;
    // Bits 0 to 5 of flags become the last six keys in order, each as 0 or 1. Flags of 0x13 give
    // data 1, dma 1, pended 0, lost 0, irq_armed 1 and intc_seen 0.
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
        "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
        first ? "" : ",", ull(r.seq), r.lba, r.frame, ull(r.due), ull(r.delivered), ull(r.irq_raised),
        ull(r.irq_exposed), r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u, (r.flags >> 3) & 1u,
        (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
    first = false;
  }
  debug_server_send_line("]}");
}

void handle_cdrom_bursts(int id, const char* request) {
  const int count = count_key(request, "count", 32, 1, static_cast<int>(kCdromBurstRecords));
  // Sized for the largest count that can be asked for; the bound passed to count_key and this size
  // have to stay the same constant.
  CdromBurst bursts[kCdromBurstRecords];
  const uint32_t n = cdrom_get_bursts(bursts, static_cast<uint32_t>(count));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                        ull(cdrom_get_burst_total()), cdrom_get_instant_rate());
  for (uint32_t i = 0; i < n; ++i) {
    const CdromBurst& b = bursts[i];
    // The frame count includes both ends, so a burst from frame 100 to 103 covers 4 frames. A
    // burst whose end time lies before its start time reports 0 ms, where a plain unsigned
    // difference would be huge.
    debug_server_send_fmt(
        "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
        "\"divisor\":%u}",
        i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
        ull(b.end_ms >= b.start_ms ? b.end_ms - b.start_ms : 0), b.sectors, b.rate, b.divisor);
  }
  debug_server_send_line("]}");
}

// Serves as both query and setter: a missing, zero or negative n changes nothing. The reply reads
// the rate back from the drive code, so it shows the value in force and not the one requested.
void handle_cdrom_instant_rate(int id, const char* request) {
  const int n = json_get_int(request, "n", 0);
  if (n > 0) cdrom_set_instant_rate(n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

// Nothing counts interrupt overwrites here: every value is 0.
void handle_cd_overwrite(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
      "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}",
      id);
}

// ---- Disc tray ---------------------------------------------------------------------

void handle_cd_reinsert(int id, const char*) {
  // A result of 0 is reported as success. has_disc is asked for after the call, so it shows the
  // state the cycle left behind.
  const int r = psx_disc_tray_cycle(0, 4);
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, boolean(r == 0),
                        boolean(cdrom_has_disc() != 0));
}

// Lists the registered discs and, when n is not 0, first asks the tray to change to disc n. The
// selected number, sector count and track count are all read after that request.
void handle_disc_select(int id, const char* request) {
  const int count = cdrom_disc_roster_count();
  if (count <= 0) return debug_server_send_error(id, "no multi-disc roster registered");
  const int n = json_get_int(request, "n", 0);
  // The number is not checked against the roster here; the tray's result decides "ok". With n at 0
  // the tray is not touched and the reply is a plain listing with ok true.
  const int r = n != 0 ? psx_disc_tray_cycle(n, 3) : 0;
  // A 32 KiB reply: each path escaped into at most 2,048 bytes, the list
  // ended once 32,768 bytes are used, the closing keys written below 32,704.
  constexpr size_t kCap = 32768;
  std::string out;
  char head[128];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id,
                boolean(n == 0 || r == 0), count, cdrom_disc_selected());
  out += head;
  // Roster numbers run from 1 to count, and the same numbers are used for n in the request.
  for (int d = 1; d <= count; ++d) {
    char esc[2048];
    const char* path = cdrom_disc_roster_path(d);
    json_escape_string(esc, sizeof esc, path ? path : "");
    const std::string item = std::string(d > 1 ? "," : "") + "\"" + esc + "\"";
    // Stops before a path that would not fit, so none is added in part. The count in the head
    // still gives the full roster, which shows a reader that the list was ended early.
    if (out.size() + item.size() >= kCap) break;
    out += item;
  }
  if (out.size() > kCap - 64) out.resize(kCap - 64);
  char tail[160];
  std::snprintf(tail, sizeof tail, "],\"has_disc\":%s,\"sectors\":%u,\"tracks\":%d}", boolean(cdrom_has_disc() != 0),
                cdrom_mounted_sector_count(), cdrom_mounted_track_count());
  out += tail;
  debug_server_send_line(out.c_str());
}

void handle_disc_tray_log(int id, const char*) {
  // A copy of the whole log, filled by the call below, so the walk reads this array and not the
  // tray's own storage.
  PsxDiscTrayLogEntry log[kDiscTrayLogSize];
  const uint64_t total = psx_disc_tray_log(log);
  // The total keeps growing after the log has wrapped, so the number of entries to show is capped
  // at the log's size.
  const uint64_t n = std::min<uint64_t>(total, kDiscTrayLogSize);
  DebugReplyText r(12288);
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
  for (uint64_t seq = total - n; seq < total; ++seq) {
    // The mask picks the slot and works as a remainder only while the log size is a power of two.
    // With a size of 16, sequence 18 would be in slot 2.
    const PsxDiscTrayLogEntry& e = log[seq & (kDiscTrayLogSize - 1)];
    // No entry is filtered out, so comparing with the first sequence number is enough to place the
    // commas.
    r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
          "\"result\":\"%s\",\"rewind_dropped\":%d}",
          seq == total - n ? "" : ",", ull(e.seq), ull(e.cycle), psx_disc_tray_origin_name(e.origin), e.requested,
          e.before, e.after, psx_disc_tray_result_name(e.result), e.rewind_discarded);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

// ---- CD-ROM DMA read log and history -----------------------------------------------

void handle_cd_read_log(int id, const char* request) {
  // A negative tail means everything still held and 0 means nothing, unlike the dumps that pass
  // their count through count_key with a lower bound of 1.
  const int tail = json_get_int(request, "tail", 256);
  const int lba_lo = json_get_int(request, "lba_lo", -1);
  const int lba_hi = json_get_int(request, "lba_hi", -1);
  const int max_entries = json_get_int(request, "max_entries", 65536);
  const uint32_t total = cd_dma_log_get_total();
  // Entries older than the ring's size have been overwritten, so no more than that many can be
  // asked for.
  const uint32_t held = std::min<uint32_t>(total, kCdDmaLogRing);
  const uint32_t count = tail < 0 ? held : std::min<uint32_t>(static_cast<uint32_t>(tail), held);
  // The count sent here is the tail before filtering. This reply has no closing number of entries
  // written, so a reader has to count them.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
  int emitted = 0;
  // The walk runs upward from the oldest entry of the tail, so when max_entries ends it, the older
  // matches are kept and the newer ones left out. A limit of 0 or less sends none.
  for (uint32_t i = total - count; i < total && emitted < max_entries; ++i) {
    // Preset to -1, so an entry the log does not fill in is dropped by the test for a negative LBA
    // below.
    int32_t lba = -1;
    uint32_t dest = 0, size = 0;
    cd_dma_log_get_entry(i, &lba, &dest, &size);
    // Both bounds are inclusive and a negative one is open: with 100 and 200, LBAs 100 and 200
    // both pass. Entries with a negative LBA are dropped even when no range is given.
    if (lba < 0 || (lba_lo >= 0 && lba < lba_lo) || (lba_hi >= 0 && lba > lba_hi)) continue;
    debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", emitted ? "," : "", lba, dest, size);
    ++emitted;
  }
  debug_server_send_line("]}");
}

// The windowed dumps of the drive's and the DMA controller's rings: one
// reply buffer of count x per_entry + 256 bytes ("oom" when it cannot be
// had); the head with the total and the oldest sequence still held; then,
// walking the sequence numbers from `first` upward (or from the newest
// downward), the records still in their slots that `keep` accepts, each
// written by `add`, until `count` are written, the walk ends or the text is
// `margin` bytes short of count x per_entry; last the number written.
template <typename Record, typename Keep, typename Add>
void windowed_dump(int id, const Record* ring, uint64_t total, uint32_t capacity, int count, size_t per_entry,
                   size_t margin, bool newest_first, uint64_t first, Keep keep, Add add) {
  // The lowest sequence number that can still be in the ring: a total of 5000 in a ring of 4096
  // gives 904. Both walking directions stay at or above it.
  const uint64_t oldest = total > capacity ? total - capacity : 0;
  // The text allowance that also sets where the walk stops. The four callers pass a margin of
  // per_entry less 256, and 256 more bytes are reserved, so over per_entry bytes remain whenever a
  // record begins. A caller that adds keys to its record has to raise per_entry and margin
  // together.
  const size_t budget = static_cast<size_t>(count) * per_entry;
  DebugReplyText r;
  if (!reserve_reply(&r, budget + 256, id)) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
  int emitted = 0;
  // Going down, start is one past the newest record and `first` is ignored. Going up, `first` is
  // raised to the oldest number held, so overwritten records are not looked for.
  const uint64_t start = newest_first ? total : std::max(first, oldest);
  // Counts steps instead of moving a sequence number, so one loop serves both directions and the
  // unsigned number is not decremented below 0. A null ring gives an empty list that is still
  // closed properly.
  for (uint64_t n = 0; ring && emitted < count && r.text.size() + margin < budget; ++n) {
    // Going down with a total of 10 and oldest 4, steps 0 to 5 visit sequences 9 to 4 and step 6
    // ends the walk. With no records at all, either test ends it at step 0.
    if (newest_first ? n >= start - oldest : start + n >= total) break;
    const uint64_t seq = newest_first ? start - 1 - n : start + n;
    const Record& e = ring[seq % capacity];
    // Several sequence numbers share one slot, so the stored number must match before the record
    // is used. Records skipped here do not count towards `count`, and the walk goes on to find
    // others.
    if (e.seq != seq || !keep(e)) continue;
    // The number already written decides the comma and is raised in the same step, so it equals
    // the entries sent when the reply is closed.
    if (emitted++) r.add(",");
    add(&r, e);
  }
  r.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(r.text.c_str());
}

// Dumps the DMA history in ascending order, either from the oldest record held or, with newest
// set, from the last count records.
void handle_dma_cdrom_history(int id, const char* request) {
  const int count = count_key(request, "count", 256, 1, static_cast<int>(kCdDmaHistoryRing));
  const int frame_lo = json_get_int(request, "frame_lo", -1);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const CdDmaHistoryEntry* ring = nullptr;
  const uint64_t total = dma_debug_get_cdrom_history(&ring);
  const uint64_t oldest = total > kCdDmaHistoryRing ? total - kCdDmaHistoryRing : 0;
  // With a total of 1000, all held, and count 256, newest starts at 744 and the frame range sees
  // just those 256 records. Without it the walk starts at the oldest and searches upward until 256
  // match. When count covers everything held, both start at the oldest.
  const uint64_t first = newest && static_cast<uint64_t>(count) < total - oldest ? total - count : oldest;
  windowed_dump(
      id, ring, total, kCdDmaHistoryRing, count, 1152, 896, false, first,
      [=](const CdDmaHistoryEntry& e) { return in_range(e.frame_start, frame_lo, frame_hi); },
      [](DebugReplyText* r, const CdDmaHistoryEntry& e) {
        // The record is written in three pieces: this one ends with a comma and leaves the object
        // open, and the last_words piece closes it.
        r->add("{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
               "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
               "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
               "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%u,\"sector_read_pos_start\":%u,"
               "\"sector_read_pos_end\":%u,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
               "\"sector_available_end\":%u,\"completed\":%u,",
               ull(e.seq), e.frame_start, e.frame_end, e.start_addr, e.final_addr, e.requested_words, e.moved_words,
               e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.i_stat_start, e.i_stat_end, e.func, e.pc, e.lba,
               e.sector_size, e.sector_read_pos_start, e.sector_read_pos_end, e.mode, e.sector_available_start,
               e.sector_available_end, e.completed);
        // The stored counts are capped at 16 words before the arrays are read. moved_words gives
        // the size of the transfer, which can be well above what these two lists show.
        r->add("\"first_words\":%s,", word_list(e.first_words, std::min<size_t>(e.first_count, 16)).c_str());
        r->add("\"last_words\":%s}", word_list(e.last_words, std::min<size_t>(e.last_count, 16)).c_str());
      });
}

// ---- Drive event trace and histories -----------------------------------------------

const char* trace_kind_name(uint8_t code) {
  // The codes are case-sensitive and several letters are used both ways: 'S' is a sector and 's' a
  // skipped one, 'F' a fired interrupt and 'f' a masked one. A code without a case here is still
  // dumped, as "unknown".
  switch (code) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
  }
}

void handle_cdrom_trace_dump(int id, const char* request) {
  const int count = count_key(request, "count", 256, 1, static_cast<int>(kCdromTraceRecords));
  const int frame_lo = json_get_int(request, "frame_lo", -1);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  const CdromTraceRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  // The walk starts count records before the end, so the frame range is applied to those alone.
  // With a total of 10000 and count 256 it begins at 9744, and a range that lies earlier finds
  // nothing unless count is raised.
  windowed_dump(
      id, ring, total, kCdromTraceRecords, count, 640, 384, false,
      total > static_cast<uint64_t>(count) ? total - count : 0,
      [=](const CdromTraceRecord& e) { return in_range(e.frame, frame_lo, frame_hi); },
      [](DebugReplyText* r, const CdromTraceRecord& e) {
        // The byte array is not in the order of the reply: request is byte 8 and mode byte 9,
        // though they are printed among bytes 1 to 4. The argument list has to follow the format
        // text, not the index order.
        const uint8_t* g = e.regs;
        // val1, val2 and val3 go out under the keys addr, val and w whatever the record's kind, so
        // a reader has to look at kind before interpreting them.
        r->add("{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
               "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
               "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
               "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%u,"
               "\"sector_size\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%u,\"reading\":%u,"
               "\"read_cmd\":\"0x%02X\",\"read_delay\":%u}",
               ull(e.seq), trace_kind_name(e.code), e.val1, e.val2, e.val3, e.func, e.last_store_pc, e.frame, e.i_stat,
               g[0], g[1], g[8], g[2], g[3], g[9], g[4], g[5], g[6], g[7], e.fifo_pos, e.fifo_size, g[10], g[11],
               e.pending_left, g[12], g[13], e.read_delay);
      });
}

// Empties the ring held by the drive code. These handlers keep no copy or position between
// requests, so there is nothing else to reset.
void handle_cdrom_trace_clear(int id, const char*) {
  cdrom_debug_clear_trace();
  ok_reply(id);
}

void handle_cdrom_command_history(int id, const char* request) {
  const int count = count_key(request, "count", 128, 1, static_cast<int>(kCdromCommandHistoryRecords));
  const int frame_lo = json_get_int(request, "frame_lo", -1);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  const CdromCommandRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_command_history(&ring);
  // Walks from the newest record down, which makes the 0 passed as `first` irrelevant. Unlike the
  // trace dump, a frame range here is searched for through everything held until count records
  // match.
  windowed_dump(
      id, ring, total, kCdromCommandHistoryRecords, count, 800, 544, true, 0,
      [=](const CdromCommandRecord& e) { return in_range(e.frame, frame_lo, frame_hi); },
      [](DebugReplyText* r, const CdromCommandRecord& e) {
        // Seventeen state bytes, printed in index order: stat to mode are 0 to 4, the seek
        // position 5 to 7, the read position 8 to 10, and the read, pending and queued commands
        // with their flags 11 to 16.
        const uint8_t* s = e.state;
        // A kind of 'C' is shown as "exec" and 'Q' as "queued". These letters are separate from
        // the trace codes, so trace_kind_name is not used for them.
        r->add("{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,",
               ull(e.seq), ull(e.cycle), e.frame, e.kind == 'C' ? "exec" : (e.kind == 'Q' ? "queued" : "unknown"), e.cmd,
               e.param_count);
        // param_count is printed as stored, while the list stops at 16 bytes, so a larger stored
        // count cannot make the list read further.
        r->add("\"params\":%s,", byte_list(e.params, std::min<size_t>(e.param_count, 16)).c_str());
        r->add("\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
               "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
               "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
               "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",",
               s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9], s[10], s[11], s[12], s[13], s[14], s[15],
               s[16], e.func, e.last_store_pc, e.i_stat);
        // Closes the object opened by the first add, with the response list under the same limit
        // of 16 bytes.
        r->add("\"response\":%s}", byte_list(e.response, std::min<size_t>(e.response_count, 16)).c_str());
      });
}

void handle_cdrom_command_history_clear(int id, const char*) {
  cdrom_debug_clear_command_history();
  ok_reply(id);
}

void handle_cdrom_sector_history(int id, const char* request) {
  const int count = count_key(request, "count", 64, 1, static_cast<int>(kCdromSectorHistoryRecords));
  // The LBA is read as hexadecimal text: a bare decimal number arrives as
  // "0x..." text, a quoted "10" means 0x10.
  uint32_t lba = 0;
  // When no value is read, every record passes; the 0 in lba is then not used as a filter, so LBA
  // 0 can still be asked for explicitly.
  const bool filtered = json_get_hex(request, "lba", &lba);
  const CdromSectorRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_sector_history(&ring);
  // Newest first, over all records held, so repeated reads of one LBA come out with the latest at
  // the top. The record's LBA is compared as unsigned, which lets 0xFFFFFFFF match an LBA of -1.
  windowed_dump(
      id, ring, total, kCdromSectorHistoryRecords, count, 760, 504, true, 0,
      [=](const CdromSectorRecord& e) { return !filtered || static_cast<uint32_t>(e.lba) == lba; },
      [](DebugReplyText* r, const CdromSectorRecord& e) {
        const uint8_t* d = e.descriptor;
        // Capped at the record's own storage. bytes_len gives this number and so describes the hex
        // text, while "size" is the sector's stated length and can be larger.
        const size_t kept = std::min<size_t>(e.kept, sizeof e.data);
        // The eight descriptor bytes fill raw_mode to skip_reason in index order, so a key added
        // among them shifts the ones that follow.
        r->add("{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
               "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
               "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
               "\"bytes_len\":%zu,",
               ull(e.seq), e.lba, e.bytes, e.frame, e.mode, e.raw, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], kept);
        r->add("\"hex\":\"%s\"}", hex_bytes(e.data, kept, false).c_str());
      });
}

void handle_cdrom_sector_history_clear(int id, const char*) {
  cdrom_debug_clear_sector_history();
  ok_reply(id);
}

// Shows part of the last sector together with the state of the data now being read. A negative
// offset is taken as 0.
void handle_cdrom_sector_dump(int id, const char* request) {
  const int offset = std::max(0, json_get_int(request, "offset", 0));
  const int len = count_key(request, "len", 128, 1, 2340);
  // The size equals the upper bound given for len above, and the two must change together. The
  // array is not initialised, so nothing past the number of bytes copied may be read.
  uint8_t bytes[2340];
  CdromLastSectorInfo info{};
  const uint32_t copied =
      cdrom_debug_copy_last_sector(static_cast<uint32_t>(offset), static_cast<uint32_t>(len), bytes, &info);
  // "current" describes the data being read out and "last" the sector the bytes come from. The
  // length sent is the number copied, which may be below the one requested, and the hex text is
  // held to the array's size as well.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%u,\"read_pos\":%d,\"size\":%d},"
      "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,"
      "\"hex\":\"%s\"}",
      id, info.data_available, info.fifo_pos, info.fifo_size, info.lba, info.size, info.frame, info.mode,
      info.have_raw, offset, copied, hex_bytes(bytes, std::min<uint32_t>(copied, sizeof bytes), false).c_str());
}

}  // namespace

// The command names and their handlers, closed by a null pair that has to remain the last entry. A
// handler that is not listed here cannot be reached by name through this table.
const DebugCommand kCdromCommands[] = {{"cdrom_state", handle_cdrom_state},
                                       {"cdrom_timing", handle_cdrom_timing},
                                       {"cdrom_timing_dump", handle_cdrom_timing_dump},
                                       {"cdrom_bursts", handle_cdrom_bursts},
                                       {"cdrom_instant_rate", handle_cdrom_instant_rate},
                                       {"cd_overwrite", handle_cd_overwrite},
                                       {"cd_reinsert", handle_cd_reinsert},
                                       {"disc_select", handle_disc_select},
                                       {"disc_tray_log", handle_disc_tray_log},
                                       {"cd_read_log", handle_cd_read_log},
                                       {"dma_cdrom_history", handle_dma_cdrom_history},
                                       {"cdrom_trace_dump", handle_cdrom_trace_dump},
                                       {"cdrom_trace_clear", handle_cdrom_trace_clear},
                                       {"cdrom_command_history", handle_cdrom_command_history},
                                       {"cdrom_command_history_clear", handle_cdrom_command_history_clear},
                                       {"cdrom_sector_history", handle_cdrom_sector_history},
                                       {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},
                                       {"cdrom_sector_dump", handle_cdrom_sector_dump},
                                       {nullptr, nullptr}};

// Serial port commands: the controller and memory-card port's registers and
// protocol counters, its byte-pacing state, the byte trace and the interrupt
// ring (whole and around one byte), the interrupt-arming audit, and the
// control-register, PC and burst recorders that nothing fills here.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "input/sio.h"

namespace {

using namespace dbgring;

// Takes each member from its own getter, matched to the format string by position. A new member
// needs its format and its argument added at the same place.
void handle_sio_state(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
      "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,"
      "\"mc_read_done\":%u,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,"
      "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%u,"
      "\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), sio_get_mc_probe_count(),
      sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(), sio_get_mc_read_done(),
      sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
      sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

void handle_pace_state(int id, const char*) {
  // The pacing values are copied into a local record in one call, and the reply is formatted from
  // that copy. The timing flag is the exception: it is read directly from its global.
  SioPaceState p{};
  sio_get_pace_state(&p);
  // Indexed by the bus owner code: 0 none, 1 card, 2 pad. A code of 3 or more is reported as
  // "unknown" and never reaches the array, so a new owner needs both the name here and the bound
  // below.
  static const char* const kOwners[3] = {"none", "card", "pad"};
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
      "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
      "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
      "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":0,\"tx_buffer_promoted\":%llu,"
      "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
      "\"cross_device_pad_during_card\":0}",
      id, p.model ? "cycle_paced" : "access_legacy", ull(p.quantum), g_sio_timing_active != 0 ? 1 : 0,
      ull(p.shift_active), ull(p.shift_remaining), ull(p.tx_buffered), ull(p.ack_pending), ull(p.ack_remaining),
      p.bus_owner < 3 ? kOwners[p.bus_owner] : "unknown", ull(p.bus_byte_index), ull(p.writes_buffered),
      ull(p.writes_dropped_busy), ull(p.buffer_promoted), ull(p.buffer_promoted_during_card),
      ull(p.pad_bytes_in_card_data));
}

// ---- Byte trace --------------------------------------------------------------------

void send_trace_entry(const SioTraceEntry& e) {
  // Sends one bare JSON object without a comma; send_window puts the separators between entries.
  // The member "ctr" carries the record's ram_7514 value.
  debug_server_send_fmt(
      "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
      "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,\"in_exc\":%u,"
      "\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
      e.seq, e.tx, e.rx, e.mc_state_before, e.mc_state_after, e.device_before, e.device_after, e.ctrl, e.func,
      e.abort, e.irq_countdown, e.in_exception, e.ram_7514, e.sr, e.slot0_state, e.slot1_state);
}

// The records of sequence numbers [first, first + n) still held, oldest
// first, each after a separating comma piece when one came before.
template <typename Entry, typename Keep, typename Send>
uint32_t send_window(const Entry* ring, uint32_t capacity, uint32_t first, uint32_t n, Keep keep, Send send) {
  // Counts the records sent, not the positions visited. Callers report it as "emitted", and it
  // also decides where commas go.
  uint32_t emitted = 0;
  for (uint32_t i = 0; ring && i < n; ++i) {
    const uint32_t seq = first + i;
    // A record lives at its sequence number modulo the capacity. With a capacity of 8, numbers 13
    // and 21 share index 5.
    const Entry& e = ring[seq % capacity];
    // The stored number must match the wanted one. If 13 is wanted but its place already holds 21,
    // the old record has been overwritten and is skipped instead of being sent under the wrong
    // number. The caller's filter is asked only about records that match.
    if (e.seq != seq || !keep(e)) continue;
    // Testing emitted instead of i keeps a comma from leading the list when the first records were
    // skipped or filtered out.
    if (emitted) debug_server_send_line(",");
    send(e);
    ++emitted;
  }
  return emitted;
}

// Sends the newest bytes of the trace, 64 unless "count" says otherwise, limited to between 1 and
// the ring's capacity.
void handle_sio_trace(int id, const char* request) {
  uint32_t count = static_cast<uint32_t>(count_key(request, "count", 64, 1, static_cast<int>(kSioTraceEntries)));
  const SioTraceEntry* ring = nullptr;
  const uint32_t total = sio_get_trace(&ring, nullptr);
  // Until the ring has filled once, count can't exceed total; otherwise total - count below would
  // wrap. With 10 bytes recorded and a count of 64, count becomes 10 and the window starts at 0.
  if (total < kSioTraceEntries) count = std::min(count, total);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
  send_window(ring, kSioTraceEntries, total - count, count, [](const SioTraceEntry&) { return true; },
              send_trace_entry);
  debug_server_send_line("]}");
}

// Sends the bytes around one sequence number, by default 8 before and 16 after. The wanted range
// is cut to what the ring can still hold, so the number asked for may itself be absent from the
// reply.
void handle_sio_trace_window(int id, const char* request) {
  const int seq = json_get_int(request, "seq", -1);
  if (seq < 0) return debug_server_send_error(id, "missing seq");
  const int before = std::max(0, json_get_int(request, "before", 8));
  const int after = json_get_int(request, "after", 16);
  const SioTraceEntry* ring = nullptr;
  const uint32_t total = sio_get_trace(&ring, nullptr);
  // The lowest sequence number that can still be in the ring. It stays 0 until more records have
  // been written than the ring holds.
  const uint32_t oldest = total > kSioTraceEntries ? total - kSioTraceEntries : 0;
  // Worked out in signed 64 bits, because the lower bound may be negative and the upper one may
  // exceed the int range.
  const int64_t want_lo = static_cast<int64_t>(seq) - before;
  const uint32_t lo = (before >= seq || want_lo < oldest) ? oldest : static_cast<uint32_t>(want_lo);
  // A negative "after" ends the window at seq itself. With 20 bytes recorded, seq 5 and the
  // defaults, the lower bound is 0 and the upper one is 19, not 21. With nothing recorded the
  // upper bound is -1.
  const int64_t hi = std::min<int64_t>(after < 0 ? seq : static_cast<int64_t>(seq) + after, int64_t{total} - 1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                        oldest, seq);
  // The range can be empty when seq lies past the newest byte: seq 50 with 20 recorded gives 42 to
  // 19. The test turns that into 0 instead of a huge unsigned count.
  const uint32_t n = hi >= lo ? static_cast<uint32_t>(hi - lo + 1) : 0;
  const uint32_t emitted = send_window(ring, kSioTraceEntries, lo, n, [](const SioTraceEntry&) { return true; },
                                       send_trace_entry);
  debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

// ---- Interrupt ring ----------------------------------------------------------------

void send_irq_entry(const SioIrqEntry& e) {
  // The control word and the counter are masked to 16 and 8 bits, so the reply carries just those
  // low bits of the wider fields. Source codes other than 1 and 2 are named "unknown".
  debug_server_send_fmt(
      "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
      "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,\"i_stat_before\":\"0x%08X\","
      "\"i_stat_after\":\"0x%08X\"}",
      e.seq, e.source == 1 ? "card" : (e.source == 2 ? "pad" : "unknown"), e.slot, e.delay, e.byte_seq, e.mc_state,
      e.active_device, e.ctrl & 0xFFFFu, e.func, e.ram_7514 & 0xFFu, e.i_stat_before, e.i_stat_after);
}

// Sends the newest interrupt records, optionally of one source. A negative or absent "src" lets
// each source through.
void handle_sio_irq_dump(int id, const char* request) {
  uint32_t shown = static_cast<uint32_t>(count_key(request, "count", 64, 1, static_cast<int>(kSioIrqEntries)));
  const int src = json_get_int(request, "src", -1);
  const SioIrqEntry* ring = nullptr;
  const uint32_t total = sio_get_irq_ring(&ring, nullptr);
  if (total < kSioIrqEntries) shown = std::min(shown, total);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total,
                        shown, src);
  // The filter works inside the window already chosen and doesn't reach further back to fill it.
  // If 20 of 64 records are from the card, src 1 gives shown 64 and emitted 20.
  const uint32_t emitted = send_window(
      ring, kSioIrqEntries, total - shown, shown, [src](const SioIrqEntry& e) { return src < 0 || e.source == src; },
      send_irq_entry);
  debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

// Finds the interrupts raised around a given byte. Here byte_seq is the byte's number and not the
// interrupt record's own, so the position in the ring can't be computed from it.
void handle_sio_irq_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
  const int before = json_get_int(request, "before", 8);
  const int after = json_get_int(request, "after", 16);
  const int src = json_get_int(request, "src", -1);
  const SioIrqEntry* ring = nullptr;
  const uint32_t total = sio_get_irq_ring(&ring, nullptr);
  // Number of records the ring can hold at this point; the scan starts at total - available, the
  // oldest of them.
  const uint32_t available = std::min(total, kSioIrqEntries);
  // A negative "before" counts as 0, and the lower bound stops at 0. For byte 100 with the
  // defaults the range is 92 to 116, both ends included.
  const int64_t lo = before >= byte_seq ? 0 : static_cast<int64_t>(byte_seq) - std::max(before, 0);
  const int64_t hi = after < 0 ? byte_seq : static_cast<int64_t>(byte_seq) + after;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id,
      total, available, byte_seq, src);
  // Walks all held records and lets the filter pick by byte number and source, so the matches come
  // out in the order the interrupts were recorded.
  const uint32_t emitted =
      send_window(ring, kSioIrqEntries, total - available, available,
                  [=](const SioIrqEntry& e) { return e.byte_seq >= lo && e.byte_seq <= hi && (src < 0 || e.source == src); },
                  send_irq_entry);
  debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

// ---- Recorders nothing fills here ------------------------------------------------

void handle_sio_ctrl_reg_trace(int id, const char*) {
  // Serves both sio_ctrl_reg_trace and sio_pc_trace, so a change to this reply changes both
  // commands.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
  debug_server_send_line("]}");
}

// The window commands of the empty recorders still want their byte.
void send_empty_window(int id, const char* request) {
  const int byte_seq = json_get_int(request, "byte_seq", -1);
  if (byte_seq < 0) return debug_server_send_error(id, "missing byte_seq");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id,
                        byte_seq);
  debug_server_send_line("],\"emitted\":0}");
}

// There is no recorder content to clear, so the command just acknowledges.
void handle_sio_ctrl_reg_clear(int id, const char*) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void handle_sio_burst_stats(int id, const char*) {
  SioBurstStats b{};
  sio_get_burst_stats(&b);
  // Reason codes 1 to 3 name why the last burst stopped, and other values, such as the zero the
  // record starts with, give "n/a".
  const char* reason = b.last_break_reason == 1   ? "idle"
                       : b.last_break_reason == 2 ? "mode_clear"
                       : b.last_break_reason == 3 ? "capped"
                                                  : "n/a";
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
      "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
      "\"last_break_reason\":\"%s\"}",
      id, ull(b.calls), ull(b.iters_total), ull(b.iter_max), ull(b.break_idle), ull(b.break_mode_clear),
      ull(b.break_capped), ull(b.fires_in_burst), ull(b.last_iters), reason);
}

void handle_sio_arm_audit(int id, const char*) {
  // The order is card, pad, none, both in the call below and in kDevices. The loop pairs them by
  // index, so swapping one alone would label the counts with the wrong device.
  SioArmAuditView views[3] = {};
  sio_get_card_arm_audit(&views[0], &views[1], &views[2]);
  static const char* const kDevices[3] = {"card", "pad", "none"};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                        sio_get_card_arm_countdown_after());
  for (int i = 0; i < 3; ++i) {
    const SioArmAuditView& v = views[i];
    if (i) debug_server_send_line(",");
    // Each device becomes a named member of by_device, not an array element. The register values
    // are masked to 16 bits, which keeps them at four hexadecimal digits.
    debug_server_send_fmt(
        "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
        "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
        kDevices[i], v.total, v.armed, v.no_ack, v.no_ackirqen, v.ctrl_last & 0xFFFFu, v.stat_before_last & 0xFFFFu,
        v.stat_after_last & 0xFFFFu);
  }
  // Closes two objects, by_device and the reply itself.
  debug_server_send_line("}}");
}

}  // namespace

// The control-register and PC commands share handlers, since their replies are equally empty. The
// null pair marks the end of the table and must stay last.
const DebugCommand kSioCommands[] = {{"sio_state", handle_sio_state},
                                     {"pace_state", handle_pace_state},
                                     {"sio_trace", handle_sio_trace},
                                     {"sio_trace_window", handle_sio_trace_window},
                                     {"sio_irq_dump", handle_sio_irq_dump},
                                     {"sio_irq_window", handle_sio_irq_window},
                                     {"sio_ctrl_reg_trace", handle_sio_ctrl_reg_trace},
                                     {"sio_ctrl_reg_window", send_empty_window},
                                     {"sio_ctrl_reg_clear", handle_sio_ctrl_reg_clear},
                                     {"sio_pc_trace", handle_sio_ctrl_reg_trace},
                                     {"sio_pc_window", send_empty_window},
                                     {"sio_burst_stats", handle_sio_burst_stats},
                                     {"sio_arm_audit", handle_sio_arm_audit},
                                     {nullptr, nullptr}};

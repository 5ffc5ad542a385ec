// Memory-card commands: both card images, the serial port's card transaction
// and hand-off rings, the card read summary and the card-data write watcher,
// and the card and card-manager traces that nothing fills here.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "debug/card_data_writes.h"
#include "debug/card_read_summary.h"
#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "input/memcard.h"
#include "input/sio.h"

namespace {

using namespace dbgring;

// The size of one card image, 128 KiB. It is the limit for card_buffer_dump's offset and the end
// to which its length is cut.
constexpr int kCardBytes = 131072;

// The unnamed second parameter gives this the shape of a handler, so it can stand in the command
// table itself, while its default lets the reset handlers call it with the id alone.
void ok_reply(int id, const char* = nullptr) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

// Collects both slots into one string and sends it as a single line, so the object is closed after
// the second slot whatever either slot holds.
void handle_mc_status(int id, const char*) {
  std::string out;
  char head[32];
  std::snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true", id);
  out += head;
  for (int slot = 0; slot < 2; ++slot) {
    const char* path = nullptr;
    uint8_t magic[2] = {0, 0};
    int present = 0, dirty = 0;
    memcard_debug_info(slot, &path, magic, &present, &dirty);
    char shown[3] = {static_cast<char>(magic[0] >= 32 && magic[0] <= 126 ? magic[0] : '?'),
                     static_cast<char>(magic[1] >= 32 && magic[1] <= 126 ? magic[1] : '?'), '\0'};
    char path_esc[1024], magic_esc[16];
    json_escape_string(path_esc, sizeof path_esc, path ? path : "");
    json_escape_string(magic_esc, sizeof magic_esc, shown);
    // Must hold the escaped path, up to 1023 characters, together with the fixed keys and numbers,
    // or snprintf would cut the object short. A larger path_esc needs a larger item as well.
    char item[1400];
    std::snprintf(item, sizeof item,
                  ",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\","
                  "\"flush_result\":%d}",
                  slot, boolean(present != 0), boolean(dirty != 0), path_esc, magic_esc, magic[0], magic[1],
                  memcard_last_flush_result(slot));
    out += item;
  }
  out += "}";
  debug_server_send_line(out.c_str());
}

// Checks slot, offset and length in that order, so a request with several bad values is answered
// with the first error alone. Each error return sends its own reply, and no path sends two.
void handle_card_buffer_dump(int id, const char* request) {
  const int slot = json_get_int(request, "slot", 0);
  const int offset = json_get_int(request, "offset", 0);
  int len = json_get_int(request, "len", 256);
  if (slot != 0 && slot != 1) return debug_server_send_error(id, "bad slot");
  // An offset equal to the image size passes here. The length then becomes 0 and the request ends
  // in the "slot empty or read failed" reply below.
  if (offset < 0 || offset > kCardBytes) return debug_server_send_error(id, "bad offset");
  if (len <= 0) return debug_server_send_error(id, "bad len");
  // Cuts the length to what is left after the offset: offset 131000 with len 256 leaves 72. The
  // offset check above keeps the difference from going negative, which the cast to size_t relies
  // on.
  len = std::min(len, kCardBytes - offset);
  std::vector<uint8_t> bytes;
  // A failed allocation is turned into an error reply here, so the exception does not leave the
  // handler and the request still gets an answer.
  try {
    bytes.resize(static_cast<size_t>(len));
  } catch (...) {
    return debug_server_send_error(id, "alloc failed");
  }
  // With a length of 0 the vector is empty and its data pointer may be null, so the reader is not
  // called at all.
  const uint32_t got = len > 0 ? memcard_debug_read_buffer(slot, static_cast<uint32_t>(offset),
                                                           static_cast<uint32_t>(len), bytes.data())
                               : 0;
  if (got == 0) return debug_server_send_error(id, "slot empty or read failed");
  // The length reported is the number of bytes the reader returned, which can be less than was
  // asked for, and the hex text covers exactly that many.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"%s\"}", id, slot, offset,
                        got, hex_bytes(bytes.data(), got, false).c_str());
}

// Streams the newest hand-off records, oldest of them first, sending the head, each record and the
// closing brackets separately. Nothing may return between the head and the end, or the JSON stays
// open.
void handle_card_handoff(int id, const char* request) {
  const int requested = std::min(json_get_int(request, "count", 64), static_cast<int>(kSioCardHandoffEntries));
  uint32_t next = 0, total = 0;
  const SioCardHandoffEntry* ring = sio_get_card_handoff(&next, &total);
  // The sign is tested before the cast, because a count of -1 would turn into a huge unsigned
  // number. Zero or less gives an empty list, and the total keeps the walk out of slots that were
  // never filled.
  const uint32_t count = requested <= 0 ? 0 : std::min<uint32_t>(static_cast<uint32_t>(requested), total);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%u,\"entries\":[", id,
                        sio_card_handoff_armed() ? 1 : 0, total, count);
  // Indexed by the record's kind. Kind 0 and any kind of 6 or more are both shown as "?", so a new
  // kind needs a name here and a higher bound in the test below.
  static const char* const kKinds[6] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
  for (uint32_t i = 0; i < count; ++i) {
    // Steps back count slots from next, the slot to be written next, and then walks forward. In a
    // ring of 64 with next 3 and count 5 the slots are 62, 63, 0, 1, 2. Adding the ring size
    // before subtracting keeps the unsigned sum from wrapping.
    const SioCardHandoffEntry& e = ring[(next + kSioCardHandoffEntries - count + i) % kSioCardHandoffEntries];
    if (i) debug_server_send_line(",");
    debug_server_send_fmt(
        "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
        e.kind < 6 ? kKinds[e.kind] : "?", e.byte, e.i_mask & 0x7FFu, e.last_store_pc, e.func, e.ctrl & 0xFFFFu,
        e.stat & 0xFFFFu, e.mc_state, ull(e.cycle));
  }
  debug_server_send_line("]}");
}

// Writes one transaction for card_txn_dump, closed or still open; live tells the two apart in the
// reply.
void send_txn(const SioCardTxn& t, bool live) {
  // Limits both byte lists to what the record can store. The "bytes" key still gives the full
  // count, so a long transaction can report more bytes than it lists.
  const size_t n = std::min<size_t>(t.count, sizeof t.tx);
  // The cast holds the sector to four hex digits, so a sector of -1 prints as 0xFFFF.
  debug_server_send_fmt(
      "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
      "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
      "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":%s,\"rx\":%s}",
      t.seq, t.slot, t.cmd, static_cast<uint16_t>(t.sector), t.count, t.acked, t.byte_seq_open, t.byte_seq_last,
      t.func_open, t.func_close, sio_txn_kind_name(t.kind), t.end_state, boolean(live), byte_list(t.tx, n).c_str(),
      byte_list(t.rx, n).c_str());
}

void handle_card_txn_dump(int id, const char* request) {
  uint32_t count = static_cast<uint32_t>(count_key(request, "count", 16, 1, static_cast<int>(kSioCardTxnEntries)));
  // Any negative slot, including the default -1, means both slots.
  const int slot = json_get_int(request, "slot", -1);
  const SioCardTxn* ring = nullptr;
  uint32_t next = 0;
  int open = 0;
  const uint32_t closed = sio_get_card_txns(&ring, &next, &open);
  // Until the ring has filled once, only as many slots as there are closed transactions hold a
  // record, so the window is cut to that number.
  if (closed < kSioCardTxnEntries) count = std::min(count, closed);
  if (!ring) count = 0;
  const SioCardTxn* live = sio_get_card_txn_live();
  // The head goes out before the walk, so its count is the size of the window and not the number
  // of records sent. With a window of 16, five matches and a matching live transaction, count is
  // 16 and the closing "emitted" is 6.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,\"entries\":[", id,
      closed, boolean(open != 0), slot, count);
  uint32_t emitted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const SioCardTxn& t = ring[(next + kSioCardTxnEntries - count + i) % kSioCardTxnEntries];
    // The slot filter works inside the window: asking for 16 records of slot 1 looks at the newest
    // 16 closed transactions and sends those of slot 1, without searching further back.
    if (slot >= 0 && t.slot != slot) continue;
    if (emitted) debug_server_send_line(",");
    send_txn(t, false);
    ++emitted;
  }
  // The open transaction comes last, after the closed ones, and is subject to the same slot filter
  // but not to count.
  if (live && (slot < 0 || live->slot == slot)) {
    if (emitted) debug_server_send_line(",");
    send_txn(*live, true);
    ++emitted;
  }
  debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

// The records lie in order from index 0, so no ring arithmetic is needed here.
void handle_card_read_summary(int id, const char*) {
  const CardReadSummaryRecord* records = nullptr;
  const uint32_t count = card_read_summary_get(&records);
  DebugReplyText r(16384);
  r.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%u,\"entries\":[", id, count, kCardReadSummaryCap);
  // No record is begun once the text is past 15871 bytes, so at least 513 of the 16384 are left
  // for the record and the closing brackets. A walk ended this way sends fewer entries than the
  // count in the head.
  for (uint32_t i = 0; i < count && r.text.size() <= 15871; ++i) {
    const CardReadSummaryRecord& e = records[i];
    r.add("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
          "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
          "\"data_peek\":\"%s\"}",
          i ? "," : "", ull(e.seq), ull(e.cyc), e.slot, e.cmd, e.sector, e.checksum, e.data_idx, e.current_func,
          e.last_store_pc, e.dest_ram, hex_bytes(e.data_peek, sizeof e.data_peek, true).c_str());
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_card_read_summary_reset(int id, const char*) {
  card_read_summary_reset();
  ok_reply(id);
}

void handle_card_data_writes(int id, const char* request) {
  const int requested = count_key(request, "count", 256, 1, static_cast<int>(kCardDataWritesRecords));
  const CardDataWriteRecord* ring = nullptr;
  uint64_t total = 0;
  uint32_t next = 0;
  const uint32_t avail = card_data_writes_get(&ring, &total, &next);
  const uint32_t count = std::min<uint32_t>(static_cast<uint32_t>(requested), avail);
  DebugReplyText r(65536);
  r.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", id, ull(total), avail,
        count);
  // Walks from the oldest record of the window to the newest and begins none once 65024 bytes are
  // used, which leaves the last 512 of 65536 for the end. When that limit is hit it is the newest
  // records that are missing, although count includes them; a smaller count brings them back.
  for (uint32_t i = 0; i < count && r.text.size() < 65024; ++i) {
    const CardDataWriteRecord& e = ring[(next + kCardDataWritesRecords - count + i) % kCardDataWritesRecords];
    r.add("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
          "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
          i ? "," : "", ull(e.seq), ull(e.cyc), e.addr, e.value, e.width, e.mc_state, e.mc_idx, e.slot, e.store_pc,
          e.func);
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_card_data_writes_reset(int id, const char*) {
  card_data_writes_reset();
  ok_reply(id);
}

// Answers in the shape of a trace dump with no entries. The count is the request's own, capped at
// 65536, and says nothing about records held.
void handle_card_trace_dump(int id, const char* request) {
  const int count = std::min(json_get_int(request, "count", 200), 65536);
  char text[32];
  // Only the presence of either address key matters; the text read into the buffer is not used.
  const bool filtered = json_get_str(request, "addr_lo", text, sizeof text) != nullptr ||
                        json_get_str(request, "addr_hi", text, sizeof text) != nullptr;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":%d,\"filtered\":%d,\"entries\":[]}", id, count,
                        filtered ? 1 : 0);
}

// The card-manager trace: no records are made here, so every range holds
// none.
void handle_card_mgr_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[]}", id);
}

}  // namespace

// Pairs each command name with its handler. The null pair marks the end and must stay last.
// card_mgr_clear goes straight to ok_reply, as there are no card-manager records here to drop.
const DebugCommand kCardCommands[] = {{"mc_status", handle_mc_status},
                                      {"card_buffer_dump", handle_card_buffer_dump},
                                      {"card_handoff", handle_card_handoff},
                                      {"card_txn_dump", handle_card_txn_dump},
                                      {"card_read_summary", handle_card_read_summary},
                                      {"card_read_summary_reset", handle_card_read_summary_reset},
                                      {"card_data_writes", handle_card_data_writes},
                                      {"card_data_writes_reset", handle_card_data_writes_reset},
                                      {"card_trace_dump", handle_card_trace_dump},
                                      {"card_mgr_trace", handle_card_mgr_trace},
                                      {"card_mgr_clear", ok_reply},
                                      {nullptr, nullptr}};

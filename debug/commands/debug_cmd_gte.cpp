// GTE, BIOS and event-callback commands: the geometry coprocessor's
// registers, the BIOS image in use, a live snapshot of the guest kernel's
// event control blocks and the vertical-sync query shortcut. The GTE
// recorders and the event walk hold nothing here and answer empty.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/guest_trace.h"
#include "core/load_accel.h"
#include "core/memory.h"
#include "core/psx_bios_backend.h"
#include "debug/commands/debug_families.h"
#include "debug/commands/debug_ring_util.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"

namespace {

using namespace dbgring;

// No storage of this size is set aside here. The value bounds the count that evcb_walk_dump
// accepts and is reported as ring_cap by evcb_walk_stats.
constexpr uint32_t kEvcbRingCap = 4096;
// Caps how many blocks a snapshot lists, so a corrupt table size in guest memory cannot make the
// reply run on.
constexpr uint32_t kEvcbMaxEntries = 32;
// Stride from one block to the next. A snapshot prints only the first five words, 20 of these 28
// bytes, but the step and the bounds check use the full size.
constexpr uint32_t kEvcbEntryBytes = 28;

// The event-walk ring: nothing records into it here, so it exists only as
// an empty ring once the server has started.
bool s_evcb_ring_ready = false;

// Reads the registers straight from the live CPU state, 32 control words and 32 data words. The
// gte_exec field is a constant 0.
void handle_gte_state(int id, const char*) {
  const CPUState* cpu = debug_cpu_ptr;
  if (!cpu) return debug_server_send_error(id, "no cpu");
  DebugReplyText r(2048);
  r.add("{\"id\":%d,\"ok\":true,\"gte_exec\":0,", id);
  r.add("\"gte_ctrl\":%s,", word_list(cpu->gte_ctrl, 32).c_str());
  r.add("\"gte_data\":%s}", word_list(cpu->gte_data, 32).c_str());
  debug_server_send_line(r.text.c_str());
}

// The GTE recorders write nothing here: each dump sizes its buffer from the
// count as for a full ring, then answers empty.
bool gte_buffer(int id, const char* request, const char* key, int def, int hi, size_t per_entry) {
  // The reply object is local and is dropped on return, so the reservation acts only as a test
  // that the size can be had. A count of 64 at 720 bytes per entry asks for 46080 bytes. On false
  // the callers return without sending their own answer.
  DebugReplyText r;
  return reserve_reply(&r, static_cast<size_t>(count_key(request, key, def, 1, hi)) * per_entry, id);
}

void handle_gte_latch_dump(int id, const char* request) {
  if (!gte_buffer(id, request, "count", 64, 256, 720)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"latch_total\":0,\"emitted\":0,\"entries\":[]}", id);
}

void handle_gte_frame_stats(int id, const char* request) {
  if (!gte_buffer(id, request, "frames", 120, 512, 96)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"emitted\":0,\"frames\":[]}", id);
}

void handle_gte_intpl_dump(int id, const char* request) {
  if (!gte_buffer(id, request, "count", 64, 512, 420)) return;
  // A negative offset is raised to 0. It is echoed in the reply although there are no entries to
  // skip.
  const int offset = std::max(0, json_get_int(request, "offset", 0));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"emitted\":0,\"offset\":%d,\"entries\":[]}", id, offset);
}

void handle_gte_ring_dump(int id, const char* request) {
  if (!gte_buffer(id, request, "count", 64, 4096, 720)) return;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"emitted\":0,\"entries\":[]}", id);
}

// Reports the built-in description of the BIOS image next to a checksum of what is loaded. The
// match field is 1 only when the two word sums are equal.
void handle_bios_info(int id, const char*) {
  const PsxBiosImage& b = psx_bios_image;
  char image_id[256], sha[160];
  // Null strings are replaced by empty ones before escaping, so both buffers can go into the JSON
  // text as they are.
  json_escape_string(image_id, sizeof image_id, b.image_id ? b.image_id : "");
  json_escape_string(sha, sizeof sha, b.sha256 ? b.sha256 : "");
  const uint32_t loaded = memory_get_bios_checksum();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%u,"
      "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
      "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
      "\"loaded_wordsum\":\"%08X\",\"match\":%d}",
      id, image_id, sha, b.crc32, b.size, b.bundled, b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off,
      b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded, loaded == b.image_wordsum ? 1 : 0);
}

// A guest word read byte by byte through the bus, little-endian.
uint32_t bus_word(uint32_t address) {
  uint32_t v = 0;
  // The cast to 32 bits comes before the shift, so a top byte of 0x80 or more does not move into
  // the sign bit of an int. Bytes 28 E0 00 A0 give 0xA000E028.
  for (uint32_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(psx_read_byte(address + i) & 0xFFu) << (8 * i);
  return v;
}

// Little-endian read from host memory without a bounds check: the caller must make sure that
// offset + 3 lies inside the RAM buffer. Only the top byte needs the unsigned cast, as the other
// three fit in an int after their shifts.
uint32_t ram_word(const uint8_t* ram, uint32_t offset) {
  return ram[offset] | (ram[offset + 1] << 8) | (ram[offset + 2] << 16) | (static_cast<uint32_t>(ram[offset + 3]) << 24);
}

// The snapshot object, in pieces: the head, each entry, each comma, the close.
void emit_evcb_snapshot_json(const CPUState& cpu) {
  // The guest keeps the table's address at 0x120 and its size in bytes at 0x124. Both are read
  // afresh for each snapshot.
  const uint32_t base = bus_word(0x120);
  const uint32_t bytes = bus_word(0x124);
  // Only whole blocks count: 448 bytes give 16 entries, 460 bytes still give 16, and anything
  // below 28 gives none. The head reports the raw byte size beside this capped count, so the two
  // can disagree for a large table.
  const uint32_t entries = bytes < kEvcbEntryBytes ? 0 : std::min(bytes / kEvcbEntryBytes, kEvcbMaxEntries);
  // A live snapshot has no place in a recorded sequence, so both sequence fields carry the largest
  // 64-bit value.
  const uint64_t all_ones = ~uint64_t{0};
  // The head ends with the entries array still open; the last send of this function closes the
  // array and the object. Registers 4, 5 and 2 are a0, a1 and v0 in the MIPS convention.
  debug_server_send_fmt(
      "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"entry\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
      "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
      "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%llu,\"entries\":[",
      ull(all_ones), ull(all_ones), base, bytes, entries, cpu.gpr[4], cpu.gpr[5], cpu.gpr[2], bus_word(0x7514),
      psx_read_byte(0x755A) & 0xFFu, bus_word(0x75C0), ull(s_frame_count));
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t ram_size = memory_get_ram_bytes();
  // Turns a guest address into an offset in RAM by dropping the segment bits. With the low 23 bits
  // kept, 0xA000E028 becomes 0xE028.
  const uint32_t table = base & g_psx_ram_mask & 0x7FFFFFu;
  for (uint32_t i = 0; i < entries; ++i) {
    // An entry that does not fit in RAM, or any entry when there is no RAM pointer, is still sent,
    // with zero words. The array length therefore agrees with entry_count.
    uint32_t w[5] = {0, 0, 0, 0, 0};
    const uint32_t at = table + i * kEvcbEntryBytes;
    if (ram && at + kEvcbEntryBytes <= ram_size)
      for (uint32_t k = 0; k < 5; ++k) w[k] = ram_word(ram, at + 4 * k);
    // The comma goes before each entry except the first, which leaves none trailing at the end.
    if (i) debug_server_send_line(",");
    debug_server_send_fmt(
        "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
        "\"fhandler\":\"0x%08X\"}",
        i, w[0], w[1], w[2], w[3], w[4]);
  }
  debug_server_send_line("]}");
}

void handle_evcb_snapshot(int id, const char*) {
  // The CPU is checked before the first piece goes out, because an error sent later would land in
  // the middle of a half-written object.
  if (!debug_cpu_ptr) return debug_server_send_error(id, "no cpu ptr");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
  emit_evcb_snapshot_json(*debug_cpu_ptr);
  debug_server_send_line("}");
}

void handle_evcb_walk_dump(int id, const char* request) {
  if (!s_evcb_ring_ready) return debug_server_send_error(id, "evcb ring not allocated");
  count_key(request, "count", 8, 1, static_cast<int>(kEvcbRingCap));
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"shown\":0,\"snapshots\":[]}", id);
}

// Needs no started server, unlike evcb_walk_dump: it answers with constants alone.
void handle_evcb_walk_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"entry_count\":0,\"exit_count\":0,\"unwound_count\":0,"
      "\"pending_active\":0,\"ring_cap\":%u,\"max_entries\":%u}",
      id, kEvcbRingCap, kEvcbMaxEntries);
}

void handle_vsync_query_hle(int id, const char* request) {
  const int enable = json_get_int(request, "enable", -1);
  const int horizon = json_get_int(request, "horizon", -1);
  const int extra = json_get_int(request, "extra", -1);
  // Each switch changes only on an exact 0 or 1. A missing key reads as -1 and leaves its switch
  // alone, so a request without keys is a plain query.
  if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
  if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
  if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
  char stats[512];
  // Starting from an empty string lets the reply below close correctly even if no statistics are
  // written.
  stats[0] = '\0';
  psx_vsync_query_hle_stats_json(stats, sizeof stats);
  // The statistics are spliced in as further members of this object, so they must be bare key and
  // value pairs without outer braces. The comma is added only when there is text to follow it.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

}  // namespace

// Until this has run, evcb_walk_dump answers with an error; afterwards it answers with an empty
// list.
void debug_gte_on_start() { s_evcb_ring_ready = true; }

// The null pair marks the end of the table, so new commands go before it.
const DebugCommand kGteCommands[] = {{"gte_state", handle_gte_state},
                                     {"gte_latch_dump", handle_gte_latch_dump},
                                     {"gte_frame_stats", handle_gte_frame_stats},
                                     {"gte_intpl_dump", handle_gte_intpl_dump},
                                     {"gte_ring_dump", handle_gte_ring_dump},
                                     {"bios_info", handle_bios_info},
                                     {"evcb_snapshot", handle_evcb_snapshot},
                                     {"evcb_walk_dump", handle_evcb_walk_dump},
                                     {"evcb_walk_stats", handle_evcb_walk_stats},
                                     {"vsync_query_hle", handle_vsync_query_hle},
                                     {nullptr, nullptr}};

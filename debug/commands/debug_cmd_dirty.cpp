// Dirty-RAM interpreter commands: its counters and per-address table, the
// dirty-page and text bitmaps, its last logged records (also as files), the
// instruction freeze and the one-shot dirty break.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/dirty_ram.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/pc_probe.h"
#include "exec/dirty_ram_interp.h"
#include "exec/insn_log.h"

namespace {

using ull = unsigned long long;

// ---- Counters and the per-address table ----------------------------------------------------

void handle_dirty_ram_stats(int id, const char* request) {
  // Without bounds the whole address space is covered. lo is inclusive and hi exclusive.
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  json_get_hex(request, "lo", &lo);
  json_get_hex(request, "hi", &hi);
  // Drops the top three address bits so that cached, uncached and physical forms of an address
  // compare equal: 0x80010000 and 0xA0010000 both become 0x00010000. Table addresses get the same
  // mask below, so the two sides must be changed together.
  lo &= 0x1FFFFFFFu;
  hi &= 0x1FFFFFFFu;
  const int skip = json_get_int(request, "skip", 0);
  DebugReplyText r(65536);
  r.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
        "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
        id, ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts),
        ull(g_dirty_ram_guard_yields), ull(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
  int matching = 0, emitted = 0;
  for (uint32_t i = 0; i < kDirtyRamPcTableSlots; ++i) {
    const DirtyRamPcEntry& e = g_dirty_ram_pc_table[i];
    // A slot with no address or no dispatches is unused and does not count as a match.
    if (e.pc == 0 || e.dispatches == 0) continue;
    const uint32_t phys = e.pc & 0x1FFFFFFFu;
    if (phys < lo || phys >= hi) continue;
    ++matching;
    // Matches are counted before this test and the loop does not break, so per_pc_matching is the
    // full number even when the reply has run out of room. The text does not shrink, so the
    // emitted entries are one unbroken run after the skipped ones. A client pages by adding: if
    // skip 0 returned 400 of 900, it asks next with skip 400. A negative skip acts as 0.
    if (matching <= skip || r.text.size() > 63487) continue;
    r.add("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\",\"occ_ok\":%u,"
          "\"ext_ra\":\"0x%08X\"}",
          emitted ? "," : "", e.pc, ull(e.dispatches), ull(e.insns), ull(e.cold_entries), e.resident_crc,
          static_cast<unsigned>(e.resident_found), e.entry_ra);
    ++emitted;
  }
  // This one word count bounds all three bitmap lists in the reply.
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  r.add("],\"per_pc_matching\":%d,\"per_pc_skipped\":%d,\"per_pc_emitted\":%d,\"dirty_bitmap_words\":[", matching,
        std::min(std::max(skip, 0), matching), emitted);
  for (uint32_t w = 0; w < words; ++w) {
    r.add("%s\"0x%08X\"", w ? "," : "", dirty_ram_get_bitmap_word(w));
    if (r.text.size() > 65471) break;
  }
  uint64_t mismatches = 0;
  // The five slots are, in order, the start of the last range, its length, the address of the
  // mismatch, the live value and the reference value, as the reply labels them.
  uint32_t last[5] = {};
  dirty_ram_text_exact_mismatch_stats(&mismatches, last);
  r.add("],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
        "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
        "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
        ull(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(), ull(mismatches), last[0], last[1],
        last[2], last[3], last[4]);
  // The limit leaves room to finish the JSON. A word takes 13 characters with its comma, so one
  // begun at 65471 ends at 65484; the next label adds 32 and the closing 3, which makes 65519 of
  // the 65536. A list that reaches the limit is cut short but still closed, so its length can be
  // below the word count.
  for (uint32_t w = 0; w < words && r.text.size() < 65472; ++w)
    r.add("%s\"0x%08X\"", w ? "," : "", dirty_ram_text_modified_bitmap_word(w));
  r.add("],\"text_diverged_bitmap_words\":[");
  for (uint32_t w = 0; w < words && r.text.size() < 65472; ++w)
    r.add("%s\"0x%08X\"", w ? "," : "", dirty_ram_text_diverged_bitmap_word(w));
  r.add("]}\n");
  debug_server_send_line(r.text.c_str());
}

void handle_dirty_ram_unsupported(int id, const char*) {
  char reason[256];
  // The reason is free text and goes inside a JSON string, so it is escaped first. A null pointer,
  // when no reason has been recorded, becomes an empty string.
  json_escape_string(reason, sizeof reason, g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
      "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
      id, ull(g_dirty_ram_aborts), ull(g_dirty_ram_unsupported_midblock), g_dirty_ram_last_unsupported_entry,
      g_dirty_ram_last_unsupported_entry_ra, g_dirty_ram_last_unsupported_entry_sp,
      g_dirty_ram_last_unsupported_insns, g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

// ---- The interpreter's last records ---------------------------------------------------------

// Reserves the reply's buffer; false after answering "oom" in the logs' form.
bool reserve_or_oom(DebugReplyText& r, int id, size_t size) {
  if (r.reserve(size)) return true;
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
  return false;
}

// The instruction record: with `full` (the log command) also at, k0, k1 and
// the task words, which the file leaves out.
void insn_record(DebugReplyText& r, const DirtyRamInsnLogRecord& e, bool full) {
  r.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
        "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
        "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
        "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\"",
        ull(e.seq), e.pc, e.insn, e.next_pc, e.target, e.before_s0, e.after_s0, e.sp, e.ra, e.v0, e.v1, e.a0, e.a1,
        e.a2, e.a3, e.t0, e.t1, e.t2);
  // The object is still open at this point. The optional fields start with their own comma, and
  // the last call adds frame and transferred and closes the brace in both forms.
  if (full)
    r.add(",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
          "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\"",
          e.at, e.k0, e.k1, e.current_tcb, e.task_ptr, e.task_mode, e.task_submode);
  r.add(",\"frame\":%u,\"transferred\":%u}", e.frame, static_cast<unsigned>(e.transferred));
}

void handle_dirty_insn_log(int id, const char* request) {
  // Unlike the statistics command, this one compares addresses as they are, without masking. A
  // record with pc 0x80010000 is not matched by the range 0x00010000 to 0x00020000, so the bounds
  // must have the same form as the recorded address.
  uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
  json_get_hex(request, "pc_lo", &pc_lo);
  json_get_hex(request, "pc_hi", &pc_hi);
  const int changed_only = json_get_int(request, "changed_only", 0) != 0 ? 1 : 0;
  (void)json_get_int(request, "count", 256);
  const uint64_t total = g_dirty_ram_insn_log_seq;
  // There is a single record, not a ring: total counts everything logged so far, while available
  // can only be 0 or 1.
  const DirtyRamInsnLogRecord& e = g_dirty_ram_insn_log;
  DebugReplyText r;
  if (!reserve_or_oom(r, id, 4096)) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
        "\"changed_only\":%d,\"entries\":[",
        id, ull(total), ull(total ? 1 : 0), pc_lo, pc_hi, changed_only);
  int emitted = 0;
  // A total of 0 means that the record has not been filled yet, so it is tested first. With
  // changed_only the record is also dropped when the instruction left s0 as it was. A record that
  // is filtered out still gives a successful reply, with emitted 0.
  if (total != 0 && e.pc >= pc_lo && e.pc < pc_hi && (!changed_only || e.after_s0 != e.before_s0)) {
    insn_record(r, e, true);
    emitted = 1;
  }
  r.add("],\"emitted\":%d}\n", emitted);
  debug_server_send_line(r.text.c_str());
}

// Writer for target_log; it appends exactly one JSON object, without a separator, because the list
// holds at most one entry.
void flow_record(DebugReplyText& r, const DirtyRamFlowLogRecord& e) {
  r.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
        ull(e.seq), e.pc, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.frame);
}

// The block form has no pc but adds t0 to t2. It has the same signature as the flow form, so that
// either can be passed to target_log.
void block_record(DebugReplyText& r, const DirtyRamBlockLogRecord& e) {
  r.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
        "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}",
        ull(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.sp, e.t0, e.t1, e.t2, e.frame);
}

// Shared body of the flow and block commands. Record must have a target member, which the range is
// tested against, and write must append one complete object to the reply.
template <typename Record, typename Write>
void target_log(int id, const char* request, uint64_t total, const Record& e, Write write) {
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  json_get_hex(request, "target_lo", &lo);
  json_get_hex(request, "target_hi", &hi);
  (void)json_get_int(request, "count", 256);
  DebugReplyText r;
  if (!reserve_or_oom(r, id, 2048)) return;
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
        "\"entries\":[",
        id, ull(total), ull(total ? 1 : 0), lo, hi);
  int emitted = 0;
  // The range includes lo but not hi, and the target is compared without masking, as in the
  // instruction log.
  if (total != 0 && e.target >= lo && e.target < hi) {
    write(r, e);
    emitted = 1;
  }
  r.add("],\"emitted\":%d}\n", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_dirty_flow_log(int id, const char* request) {
  target_log(id, request, g_dirty_ram_flow_log_seq, g_dirty_ram_flow_log, flow_record);
}

void handle_dirty_block_log(int id, const char* request) {
  target_log(id, request, g_dirty_ram_block_log_seq, g_dirty_ram_block_log, block_record);
}

// Writes "[", the record when there is one, "]" and a line feed to the file
// named in the request (inside the data directory).
template <typename Write>
void dump_file(int id, const char* request, const char* default_name, bool has_record, Write write) {
  char path[512];
  // Both an absent and an empty path select the default name.
  const bool given = json_get_str(request, "path", path, sizeof path) != nullptr;
  const std::string received = given && path[0] ? path : default_name;
  std::string full, error;
  // The name from the client has to pass this step before anything is written. It yields either
  // the full path used for the file or the error text that is sent back.
  if (!debug_server_resolve_path(received.c_str(), default_name, &full, &error))
    return debug_server_send_error(id, error.c_str());
  DebugReplyText text(1024);
  text.add("[");
  // The writer is called only when a record exists. Otherwise the file is still created and holds
  // an empty array, so a reader gets valid JSON in both cases.
  if (has_record) write(text);
  text.add("]\n");
  if (!debug_server_write_file(full, text.text, nullptr)) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\"}\n", id);
    return;
  }
  // The reply repeats the name as it was received, not the resolved path. The buffer is twice the
  // size of path because escaping can lengthen the text: 511 quotes or backslashes become 1022
  // characters, which still fit.
  char file[1024];
  json_escape_string(file, sizeof file, received.c_str());
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, file, has_record ? 1 : 0);
}

void handle_dirty_insn_dump_file(int id, const char* request) {
  // The sequence counter is nonzero once something has been logged. The record itself is read
  // later, inside the writer.
  dump_file(id, request, "dirty_insn_log.json", g_dirty_ram_insn_log_seq != 0,
            [](DebugReplyText& r) { insn_record(r, g_dirty_ram_insn_log, false); });
}

void handle_dirty_block_dump_file(int id, const char* request) {
  dump_file(id, request, "dirty_block_log.json", g_dirty_ram_block_log_seq != 0, [](DebugReplyText& r) {
    const DirtyRamBlockLogRecord& e = g_dirty_ram_block_log;
    // The file has the same fields as block_record but puts sp after t2 instead of before t0.
    // Calling block_record here would change the order of the keys in the file.
    r.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
          "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
          ull(e.seq), e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.t2, e.sp, e.frame);
  });
}

// ---- Instruction gate and freeze ---------------------------------------------------------------

void handle_dirty_insn_gate(int id, const char* request) {
  // The request is read straight into the live gate, so a bound that it does not give keeps its
  // present value. A request with neither key therefore just reports the gate. The values are
  // stored unmasked.
  json_get_hex(request, "lo", &g_insn_gate_lo);
  json_get_hex(request, "hi", &g_insn_gate_hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, g_insn_gate_lo,
                        g_insn_gate_hi);
}

void handle_insn_freeze(int id, const char* request) {
  uint32_t addr = 0;
  // The address is kept in physical form. Without addr the earlier address stays armed, while nth
  // goes back to 1 unless it is given again.
  if (json_get_hex(request, "addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
  g_insn_freeze_nth = static_cast<uint32_t>(json_get_int(request, "nth", 1));
  // Arming starts over: hits counted for an earlier request must not count towards the new nth,
  // and clearing the flag lifts a freeze that is already in force.
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                        g_insn_freeze_nth);
}

void handle_insn_freeze_status(int id, const char*) {
  // Changes nothing, so a client can poll it after arming, watching count approach nth and frozen
  // become nonzero. insn_log_seq shows whether logging is still moving between two polls.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}\n",
      id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
      ull(g_dirty_ram_insn_log_seq));
}

void handle_insn_freeze_target(int id, const char* request) {
  // Separate trigger from the address and count above, but both use the same frozen flag, so
  // setting either one releases a freeze caused by the other. The valid flag is cleared too, so
  // that a later valid snapshot belongs to the time after this request.
  json_get_hex(request, "target", &g_insn_freeze_on_target);
  g_insn_log_frozen = 0;
  g_freeze_snap_valid = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, g_insn_freeze_on_target);
}

// The position is the MIPS register number, which is also the index into the saved registers: 29
// is sp and 31 is ra.
constexpr const char* kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                       "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                       "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

void handle_insn_freeze_snapshot(int id, const char*) {
  DebugReplyText r(2048);
  // Arming a target clears only the valid flag, so with valid 0 the registers may still be those
  // of an earlier snapshot and should be ignored. The target shown is the one armed now.
  r.add("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
        "\"target\":\"0x%08X\",\"regs\":{",
        id, static_cast<int>(g_freeze_snap_valid), g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb,
        g_insn_freeze_on_target);
  for (int i = 0; i < 32; ++i) r.add("%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], g_freeze_snap_gpr[i]);
  r.add("}}\n");
  debug_server_send_line(r.text.c_str());
}

// ---- The dirty break ------------------------------------------------------------------------

void handle_dirty_break_range(int id, const char* request) {
  uint32_t lo = 0, hi = 0;
  // Both bounds are required here, whereas the log filters fall back to the full range; a break
  // without limits would match everything.
  if (!json_get_hex(request, "lo", &lo)) return debug_server_send_error(id, "missing lo");
  if (!json_get_hex(request, "hi", &hi)) return debug_server_send_error(id, "missing hi");
  // hi is exclusive, so equal bounds would make an empty range. This is refused before arming,
  // which leaves an earlier break as it was.
  if (lo >= hi) return debug_server_send_error(id, "invalid range");
  dirty_break_arm(lo, hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_dirty_break_clear(int id, const char*) {
  dirty_break_disarm();
  debug_send_ok(id);
}

void handle_dirty_break_state(int id, const char*) {
  // Reports the stored state of the break, not the values of a request. The target, registers and
  // frame describe a recorded hit, so they mean something only once hits is above 0.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"frame\":%u,\"paused\":%s}",
      id, s_dirty_break_active ? "true" : "false", s_dirty_break_lo, s_dirty_break_hi, ull(s_dirty_break_hits),
      s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2, s_dirty_break_a3,
      s_dirty_break_sp, s_dirty_break_frame, "false");
}

}  // namespace

// Names on the left are what the client sends. As in the device table, the null pair ends the
// list, so new commands go above it.
const DebugCommand kDirtyCommands[] = {
    {"dirty_ram_stats", handle_dirty_ram_stats},
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported},
    {"dirty_insn_log", handle_dirty_insn_log},
    {"dirty_flow_log", handle_dirty_flow_log},
    {"dirty_block_log", handle_dirty_block_log},
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file},
    {"dirty_block_dump_file", handle_dirty_block_dump_file},
    {"dirty_insn_gate", handle_dirty_insn_gate},
    {"insn_freeze", handle_insn_freeze},
    {"insn_freeze_status", handle_insn_freeze_status},
    {"insn_freeze_target", handle_insn_freeze_target},
    {"insn_freeze_snapshot", handle_insn_freeze_snapshot},
    {"dirty_break_range", handle_dirty_break_range},
    {"dirty_break_clear", handle_dirty_break_clear},
    {"dirty_break_state", handle_dirty_break_state},
    {nullptr, nullptr}};

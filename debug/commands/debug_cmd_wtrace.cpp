// Write-trace commands: the watched range list, the main write ring, the
// all-writes ring, the boot log with its per-address summary and the
// transition ring. No ring is recorded into in this build, so they are never
// allocated: each answers as an empty ring of its capacity.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "debug/debug_trace_ranges.h"

namespace {

constexpr int kAbsent = -0x7FFFFFFF;
using ull = unsigned long long;

// The slots of a ring in scan order: oldest first from slot 0 (or the head
// once the ring has wrapped), or newest first from the slot before the head.
template <typename Visit>
void scan_ring(uint64_t total, uint32_t head, uint32_t capacity, bool newest, Visit visit) {
  const uint64_t available = std::min<uint64_t>(total, capacity);
  uint32_t slot = newest ? (head + capacity - 1) % capacity : (total < capacity ? 0 : head);
  for (uint64_t i = 0; i < available; ++i) {
    if (!visit(slot)) return;
    slot = newest ? (slot + capacity - 1) % capacity : (slot + 1) % capacity;
  }
}

void stats_reply(int id, uint64_t total, uint32_t capacity, const char* tail) {
  const uint64_t oldest = total < capacity ? 0 : total - capacity;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu%s}",
                        id, ull(total), static_cast<int>(capacity), ull(oldest), ull(total ? total - 1 : 0), tail);
}

// --- Range list --------------------------------------------------------------------

bool lo_hi(int id, const char* request, uint32_t* lo, uint32_t* hi) {
  if (!json_get_hex(request, "lo", lo)) return debug_server_send_error(id, "missing lo"), false;
  if (!json_get_hex(request, "hi", hi)) return debug_server_send_error(id, "missing hi"), false;
  *lo &= 0x1FFFFFFFu;
  *hi &= 0x1FFFFFFFu;
  return true;
}

void handle_wtrace_range(int id, const char* request) {
  uint32_t lo = 0, hi = 0;
  if (!lo_hi(id, request, &lo, &hi)) return;
  s_wtrace_ranges[0] = {lo, hi};
  s_wtrace_range_count = lo != hi ? 1 : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_wtrace_add(int id, const char* request) {
  if (s_wtrace_range_count >= kWtraceMaxRanges) return debug_server_send_error(id, "max ranges reached (8)");
  uint32_t lo = 0, hi = 0;
  if (!lo_hi(id, request, &lo, &hi)) return;
  const int slot = s_wtrace_range_count++;
  s_wtrace_ranges[slot] = {lo, hi};
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void handle_wtrace_del(int id, const char* request) {
  const int slot = json_get_int(request, "slot", -1);
  if (slot < 0 || slot >= s_wtrace_range_count) return debug_server_send_error(id, "invalid slot");
  std::memmove(&s_wtrace_ranges[slot], &s_wtrace_ranges[slot + 1],
               sizeof(WtraceRange) * static_cast<size_t>(s_wtrace_range_count - slot - 1));
  --s_wtrace_range_count;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_wtrace_disarm_all(int id, const char*) {
  s_wtrace_range_count = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_wtrace_ranges(int id, const char*) {
  DebugReplyText r(static_cast<size_t>(s_wtrace_range_count) * 48 + 64);
  r.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, s_wtrace_range_count);
  for (int i = 0; i < s_wtrace_range_count; ++i)
    r.add("%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_wtrace_ranges[i].lo,
          s_wtrace_ranges[i].hi);
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

// --- Main and all-writes rings ----------------------------------------------------------

void handle_wtrace_stats(int id, const char*) {
  char tail[32];
  std::snprintf(tail, sizeof tail, ",\"ranges\":%d", s_wtrace_range_count);
  stats_reply(id, s_wtrace ? s_wtrace_seq : 0, kWtraceCapacity, tail);
}

void handle_wtrace_all_stats(int id, const char*) {
  stats_reply(id, s_wtrace_all ? s_wtrace_all_seq : 0, kWtraceAllCapacity, "");
}

struct AddrFilter {
  uint32_t lo = 0, hi = 0xFFFFFFFFu;
  bool bounded = false;
  bool pass(uint32_t a) const { return a >= lo && (!bounded || a < hi); }
};

AddrFilter addr_filter(const char* request) {
  AddrFilter f;
  if (json_get_hex(request, "addr_lo", &f.lo)) f.lo &= 0x1FFFFFFFu;
  if (json_get_hex(request, "addr_hi", &f.hi)) {
    f.hi &= 0x1FFFFFFFu;
    f.bounded = true;
  }
  return f;
}

void handle_wtrace_dump(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const AddrFilter addr = addr_filter(request);
  uint32_t pc_lo = 0, pc_hi = 0xFFFFFFFFu;
  const bool has_pc_lo = json_get_hex(request, "pc_lo", &pc_lo);
  const bool has_pc_hi = json_get_hex(request, "pc_hi", &pc_hi);
  const bool pc_filter = has_pc_lo || has_pc_hi;
  const uint32_t pc_lo_m = pc_lo & 0x1FFFFFFFu;
  const uint32_t pc_hi_m = has_pc_hi ? (pc_hi & 0x1FFFFFFFu) : 0x20000000u;
  const int frame_lo = json_get_int(request, "frame_lo", -1);
  const int frame_hi = json_get_int(request, "frame_hi", -1);
  const uint64_t total = s_wtrace ? s_wtrace_seq : 0;
  const uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(total, kWtraceCapacity));
  const size_t limit = static_cast<size_t>(count) * 512;
  DebugReplyText r(limit + 512);
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[",
        id, ull(total), available, pc_lo, pc_hi);
  uint32_t emitted = 0;
  scan_ring(total, s_wtrace_head, kWtraceCapacity, newest, [&](uint32_t slot) {
    const WtraceRecord& w = s_wtrace[slot];
    const bool pc_ok = !pc_filter || (w.pc != 0 && (w.pc & 0x1FFFFFFFu) >= pc_lo_m && (w.pc & 0x1FFFFFFFu) < pc_hi_m);
    const bool frame_ok = (frame_lo < 0 || w.frame >= static_cast<uint32_t>(frame_lo)) &&
                          (frame_hi < 0 || w.frame <= static_cast<uint32_t>(frame_hi));
    if (addr.pass(w.addr) && pc_ok && frame_ok) {
      r.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
            "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
            "\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
            emitted ? "," : "", ull(w.seq), w.addr, w.old, w.new_value, w.ra, w.func, w.pc, w.cpu_pc, w.sp, w.v0,
            w.v1, w.a0, w.a1, w.a2, w.a3, w.t0, w.t1, w.s0, w.s1, w.s2, w.s3, w.s4, w.s5, w.frame,
            static_cast<unsigned>(w.w), static_cast<int>(w.dma_ch));
      ++emitted;
    }
    return emitted < static_cast<uint32_t>(count) && r.text.size() < limit;
  });
  r.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_wtrace_all_dump(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const AddrFilter addr = addr_filter(request);
  const uint64_t total = s_wtrace_all ? s_wtrace_all_seq : 0;
  const uint32_t available = static_cast<uint32_t>(std::min<uint64_t>(total, kWtraceAllCapacity));
  const size_t limit = static_cast<size_t>(count) * 200;
  DebugReplyText r(limit + 256);
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(total), available);
  uint32_t emitted = 0;
  scan_ring(total, s_wtrace_all_head, kWtraceAllCapacity, newest, [&](uint32_t slot) {
    const WtraceAllRecord& w = s_wtrace_all[slot];
    if (addr.pass(w.addr)) {
      r.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,"
            "\"w\":%u}",
            emitted ? "," : "", ull(w.seq), w.addr, w.new_value, w.pc, w.ra, w.frame, static_cast<unsigned>(w.w));
      ++emitted;
    }
    return emitted < static_cast<uint32_t>(count) && r.text.size() < limit;
  });
  r.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_wtrace_reset(int id, const char*) {
  if (s_wtrace) std::memset(s_wtrace, 0, sizeof(WtraceRecord) * kWtraceCapacity);
  s_wtrace_seq = 0;
  s_wtrace_head = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

void handle_wtrace_all_reset(int id, const char*) {
  if (s_wtrace_all) std::memset(s_wtrace_all, 0, sizeof(WtraceAllRecord) * kWtraceAllCapacity);
  s_wtrace_all_seq = 0;
  s_wtrace_all_head = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// --- Boot log and transition ring -----------------------------------------------------------

uint32_t boot_stored() { return s_wtrace_boot ? s_wtrace_boot_count : 0; }
uint64_t boot_total() { return s_wtrace_boot ? s_wtrace_boot_total : 0; }

std::string env_error_json() {
  char escaped[200];
  json_escape_string(escaped, sizeof escaped, s_wtrace_env_error);
  return escaped;
}

void handle_wtrace_boot_stats(int id, const char*) {
  const uint64_t total = boot_total();
  const uint32_t stored = boot_stored();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,\"ranges\":%d,"
      "\"full\":%s,\"env_ranges\":%d,\"env_error\":\"%s\"}",
      id, ull(total), stored, static_cast<int>(kWtraceBootCapacity), ull(total ? total - 1 : 0),
      s_wtrace_boot_range_count, stored >= kWtraceBootCapacity ? "true" : "false", s_wtrace_env_ranges,
      env_error_json().c_str());
}

void handle_wtrace_boot_dump(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 1024);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const AddrFilter addr = addr_filter(request);
  const uint32_t stored = boot_stored();
  const size_t limit = static_cast<size_t>(count) * 512;
  DebugReplyText r(limit + 256);
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id, ull(boot_total()), stored);
  uint32_t emitted = 0;
  for (uint32_t i = 0; i < stored && emitted < static_cast<uint32_t>(count) && r.text.size() < limit; ++i) {
    const WtraceRecord& w = s_wtrace_boot[newest ? stored - 1 - i : i];
    if (!addr.pass(w.addr)) continue;
    r.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
          "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
          "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
          "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
          emitted ? "," : "", ull(w.seq), w.addr, w.old, w.new_value, w.ra, w.func, w.pc, w.cpu_pc, w.sp, w.v0,
          w.v1, w.a0, w.a1, w.a2, w.a3, w.t0, w.t1, w.frame, static_cast<unsigned>(w.w));
    ++emitted;
  }
  r.add("],\"emitted\":%u}", emitted);
  debug_server_send_line(r.text.c_str());
}

struct BootSummary {
  uint32_t addr = 0;
  uint64_t writes = 0, first_seq = 0, last_seq = 0;
  uint32_t first_new = 0, last_new = 0, first_pc = 0, last_pc = 0, first_ra = 0, last_ra = 0;
  uint32_t first_func = 0, last_func = 0, first_frame = 0, last_frame = 0, first_w = 0, last_w = 0;
  uint32_t nonzero_writes = 0, min_new = 0, max_new = 0, or_new = 0;
  bool has_ff = false, has_ffff = false;
  uint64_t nz_seq = 0;
  uint32_t nz_new = 0, nz_pc = 0, nz_frame = 0;
  uint32_t transition_count = 0, transitions[8] = {};
};

void handle_wtrace_boot_summary(int id, const char* request) {
  const int max_addrs = std::clamp(json_get_int(request, "max_addrs", 256), 1, 1024);
  const AddrFilter addr = addr_filter(request);
  const uint32_t stored = boot_stored();
  std::vector<BootSummary> table;
  bool overflow = false;
  for (uint32_t i = 0; i < stored; ++i) {
    const WtraceRecord& w = s_wtrace_boot[i];
    if (!addr.pass(w.addr)) continue;
    auto it = std::find_if(table.begin(), table.end(), [&](const BootSummary& s) { return s.addr == w.addr; });
    BootSummary* s = nullptr;
    if (it == table.end()) {
      if (static_cast<int>(table.size()) >= max_addrs) {
        overflow = true;
        continue;
      }
      table.emplace_back();
      s = &table.back();
      s->addr = w.addr;
      s->first_seq = w.seq;
      s->first_new = w.new_value;
      s->first_pc = w.pc;
      s->first_ra = w.ra;
      s->first_func = w.func;
      s->first_frame = w.frame;
      s->first_w = w.w;
      s->min_new = s->max_new = s->or_new = w.new_value;
      s->transitions[0] = w.new_value;
      s->transition_count = 1;
    } else {
      s = &*it;
      if (s->last_new != w.new_value) {
        if (s->transition_count < 8) s->transitions[s->transition_count] = w.new_value;
        ++s->transition_count;
      }
    }
    ++s->writes;
    s->last_seq = w.seq;
    s->last_new = w.new_value;
    s->last_pc = w.pc;
    s->last_ra = w.ra;
    s->last_func = w.func;
    s->last_frame = w.frame;
    s->last_w = w.w;
    s->min_new = std::min(s->min_new, w.new_value);
    s->max_new = std::max(s->max_new, w.new_value);
    s->or_new |= w.new_value;
    if (w.new_value == 0xFFu)
      s->has_ff = true;
    else if (w.new_value == 0xFFFFu)
      s->has_ffff = true;
    if (w.new_value != 0) {
      if (s->nonzero_writes++ == 0) {
        s->nz_seq = w.seq;
        s->nz_new = w.new_value;
        s->nz_pc = w.pc;
        s->nz_frame = w.frame;
      }
    }
  }
  const int distinct = static_cast<int>(table.size());
  const size_t limit = static_cast<size_t>(distinct) * 768;
  DebugReplyText r(limit + 512);
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
        ull(boot_total()), stored, distinct, overflow ? "true" : "false");
  bool first = true;
  for (const BootSummary& s : table) {
    if (r.text.size() >= limit) break;
    r.add("%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
          "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
          "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
          "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
          "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
          first ? "" : ",", s.addr, ull(s.writes), ull(s.first_seq), ull(s.last_seq), s.first_new, s.last_new,
          s.first_pc, s.last_pc, s.first_ra, s.last_ra, s.first_func, s.last_func, s.first_frame, s.last_frame,
          s.first_w, s.last_w, s.nonzero_writes, s.min_new, s.max_new, s.or_new, s.has_ff ? "true" : "false",
          s.has_ffff ? "true" : "false");
    if (s.nonzero_writes)
      r.add(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
            "\"first_nonzero_frame\":%u",
            ull(s.nz_seq), s.nz_new, s.nz_pc, s.nz_frame);
    r.add(",\"transitions\":[");
    for (uint32_t t = 0; t < std::min<uint32_t>(s.transition_count, 8); ++t)
      r.add("%s\"0x%08X\"", t ? "," : "", s.transitions[t]);
    r.add("],\"transition_count\":%u}", s.transition_count);
    first = false;
  }
  r.add("]}");
  debug_server_send_line(r.text.c_str());
}

void handle_wtrace_boot_reset(int id, const char*) {
  if (s_wtrace_boot) std::memset(s_wtrace_boot, 0, sizeof(WtraceRecord) * kWtraceBootCapacity);
  s_wtrace_boot_total = 0;
  s_wtrace_boot_count = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

uint64_t trans_total() { return s_wtrace_trans ? s_wtrace_trans_seq : 0; }

void handle_wtrace_trans_stats(int id, const char*) {
  char tail[160];
  std::snprintf(tail, sizeof tail, ",\"ranges\":%d,\"env_ranges\":%d,\"env_error\":\"%s\"", s_wtrace_trans_range_count,
                s_wtrace_env_ranges, env_error_json().c_str());
  stats_reply(id, trans_total(), kWtraceTransCapacity, tail);
}

void handle_wtrace_trans_dump(int id, const char* request) {
  const int count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
  const bool newest = json_get_int(request, "newest", 0) != 0;
  const AddrFilter addr = addr_filter(request);
  const uint64_t total = trans_total();
  const uint64_t available = std::min<uint64_t>(total, kWtraceTransCapacity);
  const uint64_t oldest = total - available;
  uint64_t start = oldest;
  char seq_text[32];
  if (!newest && json_get_str(request, "seq_lo", seq_text, sizeof seq_text))
    start = std::clamp<uint64_t>(std::strtoull(seq_text, nullptr, 0), oldest, total);
  const size_t limit = static_cast<size_t>(count) * 448 - 192;
  DebugReplyText r(limit + 448);
  r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, ull(total), ull(available));
  int emitted = 0;
  const uint64_t n = newest ? available : total - start;
  for (uint64_t i = 0; i < n && emitted < count && r.text.size() < limit; ++i) {
    const uint64_t seq = newest ? total - 1 - i : start + i;
    const WtraceTransRecord& w = s_wtrace_trans[seq % kWtraceTransCapacity];
    if (!addr.pass(w.addr)) continue;
    r.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
          "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
          "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
          emitted ? "," : "", ull(w.seq), w.addr, w.old, w.new_value, w.pc, w.func, w.ra, w.sp, w.s0, w.s1, w.s2,
          w.s3, w.stk20, w.stk40, w.frame, static_cast<unsigned>(w.w));
    ++emitted;
  }
  r.add("],\"emitted\":%d}", emitted);
  debug_server_send_line(r.text.c_str());
}

void handle_wtrace_trans_reset(int id, const char*) {
  if (s_wtrace_trans) std::memset(s_wtrace_trans, 0, sizeof(WtraceTransRecord) * kWtraceTransCapacity);
  s_wtrace_trans_seq = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

}  // namespace

const DebugCommand kWtraceCommands[] = {{"wtrace_range", handle_wtrace_range},
                                        {"wtrace_arm", handle_wtrace_add},
                                        {"wtrace_add", handle_wtrace_add},
                                        {"wtrace_disarm", handle_wtrace_del},
                                        {"wtrace_del", handle_wtrace_del},
                                        {"wtrace_disarm_all", handle_wtrace_disarm_all},
                                        {"wtrace_ranges", handle_wtrace_ranges},
                                        {"wtrace_stats", handle_wtrace_stats},
                                        {"wtrace_dump", handle_wtrace_dump},
                                        {"wtrace_reset", handle_wtrace_reset},
                                        {"wtrace_clear", handle_wtrace_reset},
                                        {"wtrace_all_stats", handle_wtrace_all_stats},
                                        {"wtrace_all_dump", handle_wtrace_all_dump},
                                        {"wtrace_all_reset", handle_wtrace_all_reset},
                                        {"wtrace_boot_stats", handle_wtrace_boot_stats},
                                        {"wtrace_boot_dump", handle_wtrace_boot_dump},
                                        {"wtrace_boot_summary", handle_wtrace_boot_summary},
                                        {"wtrace_boot_reset", handle_wtrace_boot_reset},
                                        {"wtrace_trans_stats", handle_wtrace_trans_stats},
                                        {"wtrace_trans_dump", handle_wtrace_trans_dump},
                                        {"wtrace_trans_reset", handle_wtrace_trans_reset},
                                        {nullptr, nullptr}};

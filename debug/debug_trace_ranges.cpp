/*
 * Sets up the write-trace ranges and counters at each server start, parses range lists from text,
 * and writes recorded accesses out as JSON. wtrace_on_start zeroes the counters and installs the
 * default ranges before it reads the environment, because the environment step adjusts the counts
 * set there. The dump functions find records purely from each ring's running total, next slot and
 * capacity, so old contents left in a buffer stay out of sight after a reset. Ranges accepted by
 * either parser are physical: addresses are cut to 29 bits before they are compared or stored.
 */
#include "debug/debug_trace_ranges.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/sig_format.h"
#include "debug/freeze_dump_rings.h"
#include "debug/frame_record.h"

WtraceRange s_wtrace_ranges[kWtraceMaxRanges];
int s_wtrace_range_count = 0;
WtraceRecord* s_wtrace = nullptr;
// Records written since the last start, not the number still held. s_wtrace_head is the slot the
// next record takes; the two have to be advanced and reset together, or newest_window picks the
// wrong slots.
uint64_t s_wtrace_seq = 0;
uint32_t s_wtrace_head = 0;
WtraceAllRecord* s_wtrace_all = nullptr;
uint64_t s_wtrace_all_seq = 0;
uint32_t s_wtrace_all_head = 0;
WtraceRecord* s_wtrace_boot = nullptr;
uint32_t s_wtrace_boot_count = 0;
uint64_t s_wtrace_boot_total = 0;
WtraceTransRecord* s_wtrace_trans = nullptr;
uint64_t s_wtrace_trans_seq = 0;
int s_wtrace_boot_range_count = 0;
int s_wtrace_trans_range_count = 0;
int s_wtrace_env_ranges = 0;
// Holds the reason for a refused list and is otherwise empty. It tells a refusal from an unset
// variable, since both leave s_wtrace_env_ranges at 0.
char s_wtrace_env_error[96] = "";

// Copied into s_wtrace_ranges without a bounds check, so this table may not grow past
// kWtraceMaxRanges.
const WtraceRange kWtraceDefaultRanges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},
    {0x1B6810, 0x1B6830}, {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},
    {0x7520, 0x7524},     {0x74A4, 0x74A8},     {0x75C0, 0x75C8},     {0x74B8, 0x74C0},
    {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},   {0x97420, 0x97430},
    {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270}};
const int kWtraceDefaultRangeCount = static_cast<int>(sizeof kWtraceDefaultRanges / sizeof kWtraceDefaultRanges[0]);

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One hexadecimal number (an optional 0x), at least one digit.
bool read_hex(const char*& p, uint32_t* out) {
  // The prefix is skipped only when a digit follows it. A bare "0x" therefore reads as 0 and stops
  // at the x, which the caller then rejects as a bad separator.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
  if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t v = 0;
  while (std::isxdigit(static_cast<unsigned char>(*p))) {
    const char c = *p++;
    v = (v << 4) | static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
    // Drops high bits so that a long run of digits cannot overflow. The result is the low 32 bits
    // of what was typed.
    v &= 0xFFFFFFFFFull;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Parses "lo-hi,lo-hi" in hex and returns the number of ranges, or -1 with the reason in error.
// Null or empty text is a failure, not an empty list. A null out only checks the text; otherwise
// it needs room for kWtraceEnvMaxRanges entries, and those before a bad range have already been
// written when the call fails.
int wtrace_parse_boot_ranges(const char* text, WtraceRange* out, char* error, size_t error_size) {
  const char* p = text ? text : "";
  int n = 0;
  auto fail = [&](const char* format, int value) {
    std::snprintf(error, error_size, format, value);
    return -1;
  };
  for (;;) {
    // Tested only when another range is due, so a list of exactly the maximum length still
    // succeeds: it returns at the end of the text first.
    if (n >= kWtraceEnvMaxRanges) return fail("more than %d ranges", kWtraceEnvMaxRanges);
    const int number = n + 1;
    while (is_blank(*p)) ++p;
    uint32_t lo = 0, hi = 0;
    if (!read_hex(p, &lo)) return fail("range %d: expected hex lo-hi", number);
    while (is_blank(*p)) ++p;
    if (*p != '-') return fail("range %d: expected hex lo-hi", number);
    ++p;
    while (is_blank(*p)) ++p;
    if (!read_hex(p, &hi)) return fail("range %d: expected hex lo-hi", number);
    // Comparing after the mask lets the two ends use different address segments: 80001000-A0002000
    // becomes 0x1000-0x2000, while 80001000-A0001000 is refused as empty.
    if ((lo & 0x1FFFFFFFu) >= (hi & 0x1FFFFFFFu)) return fail("range %d: hi must exceed lo (physical)", number);
    if (out) out[n] = {lo & 0x1FFFFFFFu, hi & 0x1FFFFFFFu};
    ++n;
    while (is_blank(*p)) ++p;
    if (*p == '\0') return n;
    // Stray text after a complete range is blamed on the next one: "1000-2000 3000" reports range
    // 2.
    if (*p != ',') return fail("range %d: expected hex lo-hi", number + 1);
    ++p;
  }
}

void wtrace_boot_ranges_from_env() {
  s_wtrace_env_error[0] = '\0';
  s_wtrace_env_ranges = 0;
  const char* v = std::getenv("PSX_WTRACE_BOOT_RANGES");
  if (!v || !*v) return;
  WtraceRange ranges[kWtraceEnvMaxRanges];
  char reason[96];
  const int n = wtrace_parse_boot_ranges(v, ranges, reason, sizeof reason);
  if (n < 0) {
    std::snprintf(s_wtrace_env_error, sizeof s_wtrace_env_error, "%s", reason);
    std::printf("kestralon: PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed\n", reason);
    std::fflush(stdout);
    return;
  }
  // The ranges are counted; nothing records into the boot and transition
  // stores, so their values are not kept.
  s_wtrace_env_ranges = n;
  // The 1 is the base range that wtrace_on_start counts, so two ranges in the variable give 3. A
  // refused list returns earlier and leaves both counts at 1.
  s_wtrace_boot_range_count = 1 + n;
  s_wtrace_trans_range_count = 1 + n;
}

void wtrace_on_start() {
  s_wtrace_seq = 0;
  s_wtrace_head = 0;
  s_wtrace_boot_total = 0;
  s_wtrace_boot_count = 0;
  s_wtrace_all_seq = 0;
  s_wtrace_all_head = 0;
  s_wtrace_trans_seq = 0;
  for (int i = 0; i < kWtraceDefaultRangeCount; ++i) s_wtrace_ranges[i] = kWtraceDefaultRanges[i];
  s_wtrace_range_count = kWtraceDefaultRangeCount;
  s_wtrace_boot_range_count = 1;
  s_wtrace_trans_range_count = 1;
  wtrace_boot_ranges_from_env();
}

// Parses "lo,hi;lo,hi" and returns the number of ranges, -1 for malformed text or bad arguments,
// or -2 when out is full. Unlike the environment parser it takes blank text as 0 ranges. A
// trailing semicolon is malformed, and earlier entries of out stay written after a failure.
int psx_debug_parse_trace_ranges(const char* text, WtraceRange* out, int capacity) {
  if (!text || !out || capacity < 0) return -1;
  const char* p = text;
  auto skip = [&] {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
  };
  auto number = [&](uint32_t* v) {
    skip();
    // strtoull would itself accept a sign and wrap a negative value, so signs are turned away
    // first.
    if (*p == '-' || *p == '+' || !std::isdigit(static_cast<unsigned char>(*p))) return false;
    // strtoull sets errno on overflow but never clears it; a stale ERANGE would refuse a good
    // number.
    errno = 0;
    char* end = nullptr;
    // Base 0 lets the prefix choose the radix: 16, 0x10 and 020 are the same value.
    const unsigned long long x = std::strtoull(p, &end, 0);
    if (end == p || errno == ERANGE || x > 0xFFFFFFFFull) return false;
    p = end;
    *v = static_cast<uint32_t>(x);
    return true;
  };
  skip();
  if (*p == '\0') return 0;
  int n = 0;
  for (;;) {
    uint32_t lo = 0, hi = 0;
    if (!number(&lo)) return -1;
    skip();
    if (*p != ',') return -1;
    ++p;
    if (!number(&hi)) return -1;
    lo &= 0x1FFFFFFFu;
    hi &= 0x1FFFFFFFu;
    if (hi <= lo) return -1;
    if (n >= capacity) return -2;
    out[n++] = {lo, hi};
    skip();
    if (*p == '\0') return n;
    if (*p != ';') return -1;
    ++p;
  }
}

void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, int) {}

// Writes one JSON object per line: coverage, then the recorded frame if there is one, then the
// matching ring writes from oldest to newest. More than 32 addresses returns 1 with nothing
// written; a null argument or negative count also writes nothing but returns 0.
int debug_server_dump_watched_writes(std::FILE* f, const uint32_t* addrs, int count) {
  if (count > 32) return 1;
  if (!f || !addrs || count < 0) return 0;
  using ull = unsigned long long;
  const uint64_t total = s_wtrace_all ? s_wtrace_all_seq : 0;
  const uint32_t retained = static_cast<uint32_t>(total < kWtraceAllCapacity ? total : kWtraceAllCapacity);
  std::fprintf(f, "{\"kind\":\"coverage\",\"total_writes\":%llu,\"retained_writes\":%u}\n", ull(total), retained);
  if (s_rec_frame >= 0) {
    const long long frame = static_cast<long long>(s_rec_frame);
    std::fprintf(f, "{\"kind\":\"recorded_frame_coverage\",\"frame\":%lld,\"count\":%u,\"overflow\":%u}\n",
                 frame, s_rec_count, s_rec_overflow);
    for (uint32_t i = 0; s_rec_buf && i < s_rec_count; ++i) {
      const RecAccess& a = s_rec_buf[i];
      // A write to this serial data register gets its own line and then falls through to the
      // general MMIO case, so it appears twice under the same index i.
      if (a.kind == kRecMmioWrite && a.addr == 0x1F801040u)
        std::fprintf(f,
                     "{\"kind\":\"recorded_sio_write\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"new\":%u,"
                     "\"pc\":%u,\"ra\":%u}\n",
                     i, frame, ull(a.cycle), a.value, a.pc, a.ra);
      const char* kind = nullptr;
      // MMIO accesses are listed whatever addresses were asked for; RAM accesses need an exact
      // match with one of them.
      if (a.kind == kRecMmioRead || a.kind == kRecMmioWrite) {
        kind = a.kind == kRecMmioRead ? "recorded_mmio_read" : "recorded_mmio_write";
      } else if (a.kind == kRecRamRead || a.kind == kRecRamWrite) {
        for (int k = 0; k < count && !kind; ++k)
          if (addrs[k] == a.addr) kind = a.kind == kRecRamRead ? "recorded_read" : "recorded_write";
      }
      if (kind)
        std::fprintf(f,
                     "{\"kind\":\"%s\",\"i\":%u,\"frame\":%lld,\"cycle\":%llu,\"addr\":%u,\"new\":%u,"
                     "\"pc\":%u,\"ra\":%u}\n",
                     kind, i, frame, ull(a.cycle), a.addr, a.value, a.pc, a.ra);
    }
  }
  if (!s_wtrace_all) return 0;
  // Sequence numbers map to slots by the remainder. With a total of capacity + 5, the walk starts
  // at slot 5 and wraps round to end at slot 4.
  const uint64_t first = total - retained;
  for (uint64_t s = first; s < total; ++s) {
    const WtraceAllRecord& r = s_wtrace_all[s % kWtraceAllCapacity];
    for (int k = 0; k < count; ++k) {
      const uint64_t w = addrs[k];
      // Each watched address stands for two bytes, and any overlap counts. For 0x7514, a 4-byte
      // write at 0x7512 matches, but a 1-byte write at 0x7516 does not. The 64-bit sums keep
      // addresses near the top from wrapping.
      if (r.addr < w + 2 && w < static_cast<uint64_t>(r.addr) + r.w) {
        std::fprintf(f, "{\"seq\":%llu,\"addr\":%u,\"new\":%u,\"pc\":%u,\"ra\":%u,\"frame\":%u,\"width\":%u}\n",
                     ull(r.seq), r.addr, r.new_value, r.pc, r.ra, r.frame, static_cast<unsigned>(r.w));
        // One line per write, even when it touches several watched addresses.
        break;
      }
    }
  }
  return 0;
}

// --- Freeze emitters -------------------------------------------------------------

namespace {

bool put(int fd, const char* text, size_t len) { return freeze_dump_put(fd, text, len); }

// The k newest records' first slot and k, for a ring of `capacity` records
// with `total` ever written and its next slot `head`.
void newest_window(uint64_t total, uint32_t head, uint32_t capacity, uint32_t n, uint32_t* first, uint32_t* k) {
  // Before the ring fills, records start at slot 0: total 10 and n 4 give slots 6 to 9. Once it is
  // full the window ends just before head: capacity 16, head 3 and n 4 give 15, 0, 1, 2. Adding
  // capacity first keeps the subtraction from going below zero.
  if (total < capacity) {
    *k = static_cast<uint32_t>(n < total ? n : total);
    *first = static_cast<uint32_t>(total - *k);
  } else {
    *k = n < capacity ? n : capacity;
    *first = static_cast<uint32_t>((static_cast<uint64_t>(head) + capacity - *k) % capacity);
  }
}

}  // namespace

// Writes the newest records, at most cap of them, as one JSON array from oldest to newest, or "[]"
// when there are none. Returns -1 at the first failed write, which can leave the array unclosed.
int debug_server_freeze_dump_wtrace_json(int fd, uint32_t cap) {
  if (!s_wtrace || cap == 0 || s_wtrace_seq == 0) return put(fd, "[]", 2) ? 0 : -1;
  uint32_t first = 0, k = 0;
  newest_window(s_wtrace_seq, s_wtrace_head, kWtraceCapacity, cap, &first, &k);
  if (!put(fd, "[", 1)) return -1;
  char line[640];
  for (uint32_t i = 0; i < k; ++i) {
    const WtraceRecord& r = s_wtrace[(first + i) % kWtraceCapacity];
    const size_t n = psx::sig_snprintf(
        line, sizeof line,
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
        "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
        i ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.old, r.new_value, r.ra, r.func, r.pc,
        r.cpu_pc, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.frame, static_cast<unsigned>(r.w));
    // The clamp keeps the write inside line when the formatted length exceeds it. A cut record
    // would break the JSON, so fields added to the format must still fit the buffer.
    if (!put(fd, line, n < sizeof line ? n : sizeof line - 1)) return -1;
  }
  return put(fd, "]", 1) ? 0 : -1;
}

// Same contract as the dump above, for the ring with the shorter records. It has its own total,
// head and capacity, which must be passed to newest_window as a set.
int debug_server_freeze_dump_wtrace_all_json(int fd, uint32_t cap) {
  if (!s_wtrace_all || cap == 0 || s_wtrace_all_seq == 0) return put(fd, "[]", 2) ? 0 : -1;
  uint32_t first = 0, k = 0;
  newest_window(s_wtrace_all_seq, s_wtrace_all_head, kWtraceAllCapacity, cap, &first, &k);
  if (!put(fd, "[", 1)) return -1;
  char line[256];
  for (uint32_t i = 0; i < k; ++i) {
    const WtraceAllRecord& r = s_wtrace_all[(first + i) % kWtraceAllCapacity];
    const size_t n = psx::sig_snprintf(
        line, sizeof line,
        "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
        "\"frame\":%u,\"w\":%u}",
        i ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.new_value, r.pc, r.ra, r.frame,
        static_cast<unsigned>(r.w));
    if (!put(fd, line, n < sizeof line ? n : sizeof line - 1)) return -1;
  }
  return put(fd, "]", 1) ? 0 : -1;
}

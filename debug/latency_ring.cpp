// The latency ring.
#include "debug/latency_ring.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/zero_pages.h"
#include "debug/debug_server.h"

namespace {

// The four stamps run in frame order. seq is the frame number the slot was last written for, and
// readers compare it with the number they expect, so a slot that holds another frame is skipped.
struct LatencyRecord {
  uint64_t input, paced, swap_begin, swap_end, seq;
};

LatencyRecord* s_ring = nullptr;  // allocated at the first frame recorded
// Frames begun, and also the seq of the next record. It never wraps to the ring size; the slot is
// its low 12 bits, so frame 4100 lands in slot 4 over frame 4.
uint64_t s_head = 0;
char s_backend[16] = "?";
int s_present_mode = 1;

uint64_t now_ns() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// The newest record, null before any.
LatencyRecord* newest() {
  if (!s_ring || s_head == 0) return nullptr;
  LatencyRecord& r = s_ring[(s_head - 1) & (kLatencyRingSize - 1)];
  return r.seq == s_head - 1 ? &r : nullptr;
}

struct Stats {
  double mean, min, max, p50, p95;
  int n;
};

// Sorts the caller's vector in place, then picks percentiles by truncated index without
// interpolation: with 240 values p50 is element 120 and p95 element 228. An empty set gives all
// zeros with n 0.
Stats stats(std::vector<double>& v) {
  Stats s{};
  s.n = static_cast<int>(v.size());
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  double sum = 0.0;
  for (double x : v) sum += x;
  s.mean = sum / static_cast<double>(v.size());
  s.min = v.front();
  s.max = v.back();
  s.p50 = v[static_cast<size_t>(static_cast<double>(v.size()) * 0.5)];
  s.p95 = v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * 0.95))];
  return s;
}

}  // namespace

void latency_ring_frame_begin() {
  if (!debug_recorders_active()) return;
  if (!s_ring) {
    s_ring = static_cast<LatencyRecord*>(psx::calloc_ring(kLatencyRingSize, sizeof(LatencyRecord)));
    // On a failed allocation s_head stays put, so no frame is counted and the next frame tries
    // again.
    if (!s_ring) return;
  }
  LatencyRecord& r = s_ring[s_head & (kLatencyRingSize - 1)];
  // Overwrites the whole slot, so stamps of the frame 4096 earlier cannot show through. seq must
  // equal s_head before the increment, because newest() looks for s_head - 1.
  r = {now_ns(), 0, 0, 0, s_head};
  ++s_head;
}

// Stamps through newest(), so it does nothing before the first record; points other than 1 to 3
// are ignored.
void latency_ring_mark(int point) {
  LatencyRecord* r = newest();
  if (!r) return;
  const uint64_t t = now_ns();
  if (point == 1) r->paced = t;
  else if (point == 2) r->swap_begin = t;
  else if (point == 3) r->swap_end = t;
}

void latency_ring_restamp_input() {
  if (LatencyRecord* r = newest()) r->input = now_ns();
}

void latency_ring_set_stamps(uint64_t input, uint64_t paced, uint64_t swap_begin, uint64_t swap_end) {
  if (LatencyRecord* r = newest()) {
    r->input = input;
    r->paced = paced;
    r->swap_begin = swap_begin;
    r->swap_end = swap_end;
  }
}

void latency_ring_set_backend(const char* name) {
  // strncpy leaves no terminator when the name fills all 15 characters, hence the explicit one
  // below. A null name is stored as empty.
  std::strncpy(s_backend, name ? name : "", sizeof s_backend - 1);
  s_backend[sizeof s_backend - 1] = '\0';
}
const char* latency_ring_backend() { return s_backend; }
void latency_ring_set_present_mode(int mode) { s_present_mode = mode; }
int latency_ring_present_mode() { return s_present_mode; }
uint64_t latency_ring_frames() { return s_head; }

int latency_ring_summary_json(char* buffer, size_t size, int window) {
  if (!buffer || size == 0) return 0;
  const uint64_t want = window <= 0 ? 240 : static_cast<uint64_t>(window);
  const uint64_t held = std::min<uint64_t>(s_head, kLatencyRingSize);
  // Limiting the window to the records held keeps the subtraction from going below zero: at head
  // 10 a window of 240 starts at 0, at head 5000 it starts at 4760.
  const uint64_t first = s_head - std::min(want, held);
  std::vector<double> period, to_swap, block, to_paced;
  const LatencyRecord* prev = nullptr;
  for (uint64_t seq = first; s_ring && seq < s_head; ++seq) {
    const LatencyRecord& r = s_ring[seq & (kLatencyRingSize - 1)];
    if (r.seq != seq) {
      // Forgetting the previous record keeps a frame period from being measured across a gap.
      prev = nullptr;
      continue;
    }
    // Drops a pair with an unset or reversed stamp, so n can differ between the four sets.
    // Nanoseconds become microseconds: 16,700,000 gives 16700.0.
    const auto add = [](std::vector<double>& v, uint64_t a, uint64_t b) {
      if (a && b && b >= a && v.size() < kLatencyRingSize) v.push_back(static_cast<double>(b - a) / 1000.0);
    };
    if (prev) add(period, prev->input, r.input);
    add(to_swap, r.input, r.swap_begin);
    add(block, r.swap_begin, r.swap_end);
    add(to_paced, r.input, r.paced);
    prev = &r;
  }
  char backend[40];
  size_t b = 0;
  // The name goes into the JSON unescaped, so control characters, quotes and backslashes are left
  // out. The unsigned cast keeps bytes above 0x7F, which a signed char would make negative.
  for (const char* p = s_backend; *p && b + 1 < sizeof backend; ++p)
    if (static_cast<unsigned char>(*p) >= 0x20 && *p != '"' && *p != '\\') backend[b++] = *p;
  backend[b] = '\0';
  int len = std::snprintf(buffer, size, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%" PRIu64 ",", backend,
                          s_present_mode, s_head);
  const char* names[] = {"frame_period", "input_to_swap", "swap_block", "input_to_paced"};
  std::vector<double>* sets[] = {&period, &to_swap, &block, &to_paced};
  // snprintf returns the length it wanted to write, so len can pass size when the text is cut. The
  // loop test then stops further writes, and the closing brace is added only if it and the
  // terminator fit.
  for (int i = 0; i < 4 && len > 0 && static_cast<size_t>(len) < size; ++i) {
    const Stats s = stats(*sets[i]);
    len += std::snprintf(buffer + len, size - static_cast<size_t>(len),
                         "%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,"
                         "\"n\":%d}",
                         i ? "," : "", names[i], s.mean, s.min, s.max, s.p50, s.p95, s.n);
  }
  if (len > 0 && static_cast<size_t>(len) + 2 <= size) {
    buffer[len++] = '}';
    buffer[len] = '\0';
  }
  return len;
}

int latency_ring_dump_json(char* buffer, size_t size, int count) {
  // Three bytes are the least that hold an empty array and its terminator.
  if (!buffer || size < 3) return 0;
  const uint64_t want = count <= 0 ? 120 : static_cast<uint64_t>(count);
  const uint64_t held = std::min<uint64_t>(s_head, kLatencyRingSize);
  const uint64_t first = s_head - std::min(want, held);
  size_t len = 0;
  buffer[len++] = '[';
  uint64_t origin = 0;
  bool any = false;
  for (uint64_t seq = first; s_ring && seq < s_head; ++seq) {
    const LatencyRecord& r = s_ring[seq & (kLatencyRingSize - 1)];
    if (r.seq != seq) continue;
    // Records are listed oldest first, so a small buffer loses the newest ones.
    if (size - len < 128) break;
    if (!any) origin = r.input;
    // Converting before subtracting lets a stamp earlier than the origin come out negative, where
    // unsigned arithmetic would wrap. With origin 2,000,000 a stamp of 2,004,500 prints as 4.5.
    const auto us = [origin](uint64_t t) {
      return t ? (static_cast<double>(t) - static_cast<double>(origin)) / 1000.0 : -1.0;
    };
    len += static_cast<size_t>(std::snprintf(buffer + len, size - len,
                                             "%s{\"f\":%" PRIu64
                                             ",\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}",
                                             any ? "," : "", r.seq, us(r.input), us(r.paced), us(r.swap_begin),
                                             us(r.swap_end)));
    any = true;
  }
  buffer[len++] = ']';
  buffer[len] = '\0';
  return static_cast<int>(len);
}

// The host span ring, the frame stamp ring and the host clock.
#include "debug/frame_stamp.h"

#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "base/zero_pages.h"
#include "debug/debug_server.h"

uint32_t g_stack_used_now_kb = 0;
uint32_t g_stack_frame_now = 0;
StackProfSample g_stack_prof[kStackProfSamples] = {};
uint32_t g_stack_prof_seq = 0;

namespace {

// The lock is 0 when free and 1 when held, by a writer or a reader. Storing the sequence plus 1
// leaves 0 to mean that nothing is published, which is what zeroed memory gives.
struct SpanSlot {
  std::atomic<uint32_t> lock;
  std::atomic<uint64_t> published;  // sequence + 1
  uint64_t start_us;
  uint32_t duration_us;
  uint32_t frame;
  uint32_t argument;
  uint16_t kind;
  uint8_t on_emu_thread;
};

struct StampSlot {
  std::atomic<uint32_t> lock;
  std::atomic<uint64_t> published;  // sequence + 1
  uint64_t time_us;
  uint32_t frame;
  uint32_t value_a, value_b;
  uint32_t faults;
  uint32_t kib_read;
};

// 0 means that no origin has been chosen yet.
std::atomic<uint64_t> s_origin_us{0};
std::atomic<SpanSlot*> s_spans{nullptr};
std::atomic<uint64_t> s_span_seq{0};
std::atomic<StampSlot*> s_frames{nullptr};
std::atomic<uint64_t> s_frame_seq{0};
std::atomic<uint32_t> s_cur_frame{0};
// Starts as the id of no thread, so spans recorded before the first frame stamp are not marked as
// coming from the emulator thread.
std::atomic<std::thread::id> s_emu_thread{};

uint64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The ring, allocated by the first record (zeroed memory: every lock free,
// nothing published). A racing second allocation is given back.
template <typename Slot>
Slot* ring(std::atomic<Slot*>& ptr, uint32_t count) {
  Slot* r = ptr.load(std::memory_order_acquire);
  if (r) return r;
  Slot* fresh = static_cast<Slot*>(psx::calloc_ring(count, sizeof(Slot)));
  if (!fresh) return nullptr;
  // When another thread has installed its ring first, the failed exchange loads that pointer into
  // r, which is then returned.
  if (ptr.compare_exchange_strong(r, fresh, std::memory_order_acq_rel)) return fresh;
  std::free(fresh);
  return r;
}

template <typename Slot>
bool lock_slot(Slot& s) {
  // One attempt without waiting: a recorder or reader that meets a held slot gives up instead of
  // stalling its thread. The strong form does not fail spuriously.
  uint32_t expected = 0;
  return s.lock.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

}  // namespace

uint64_t host_clock_us() {
  const uint64_t now = monotonic_us();
  uint64_t origin = s_origin_us.load(std::memory_order_relaxed);
  if (origin == 0) {
    uint64_t expected = 0;
    // A clock value of 0 is replaced by 1, since 0 would read as an unset origin.
    const uint64_t mine = now ? now : 1;
    // The thread that loses the race takes the winner's origin from expected, so all callers
    // measure from the same point.
    origin = s_origin_us.compare_exchange_strong(expected, mine) ? mine : expected;
  }
  // A thread may have read the clock before the winner did; it gets 0 instead of a wrapped
  // difference.
  return now > origin ? now - origin : 0;
}

uint64_t host_span_begin() { return host_clock_us(); }

const char* host_span_kind_name(int kind) {
  static const char* const kNames[] = {"none",         "autocapture_tick", "provider_poll",   "publish_commit",
                                       "loader_rescan", "dll_register",    "lazy_load",       "capture_on_dma",
                                       "capture_before_dma", "ac_request",  "ac_done_join",    "ac_prepare_image",
                                       "ac_child",     "overlay_dispatch", "mod_work",        "frame_present",
                                       "disc_read"};
  return kind >= 0 && kind <= 16 ? kNames[kind] : "?";
}

void host_span_record(int kind, uint64_t start_us, uint64_t duration_us, int argument) {
  if (duration_us < 50 || !debug_recorders_active()) return;
  SpanSlot* spans = ring(s_spans, kHostSpanRingSize);
  if (!spans) return;
  const uint64_t seq = s_span_seq.fetch_add(1, std::memory_order_relaxed);
  // The mask works as a modulo because the ring size is a power of two: sequences 5 and 65541
  // share slot 5.
  SpanSlot& s = spans[seq & (kHostSpanRingSize - 1)];
  if (!lock_slot(s)) return;  // busy: the record is dropped, its number stays used
  // A writer that was delayed for a whole lap must not replace a newer record. If sequence 65541
  // has already published 65542 in slot 5, the writer of sequence 5 finds 65542 above 6 and leaves
  // the slot alone.
  if (s.published.load(std::memory_order_relaxed) <= seq + 1) {
    s.published.store(0, std::memory_order_relaxed);
    s.start_us = start_us;
    s.duration_us = duration_us > 0xFFFFFFFEu ? 0xFFFFFFFFu : static_cast<uint32_t>(duration_us);
    s.frame = s_cur_frame.load(std::memory_order_relaxed);
    s.argument = static_cast<uint32_t>(argument);
    s.kind = static_cast<uint16_t>(kind);
    s.on_emu_thread = s_emu_thread.load(std::memory_order_relaxed) == std::this_thread::get_id() ? 1 : 0;
    // Relaxed order is enough here, as the release of the lock makes the fields visible to the
    // next holder.
    s.published.store(seq + 1, std::memory_order_relaxed);
  }
  s.lock.store(0, std::memory_order_release);
}

void host_span_end(int kind, uint64_t start_us, int argument) {
  const uint64_t now = host_clock_us();
  // A start later than now would wrap the unsigned duration, so nothing is recorded.
  if (now < start_us) return;
  host_span_record(kind, start_us, now - start_us, argument);
}

uint64_t host_span_total() { return s_span_seq.load(std::memory_order_relaxed); }

int host_span_get(uint64_t seq, HostSpanRecord* out) {
  SpanSlot* spans = s_spans.load(std::memory_order_acquire);
  if (!spans || seq >= host_span_total()) return 0;
  SpanSlot& s = spans[seq & (kHostSpanRingSize - 1)];
  if (!lock_slot(s)) return 0;
  // After a full lap the slot carries a larger number, so an overwritten span reads as absent. A
  // null out just tests for presence.
  const bool present = s.published.load(std::memory_order_relaxed) == seq + 1;
  if (present && out) *out = {s.start_us, s.duration_us, s.frame, s.argument, s.kind, s.on_emu_thread};
  s.lock.store(0, std::memory_order_release);
  return present ? 1 : 0;
}

void host_frame_stamp(uint32_t frame, uint32_t value_a, uint32_t value_b) {
  // Thread and frame are stored even while the recorders are off, so the first spans after they
  // start carry current values.
  s_emu_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  s_cur_frame.store(frame, std::memory_order_relaxed);
  if (!debug_recorders_active()) return;
  StampSlot* frames = ring(s_frames, kFrameStampRingSize);
  if (!frames) return;
  rusage ru{};
  const bool have_usage = getrusage(RUSAGE_SELF, &ru) == 0;
  const uint64_t seq = s_frame_seq.fetch_add(1, std::memory_order_relaxed);
  StampSlot& s = frames[seq & (kFrameStampRingSize - 1)];
  if (!lock_slot(s)) return;
  if (s.published.load(std::memory_order_relaxed) <= seq + 1) {
    s.published.store(0, std::memory_order_relaxed);
    s.time_us = host_clock_us();
    s.frame = frame;
    s.value_a = value_a;
    s.value_b = value_b;
    // These are running totals for the process, cut to 32 bits; the cost of one frame is the
    // difference between two stamps.
    s.faults = have_usage ? static_cast<uint32_t>(ru.ru_minflt + ru.ru_majflt) : 0;
    // Linux counts input in 512-byte blocks, so half the count is KiB: 7 blocks give 3.
    s.kib_read = have_usage ? static_cast<uint32_t>(ru.ru_inblock / 2) : 0;
    s.published.store(seq + 1, std::memory_order_relaxed);
  }
  s.lock.store(0, std::memory_order_release);
}

uint64_t host_frame_stamp_total() { return s_frame_seq.load(std::memory_order_relaxed); }

// Returns 0 and leaves the outputs untouched when the stamp is out of range, overwritten,
// unpublished or locked at that moment.
int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* time_us, uint32_t* value_a, uint32_t* value_b,
                         uint32_t* faults, uint32_t* kib_read) {
  StampSlot* frames = s_frames.load(std::memory_order_acquire);
  if (!frames || seq >= host_frame_stamp_total()) return 0;
  StampSlot& s = frames[seq & (kFrameStampRingSize - 1)];
  if (!lock_slot(s)) return 0;
  const bool present = s.published.load(std::memory_order_relaxed) == seq + 1;
  if (present) {
    if (frame) *frame = s.frame;
    if (time_us) *time_us = s.time_us;
    if (value_a) *value_a = s.value_a;
    if (value_b) *value_b = s.value_b;
    if (faults) *faults = s.faults;
    if (kib_read) *kib_read = s.kib_read;
  }
  s.lock.store(0, std::memory_order_release);
  return present ? 1 : 0;
}

void host_sampler_start() {}
int host_sampler_supported() { return 0; }
uint64_t host_sampler_image_base() { return 0; }
uint64_t host_sampler_seq() { return 0; }
int host_sampler_get(uint64_t, HostSample*) { return 0; }

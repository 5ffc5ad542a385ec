// The render thread's command ring (see render_thread.h). Positions are byte
// counts that only grow; the byte index is position AND (size - 1). The
// producer alone moves `write` and `head`, the consumer alone moves `tail`;
// each side publishes its position with a sequentially consistent store
// (the full fence) and reads the other's flag afterwards, so a wake-up is
// never lost. The mutex guards only the
// sleeping and waiting flags, the park and stop hand-shake and the waits.
#include "render/gl/thread/render_thread.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"

namespace {

constexpr uint64_t kMinRing = 1ull << 20;
// Must stay a power of two, because the log index is masked with kAcquireLog - 1.
constexpr int kAcquireLog = 64;
constexpr uint64_t kPublishBytes = 16383;   // publish at 16 KiB or more
constexpr uint64_t kWakeBytes = 131071;     // wake at 128 KiB or more
constexpr uint64_t kWakeRecords = 255;      // or at 256 records
// Polls of `head` before the consumer goes to sleep. Park and stop requests and the tick are not
// looked at until the polling ends.
constexpr int kSpin = 4096;

// A statistic written by one thread and read by any: relaxed atomics keep
// the readers' copies whole without ordering anything.
struct Stat {
  std::atomic<uint64_t> v{0};
  uint64_t get() const { return v.load(std::memory_order_relaxed); }
  void set(uint64_t x) { v.store(x, std::memory_order_relaxed); }
  void add(uint64_t x) { v.fetch_add(x, std::memory_order_relaxed); }
};

struct Ring {
  uint8_t* base = nullptr;
  uint64_t size = 0, mask = 0;
  std::atomic<int32_t> max_frames{1};
  RenderThreadConfig cfg{};
  uint64_t tick_deadline = 0;  // consumer only

  std::atomic<uint64_t> head{0};  // published end
  std::atomic<uint64_t> tail{0};  // next record the consumer takes
  std::atomic<uint64_t> frames_produced{0}, frames_consumed{0};
  Stat busy_ns, idle_ns;
  std::atomic<int> consumer_sleeping{0}, producer_waiting{0};
  std::atomic<int32_t> running{0};
  pthread_mutex_t mutex;
  pthread_cond_t wake, progress;
  std::atomic<int> park_requested{0}, stop_requested{0}, parked{0};

  // Producer state.
  uint64_t write = 0, cached_tail = 0;
  uint64_t unpublished_bytes = 0, unpublished_records = 0;
  uint64_t publish_batch = 32;
  // The reservation open between rt_cmd_begin and rt_cmd_commit. `write` stays put until the
  // commit, so a publish in between cannot expose a half-written record.
  uint64_t res_start = 0, res_bytes = 0;
  int res_open = 0;
  // Kept apart from the unpublished totals because a publish by itself wakes nobody: these run on
  // across publishes until a wake-up is due.
  uint64_t wake_bytes = 0, wake_records = 0;
  uint32_t next_seq = 0;
  std::atomic<int32_t> held{0};
  // Moves of an installed clock, and the last one the consumer has looked
  // at (its tick run if due).
  std::atomic<uint64_t> clock_moves{0}, clock_seen{0};
  Stat records, bytes, acquires, releases, oversize, frame_waits, frame_wait_ns, ring_full_waits,
      ring_full_ns, acquire_ns, high_water, backpressure_events;
  struct LogEntry {
    Stat frame, wait_ns;
    std::atomic<const char*> reason{nullptr};
  } log[kAcquireLog];
  Stat log_count;
  pthread_t thread;
};

Ring R;
bool s_sync_inited = false;
// The installed clock (none: CLOCK_MONOTONIC) and its owner's pointer.
std::atomic<RtClock> s_clock{nullptr};
std::atomic<void*> s_clock_user{nullptr};
// Set on the render thread alone. rt_clock_moved tests it to avoid waiting for itself, rt_tick_at
// to keep other threads away from the deadline.
thread_local int t_render = 0;

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

void lock() { pthread_mutex_lock(&R.mutex); }
void unlock() { pthread_mutex_unlock(&R.mutex); }

// Conditions clocked by CLOCK_MONOTONIC: the consumer's timed wait sleeps
// until its tick deadline however the wall clock jumps meanwhile.
void init_sync() {
  if (s_sync_inited) return;
  pthread_mutex_init(&R.mutex, nullptr);
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&R.wake, &attr);
  pthread_cond_init(&R.progress, &attr);
  pthread_condattr_destroy(&attr);
  s_sync_inited = true;
}

void destroy_sync() {
  if (!s_sync_inited) return;
  pthread_cond_destroy(&R.wake);
  pthread_cond_destroy(&R.progress);
  pthread_mutex_destroy(&R.mutex);
  s_sync_inited = false;
}

void publish() {
  R.head.store(R.write, std::memory_order_seq_cst);
  R.unpublished_bytes = R.unpublished_records = 0;
}

// The consumer raises its flag and then checks `head` under the mutex before it waits. Taking the
// mutex here puts the broadcast either before that check, which then sees the new head, or after
// the wait has begun. Without it the signal could fall between the two and be lost.
void wake_consumer_if_sleeping() {
  if (!R.consumer_sleeping.load(std::memory_order_seq_cst)) return;
  lock();
  pthread_cond_broadcast(&R.wake);
  unlock();
}

// Publishes everything, resets the wake-up counters and wakes a sleeping
// consumer: what the producer does before it waits for the consumer.
void kick_consumer() {
  publish();
  R.wake_bytes = R.wake_records = 0;
  wake_consumer_if_sleeping();
}

// Waits on the progress condition until done() holds.
template <class F>
void wait_progress(F&& done) {
  lock();
  // The flag goes up before done() is first tested. The consumer stores `tail` and then reads the
  // flag, so either done() sees the new tail or the consumer sees the flag and broadcasts.
  R.producer_waiting.store(1, std::memory_order_seq_cst);
  while (!done()) pthread_cond_wait(&R.progress, &R.mutex);
  R.producer_waiting.store(0, std::memory_order_seq_cst);
  unlock();
}

// Room for a record ending at `end`; waits for ring space when the ring is
// full (counted and timed when `count` is set).
void make_room(uint64_t end, bool count) {
  if (end - R.cached_tail <= R.size) return;
  R.cached_tail = R.tail.load(std::memory_order_acquire);
  if (end - R.cached_tail <= R.size) return;
  const uint64_t t0 = rt_now_ns();
  if (count) R.ring_full_waits.add(1);
  R.cached_tail = R.tail.load(std::memory_order_acquire);
  if (end - R.cached_tail > R.size) {
    // The consumer can only free records it can see. If the unpublished ones were held back, both
    // sides could end up waiting for each other.
    kick_consumer();
    wait_progress([&] {
      R.cached_tail = R.tail.load(std::memory_order_acquire);
      return end - R.cached_tail <= R.size;
    });
  }
  if (count) {
    R.ring_full_ns.add(rt_now_ns() - t0);
    R.backpressure_events.add(1);
  }
}

RenderThreadCommand* header_at(uint64_t pos) { return reinterpret_cast<RenderThreadCommand*>(R.base + (pos & R.mask)); }

void* render_main(void*) {
  t_render = 1;
  R.cfg.context(R.cfg.user, 1);
  bool holds = true;
  uint64_t pos = R.tail.load(std::memory_order_relaxed);
  bool stretch = false;
  uint64_t stretch_t0 = 0;
  int stretch_n = 0;
  for (;;) {
    // The tick.
    const uint64_t moves = R.clock_moves.load(std::memory_order_seq_cst);
    if (R.cfg.tick && R.tick_deadline != 0) {
      const uint64_t now = rt_clock_ns();
      if (now >= R.tick_deadline) {
        // Cleared before the callback so that a deadline set through rt_tick_at during the tick is
        // kept. Afterwards the earlier of that one and the returned time wins; a return of 0 asks
        // for nothing.
        R.tick_deadline = 0;
        const uint64_t t0 = rt_now_ns();
        const uint64_t next = R.cfg.tick(R.cfg.user, now);
        if (next != 0 && (R.tick_deadline == 0 || next < R.tick_deadline)) R.tick_deadline = next;
        R.busy_ns.add(rt_now_ns() - t0);
      }
    }
    // `moves` was read before the clock, so the tick above saw a time at least as new as the move
    // acknowledged here. A move that arrives later stays unacknowledged and brings another turn of
    // the loop.
    if (moves != R.clock_seen.load(std::memory_order_seq_cst)) {
      R.clock_seen.store(moves, std::memory_order_seq_cst);
      lock();
      pthread_cond_broadcast(&R.progress);
      unlock();
    }
    // A record.
    if (R.head.load(std::memory_order_acquire) != pos) {
      if (!stretch) {
        stretch = true;
        stretch_t0 = rt_now_ns();
        stretch_n = 0;
      }
      const RenderThreadCommand* h = header_at(pos);
      // Type 0 belongs to the ring itself: with flags 0 it is filler before the wrap and is only
      // stepped over, with negative flags it marks the end of a frame.
      if (h->type != 0)
        R.cfg.exec(R.cfg.user, h, reinterpret_cast<const uint8_t*>(h) + sizeof(RenderThreadCommand));
      else if (h->flags < 0)
        R.frames_consumed.fetch_add(1, std::memory_order_seq_cst);
      pos += h->record_bytes;
      // The tail moves only after the record has run. That keeps the producer from overwriting a
      // payload in use, and it lets rt_drain take tail == write to mean that everything has been
      // executed.
      R.tail.store(pos, std::memory_order_seq_cst);
      // Long busy stretches are added up every 64 records, so busy_ns keeps moving under steady
      // load and the clock is not read for each record.
      if (++stretch_n == 64) {
        const uint64_t now = rt_now_ns();
        R.busy_ns.add(now - stretch_t0);
        stretch_t0 = now;
        stretch_n = 0;
      }
      if (R.producer_waiting.load(std::memory_order_seq_cst)) {
        lock();
        pthread_cond_broadcast(&R.progress);
        unlock();
      }
      continue;
    }
    // Empty: close the busy stretch, spin a while.
    if (stretch) {
      R.busy_ns.add(rt_now_ns() - stretch_t0);
      stretch = false;
    }
    bool arrived = false;
    for (int i = 0; i < kSpin; ++i) {
      cpu_relax();
      if (R.head.load(std::memory_order_acquire) != pos) {
        arrived = true;
        break;
      }
    }
    if (arrived) continue;
    // Sleep until a wake-up, a park or stop request, or the tick.
    const uint64_t sleep_t0 = rt_now_ns();
    lock();
    R.consumer_sleeping.store(1, std::memory_order_seq_cst);
    // Everything that can end the sleep is tested after the sleeping flag is up and with the mutex
    // held, so a request made just before the wait is seen here and not missed.
    while (R.head.load(std::memory_order_seq_cst) == pos && !R.park_requested.load() && !R.stop_requested.load() &&
           R.clock_moves.load(std::memory_order_seq_cst) == R.clock_seen.load(std::memory_order_seq_cst)) {
      if (R.tick_deadline == 0) {
        pthread_cond_wait(&R.wake, &R.mutex);
        continue;
      }
      if (rt_clock_ns() >= R.tick_deadline) break;
      if (s_clock.load(std::memory_order_acquire)) {
        // A driven clock: its owner wakes the consumer when it moves.
        pthread_cond_wait(&R.wake, &R.mutex);
        continue;
      }
      // Without an installed clock the deadline is already on the condition's own clock, so it
      // serves as an absolute time: 2500000000 ns becomes 2 s and 500000000 ns.
      timespec ts;
      ts.tv_sec = static_cast<time_t>(R.tick_deadline / 1000000000ull);
      ts.tv_nsec = static_cast<long>(R.tick_deadline % 1000000000ull);
      pthread_cond_timedwait(&R.wake, &R.mutex, &ts);
    }
    R.consumer_sleeping.store(0, std::memory_order_seq_cst);
    // Park: the context goes to the acquiring thread.
    if (R.park_requested.load() && R.head.load(std::memory_order_seq_cst) == pos) {
      unlock();
      R.cfg.context(R.cfg.user, 0);
      holds = false;
      lock();
      R.parked.store(1, std::memory_order_seq_cst);
      pthread_cond_broadcast(&R.progress);
      while (R.park_requested.load() && !R.stop_requested.load()) pthread_cond_wait(&R.wake, &R.mutex);
      R.parked.store(0, std::memory_order_seq_cst);
      // After a release the context comes back to this thread before it runs another record. A
      // stop during the park skips this, and `holds` stays false so that the exit path does not
      // release a context it no longer has.
      if (!R.stop_requested.load()) {
        unlock();
        R.cfg.context(R.cfg.user, 1);
        holds = true;
        lock();
      }
    }
    // Stop once everything published has run.
    if (R.stop_requested.load() && R.head.load(std::memory_order_seq_cst) == pos) {
      unlock();
      R.idle_ns.add(rt_now_ns() - sleep_t0);
      if (holds) R.cfg.context(R.cfg.user, 0);
      if (R.cfg.thread_end) R.cfg.thread_end(R.cfg.user);
      t_render = 0;
      return nullptr;
    }
    unlock();
    R.idle_ns.add(rt_now_ns() - sleep_t0);
  }
}

// Runs only while there is no consumer thread. It leaves the mutex, the conditions and the
// installed clock alone, so a clock set before rt_start stays in force.
void reset_state() {
  R.base = nullptr;
  R.size = R.mask = 0;
  R.max_frames.store(1);
  R.cfg = RenderThreadConfig{};
  R.tick_deadline = 0;
  R.head.store(0);
  R.tail.store(0);
  R.frames_produced.store(0);
  R.frames_consumed.store(0);
  R.busy_ns.set(0);
  R.idle_ns.set(0);
  R.consumer_sleeping.store(0);
  R.producer_waiting.store(0);
  R.park_requested.store(0);
  R.stop_requested.store(0);
  R.parked.store(0);
  R.write = R.cached_tail = 0;
  R.unpublished_bytes = R.unpublished_records = 0;
  R.publish_batch = 32;
  R.res_start = R.res_bytes = 0;
  R.res_open = 0;
  R.wake_bytes = R.wake_records = 0;
  R.next_seq = 0;
  R.held.store(0);
  R.clock_moves.store(0);
  R.clock_seen.store(0);
  for (Stat* s : {&R.records, &R.bytes, &R.acquires, &R.releases, &R.oversize, &R.frame_waits, &R.frame_wait_ns,
                  &R.ring_full_waits, &R.ring_full_ns, &R.acquire_ns, &R.high_water, &R.backpressure_events})
    s->set(0);
  for (auto& e : R.log) {
    e.frame.set(0);
    e.wait_ns.set(0);
    e.reason.store(nullptr);
  }
  R.log_count.set(0);
}

void write_header(uint64_t at, uint32_t record_bytes, int16_t type, int16_t flags, uint32_t payload, uint32_t seq) {
  RenderThreadCommand* h = header_at(at);
  h->record_bytes = record_bytes;
  h->type = type;
  h->flags = flags;
  h->payload_bytes = payload;
  h->seq = seq;
}

}  // namespace

uint64_t rt_now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void rt_set_clock(RtClock clock, void* user) {
  // The user pointer goes first: a reader that loads the new clock with acquire order then also
  // finds its pointer.
  s_clock_user.store(user, std::memory_order_release);
  s_clock.store(clock, std::memory_order_release);
  rt_clock_moved();
}

uint64_t rt_clock_ns() {
  const RtClock clock = s_clock.load(std::memory_order_acquire);
  return clock ? clock(s_clock_user.load(std::memory_order_acquire)) : rt_now_ns();
}

void rt_clock_moved() {
  // Nobody would acknowledge the move in these cases: there is no consumer, it is parked, or it is
  // the caller itself.
  if (!R.running.load() || R.held.load() || t_render) return;
  const uint64_t moves = R.clock_moves.fetch_add(1, std::memory_order_seq_cst) + 1;
  lock();
  pthread_cond_broadcast(&R.wake);
  unlock();
  // Returns once the consumer has looked at the clock after this move and has run its tick if that
  // was due. The owner must therefore have changed the time before calling.
  wait_progress([&] { return R.clock_seen.load(std::memory_order_seq_cst) >= moves; });
}

// Takes the leading digits and ignores what follows them, so "64x" gives 64. Null, an empty text,
// a first character that is no digit, 0 and values above 4096 all give 32; leaving the loop above
// 4096 also keeps long digit strings from overflowing.
int rt_publish_batch_parse(const char* text) {
  if (!text || !*text) return 32;
  const char* p = text;
  if (*p < '0' || *p > '9') return 32;
  long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p - '0');
    if (v > 4096) return 32;
    ++p;
  }
  return (v >= 1 && v <= 4096) ? static_cast<int>(v) : 32;
}

int rt_start(const RenderThreadConfig* config) {
  if (R.running.load()) return 0;
  if (!config || !config->exec || !config->context) return 0;
  const uint64_t n = config->ring_bytes;
  // Masking a position gives the same result as a remainder only for a power of two.
  if (n < kMinRing || (n & (n - 1)) != 0) return 0;
  auto* base = static_cast<uint8_t*>(std::malloc(n));
  if (!base) return 0;
  reset_state();
  R.base = base;
  R.size = n;
  R.mask = n - 1;
  R.max_frames.store(config->max_frames < 1 ? 1 : config->max_frames);
  R.cfg = *config;
  R.tick_deadline = 0;
  R.publish_batch = static_cast<uint64_t>(rt_publish_batch_parse(psx::env_get("PSX_RENDER_THREAD_PUBLISH")));
  init_sync();
  // The caller gives up the context before the thread exists, so render_main can take it as its
  // first act. If the thread cannot be made, the caller takes it back below.
  R.cfg.context(R.cfg.user, 0);
  R.running.store(1, std::memory_order_seq_cst);
  if (pthread_create(&R.thread, nullptr, render_main, nullptr) != 0) {
    R.running.store(0, std::memory_order_seq_cst);
    R.cfg.context(R.cfg.user, 1);
    std::free(R.base);
    R.base = nullptr;
    destroy_sync();
    return 0;
  }
  return 1;
}

void rt_stop() {
  if (!R.running.load()) return;
  const bool held = R.held.load() != 0;
  // A parked consumer cannot drain, and rt_acquire has already emptied the ring before parking it.
  if (!held) rt_drain();
  lock();
  R.park_requested.store(0);
  R.stop_requested.store(1);
  pthread_cond_broadcast(&R.wake);
  unlock();
  pthread_join(R.thread, nullptr);
  R.running.store(0, std::memory_order_seq_cst);
  R.held.store(0);
  // A caller that stops while holding the context already has it current; otherwise it comes back
  // here, after the join has made sure that the thread let go of it.
  if (!held) R.cfg.context(R.cfg.user, 1);
  std::free(R.base);
  R.base = nullptr;
  destroy_sync();
}

void* rt_cmd_begin(int16_t type, int16_t flags, uint32_t payload_bytes) {
  if (!R.running.load() || R.res_open || type == 0) return nullptr;
  // The 16-byte header plus the payload, rounded up to a multiple of 16: a payload of 0 takes 16
  // bytes, 20 takes 48. Every position is thus a multiple of 16.
  const uint64_t rec = (static_cast<uint64_t>(payload_bytes) + 31) & ~uint64_t{15};
  // When a record does not fit before the end of the buffer, the filler is shorter than the
  // record. With records of at most half the ring, both together always fit into an empty one, so
  // make_room cannot wait forever for space that will never exist.
  if (rec > R.size / 2) {
    R.oversize.add(1);
    return nullptr;
  }
  const uint64_t off = R.write & R.mask;
  uint64_t filler = 0, start = R.write;
  // A payload must be contiguous, so a record is never split: the rest of the buffer becomes
  // filler and the record starts at index 0.
  if (off + rec > R.size) {
    filler = R.size - off;
    start = R.write + filler;
  }
  const uint64_t end = start + rec;
  make_room(end, true);
  if (filler) write_header(R.write, static_cast<uint32_t>(filler), 0, 0, 0, 0);
  write_header(start, static_cast<uint32_t>(rec), type, flags, payload_bytes, R.next_seq++);
  R.res_open = 1;
  R.res_start = start;
  R.res_bytes = rec;
  return R.base + (start & R.mask) + sizeof(RenderThreadCommand);
}

void rt_cmd_commit() {
  if (!R.res_open) return;
  R.res_open = 0;
  const uint64_t end = R.res_start + R.res_bytes;
  R.records.add(1);
  R.bytes.add(R.res_bytes);
  // Measured from the old `write`, so this includes any filler before the record, while the
  // `bytes` statistic leaves it out.
  R.unpublished_bytes += end - R.write;
  R.unpublished_records += 1;
  R.write = end;
  // cached_tail may be out of date, so this is an upper bound on how full the ring was.
  if (end - R.cached_tail > R.high_water.get()) R.high_water.set(end - R.cached_tail);
  R.wake_bytes += R.res_bytes;
  R.wake_records += 1;
  if (R.unpublished_records >= R.publish_batch || R.unpublished_bytes > kPublishBytes) publish();
  if (R.wake_bytes > kWakeBytes || R.wake_records > kWakeRecords) {
    R.wake_bytes = R.wake_records = 0;
    wake_consumer_if_sleeping();
  }
}

void rt_frame_end() {
  if (!R.running.load()) return;
  // Nothing is queued while the caller holds the context. Both counters advance together so that
  // the distance between them stays as it was.
  if (R.held.load()) {
    R.frames_produced.fetch_add(1, std::memory_order_seq_cst);
    R.frames_consumed.fetch_add(1, std::memory_order_seq_cst);
    return;
  }
  R.frames_produced.fetch_add(1, std::memory_order_seq_cst);
  // No wrap test is needed: positions and the ring size are multiples of 16, so 16 bytes always
  // fit before the end. No reservation may be open, because the marker is written at `write`.
  make_room(R.write + 16, false);
  write_header(R.write, 16, 0, static_cast<int16_t>(0x8000), 0, R.next_seq++);
  R.write += 16;
  R.unpublished_bytes += 16;
  R.unpublished_records += 1;
  kick_consumer();
  const uint64_t limit = static_cast<uint64_t>(R.max_frames.load());
  // With a limit of 1, 5 frames produced and 3 consumed make the producer wait until the fourth
  // has been consumed.
  auto over = [&] {
    return R.frames_produced.load(std::memory_order_seq_cst) - R.frames_consumed.load(std::memory_order_seq_cst) >
           limit;
  };
  if (!over()) return;
  const uint64_t t0 = rt_now_ns();
  R.frame_waits.add(1);
  if (over()) {
    kick_consumer();
    wait_progress([&] { return !over(); });
  }
  R.frame_wait_ns.add(rt_now_ns() - t0);
  R.backpressure_events.add(1);
}

void rt_drain() {
  if (!R.running.load() || R.held.load()) return;
  publish();
  if (R.tail.load(std::memory_order_seq_cst) == R.write) return;
  kick_consumer();
  wait_progress([&] { return R.tail.load(std::memory_order_seq_cst) == R.write; });
}

void rt_acquire(const char* reason) {
  if (!R.running.load() || R.held.load()) return;
  const uint64_t t0 = rt_now_ns();
  rt_drain();
  lock();
  R.park_requested.store(1, std::memory_order_seq_cst);
  pthread_cond_broadcast(&R.wake);
  unlock();
  // `parked` can still be 1 from an earlier acquire if the consumer has not yet woken since the
  // release. It then sees the new request and stays parked without having taken the context, so
  // there is nothing to wait for.
  if (!R.parked.load(std::memory_order_seq_cst)) {
    kick_consumer();
    wait_progress([] { return R.parked.load(std::memory_order_seq_cst) != 0; });
  }
  R.cfg.context(R.cfg.user, 1);
  R.held.store(1, std::memory_order_seq_cst);
  R.acquires.add(1);
  const uint64_t waited = rt_now_ns() - t0;
  R.acquire_ns.add(waited);
  const uint64_t k = R.log_count.get();
  auto& e = R.log[k & (kAcquireLog - 1)];
  e.frame.set(R.frames_produced.load());
  e.wait_ns.set(waited);
  // Only the pointer is kept, so the text must outlive the log, as a string literal does.
  e.reason.store(reason ? reason : "?", std::memory_order_relaxed);
  R.log_count.set(k + 1);
}

void rt_release() {
  if (!R.running.load() || !R.held.load()) return;
  // Must come before the park request is cleared, since the consumer takes the context as soon as
  // it wakes.
  R.cfg.context(R.cfg.user, 0);
  lock();
  R.park_requested.store(0, std::memory_order_seq_cst);
  pthread_cond_broadcast(&R.wake);
  unlock();
  R.releases.add(1);
  R.held.store(0, std::memory_order_seq_cst);
}

int rt_running() { return R.running.load(); }
int rt_held() { return R.held.load(); }
int rt_on_render_thread() { return t_render; }

uint64_t rt_frames_ahead() {
  const uint64_t p = R.frames_produced.load(), c = R.frames_consumed.load();
  // The newest frame is not counted: 7 produced and 4 consumed give 2. The comparison also keeps
  // the unsigned subtraction from wrapping.
  return p > c + 1 ? p - c - 1 : 0;
}

uint64_t rt_backpressure_events() { return R.backpressure_events.get(); }
uint64_t rt_render_idle_ns() { return R.idle_ns.get(); }

void rt_get_stats(RenderThreadStats* out) {
  if (!out) return;
  *out = RenderThreadStats{};
  out->records = R.records.get();
  out->bytes = R.bytes.get();
  out->frames_produced = R.frames_produced.load();
  out->frames_consumed = R.frames_consumed.load();
  out->acquires = R.acquires.get();
  out->releases = R.releases.get();
  out->oversize = R.oversize.get();
  out->frame_waits = R.frame_waits.get();
  out->ring_full_waits = R.ring_full_waits.get();
  out->frame_wait_ns = R.frame_wait_ns.get();
  out->ring_full_ns = R.ring_full_ns.get();
  out->acquire_ns = R.acquire_ns.get();
  out->busy_ns = R.busy_ns.get();
  out->idle_ns = R.idle_ns.get();
  out->high_water = R.high_water.get();
  out->max_frames = R.max_frames.load();
  out->running = R.running.load();
  out->held = R.held.load();
}

int rt_acquire_events(RenderThreadAcquireEvent* out, int max) {
  if (!out || max <= 0) return 0;
  const uint64_t count = R.log_count.get();
  uint64_t n = count < static_cast<uint64_t>(kAcquireLog) ? count : kAcquireLog;
  if (n > static_cast<uint64_t>(max)) n = static_cast<uint64_t>(max);
  for (uint64_t i = 0; i < n; ++i) {
    // Newest first: after 70 acquires the entries come from indices 5, 4, 3 and so on, and the six
    // oldest have been overwritten.
    const auto& e = R.log[(count - 1 - i) & (kAcquireLog - 1)];
    out[i].frame = e.frame.get();
    out[i].wait_ns = e.wait_ns.get();
    out[i].reason = e.reason.load(std::memory_order_relaxed);
  }
  return static_cast<int>(n);
}

void rt_tick_at(uint64_t deadline_ns) {
  // The deadline is a plain field that belongs to the render thread, so calls from elsewhere are
  // ignored. So is 0, which stands for no deadline; otherwise the earliest request is kept.
  if (!t_render || deadline_ns == 0) return;
  if (R.tick_deadline == 0 || deadline_ns < R.tick_deadline) R.tick_deadline = deadline_ns;
}

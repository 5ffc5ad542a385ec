// The render thread's command ring without OpenGL: framing, wraps,
// publication, back-pressure, the context hand-over and the statistics.
// Built with ThreadSanitizer (halting on the first report).
#include "render/gl/thread/render_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/env_switch.h"

namespace {

constexpr uint64_t kMiB = 1ull << 20;

// What the consumer saw, and the context's whereabouts.
struct Seen {
  std::atomic<uint64_t> records{0};
  std::atomic<uint64_t> checksum{0};
  std::atomic<uint32_t> last_seq{0xFFFFFFFFu};
  std::atomic<int> seq_breaks{0};
  std::atomic<int> bad_size{0};
  std::atomic<int> framing_seen{0};
  std::atomic<uint64_t> last_record_bytes{0};
  std::atomic<uint64_t> last_offset_mod{0};
  std::atomic<int> context_holder{0};  // 1 consumer, 2 producer
  std::atomic<int> context_takes{0};
  std::atomic<int> gate_entered{0};
  std::atomic<int> gate_open{1};
  std::atomic<int> ticks{0};
  // The consumer's last call: how often, on which thread, and whether the
  // consumer still held the context then.
  std::atomic<int> thread_ends{0};
  std::atomic<int> ends_on_consumer{0};
  std::atomic<int> ends_holding{0};
};
Seen* g_seen = nullptr;
const uint8_t* g_base_hint = nullptr;

// The payload's first and last 8 bytes (all of a shorter one) with their
// places: enough to see a record cut, moved or overwritten, and cheap under
// the sanitizer for a million records.
bool sampled(uint32_t i, uint32_t n) { return i < 8 || i + 8 >= n; }
uint64_t payload_sum(const uint8_t* p, uint32_t n) {
  uint64_t s = n;
  for (uint32_t i = 0; i < n; ++i) {
    if (!sampled(i, n)) i = n - 8;
    s = s * 31 + p[i] + i;
  }
  return s;
}

void exec_record(void*, const RenderThreadCommand* h, const void* payload) {
  Seen& s = *g_seen;
  if (h->type == 0) s.framing_seen.fetch_add(1);
  if (h->record_bytes != ((h->payload_bytes + 31u) & ~15u)) s.bad_size.fetch_add(1);
  const uint32_t prev = s.last_seq.load();
  if (prev != 0xFFFFFFFFu && h->seq != prev + 1) s.seq_breaks.fetch_add(1);
  s.last_seq.store(h->seq);
  s.last_record_bytes.store(h->record_bytes);
  s.last_offset_mod.store(reinterpret_cast<uintptr_t>(h) & 15u);
  const auto* p = static_cast<const uint8_t*>(payload);
  if (h->type == 7) {
    // A gate: the consumer stays here until the test opens it.
    s.gate_entered.store(1);
    while (!s.gate_open.load()) std::this_thread::yield();
  }
  if (h->type == 9) rt_tick_at(rt_now_ns() + 1000);
  s.checksum.fetch_add(payload_sum(p, h->payload_bytes));
  s.records.fetch_add(1);
}

void context_cb(void*, int take) {
  Seen& s = *g_seen;
  if (take) {
    s.context_holder.store(rt_on_render_thread() ? 1 : 2);
    s.context_takes.fetch_add(1);
  } else {
    s.context_holder.store(0);
  }
}

uint64_t tick_cb(void*, uint64_t) {
  g_seen->ticks.fetch_add(1);
  return 0;
}

void thread_end_cb(void*) {
  Seen& s = *g_seen;
  s.thread_ends.fetch_add(1);
  if (rt_on_render_thread()) s.ends_on_consumer.fetch_add(1);
  if (s.context_holder.load() == 1) s.ends_holding.fetch_add(1);
}

RenderThreadConfig config(uint64_t bytes, int max_frames = 2) {
  RenderThreadConfig c{};
  c.ring_bytes = bytes;
  c.max_frames = max_frames;
  c.exec = exec_record;
  c.context = context_cb;
  c.tick = tick_cb;
  c.thread_end = thread_end_cb;
  return c;
}

class RenderThreadRing : public ::testing::Test {
 protected:
  void SetUp() override {
    seen_ = new Seen;
    g_seen = seen_;
  }
  void TearDown() override {
    rt_stop();
    g_seen = nullptr;
    delete seen_;
  }
  // Forgets what the consumer saw (between runs of one test).
  void fresh() {
    delete seen_;
    seen_ = new Seen;
    g_seen = seen_;
  }
  // Records one command whose payload bytes come from `fill`.
  bool record(int16_t type, uint32_t payload, uint8_t fill, uint64_t* sum = nullptr) {
    auto* p = static_cast<uint8_t*>(rt_cmd_begin(type, 0, payload));
    if (!p) return false;
    for (uint32_t i = 0; i < payload; ++i) {
      if (!sampled(i, payload)) i = payload - 8;
      p[i] = static_cast<uint8_t>(fill + i * 7);
    }
    if (sum) *sum += payload_sum(p, payload);
    rt_cmd_commit();
    return true;
  }
  Seen* seen_ = nullptr;
};

TEST_F(RenderThreadRing, RingSizesAndConfigurations) {
  struct Case {
    uint64_t bytes;
    int ok;
  } cases[] = {{kMiB - 1, 0}, {3 * kMiB, 0}, {0, 0}, {kMiB / 2, 0}, {kMiB, 1}, {4 * kMiB, 1}};
  for (const Case& c : cases) {
    RenderThreadConfig cfg = config(c.bytes);
    EXPECT_EQ(rt_start(&cfg), c.ok) << c.bytes;
    if (c.ok) {
      EXPECT_EQ(rt_running(), 1);
      // A second start while running is refused.
      EXPECT_EQ(rt_start(&cfg), 0);
      rt_stop();
      EXPECT_EQ(rt_running(), 0);
    }
  }
  EXPECT_EQ(rt_start(nullptr), 0);
  RenderThreadConfig no_exec = config(kMiB);
  no_exec.exec = nullptr;
  EXPECT_EQ(rt_start(&no_exec), 0);
  RenderThreadConfig no_ctx = config(kMiB);
  no_ctx.context = nullptr;
  EXPECT_EQ(rt_start(&no_ctx), 0);
  // Stopping what is not running does nothing.
  rt_stop();
  EXPECT_EQ(rt_running(), 0);
}

TEST_F(RenderThreadRing, RecordSizesAndReservations) {
  RenderThreadConfig cfg = config(kMiB);
  ASSERT_EQ(rt_start(&cfg), 1);
  // The start released the context on this thread; the consumer holds it.
  struct Case {
    uint32_t payload, record;
  } cases[] = {{0, 16}, {1, 32}, {16, 32}, {17, 48}, {524272, 524288}};
  for (const Case& c : cases) {
    ASSERT_TRUE(record(3, c.payload, 1)) << c.payload;
    rt_drain();
    EXPECT_EQ(seen_->last_record_bytes.load(), c.record) << c.payload;
    EXPECT_EQ(seen_->last_offset_mod.load(), 0u);
  }
  // A record over half the ring is refused and counted.
  EXPECT_EQ(rt_cmd_begin(3, 0, 524273), nullptr);
  RenderThreadStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.oversize, 1u);
  // Type 0 is framing; a second reservation before the commit is refused;
  // a commit without one does nothing.
  EXPECT_EQ(rt_cmd_begin(0, 0, 4), nullptr);
  ASSERT_NE(rt_cmd_begin(3, 0, 4), nullptr);
  EXPECT_EQ(rt_cmd_begin(3, 0, 4), nullptr);
  rt_cmd_commit();
  rt_cmd_commit();
  rt_drain();
  rt_get_stats(&st);
  EXPECT_EQ(st.records, 6u);
  EXPECT_EQ(st.bytes, 16u + 32 + 32 + 48 + 524288 + 32);
  EXPECT_EQ(seen_->records.load(), 6u);
  EXPECT_EQ(seen_->bad_size.load(), 0);
  EXPECT_EQ(seen_->context_holder.load(), 1);
}

TEST_F(RenderThreadRing, MillionRecordsAcrossWraps) {
  RenderThreadConfig cfg = config(kMiB, 2);
  ASSERT_EQ(rt_start(&cfg), 1);
  uint64_t sum = 0;
  // Sizes that do not divide the ring, so records keep meeting its end.
  const uint32_t sizes[] = {0, 1, 17, 100, 333, 1000, 4000, 70000};
  uint64_t sent = 0, bytes = 0;
  for (int i = 0; i < 1000000; ++i) {
    const uint32_t n = (i % 997 == 0) ? sizes[7] : sizes[i % 7];
    ASSERT_TRUE(record(static_cast<int16_t>(1 + i % 44), n, static_cast<uint8_t>(i), &sum));
    ++sent;
    bytes += (n + 31u) & ~15u;
    if (i % 5000 == 4999) rt_frame_end();
  }
  rt_drain();
  RenderThreadStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(seen_->records.load(), sent);
  EXPECT_EQ(seen_->checksum.load(), sum);
  EXPECT_EQ(seen_->framing_seen.load(), 0);
  EXPECT_EQ(seen_->bad_size.load(), 0);
  EXPECT_EQ(st.records, sent);
  EXPECT_EQ(st.bytes, bytes);  // fillers and markers not counted
  EXPECT_EQ(st.frames_produced, 200u);
  EXPECT_EQ(st.frames_consumed, 200u);
  EXPECT_LE(st.high_water, kMiB);
  // Sequence numbers run on across the frame markers: each of the 199
  // markers followed by a command makes the commands' numbers skip one.
  EXPECT_EQ(seen_->seq_breaks.load(), 199);
}

TEST_F(RenderThreadRing, WrapFillerStartsTheRecordAtTheRingsStart) {
  RenderThreadConfig cfg = config(kMiB);
  ASSERT_EQ(rt_start(&cfg), 1);
  // Fill to 48 bytes before the end, then ask for a record of 64.
  const uint32_t first = static_cast<uint32_t>(kMiB / 2 - 16);   // record kMiB/2
  const uint32_t second = static_cast<uint32_t>(kMiB / 2 - 64);  // record kMiB/2 - 48
  ASSERT_TRUE(record(1, first, 0));
  ASSERT_TRUE(record(1, second, 0));
  rt_drain();
  ASSERT_TRUE(record(2, 40, 5));  // 64 bytes do not fit in the 48 left
  rt_drain();
  RenderThreadStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.records, 3u);
  EXPECT_EQ(st.bytes, kMiB / 2 + (kMiB / 2 - 48) + 64);
  EXPECT_EQ(seen_->records.load(), 3u);
  EXPECT_EQ(seen_->framing_seen.load(), 0);
  EXPECT_EQ(st.frames_produced, 0u);
  EXPECT_EQ(st.frames_consumed, 0u);
}

TEST_F(RenderThreadRing, PublishBatchSetting) {
  struct Case {
    const char* text;
    int batch;
  } cases[] = {{"12x", 12}, {"1", 1}, {"4096", 4096}, {"0", 32}, {"4097", 32},
               {"", 32},    {"abc", 32}, {nullptr, 32}, {"-3", 32}};
  for (const Case& c : cases) EXPECT_EQ(rt_publish_batch_parse(c.text), c.batch) << (c.text ? c.text : "null");
  // The ring reads it at its start; every record published at once runs
  // the same.
  setenv("PSX_RENDER_THREAD_PUBLISH", "1", 1);
  psx::env_cache_reset_for_tests();
  RenderThreadConfig cfg = config(kMiB);
  ASSERT_EQ(rt_start(&cfg), 1);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(record(4, 20, 3));
  rt_drain();
  EXPECT_EQ(seen_->records.load(), 100u);
  rt_stop();
  unsetenv("PSX_RENDER_THREAD_PUBLISH");
  psx::env_cache_reset_for_tests();
}

TEST_F(RenderThreadRing, FramesAheadAndTheFrameLimit) {
  RenderThreadConfig cfg = config(kMiB, 1);
  ASSERT_EQ(rt_start(&cfg), 1);
  EXPECT_EQ(rt_frames_ahead(), 0u);
  rt_frame_end();
  rt_frame_end();
  rt_drain();
  EXPECT_EQ(rt_frames_ahead(), 0u);
  rt_stop();

  // With one frame allowed ahead, the second frame end waits until the
  // consumer has taken the first marker, which sits behind a gate.
  cfg = config(kMiB, 1);
  std::atomic<int> second_returned{0};
  seen_->gate_open.store(0);
  std::thread producer([&] {
    ASSERT_EQ(rt_start(&cfg), 1);
    ASSERT_TRUE(record(7, 0, 0));  // the gate
    rt_frame_end();
    rt_frame_end();
    second_returned.store(1);
    rt_stop();
  });
  while (!seen_->gate_entered.load()) std::this_thread::yield();
  RenderThreadStats st{};
  do {
    std::this_thread::yield();
    rt_get_stats(&st);
  } while (st.frame_waits == 0);
  EXPECT_EQ(second_returned.load(), 0);
  EXPECT_EQ(st.frames_consumed, 0u);
  seen_->gate_open.store(1);
  producer.join();
  EXPECT_EQ(second_returned.load(), 1);
  EXPECT_EQ(rt_backpressure_events(), 1u);
  rt_get_stats(&st);
  EXPECT_EQ(st.frame_waits, 1u);
  EXPECT_EQ(st.frames_consumed, 2u);
}

TEST_F(RenderThreadRing, AcquireReleaseAndTheLog) {
  RenderThreadConfig cfg = config(kMiB);
  ASSERT_EQ(rt_start(&cfg), 1);
  ASSERT_TRUE(record(5, 8, 1));
  rt_acquire(nullptr);
  // Everything recorded before ran first; the context is here now.
  EXPECT_EQ(seen_->records.load(), 1u);
  EXPECT_EQ(rt_held(), 1);
  EXPECT_EQ(seen_->context_holder.load(), 2);
  // While held: a second acquire does nothing, a frame end only counts.
  rt_acquire("again");
  rt_frame_end();
  RenderThreadStats st{};
  rt_get_stats(&st);
  EXPECT_EQ(st.acquires, 1u);
  EXPECT_EQ(st.frames_produced, 1u);
  EXPECT_EQ(st.frames_consumed, 1u);
  RenderThreadAcquireEvent ev[100];
  ASSERT_EQ(rt_acquire_events(ev, 100), 1);
  EXPECT_STREQ(ev[0].reason, "?");
  EXPECT_EQ(ev[0].frame, 0u);
  rt_release();
  EXPECT_EQ(rt_held(), 0);
  // The consumer takes the context back and runs records again.
  ASSERT_TRUE(record(5, 8, 1));
  rt_drain();
  EXPECT_EQ(seen_->records.load(), 2u);
  EXPECT_EQ(seen_->context_holder.load(), 1);

  static const char* kReasons[70];
  static char names[70][8];
  for (int i = 0; i < 69; ++i) {
    std::snprintf(names[i], sizeof names[i], "r%d", i);
    kReasons[i] = names[i];
    rt_acquire(kReasons[i]);
    rt_release();
  }
  EXPECT_EQ(rt_acquire_events(ev, 0), 0);
  ASSERT_EQ(rt_acquire_events(ev, 100), 64);
  EXPECT_STREQ(ev[0].reason, "r68");
  EXPECT_STREQ(ev[63].reason, "r5");
  ASSERT_EQ(rt_acquire_events(ev, 3), 3);
  EXPECT_STREQ(ev[2].reason, "r66");
  rt_get_stats(&st);
  EXPECT_EQ(st.acquires, 70u);
  EXPECT_EQ(st.releases, 70u);
}

TEST_F(RenderThreadRing, StopWhileHeldKeepsTheContextWithTheCaller) {
  RenderThreadConfig cfg = config(kMiB);
  ASSERT_EQ(rt_start(&cfg), 1);
  rt_acquire("hold");
  const int takes = seen_->context_takes.load();
  rt_stop();
  EXPECT_EQ(rt_running(), 0);
  EXPECT_EQ(rt_held(), 0);
  EXPECT_EQ(seen_->context_holder.load(), 2);
  EXPECT_EQ(seen_->context_takes.load(), takes);  // no second take
  // Stopped unheld: the consumer releases, the caller takes it back.
  ASSERT_EQ(rt_start(&cfg), 1);
  rt_stop();
  EXPECT_EQ(seen_->context_holder.load(), 2);
}

// The consumer's last call comes once per run, on the consumer, after it gave
// the context up: stopped with records still queued, or while the caller held
// the context.
TEST_F(RenderThreadRing, TheConsumerEndsWithItsThreadEndAfterTheLastRelease) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "stopped while held" : "stopped with records queued");
    fresh();
    RenderThreadConfig cfg = config(kMiB);
    ASSERT_EQ(rt_start(&cfg), 1);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(record(1, 200, static_cast<uint8_t>(i)));
    if (held) rt_acquire("hold");
    EXPECT_EQ(seen_->thread_ends.load(), 0);
    rt_stop();
    EXPECT_EQ(seen_->records.load(), 64u);
    EXPECT_EQ(seen_->thread_ends.load(), 1);
    EXPECT_EQ(seen_->ends_on_consumer.load(), 1);
    EXPECT_EQ(seen_->ends_holding.load(), 0);
  }
  // Without the call configured the thread simply ends.
  fresh();
  RenderThreadConfig cfg = config(kMiB);
  cfg.thread_end = nullptr;
  ASSERT_EQ(rt_start(&cfg), 1);
  rt_stop();
  EXPECT_EQ(seen_->thread_ends.load(), 0);
}

TEST_F(RenderThreadRing, TheTickRunsOnTheConsumerAtItsDeadline) {
  RenderThreadConfig cfg = config(kMiB);
  ASSERT_EQ(rt_start(&cfg), 1);
  // Only the consumer can set a deadline; a zero deadline is ignored.
  rt_tick_at(1);
  rt_tick_at(0);
  ASSERT_TRUE(record(9, 0, 0));  // asks for a tick a microsecond ahead
  rt_frame_end();                // publishes and wakes
  while (seen_->ticks.load() == 0) std::this_thread::yield();
  EXPECT_EQ(seen_->ticks.load(), 1);
  EXPECT_EQ(rt_on_render_thread(), 0);
}

}  // namespace

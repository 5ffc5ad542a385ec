// The present thread's slot queue without OpenGL: slot counts, the wait for
// a free slot, the handles handed back, and a stop with slots still queued.
// Built with ThreadSanitizer.
#include "render/gl/thread/present_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Shown {
  std::atomic<int> presents{0};
  std::atomic<int> gate_open{1};
  std::atomic<int> in_present{0};
  std::atomic<int> disposed{0};
  std::atomic<int> context{0};  // 1 taken, 2 released
  std::atomic<int> refuse_context{0};
  std::vector<int> order;  // slots in the order shown (present thread only)
  std::vector<uint64_t> handles;
  // The thread's last call: how often, on which thread, and whether the
  // context was still taken then.
  std::atomic<int> thread_ends{0};
  std::atomic<int> ends_taken{0};
  std::thread::id end_thread;     // written by the present thread
  std::thread::id present_thread; // written by the present thread
};
Shown* g_shown = nullptr;

int ctx_cb(void*, int take) {
  if (take && g_shown->refuse_context.load()) return 0;
  g_shown->context.store(take ? 1 : 2);
  return 1;
}

uint64_t present_cb(void*, int slot, uint64_t handle) {
  g_shown->present_thread = std::this_thread::get_id();
  g_shown->in_present.store(1);
  while (!g_shown->gate_open.load()) std::this_thread::yield();
  g_shown->order.push_back(slot);
  g_shown->handles.push_back(handle);
  g_shown->presents.fetch_add(1);
  g_shown->in_present.store(0);
  return 100 + static_cast<uint64_t>(slot);  // the "fence" of the copy
}

void dispose_cb(void*, uint64_t) { g_shown->disposed.fetch_add(1); }

void thread_end_cb(void*) {
  g_shown->end_thread = std::this_thread::get_id();
  if (g_shown->context.load() == 1) g_shown->ends_taken.fetch_add(1);
  g_shown->thread_ends.fetch_add(1);
}

PresentThreadConfig config(int slots) {
  PresentThreadConfig c{};
  c.slots = slots;
  c.context = ctx_cb;
  c.present = present_cb;
  c.dispose = dispose_cb;
  c.thread_end = thread_end_cb;
  return c;
}

class PresentThreadSlots : public ::testing::Test {
 protected:
  void SetUp() override {
    shown_ = new Shown;
    g_shown = shown_;
  }
  void TearDown() override {
    pt_stop();
    g_shown = nullptr;
    delete shown_;
  }
  Shown* shown_ = nullptr;
};

TEST_F(PresentThreadSlots, SlotCountsAndRefusals) {
  for (int slots : {1, 5, 0, -2}) {
    PresentThreadConfig c = config(slots);
    EXPECT_EQ(pt_start(&c), 0) << slots;
  }
  EXPECT_EQ(pt_start(nullptr), 0);
  PresentThreadConfig no_present = config(3);
  no_present.present = nullptr;
  EXPECT_EQ(pt_start(&no_present), 0);
  // A context the new thread cannot take fails the start.
  shown_->refuse_context.store(1);
  PresentThreadConfig c = config(3);
  EXPECT_EQ(pt_start(&c), 0);
  EXPECT_EQ(pt_running(), 0);
  shown_->refuse_context.store(0);
  ASSERT_EQ(pt_start(&c), 1);
  EXPECT_EQ(pt_start(&c), 0);  // already running
  EXPECT_EQ(pt_current(), 0);
  EXPECT_EQ(shown_->context.load(), 1);
  pt_stop();
  EXPECT_EQ(pt_current(), -1);
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), -1);
  EXPECT_EQ(shown_->context.load(), 2);
}

// The thread's last call comes once, on the present thread, after it released
// its context; a start whose context the thread cannot take ends the same way.
TEST_F(PresentThreadSlots, TheThreadEndsWithItsThreadEnd) {
  PresentThreadConfig c = config(3);
  ASSERT_EQ(pt_start(&c), 1);
  EXPECT_EQ(pt_submit(5, nullptr, nullptr), 1);
  pt_drain();
  EXPECT_EQ(shown_->thread_ends.load(), 0);
  pt_stop();
  EXPECT_EQ(shown_->thread_ends.load(), 1);
  EXPECT_EQ(shown_->ends_taken.load(), 0);
  EXPECT_EQ(shown_->context.load(), 2);
  EXPECT_EQ(shown_->end_thread, shown_->present_thread);
  EXPECT_NE(shown_->end_thread, std::this_thread::get_id());

  shown_->refuse_context.store(1);
  shown_->end_thread = std::thread::id();
  EXPECT_EQ(pt_start(&c), 0);
  EXPECT_EQ(shown_->thread_ends.load(), 2);
  EXPECT_NE(shown_->end_thread, std::thread::id());
  EXPECT_NE(shown_->end_thread, std::this_thread::get_id());
}

TEST_F(PresentThreadSlots, TwoSlotsWaitForTheFirstPresent) {
  PresentThreadConfig c = config(2);
  ASSERT_EQ(pt_start(&c), 1);
  shown_->gate_open.store(0);
  uint64_t result = 7, waited = 7;
  EXPECT_EQ(pt_submit(11, &result, &waited), 1);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(waited, 0u);
  while (!shown_->in_present.load()) std::this_thread::yield();
  // Slot 0 is being presented, slot 1 is queued: the second submit waits.
  std::atomic<int> second{-1};
  uint64_t result2 = 0;
  std::thread producer([&] { second.store(pt_submit(12, &result2, nullptr)); });
  PresentThreadStats st{};
  do {
    std::this_thread::yield();
    pt_get_stats(&st);
  } while (st.waits == 0);
  EXPECT_EQ(second.load(), -1);
  shown_->gate_open.store(1);
  producer.join();
  EXPECT_EQ(second.load(), 0);
  EXPECT_EQ(result2, 100u);  // the fence of slot 0's present comes back with it
  pt_drain();
  pt_get_stats(&st);
  EXPECT_EQ(st.submits, 2u);
  EXPECT_EQ(st.presents, 2u);
  EXPECT_EQ(st.waits, 1u);
  EXPECT_EQ(st.slots, 2);
  EXPECT_EQ(st.queued_high, 1);
  EXPECT_EQ(shown_->order, (std::vector<int>{0, 1}));
  EXPECT_EQ(shown_->handles, (std::vector<uint64_t>{11, 12}));
}

TEST_F(PresentThreadSlots, StopPresentsWhatIsQueuedThenDisposesTheKeptHandles) {
  PresentThreadConfig c = config(4);
  ASSERT_EQ(pt_start(&c), 1);
  shown_->gate_open.store(0);
  // Without a result pointer an old handle of the new slot is disposed of;
  // these slots have none yet.
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
  EXPECT_EQ(pt_submit(2, nullptr, nullptr), 2);
  EXPECT_EQ(pt_submit(3, nullptr, nullptr), 3);
  std::thread stopper([] { pt_stop(); });
  shown_->gate_open.store(1);
  stopper.join();
  EXPECT_EQ(shown_->presents.load(), 3);
  EXPECT_EQ(shown_->order, (std::vector<int>{0, 1, 2}));
  // The three kept fences nobody took are disposed of at the stop.
  EXPECT_EQ(shown_->disposed.load(), 3);
  EXPECT_EQ(pt_running(), 0);
}

TEST_F(PresentThreadSlots, AHandleLeftInASlotIsDisposedWhenNotTaken) {
  PresentThreadConfig c = config(2);
  ASSERT_EQ(pt_start(&c), 1);
  EXPECT_EQ(pt_submit(1, nullptr, nullptr), 1);
  pt_drain();
  EXPECT_EQ(pt_submit(2, nullptr, nullptr), 0);  // slot 0's fence is dropped
  EXPECT_EQ(shown_->disposed.load(), 1);
  pt_drain();
  uint64_t result = 0;
  EXPECT_EQ(pt_submit(3, &result, nullptr), 1);
  EXPECT_EQ(result, 101u);  // taken by the caller, not disposed of
  EXPECT_EQ(shown_->disposed.load(), 1);
}

}  // namespace

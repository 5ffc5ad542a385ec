// The snapshot ring keeps one buffer per tick in a fixed number of slots,
// evicts the lowest tick when full and, when capturing, swaps the freshly
// written scratch buffer into the slot and keeps the slot's old buffer as
// the next scratch, so a full ring captures without allocating.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "net/znet/rbe_snap_ring.h"

namespace {

uint8_t* blob(uint8_t fill, uint64_t size = 16) {
  auto* p = static_cast<uint8_t*>(std::malloc(size));
  std::memset(p, fill, size);
  return p;
}

struct Ring {
  explicit Ring(uint32_t depth) : r(rbe_snap_ring_create(depth)) {}
  ~Ring() { rbe_snap_ring_destroy(r); }
  RbeSnapRing* r;
};

// A writer that fills `size` bytes with `fill`, growing the buffer with
// realloc when it is too small; it counts how often it had to allocate.
struct Writer {
  uint8_t fill = 0;
  uint64_t size = 64;
  uint64_t report = 0;  // the size reported (0: the size written)
  int allocations = 0;
  static int write(void* user, uint32_t, uint8_t** buffer, uint64_t* capacity, uint64_t* out) {
    auto* w = static_cast<Writer*>(user);
    if (*capacity < w->size) {
      *buffer = static_cast<uint8_t*>(std::realloc(*buffer, w->size));
      *capacity = w->size;
      ++w->allocations;
    }
    std::memset(*buffer, w->fill, w->size);
    *out = w->report ? w->report : w->size;
    return 1;
  }
};

TEST(SnapRing, DepthIsClampedAndAnEmptyRingHasNoTicks) {
  for (auto [asked, depth] : {std::pair{0u, 40u}, {1000u, 512u}, {3u, 3u}}) {
    Ring ring(asked);
    ASSERT_NE(ring.r, nullptr);
    EXPECT_EQ(rbe_snap_ring_depth(ring.r), depth);
    EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 0u);
    EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 0u);
  }
}

TEST(SnapRing, StoreEvictsTheLowestTickAndReplacesItsOwn) {
  Ring ring(3);
  for (uint32_t t : {10u, 20u, 30u}) ASSERT_TRUE(rbe_snap_ring_store(ring.r, t, blob(uint8_t(t)), 16));
  ASSERT_TRUE(rbe_snap_ring_store(ring.r, 40, blob(40), 16));
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 10));
  EXPECT_EQ(rbe_snap_ring_oldest_tick(ring.r), 20u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 40u);
  // Storing 20 again replaces its buffer; nothing else goes.
  ASSERT_TRUE(rbe_snap_ring_store(ring.r, 20, blob(0x77, 8), 8));
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 3u);
  uint64_t size = 0;
  const uint8_t* p = rbe_snap_ring_peek(ring.r, 20, &size);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(p[0], 0x77);
  EXPECT_TRUE(rbe_snap_ring_has(ring.r, 30));
  // Refusals free nothing and store nothing.
  EXPECT_FALSE(rbe_snap_ring_store(ring.r, 50, nullptr, 16));
  uint8_t* keep = blob(1);
  EXPECT_FALSE(rbe_snap_ring_store(ring.r, 50, keep, 0));
  std::free(keep);
  EXPECT_EQ(rbe_snap_ring_peek(ring.r, 99, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(SnapRing, DropsFreeSlotsThatTheNextStoreUses) {
  Ring ring(3);
  for (uint32_t t : {10u, 20u, 30u}) rbe_snap_ring_store(ring.r, t, blob(1), 16);
  EXPECT_TRUE(rbe_snap_ring_drop_tick(ring.r, 20));
  EXPECT_FALSE(rbe_snap_ring_drop_tick(ring.r, 20));
  rbe_snap_ring_store(ring.r, 40, blob(1), 16);
  // The free slot took it: nothing was evicted.
  EXPECT_TRUE(rbe_snap_ring_has(ring.r, 10));
  EXPECT_TRUE(rbe_snap_ring_has(ring.r, 30));
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 3u);
  EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 15), 2u);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 1u);
  EXPECT_TRUE(rbe_snap_ring_has(ring.r, 10));
}

TEST(SnapRing, CaptureSwapsBuffersAndAllocatesNothingOnceFull) {
  Ring ring(2);
  Writer w;
  w.fill = 1;
  ASSERT_TRUE(rbe_snap_ring_capture(ring.r, 1, Writer::write, &w));
  w.fill = 2;
  ASSERT_TRUE(rbe_snap_ring_capture(ring.r, 2, Writer::write, &w));
  EXPECT_EQ(w.allocations, 2);  // an empty ring has no buffers to hand back
  // The third capture evicts tick 1; its buffer becomes the scratch that
  // the fourth capture writes into.
  w.fill = 3;
  ASSERT_TRUE(rbe_snap_ring_capture(ring.r, 3, Writer::write, &w));
  EXPECT_FALSE(rbe_snap_ring_has(ring.r, 1));
  EXPECT_EQ(w.allocations, 3);
  const uint8_t* evicted_buffer = ring.r->scratch.buffer;
  ASSERT_NE(evicted_buffer, nullptr);
  w.fill = 4;
  ASSERT_TRUE(rbe_snap_ring_capture(ring.r, 4, Writer::write, &w));
  EXPECT_EQ(w.allocations, 3);
  uint64_t size = 0;
  EXPECT_EQ(rbe_snap_ring_peek(ring.r, 4, &size), evicted_buffer);
  EXPECT_EQ(size, 64u);
  EXPECT_EQ(rbe_snap_ring_peek(ring.r, 4, &size)[10], 4);
}

// A replay drops each tick's snapshot right before capturing it again: the
// dropped slot's buffer comes back as the scratch, so the replay's captures
// allocate nothing either.
TEST(SnapRing, ADroppedSnapshotsBufferIsWrittenAgainWithoutAllocating) {
  Ring ring(4);
  Writer w;
  for (uint32_t t : {1u, 2u}) ASSERT_TRUE(rbe_snap_ring_capture(ring.r, t, Writer::write, &w));
  ASSERT_EQ(w.allocations, 2);
  for (int round = 0; round < 3; ++round) {
    for (uint32_t t : {1u, 2u}) {
      ASSERT_TRUE(rbe_snap_ring_drop_tick(ring.r, t));
      EXPECT_FALSE(rbe_snap_ring_has(ring.r, t));
      w.fill = static_cast<uint8_t>(10 * round + t);
      ASSERT_TRUE(rbe_snap_ring_capture(ring.r, t, Writer::write, &w));
    }
  }
  EXPECT_EQ(w.allocations, 2);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 2u);
  uint64_t size = 0;
  EXPECT_EQ(rbe_snap_ring_peek(ring.r, 2, &size)[0], 22);
  EXPECT_EQ(size, 64u);
  // Dropped slots hold no tick: neither newest nor oldest sees them.
  EXPECT_EQ(rbe_snap_ring_drop_after(ring.r, 1), 1u);
  EXPECT_EQ(rbe_snap_ring_newest_tick(ring.r), 1u);
  EXPECT_EQ(rbe_snap_ring_peek(ring.r, 2, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST(SnapRing, ACaptureReportingMoreThanItsCapacityStoresNothing) {
  Ring ring(2);
  Writer w;
  w.report = 65;  // one byte past the 64 it left
  EXPECT_FALSE(rbe_snap_ring_capture(ring.r, 1, Writer::write, &w));
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);
  EXPECT_EQ(ring.r->scratch.size, 0u);
  EXPECT_FALSE(rbe_snap_ring_capture(ring.r, 1, nullptr, &w));
}

TEST(SnapRing, SaveAndLoadConvenienceForms) {
  Ring ring(4);
  const RbeSnapSaver saver{nullptr, [](void*, uint32_t tick, uint8_t** buffer, uint64_t* size) {
                             *buffer = blob(static_cast<uint8_t>(tick), 4);
                             *size = 4;
                             return 1;
                           }};
  ASSERT_TRUE(rbe_snap_ring_save(ring.r, 9, &saver));
  int seen = 0;
  const RbeSnapLoader loader{&seen, 0, [](void* user, uint32_t, const uint8_t* buffer, uint64_t size) {
                               *static_cast<int*>(user) = buffer[0] + static_cast<int>(size);
                               return 7;
                             }};
  EXPECT_EQ(rbe_snap_ring_load(ring.r, 9, &loader), 7);
  EXPECT_EQ(seen, 9 + 4);
  EXPECT_EQ(rbe_snap_ring_load(ring.r, 8, &loader), 0);
  rbe_snap_ring_clear(ring.r);
  EXPECT_EQ(rbe_snap_ring_count(ring.r), 0u);
}

TEST(SnapRing, MonotonicMillisecondsMoveForward) {
  const uint32_t a = rbe_mono_ms();
  const uint32_t b = rbe_mono_ms();
  EXPECT_LE(static_cast<int32_t>(a - b), 0);
}

}  // namespace

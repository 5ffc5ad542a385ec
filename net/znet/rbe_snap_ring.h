#pragma once
// The snapshot ring: machine snapshots kept by tick in a fixed number of
// slots, each one heap buffer. Rollback netplay keeps its recent snapshots
// here, rewind its history. The ring never looks inside the bytes.
//
// A capture writes the new snapshot into a reusable scratch buffer through a
// writer callback and only then swaps that buffer into a slot, handing the
// slot's old buffer back as the next scratch buffer: once the ring has
// filled, capturing allocates nothing. Each ring is used from one thread.

#include <cstdint>

struct RbeSnapSlot {
  uint32_t in_use;
  uint32_t tick;
  uint8_t* buffer;  // owned
  uint64_t size;
  uint64_t capacity;
};

struct RbeSnapRing {
  RbeSnapSlot* slots;
  uint32_t depth;  // 1..512
  uint32_t count;  // slots in use
  int32_t next_free;
  RbeSnapSlot scratch;  // in_use always 0
};

// Writes the snapshot of `tick` into *buffer (capacity *capacity; the writer
// may replace the buffer by a larger heap buffer, updating the capacity) and
// reports its size; non-zero on success.
using RbeSnapWriter = int (*)(void* user, uint32_t tick, uint8_t** buffer, uint64_t* capacity,
                              uint64_t* size);

// Convenience forms: a saver makes a fresh heap buffer, a loader consumes
// a borrowed one.
struct RbeSnapSaver {
  void* user;
  int (*save)(void* user, uint32_t tick, uint8_t** buffer, uint64_t* size);
};
struct RbeSnapLoader {
  void* user;
  uint32_t spare;
  int (*load)(void* user, uint32_t tick, const uint8_t* buffer, uint64_t size);
};

// A ring of `depth` slots (0 gives 40, above 512 gives 512), all empty; null
// when it cannot be allocated.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
// Frees every snapshot and the scratch buffer.
void rbe_snap_ring_clear(RbeSnapRing* ring);
uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring);
bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick);
// Takes ownership of a heap buffer (std::malloc) as the snapshot of `tick`;
// false (nothing freed) for a null ring or buffer or a zero size.
bool rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, uint64_t size);
// Borrows the snapshot of `tick` (valid until its slot is replaced, dropped
// or cleared); null and size 0 when absent.
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size);
bool rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapWriter writer, void* user);
bool rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapSaver* saver);
int rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapLoader* loader);
bool rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick);
// Drops every snapshot with a later tick; how many were dropped.
uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick);
// Lowest and highest tick in use (0 when empty).
uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring);
uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring);

// The monotonic clock in milliseconds, truncated to 32 bits (compare with
// wrapping differences).
uint32_t rbe_mono_ms();

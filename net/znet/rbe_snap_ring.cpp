/*
 * Keeps snapshots by tick number in a fixed set of slots, found by a linear search, and replaces
 * the lowest tick when all slots are taken. Snapshots come in as a finished buffer the ring takes
 * over, directly or through a saver callback, or through a writer that fills a scratch buffer
 * which then trades places with the slot's. They are read back as a borrowed pointer or handed to
 * a loader. Dropping a snapshot keeps its buffer for a later capture, while clearing or destroying
 * the ring frees them all. Buffers are released with std::free, so callbacks must allocate to
 * match. Nothing here locks the ring.
 */
#include "net/znet/rbe_snap_ring.h"

#include <time.h>

#include <cstdlib>

namespace {

constexpr uint32_t kDefaultDepth = 40;
constexpr uint32_t kMaxDepth = 512;

int find_tick(const RbeSnapRing* ring, uint32_t tick) {
  for (uint32_t i = 0; i < ring->depth; ++i)
    if (ring->slots[i].in_use && ring->slots[i].tick == tick) return static_cast<int>(i);
  return -1;
}

// The slot a snapshot of `tick` goes into: its own slot, else a free one
// (searching from next_free), else the lowest tick's. *same is set when the
// slot already holds `tick`.
uint32_t choose_slot(RbeSnapRing* ring, uint32_t tick, bool* same) {
  const int own = find_tick(ring, tick);
  *same = own >= 0;
  if (own >= 0) return static_cast<uint32_t>(own);
  // `depth` must not be 0, as the remainders below divide by it. In a full ring holding ticks 8,
  // 5, 6, 7, slot 1 is chosen for any new tick, even a lower one, and next_free becomes 2.
  uint32_t chosen = 0;
  // This branch relies on `count` matching the number of slots in use; only then is the search
  // sure to find a free one.
  if (ring->count < ring->depth) {
    const uint32_t start = static_cast<uint32_t>(ring->next_free) % ring->depth;
    for (uint32_t k = 0; k < ring->depth; ++k) {
      const uint32_t i = (start + k) % ring->depth;
      if (!ring->slots[i].in_use) {
        chosen = i;
        break;
      }
    }
  } else {
    bool first = true;
    for (uint32_t i = 0; i < ring->depth; ++i) {
      if (!ring->slots[i].in_use) continue;
      if (first || ring->slots[i].tick < ring->slots[chosen].tick) chosen = i;
      first = false;
    }
  }
  ring->next_free = static_cast<int32_t>((chosen + 1) % ring->depth);
  return chosen;
}

void free_slot(RbeSnapSlot* slot) {
  std::free(slot->buffer);
  *slot = RbeSnapSlot{};
}

// A dropped snapshot's slot keeps its buffer for the next capture into it:
// a replay drops each tick's snapshot right before taking it again, and a
// buffer handed back to the allocator there made every replayed tick's save
// allocate (and fault in) a whole snapshot anew. At most one buffer a slot
// is kept, as a full ring keeps.
void retire_slot(RbeSnapSlot* slot) {
  slot->in_use = 0;
  slot->tick = 0;
  slot->size = 0;
}

}  // namespace

// A depth of 0 means 40, and values above 512 become 512. calloc leaves the slots unused and
// without buffers, so no further set-up is needed.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth) {
  if (depth == 0) depth = kDefaultDepth;
  if (depth > kMaxDepth) depth = kMaxDepth;
  auto* ring = static_cast<RbeSnapRing*>(std::calloc(1, sizeof(RbeSnapRing)));
  if (!ring) return nullptr;
  ring->slots = static_cast<RbeSnapSlot*>(std::calloc(depth, sizeof(RbeSnapSlot)));
  if (!ring->slots) {
    std::free(ring);
    return nullptr;
  }
  ring->depth = depth;
  return ring;
}

void rbe_snap_ring_destroy(RbeSnapRing* ring) {
  if (!ring) return;
  rbe_snap_ring_clear(ring);
  std::free(ring->slots);
  std::free(ring);
}

void rbe_snap_ring_clear(RbeSnapRing* ring) {
  if (!ring) return;
  // All slots are visited, not just those in use, since a dropped snapshot's slot may still own a
  // buffer. The ring keeps its depth and can be filled again.
  for (uint32_t i = 0; i < ring->depth; ++i) free_slot(&ring->slots[i]);
  free_slot(&ring->scratch);
  ring->count = 0;
  ring->next_free = 0;
}

uint32_t rbe_snap_ring_depth(const RbeSnapRing* ring) { return ring ? ring->depth : 0; }
uint32_t rbe_snap_ring_count(const RbeSnapRing* ring) { return ring ? ring->count : 0; }

bool rbe_snap_ring_has(const RbeSnapRing* ring, uint32_t tick) {
  return ring && find_tick(ring, tick) >= 0;
}

bool rbe_snap_ring_store(RbeSnapRing* ring, uint32_t tick, uint8_t* buffer, uint64_t size) {
  if (!ring || !buffer || size == 0) return false;
  if (ring->depth == 0) {
    std::free(buffer);
    return false;
  }
  bool same = false;
  RbeSnapSlot& slot = ring->slots[choose_slot(ring, tick, &same)];
  const bool was_free = !slot.in_use;
  // The old buffer may be this tick's earlier snapshot, the lowest tick's, or one kept after a
  // drop; in each case the slot was its owner.
  std::free(slot.buffer);
  slot = RbeSnapSlot{1, tick, buffer, size, size};
  // Replacing a snapshot leaves the count as it was; only filling an unused slot raises it.
  if (was_free) ++ring->count;
  return true;
}

// The pointer stays the ring's. It must not be freed or used after the ring is next changed, since
// the buffer may then be freed or handed to a writer.
const uint8_t* rbe_snap_ring_peek(const RbeSnapRing* ring, uint32_t tick, uint64_t* size) {
  if (size) *size = 0;
  if (!ring) return nullptr;
  const int i = find_tick(ring, tick);
  if (i < 0) return nullptr;
  if (size) *size = ring->slots[i].size;
  return ring->slots[i].buffer;
}

bool rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapWriter writer, void* user) {
  if (!ring || !writer) return false;
  RbeSnapSlot& scratch = ring->scratch;
  if (!scratch.buffer) {
    // A dropped snapshot's buffer, when one is kept, rather than a new one.
    for (uint32_t i = 0; i < ring->depth; ++i) {
      RbeSnapSlot& spare = ring->slots[i];
      if (spare.in_use || !spare.buffer) continue;
      // The buffer moves to scratch and the slot's pointer is cleared, so that the two never own,
      // and later free, the same memory.
      scratch.buffer = spare.buffer;
      scratch.capacity = spare.capacity;
      spare.buffer = nullptr;
      spare.capacity = 0;
      break;
    }
  }
  uint64_t size = 0;
  // Buffer and capacity are passed by address, so the writer can enlarge the buffer and report its
  // new capacity. It works on scratch, so the stored snapshots stay intact if it fails.
  const int ok = writer(user, tick, &scratch.buffer, &scratch.capacity, &size);
  if (!ok || !scratch.buffer || size == 0 || size > scratch.capacity) {
    scratch.size = 0;
    if (!scratch.buffer) scratch.capacity = 0;
    return false;
  }
  if (ring->depth == 0) return false;
  bool same = false;
  RbeSnapSlot& slot = ring->slots[choose_slot(ring, tick, &same)];
  const bool was_free = !slot.in_use;
  uint8_t* old_buffer = slot.buffer;
  const uint64_t old_capacity = slot.buffer ? slot.capacity : 0;
  slot = RbeSnapSlot{1, tick, scratch.buffer, size, scratch.capacity};
  // The slot's former buffer becomes the next scratch, so no snapshot is copied. Once every slot
  // has a buffer, depth + 1 buffers go round, and a writer needs new memory only when a snapshot
  // outgrows its buffer.
  scratch = RbeSnapSlot{0, 0, old_buffer, 0, old_capacity};
  if (was_free) ++ring->count;
  return true;
}

bool rbe_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const RbeSnapSaver* saver) {
  if (!ring || !saver || !saver->save) return false;
  uint8_t* buffer = nullptr;
  uint64_t size = 0;
  if (!saver->save(saver->user, tick, &buffer, &size)) {
    // A saver may have allocated before it failed, so what it left is freed; free does nothing on
    // null.
    std::free(buffer);
    return false;
  }
  if (!rbe_snap_ring_store(ring, tick, buffer, size)) {
    std::free(buffer);
    return false;
  }
  return true;
}

int rbe_snap_ring_load(const RbeSnapRing* ring, uint32_t tick, const RbeSnapLoader* loader) {
  if (!loader || !loader->load) return 0;
  uint64_t size = 0;
  const uint8_t* buffer = rbe_snap_ring_peek(ring, tick, &size);
  // A tick that is not held, or a null ring, gives 0 without calling the loader; otherwise the
  // loader's own result is returned.
  if (!buffer) return 0;
  return loader->load(loader->user, tick, buffer, size);
}

bool rbe_snap_ring_drop_tick(RbeSnapRing* ring, uint32_t tick) {
  if (!ring) return false;
  const int i = find_tick(ring, tick);
  if (i < 0) return false;
  retire_slot(&ring->slots[i]);
  if (ring->count > 0) --ring->count;
  return true;
}

uint32_t rbe_snap_ring_drop_after(RbeSnapRing* ring, uint32_t tick) {
  if (!ring) return 0;
  uint32_t dropped = 0;
  for (uint32_t i = 0; i < ring->depth; ++i) {
    RbeSnapSlot& slot = ring->slots[i];
    // The given tick itself is kept: with 10, 11, 12 and 13 held, dropping after 11 removes 12 and
    // 13 and returns 2.
    if (!slot.in_use || slot.tick <= tick) continue;
    retire_slot(&slot);
    if (ring->count > 0) --ring->count;
    ++dropped;
  }
  return dropped;
}

uint32_t rbe_snap_ring_oldest_tick(const RbeSnapRing* ring) {
  if (!ring) return 0;
  bool any = false;
  uint32_t best = 0;
  for (uint32_t i = 0; i < ring->depth; ++i) {
    const RbeSnapSlot& slot = ring->slots[i];
    // `any` makes the first used slot count whatever its tick; without it the starting 0 would be
    // below every tick. An empty ring also gives 0, so a caller must tell that from tick 0 by the
    // count.
    if (slot.in_use && (!any || slot.tick < best)) best = slot.tick;
    any = any || slot.in_use;
  }
  return best;
}

uint32_t rbe_snap_ring_newest_tick(const RbeSnapRing* ring) {
  if (!ring) return 0;
  // No flag is needed here, because 0 is the lowest tick; the result is again 0 for an empty ring.
  uint32_t best = 0;
  for (uint32_t i = 0; i < ring->depth; ++i) {
    const RbeSnapSlot& slot = ring->slots[i];
    if (slot.in_use && slot.tick > best) best = slot.tick;
  }
  return best;
}

uint32_t rbe_mono_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The sum is made in 64 bits and cut to 32, so it wraps to 0 about every 49.7 days. Elapsed time
  // should be taken as a uint32_t difference, which stays right across one wrap: 5 - 4294967290
  // gives 11.
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

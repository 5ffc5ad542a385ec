#pragma once
// The rollback snapshot ring: machine snapshots kept by simulation tick, with
// one reusable scratch buffer that each capture writes into.

#include <cstdint>

struct RbeSnapRing;

// Fills *buffer (capacity *capacity; both may be replaced) with a snapshot
// and sets *length; non-zero on success.
using RbeSnapCaptureFn = int (*)(void* user, uint8_t** buffer, uint64_t* capacity,
                                 uint64_t* length);

// A ring of `depth` slots (0 gives 40, at most 512); null when none can be made.
RbeSnapRing* rbe_snap_ring_create(uint32_t depth);
void rbe_snap_ring_destroy(RbeSnapRing* ring);
// Lets `capture` fill the ring's scratch buffer and keeps it as the snapshot
// of `tick`; the callback's result.
int rbe_snap_ring_capture(RbeSnapRing* ring, uint32_t tick, RbeSnapCaptureFn capture, void* user);

// Seam: the rollback bookkeeping of the netplay library is not built yet. No
// ring can be made, so a capture never has a ring to fill and takes nothing.
#include "net/znet/rbe_snap_ring.h"

RbeSnapRing* rbe_snap_ring_create(uint32_t) { return nullptr; }
void rbe_snap_ring_destroy(RbeSnapRing*) {}
int rbe_snap_ring_capture(RbeSnapRing*, uint32_t, RbeSnapCaptureFn, void*) { return 0; }

// Seam: the game-side netplay driver is not built yet, so no match is ever
// active and there is no tick to wait for: the barrier admits at once.
#include "host/netplay_barrier.h"

void netplay_barrier_admit(int) {}

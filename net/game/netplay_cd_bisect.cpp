// Seam: rollback netplay is not built yet, so no match runs and CD
// bisection is never active.
#include "net/game/netplay_cd_bisect.h"

int psx_netplay_cd_bisect_active() { return 0; }

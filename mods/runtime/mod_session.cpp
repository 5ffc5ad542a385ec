// Seam: disc patches and the mods' disc speed are not built yet. No mod asks
// for a disc speed, no patch is applied, every renderer is allowed in a match.
#include "mods/runtime/mod_session.h"

int32_t g_mod_disc_speed_divisor = -1;
int32_t g_mod_disc_instant_rate = 0;

void mod_runtime_set_mounted_disc_resolver(ModMountedDiscPathFn, ModMountedDiscIndexFn) {}
void mod_runtime_enable_disc_patches() {}
int psx_mod_netplay_renderer_allowed(int32_t) { return 1; }
void mod_runtime_end_netplay() {}

// Seam: the enhanced stereo mix and its verifier are not built yet. Until
// they are, the mix is off whatever the setting says: the mixer records no
// taps and every block stays the console's own mix.
#include "cdrom/spu_shadow.h"

#include <cstring>

#include "cdrom/cdrom_host.h"
#include "cdrom/spu.h"

namespace {
int s_cfg = 0;
}  // namespace

void spu_shadow_set_enabled(int enabled) { s_cfg = enabled ? 1 : 0; }
bool spu_shadow_enabled() { return false; }
void spu_shadow_reset() {}
void spu_shadow_tap_begin_batch(int) {}
void spu_shadow_tap_voice(int, uint32_t, const SpuShadowTap&) {}
void spu_shadow_tap_end_frame(int, int16_t, int16_t, uint32_t) {}
void spu_shadow_process(int16_t*, int) {}
void spu_shadow_get_info(SpuShadowInfo* out) {
  if (out) std::memset(out, 0, sizeof *out);
}

// Seam: the SPU's float shadow is not built yet: the shadow is off.
#include "cdrom/cdrom_host.h"

#include <cstring>

void spu_shadow_get_info(SpuShadowInfo* out) {
  if (out) std::memset(out, 0, sizeof *out);
}

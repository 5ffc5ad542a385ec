// Seam: render passes are not built yet, so none is ever active: reads are
// allowed and a store has nothing to apply to (ignored).
#include "render/wide/render_pass.h"

int render_pass_mmio_read_allowed(uint32_t, int) { return 1; }
int render_pass_store_to(const PsxRenderPassStoreContext*, uint32_t, uint32_t, uint32_t) {
  return -1;
}

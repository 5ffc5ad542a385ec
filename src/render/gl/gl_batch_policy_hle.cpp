// The textured batch policy in force: without the mask check, opaque
// primitives and the single-pass blend modes (0, 1, 3) share one batch drawn
// with dual-source blending; everything else follows the separate policy.
#include "render/gl/gl_renderer.h"

GlBatchClass gl_batch_policy_hle(int semi, int check, int batchable) {
  if (check == 0 && semi != 2) return GlBatchClass{4, 0};
  return gl_batch_policy_lle(semi, check, batchable);
}

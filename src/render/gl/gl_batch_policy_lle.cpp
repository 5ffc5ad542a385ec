// The textured batch policy that keeps every blend mode apart: with the mask
// check on or in subtractive mode each semi-transparent primitive is its own
// class, and one the texture bank does not declare batchable is drawn alone.
#include "render/gl/gl_renderer.h"

GlBatchClass gl_batch_policy_lle(int semi, int check, int batchable) {
  GlBatchClass c{};
  c.cls = semi < 0 ? -1 : ((check != 0 || semi == 2) ? semi : 4);
  c.brk = (semi >= 0 && batchable == 0) ? 1 : 0;
  return c;
}

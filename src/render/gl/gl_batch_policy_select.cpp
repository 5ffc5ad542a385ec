// Which textured batch policy the back end uses.
#include "render/gl/gl_renderer.h"

GlBatchClass gl_batch_classify(int semi, int check, int batchable) {
  return gl_batch_policy_hle(semi, check, batchable);
}

const char* gl_batch_policy_name() { return "HLE"; }

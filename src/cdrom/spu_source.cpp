// Seam: the SPU's reference timing model (for tool-assisted input routes
// recorded against a reference console core) is not built yet. spu_init
// still reads its switches, but the model stays off: the voices, envelopes
// and reverb always follow the default model.
#include <cstring>

#include "base/env_switch.h"
#include "cdrom/spu_internal.h"

namespace spu {

void source_model_init() {
  const char* keyoff = psx::env_get("PSX_SPU_KEYOFF_MODEL");
  source_keyoff_1119 = keyoff && std::strcmp(keyoff, "octoshock-1.11.9") == 0;
  // PSX_GPU_DMA_MODEL "octoshock-2.2.2-bounded-linked-list" or
  // "octoshock-2.2.2-bounded-quad" asks for the model; it is not available.
  source_key_timing = false;
}

}  // namespace spu

// The RAM size switch between 2 MiB and 8 MiB. A request takes effect at the
// next memory initialisation, so the size never changes under a session.
#include "core/memory.h"
#include "core/memory_internal.h"

namespace {
int s_ram_8mb_requested = 0;
}

int psx_mod_set_main_ram_8mb(int on) {
  s_ram_8mb_requested = on != 0 ? 1 : 0;
  return 1;
}

void psx_ram_reset_size_request() { s_ram_8mb_requested = 0; }

void psx_ram_apply_size_request() {
  if (s_ram_8mb_requested) {
    g_psx_ram_mask = 0x7FFFFF;
    g_psx_ram_size = 0x800000;
  } else {
    g_psx_ram_mask = 0x1FFFFF;
    g_psx_ram_size = 0x200000;
  }
}

void psx_mem::ram_geometry_apply() { psx_ram_apply_size_request(); }

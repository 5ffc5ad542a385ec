/* Compiled as C: the ABI header must be usable from C, with the same layout. */
#include <stddef.h>

#include "core/psx_abi.h"

/* Returns how many values the table holds, whatever the capacity, so a caller can tell a short
   buffer from a full copy. With capacity 0, out is not written at all. */
size_t psx_abi_c_layout(size_t* out, size_t capacity) {
  /* Entries are positional: a reader must list the same sizes and offsets in this order. */
  const size_t layout[] = {
      sizeof(CPUState),
      offsetof(CPUState, pc),
      offsetof(CPUState, cop0),
      offsetof(CPUState, read_word),
      offsetof(CPUState, muldiv_ready_cycle),
      offsetof(CPUState, load_stall),
      offsetof(CPUState, load_reg),
      offsetof(CPUState, pending_load_armed),
      sizeof(PsxBiosImage),
      offsetof(PsxBiosImage, image_id),
      sizeof(PsxBiosBackend),
      offsetof(PsxBiosBackend, is_entry),
      sizeof(PsxBiosModuleHost),
      offsetof(PsxBiosModuleHost, g_psx_bios_hle_hook),
      offsetof(PsxBiosModuleHost, g_psx_func_override_hook),
  };
  size_t n = sizeof(layout) / sizeof(layout[0]);
  for (size_t i = 0; i < n && i < capacity; ++i) out[i] = layout[i];
  return n;
}

// Seam: the source-image comparison is not built yet; it finds no foreign
// page.
#include "exec/text_source_guard.h"

uint32_t psx_text_source_mismatch(const uint8_t*, uint32_t, uint32_t, const uint32_t*, uint32_t,
                                  uint32_t, uint32_t, uint32_t*, uint32_t, uint32_t* first_page) {
  if (first_page) *first_page = 0;
  return 0;
}

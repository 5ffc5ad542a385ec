/*
 * Formats a constant JSON object whose cur_frame prints as 4294967295; a null buffer or a size
 * below 1 returns 0 and writes nothing.
 */
#include "debug/ce_profile.h"

#include "base/sig_format.h"

int ce_profile_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const unsigned cur_frame = 0xFFFFFFFFu;  // no frame sampled
  return static_cast<int>(psx::sig_snprintf(
      buf, static_cast<std::size_t>(size),
      "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
      "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[]}",
      cur_frame, 0u, 0u, 0u, 0u, 0ull, 0ull, 0ull));
}

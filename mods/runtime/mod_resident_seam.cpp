// Seam: resident packs are not built yet, so the registry is empty and the
// event ring has never recorded anything.
#include "mods/runtime/mod_resident.h"

#include <cstring>

namespace {
int put(char* out, size_t size, const char* text) {
  const size_t n = std::strlen(text);
  if (!out || n + 1 > size) return 0;
  std::memcpy(out, text, n + 1);
  return 1;
}
}  // namespace

int psx_resident_status_json(char* out, size_t size) { return put(out, size, "[]"); }

int psx_resident_events_json(char* out, size_t size, uint64_t, int64_t, int) {
  return put(out, size, "{\"total\":0,\"capacity\":8192,\"entries\":[]}");
}

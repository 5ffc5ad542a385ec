#include "state/source_stateio.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/env_switch.h"
#include "core/psx_sha256.h"

namespace {

void to_hex(const uint8_t digest[32], char* out) {
  for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
  out[64] = '\0';
}

}  // namespace

int source_stateio_file_sha256(const char* path, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!path || !*path) return 0;
  uint8_t digest[32];
  if (psx_sha256_file(path, digest) != PSX_FILE_HASH_OK) return 0;
  to_hex(digest, out);
  return 1;
}

int source_stateio_route_sha256(char* out) {
  if (!out) return 0;
  out[0] = '\0';
  static int s_state = -1;  // -1 not computed, 0 failed, 1 ok
  static char s_hex[65];
  if (s_state < 0) {
    const char* route = psx::env_get("PSX_INPUT_ROUTE_FILE");
    s_state = (route && *route && source_stateio_file_sha256(route, s_hex)) ? 1 : 0;
  }
  if (s_state != 1) return 0;
  std::memcpy(out, s_hex, sizeof s_hex);
  return 1;
}

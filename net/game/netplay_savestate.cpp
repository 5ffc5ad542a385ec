// Seam: netplay matches are not built yet. This side is never a host, a
// synced save or load cannot be posted, and the state digests are 0.
#include "net/game/netplay_savestate.h"

int psx_netplay_is_host() { return 0; }
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }

void netplay_core_digest_parts(CPUState*, NetplayCoreDigestParts* out) {
  if (out) *out = NetplayCoreDigestParts{};
}
uint32_t netplay_av_digest() { return 0; }
uint32_t netplay_cdrom_digest() { return 0; }
uint32_t netplay_spu_digest() { return 0; }
uint32_t netplay_mdec_digest() { return 0; }
uint32_t netplay_aux_digest() { return 0; }

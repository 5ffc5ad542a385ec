// Seam: mod texture banks are not built yet. There is never a bank to
// forget, so a session always begins; the resolver and the batching switch
// are kept but never asked.
#include "mods/runtime/mod_texture_banks.h"

namespace {
ModTextureBankResolver s_resolver = nullptr;
int s_batching = 0;
}  // namespace

int mod_texture_banks_begin_session(int) { return 1; }
void psx_mod_set_texture_bank_resolver(ModTextureBankResolver resolver) { s_resolver = resolver; }
void psx_mod_set_texture_bank_batching(int enabled) { s_batching = enabled ? 1 : 0; }

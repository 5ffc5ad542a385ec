// Seam: automatic overlay compilation is not built yet; nothing is
// configured, so nothing is ever requested, busy, collected or degraded.
#include "exec/autocompile.h"

const char* autocompile_degraded_reason() { return nullptr; }
int autocompile_configured() { return 0; }
int autocompile_request() { return 0; }
int autocompile_busy() { return 0; }
void autocompile_poll_main() {}
// Nothing is compiled here, so no compiler is looked for.
int autocompile_toolchain_available() { return 0; }

namespace {
const CodeProvider kGccProvider = {"gcc", autocompile_configured, autocompile_request,
                                   autocompile_busy, autocompile_poll_main};
}  // namespace

const CodeProvider* code_provider_active() { return &kGccProvider; }

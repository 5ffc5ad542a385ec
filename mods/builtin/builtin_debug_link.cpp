// The built-in plugins' link to the debug server, in a unit of its own so
// that installing it does not link the plugins themselves.
#include "mods/builtin/builtin_plugins.h"

namespace {
const BuiltinDebugLink kAbsent = {[](int) { return 0; }};
}  // namespace

const BuiltinDebugLink* g_builtin_debug_link = &kAbsent;

void builtin_link_install_debug(const BuiltinDebugLink* link) { g_builtin_debug_link = link ? link : &kAbsent; }

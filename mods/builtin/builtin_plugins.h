#pragma once
// The built-in plugins register themselves before main (static
// constructors). A program that wants them calls this once, which keeps
// their unit in the link; it answers how many built-ins there are.
int mod_builtin_plugins_linked();

// What the built-in plugins need of the debug server, which is built on top
// of them: "psx.debug-server" asks it to listen. The debug server fills the
// table (debug/debug_state_link.cpp) and installs it; until then the request
// does nothing.
struct BuiltinDebugLink {
  // Asks the debug server to listen (1) or not (0) once the session starts.
  int (*debug_server_request)(int on);
};
// The table in use; never null.
extern const BuiltinDebugLink* g_builtin_debug_link;
// Installs the debug server's table (kept by pointer); null puts the absent
// debug server back.
void builtin_link_install_debug(const BuiltinDebugLink* link);

// The mod session start, right after the session's mods were committed: take
// back every mod override, restore what mods may own, begin the mod resource
// sessions, activate the plugins (which set their overrides again), then
// apply what they chose.
#include "host/mod_session_start.h"

#include <cstdio>
#include <string>

#include "core/memory.h"
#include "core/mod_memory.h"
#include "debug/debug_server.h"
#include "exec/exec_mod_requests.h"
#include "exec/exec_sites.h"
#include "host/host_pace.h"
#include "host/startup_state.h"
#include "input/pad_external_input.h"
#include "mods/runtime/func_override.h"
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_session.h"
#include "state/savestate.h"

namespace {
// Written only by begin_mod_session: the accepted scope, or "invalid" when none could be
// established.
std::string s_content_scope;
}  // namespace

const std::string& mod_session_content_scope() { return s_content_scope; }

bool begin_mod_session(bool netplay) {
  // Take back every mod override.
  mod_input_reset();
  // All these resets come before plugin activation; run later, they would wipe what the plugins
  // just chose.
  mod_session_requests_reset();
  g_turbo_loads_enabled = 0;
  g_turbo_load_wall_multiplier = 0;
  g_turbo_load_release_frames = 6;
  psx_mod_internal_resolution_reset();
  debug_server_request(0);
  pgxp_mod_request(0, 0, 0);
  psx_host_enh_reset();
  g_mod_texfilter = -1;

  if (!psx_mod_memory_begin_session(0)) {
    std::fprintf(stderr, "kestralon: cannot reset enhancement resources at session start\n");
    std::fflush(stderr);
    return false;
  }
  psx_mod_immediate_begin_session(netplay ? 1 : 0);

  mod_runtime_activate_plugins();
  // Activation returns no status of its own here; a failure shows up as a non-null error text,
  // which refuses the start.
  if (const char* error = KestralonV4::mod_runtime_activation_error()) {
    std::fprintf(stderr, "kestralon: %s\n", error);
    std::fflush(stderr);
    return false;
  }
  func_override_install();
  // Asked only after activation, so that what the plugins did in the session begun above is
  // covered by the answer.
  if (!psx_mod_immediate_session_valid()) {
    std::fprintf(stderr, "kestralon: immediate-selector enhancements are offline-only\n");
    std::fflush(stderr);
    return false;
  }
  std::string scope, why;
  // The setter runs only when a scope was obtained, and either failure takes the same way out.
  if (!KestralonV4::mod_runtime_savestate_scope(scope, &why) || !savestate_set_content_scope(scope.c_str())) {
    // Both copies are overwritten, so a scope from an earlier session cannot stay in force after
    // this failure.
    s_content_scope = "invalid";
    savestate_set_content_scope("invalid");
    std::fprintf(stderr, "kestralon: cannot establish save-state scope: %s\n", why.c_str());
    std::fflush(stderr);
    return false;
  }
  s_content_scope = scope;
  // A negative multiplier means no load acceleration is applied, 0 means uncapped, and a positive
  // one is the factor: 4 is reported as "4x".
  if (g_mod_load_wall_multiplier >= 0) {
    // The title's opt-out beats the mod's choice: the turbo values are left as they stand and only
    // the message is printed.
    if (g_startup_game.fast_loading_optout) {
      std::printf("kestralon: Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)\n");
    } else {
      g_turbo_loads_enabled = 1;
      g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
      // Negative release counts become 0: -1 gives 0, while 3 stays 3.
      g_turbo_load_release_frames = g_mod_load_release_frames < 0 ? 0 : g_mod_load_release_frames;
      if (g_mod_load_wall_multiplier == 0)
        std::printf("kestralon: mod selected uncapped load acceleration (%d release frames)\n",
                    g_turbo_load_release_frames);
      else
        std::printf("kestralon: mod selected %dx load acceleration (%d release frames)\n", g_mod_load_wall_multiplier,
                    g_turbo_load_release_frames);
    }
    std::fflush(stdout);
  }
  return true;
}

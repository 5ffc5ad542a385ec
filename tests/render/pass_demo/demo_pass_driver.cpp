// The demo pass driver of the test flavour of the program (kestralon_bundled):
// with KESTRALON_DEMO_PASS_DRIVER "stereo" every frame of the demo's scene is
// drawn again as a stereo pair, with "grid" as a 2x2 grid of views; unset, the
// program is left as it is. It stands for a mod: its function-entry hook on
// the scene routine joins the committed plugins at every session start.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo_pass_sets.h"
#include "host/session/mod_session_start.h"
#include "mods/runtime/mod_hooks.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_runtime_state.h"

namespace {

constexpr const char* kPluginId = "test.demo_pass_driver";
demo_pass::Set s_set = demo_pass::Set::kStereo;
bool s_busy = false;

void scene_entry(CPUState* cpu, uint32_t) {
  // A view re-runs the routine: its own entries are not driven again.
  if (s_busy) return;
  s_busy = true;
  demo_pass::draw_set(cpu, s_set, 60);
  s_busy = false;
}

// Our plugin joins the plan the session is about to activate (a plan of its
// own when no mods were chosen).
void add_plugin() {
  using namespace KestralonV4;
  RuntimeMods& s = state();
  if (!s.initialized || !s.plan_installed || !s.committed.ok) {
    s.initialized = true;
    s.plan_installed = true;
    s.committed = ModResolution{};
    s.committed.ok = true;
  }
  for (const ModResolution::Plugin& p : s.committed.plugins)
    if (p.id == kPluginId) return;
  s.committed.plugins.push_back(ModResolution::Plugin{kPluginId, "test", "passes"});
}

struct Arm {
  Arm() {
    const char* v = std::getenv("KESTRALON_DEMO_PASS_DRIVER");
    if (!v) return;
    if (std::strcmp(v, "stereo") == 0) {
      s_set = demo_pass::Set::kStereo;
    } else if (std::strcmp(v, "grid") == 0) {
      s_set = demo_pass::Set::kGrid;
    } else {
      std::fprintf(stderr, "kestralon: KESTRALON_DEMO_PASS_DRIVER must be \"stereo\" or \"grid\", not \"%s\"; "
                   "the demo pass driver is off\n", v);
      return;
    }
    psx_mod_register_function_entry_plugin(kPluginId, demo_pass::kSceneEntry, scene_entry);
    g_mod_session_test_plugins = add_plugin;
  }
} s_arm;

}  // namespace

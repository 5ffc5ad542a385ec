// What the mod runtime asks of the disc layer and guest code execution: the
// disc's content digest, the build's required disc, whether the game proper
// has started, the room's match settings.
#include "disc/disc_fingerprint.h"
#include "exec/fntrace.h"
#include "host/wiring/core_links.h"
#include "host/session/host_hooks_hud_relaunch.h"
#include "mods/builtin/builtin_plugins.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_services.h"
#include "net/lobby/psx_lobby.h"
#include "render/gl/gl_renderer.h"
#include "render/pass/motion_set.h"

namespace {

bool required_disc_sha256_listed() { return !KestralonV4::required_disc_sha256().empty(); }

bool disc_digest(const std::filesystem::path& path, std::string& digest, std::string* error) {
  return KestralonV4::disc_content_sha256(path, digest, error);
}

bool required_disc(const std::filesystem::path& path, std::string* error) {
  return KestralonV4::required_original_disc_matches(path, error);
}

void clear_hud_draw() { psx_host_set_hud_draw_cb(nullptr, nullptr); }

const PsxMotionMemory kMotionMemory = {psx_mod_read_half, psx_mod_read_word, psx_mod_write_half,
                                       psx_mod_write_word};

}  // namespace

void host_install_mod_runtime_link() {
  // The built-in plugins registered before main; this keeps them linked.
  (void)mod_builtin_plugins_linked();
  psx_motion_memory_install(&kMotionMemory);
  KestralonV4::mod_runtime_set_host_link(KestralonV4::ModRuntimeHostLink{
      disc_digest, required_disc, required_disc_sha256_listed, fntrace_is_game_started, clear_hud_draw,
      psx_lobby_match_caps, gl_renderer_forget_texture_bank_range});
}

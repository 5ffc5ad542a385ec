// The launcher's netplay callbacks for a room's mods: the host's mod plan in
// the match caps, the local mod offer, the room's plan as the launcher lists
// it with each package's install state here, and the missing mods. Mod
// transfers are not offered: those slots answer that nothing can be fetched.
#include <cstdio>
#include <cstring>
#include <string>

#include "include/zelvar_launcher_c.h"
#include "mods/runtime/mod_launcher.h"
#include "mods/runtime/mod_runtime.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/ae_np_lan_net.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/lobby/psx_lobby_mods.h"

// Answers the launcher's mod questions by reading the current room's match caps and checking the
// listed packages against this process's mod provider. Plans go the other way: the settings and
// the provider make capabilities with a mod plan, and the reason of a failed plan lands in
// g_lnch_mod_plan_error, which room creation and start read afterwards. The room list is not
// copied here, so an index from a count holds only while the caps stay the same.
std::string g_lnch_mod_plan_error;
const ZelvarLauncherCModProvider* g_lnch_mod_provider = nullptr;

namespace {

// A provider set in g_lnch_mod_provider replaces the runtime's own for the offer, the plan and the
// install checks alike, so all three judge the same set of mods.
const ZelvarLauncherCModProvider* provider() {
  return g_lnch_mod_provider ? g_lnch_mod_provider : KestralonV4::mod_runtime_launcher_provider();
}

template <size_t N>
void copy_field(char (&out)[N], const char* text) {
  std::snprintf(out, N, "%s", text ? text : "");
}

// Null stands for both missing and not yet valid caps; plan_count turns that null into zero
// packages.
const PsxLobbyMatchCaps* valid_room_caps() {
  const PsxLobbyMatchCaps* c = psx_lobby_match_caps();
  return c && c->valid ? c : nullptr;
}

// Keeps the room's count within 0 to 12 before it bounds an index: 15 gives 12 and -1 gives 0.
int plan_count(const PsxLobbyMatchCaps* caps) {
  if (!caps) return 0;
  return caps->mod_count < 0 ? 0 : caps->mod_count > 12 ? 12 : caps->mod_count;
}

}  // namespace

void ae_np_refresh_mod_offer() { psx_lobby_refresh_mod_offer_from(provider()); }

// True means the plan was made; the client's call reports success as 0.
bool ae_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps) {
  return psx_lobby_caps_mod_plan(caps, provider(), &g_lnch_mod_plan_error) == 0;
}

void ae_np_push_match_caps(const ZelvarLauncherCSettings* settings) {
  // A LAN room's host keeps its capabilities in the room; a guest publishes
  // nothing.
  if (g_lnch_hosting_lan) return ae_np_lan_push_match_caps(settings);
  if (ae_np_lan_mode()) return;
  psx_lobby_publish_host_caps(settings, provider(), g_lnch_multitap_analog, &g_lnch_mod_plan_error);
}

PsxLobbyMatchCaps ae_np_caps_with_mod_plan(const ZelvarLauncherCSettings* settings) {
  return psx_lobby_caps_with_mod_plan(settings, provider(), &g_lnch_mod_plan_error);
}

int ae_np_push_match_caps_cb(void*) {
  ae_np_push_match_caps(nullptr);
  return 0;
}

int ae_np_lobby_mods_count(void*) { return plan_count(valid_room_caps()); }

int ae_np_lobby_mods_get(void*, int index, ZelvarLauncherCNetplayLobbyMod* out) {
  const PsxLobbyMatchCaps* caps = valid_room_caps();
  // Null caps count as zero packages, so this test also refuses them before caps is dereferenced
  // below.
  if (!out || index < 0 || index >= plan_count(caps)) return 0;
  *out = ZelvarLauncherCNetplayLobbyMod{};
  const PsxLobbyModPkg& pkg = caps->mods[index];
  copy_field(out->id, pkg.id);
  copy_field(out->version, pkg.ver);
  copy_field(out->name, pkg.name);
  out->builtin = pkg.builtin ? 1 : 0;
  out->size = pkg.size;
  // Takes its size from the row's own field, so the copy below cannot cut the text, and starts
  // zeroed so that an untouched buffer reads as no reason.
  char reason[sizeof out->reason] = {};
  out->installed = psx_lobby_mod_pkg_installed_in(provider(), &pkg, reason, sizeof reason) ? 1 : 0;
  copy_field(out->reason, reason);
  copy_field(out->feats, pkg.feats);
  return 1;
}

int ae_np_lobby_mods_missing(void*) {
  const PsxLobbyMatchCaps* caps = valid_room_caps();
  int missing = 0;
  // With null caps the count is 0 and the body never runs, so having no room reads as nothing
  // missing.
  for (int i = 0; i < plan_count(caps); ++i) {
    char reason[96];
    if (!psx_lobby_mod_pkg_installed_in(provider(), &caps->mods[i], reason, sizeof reason)) ++missing;
  }
  return missing;
}

int ae_np_need_mods_count(void*) { return psx_lobby_need_mods_count(); }

int ae_np_need_mods_get(void*, int index, ZelvarLauncherCNetplayNeedMod* out) {
  PsxLobbyModPkg pkg{};
  // The row is written only after the package was read, so a bad index leaves the caller's row as
  // it was.
  if (!out || psx_lobby_need_mods_get(index, &pkg) != 1) return 0;
  *out = ZelvarLauncherCNetplayNeedMod{};
  copy_field(out->id, pkg.id);
  copy_field(out->version, pkg.ver);
  copy_field(out->name, pkg.name);
  out->builtin = pkg.builtin ? 1 : 0;
  return 1;
}

int ae_np_need_mods_can_transfer(void*) { return psx_lobby_need_mods_can_transfer() ? 1 : 0; }
int ae_np_mod_xfer_start(void*) { return psx_lobby_mod_xfer_start(); }
void ae_np_mod_xfer_cancel(void*) { psx_lobby_mod_xfer_cancel(); }
int ae_np_mod_xfer_progress(void*) { return psx_lobby_mod_xfer_progress(); }
int ae_np_mod_xfer_failed(void*, char* out, size_t size) { return psx_lobby_mod_xfer_failed(out, size); }
int ae_np_lobby_mods_download(void*) { return psx_lobby_mod_xfer_start(); }
int ae_np_lobby_mods_can_download(void*) { return psx_lobby_need_mods_can_transfer() ? 1 : 0; }

// The launcher glue's side of the lobby: the JSON text helper, the settings
// the launcher hands over, the session BIOS token and the commit of a
// match's mods. The lobby client itself (connection, rooms, offers, the
// hand-off messages and the launch record's replay) lives in
// psx_lobby_client.cpp; the launcher's netplay callbacks in ae_np_table.cpp.
#include "net/lobby/psx_lobby.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "include/zelvar_launcher_c.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby_bios.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/znet/znet_ice.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_runtime.h"


namespace {

// Holds launcher choices in plain, unlocked globals and turns them into what the lobby sends or
// commits. Settings and the `g_lnch_` values become clamped match caps, whose aspect also sets the
// title profile's; BIOS paths become a BIOS offer; a settled BIOS token is kept for the log. When
// a match's mods are committed, the room's caps help choose the mod runtime call, so they have to
// be in place first.
char s_disc_fp[65];
int g_lobby_max_slots = 2;

// Long text is cut and still terminated: a 16-byte buffer gets at most 15 characters. Null text
// gives an empty string.
void copy_out(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

}  // namespace

// Accepts exactly 64 hex digits and keeps them in lower case. The stored value is emptied first,
// so null, a wrong length or one bad digit leaves no fingerprint rather than the previous one.
void psx_lobby_set_disc_fp(const char* fingerprint) {
  s_disc_fp[0] = '\0';
  if (!fingerprint || std::strlen(fingerprint) != 64) return;
  char lowered[65];
  for (int i = 0; i < 64; ++i) {
    // isxdigit and tolower are undefined for negative values, which a plain char can hold.
    const unsigned char c = static_cast<unsigned char>(fingerprint[i]);
    if (!std::isxdigit(c)) return;
    lowered[i] = static_cast<char>(std::tolower(c));
  }
  lowered[64] = '\0';
  std::memcpy(s_disc_fp, lowered, sizeof s_disc_fp);
}

const char* psx_lobby_disc_fp() { return s_disc_fp; }

// Clamps to 2..8: 1 becomes 2 and 12 becomes 8.
void psx_lobby_set_max_slots(int slots) { g_lobby_max_slots = slots < 2 ? 2 : slots > 8 ? 8 : slots; }
int psx_lobby_max_slots() { return g_lobby_max_slots; }

// Gives 1 when `key` is a string at the top level of the object, even if the copy had to be cut to
// `size`; otherwise 0 with `out` emptied.
int psx_lobby_json_str(const char* text, const char* key, char* out, size_t size) {
  copy_out(out, size, "");
  if (!text || !key || !out || size == 0) return 0;
  // A hostile text may nest without end: the parser recurses per level, so
  // anything deeper than any real hand-off record is refused outright.
  constexpr int kMaxDepth = 64;
  struct TooDeep {};
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(
        text,
        [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          // The exception ends the parse at once, and the catch-all below turns it into 0, just
          // like a syntax error.
          if (depth > kMaxDepth) throw TooDeep{};
          return true;
        },
        true);
  } catch (...) {
    return 0;
  }
  if (!doc.is_object()) return 0;
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return 0;
  copy_out(out, size, it->get_ref<const std::string&>().c_str());
  return 1;
}

// ae_np_set_session_bios_token writes these two together and leaves the CRC 0 unless the token is
// "scph1001".
char g_lnch_session_bios[16];
uint32_t g_lnch_session_bios_crc = 0;
int g_lnch_guest_memcard = 1;

// Raw choices: ae_netplay_caps_from_settings limits the delay to 2..20 and the prediction to
// 2..16, and reduces the flags to 0 or 1.
int g_lnch_lobby_input_delay = 6;
int g_lnch_lobby_input_prediction = 10;
int g_lnch_force_input_relay = 0;
int g_lnch_relay_host = 1;
int g_lnch_force_turn = 0;
int g_lnch_rollback = 1;

// Sets the profile's aspect from the caps, then writes back the one the profile really holds, so
// both agree. Without a profile that lists aspects the caps stay as they are.
void title_netplay_fix_caps_view(PsxLobbyMatchCaps* caps) {
  const RODIdeNetplayProfile* profile = psx_mod_netplay_profile();
  if (!caps || !profile || profile->aspects == 0) return;
  const int num = caps->aspect_num, den = caps->aspect_den;
  int aspect = 0;
  // Cross-multiplying compares proportions without division: 1920:1080 counts as 16:9 because 1920
  // * 9 and 1080 * 16 are both 17280. A ratio that is neither 21:9 nor 16:9 gives 0, written back
  // as 4:3.
  if (num > 0 && den > 0) aspect = num * 9 == den * 21 ? 2 : num * 9 == den * 16 ? 1 : 0;
  if (!psx_mod_netplay_set_aspect(aspect)) psx_mod_netplay_set_aspect(0);
  const int now = psx_mod_netplay_aspect();
  caps->aspect_num = now == 2 ? 21 : now == 1 ? 16 : 4;
  caps->aspect_den = now == 2 || now == 1 ? 9 : 3;
}

PsxLobbyMatchCaps ae_netplay_caps_from_settings(const ZelvarLauncherCSettings* settings) {
  PsxLobbyMatchCaps caps{};
  caps.valid = 1;
  const int aspect = settings ? settings->display_aspect : 0;
  caps.aspect_num = aspect == 1 ? 16 : aspect == 2 ? 21 : 4;
  caps.aspect_den = aspect == 1 || aspect == 2 ? 9 : 3;
  // Has to follow the two ratio fields, which it reads and may replace.
  title_netplay_fix_caps_view(&caps);
  if (settings) {
    caps.turbo_loads = settings->turbo_loads ? 1 : 0;
    caps.auto_skip_fmv = settings->skip_fmv ? 1 : 0;
  }
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  caps.input_delay = clamp(g_lnch_lobby_input_delay, 2, 20);
  caps.input_prediction = clamp(g_lnch_lobby_input_prediction, 2, 16);
  caps.force_input_relay = g_lnch_force_input_relay ? 1 : 0;
  caps.relay = g_lnch_relay_host ? 1 : 0;
  caps.force_turn = g_lnch_force_turn ? 1 : 0;
  caps.rollback = g_lnch_rollback && psx_mod_netplay_rollback_supported() ? 1 : 0;
  caps.multitap_analog = settings ? (settings->multitap_analog ? 1 : 0) : (g_lnch_multitap_analog ? 1 : 0);
  caps.guest_memcard = g_lnch_guest_memcard ? 1 : 0;
  return caps;
}

// Both values are cleared first, so null or an unknown token leaves no session BIOS. A CRC passed
// with "openbios" is ignored.
void ae_np_set_session_bios_token(const char* token, uint32_t crc) {
  g_lnch_session_bios[0] = '\0';
  g_lnch_session_bios_crc = 0;
  if (!token) return;
  if (std::strcmp(token, "openbios") == 0) {
    copy_out(g_lnch_session_bios, sizeof g_lnch_session_bios, token);
  } else if (std::strcmp(token, "scph1001") == 0) {
    copy_out(g_lnch_session_bios, sizeof g_lnch_session_bios, token);
    g_lnch_session_bios_crc = crc;
  }
}

void ae_np_log_settled_bios(const char* label) {
  const char* who = label ? label : "";
  if (std::strcmp(g_lnch_session_bios, "scph1001") == 0 && g_lnch_session_bios_crc != 0) {
    char image[32];
    netplay_bios_describe_crc(g_lnch_session_bios_crc, image, sizeof image);
    std::printf("kestralon: %s settled session BIOS = %s (retail %s, crc %08x)\n", who, g_lnch_session_bios, image,
                static_cast<unsigned>(g_lnch_session_bios_crc));
  } else {
    std::printf("kestralon: %s settled session BIOS = %s\n", who,
                g_lnch_session_bios[0] ? g_lnch_session_bios : "openbios");
  }
  std::fflush(stdout);
}

// Optional: when null, the offer is built from the given path and the defaults of the facts
// record.
void (*g_ae_np_bios_facts_hook)(const char* bios_path, AeNpBiosHostFacts* out) = nullptr;

void ae_np_refresh_bios_offer(const char* bios_path) {
  AeNpBiosHostFacts facts;
  if (bios_path && bios_path[0]) facts.resolved_path = bios_path;
  if (g_ae_np_bios_facts_hook) g_ae_np_bios_facts_hook(bios_path && bios_path[0] ? bios_path : nullptr, &facts);
  // These inputs point into the strings of `facts`, which must stay alive and unchanged until the
  // offer is built.
  const PsxLobbyBiosOfferInputs in{facts.resolved_path.c_str(), facts.remembered.c_str(),
                                   facts.near_program.c_str(),  facts.openbios_allowed,
                                   facts.has_builtin,           facts.has_selectable};
  PsxLobbyBiosOffer offer{};
  psx_lobby_bios_offer_build(&in, &offer);
  psx_lobby_set_bios_offer(&offer);
}
bool ae_np_launch_is_ice_hub() {
  const PsxLobbyJoinInfo* j = psx_lobby_join_info();
  return j && j->valid && j->ice_hub;
}
int g_lnch_hosting_lan = 0;
int g_lnch_joined_lan = 0;
std::string g_lnch_netplay_game_name;
int g_lnch_video_aspect_num = 4;
int g_lnch_video_aspect_den = 3;

// With a title profile the aspect is set before the commit. Without one, content negotiation being
// off selects the view commit; when it is on, valid room caps select the netplay commit and their
// absence the direct one.
bool netplay_commit_mods(const std::string& path, std::string* error) {
  using namespace KestralonV4;
  const PsxLobbyMatchCaps* caps = psx_lobby_match_caps();
  const bool caps_valid = caps && caps->valid;
  if (psx_mod_netplay_profile()) {
    // The room's display ratio, else the program's own, by its proportion.
    const int num = caps_valid ? caps->aspect_num : g_lnch_video_aspect_num;
    const int den = caps_valid ? caps->aspect_den : g_lnch_video_aspect_den;
    const int aspect = num <= 0 || den <= 0 ? 0 : num * 9 == den * 21 ? 2 : num * 9 == den * 16 ? 1 : 0;
    if (!psx_mod_netplay_set_aspect(aspect)) psx_mod_netplay_set_aspect(0);
    return mod_runtime_commit_netplay(path, error);
  }
  if (!mod_runtime_netplay_content_negotiation()) return mod_runtime_commit_netplay_view(path, error);
  return caps_valid ? mod_runtime_commit_for_netplay(path, error) : mod_runtime_commit_for_direct_netplay(path, error);
}

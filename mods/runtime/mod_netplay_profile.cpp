// Title netplay profiles: registration, the title profile and its selector,
// the lock for a running match, and the answers every other part of the
// program takes from it (rollback, savestates, renderer, players, version,
// session id, content identity, the title's state digest).
#include "mods/runtime/mod_netplay_profile.h"

#include <cctype>
#include <cstring>

#include "base/hex.h"
#include "core/psx_sha256.h"

namespace {

constexpr uint32_t kMaxProfiles = 8;

const RODIdeNetplayProfile* s_profiles[kMaxProfiles] = {};
uint32_t s_profile_count = 0;
const RODIdeNetplayProfile* s_title = nullptr;
const RODIdeNetplayProfile* (*s_profile_selector)() = nullptr;
int (*s_player_count_selector)() = nullptr;
int s_active = 0;
int s_aspect = 0;
int s_loading = 0;
char s_options_identity[65] = "";

bool present(const char* text) { return text != nullptr; }
bool filled(const char* text) { return text && *text; }

bool registered(const RODIdeNetplayProfile* p) {
  for (uint32_t i = 0; i < s_profile_count; ++i)
    if (s_profiles[i] == p) return true;
  return false;
}

// The record's rules, in order; the first failed one refuses it.
bool valid(const RODIdeNetplayProfile* p) {
  if (!p || !filled(p->id) || !filled(p->version) || std::strlen(p->version) > 63) return false;
  if (p->aspects >= 8) return false;
  if (present(p->renderer_plugin) && !filled(p->renderer_plugin)) return false;
  if (present(p->settings_package) != present(p->settings_feature)) return false;
  if (present(p->settings_package) && (!filled(p->settings_package) || !filled(p->settings_feature))) return false;
  if (present(p->renderer_option) != present(p->renderer_option_value)) return false;
  if (present(p->renderer_option) &&
      (!filled(p->renderer_option) || !present(p->renderer_plugin) || !present(p->settings_package) ||
       !filled(p->renderer_option_value)))
    return false;
  if (p->max_players > 8 || p->max_players < p->min_players) return false;
  if (p->gated && !present(p->settings_package)) return false;
  if (present(p->seat_option) &&
      (!filled(p->seat_option) || !present(p->settings_package) || p->max_players < 3))
    return false;
  if (!present(p->loading_package)) {
    if (present(p->loading_feature) || present(p->loading_plugin)) return false;
  } else if (!filled(p->loading_package) || !filled(p->loading_feature) || !filled(p->loading_plugin) ||
             present(p->settings_package)) {
    return false;
  }
  return true;
}

void make_title(const RODIdeNetplayProfile* p) {
  s_title = p;
  s_aspect = psx_mod_netplay_default_aspect(p);
}

// While the profile is not locked the selector may move the title profile;
// a move forgets the options identity.
void synchronise() {
  if (s_active || !s_profile_selector) return;
  const RODIdeNetplayProfile* chosen = s_profile_selector();
  if (!chosen || !registered(chosen) || chosen == s_title) return;
  s_options_identity[0] = '\0';
  make_title(chosen);
}

bool all_hex(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

void feed(PsxSha256Context* ctx, const char* text) {
  // A string with its NUL; an absent one as the NUL alone.
  const char* s = text ? text : "";
  psx_sha256_update(ctx, s, std::strlen(s) + 1);
}

void feed_byte(PsxSha256Context* ctx, uint32_t value) {
  const uint8_t b = static_cast<uint8_t>(value);
  psx_sha256_update(ctx, &b, 1);
}

}  // namespace

int psx_mod_netplay_default_aspect(const RODIdeNetplayProfile* p) {
  if (!p || p->aspects == 0 || (p->aspects & 1u)) return 0;
  return (p->aspects & 2u) ? 1 : 2;
}

int psx_mod_register_netplay_profile(const RODIdeNetplayProfile* profile) {
  if (!valid(profile)) return 0;
  for (uint32_t i = 0; i < s_profile_count; ++i)
    if (std::strcmp(s_profiles[i]->id, profile->id) == 0) return s_profiles[i] == profile ? 1 : 0;
  if (s_profile_count >= kMaxProfiles) return 0;
  s_profiles[s_profile_count++] = profile;
  if (!s_title || (!profile->gated && s_title->gated)) make_title(profile);
  return 1;
}

uint32_t psx_mod_netplay_profile_count() { return s_profile_count; }

const RODIdeNetplayProfile* psx_mod_netplay_profile_at(uint32_t index) {
  return index < s_profile_count ? s_profiles[index] : nullptr;
}

void psx_mod_netplay_set_profile_selector(const RODIdeNetplayProfile* (*selector)()) { s_profile_selector = selector; }
void psx_mod_netplay_set_player_count_selector(int (*selector)()) { s_player_count_selector = selector; }

const RODIdeNetplayProfile* psx_mod_netplay_profile() {
  synchronise();
  return s_title;
}

int psx_mod_netplay_player_count() {
  synchronise();
  if (s_player_count_selector) return s_player_count_selector();
  return s_title ? static_cast<int>(s_title->max_players) : 0;
}

const char* psx_mod_netplay_version(const char* fallback) {
  synchronise();
  return s_title ? s_title->version : fallback;
}

int psx_mod_netplay_rollback_supported() { return s_title ? (s_title->rollback != 0 ? 1 : 0) : 1; }

int psx_mod_netplay_savestates_supported() {
  if (s_active && s_title) return s_title->savestates != 0 ? 1 : 0;
  return 1;
}

void psx_mod_netplay_set_active(int active) { s_active = (active && s_title) ? 1 : 0; }
int psx_mod_netplay_is_active() { return s_active; }

uint32_t psx_mod_netplay_session_id(uint32_t base) {
  if (!s_title) return base;
  uint32_t h = 0x811C9DC5u;
  for (const char* c = s_title->version; *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
  if (s_title->aspects != 0) h = (h ^ static_cast<uint32_t>(s_aspect)) * 16777619u;
  if (s_title->loading_plugin) h = (h ^ static_cast<uint32_t>(s_loading)) * 16777619u;
  return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* identity) {
  if (!identity) return 0;
  if (!*identity) {
    s_options_identity[0] = '\0';
    return 1;
  }
  if (std::strlen(identity) != 64 || !s_title || (!s_title->settings_package && !s_title->loading_plugin) ||
      !all_hex(identity, 64))
    return 0;
  for (int i = 0; i < 64; ++i) s_options_identity[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(identity[i])));
  s_options_identity[64] = '\0';
  return 1;
}

const char* psx_mod_netplay_options_identity() { return s_options_identity; }

int psx_mod_netplay_content_identity(const char* base, char* out) {
  if (!out) return 0;
  const std::size_t n = base ? std::strlen(base) : 0;
  if ((n != 0 && n != 64) || !all_hex(base ? base : "", n)) return 0;
  char lowered[65] = {};
  for (std::size_t i = 0; i < n; ++i) lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(base[i])));
  const RODIdeNetplayProfile* p = s_title;
  if (!p) {
    std::memcpy(out, lowered, n + 1);
    return 1;
  }
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  feed(&ctx, "psx-trusted-netplay-profile-v1");
  psx_sha256_update(&ctx, lowered, n == 0 ? 1 : 65);
  feed(&ctx, p->id);
  feed(&ctx, p->version);
  const uint32_t aspects = p->aspects & 0xFFu;
  feed_byte(&ctx, aspects);
  feed_byte(&ctx, aspects ? static_cast<uint32_t>(s_aspect) : 0u);
  feed_byte(&ctx, p->rollback ? 1 : 0);
  feed_byte(&ctx, p->savestates ? 1 : 0);
  feed_byte(&ctx, p->fixed_bios_boot ? 1 : 0);
  feed_byte(&ctx, p->texture_banks ? 1 : 0);
  if (p->max_players != 0) {
    feed_byte(&ctx, p->min_players);
    feed_byte(&ctx, p->max_players);
    const RODIdeNetplayProfile* chosen = psx_mod_netplay_profile();
    const int players = s_player_count_selector ? s_player_count_selector()
                                                : (chosen ? static_cast<int>(chosen->max_players) : 0);
    feed_byte(&ctx, static_cast<uint32_t>(players));
    feed(&ctx, p->seat_option);
  }
  feed(&ctx, (s_aspect != 0 && p->renderer_plugin) ? p->renderer_plugin : "");
  if (p->settings_package) {
    feed(&ctx, p->settings_package);
    feed(&ctx, p->settings_feature);
    feed(&ctx, s_options_identity);
    feed(&ctx, p->renderer_plugin);
    feed(&ctx, p->renderer_option);
    feed(&ctx, p->renderer_option_value);
  }
  if (p->loading_plugin) {
    feed_byte(&ctx, s_loading ? 1 : 0);
    feed(&ctx, p->loading_package);
    feed(&ctx, p->loading_feature);
    feed(&ctx, p->loading_plugin);
    feed(&ctx, s_options_identity);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  psx::hex_encode(digest, sizeof digest, out);
  return 1;
}

int psx_mod_netplay_set_aspect(int aspect) {
  if (!s_title || aspect < 0 || aspect > 2 || !(s_title->aspects & (1u << aspect))) return 0;
  s_aspect = aspect;
  return 1;
}

int psx_mod_netplay_aspect() { return s_aspect; }

int psx_mod_netplay_has_state_digest() { return (s_active && s_title && s_title->state_digest) ? 1 : 0; }

uint32_t psx_mod_netplay_state_digest() { return psx_mod_netplay_has_state_digest() ? s_title->state_digest() : 0; }

int psx_mod_netplay_requires_texture_banks() { return (s_title && s_title->texture_banks) ? 1 : 0; }

int psx_mod_netplay_renderer_allowed(int32_t renderer) {
  if (!s_title || !s_title->texture_banks) return 1;
  return renderer == 1 ? 1 : 0;
}

int psx_mod_netplay_loading_feature(const char* package, const char* feature) {
  if (!s_title || !s_title->loading_package || !package || !feature) return 0;
  return std::strcmp(package, s_title->loading_package) == 0 && std::strcmp(feature, s_title->loading_feature) == 0
             ? 1
             : 0;
}

void psx_mod_netplay_set_loading(int flag) { s_loading = flag != 0 ? 1 : 0; }
int psx_mod_netplay_loading() { return s_loading; }

int psx_mod_netplay_profile_requires_content(const RODIdeNetplayProfile* p) {
  return (p && (p->settings_package || p->loading_package)) ? 1 : 0;
}

void psx_mod_netplay_reset_for_tests() {
  for (auto& p : s_profiles) p = nullptr;
  s_profile_count = 0;
  s_title = nullptr;
  s_profile_selector = nullptr;
  s_player_count_selector = nullptr;
  s_active = 0;
  s_aspect = 0;
  s_loading = 0;
  s_options_identity[0] = '\0';
}

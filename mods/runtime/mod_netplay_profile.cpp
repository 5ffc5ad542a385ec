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

// The limit guards the fixed array below: registering a new id once eight are held is refused, not
// queued.
constexpr uint32_t kMaxProfiles = 8;

// Holds the callers' own pointers, not copies, and the rules are checked at registration, so a
// record must stay alive and unchanged while it is listed here.
const RODIdeNetplayProfile* profiles[kMaxProfiles] = {};
uint32_t profile_count = 0;
// Null until the first successful registration, then one of the entries above.
const RODIdeNetplayProfile* title_profile = nullptr;
const RODIdeNetplayProfile* (*profile_selector)() = nullptr;
int (*player_count_selector)() = nullptr;
int profile_active = 0;
// A bit position in the title profile's aspects mask, 0 to 2.
int profile_aspect = 0;
int profile_loading = 0;
// Either empty or exactly 64 lowercase hex digits with a NUL.
char options_identity[65] = "";

// Null means a field is left out; an empty string counts as present but not filled, which lets the
// rules below refuse it.
bool present(const char* text) { return text != nullptr; }
bool filled(const char* text) { return text && *text; }

bool registered(const RODIdeNetplayProfile* p) {
  for (uint32_t i = 0; i < profile_count; ++i)
    if (profiles[i] == p) return true;
  return false;
}

// The record's rules, in order; the first failed one refuses it.
bool valid(const RODIdeNetplayProfile* p) {
  if (!p || !filled(p->id) || !filled(p->version) || std::strlen(p->version) > 63) return false;
  // Three mask bits, one for each aspect 0 to 2; a mask of 0 offers no choice.
  if (p->aspects >= 8) return false;
  if (present(p->renderer_plugin) && !filled(p->renderer_plugin)) return false;
  if (present(p->settings_package) != present(p->settings_feature)) return false;
  if (present(p->settings_package) && (!filled(p->settings_package) || !filled(p->settings_feature))) return false;
  if (present(p->renderer_option) != present(p->renderer_option_value)) return false;
  if (present(p->renderer_option) &&
      (!filled(p->renderer_option) || !present(p->renderer_plugin) || !present(p->settings_package) ||
       !filled(p->renderer_option_value)))
    return false;
  // A range of 0 to 0 passes, and the content identity then leaves out its player fields.
  if (p->max_players > 8 || p->max_players < p->min_players) return false;
  if (p->gated && !present(p->settings_package)) return false;
  if (present(p->seat_option) &&
      (!filled(p->seat_option) || !present(p->settings_package) || p->max_players < 3))
    return false;
  // The three loading fields come together or not at all, and exclude a settings package. Later
  // code can therefore test one of them and use the others.
  if (!present(p->loading_package)) {
    if (present(p->loading_feature) || present(p->loading_plugin)) return false;
  } else if (!filled(p->loading_package) || !filled(p->loading_feature) || !filled(p->loading_plugin) ||
             present(p->settings_package)) {
    return false;
  }
  return true;
}

// The aspect restarts at the new profile's default, because the previous choice may be missing
// from its mask.
void make_title(const RODIdeNetplayProfile* p) {
  title_profile = p;
  profile_aspect = psx_mod_netplay_default_aspect(p);
}

// While the profile is not locked the selector may move the title profile;
// a move forgets the options identity.
void synchronise() {
  if (profile_active || !profile_selector) return;
  const RODIdeNetplayProfile* chosen = profile_selector();
  // Returning early for the current profile matters: going on would reset the chosen aspect and
  // the options identity at every query.
  if (!chosen || !registered(chosen) || chosen == title_profile) return;
  options_identity[0] = '\0';
  make_title(chosen);
}

// Reads exactly n characters without looking for a NUL, so the caller checks the length first.
bool all_hex(const char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Hashing the NUL keeps neighbouring fields apart: "ab","c" and "a","bc" give different input.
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

// Picks the lowest aspect offered: mask 6 gives 1, mask 4 gives 2, and an odd or empty mask gives
// 0.
int psx_mod_netplay_default_aspect(const RODIdeNetplayProfile* p) {
  if (!p || p->aspects == 0 || (p->aspects & 1u)) return 0;
  return (p->aspects & 2u) ? 1 : 2;
}

int psx_mod_register_netplay_profile(const RODIdeNetplayProfile* profile) {
  if (!valid(profile)) return 0;
  // Registering the same record again succeeds even when the table is full, while a different
  // record with a used id is refused.
  for (uint32_t i = 0; i < profile_count; ++i)
    if (std::strcmp(profiles[i]->id, profile->id) == 0) return profiles[i] == profile ? 1 : 0;
  if (profile_count >= kMaxProfiles) return 0;
  profiles[profile_count++] = profile;
  // The first profile takes the title, and an ungated one replaces a gated holder. Registering
  // gated A, then ungated B and C, leaves B.
  if (!title_profile || (!profile->gated && title_profile->gated)) make_title(profile);
  return 1;
}

uint32_t psx_mod_netplay_profile_count() { return profile_count; }

const RODIdeNetplayProfile* psx_mod_netplay_profile_at(uint32_t index) {
  return index < profile_count ? profiles[index] : nullptr;
}

void psx_mod_netplay_set_profile_selector(const RODIdeNetplayProfile* (*selector)()) { profile_selector = selector; }
void psx_mod_netplay_set_player_count_selector(int (*selector)()) { player_count_selector = selector; }

// A read with side effects: outside a match it may move the title profile, which clears the
// options identity.
const RODIdeNetplayProfile* psx_mod_netplay_profile() {
  synchronise();
  return title_profile;
}

int psx_mod_netplay_player_count() {
  synchronise();
  // The selector's answer is passed on without a range check, even when there is no title profile.
  if (player_count_selector) return player_count_selector();
  return title_profile ? static_cast<int>(title_profile->max_players) : 0;
}

const char* psx_mod_netplay_version(const char* fallback) {
  synchronise();
  return title_profile ? title_profile->version : fallback;
}

int psx_mod_netplay_rollback_supported() { return title_profile ? (title_profile->rollback != 0 ? 1 : 0) : 1; }

// Unlike the rollback answer, the profile's limit applies here only while it is locked for a
// match.
int psx_mod_netplay_savestates_supported() {
  if (profile_active && title_profile) return title_profile->savestates != 0 ? 1 : 0;
  return 1;
}

// A request to lock without a title profile leaves the flag at 0. While it is 1, the selector
// can't move the title.
void psx_mod_netplay_set_active(int active) { profile_active = (active && title_profile) ? 1 : 0; }
int psx_mod_netplay_is_active() { return profile_active; }

uint32_t psx_mod_netplay_session_id(uint32_t base) {
  if (!title_profile) return base;
  // FNV-1a with 32-bit wraparound over the version, then the aspect and loading flag where the
  // profile offers them. Peers that differ in these normally get different ids from the same base;
  // applying the result twice restores the base.
  uint32_t h = 0x811C9DC5u;
  for (const char* c = title_profile->version; *c; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
  if (title_profile->aspects != 0) h = (h ^ static_cast<uint32_t>(profile_aspect)) * 16777619u;
  if (title_profile->loading_plugin) h = (h ^ static_cast<uint32_t>(profile_loading)) * 16777619u;
  return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* identity) {
  if (!identity) return 0;
  if (!*identity) {
    options_identity[0] = '\0';
    return 1;
  }
  // A refused identity leaves the earlier one in place.
  if (std::strlen(identity) != 64 || !title_profile ||
      (!title_profile->settings_package && !title_profile->loading_plugin) || !all_hex(identity, 64))
    return 0;
  // Lowercased so that peers writing the same digits in another case still hash alike.
  for (int i = 0; i < 64; ++i) options_identity[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(identity[i])));
  options_identity[64] = '\0';
  return 1;
}

const char* psx_mod_netplay_options_identity() { return options_identity; }

// The out buffer needs 65 bytes. Base may be null, empty or 64 hex digits; without a title profile
// it comes back lowercased and unhashed.
int psx_mod_netplay_content_identity(const char* base, char* out) {
  if (!out) return 0;
  const std::size_t n = base ? std::strlen(base) : 0;
  if ((n != 0 && n != 64) || !all_hex(base ? base : "", n)) return 0;
  char lowered[65] = {};
  for (std::size_t i = 0; i < n; ++i) lowered[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(base[i])));
  const RODIdeNetplayProfile* p = title_profile;
  if (!p) {
    std::memcpy(out, lowered, n + 1);
    return 1;
  }
  PsxSha256Context ctx;
  psx_sha256_init(&ctx);
  // From here the order and width of each field are part of the identity: changing either gives a
  // different digest for the same profile.
  feed(&ctx, "psx-trusted-netplay-profile-v1");
  // Includes the terminating NUL, so an empty base still contributes one byte.
  psx_sha256_update(&ctx, lowered, n == 0 ? 1 : 65);
  feed(&ctx, p->id);
  feed(&ctx, p->version);
  const uint32_t aspects = p->aspects & 0xFFu;
  feed_byte(&ctx, aspects);
  feed_byte(&ctx, aspects ? static_cast<uint32_t>(profile_aspect) : 0u);
  feed_byte(&ctx, p->rollback ? 1 : 0);
  feed_byte(&ctx, p->savestates ? 1 : 0);
  feed_byte(&ctx, p->fixed_bios_boot ? 1 : 0);
  feed_byte(&ctx, p->texture_banks ? 1 : 0);
  if (p->max_players != 0) {
    feed_byte(&ctx, p->min_players);
    feed_byte(&ctx, p->max_players);
    const RODIdeNetplayProfile* chosen = psx_mod_netplay_profile();
    const int players = player_count_selector ? player_count_selector()
                                                : (chosen ? static_cast<int>(chosen->max_players) : 0);
    feed_byte(&ctx, static_cast<uint32_t>(players));
    feed(&ctx, p->seat_option);
  }
  // At aspect 0 the renderer plugin plays no part, so an empty string holds its place.
  feed(&ctx, (profile_aspect != 0 && p->renderer_plugin) ? p->renderer_plugin : "");
  if (p->settings_package) {
    feed(&ctx, p->settings_package);
    feed(&ctx, p->settings_feature);
    feed(&ctx, options_identity);
    feed(&ctx, p->renderer_plugin);
    feed(&ctx, p->renderer_option);
    feed(&ctx, p->renderer_option_value);
  }
  // Cannot follow the settings block above, as registration refuses a profile with both; the
  // options identity is hashed at most once.
  if (p->loading_plugin) {
    feed_byte(&ctx, profile_loading ? 1 : 0);
    feed(&ctx, p->loading_package);
    feed(&ctx, p->loading_feature);
    feed(&ctx, p->loading_plugin);
    feed(&ctx, options_identity);
  }
  uint8_t digest[32];
  psx_sha256_final(&ctx, digest);
  psx::hex_encode(digest, sizeof digest, out);
  return 1;
}

int psx_mod_netplay_set_aspect(int aspect) {
  // The range test comes before the shift, which would be undefined for a negative aspect. Mask 5
  // accepts 0 and 2 but refuses 1.
  if (!title_profile || aspect < 0 || aspect > 2 || !(title_profile->aspects & (1u << aspect))) return 0;
  profile_aspect = aspect;
  return 1;
}

int psx_mod_netplay_aspect() { return profile_aspect; }

int psx_mod_netplay_has_state_digest() {
  return (profile_active && title_profile && title_profile->state_digest) ? 1 : 0;
}

// Zero can also be a real digest, so callers that must tell the cases apart ask
// psx_mod_netplay_has_state_digest first.
uint32_t psx_mod_netplay_state_digest() {
  return psx_mod_netplay_has_state_digest() ? title_profile->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks() { return (title_profile && title_profile->texture_banks) ? 1 : 0; }

// A profile that needs texture banks restricts the choice to renderer 1; otherwise any value
// passes.
int psx_mod_netplay_renderer_allowed(int32_t renderer) {
  if (!title_profile || !title_profile->texture_banks) return 1;
  return renderer == 1 ? 1 : 0;
}

int psx_mod_netplay_loading_feature(const char* package, const char* feature) {
  if (!title_profile || !title_profile->loading_package || !package || !feature) return 0;
  return std::strcmp(package, title_profile->loading_package) == 0 &&
                 std::strcmp(feature, title_profile->loading_feature) == 0
             ? 1
             : 0;
}

// Reduced to 0 or 1 because the session id mixes in the value itself, so 2 and 1 must count as the
// same.
void psx_mod_netplay_set_loading(int flag) { profile_loading = flag != 0 ? 1 : 0; }
int psx_mod_netplay_loading() { return profile_loading; }

// Judges the record passed in, so it also works for a profile that isn't the title.
int psx_mod_netplay_profile_requires_content(const RODIdeNetplayProfile* p) {
  return (p && (p->settings_package || p->loading_package)) ? 1 : 0;
}

// Drops the pointers without freeing the records, which belong to whoever registered them.
void psx_mod_netplay_reset_for_tests() {
  for (auto& p : profiles) p = nullptr;
  profile_count = 0;
  title_profile = nullptr;
  profile_selector = nullptr;
  player_count_selector = nullptr;
  profile_active = 0;
  profile_aspect = 0;
  profile_loading = 0;
  options_identity[0] = '\0';
}

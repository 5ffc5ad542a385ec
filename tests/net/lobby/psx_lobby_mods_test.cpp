// The local player's mods and BIOS as a room sees them: the mod offer, the
// installed check of a plan's package and the host's mod plan, read through
// a provider table of the test's own; the BIOS offer from the player's path,
// bios.cfg's path and a BIOS near the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "include/zelvar_launcher_c.h"
#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_bios.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/lobby/psx_lobby_mods.h"
#include "net/lobby/psx_lobby_caps.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_runtime.h"
#include "tests/net/lobby/lobby_test_util.h"

namespace {

struct FakePkg {
  std::string id, version, name;
  bool enabled = false, removable = true, warning = false;
  std::string warning_text;
  std::vector<std::pair<std::string, bool>> versions;  // version, removable
};
struct FakeFeature {
  std::string package, feature;
  bool enabled;
  std::vector<std::pair<std::string, std::string>> options;  // id, value
};
struct Fake {
  std::vector<FakePkg> pkgs;
  std::vector<FakeFeature> features;
};
Fake g_fake;

FakePkg pkg(const std::string& id, const std::string& version, const std::string& name, bool enabled = false,
            bool removable = true, bool warning = false, const std::string& warning_text = "",
            std::vector<std::pair<std::string, bool>> versions = {}) {
  FakePkg p;
  p.id = id;
  p.version = version;
  p.name = name;
  p.enabled = enabled;
  p.removable = removable;
  p.warning = warning;
  p.warning_text = warning_text;
  p.versions = std::move(versions);
  return p;
}

template <size_t N>
void put(char (&dst)[N], const std::string& s) {
  std::snprintf(dst, N, "%s", s.c_str());
}

int pkg_count(void*) { return static_cast<int>(g_fake.pkgs.size()); }
int pkg_get(void*, int i, ZelvarLauncherCModPackage* out) {
  if (i < 0 || i >= pkg_count(nullptr)) return 0;
  const FakePkg& p = g_fake.pkgs[i];
  *out = ZelvarLauncherCModPackage{};
  put(out->id, p.id);
  put(out->version, p.version);
  put(out->name, p.name);
  put(out->warning, p.warning_text);
  out->enabled = p.enabled;
  out->removable = p.removable;
  out->has_warning = p.warning;
  return 1;
}
const FakePkg* by_id(const char* id) {
  for (const FakePkg& p : g_fake.pkgs)
    if (p.id == id) return &p;
  return nullptr;
}
int ver_count(void*, const char* id) { return by_id(id) ? static_cast<int>(by_id(id)->versions.size()) : 0; }
int ver_get(void*, const char* id, int i, ZelvarLauncherCModVersion* out) {
  if (i < 0 || i >= ver_count(nullptr, id)) return 0;
  *out = ZelvarLauncherCModVersion{};
  put(out->version, by_id(id)->versions[i].first);
  out->removable = by_id(id)->versions[i].second;
  return 1;
}
int feat_count(void*) { return static_cast<int>(g_fake.features.size()); }
int feat_get(void*, int i, ZelvarLauncherCModFeature* out) {
  if (i < 0 || i >= feat_count(nullptr)) return 0;
  *out = ZelvarLauncherCModFeature{};
  put(out->package_id, g_fake.features[i].package);
  put(out->feature_id, g_fake.features[i].feature);
  out->enabled = g_fake.features[i].enabled;
  return 1;
}
int opt_get(void*, const char* package, const char* feature, int i, ZelvarLauncherCModOption* out) {
  for (const FakeFeature& f : g_fake.features) {
    if (f.package != package || f.feature != feature) continue;
    if (i < 0 || i >= static_cast<int>(f.options.size())) return 0;
    *out = ZelvarLauncherCModOption{};
    put(out->id, f.options[i].first);
    put(out->value, f.options[i].second);
    return 1;
  }
  return 0;
}

ZelvarLauncherCModProvider provider(bool versions = true, bool features = true) {
  ZelvarLauncherCModProvider p{};
  auto set = [&p](int slot, auto fn) { p.slots[slot] = reinterpret_cast<void*>(fn); };
  set(kZelvarModSlotPackageCount, &pkg_count);
  set(kZelvarModSlotPackage, &pkg_get);
  if (versions) {
    set(kZelvarModSlotVersionCount, &ver_count);
    set(kZelvarModSlotVersion, &ver_get);
  }
  if (features) {
    set(kZelvarModSlotCount, &feat_count);
    set(kZelvarModSlotFeature, &feat_get);
    set(kZelvarModSlotOption, &opt_get);
  }
  return p;
}

std::string fixed_fp(std::string*) { return std::string(64, 'a'); }
std::string no_fp(std::string*) { return ""; }
int g_prepared = 0;
bool prepared_ok(std::string*) {
  ++g_prepared;
  return true;
}
bool prepare_fails(std::string* why) {
  ++g_prepared;
  *why = "Demo Extras: select the soundtrack file";
  return false;
}

TEST(LobbyMods, OfferListsInstalledVersions) {
  g_fake = {};
  g_fake.pkgs = {pkg("hud", "1.2", "HUD", false, true, false, "", {{"1.1", true}, {"1.2", false}, {"", true}}),
                 pkg("", "9", "nameless"), pkg("music", "3.0", "Music", false, false)};
  const ZelvarLauncherCModProvider p = provider();
  PsxLobbyModOffer offer{};
  ASSERT_EQ(psx_lobby_mod_offer_from_provider(&p, &offer), 1);
  ASSERT_EQ(offer.count, 2);  // music lists no versions; the empty version and id are skipped
  EXPECT_STREQ(offer.pkgs[0].ver, "1.1");
  EXPECT_EQ(offer.pkgs[0].builtin, 0u);
  EXPECT_STREQ(offer.pkgs[1].ver, "1.2");
  EXPECT_EQ(offer.pkgs[1].builtin, 1u);  // not removable: came with the game
  // Without version operations: one entry per package, at most 12.
  g_fake.pkgs.clear();
  for (int i = 0; i < 15; ++i) g_fake.pkgs.push_back(pkg("p" + std::to_string(i), "1", "P"));
  const ZelvarLauncherCModProvider plain = provider(false);
  ASSERT_EQ(psx_lobby_mod_offer_from_provider(&plain, &offer), 1);
  EXPECT_EQ(offer.count, 12);
  EXPECT_STREQ(offer.pkgs[11].id, "p11");
  // No provider, or no package list: no offer.
  EXPECT_EQ(psx_lobby_mod_offer_from_provider(nullptr, &offer), 0);
  EXPECT_EQ(offer.present, 0);
  ZelvarLauncherCModProvider empty{};
  EXPECT_EQ(psx_lobby_mod_offer_from_provider(&empty, &offer), 0);
}

TEST(LobbyMods, InstalledCheckOfAPlanPackage) {
  g_fake = {};
  g_fake.pkgs = {pkg("hud", "1.2", "HUD", false, true, false, "", {{"1.1", true}, {"1.2", true}}),
                 pkg("tex", "2.0", "Textures", false, true, true),
                 pkg("pal", "1.0", "Palette", false, true, true, "made for the PAL disc")};
  const ZelvarLauncherCModProvider p = provider();
  struct Case {
    const char* id;
    const char* ver;
    bool installed;
    const char* reason;
  } cases[] = {
      {"", "", false, ""},
      {"nope", "", false, "not installed"},
      {"hud", "", true, ""},
      {"hud", "1.2", true, ""},
      {"hud", "1.1", true, ""},  // another installed version
      {"hud", "2.0", false, "version mismatch"},
      {"tex", "2.0", false, "does not match your game image"},
      {"pal", "", false, "made for the PAL disc"},
  };
  for (const Case& c : cases) {
    PsxLobbyModPkg pkg{};
    std::snprintf(pkg.id, sizeof pkg.id, "%s", c.id);
    std::snprintf(pkg.ver, sizeof pkg.ver, "%s", c.ver);
    char reason[96] = "stale";
    EXPECT_EQ(psx_lobby_mod_pkg_installed_in(&p, &pkg, reason, sizeof reason), c.installed) << c.id << " " << c.ver;
    EXPECT_STREQ(reason, c.reason) << c.id << " " << c.ver;
  }
  // Without version operations a differing version is a mismatch.
  const ZelvarLauncherCModProvider plain = provider(false);
  PsxLobbyModPkg pkg{};
  std::snprintf(pkg.id, sizeof pkg.id, "hud");
  std::snprintf(pkg.ver, sizeof pkg.ver, "1.1");
  char reason[96];
  EXPECT_FALSE(psx_lobby_mod_pkg_installed_in(&plain, &pkg, reason, sizeof reason));
  EXPECT_STREQ(reason, "version mismatch");
}

TEST(LobbyMods, PlanFromEnabledFeatures) {
  g_fake = {};
  g_fake.pkgs = {pkg("hud", "1.2", "HUD", true, false), pkg("music", "3.0", "Music", true)};
  g_fake.features = {{"hud", "big", true, {{"scale", "2"}, {"", "x"}, {"alpha", "80"}}},
                     {"music", "remix", false, {}},
                     {"hud", "clock", true, {}},
                     {"ghost", "f", true, {}}};  // its package is not installed: skipped
  const ZelvarLauncherCModProvider p = provider();
  PsxLobbyMatchCaps caps{};
  std::string error;
  ASSERT_EQ(psx_lobby_caps_mod_plan(&caps, &p, &error, fixed_fp), 0) << error;
  ASSERT_EQ(caps.mod_count, 1);
  EXPECT_STREQ(caps.mods[0].id, "hud");
  EXPECT_STREQ(caps.mods[0].ver, "1.2");
  EXPECT_EQ(caps.mods[0].builtin, 1u);
  EXPECT_STREQ(caps.mods[0].feats, "big=scale~2+alpha~80,clock");
  EXPECT_EQ(std::string(caps.mod_plan_fp), std::string(64, 'a'));

  // No fingerprint for enabled mods: the plan fails and is cleared.
  EXPECT_EQ(psx_lobby_caps_mod_plan(&caps, &p, &error, no_fp), -1);
  EXPECT_EQ(error, "enabled mods did not produce a portable netplay fingerprint");
  EXPECT_EQ(caps.mod_count, 0);
  EXPECT_STREQ(caps.mod_plan_fp, "");

  // Thirteen enabled features of thirteen packages.
  g_fake = {};
  for (int i = 0; i < 13; ++i) {
    g_fake.pkgs.push_back(pkg("p" + std::to_string(i), "1", "P"));
    g_fake.features.push_back({"p" + std::to_string(i), "f", true, {}});
  }
  EXPECT_EQ(psx_lobby_caps_mod_plan(&caps, &p, &error, fixed_fp), -1);
  EXPECT_EQ(error, "too many enabled mods for lobby caps");
  EXPECT_EQ(caps.mod_count, 0);

  // Without feature operations: every enabled package; nothing enabled, no
  // plan and no fingerprint asked for.
  g_fake.pkgs[3].enabled = g_fake.pkgs[7].enabled = true;
  const ZelvarLauncherCModProvider packages_only = provider(true, false);
  ASSERT_EQ(psx_lobby_caps_mod_plan(&caps, &packages_only, &error, fixed_fp), 0);
  ASSERT_EQ(caps.mod_count, 2);
  EXPECT_STREQ(caps.mods[1].id, "p7");
  g_fake.pkgs[3].enabled = g_fake.pkgs[7].enabled = false;
  ASSERT_EQ(psx_lobby_caps_mod_plan(&caps, &packages_only, &error, no_fp), 0);
  EXPECT_EQ(caps.mod_count, 0);
  // No provider: an empty plan.
  EXPECT_EQ(psx_lobby_caps_mod_plan(&caps, nullptr, &error, no_fp), 0);
}

// Without a title netplay profile the plan describes the mods as they run
// on the launcher's disc: their resources are prepared first, every time,
// and a preparation that fails fails the plan with its own reason.
TEST(LobbyMods, PlanWithoutAProfilePreparesTheModsFirst) {
  g_fake = {};
  g_fake.pkgs = {pkg("hud", "1.2", "HUD", true, false)};
  g_fake.features = {{"hud", "big", true, {}}};
  const ZelvarLauncherCModProvider p = provider();
  PsxLobbyMatchCaps caps{};
  std::string error;
  g_prepared = 0;
  ASSERT_EQ(psx_lobby_caps_mod_plan(&caps, &p, &error, fixed_fp, prepared_ok), 0) << error;
  EXPECT_EQ(g_prepared, 1);
  EXPECT_EQ(caps.mod_count, 1);
  ASSERT_EQ(psx_lobby_caps_mod_plan(&caps, &p, &error, fixed_fp, prepare_fails), -1);
  EXPECT_EQ(g_prepared, 2);
  EXPECT_EQ(error, "Demo Extras: select the soundtrack file");
  EXPECT_EQ(caps.mod_count, 0);
  EXPECT_STREQ(caps.mod_plan_fp, "");
  // Even with nothing enabled the preparation runs (and may still refuse).
  g_fake.features[0].enabled = false;
  EXPECT_EQ(psx_lobby_caps_mod_plan(&caps, &p, &error, no_fp, prepare_fails), -1);
  EXPECT_EQ(g_prepared, 3);
}

// A title profile that names a loading feature: only that feature of the
// enabled ones makes the plan (no resources are prepared for it).
TEST(LobbyMods, LoadingModeTakesOnlyTheProfilesLoadingFeature) {
  static const RODIdeNetplayProfile profile = [] {
    RODIdeNetplayProfile p{};
    p.id = "title-sim";
    p.version = "1.0";
    p.loading_package = "music";
    p.loading_feature = "remix";
    p.loading_plugin = "title-loader";
    return p;
  }();
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  struct Forget {
    ~Forget() { psx_mod_netplay_reset_for_tests(); }
  } forget;
  g_fake = {};
  g_fake.pkgs = {pkg("hud", "1.2", "HUD", true), pkg("music", "3.0", "Music", true)};
  g_fake.features = {{"hud", "big", true, {}}, {"music", "remix", true, {{"tempo", "fast"}}}, {"music", "other", true, {}}};
  const ZelvarLauncherCModProvider p = provider();
  PsxLobbyMatchCaps caps{};
  std::string error;
  g_prepared = 0;
  ASSERT_EQ(psx_lobby_caps_mod_plan(&caps, &p, &error, fixed_fp, prepare_fails), 0) << error;
  EXPECT_EQ(g_prepared, 0);
  ASSERT_EQ(caps.mod_count, 1);
  EXPECT_STREQ(caps.mods[0].id, "music");
  EXPECT_STREQ(caps.mods[0].feats, "remix=tempo~fast");
  // Without feature operations nothing is taken in loading mode.
  const ZelvarLauncherCModProvider packages_only = provider(true, false);
  ASSERT_EQ(psx_lobby_caps_mod_plan(&caps, &packages_only, &error, fixed_fp), 0);
  EXPECT_EQ(caps.mod_count, 0);
}

// A match's mods are committed at the room's aspect, else the program's,
// judged by proportion (1920:1080 is 16:9); one the title refuses is 4:3.
TEST(LobbyMods, CommitSetsTheTitleAspectByProportion) {
  static const RODIdeNetplayProfile profile = [] {
    RODIdeNetplayProfile p{};
    p.id = "title-sim";
    p.version = "1.0";
    p.aspects = 3;  // 4:3 and 16:9
    return p;
  }();
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  // The room's caps as a LAN room's host holds them.
  const int num = g_lnch_video_aspect_num, den = g_lnch_video_aspect_den, hosting = g_lnch_hosting_lan;
  g_lnch_hosting_lan = 1;
  struct Restore {
    int num, den, hosting;
    ~Restore() {
      psx_mod_netplay_reset_for_tests();
      psx_lobby_set_local_match_caps(nullptr);
      g_lnch_video_aspect_num = num;
      g_lnch_video_aspect_den = den;
      g_lnch_hosting_lan = hosting;
    }
  } restore{num, den, hosting};
  struct Case {
    int room_num, room_den, video_num, video_den, aspect;
  } cases[] = {{32, 18, 4, 3, 1}, {0, 0, 1920, 1080, 1}, {0, 0, 64, 27, 0}, {21, 9, 16, 9, 0}, {0, 0, 4, 3, 0}};
  for (const Case& c : cases) {
    PsxLobbyMatchCaps caps = ae_netplay_caps_from_settings(nullptr);
    caps.aspect_num = c.room_num;
    caps.aspect_den = c.room_den;
    caps.valid = c.room_num > 0 ? 1 : 0;
    psx_lobby_set_local_match_caps(&caps);
    g_lnch_video_aspect_num = c.video_num;
    g_lnch_video_aspect_den = c.video_den;
    psx_mod_netplay_set_aspect(c.aspect == 1 ? 0 : 1);
    std::string error;
    netplay_commit_mods("", &error);
    EXPECT_EQ(psx_mod_netplay_aspect(), c.aspect) << c.room_num << ":" << c.room_den << " " << c.video_num << ":"
                                                  << c.video_den;
  }
}

TEST(LobbyMods, FeatureOptionsThatDoNotFitAreDroppedTogether) {
  g_fake = {};
  g_fake.features = {{"hud", "big", true, {{"a", "1"}, {"b", std::string(120, 'v')}}}};
  const ZelvarLauncherCModProvider p = provider();
  char feats[384];
  const std::string start(270, 'f');
  std::snprintf(feats, sizeof feats, "%s", start.c_str());
  ae_append_feature_options(feats, &p, "hud", "big");
  EXPECT_EQ(std::string(feats), start);  // "=a~1" fitted, "+b~..." did not: both removed
  std::snprintf(feats, sizeof feats, "big");
  ae_append_feature_options(feats, &p, "hud", "big");
  EXPECT_EQ(std::string(feats), "big=a~1+b~" + std::string(120, 'v'));
}

// `size` bytes whose last four make the CRC-32 `crc`.
std::string forged(size_t size, uint32_t crc) {
  auto table = [](uint32_t i) {
    for (int k = 0; k < 8; ++k) i = (i & 1) ? (i >> 1) ^ 0xEDB88320u : i >> 1;
    return i;
  };
  std::string bytes(size, 'k');
  uint32_t state = 0xFFFFFFFFu;
  for (size_t i = 0; i + 4 < size; ++i) state = (state >> 8) ^ table((state ^ uint8_t(bytes[i])) & 0xFF);
  uint32_t by_top[256];
  for (uint32_t i = 0; i < 256; ++i) by_top[table(i) >> 24] = i;
  uint32_t s = crc ^ 0xFFFFFFFFu, idx[4];
  for (int k = 3; k >= 0; --k) {
    idx[k] = by_top[s >> 24];
    s = (s ^ table(idx[k])) << 8;
  }
  for (int k = 0; k < 4; ++k) {
    bytes[size - 4 + k] = char((state ^ idx[k]) & 0xFF);
    state = (state >> 8) ^ table(idx[k]);
  }
  return bytes;
}

TEST(LobbyBiosOffer, FromPathRememberedAndNearTheProgram) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("lobby-bios-offer." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string retail = (dir / "scph1001.bin").string(), other = (dir / "junk.bin").string();
  std::ofstream(retail, std::ios::binary) << forged(512 * 1024, 0x37157331u);
  std::ofstream(other, std::ios::binary) << std::string(512 * 1024, 'x');
  ASSERT_EQ(psx_lobby_retail_bios_crc(retail.c_str()), 0x37157331u);
  EXPECT_EQ(psx_lobby_retail_bios_crc(other.c_str()), 0u);
  EXPECT_EQ(psx_lobby_retail_bios_crc(dir.string().c_str()), 0u);  // not a regular file
  struct Case {
    const char* name;
    std::string path, remembered, near_program;
    int openbios_allowed, has_builtin, has_selectable;
    int can_openbios, can_scph1001, prefer_openbios;
    uint32_t crc;
  } cases[] = {
      {"the player's retail BIOS", retail, "", "", 1, 1, 1, 1, 1, 0, 0x37157331u},
      {"remembered in bios.cfg", "", retail, "", 1, 1, 1, 1, 1, 0, 0x37157331u},
      {"only near the program", other, "", retail, 1, 1, 1, 1, 1, 1, 0x37157331u},
      {"nothing retail", other, other, "", 1, 1, 1, 1, 0, 1, 0},
      {"no selectable back end", retail, "", "", 1, 1, 0, 1, 0, 0, 0},
      {"Open BIOS not allowed", "", "", retail, 0, 1, 1, 0, 1, 0, 0x37157331u},
      {"no built-in back end", "", "", "", 1, 0, 1, 0, 0, 1, 0},
  };
  for (const Case& c : cases) {
    const PsxLobbyBiosOfferInputs in{c.path.c_str(), c.remembered.c_str(), c.near_program.c_str(),
                                     c.openbios_allowed, c.has_builtin, c.has_selectable};
    PsxLobbyBiosOffer offer{};
    psx_lobby_bios_offer_build(&in, &offer);
    EXPECT_EQ(offer.present, 1) << c.name;
    EXPECT_EQ(offer.can_openbios, c.can_openbios) << c.name;
    EXPECT_EQ(offer.can_scph1001, c.can_scph1001) << c.name;
    EXPECT_EQ(offer.prefer_openbios, c.prefer_openbios) << c.name;
    EXPECT_EQ(offer.retail_crc, c.crc) << c.name;
  }
  fs::remove_all(dir);
}

// The match's session BIOS file: Open BIOS needs none; a retail token takes
// the first retail image of its CRC among the current path, the argument,
// bios.cfg's path, one near the program and one in the shared store, and
// finds none when no image there has it.
TEST(LobbyBiosOffer, SessionBiosFileOfTheSettledToken) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("lobby-bios-match." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string a = (dir / "scph1001.bin").string(), b = (dir / "scph5501.bin").string();
  std::ofstream(a, std::ios::binary) << forged(512 * 1024, 0x37157331u);
  std::ofstream(b, std::ios::binary) << forged(512 * 1024, 0x8D8CB7E4u);
  static AeNpBiosHostFacts s_facts;
  const auto hook_was = g_ae_np_bios_facts_hook;
  g_ae_np_bios_facts_hook = [](const char*, AeNpBiosHostFacts* out) { *out = s_facts; };
  struct Case {
    const char* what;
    const char* token;
    uint32_t crc;
    std::string current, remembered, near_program, shared;
    bool resolved;
    std::string path, id;
  } cases[] = {
      {"Open BIOS", "openbios", 0, a, "", "", "", true, "", ""},
      {"the current retail BIOS", "scph1001", 0x37157331u, a, "", "", "", true, a, "SCPH-1001"},
      {"another CRC than the current one: bios.cfg's", "scph1001", 0x8D8CB7E4u, a, b, "", "", true, b, "SCPH-5501"},
      {"near the program", "scph1001", 0x37157331u, b, "", a, "", true, a, "SCPH-1001"},
      {"in the shared store", "scph1001", 0x37157331u, "", "", "", a, true, a, "SCPH-1001"},
      {"no CRC named: the first retail image", "scph1001", 0, "", b, a, "", true, b, "SCPH-5501"},
      {"none of that CRC anywhere", "scph1001", 0xFF3EEB8Cu, a, b, a, b, true, "", ""},
      {"nothing settled", "", 0, a, "", "", "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ae_np_set_session_bios_token(c.token, c.crc);
    s_facts = AeNpBiosHostFacts{};
    s_facts.remembered = c.remembered;
    s_facts.near_program = c.near_program;
    s_facts.shared_store = c.shared;
    std::string path = "stale", id = "stale";
    EXPECT_EQ(resolve_match_session_bios_path(c.crc, c.current.c_str(), nullptr, "/no/such/program", &path, &id),
              c.resolved);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(id, c.id);
  }
  ae_np_set_session_bios_token(nullptr, 0);
  g_ae_np_bios_facts_hook = hook_was;
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The online host publishes its caps through the stand-in: not before it
// hosts a room; with content negotiation on, a plan that cannot be made
// stops the publication (nothing sent), and an empty plan goes out with the
// launcher's choices and a refreshed mod offer.
TEST(LobbyMods, HostPublishesCapsWithThePlan) {
  const std::string dir = rig::scratch_dir("lobby-mods-publish");
  lobbytest::Standin s(dir + "/standin.log", 8848, true, {});
  ASSERT_TRUE(s.ready);
  psx_lobby_set_display_name("Hosty");
  psx_lobby_set_game_identity("G", "0.1.1");
  g_fake = {};
  g_fake.pkgs = {pkg("hud", "1.2", "HUD", true, true, false, "", {{"1.2", true}})};
  g_fake.features = {{"hud", "big", true, {}}};
  const ZelvarLauncherCModProvider p = provider();
  std::string why;
  EXPECT_EQ(psx_lobby_publish_host_caps(nullptr, &p, 1, &why), -1);  // no room
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8848"), 0);
  ASSERT_TRUE(lobbytest::pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  ASSERT_EQ(psx_lobby_create("Mods", "", "", "", nullptr, nullptr), 0);
  ASSERT_TRUE(lobbytest::pump_until([] { return psx_lobby_in_lobby() != 0; }, 10));
  KestralonV4::mod_runtime_set_netplay_content_negotiation(true);
  const int delay = g_lnch_lobby_input_delay;
  g_lnch_lobby_input_delay = 25;
  // The enabled package gives no portable fingerprint here: nothing is sent.
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_lobby_publish_host_caps(nullptr, &p, 1, &why), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(why, "enabled mods did not produce a portable netplay fingerprint");
  EXPECT_NE(err.find("kestralon: cannot publish lobby mod plan: enabled mods did not produce a portable netplay "
                     "fingerprint"),
            std::string::npos)
      << err;
  // Nothing enabled: the caps go out, and the mod offer lists the package.
  g_fake.features[0].enabled = false;
  ASSERT_EQ(psx_lobby_publish_host_caps(nullptr, &p, 1, &why), 0) << why;
  EXPECT_TRUE(lobbytest::pump_until(
      [&] { return s.p.output().find(R"("op":"set_match_caps")") != std::string::npos; }, 10));
  const std::string log = s.p.output();
  EXPECT_EQ(log.find(R"("op":"set_match_caps")"), log.rfind(R"("op":"set_match_caps")")) << log;  // once
  EXPECT_NE(log.find(R"("input_delay":20)"), std::string::npos) << log;
  ASSERT_EQ(psx_lobby_mod_offer()->present, 1);
  EXPECT_STREQ(psx_lobby_mod_offer()->pkgs[0].id, "hud");
  g_lnch_lobby_input_delay = delay;
  KestralonV4::mod_runtime_set_netplay_content_negotiation(false);
  psx_lobby_set_mod_offer(nullptr);
  psx_lobby_disconnect();
}

}  // namespace

// The launcher's netplay callbacks for mods and the BIOS offer: the same
// operations as the launcher reaches them, with the test's provider standing
// in for the launcher's.
namespace {

struct TableProvider {
  ZelvarLauncherCModProvider p = provider();
  TableProvider() { g_lnch_mod_provider = &p; }
  ~TableProvider() {
    g_lnch_mod_provider = nullptr;
    KestralonV4::mod_runtime_set_netplay_content_negotiation(false);
    psx_lobby_set_local_match_caps(nullptr);
    psx_lobby_set_mod_offer(nullptr);
  }
};

PsxLobbyModPkg plan_pkg(const char* id, const char* ver, const char* name, const std::string& feats = "",
                        int builtin = 0, uint32_t size = 0) {
  PsxLobbyModPkg m{};
  std::snprintf(m.id, sizeof m.id, "%s", id);
  std::snprintf(m.ver, sizeof m.ver, "%s", ver);
  std::snprintf(m.name, sizeof m.name, "%s", name);
  std::snprintf(m.feats, sizeof m.feats, "%s", feats.c_str());
  m.builtin = builtin;
  m.size = size;
  return m;
}

// The room's plan as the launcher lists it: each package with its state
// here, the count of those missing, nothing without valid caps; the
// transfer slots say nothing can be fetched.
TEST(LobbyNetplayTable, RoomModsListedWithTheirStateHere) {
  const std::string dir = rig::scratch_dir("lobby-table-mods");
  lobbytest::Standin s(dir + "/standin.log", 8850, true, {});
  ASSERT_TRUE(s.ready);
  TableProvider tp;
  psx_lobby_set_display_name("Hosty");
  psx_lobby_set_game_identity("G", "0.1.1");
  EXPECT_EQ(ae_np_lobby_mods_count(nullptr), 0);  // no room
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8850"), 0);
  ASSERT_TRUE(lobbytest::pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  ASSERT_EQ(psx_lobby_create("Mods", "", "", "", nullptr, nullptr), 0);
  ASSERT_TRUE(lobbytest::pump_until([] { return psx_lobby_in_lobby() != 0; }, 10));
  psx_lobby_set_local_match_caps(nullptr);
  g_fake = {};
  g_fake.pkgs = {pkg("hud", "1.2", "HUD", true, true, false, "", {{"1.1", true}, {"1.2", true}}),
                 pkg("pal", "1.0", "Palette", true, true, true, "made for the PAL disc")};
  EXPECT_EQ(ae_np_lobby_mods_count(nullptr), 0);  // no room caps
  EXPECT_EQ(ae_np_lobby_mods_missing(nullptr), 0);
  PsxLobbyMatchCaps caps{};
  caps.valid = 1;
  caps.mod_count = 4;
  const std::string long_feats(300, 'f');
  caps.mods[0] = plan_pkg("hud", "1.1", "HUD", long_feats, 1, 4096);
  caps.mods[1] = plan_pkg("pal", "1.0", "Palette");
  caps.mods[2] = plan_pkg("hud", "3.0", "HUD");
  caps.mods[3] = plan_pkg("gone", "", "Gone");
  std::snprintf(caps.mod_plan_fp, sizeof caps.mod_plan_fp, "%s", std::string(64, 'b').c_str());
  psx_lobby_set_local_match_caps(&caps);
  ASSERT_EQ(ae_np_lobby_mods_count(nullptr), 4);
  EXPECT_EQ(ae_np_lobby_mods_missing(nullptr), 3);
  struct Row {
    const char* id;
    const char* version;
    int installed;
    const char* reason;
  } rows[] = {{"hud", "1.1", 1, ""},
              {"pal", "1.0", 0, "made for the PAL disc"},
              {"hud", "3.0", 0, "version mismatch"},
              {"gone", "", 0, "not installed"}};
  for (int i = 0; i < 4; ++i) {
    ZelvarLauncherCNetplayLobbyMod m;
    std::memset(&m, 0x5a, sizeof m);
    ASSERT_EQ(ae_np_lobby_mods_get(nullptr, i, &m), 1) << i;
    EXPECT_STREQ(m.id, rows[i].id) << i;
    EXPECT_STREQ(m.version, rows[i].version) << i;
    EXPECT_EQ(m.installed, rows[i].installed) << i;
    EXPECT_STREQ(m.reason, rows[i].reason) << i;
    if (i == 0) {
      EXPECT_STREQ(m.name, "HUD");
      EXPECT_EQ(m.builtin, 1);
      EXPECT_EQ(m.size, 4096u);
      EXPECT_EQ(std::string(m.feats), long_feats.substr(0, 191));  // cut to the launcher's field
    } else {
      EXPECT_EQ(m.builtin, 0) << i;
      EXPECT_STREQ(m.feats, "") << i;
    }
  }
  ZelvarLauncherCNetplayLobbyMod m{};
  EXPECT_EQ(ae_np_lobby_mods_get(nullptr, 4, &m), 0);
  EXPECT_EQ(ae_np_lobby_mods_get(nullptr, -1, &m), 0);
  EXPECT_EQ(ae_np_lobby_mods_get(nullptr, 0, nullptr), 0);
  // A plan count outside 0..12 is read as its bounds.
  caps.mod_count = -3;
  psx_lobby_set_local_match_caps(&caps);
  EXPECT_EQ(ae_np_lobby_mods_count(nullptr), 0);
  EXPECT_EQ(ae_np_lobby_mods_missing(nullptr), 0);
  caps.mod_count = 4;
  caps.valid = 0;
  psx_lobby_set_local_match_caps(&caps);
  EXPECT_EQ(ae_np_lobby_mods_count(nullptr), 0);
  EXPECT_EQ(ae_np_lobby_mods_get(nullptr, 0, &m), 0);
  // No transfers: nothing needed, nothing can be fetched, downloads refused.
  EXPECT_EQ(ae_np_need_mods_count(nullptr), 0);
  ZelvarLauncherCNetplayNeedMod need{};
  EXPECT_EQ(ae_np_need_mods_get(nullptr, 0, &need), 0);
  EXPECT_EQ(ae_np_need_mods_can_transfer(nullptr), 0);
  EXPECT_EQ(ae_np_lobby_mods_can_download(nullptr), 0);
  EXPECT_EQ(ae_np_lobby_mods_download(nullptr), -1);
  EXPECT_EQ(ae_np_mod_xfer_start(nullptr), -1);
  EXPECT_EQ(ae_np_mod_xfer_progress(nullptr), -1);
  ae_np_mod_xfer_cancel(nullptr);
  char failed[256] = "stale";
  EXPECT_EQ(ae_np_mod_xfer_failed(nullptr, failed, sizeof failed), 0);
  EXPECT_STREQ(failed, "");  psx_lobby_disconnect();
}

// The launcher's mod plan and offer: a plan that cannot be made leaves its
// reason in the launcher's text and the caps without a plan (still valid);
// the offer follows the provider only while content negotiation is on.
TEST(LobbyNetplayTable, ModPlanAndOfferFromTheLaunchersProvider) {
  TableProvider tp;
  g_fake = {};
  for (int i = 0; i < 13; ++i) {
    const std::string id = "p" + std::to_string(i);
    g_fake.pkgs.push_back(pkg(id, "1.0", "Pack " + id, true, true, false, "", {{"1.0", true}}));
    g_fake.features.push_back({id, "f", true, {}});
  }
  PsxLobbyMatchCaps caps{};
  caps.mod_count = 5;
  EXPECT_FALSE(ae_np_fill_caps_mod_plan(&caps));
  EXPECT_EQ(g_lnch_mod_plan_error, "too many enabled mods for lobby caps");
  EXPECT_EQ(caps.mod_count, 0);
  g_fake.pkgs.resize(1);
  g_fake.features.resize(1);
  EXPECT_FALSE(ae_np_fill_caps_mod_plan(&caps));  // no portable fingerprint in this process
  EXPECT_EQ(g_lnch_mod_plan_error, "enabled mods did not produce a portable netplay fingerprint");
  g_fake.features[0].enabled = false;
  EXPECT_TRUE(ae_np_fill_caps_mod_plan(&caps));
  EXPECT_EQ(g_lnch_mod_plan_error, "");
  EXPECT_EQ(caps.mod_count, 0);

  // The launcher's caps: the plan only with content negotiation; a failed
  // plan is dropped and its reason kept. Without settings the multitap
  // analog choice is the launcher's.
  g_fake.features[0].enabled = true;
  const int multitap = g_lnch_multitap_analog;
  g_lnch_multitap_analog = 0;
  PsxLobbyMatchCaps c = ae_np_caps_with_mod_plan(nullptr);
  EXPECT_EQ(c.valid, 1);
  EXPECT_EQ(c.multitap_analog, 0);
  EXPECT_EQ(g_lnch_mod_plan_error, "");  // not asked for
  KestralonV4::mod_runtime_set_netplay_content_negotiation(true);
  c = ae_np_caps_with_mod_plan(nullptr);
  EXPECT_EQ(c.valid, 1);
  EXPECT_EQ(c.mod_count, 0);
  EXPECT_STREQ(c.mod_plan_fp, "");
  EXPECT_EQ(g_lnch_mod_plan_error, "enabled mods did not produce a portable netplay fingerprint");
  g_lnch_multitap_analog = multitap;

  // The offer: the provider's packages with negotiation on, untouched off.
  ae_np_refresh_mod_offer();
  ASSERT_EQ(psx_lobby_mod_offer()->present, 1);
  EXPECT_EQ(psx_lobby_mod_offer()->count, 1);
  EXPECT_STREQ(psx_lobby_mod_offer()->pkgs[0].id, "p0");
  KestralonV4::mod_runtime_set_netplay_content_negotiation(false);
  g_fake.pkgs.clear();
  ae_np_refresh_mod_offer();
  EXPECT_EQ(psx_lobby_mod_offer()->count, 1);
}

// Connecting tells the lobby the chosen disc and the local mod offer. A mod
// plan that cannot be made refuses a room of either kind (the online create
// says why on standard error); the create that goes ahead carries the disc.
TEST(LobbyNetplayTable, ConnectAndCreateCarryTheDiscAndThePlan) {
  const char* fp = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  const std::string dir = rig::scratch_dir("lobby-table-create");
  lobbytest::Standin s(dir + "/standin.log", 8851, true, {});
  ASSERT_TRUE(s.ready);
  TableProvider tp;
  g_fake = {};
  g_fake.pkgs = {pkg("hud", "1.2", "HUD", true, true, false, "", {{"1.2", true}})};
  g_fake.features = {{"hud", "big", true, {}}};
  KestralonV4::mod_runtime_set_netplay_content_negotiation(true);
  psx_lobby_set_display_name("Hosty");
  psx_lobby_set_disc_fp("");
  psx_lobby_set_mod_offer(nullptr);
  const std::string game = g_lnch_netplay_game_name;
  g_lnch_netplay_game_name = "G";
  g_lnch_disc_fingerprint = fp;
  g_lnch_lobby_url = "ws://127.0.0.1:8851";
  ASSERT_EQ(ae_np_connect(nullptr), 0);
  EXPECT_STREQ(psx_lobby_disc_fp(), fp);
  ASSERT_EQ(psx_lobby_mod_offer()->present, 1);
  EXPECT_STREQ(psx_lobby_mod_offer()->pkgs[0].id, "hud");
  ASSERT_TRUE(lobbytest::pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));

  // The enabled mod gives no portable fingerprint in this process: no room.
  char endpoint[96] = "0.0.0.0:47790";
  testing::internal::CaptureStderr();
  EXPECT_EQ(ae_np_create(nullptr, "Mods", endpoint, "", nullptr, 0, 2), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("kestralon: cannot create modded lobby: enabled mods did not produce a portable netplay "
                     "fingerprint\n"),
            std::string::npos)
      << err;
  char lan_endpoint[96] = "127.0.0.1:47791";
  EXPECT_EQ(ae_np_create(nullptr, "Mods", lan_endpoint, "", nullptr, 1, 2), -1);
  EXPECT_EQ(g_lnch_hosting_lan, 0);
  EXPECT_FALSE(psx_lobby_in_lobby());

  // Without it the room is made, with the disc told again.
  g_fake.features[0].enabled = false;
  psx_lobby_set_disc_fp("");
  ASSERT_EQ(ae_np_create(nullptr, "Mods", endpoint, "", nullptr, 0, 2), 0);
  ASSERT_TRUE(lobbytest::pump_until([] { return psx_lobby_in_lobby() != 0; }, 10));
  EXPECT_EQ(g_lnch_mod_plan_error, "");
  EXPECT_TRUE(lobbytest::pump_until(
      [&] { return s.p.output().find(std::string("create disc_fp=") + fp + " max_slots=2") != std::string::npos; },
      10))
      << s.p.output();
  psx_lobby_leave();
  psx_lobby_disconnect();
  g_lnch_disc_fingerprint.clear();
  g_lnch_lobby_url.clear();
  g_lnch_netplay_game_name = game;
}

// Slot 56 publishes the online host's caps with the plan through the
// stand-in: a plan that cannot be made sends nothing and says why; an empty
// plan goes out with the launcher's relay-over-ICE choice.
TEST(LobbyNetplayTable, PushMatchCapsSlotPublishesThePlan) {
  const std::string dir = rig::scratch_dir("lobby-table-push");
  lobbytest::Standin s(dir + "/standin.log", 8849, true, {});
  ASSERT_TRUE(s.ready);
  TableProvider tp;
  psx_lobby_set_display_name("Hosty");
  psx_lobby_set_game_identity("G", "0.1.1");
  g_fake = {};
  g_fake.pkgs = {pkg("hud", "1.2", "HUD", true, true, false, "", {{"1.2", true}})};
  g_fake.features = {{"hud", "big", true, {}}};
  ASSERT_EQ(psx_lobby_connect("ws://127.0.0.1:8849"), 0);
  ASSERT_TRUE(lobbytest::pump_until([] { return psx_lobby_ws_open() && psx_lobby_player_id()[0]; }, 20));
  ASSERT_EQ(psx_lobby_create("Mods", "", "", "", nullptr, nullptr), 0);
  ASSERT_TRUE(lobbytest::pump_until([] { return psx_lobby_in_lobby() != 0; }, 10));
  KestralonV4::mod_runtime_set_netplay_content_negotiation(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ae_np_push_match_caps_cb(nullptr), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_lnch_mod_plan_error, "enabled mods did not produce a portable netplay fingerprint");
  EXPECT_NE(err.find("kestralon: cannot publish lobby mod plan: "), std::string::npos) << err;
  g_fake.features[0].enabled = false;
  const int via_pref = psx_lobby_relay_via_ice_pref();
  psx_lobby_set_relay_via_ice_pref(1);
  EXPECT_EQ(ae_np_push_match_caps_cb(nullptr), 0);
  EXPECT_EQ(g_lnch_mod_plan_error, "");
  EXPECT_TRUE(lobbytest::pump_until(
      [&] { return s.p.output().find(R"("op":"set_match_caps")") != std::string::npos; }, 10));
  const std::string log = s.p.output();
  EXPECT_EQ(log.find(R"("op":"set_match_caps")"), log.rfind(R"("op":"set_match_caps")")) << log;  // once
  EXPECT_NE(log.find(R"("relay":"host","relay_via":"ice")"), std::string::npos) << log;
  // The room's record says the relay runs over ICE once the room says so
  // (its update carries the caps back), not on the host's word alone.
  ASSERT_NE(psx_lobby_match_caps(), nullptr);
  EXPECT_TRUE(lobbytest::pump_until([] { return psx_lobby_match_caps()->relay_via_ice == 1; }, 10));
  EXPECT_STREQ(psx_lobby_mod_offer()->pkgs[0].id, "hud");
  psx_lobby_set_relay_via_ice_pref(via_pref);
  psx_lobby_disconnect();
}

// The BIOS offer as the table rebuilds it: the host's facts (bios.cfg's path,
// a BIOS near the program, the back ends) decide; a changed image is read
// again.
TEST(LobbyNetplayTable, BiosOfferFromTheHostsFacts) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("lobby-table-bios." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string retail = (dir / "scph1001.bin").string();
  std::ofstream(retail, std::ios::binary) << forged(512 * 1024, 0x37157331u);
  static AeNpBiosHostFacts s_facts;
  static std::string s_seen_path;
  g_ae_np_bios_facts_hook = [](const char* path, AeNpBiosHostFacts* out) {
    s_seen_path = path ? path : "(null)";
    const std::string resolved = out->resolved_path;
    *out = s_facts;
    out->resolved_path = resolved;
  };
  struct Case {
    const char* name;
    const char* path;
    std::string remembered, near_program;
    int has_builtin, has_selectable;
    int can_openbios, can_scph1001, prefer_openbios;
  } cases[] = {
      {"nothing retail", nullptr, "", "", 1, 1, 1, 0, 1},
      {"near the program only", nullptr, "", retail, 1, 1, 1, 1, 1},
      {"remembered in bios.cfg", nullptr, retail, "", 1, 1, 1, 1, 0},
      {"the player's path", retail.c_str(), "", "", 1, 1, 1, 1, 0},
      {"no built-in back end", nullptr, "", retail, 0, 1, 0, 1, 0},
      {"nothing selectable", retail.c_str(), "", "", 1, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    s_facts = AeNpBiosHostFacts{};
    s_facts.remembered = c.remembered;
    s_facts.near_program = c.near_program;
    s_facts.has_builtin = c.has_builtin;
    s_facts.has_selectable = c.has_selectable;
    ae_np_refresh_bios_offer(c.path);
    EXPECT_EQ(s_seen_path, c.path ? c.path : "(null)") << c.name;
    const PsxLobbyBiosOffer* o = psx_lobby_bios_offer();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->present, 1) << c.name;
    EXPECT_EQ(o->can_openbios, c.can_openbios) << c.name;
    EXPECT_EQ(o->can_scph1001, c.can_scph1001) << c.name;
    EXPECT_EQ(o->prefer_openbios, c.prefer_openbios) << c.name;
    EXPECT_EQ(o->retail_crc, c.can_scph1001 ? 0x37157331u : 0u) << c.name;
  }
  // The image replaced by another file: no longer offered.
  s_facts = AeNpBiosHostFacts{};
  std::ofstream(retail, std::ios::binary | std::ios::trunc) << std::string(512 * 1024 + 16, 'x');
  ae_np_refresh_bios_offer(retail.c_str());
  EXPECT_EQ(psx_lobby_bios_offer()->can_scph1001, 0);
  EXPECT_EQ(psx_lobby_bios_offer()->prefer_openbios, 1);
  // Without the host's lookup the path is taken as given.
  g_ae_np_bios_facts_hook = nullptr;
  std::ofstream(retail, std::ios::binary | std::ios::trunc) << forged(512 * 1024, 0x37157331u);
  ae_np_refresh_bios_offer(retail.c_str());
  EXPECT_EQ(psx_lobby_bios_offer()->can_scph1001, 1);
  EXPECT_EQ(psx_lobby_bios_offer()->prefer_openbios, 0);
  psx_lobby_set_bios_offer(nullptr);
  fs::remove_all(dir);
}

}  // namespace

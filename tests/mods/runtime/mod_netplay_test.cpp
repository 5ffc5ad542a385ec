// Netplay mod negotiation: the feature list texts of a room's plan, the
// features that may stay on for one player, clearing for a vanilla match, the
// room's plan adopted (or refused with the player's selections as they were),
// the fingerprint check, the end of a match, and the title profile commit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mods/runtime/mod_launcher.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_plugins.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_session.h"
#include "support/mod_host_link.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

// Named: the folder's test files may be compiled as one unit.
namespace netplay_test {

// Runs the netplay commit path on small mod packages written to a temporary directory. Text
// helpers build the manifests, package() writes them and init() loads them, so packages have to
// exist before init(). A pretend room is kept in g_caps and g_room, which the runtime reads
// through the host link; committing then adopts or refuses the room's offers and replaces the
// player's selections until the match ends. The tests look at the shared runtime state directly,
// before and after. The empty function here stands in for a plugin's activation, as only its
// registration matters.
void noop() {}

// The room's offer is file-wide because room_caps() has no argument through which it could reach a
// fixture. The NetplayMods constructor clears it for each test.
PsxLobbyMatchCaps g_caps{};
bool g_room = false;
// Null means the player is in no room, which commits treat differently from a room that offers
// nothing.
const PsxLobbyMatchCaps* room_caps() { return g_room ? &g_caps : nullptr; }

// The manifest pieces start with a line break so they can be joined in any order. `extra` lands
// inside the feature's own table, so it may hold further keys but has to come before another table
// header.
std::string feature(const std::string& id, bool on, const std::string& extra = "") {
  return "\n[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
         "\n" + extra;
}
// A choice with the values "1" and "2" and the default "1". The tests use "2" as a visible change
// and "3" as a value the option does not have.
std::string choice_option(const std::string& feature, const std::string& id) {
  return "\n[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"choice\"\ndefault = \"1\"\nchoice = [{value = \"1\", label = \"one\"}, {value = \"2\", label = "
         "\"two\"}]\n";
}
// Without a role the netplay key is left out altogether, not written as empty text.
std::string plugin(const std::string& feature, const std::string& id, const std::string& role = "") {
  return "\n[[plugin]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\n" +
         (role.empty() ? "" : "netplay = \"" + role + "\"\n");
}

// Fills one slot and leaves mod_count alone; a test has to raise that itself for the offer to
// count. snprintf cuts text that is too long and always ends it with a NUL.
void offer(int index, const char* id, const char* ver, const char* feats) {
  PsxLobbyModPkg& m = g_caps.mods[index];
  std::snprintf(m.id, sizeof m.id, "%s", id);
  std::snprintf(m.ver, sizeof m.ver, "%s", ver);
  std::snprintf(m.feats, sizeof m.feats, "%s", feats);
}

class NetplayMods : public ::testing::Test {
 protected:
  NetplayMods() : dir_("netplay-mods") {
    ModPackageManager::set_user_state_dir({});
    // Starts from the common test link and replaces just the source of the room's offer.
    ModRuntimeHostLink link = test_mods::host_link();
    link.match_caps = room_caps;
    mod_runtime_set_host_link(link);
    g_caps = PsxLobbyMatchCaps{};
    g_room = false;
  }
  // The body runs before dir_ is destroyed, so the runtime is pointed at a folder that does not
  // exist while the packages are still on disk. Resetting the profiles also releases the lock that
  // a committed match sets, which would otherwise hold into the next test.
  ~NetplayMods() override {
    g_room = false;
    psx_mod_netplay_reset_for_tests();
    mod_clear_plugins_for_tests();
    std::string error;
    mod_runtime_initialize(dir_.path() / "none", "", 0, "", error);
    mod_runtime_set_host_link(ModRuntimeHostLink{});
  }
  fs::path root() const { return dir_.path() / "mods"; }
  // No test here writes this file; only its path is handed to the commits.
  fs::path disc() const { return dir_.path() / "disc.cue"; }
  // Packages live under installed/<id>/<version>/. The plain keys come first because in TOML a key
  // after a table header belongs to that table. The target has to name the same game as init(), or
  // the package would not apply.
  void package(const std::string& id, const std::string& body, const std::string& version = "1.0.0") {
    test_files::write_file(root() / "installed" / id / version / "manifest.toml",
                           "format_version = 13\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
                               "\"\n" + body + "\n[[target]]\ngame_id = \"kdemo\"\n");
  }
  // A failed assertion here returns from this helper only; the calling test goes on and reports
  // its own failures.
  void init() {
    std::string why;
    ASSERT_TRUE(mod_runtime_initialize(root(), "kdemo", 0x80100000u, "", why)) << why;
  }
  // Reads the player's selections in the live manager, not the committed plan.
  bool on(const std::string& package, const std::string& f) { return state().manager.feature_enabled(package, f); }
  test_files::TempDir dir_;
};

// ---- The feature list texts ------------------------------------------------------

TEST(FeatureLists, WhichFeaturesAListWants) {
  // An empty list means every feature, so a room can offer a package without spelling out its
  // contents.
  EXPECT_TRUE(feat_csv_wants("", "anything"));
  EXPECT_TRUE(feat_csv_wants(",a", "")) << "the empty first token";
  // The part before "=" names the feature; the options after it are not feature names, so "x" is
  // not wanted.
  EXPECT_TRUE(feat_csv_wants("a=x~1", "a"));
  EXPECT_FALSE(feat_csv_wants("a=x~1", "x"));
  std::string key, value;
  feat_token_split("hud=scale~2+colour~amber=x", key, value);
  EXPECT_EQ(key, "hud");
  EXPECT_EQ(value, "scale~2+colour~amber=x") << "only the first = splits";
}

TEST_F(NetplayMods, OptionItemsOfAFeatureList) {
  package("p", feature("a", true) + choice_option("a", "x") + choice_option("a", "y"));
  init();
  // The table below keeps a pointer into this string, so it has to live as long as the cases.
  const std::string malformed = "p/a: malformed option in netplay mod plan";
  // A token is a feature name, "=", then option~value items joined by "+". One trailing "+" is
  // tolerated, an empty item in the middle is not. Items apply from left to right without being
  // undone: "a=x~2++y~2" fails but leaves x at 2. For a feature named several times the first
  // token that has options decides, so "a,a=y~2,a=x~2" changes y only.
  struct Case {
    const char* feats;
    bool ok;
    const char *x, *y, *error;
  } cases[] = {
      {"a", true, "1", "1", ""},
      {"a=~1", false, "1", "1", malformed.c_str()},
      {"a=x", false, "1", "1", malformed.c_str()},
      {"a=x~2+", true, "2", "1", ""},
      {"a=x~2++y~2", false, "2", "1", malformed.c_str()},
      {"a,a=y~2,a=x~2", true, "1", "2", ""},
      {"a=x~3", false, "1", "1", "invalid feature option value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feats);
    // A fresh copy for each case, since a refused list may already have changed an option.
    ModPackageManager m = state().manager;
    std::string error;
    EXPECT_EQ(feat_csv_apply_options(m, "p", "a", c.feats, &error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(m.feature_option_value("p", "a", "x"), c.x);
    EXPECT_EQ(m.feature_option_value("p", "a", "y"), c.y);
  }
}

// ---- Own-view features -------------------------------------------------------------

TEST(NetplayViewFeatures, OnlyFeaturesWhosePluginsAllDeclareARole) {
  // Filled by hand rather than resolved, so each reason for leaving a feature out can be tried
  // alone.
  ModResolution plan;
  const auto add = [&](const char* package, const char* feature, bool role) {
    ModResolution::Plugin x;
    x.id = std::string(package) + "." + feature;
    x.package = package;
    x.feature = feature;
    x.local_view = role;
    plan.plugins.push_back(x);
  };
  add("p", "view", true);
  // Two plugins in one feature, one with a role and one without: a single plugin that lacks it
  // disqualifies the whole feature.
  add("p", "mixed", true);
  add("p", "mixed", false);
  add("q", "writes", true);
  add("r", "view", true);
  // A feature that also writes to memory or disc is out, even though its plugin declares the role.
  ModResolution::Write w;
  w.package = "q";
  w.feature = "writes";
  plan.writes.push_back(w);
  // The derived disc names only its package, and that is enough to exclude the package's feature.
  ModResolution::DerivedDisc d;
  d.package = "r";
  plan.derived_discs.push_back(d);
  EXPECT_EQ(mod_runtime_netplay_view_features(plan), (std::vector<std::string>{"p/view"}));
}

// ---- Clearing for a vanilla match ------------------------------------------------------

TEST_F(NetplayMods, ClearingForAVanillaMatchDropsEveryModEffect) {
  package("p", feature("a", true));
  init();
  // Filled in advance so the test notices if a successful call leaves old text behind.
  std::string error = "stale";
  // A real plan has to be committed first, or there would be nothing to drop.
  ASSERT_TRUE(mod_runtime_commit(disc(), &error, true)) << error;
  RuntimeMods& s = state();
  // Set directly because this package would not turn these on by itself; the clear has to reset
  // them whatever their source.
  s.own_view_plan = true;
  s.disc_patches_enabled = true;
  // A plugin's appended sectors point into the plan being dropped: they go
  // with it (the activation of the empty plan that follows never reaches
  // them), or the disc file services would read freed bytes.
  static const uint8_t sectors[2336] = {};
  s.extents.push_back(ModDiscExtent{1000, 1, sectors});
  s.extent_base = 1000;
  error = "stale";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestralon: mods cleared for netplay (vanilla session)\n");
  EXPECT_TRUE(error.empty());
  // Neither plan is valid any more, yet plan_installed stays true: running without mods counts as
  // an installed plan.
  EXPECT_FALSE(s.committed.ok);
  EXPECT_FALSE(s.preview.ok);
  EXPECT_TRUE(s.plan_installed);
  EXPECT_FALSE(s.own_view_plan);
  EXPECT_FALSE(s.disc_patches_enabled);
  EXPECT_TRUE(s.extents.empty());
  EXPECT_EQ(s.extent_base, 0u);
  std::string scope;
  EXPECT_TRUE(mod_runtime_savestate_scope(scope, &error));
  EXPECT_TRUE(scope.empty()) << "a vanilla match shares the savestates of a run without mods";

  // Without mods there is nothing to clear, and it still succeeds.
  mod_runtime_initialize(dir_.path() / "none", "", 0, "", error);
  // Forces the state of a runtime that was never set up. The clear still reports success, but
  // prints nothing.
  state().initialized = false;
  error = "stale";
  testing::internal::CaptureStdout();
  EXPECT_TRUE(mod_runtime_clear_for_netplay(&error));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(error.empty());
}

// ---- A room's plan -----------------------------------------------------------------------------

class RoomPlan : public NetplayMods {
 protected:
  // The player starts with hud and music off, the host-only feature on, and the other package on.
  // The room offers hud with an empty feature list and no fingerprint yet; each test fills in what
  // it needs. The plugin behind the host-only feature is registered too, so the plan can resolve.
  void SetUp() override {
    package("hud", feature("hud", false) + choice_option("hud", "scale") + feature("music", false) +
                       feature("mine", true) + plugin("mine", "hud.mine", "host_only"));
    package("other", feature("o", true));
    init();
    ASSERT_TRUE(psx_mod_register_activation_plugin("hud.mine", noop));
    g_room = true;
    g_caps.valid = 1;
    g_caps.mod_count = 1;
    offer(0, "hud", "1.0.0", "");
  }
  // The player's own selections, as the launcher shows them.
  std::vector<bool> selections() {
    return {on("hud", "hud"), on("hud", "music"), on("hud", "mine"), on("other", "o")};
  }
};

TEST_F(RoomPlan, ARefusedPlanLeavesTheSelectionsAsTheyWere) {
  // Here {false, false, true, true}. Each refusal below has to leave exactly this.
  const std::vector<bool> before = selections();
  // A recognisable earlier value, so that a refused commit which overwrote or cleared it would be
  // noticed.
  mod_runtime_set_session_plan_fp("previous");
  // The right length and form, but not the fingerprint of this plan, so the refusal comes after
  // the plan was resolved.
  std::snprintf(g_caps.mod_plan_fp, sizeof g_caps.mod_plan_fp, "%s", std::string(64, 'f').c_str());
  std::string error;
  EXPECT_FALSE(mod_runtime_commit_for_netplay(disc(), &error));
  // rfind with position 0 tests for a prefix. The text goes on with this machine's own
  // fingerprint, which the test does not fix; of the host's, the first 16 digits are shown.
  EXPECT_EQ(error.rfind("this machine resolves the session's mods differently from the host (host ffffffffffffffff, "
                        "here ",
                        0),
            0u)
      << error;
  EXPECT_EQ(selections(), before);
  EXPECT_EQ(mod_runtime_session_plan_fp(), "previous");
  // No saved copy may stay behind, or ending a match later would restore selections that were
  // never replaced.
  EXPECT_FALSE(offline_manager_before_netplay().has_value());

  offer(0, "hud", "9.9.9", "");
  EXPECT_FALSE(mod_runtime_commit_for_netplay(disc(), &error));
  EXPECT_EQ(error, "package version is not installed") << "the setter's own refusal";
  // The first feature is valid and would already be switched on when the unknown one is met, so
  // this also covers undoing a plan applied halfway.
  offer(0, "hud", "1.0.0", "hud,nothing");
  EXPECT_FALSE(mod_runtime_commit_for_netplay(disc(), &error));
  EXPECT_EQ(error, "hud: unknown netplay feature nothing");
  offer(0, "gone", "", "");
  EXPECT_FALSE(mod_runtime_commit_for_netplay(disc(), &error));
  EXPECT_EQ(error, "gone is not installed");
  // The slot still offers the package that is not installed, yet the missing fingerprint is
  // reported: it is checked before any offer is applied.
  g_caps.mod_plan_fp[0] = '\0';
  EXPECT_FALSE(mod_runtime_commit_for_netplay(disc(), &error));
  EXPECT_EQ(error, "Netplay mod plan is missing its fingerprint.");
  EXPECT_EQ(selections(), before);
  EXPECT_EQ(mod_runtime_session_plan_fp(), "previous");
}

TEST_F(RoomPlan, TheHostsPlanIsAdoptedAndTheOwnSelectionsComeBackAfterTheMatch) {
  // What the host resolves: every feature of the offered package that is not
  // host-only, no other package, the host-only one as each player has it.
  offer(0, "hud", "1.0.0", "hud=scale~2,music");
  // A copy of the manager stands in for the host's machine. The host-only feature is left as it
  // is, since each player keeps their own choice there.
  ModPackageManager host = state().manager;
  ASSERT_TRUE(host.set_feature_enabled("hud", "hud", true));
  ASSERT_TRUE(host.set_feature_enabled("hud", "music", true));
  ASSERT_TRUE(host.set_feature_option("hud", "hud", "scale", "2"));
  // The room does not offer this package, so it has to be off on the host as well for the
  // fingerprints to agree.
  ASSERT_TRUE(host.set_feature_enabled("other", "o", false));
  const std::vector<bool> before = selections();
  // The fingerprint is computed from the live manager, so the host's copy is swapped in for that
  // one call and back out again. Leaving it in would make the commit start from selections that
  // already match.
  std::swap(state().manager, host);
  const std::string fingerprint = mod_runtime_plan_fingerprint_portable(disc(), nullptr);
  std::swap(state().manager, host);
  ASSERT_EQ(fingerprint.size(), 64u);
  std::snprintf(g_caps.mod_plan_fp, sizeof g_caps.mod_plan_fp, "%s", fingerprint.c_str());

  std::string error;
  ASSERT_TRUE(mod_runtime_commit_for_netplay(disc(), &error)) << error;
  // hud and music come on from the list, "mine" stays on although the list does not name it, and
  // the package the room did not offer goes off.
  EXPECT_EQ(selections(), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(state().manager.feature_option_value("hud", "hud", "scale"), "2");
  // Three values have to agree: what the host announced, what this machine resolved, and what is
  // kept for the session.
  EXPECT_EQ(mod_runtime_fingerprint(), fingerprint);
  EXPECT_EQ(mod_runtime_session_plan_fp(), fingerprint);
  ASSERT_TRUE(offline_manager_before_netplay().has_value());

  mod_runtime_end_netplay();
  // The saved manager comes back whole, the option value included, and the session's fingerprint
  // and the saved copy are dropped.
  EXPECT_EQ(selections(), before);
  EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
  EXPECT_FALSE(offline_manager_before_netplay().has_value());
  // Without a match to end, nothing changes.
  mod_runtime_end_netplay();
  EXPECT_EQ(selections(), before);
}

TEST_F(NetplayMods, TheFingerprintMismatchWithoutALocalFingerprint) {
  state().initialized = false;  // mods not set up here: no fingerprint of this machine
  mod_runtime_set_session_plan_fp(std::string(64, 'a'));
  std::string error;
  EXPECT_FALSE(mod_runtime_verify_session_plan_fp(&error));
  // The same refusal as in a room, without the two shortened fingerprints, because there is no
  // local one to show.
  EXPECT_EQ(error, "this machine resolves the session's mods differently from the host");
  mod_runtime_set_session_plan_fp("");
  // With no fingerprint set for the session there is nothing to compare, so the check passes even
  // without a local one.
  EXPECT_TRUE(mod_runtime_verify_session_plan_fp(&error));
}

// ---- The title profile commit -------------------------------------------------------------

TEST_F(NetplayMods, ATitleLoadingProfileTakesTheRoomsSingleLoadingOfferOnly) {
  package("t.load", feature("resident", true) + plugin("resident", "t.loader"));
  package("other", feature("o", true));
  // Both plugins need an activation, but only t.loader is named by a package; t.sim enters the
  // plan through the profile, whose id it is.
  ASSERT_TRUE(psx_mod_register_activation_plugin("t.sim", noop));
  ASSERT_TRUE(psx_mod_register_activation_plugin("t.loader", noop));
  // Static because the registry keeps the pointer and the fixture's destructor clears it only
  // after the test body has returned. The loading package, feature and plugin are all given, as
  // registration demands.
  static const RODIdeNetplayProfile profile{"t.sim", "title-1", 1, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr,
                                            nullptr, nullptr, "t.load", "resident", "t.loader", 0, 0, 0, nullptr};
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  init();
  EXPECT_EQ(mod_runtime_netplay_player_limit(2), 2) << "the profile fixes no player count";

  g_room = true;
  g_caps.valid = 1;
  // The first offer is exactly what the profile asks for; the second package is what makes the
  // plan unacceptable.
  g_caps.mod_count = 2;
  offer(0, "t.load", "1.0.0", "resident");
  offer(1, "other", "1.0.0", "");
  std::string error;
  EXPECT_FALSE(mod_runtime_commit_for_netplay(disc(), &error));
  EXPECT_EQ(error, "Unsupported mod in the title netplay loading plan");
  // A refused commit must not leave the profile locked.
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_TRUE(on("other", "o")) << "the selections change only after every check";

  // Without a room the player's own loading choice decides.
  g_room = false;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(mod_runtime_commit_for_netplay(disc(), &error)) << error;
  // The order shows the steps: all mods are cleared first, then the loading feature is put back,
  // then the profile is locked in.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: mods cleared for netplay (vanilla session)\nkestralon: title netplay loading = resident "
            "assets\nkestralon: title netplay profile title-1 (t.sim)\n");
  EXPECT_EQ(psx_mod_netplay_is_active(), 1);
  // 1 because the player's own "resident" feature is on by default.
  EXPECT_EQ(psx_mod_netplay_loading(), 1);
  ASSERT_EQ(state().committed.plugins.size(), 2u) << "the resolved loader, then the title's simulation";
  EXPECT_EQ(state().committed.plugins[0].id, "t.loader");
  EXPECT_EQ(state().committed.plugins[1].id, "t.sim");
  EXPECT_FALSE(on("other", "o")) << "only the loading feature stays on for the match";
  // Ending the match releases the lock and gives back the selections that the commit replaced.
  mod_runtime_end_netplay();
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_TRUE(on("other", "o"));
}

TEST_F(NetplayMods, ATitleSettingsOfferOfAnotherVersionIsRefused) {
  package("t.set", feature("s", true) + choice_option("s", "mode"));
  ASSERT_TRUE(psx_mod_register_activation_plugin("t.sim", noop));
  // The counterpart of the loading profile: it names a settings package and feature and leaves the
  // loading fields null, since a profile may not have both.
  static const RODIdeNetplayProfile profile{"t.sim", "title-1", 1, 0, 0, 0, nullptr, nullptr, 0, "t.set", "s",
                                            nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  init();
  g_room = true;
  g_caps.valid = 1;
  g_caps.mod_count = 1;
  // Package, feature and option value are all valid; only the version differs from the installed
  // 1.0.0.
  offer(0, "t.set", "2.0.0", "s=mode~2");
  std::string error;
  EXPECT_FALSE(mod_runtime_commit_netplay(disc(), &error));
  EXPECT_EQ(error, "Title netplay profile accepts only its declared settings package");
  std::string fingerprint;
  // The slots themselves are unchanged, so the second offer is an empty one. The fingerprint
  // function gets the offer as an argument and refuses it with its own message.
  g_caps.mod_count = 2;
  EXPECT_FALSE(mod_runtime_netplay_settings_fingerprint(&g_caps, fingerprint, &error));
  EXPECT_EQ(error, "Title netplay settings offer is missing");
}

}  // namespace netplay_test

// The launcher's mod provider, read as the launcher reads it: the 36 slots by
// position, the records it fills, and the changes that save the selections.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "include/zelvar_launcher_c.h"
#include "mods/packages/zip_builder.h"
#include "mods/runtime/launch_timing.h"
#include "mods/runtime/mod_launcher.h"
#include "mods/runtime/mod_netplay_profile.h"
#include "mods/runtime/mod_options.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {

// Drives the mod runtime through the launcher's table of slots, with stub host functions and
// manifests written to a temporary mods folder. The Provider fixture installs the stubs, writes
// three packages and initialises the runtime; tests then call slots by number and compare the
// records, the last error text and the saved state.toml. Manifests added later are seen only after
// another init(). This flag decides what the stub disc check answers, and the fixture sets it back
// to true for each test.
bool g_disc_ok = true;
// Gives the same digest for any path and reports success, so no disc image has to exist.
bool digest(const fs::path&, std::string& d, std::string*) {
  d = std::string(64, 'd');
  return true;
}
bool disc_check(const fs::path&, std::string* error) {
  if (!g_disc_ok && error) *error = "this is not the game's disc";
  return g_disc_ok;
}
bool no_list() { return false; }
int not_started() { return 0; }

// The labels and addresses carry their index, which lets a test tell which links survived when
// there are more than the record holds.
std::string links(int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += "\n[[author_link]]\nname = \"site" + std::to_string(i) + "\"\nurl = \"https://example.org/" +
           std::to_string(i) + "\"\n";
  return out;
}

// A package with two features, every option kind and a disabled_by pair.
std::string main_manifest(const std::string& version, const std::string& description) {
  // In TOML the top-level keys must come before the first table header, so links() follows
  // source_url and the features come last. The description is inserted without escaping, so
  // callers must pass text free of quotes and backslashes.
  return "format_version = 13\nid = \"alpha\"\nversion = \"" + version + "\"\nname = \"Alpha\"\nauthor = \"Ann\"\n" +
         "description = \"" + description + "\"\nsource_name = \"Origin\"\nsource_url = \"https://example.org/src\"\n" +
         links(9) + R"(
[[feature]]
id = "a"
name = "Feature A"
default_enabled = true

[[feature]]
id = "b"
name = "Feature B"
author = "Bo"
group = "Extras"
hidden = true

[[option]]
feature = "a"
id = "master"
label = "Master"
type = "boolean"
default = "false"

[[option]]
feature = "a"
id = "detail"
label = "Detail"
type = "integer"
min = 0
max = 9
default = 3
disabled_by = "master"

[[option]]
feature = "a"
id = "scale"
label = "Scale"
type = "decimal"
min = 0
max = 4
default = "1.5"

[[option]]
feature = "a"
id = "button"
label = "Button"
type = "binding"
default = "none"

[[option]]
feature = "b"
id = "mode"
label = "Mode"
type = "choice"
default = "x"
display_context = "online"
[[option.choice]]
value = "x"
label = "Ex"
[[option.choice]]
value = "y"
label = "Why"

[[target]]
game_id = "kdemo"
)";
}

// A package without [[feature]] entries (its one feature is implicit).
const char* kPlain = R"(format_version = 13
id = "plain"
version = "1.0.0"
name = "Plain"

[[option]]
id = "speed"
label = "Speed"
type = "boolean"
default = "false"

[[option]]
id = "boost"
label = "Boost"
type = "integer"
min = 0
max = 9
default = 3
disabled_by = "speed"

[[target]]
game_id = "kdemo"
)";

// Nothing ties a slot number to its signature except the Fn given by the caller. A wrong alias
// would still compile and then call the function with the wrong arguments, so number and alias
// must be changed together.
template <typename Fn>
Fn slot(const ZelvarLauncherCModProvider* p, int i) {
  return reinterpret_cast<Fn>(p->slots[i]);
}

using PackageCount = int (*)(void*);
using PackageGet = int (*)(void*, int, ZelvarLauncherCModPackage*);
using PackageOption = int (*)(void*, const char*, int, ZelvarLauncherCModOption*);
using VersionCount = int (*)(void*, const char*);
using VersionGet = int (*)(void*, const char*, int, ZelvarLauncherCModVersion*);
using Install = int (*)(void*, const char*);
using Select = int (*)(void*, const char*, const char*);
using PackageSet = int (*)(void*, const char*, const char*, const char*);
using Commit = int (*)(void*, const char*);
using ErrorText = const char* (*)(void*);
using DiagCount = int (*)(void*, const char*, const char*);
using DiagGet = int (*)(void*, const char*, const char*, int, ZelvarLauncherCModDiagnostic*);
using Quick = int (*)(void*, const char*, const char*, int);

class Provider : public ::testing::Test {
 protected:
  // The host link and the manifests must be in place before init(), which reads the packages. The
  // 600-character description is there to be longer than the launcher's field, and zeta goes under
  // "bundled" to differ from the two user-installed packages.
  Provider() : dir_("provider") {
    ModPackageManager::set_user_state_dir({});
    g_disc_ok = true;
    ModRuntimeHostLink link{};
    link.disc_content_sha256 = digest;
    link.required_disc_matches = disc_check;
    link.required_disc_sha256_listed = no_list;
    link.game_started = not_started;
    mod_runtime_set_host_link(link);
    put("installed", "alpha", "1.0.0", main_manifest("1.0.0", std::string(600, 'd')));
    put("installed", "plain", "1.0.0", kPlain);
    put("bundled", "zeta", "1.0.0",
        "format_version = 13\nid = \"zeta\"\nversion = \"1.0.0\"\nname = \"Zeta\"\n[[target]]\ngame_id = \"kdemo\"\n");
    init();
  }
  // The runtime is global, so it is initialised again on a folder that does not exist. This makes
  // it let go of the test's packages before dir_ is destroyed; the outcome does not matter and is
  // ignored.
  ~Provider() override {
    mod_runtime_set_launcher_netplay_context(false);
    std::string error;
    mod_runtime_initialize(dir_.path() / "none", "", 0, "", error);
  }
  fs::path root() const { return dir_.path() / "mods"; }
  // Only writes the file. Using an existing id and version replaces that manifest, and the runtime
  // notices after the next init().
  void put(const char* area, const std::string& id, const std::string& version, const std::string& text) {
    test_files::write_file(root() / area / id / version / "manifest.toml", text);
  }
  // A failed ASSERT leaves this function but not its caller. The provider pointer is fetched anew
  // after every initialisation.
  void init() {
    std::string why;
    ASSERT_TRUE(mod_runtime_initialize(root(), "kdemo", 0x80100000u, "", why)) << why;
    p_ = mod_runtime_launcher_provider();
    ASSERT_NE(p_, nullptr);
  }
  std::string state_file() const { return test_files::read_file(root() / "state.toml"); }
  // Copies the text into a string, so the result stays valid when a later call changes the
  // provider's error.
  std::string error() const { return slot<ErrorText>(p_, 13)(nullptr); }
  // Looks the feature up by its ids through the count and get slots, so tests do not depend on
  // list positions. If it is missing, the test is marked as failed and a zeroed record is
  // returned, so later comparisons still run.
  ZelvarLauncherCModFeature feature(const std::string& package, const std::string& id) {
    const int n = slot<PackageCount>(p_, 14)(nullptr);
    for (int i = 0; i < n; ++i) {
      ZelvarLauncherCModFeature f{};
      if (slot<int (*)(void*, int, ZelvarLauncherCModFeature*)>(p_, 15)(nullptr, i, &f) && f.package_id == package &&
          f.feature_id == id)
        return f;
    }
    ADD_FAILURE() << "no feature " << package << "/" << id;
    return {};
  }

  test_files::TempDir dir_;
  ZelvarLauncherCModProvider* p_ = nullptr;
};

TEST_F(Provider, TableLayout) {
  for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 24, 25, 26, 27, 33})
    EXPECT_NE(p_->slots[i], nullptr) << "slot " << i;
  for (int i : {0, 22, 23, 28, 29, 31, 32, 34, 35}) EXPECT_EQ(p_->slots[i], nullptr) << "slot " << i;
  // Slot 30 is left out of both lists above because it holds a flag word in place of a function
  // pointer.
  const auto words = reinterpret_cast<uintptr_t>(p_->slots[30]);
  EXPECT_EQ(words, 0u);
  mod_runtime_set_hide_hidden_features(true);
  // The table is fetched again after each change instead of being read through p_. Only the low 32
  // bits are compared.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mod_runtime_launcher_provider()->slots[30]) & 0xFFFFFFFFu, 1u);
  mod_runtime_set_hide_hidden_features(false);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mod_runtime_launcher_provider()->slots[30]), 0u);
}

TEST_F(Provider, PackagesInCatalogOrderWithCutTexts) {
  ASSERT_EQ(slot<PackageCount>(p_, 1)(nullptr), 3);
  ZelvarLauncherCModPackage r;
  // Fills the record with a recognisable byte, so that a refused read which wrote or cleared
  // anything at its start would be noticed.
  std::memset(&r, 0x5A, sizeof r);
  // With three packages the valid indexes are 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(slot<PackageGet>(p_, 2)(nullptr, 3, &r), 0);
  EXPECT_EQ(slot<PackageGet>(p_, 2)(nullptr, -1, &r), 0);
  EXPECT_EQ(static_cast<unsigned char>(r.id[0]), 0x5Au) << "a refused read leaves the record alone";
  ASSERT_EQ(slot<PackageGet>(p_, 2)(nullptr, 0, &r), 1);
  EXPECT_STREQ(r.id, "alpha");
  EXPECT_STREQ(r.name, "Alpha");
  EXPECT_STREQ(r.author, "Ann");
  // The manifest declares nine links and the record keeps eight: index 7 holds "site7", and
  // "site8" is dropped without the package being refused.
  EXPECT_EQ(r.author_link_count, 8);
  EXPECT_STREQ(r.author_links[7].label, "site7");
  EXPECT_STREQ(r.author_links[7].url, "https://example.org/7");
  // The 600 characters are cut to 511, leaving room for the terminating zero.
  EXPECT_EQ(std::strlen(r.description), 511u);
  EXPECT_EQ(r.enabled, 1);
  EXPECT_EQ(r.option_count, 4) << "the online-only option is not shown offline";
  EXPECT_EQ(r.removable, 0) << "feature a is enabled";
  ASSERT_EQ(slot<PackageGet>(p_, 2)(nullptr, 1, &r), 1);
  EXPECT_STREQ(r.id, "plain");
  EXPECT_EQ(r.enabled, 0);
  EXPECT_EQ(r.removable, 1);
  ASSERT_EQ(slot<PackageGet>(p_, 2)(nullptr, 2, &r), 1);
  EXPECT_STREQ(r.id, "zeta");
  EXPECT_EQ(r.removable, 0) << "a bundled package is never removable";
}

TEST_F(Provider, TextsAreCutByteWiseToTheirFields) {
  // 510 ASCII bytes then "é" (2 bytes): the field keeps 511 bytes, the first
  // half of the character among them.
  put("installed", "alpha", "1.0.0", main_manifest("1.0.0", std::string(510, 'd') + "\xC3\xA9" + "tail"));
  // Six characters plus 34 make a 40-character version, longer than the launcher's version field.
  put("installed", "alpha", "1.0.1-" + std::string(34, 'r'), main_manifest("1.0.1-" + std::string(34, 'r'), "x"));
  init();
  ZelvarLauncherCModPackage r{};
  // Selects 1.0.0 explicitly, so the checks below do not rest on which version the runtime would
  // pick now that two are installed.
  ASSERT_EQ(slot<Select>(p_, 10)(nullptr, "alpha", "1.0.0"), 1) << error();
  ASSERT_EQ(slot<PackageGet>(p_, 2)(nullptr, 0, &r), 1);
  EXPECT_EQ(std::strlen(r.description), 511u);
  // The description fills bytes 0 to 509, so 0xC3 lands at 510 and its partner 0xA9 would fall at
  // 511, where the terminator goes. Readers of these fields must cope with half a character at the
  // end.
  EXPECT_EQ(static_cast<unsigned char>(r.description[510]), 0xC3u);
  ASSERT_EQ(slot<VersionCount>(p_, 5)(nullptr, "alpha"), 2);
  ZelvarLauncherCModVersion v{};
  ASSERT_EQ(slot<VersionGet>(p_, 6)(nullptr, "alpha", 1, &v), 1);
  EXPECT_EQ(std::strlen(v.version), 31u) << "a 40-character version is cut to 31 bytes";
  EXPECT_EQ(v.selected, 0);
  EXPECT_EQ(v.removable, 1) << "installed by the user and not the selected one";
  ASSERT_EQ(slot<VersionGet>(p_, 6)(nullptr, "alpha", 0, &v), 1);
  EXPECT_STREQ(v.version, "1.0.0");
  EXPECT_EQ(v.selected, 1);
  EXPECT_EQ(v.removable, 0) << "selected with an enabled feature";
  EXPECT_EQ(slot<VersionGet>(p_, 6)(nullptr, "alpha", 2, &v), 0);
  EXPECT_EQ(slot<VersionCount>(p_, 5)(nullptr, "nobody"), 0);
}

// A feature without a group is "General" from the manifest on; one whose
// group is written empty reaches the launcher empty (its list heads it
// "General" and sorts it first).
TEST_F(Provider, FeatureGroups) {
  put("installed", "gamma", "1.0.0",
      "format_version = 13\nid = \"gamma\"\nversion = \"1.0.0\"\nname = \"Gamma\"\n"
      "[[feature]]\nid = \"unnamed\"\nname = \"U\"\ngroup = \"\"\n"
      "[[feature]]\nid = \"default\"\nname = \"D\"\n"
      "[[feature]]\nid = \"audio\"\nname = \"A\"\ngroup = \"Audio\"\n"
      "[[target]]\ngame_id = \"kdemo\"\n");
  init();
  // The last case has no [[feature]] entry: its implicit feature is listed under the id "legacy"
  // and gets the default group as well.
  struct Case {
    const char* package;
    const char* feature;
    const char* page;
  } cases[] = {{"gamma", "unnamed", ""},
               {"gamma", "default", "General"},
               {"gamma", "audio", "Audio"},
               {"plain", "legacy", "General"}};
  for (const Case& c : cases) EXPECT_STREQ(feature(c.package, c.feature).page, c.page) << c.feature;
}

TEST_F(Provider, FeaturesAndOptions) {
  const ZelvarLauncherCModFeature a = feature("alpha", "a");
  EXPECT_STREQ(a.label, "Feature A");
  EXPECT_STREQ(a.title, "Alpha");
  EXPECT_STREQ(a.page, "General");
  EXPECT_STREQ(a.package_version, "1.0.0");
  EXPECT_EQ(a.enabled, 1);
  EXPECT_EQ(a.option_count, 4);
  EXPECT_EQ(a.hidden, 0);
  EXPECT_STREQ(a.author, "Ann") << "a feature without an author names the package's";
  EXPECT_EQ(a.author_link_count, 8);
  EXPECT_STREQ(a.author_links[7].url, "https://example.org/7");
  EXPECT_STREQ(a.source_name, "Origin");
  EXPECT_STREQ(a.source_url, "https://example.org/src");
  const ZelvarLauncherCModFeature b = feature("alpha", "b");
  EXPECT_STREQ(b.author, "Bo");
  EXPECT_EQ(b.hidden, 1);
  EXPECT_STREQ(b.page, "Extras");
  EXPECT_EQ(b.option_count, 0) << "its only option is for online play";
  // The context takes effect without another init(), because options are filtered by
  // display_context when a record is read. Feature b goes from 0 options to 1.
  mod_runtime_set_launcher_netplay_context(true);
  EXPECT_EQ(feature("alpha", "b").option_count, 1);
  mod_runtime_set_launcher_netplay_context(false);

  using FeatureOption = int (*)(void*, const char*, const char*, int, ZelvarLauncherCModOption*);
  ZelvarLauncherCModOption o{};
  struct Case {
    int index;
    const char* id;
    int kind;
    const char* value;
  } cases[] = {{0, "master", 0, "false"}, {1, "detail", 2, "3"}, {2, "scale", 3, "1.5"}, {3, "button", 2, "none"}};
  // The binding option reports kind 2 just like the integer one, so kind alone does not tell them
  // apart; its value is the text "none" and not a number.
  for (const Case& c : cases) {
    ASSERT_EQ(slot<FeatureOption>(p_, 16)(nullptr, "alpha", "a", c.index, &o), 1) << c.id;
    EXPECT_STREQ(o.id, c.id);
    EXPECT_EQ(o.kind, c.kind) << c.id;
    EXPECT_STREQ(o.value, c.value) << c.id;
  }
  EXPECT_EQ(slot<FeatureOption>(p_, 16)(nullptr, "alpha", "a", 4, &o), 0);

  // disabled_by reads the controlling option's package-level value, else its default.
  ASSERT_EQ(slot<PackageOption>(p_, 3)(nullptr, "plain", 1, &o), 1);
  EXPECT_STREQ(o.id, "boost");
  EXPECT_EQ(o.maximum, 9);
  EXPECT_STREQ(o.default_value, "3");
  EXPECT_EQ(o.disabled, 0);
  // speed had no stored value, so its default "false" left boost usable. Storing "true" turns the
  // flag on at the next read, and boost's own value is not touched.
  ASSERT_EQ(slot<PackageSet>(p_, 11)(nullptr, "plain", "speed", "true"), 1) << error();
  ASSERT_EQ(slot<PackageOption>(p_, 3)(nullptr, "plain", 1, &o), 1);
  EXPECT_EQ(o.disabled, 1);

  using ChoiceGet = int (*)(void*, const char*, const char*, const char*, int, ZelvarLauncherCModChoice*);
  ZelvarLauncherCModChoice ch{};
  // The online context is off again here, so mode is not counted among b's options, yet its
  // choices can still be read by id.
  ASSERT_EQ(slot<ChoiceGet>(p_, 17)(nullptr, "alpha", "b", "mode", 1, &ch), 1);
  EXPECT_STREQ(ch.value, "y");
  EXPECT_STREQ(ch.label, "Why");
  EXPECT_EQ(slot<ChoiceGet>(p_, 17)(nullptr, "alpha", "a", "mode", 0, &ch), 0) << "not an option of feature a";
  EXPECT_EQ(slot<ChoiceGet>(p_, 17)(nullptr, "alpha", "b", "mode", 2, &ch), 0);
}

TEST_F(Provider, TheLobbyViewListsOnlyTheLoadingFeature) {
  // Static because the selector below is a lambda without captures, which can name only variables
  // of static lifetime, and because registration takes the profile's address.
  static RODIdeNetplayProfile title{};
  title.id = "title";
  title.version = "1.0";
  title.loading_package = "alpha";
  title.loading_feature = "b";
  title.loading_plugin = "alpha.loading";
  psx_mod_netplay_reset_for_tests();
  ASSERT_EQ(psx_mod_register_netplay_profile(&title), 1);
  psx_mod_netplay_set_profile_selector([]() -> const RODIdeNetplayProfile* { return &title; });
  const auto count = slot<PackageCount>(p_, 14);
  // The four are alpha's a and b plus one implicit feature each for plain and zeta.
  EXPECT_EQ(count(nullptr), 4);
  mod_runtime_set_netplay_lobby_view(true);
  EXPECT_EQ(count(nullptr), 1);
  ZelvarLauncherCModFeature f{};
  ASSERT_EQ(slot<int (*)(void*, int, ZelvarLauncherCModFeature*)>(p_, 15)(nullptr, 0, &f), 1);
  // Indexes are counted within the filtered list, so b moves to index 0. It is listed although its
  // manifest marks it hidden.
  EXPECT_STREQ(f.feature_id, "b");
  mod_runtime_set_netplay_lobby_view(false);
  psx_mod_netplay_reset_for_tests();
  EXPECT_EQ(count(nullptr), 4);
}

TEST_F(Provider, DiagnosticsNameTheOtherSide) {
  ModResolution::Diagnostic d;
  d.message = "A and B conflict";
  d.location = "plugin:alpha.a";
  d.package = "alpha";
  d.feature = "a";
  d.other_package = "plain";
  d.other_feature = "legacy";
  // Placed straight into the preview so that no real conflict has to be built. The slots read this
  // list as it stands, so nothing that recomputes the preview may run before the checks.
  state().preview.diagnostics.push_back(d);
  ZelvarLauncherCModDiagnostic r{};
  ASSERT_EQ(slot<DiagCount>(p_, 20)(nullptr, "alpha", "a"), 1);
  ASSERT_EQ(slot<DiagGet>(p_, 21)(nullptr, "alpha", "a", 0, &r), 1);
  EXPECT_EQ(r.kind, 2);
  EXPECT_STREQ(r.subject, "plugin:alpha.a");
  EXPECT_STREQ(r.other_package, "plain");
  EXPECT_STREQ(r.other_feature, "legacy");
  // The one stored entry is found from either side, and the "other" fields are swapped to name
  // whichever side was not asked about.
  ASSERT_EQ(slot<DiagGet>(p_, 21)(nullptr, "plain", "legacy", 0, &r), 1);
  EXPECT_STREQ(r.other_package, "alpha");
  EXPECT_STREQ(r.other_feature, "a");
  EXPECT_EQ(slot<DiagGet>(p_, 21)(nullptr, "alpha", "a", 1, &r), 0);
  EXPECT_EQ(slot<DiagCount>(p_, 20)(nullptr, "alpha", "b"), 0);
  const ZelvarLauncherCModFeature a = feature("alpha", "a");
  EXPECT_EQ(a.has_notice, 1);
  EXPECT_STREQ(a.notice, "A and B conflict");
}

TEST_F(Provider, ChangesAreSavedOrRefusedWithTheReason) {
  ASSERT_EQ(slot<PackageSet>(p_, 11)(nullptr, "plain", "boost", "5"), 1) << error();
  const std::string saved = state_file();
  EXPECT_NE(saved.find("boost"), std::string::npos);
  // alpha declares its features, so an option set without naming one is ambiguous and is refused.
  // plain has only its implicit feature, which is why the same slot accepted boost above.
  EXPECT_EQ(slot<PackageSet>(p_, 11)(nullptr, "alpha", "master", "true"), 0);
  EXPECT_EQ(error(), "feature-style package options must name a feature");
  EXPECT_FALSE(state().preview.ok) << "no disc measured yet: the preview is an empty plan";

  EXPECT_EQ(slot<Select>(p_, 10)(nullptr, "alpha", "9.9.9"), 0);
  EXPECT_FALSE(error().empty());
  // Compared after both refusals, so neither the bad option nor the unknown version reached the
  // disk.
  EXPECT_EQ(state_file(), saved) << "a refused change leaves state.toml alone";
  EXPECT_EQ(slot<Select>(p_, 10)(nullptr, nullptr, "1.0.0"), 0);

  // The in-game menu's option change is the same saved mutation.
  EXPECT_EQ(psx_mod_feature_set_option("alpha", "a", "detail", "7"), 1);
  // The value is saved as quoted text although detail is an integer option.
  EXPECT_NE(state_file().find("detail = \"7\""), std::string::npos) << state_file();
  // A successful change also clears the text left by the refusals before it.
  EXPECT_TRUE(error().empty());
  {
    // Python's own TOML reader finds the value in the saved file.
    const std::string cmd =
        "/usr/bin/python3 -c \"import sys, tomllib\n"
        "def find(v):\n"
        "    if isinstance(v, dict):\n"
        "        return v.get('detail') == '7' or any(find(x) for x in v.values())\n"
        "    if isinstance(v, list):\n"
        "        return any(find(x) for x in v)\n"
        "    return False\n"
        "sys.exit(0 if find(tomllib.load(open(sys.argv[1], 'rb'))) else 1)\" '" +
        (root() / "state.toml").string() + "'";
    // The script searches at every depth and exits with 0 only if it finds the value, so this
    // checks that the file is valid TOML without fixing where the option is stored.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << state_file();
  }

  // The implicit feature of a package without features keeps package options.
  using FeatureSet = int (*)(void*, const char*, const char*, const char*, const char*);
  // Setting an option through the feature slot with the id "legacy" writes to the package's own
  // values, beside the boost value that the package slot stored at the start.
  ASSERT_EQ(slot<FeatureSet>(p_, 19)(nullptr, "plain", "legacy", "speed", "true"), 1) << error();
  EXPECT_EQ(state().manager.selections["plain"].values["speed"], "true");
  EXPECT_EQ(state().manager.selections["plain"].values["boost"], "5");
  using FeatureEnable = int (*)(void*, const char*, const char*, int);
  ASSERT_EQ(slot<FeatureEnable>(p_, 18)(nullptr, "plain", "legacy", 1), 1) << error();
  EXPECT_TRUE(state().manager.selections["plain"].enabled);

  // A plugin's feature switch is the same saved mutation.
  EXPECT_EQ(psx_mod_feature_enable("alpha", "b", 1), 1);
  // Matching three consecutive lines ties "enabled = true" to feature b, since the file holds
  // other enabled lines.
  EXPECT_NE(state_file().find("package_id = \"alpha\"\nid = \"b\"\nenabled = true"), std::string::npos)
      << state_file();
  EXPECT_EQ(feature("alpha", "b").enabled, 1);
  EXPECT_EQ(psx_mod_feature_enable("alpha", "zz", 1), 0);
  EXPECT_FALSE(error().empty());

  EXPECT_EQ(slot<Quick>(p_, 33)(nullptr, "alpha", "zz", 1), 0);
  EXPECT_EQ(error(), "unknown feature: alpha/zz") << "the manager's own text";
  EXPECT_EQ(slot<Quick>(p_, 33)(nullptr, "alpha", "b", 1), 1);
  EXPECT_EQ(feature("alpha", "b").quick, 1);
}

TEST_F(Provider, InstallSelectsTheInstalledVersion) {
  const fs::path archive = dir_.path() / "alpha-2.kestmod";
  // The manifest sits at the root of the archive, and its id is the one already installed, so this
  // adds a second version of alpha.
  test_files::write_file(archive, zip_test::build({zip_test::Entry("manifest.toml", main_manifest("2.0.0", "new"))}));
  ASSERT_EQ(slot<Install>(p_, 7)(nullptr, archive.c_str()), 1) << error();
  ZelvarLauncherCModPackage r{};
  ASSERT_EQ(slot<PackageGet>(p_, 2)(nullptr, 0, &r), 1);
  // No select call was made: installing alone moves the selection from 1.0.0 to 2.0.0, and the
  // file check that follows shows the new version was saved.
  EXPECT_STREQ(r.version, "2.0.0");
  EXPECT_NE(state_file().find("2.0.0"), std::string::npos);
  EXPECT_EQ(slot<Install>(p_, 7)(nullptr, (dir_.path() / "missing.kestmod").c_str()), 0);
  EXPECT_FALSE(error().empty());
}

TEST_F(Provider, NetplayCommitChecksTheDiscFirst) {
  g_disc_ok = false;
  // A marker value: if the commit replaced the committed plan before or despite the failed disc
  // check, the fingerprint would no longer read "before".
  state().committed.fingerprint = "before";
  // other.cue does not exist, but the stub ignores the path, so the refusal comes from the flag
  // alone.
  EXPECT_EQ(slot<Commit>(p_, 24)(nullptr, (dir_.path() / "other.cue").c_str()), 0);
  EXPECT_EQ(error(), "this is not the game's disc");
  EXPECT_EQ(state().committed.fingerprint, "before");
  uint64_t total = 0;
  // Passes no buffer and a capacity of 0, because only the total is wanted here.
  host_launch_timing_snapshot(nullptr, 0, &total, nullptr);
  EXPECT_GT(total, 0u) << "the attempt is timed";
}

}  // namespace

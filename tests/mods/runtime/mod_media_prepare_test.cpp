// Media preparation: registered preparers derive verified resources before a
// launch; their outputs must be declared, verified resources of the feature,
// and a refusal leaves the selections as they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "mods/runtime/mod_media_prepare.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_session.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {

const std::string kSha(64, 'a');
int g_hashes = 0;

// The path is never opened, so the session test can name disc files that do not exist. The counter
// shows how often the host was asked for a digest.
bool digest(const fs::path&, std::string& d, std::string*) {
  ++g_hashes;
  d = std::string(64, 'd');
  return true;
}

// A package with preparer `prep`: feature "f" (enabled or not), an optional
// and a required input, and one required verified output.
std::string manifest(const std::string& id, const std::string& prep, bool enabled, const std::string& game = "kdemo") {
  // Besides these, "plain" is neither an input nor given a size and digest, so it serves as the
  // declared but unverified output. The digest and the game id are spliced in between the raw
  // string pieces.
  return "format_version = 13\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id + "\"\nprepare = \"" + prep +
         "\"\n\n[[feature]]\nid = \"f\"\nname = \"Feat\"\ndefault_enabled = " + (enabled ? "true" : "false") +
         R"(

[[resource]]
feature = "f"
id = "extra"
label = "Extra file"
input_only = true

[[resource]]
feature = "f"
id = "source"
label = "Source file"
input_only = true
required = true

[[resource]]
feature = "f"
id = "out"
label = "Output"
required = true
size = 4
sha256 = ")" + kSha + R"("

[[resource]]
feature = "f"
id = "plain"
label = "Plain"

[[target]]
game_id = ")" + game + "\"\n";
}

class Prepare : public ::testing::Test {
 protected:
  Prepare() : dir_("prepare"), manager_(dir_.path() / "mods") { g_hashes = 0; }
  void add(const std::string& id, const std::string& text) {
    // The folder names repeat the manifest's id and version.
    test_files::write_file(manager_.root / "installed" / id / "1.0.0" / "manifest.toml", text);
    std::string why;
    // Each call scans again, so packages added earlier stay in view. A failed ASSERT in this
    // helper ends only the helper, not the calling test.
    ASSERT_TRUE(manager_.scan(&why)) << why;
    ASSERT_TRUE(manager_.scan_errors.empty()) << manager_.scan_errors.front();
  }
  // Turns the result into one string: empty on success, otherwise the error. The false argument
  // selects preparation; the last test of refusals passes true to select verification.
  std::string run(const std::function<bool(float, const std::string&)>& progress = {}) {
    std::string error;
    return manager_.prepare_resources("kdemo", "/discs/game.cue", "/imports", &error, false, progress)
               ? std::string()
               : error;
  }
  // Must be declared before manager_, whose root is built from this path.
  test_files::TempDir dir_;
  ModPackageManager manager_;
};

TEST_F(Prepare, UnregisteredPreparerFailsOnlyForEnabledMatchingPackages) {
  // Neither package may fail the run: the first has its feature disabled, the second is for
  // another game.
  add("off", manifest("off", "prep.none", false));
  add("other", manifest("other", "prep.none", true, "another"));
  EXPECT_EQ(run(), "");
  add("on", manifest("on", "prep.none", true));
  EXPECT_EQ(run(), "on: media preparer is not installed");
}

TEST_F(Prepare, InputsOutputsAndRefusals) {
  // Static, because the registered lambdas capture nothing and have to reach these values some
  // other way.
  static ModPrepareContext seen;
  static std::map<std::string, fs::path> answer;
  static bool called_verify = false;
  ASSERT_TRUE(mod_register_media_preparer(
      "prep.io",
      [](const ModPrepareContext& c, std::map<std::string, fs::path>& out, std::string&) {
        seen = c;
        out = answer;
        return true;
      },
      [](const ModPrepareContext&, std::map<std::string, fs::path>&, std::string& e) {
        called_verify = true;
        e = "cannot verify";
        return false;
      }));
  // The id is already taken, so this is refused and the preparer above keeps answering the runs
  // below.
  EXPECT_FALSE(mod_register_media_preparer("prep.io", [](auto&, auto&, auto&) { return true; }, {}))
      << "the first registration stays";
  EXPECT_FALSE(mod_register_media_preparer("Bad Id", [](auto&, auto&, auto&) { return true; }, {}));
  add("pkg", manifest("pkg", "prep.io", true));

  // The answer map is still empty, so a preparer that ran would have led to the omitted output
  // error. This message shows that required inputs are checked first.
  EXPECT_EQ(run(), "pkg: select Source file");
  std::string why;
  test_files::write_file(dir_.path() / "src.bin", "src");
  ASSERT_TRUE(manager_.set_feature_resource_path("pkg", "f", "source", dir_.path() / "src.bin", &why)) << why;
  // Taken after the input is chosen, so it is the state that a refused run must leave and the one
  // restored before the cancel test.
  const auto before = manager_.selections;

  // The first three answers contain a valid "out", so the extra entry alone causes the refusal: an
  // input, an unknown id, and an output without a digest. The fourth lacks the required output.
  struct Case {
    std::map<std::string, fs::path> outputs;
    const char* error;
  } refused[] = {
      {{{"out", "/o"}, {"source", "/s"}}, "preparer returned an undeclared or unverified output"},
      {{{"out", "/o"}, {"nope", "/n"}}, "preparer returned an undeclared or unverified output"},
      {{{"out", "/o"}, {"plain", "/p"}}, "preparer returned an undeclared or unverified output"},
      {{}, "pkg: preparer omitted Output"},
  };
  for (const Case& c : refused) {
    answer = c.outputs;
    EXPECT_EQ(run(), c.error);
    // The valid "out" is not kept either: outputs are stored all together or not at all.
    EXPECT_EQ(manager_.selections.at("pkg").features.at("f").resources.count("out"), 0u);
  }
  EXPECT_EQ(manager_.selections.at("pkg").features.at("f").resources, before.at("pkg").features.at("f").resources);

  answer = {{"out", dir_.path() / "made.bin"}};
  std::vector<std::string> reports;
  // A fraction of -1 accompanies both reports, which carry only a text. Returning true lets the
  // work go on.
  EXPECT_EQ(run([&](float fraction, const std::string& m) {
              EXPECT_EQ(fraction, -1.0f);
              reports.push_back(m);
              return true;
            }),
            "");
  EXPECT_EQ(reports, (std::vector<std::string>{"Preparing Feat", "Verifying prepared content"}));
  EXPECT_EQ(seen.feature, "f");
  EXPECT_EQ(seen.source_disc, "/discs/game.cue");
  EXPECT_EQ(seen.imports_dir, "/imports");
  EXPECT_EQ(seen.data_dir, dir_.path());
  ASSERT_EQ(seen.inputs.size(), 2u);
  EXPECT_EQ(seen.inputs.at("extra"), fs::path()) << "an optional input without a choice still arrives";
  EXPECT_EQ(seen.inputs.at("source"), dir_.path() / "src.bin");
  EXPECT_EQ(manager_.feature_resource_path("pkg", "f", "out"), dir_.path() / "made.bin");

  // A cancel at the final report keeps nothing.
  manager_.selections = before;
  // The preparer has already returned its outputs when this report is made, so they may be stored
  // only after the callback agrees.
  EXPECT_EQ(run([](float, const std::string& m) { return m != "Verifying prepared content"; }),
            "Preparation canceled.");
  EXPECT_EQ(manager_.selections.at("pkg").features.at("f").resources.count("out"), 0u);

  std::string error;
  // With true the second registered callback runs, and its message comes back with the package id
  // in front.
  EXPECT_FALSE(manager_.prepare_resources("kdemo", "", "/i", &error, true, {}));
  EXPECT_TRUE(called_verify);
  EXPECT_EQ(error, "pkg: cannot verify");
}

TEST_F(Prepare, DiscDigestNeeds) {
  // Two targets name the same game and only the second pins a digest, so the package matches any
  // disc of the game.
  add("plain", "format_version = 13\nid = \"plain\"\nversion = \"1.0.0\"\nname = \"p\"\n[[feature]]\nid = \"f\"\n"
               "name = \"F\"\ndefault_enabled = true\n[[target]]\ngame_id = \"kdemo\"\n"
               "[[target]]\ngame_id = \"kdemo\"\ndisc_sha256 = \"" + kSha + "\"\n");
  EXPECT_FALSE(manager_.needs_disc_digest("kdemo", "")) << "one matching target leaves the disc open";
  add("pinned", "format_version = 13\nid = \"pinned\"\nversion = \"1.0.0\"\nname = \"p\"\n[[feature]]\nid = \"f\"\n"
                "name = \"F\"\ndefault_enabled = true\n[[target]]\ngame_id = \"kdemo\"\ndisc_sha256 = \"" + kSha + "\"\n");
  // The package with a single, pinned target can be decided only by knowing the disc's digest. The
  // next check asks about a game that neither package targets.
  EXPECT_TRUE(manager_.needs_disc_digest("kdemo", ""));
  EXPECT_FALSE(manager_.needs_disc_digest("other", ""));
}

TEST(PrepareDirs, ImportsFolder) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  // Copied before the environment changes, since setenv and unsetenv may invalidate what getenv
  // returned. Afterwards the two pointers serve only as flags for whether a variable was set.
  const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  unsetenv("XDG_CACHE_HOME");
  setenv("HOME", "/h", 1);
  EXPECT_EQ(mod_imports_dir(), fs::path("/h/.cache/kestralon/imports"));
  setenv("XDG_CACHE_HOME", "/x", 1);
  // XDG_CACHE_HOME wins over HOME and takes the place of the whole "/h/.cache" part.
  EXPECT_EQ(mod_imports_dir(), fs::path("/x/kestralon/imports"));
  if (xdg) setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
  if (home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
}

TEST(PrepareSession, DiscIsHashedOncePerPathAndMountedDiscFollowsTheRoster) {
  test_files::TempDir dir("prepare-session");
  ModPackageManager::set_user_state_dir({});
  ModRuntimeHostLink link{};
  link.disc_content_sha256 = digest;
  mod_runtime_set_host_link(link);
  std::string why;
  ASSERT_TRUE(mod_runtime_initialize(dir.path() / "mods", "kdemo", 0x80100000u, "", why)) << why;
  // Cleared after initialization, so that only digests asked for by the preparation calls are
  // counted.
  g_hashes = 0;
  EXPECT_TRUE(mod_runtime_prepare_resources(dir.path() / "a.cue", &why)) << why;
  EXPECT_TRUE(mod_runtime_prepare_resources(dir.path() / "a.cue", &why)) << why;
  // The second call for the same path reused the digest; the new path below needs one more.
  EXPECT_EQ(g_hashes, 1);
  EXPECT_TRUE(mod_runtime_prepare_resources(dir.path() / "b.cue", &why)) << why;
  EXPECT_EQ(g_hashes, 2);

  RuntimeMods& s = state();
  // No roster resolver has been set yet, so the number is 0 and the path is the disc prepared
  // last.
  EXPECT_EQ(psx_mod_mounted_disc(), 0);
  EXPECT_EQ(mounted_disc_path(s), dir.path() / "b.cue");
  // A derived disc takes precedence over the stock disc it was made from.
  s.effective_disc = (dir.path() / "derived.bin").string();
  EXPECT_EQ(mounted_disc_path(s), dir.path() / "derived.bin");
  test_files::write_file(dir.path() / "b.cue", "x");
  // Static, because the resolver is a lambda without captures and the text behind its c_str() must
  // outlive the call.
  static std::string answer;
  // The extra "." spells the path of b.cue differently, yet it must still be recognized as the
  // stock disc.
  answer = (dir.path() / "." / "b.cue").string();
  mod_runtime_set_mounted_disc_resolver([] { return answer.c_str(); }, [] { return 2; });
  EXPECT_EQ(psx_mod_mounted_disc(), 2);
  EXPECT_EQ(mounted_disc_path(s), dir.path() / "derived.bin") << "the stock disc of a derived one reads the derived";
  // Another disc of the roster is not replaced by the derived one.
  answer = (dir.path() / "c.cue").string();
  EXPECT_EQ(mounted_disc_path(s), dir.path() / "c.cue");
  answer.clear();
  // An empty answer gives an empty path; neither the derived nor the stock disc fills in.
  EXPECT_EQ(mounted_disc_path(s), fs::path());
  // Cleared by hand because the state outlives this test.
  s.effective_disc.clear();
  mod_runtime_initialize(dir.path() / "none", "", 0, "", why);
  EXPECT_EQ(psx_mod_mounted_disc(), 0) << "a new session starts without a roster";
}

}  // namespace

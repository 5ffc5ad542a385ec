// The one-time move of an old settings.toml's enhancement keys into the
// selections of the built-in enhancement packages.
#include <gtest/gtest.h>

#include <string>

#include "mods/packages/mod_test_util.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using mod_test::feature;
using mod_test::manifest;

namespace {

// Installs five small packages shaped like the built-in enhancements, writes an old settings.toml,
// runs migrate_legacy_video_settings and reads the result back from the store. The old keys become
// entries in store_.selections, and state.toml appears when something was changed. A choice the
// user has already made outranks an old key, and a file that can't be read in full changes
// nothing. choice() builds the option text the packages are made of, and value() asks the store
// for the option's current value.
std::string choice(const std::string& feature_id, const std::string& id, const std::string& def,
                   const std::vector<std::string>& values) {
  std::string list;
  for (const std::string& v : values) list += (list.empty() ? "" : ", ") + ("{value = \"" + v + "\", label = \"" + v + "\"}");
  return "\n[[option]]\nfeature = \"" + feature_id + "\"\nid = \"" + id + "\"\nlabel = \"" + id +
         "\"\ntype = \"choice\"\ndefault = \"" + def + "\"\nchoice = [" + list + "]\n";
}

class LegacyVideo : public mod_test::Store {
 protected:
  void SetUp() override {
    put("psx.enhancement.image-filtering", "1.0.0",
        manifest("psx.enhancement.image-filtering", "1.0.0",
                 feature("image-filtering") + choice("image-filtering", "smoothing", "sharp", {"sharp", "smooth"}) +
                     choice("image-filtering", "dithering", "native", {"off", "native", "fine"}) +
                     choice("image-filtering", "texture_filtering", "nearest", {"nearest", "xbr"})));
    // The old key is a fraction and this option an integer from 1 to 100, so the migration has to
    // scale: 0.35 becomes 35.
    put("psx.enhancement.crt-filter", "1.0.0",
        manifest("psx.enhancement.crt-filter", "1.0.0",
                 feature("crt-filter") + choice("crt-filter", "scanlines", "off", {"off", "on"}) +
                     "\n[[option]]\nfeature = \"crt-filter\"\nid = \"scanline_strength\"\nlabel = \"S\"\ntype = \"integer\"\n"
                     "min = 1\nmax = 100\ndefault = 50\n"));
    put("psx.enhancement.internal-resolution", "1.0.0",
        manifest("psx.enhancement.internal-resolution", "1.0.0",
                 feature("internal-resolution") + choice("internal-resolution", "resolution", "1x", {"1x", "2x", "4x"})));
    // These are choices between the words "false" and "true", not boolean options, so the migrated
    // value is compared as text.
    put("psx.enhancement.pgxp", "1.0.0",
        manifest("psx.enhancement.pgxp", "1.0.0",
                 feature("pgxp") + choice("pgxp", "geometry", "false", {"false", "true"}) +
                     choice("pgxp", "perspective", "false", {"false", "true"})));
    // On by default, so reading it as off later proves that the old key was carried over.
    put("psx.feature.rewind", "1.0.0", manifest("psx.feature.rewind", "1.0.0", feature("rewind", true)));
    // Comes after all the packages are in place, so that the store knows them before a test
    // migrates.
    scan();
  }
  fs::path settings() const { return dir_.path() / "settings.toml"; }
  // Replaces the settings file at each call, but the store keeps its selections from call to call.
  bool migrate(const std::string& text, std::string* error = nullptr) {
    test_files::write_file(settings(), text);
    return migrate_legacy_video_settings(store_, settings(), error);
  }
  std::string value(const char* package, const char* f, const char* option) {
    return store_.feature_option_value(package, f, option);
  }
};

TEST_F(LegacyVideo, NothingToMigrate) {
  std::string error;
  // No settings file counts as success, and no state file is written for it.
  EXPECT_TRUE(migrate_legacy_video_settings(store_, settings(), &error));
  EXPECT_TRUE(store_.selections.empty());
  EXPECT_FALSE(fs::exists(root() / "state.toml"));
}

TEST_F(LegacyVideo, KeysBecomeSelections) {
  ASSERT_TRUE(migrate("[video]\nantialiasing = true\ndithering = \"scaled\"\nscanline_strength = 0.35\nscanlines = true\n"
                      "supersampling = 2\ngeometry_correction = false\nperspective_texturing = true\nrewind = false\n"
                      "[audio]\nspu_hq = true\n"));
  EXPECT_TRUE(store_.feature_enabled("psx.enhancement.image-filtering", "image-filtering"));
  EXPECT_EQ(value("psx.enhancement.image-filtering", "image-filtering", "smoothing"), "smooth");
  // The old word "scaled" is not among this option's values; it maps to "native".
  EXPECT_EQ(value("psx.enhancement.image-filtering", "image-filtering", "dithering"), "native");
  EXPECT_EQ(value("psx.enhancement.crt-filter", "crt-filter", "scanline_strength"), "35");
  EXPECT_EQ(value("psx.enhancement.crt-filter", "crt-filter", "scanlines"), "on");
  EXPECT_EQ(value("psx.enhancement.internal-resolution", "internal-resolution", "resolution"), "2x");
  // One true key out of the two is enough to switch the feature on; the false one is still stored
  // as "false".
  EXPECT_TRUE(store_.feature_enabled("psx.enhancement.pgxp", "pgxp"));
  EXPECT_EQ(value("psx.enhancement.pgxp", "pgxp", "geometry"), "false");
  EXPECT_EQ(value("psx.enhancement.pgxp", "pgxp", "perspective"), "true");
  EXPECT_FALSE(store_.feature_enabled("psx.feature.rewind", "rewind")) << "a chosen off";
  // enabled_set tells an off that was chosen from a feature that was left at its default.
  EXPECT_TRUE(store_.selections.at("psx.feature.rewind").features.at("rewind").enabled_set);
  EXPECT_FALSE(store_.selections.count("psx.enhancement.enhanced-audio")) << "not installed: skipped";
  EXPECT_TRUE(fs::exists(root() / "state.toml"));
}

TEST_F(LegacyVideo, EdgeValues) {
  // Zero strength means no visible lines, so it overrides scanlines = true. The number itself is
  // raised to 1, the option's minimum.
  ASSERT_TRUE(migrate("[video]\nscanline_strength = 0\nscanlines = true\n"));
  EXPECT_EQ(value("psx.enhancement.crt-filter", "crt-filter", "scanline_strength"), "1");
  EXPECT_EQ(value("psx.enhancement.crt-filter", "crt-filter", "scanlines"), "off");
  // Needed before each new migration, as a selection left by the last one would count as the
  // user's choice and win.
  store_.selections.clear();
  // 0.004 scales to 0.4, below the minimum, and is raised to 1 as well.
  ASSERT_TRUE(migrate("[video]\nscanline_strength = 0.004\n"));
  EXPECT_EQ(value("psx.enhancement.crt-filter", "crt-filter", "scanline_strength"), "1");
  store_.selections.clear();
  // A strength above 1 is dropped, not lowered to 100, and an unknown filter name is dropped too.
  // Neither fails the migration. Where both resolution keys are present, internal_resolution wins
  // over supersampling.
  ASSERT_TRUE(migrate("[video]\nscanline_strength = 1.5\ntexture_filtering = \"bogus\"\ninternal_resolution = \"4x\"\nsupersampling = 2\n"));
  EXPECT_FALSE(store_.selections.count("psx.enhancement.crt-filter"));
  EXPECT_FALSE(store_.selections.count("psx.enhancement.image-filtering")) << "its only value was refused";
  EXPECT_EQ(value("psx.enhancement.internal-resolution", "internal-resolution", "resolution"), "4x");
}

TEST_F(LegacyVideo, TheUsersChoiceWins) {
  // An explicit off. The old antialiasing key would otherwise switch this feature on.
  ASSERT_TRUE(store_.set_feature_enabled("psx.enhancement.image-filtering", "image-filtering", false));
  ASSERT_TRUE(migrate("[video]\nantialiasing = true\n"));
  EXPECT_FALSE(store_.feature_enabled("psx.enhancement.image-filtering", "image-filtering"));
  EXPECT_FALSE(fs::exists(root() / "state.toml")) << "nothing changed, nothing saved";
}

TEST_F(LegacyVideo, FailuresChangeNothing) {
  std::string error;
  // The first key is good and the second is not, so the empty selections show that nothing is kept
  // from a file that fails halfway.
  EXPECT_FALSE(migrate("[video]\nantialiasing = true\nscanline_strength = \"strong\"\n", &error));
  // "stod" is the text of the exception libstdc++ throws when std::stod finds no number; another
  // standard library may word it differently.
  EXPECT_EQ(error, "legacy video settings: stod");
  EXPECT_TRUE(store_.selections.empty());
  EXPECT_FALSE(migrate("[video\n", &error));
  // The rest of the message is the TOML parser's own, so just the prefix is checked.
  EXPECT_EQ(error.rfind("legacy video settings: ", 0), 0u);
  EXPECT_TRUE(store_.selections.empty());
}

}  // namespace

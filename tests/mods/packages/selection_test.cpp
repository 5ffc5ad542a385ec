// Feature state, versions and constraints, the selection setters and
// queries, and the effective selections (disables and cross-package feature
// requirements).
#include <gtest/gtest.h>

#include <string>

#include "mods/packages/mod_test_util.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using mod_test::feature;
using mod_test::manifest;

namespace {

TEST(ModVersions, OrderAndConstraints) {
  // Parts compare as numbers, so 2 is below 10, where a text comparison would put "1.2.0" last.
  EXPECT_LT(compare_semver("1.2.0", "1.10.0"), 0);
  EXPECT_LT(compare_semver("1.0.0-beta", "1.0.0"), 0);
  // The pre-release part compares as text here: '1' sorts before '9', so rc10 comes below rc9.
  EXPECT_LT(compare_semver("1.0.0-rc10", "1.0.0-rc9"), 0);
  EXPECT_EQ(compare_semver("01.0.0", "1.0.0"), 0);
  EXPECT_GT(compare_semver("1.0", "0.9"), 0) << "unparsable: byte order";
  struct Case {
    const char* version;
    const char* constraint;
    bool ok;
  };
  // A caret accepts the given version and later ones within the same major number. ^0.2.0 follows
  // the same rule and takes 0.9.1; there is no narrower range for major 0. An empty constraint or
  // "*" accepts the version, a bare one means equality, and a space after the caret makes the
  // constraint fail. 1.0.0-beta is below 1.0.0 and so misses >=1.0.0.
  const Case cases[] = {
      {"1.4.0", "^1.2.0", true},   {"2.0.0", "^1.2.0", false},  {"1.1.9", "^1.2.0", false},
      {"0.9.1", "^0.2.0", true},   {"1.0.0-beta", ">=1.0.0", false}, {"1.0", "1.0", true},
      {"1.0", ">=0.9", true},      {"1.0.0", "", true},          {"1.0.0", "*", true},
      {"1.0.0", "<1.0.1", true},   {"1.0.0", "<=1.0.0", true},   {"1.0.0", ">1.0.0", false},
      {"1.2.0", "^ 1.2.0", false}, {"1.0.0", "1.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(version_satisfies(c.version, c.constraint), c.ok) << c.version << " " << c.constraint;
}

// Each test gets its own temporary mods root and a store without selections. The setters are used
// where their checks matter; selections and catalog are edited directly to reach states that the
// setters or the manifest reader would not produce.
class Selections : public mod_test::Store {};

// The defaults 1, 4, 4 satisfy a nondecreasing order, with the equal pair showing that neighbours
// may match. The labels differ from the ids so that error texts reveal which of the two they use.
const std::string kLevels =
    "\n[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"First\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 1\n"
    "\n[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"Second\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 4\n"
    "\n[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"Third\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 4\n";

TEST_F(Selections, FeatureStateAndValues) {
  // Declares no [[feature]] table. Queries reach such a package through a feature called "legacy",
  // which in this test is the package id as well.
  put("legacy", "1.0.0", manifest("legacy", "1.0.0", "\n[[option]]\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"));
  put("feat", "1.0.0", manifest("feat", "1.0.0", feature("on", true) + feature("off") +
                                                      "\n[[option]]\nfeature = \"off\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"));
  put("feat", "1.10.0", manifest("feat", "1.10.0", feature("on", true) + feature("off")));
  put("feat", "1.2.0", manifest("feat", "1.2.0", feature("on", true) + feature("off")));
  scan();
  EXPECT_EQ(store_.selected_package("feat")->version, "1.10.0") << "semantic, not text order";
  EXPECT_TRUE(store_.feature_enabled("feat", "on"));
  // A package without features stays off until set_enabled switches it on as a whole.
  EXPECT_FALSE(store_.feature_enabled("legacy", "legacy"));
  ASSERT_TRUE(store_.set_enabled("legacy", true));
  EXPECT_TRUE(store_.feature_enabled("legacy", "legacy"));
  EXPECT_EQ(store_.feature_option_value("legacy", "legacy", "o"), "false");
  std::string error;
  // The two switches do not overlap: set_enabled refuses a package with features, and
  // set_feature_enabled refuses one without them.
  EXPECT_FALSE(store_.set_enabled("feat", true, &error));
  EXPECT_EQ(error, "feature-style packages must be enabled per feature");
  EXPECT_FALSE(store_.set_feature_enabled("legacy", "legacy", true, &error));
  EXPECT_EQ(error, "unknown package feature");
  EXPECT_FALSE(store_.set_enabled("none", true, &error));
  EXPECT_EQ(error, "package is not installed");

  // A chosen version that is not installed: the package counts as absent.
  EXPECT_FALSE(store_.select_version("feat", "2.0.0", &error));
  EXPECT_EQ(error, "package version is not installed");
  EXPECT_FALSE(store_.select_version("feat", "", &error));
  // A pinned version that is missing does not fall back to 1.10.0. The lookup gives null, features
  // count as off even when on by default, and option values come back empty, so callers must
  // expect null from selected_package.
  store_.selections["feat"].version = "2.0.0";
  EXPECT_EQ(store_.selected_package("feat"), nullptr);
  EXPECT_FALSE(store_.feature_enabled("feat", "on"));
  EXPECT_EQ(store_.feature_option_value("feat", "off", "o"), "");
  // Only 1.0.0 declares the option `o`. Its manifest gives no default, and a boolean then reads as
  // "false".
  ASSERT_TRUE(store_.select_version("feat", "1.0.0"));
  EXPECT_EQ(store_.feature_option_value("feat", "off", "o"), "false");
  ASSERT_TRUE(store_.set_feature_option("feat", "off", "o", "true"));
  EXPECT_FALSE(store_.feature_enabled("feat", "off")) << "a value alone does not choose the state";
  EXPECT_FALSE(store_.set_feature_option("feat", "off", "o", "yes", &error));
  EXPECT_EQ(error, "invalid feature option value");
  // A stored empty value hides the default.
  store_.selections["feat"].features["off"].values["o"] = "";
  EXPECT_EQ(store_.feature_option_value("feat", "off", "o"), "");
  const ModPackage& p = *store_.selected_package("feat");
  // Conditions compare against the effective value. The stored empty string counts as that value,
  // so a condition asking for "" matches although the default is "false".
  EXPECT_TRUE(conditions_match(p, store_.selections["feat"], "off", {{"o", ""}}));
  // An option the package does not declare yields an empty string and no error.
  EXPECT_EQ(effective_option_value(p, ModSelection{}, "off", "unknown"), "");
}

TEST_F(Selections, ConstraintsAndRequirementsInsideAPackage) {
  const std::string g = "\n[[option]]\nfeature = \"g\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"a\"\n"
                        "choice = [{value = \"a\", label = \"A\"}, {value = \"b\", label = \"B\"}]\n";
  // The requirements form a chain: e needs f, f needs g with mode set to b, and g needs h. All
  // four features start off and mode starts at a.
  put("p", "1.0.0",
      manifest("p", "1.0.0",
               feature("f") + feature("g") + feature("h") + feature("e") + kLevels + g +
                   "\n[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\ndirection = \"nondecreasing\"\n"
                   "options = [\"a\", \"b\", \"c\"]\n"
                   "\n[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n"
                   "requires_option = \"mode\"\nrequires_value = \"b\"\n"
                   "\n[[constraint]]\nfeature = \"g\"\nkind = \"requires_feature\"\nrequires_feature = \"h\"\n"
                   "\n[[constraint]]\nfeature = \"e\"\nkind = \"requires_feature\"\nrequires_feature = \"f\"\n"));
  scan();
  std::string error;
  // Switching on e pulls in the whole chain and also sets g's mode to b, because f asks for that
  // value and not just for the feature.
  ASSERT_TRUE(store_.set_feature_enabled("p", "e", true, &error)) << error;
  for (const char* f : {"e", "f", "g", "h"}) EXPECT_TRUE(store_.feature_enabled("p", f)) << f;
  EXPECT_EQ(store_.feature_option_value("p", "g", "mode"), "b");
  // 5 would exceed b's 4. f is enabled at this point, so the setter checks its constraints and
  // refuses, naming the options by their labels.
  EXPECT_FALSE(store_.set_feature_option("p", "f", "a", "5", &error));
  EXPECT_EQ(error, "p/f: First must be less than or equal to Second");
  // Changing what f requires switches f, and e after it, off.
  ASSERT_TRUE(store_.set_feature_option("p", "g", "mode", "a", &error)) << error;
  EXPECT_FALSE(store_.feature_enabled("p", "f"));
  EXPECT_FALSE(store_.feature_enabled("p", "e"));
  // g depends on h alone, so it keeps running. Features are switched off only along the path of
  // those that need what changed.
  EXPECT_TRUE(store_.feature_enabled("p", "g"));
  // f can be switched on again although mode was left at a. Removing h then takes g down, and
  // losing g takes f down, so the effect passes through two steps.
  ASSERT_TRUE(store_.set_feature_enabled("p", "f", true));
  ASSERT_TRUE(store_.set_feature_enabled("p", "h", false));
  EXPECT_FALSE(store_.feature_enabled("p", "g"));
  EXPECT_FALSE(store_.feature_enabled("p", "f"));
  // The package check reports the first failing constraint with the labels.
  ModSelection s;
  // Built by hand, since the setter would refuse c below b. 4 <= 4 holds for the first pair and 4
  // <= 2 fails for the second, which is why the message names Second and Third. Neither check
  // touches the store: they judge the selection they are given.
  s.features["f"] = ModFeatureSelection{true, true, {{"a", "4"}, {"b", "4"}, {"c", "2"}}, {}};
  std::string feature_out, message;
  const ModPackage& p = *store_.selected_package("p");
  EXPECT_FALSE(runtime_constraint_satisfied(p, s, p.constraints[0], &message));
  EXPECT_EQ(message, "Second must be less than or equal to Third");
  EXPECT_FALSE(package_constraints_satisfied(p, s, &feature_out, &message));
  EXPECT_EQ(feature_out, "f");
}

TEST_F(Selections, InvalidFeatureRequirementIsRefused) {
  put("p", "1.0.0", manifest("p", "1.0.0", feature("f") + feature("g") +
                                               "\n[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n"));
  scan();
  // A requirement on a feature the stripped package no longer has.
  store_.catalog.at("p").at("1.0.0").features.pop_back();
  std::string error;
  // g was the last feature, so pop_back removed exactly the one that f requires. The refusal must
  // leave f off and not half switched on.
  EXPECT_FALSE(store_.set_feature_enabled("p", "f", true, &error));
  EXPECT_EQ(error, "f: has an invalid feature requirement");
  EXPECT_FALSE(store_.feature_enabled("p", "f"));
}

TEST_F(Selections, Disables) {
  // a disables b, and b disables e as well as a package that is not installed. All three installed
  // packages are on by default, so the outcome rests on suppression alone; the absent id produces
  // no message.
  put("a", "1.0.0", "disables = [\"b\"]\n" + manifest("a", "1.0.0", feature("f", true)));
  put("b", "1.0.0", "disables = [\"e\", \"missing\"]\n" + manifest("b", "1.0.0", feature("f", true) + feature("g", true)));
  put("e", "1.0.0", manifest("e", "1.0.0", feature("f", true)));
  scan();
  std::vector<std::string> messages;
  // The three output pointers are optional, and null skips that part of the report.
  const auto effective = store_.effective_selections(nullptr, nullptr, &messages);
  EXPECT_TRUE(messages.empty());
  const ModPackage& b = *store_.selected_package("b");
  EXPECT_FALSE(has_enabled_feature(b, effective.at("b")));
  // Suppression records an explicit off state for each feature. Without the set flag, g's default
  // of on would bring the package back.
  EXPECT_TRUE(effective.at("b").features.at("g").enabled_set);
  // A package missing from the result follows its defaults, so e counts as on if it has no entry
  // or if its entry has an enabled feature.
  EXPECT_FALSE(effective.count("e") && !has_enabled_feature(*store_.selected_package("e"), effective.at("e")))
      << "b's own suppression does not count while b is suppressed";
  EXPECT_FALSE(store_.selections.count("b")) << "the stored selections stay as they were";
  std::string error;
  EXPECT_FALSE(store_.set_feature_enabled("b", "f", true, &error));
  // The message uses the manifest names, "b name" and "a name", and not the ids.
  EXPECT_EQ(error, "b name is disabled by a name");
  EXPECT_TRUE(store_.selections.count("b")) << "the selection was made before the refusal";

  // Switching a feature on switches the packages it disables off.
  ASSERT_TRUE(store_.set_feature_enabled("a", "f", false));
  ASSERT_TRUE(store_.set_feature_enabled("b", "g", true));
  EXPECT_FALSE(store_.feature_enabled("e", "f"));
  // Unlike effective_selections, which works on a copy, the setter writes the change to the stored
  // selection of the disabled package, e here.
  EXPECT_FALSE(store_.selections.at("e").enabled);
}

TEST_F(Selections, CyclicSuppression) {
  put("a", "1.0.0", "disables = [\"b\"]\n" + manifest("a", "1.0.0", feature("f", true)));
  put("b", "1.0.0", "disables = [\"a\"]\n" + manifest("b", "1.0.0", feature("f", true)));
  scan();
  std::vector<std::string> messages;
  const auto effective = store_.effective_selections(nullptr, nullptr, &messages);
  // The cycle is reported once and settled in favour of a: the check on a says it was not
  // suppressed, while b ends with no enabled feature.
  EXPECT_EQ(messages, (std::vector<std::string>{"cyclic package suppression: a"}));
  EXPECT_FALSE(effective.count("a") && !has_enabled_feature(*store_.selected_package("a"), effective.at("a")));
  EXPECT_FALSE(has_enabled_feature(*store_.selected_package("b"), effective.at("b")));
}

TEST_F(Selections, CrossPackageRequirements) {
  // The requirement carries a condition on q, which defaults to true, so it applies until q is
  // changed.
  const std::string need = "\n[[option]]\nfeature = \"f\"\nid = \"q\"\nlabel = \"Q\"\ntype = \"boolean\"\ndefault = \"true\"\n"
                           "\n[[requirement]]\nfeature = \"f\"\npackage = \"t\"\nrequires_feature = \"g\"\nwhen = {q = \"true\"}\n";
  put("p", "1.0.0", manifest("p", "1.0.0", feature("f", true) + need));
  // g needs h in its own package and k in package u. Everything in t and u is off by default, so
  // whatever ends up on there was brought in by p/f.
  put("t", "1.0.0", manifest("t", "1.0.0", feature("g") + feature("h") +
                                               "\n[[constraint]]\nfeature = \"g\"\nkind = \"requires_feature\"\nrequires_feature = \"h\"\n" +
                                               "\n[[requirement]]\nfeature = \"g\"\npackage = \"u\"\nrequires_feature = \"k\"\n"));
  put("u", "1.0.0", manifest("u", "1.0.0", feature("k")));
  scan();
  std::vector<ModResolution::ImplicitFeature> implicit;
  std::vector<ModResolution::Diagnostic> diagnostics;
  std::vector<std::string> messages;
  auto effective = store_.effective_selections(&implicit, &diagnostics, &messages);
  EXPECT_TRUE(messages.empty()) << messages[0];
  // The list holds features pulled in across packages, each with the feature that asked for it.
  // t/g comes from p/f and u/k follows from t/g; h is switched on as well but, being required
  // inside t, is not listed.
  ASSERT_EQ(implicit.size(), 2u);
  EXPECT_EQ(implicit[0].package + "/" + implicit[0].feature + "<" + implicit[0].required_by_package + "/" +
                implicit[0].required_by_feature,
            "t/g<p/f");
  EXPECT_EQ(implicit[1].package + "/" + implicit[1].feature, "u/k");
  EXPECT_TRUE(effective.at("t").features.at("h").enabled) << "with g's own requirements";
  EXPECT_TRUE(store_.feature_implicitly_enabled("t", "g"));
  EXPECT_FALSE(store_.feature_implicitly_enabled("p", "f")) << "on by choice";

  // The condition no longer holds: nothing happens.
  ASSERT_TRUE(store_.set_feature_option("p", "f", "q", "false"));
  // Cleared before the call, so an empty list afterwards shows that this call added nothing.
  implicit.clear();
  store_.effective_selections(&implicit, nullptr, nullptr);
  EXPECT_TRUE(implicit.empty());
  ASSERT_TRUE(store_.set_feature_option("p", "f", "q", "true"));

  // A version range the installed package does not meet.
  store_.catalog.at("p").at("1.0.0").requirements[0].version = ">=2.0.0";
  diagnostics.clear();
  messages.clear();
  store_.effective_selections(nullptr, &diagnostics, &messages);
  // t is installed as 1.0.0, below the required 2.0.0. The diagnostic carries the location, and
  // the message list repeats the same text for callers that want only strings.
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].message, "p/f requires t/g, but t 1.0.0 does not satisfy >=2.0.0");
  EXPECT_EQ(diagnostics[0].location, "requirement:t/g");
  EXPECT_EQ(messages, std::vector<std::string>{diagnostics[0].message});
  // Not installed, and disabled by an active mod.
  store_.catalog.at("p").at("1.0.0").requirements[0].version = "*";
  store_.catalog.at("p").at("1.0.0").requirements[0].package = "absent";
  // The range is back to "*", so the absent package is the only thing left to report.
  diagnostics.clear();
  store_.effective_selections(nullptr, &diagnostics, nullptr);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].message, "p/f requires absent/g, but package absent is not in this build's mod catalog");
}

TEST_F(Selections, RequirementBlockedByWhatTheDependencyDisables) {
  put("p", "1.0.0", manifest("p", "1.0.0", feature("f", true) +
                                               "\n[[requirement]]\nfeature = \"f\"\npackage = \"t\"\nrequires_feature = \"g\"\n"));
  // t is off by default and would disable d, which is on. Meeting p's requirement would therefore
  // switch off a package that is active in its own right.
  put("t", "1.0.0", "disables = [\"d\"]\n" + manifest("t", "1.0.0", feature("g")));
  put("d", "1.0.0", manifest("d", "1.0.0", feature("x", true)));
  scan();
  std::vector<ModResolution::Diagnostic> diagnostics;
  const auto effective = store_.effective_selections(nullptr, &diagnostics, nullptr);
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].message, "p/f requires t/g, but the dependency would disable active package d");
  // The refused dependency leaves no entry behind, so t is not partly enabled in the result.
  EXPECT_FALSE(effective.count("t"));
}

TEST_F(Selections, ResourcesAndSharedSources) {
  // `pack` is a folder with a default inside the package, `rom` has no default and takes a file,
  // and the default of `out` is a symlink to a folder outside the package.
  const std::string res = "\n[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\ndefault = \"assets\"\n"
                          "\n[[resource]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"ROM\"\n"
                          "\n[[resource]]\nfeature = \"f\"\nid = \"out\"\nlabel = \"Out\"\nformat = \"folder\"\ndefault = \"link\"\n";
  const fs::path dir = put("p", "1.0.0", manifest("p", "1.0.0", feature("f", true) + res));
  fs::create_directories(dir / "assets");
  fs::create_directories(dir_.path() / "elsewhere");
  fs::create_directory_symlink(dir_.path() / "elsewhere", dir / "link");
  scan();
  // A default is resolved against the package's version folder. The link does sit in that folder,
  // but it leads elsewhere, so `out` yields an empty path, just as `rom` does for want of a
  // default.
  EXPECT_EQ(store_.feature_resource_path("p", "f", "pack"), dir / "assets");
  EXPECT_EQ(store_.feature_resource_path("p", "f", "out"), fs::path()) << "a default that leaves through a link";
  EXPECT_EQ(store_.feature_resource_path("p", "f", "rom"), fs::path());
  std::string error;
  // The kind of path must match the declared format: a folder resource refuses a file, and a file
  // resource refuses a folder.
  EXPECT_FALSE(store_.set_feature_resource_path("p", "f", "pack", dir / "manifest.toml", &error));
  EXPECT_EQ(error, "selected resource path is not a directory");
  EXPECT_FALSE(store_.set_feature_resource_path("p", "f", "rom", dir / "assets", &error));
  EXPECT_EQ(error, "selected resource path is not a file");
  // manifest.toml serves as a regular file that is sure to exist; its contents play no part.
  ASSERT_TRUE(store_.set_feature_resource_path("p", "f", "rom", dir / "manifest.toml", &error)) << error;
  EXPECT_EQ(store_.feature_resource_path("p", "f", "rom"), dir / "manifest.toml");
  EXPECT_TRUE(store_.feature_resource_active("p", "f", "rom"));

  // Generated defaults stay under the mods root.
  for (const char* bad : {"../x", "./x", "a/", "/abs"})
    EXPECT_FALSE(store_.set_generated_feature_resource_default("p", "f", "rom", bad, &error)) << bad;
  // The path is relative to the mods root and not to the package folder, and is returned as
  // absolute. The folder is never created in this test, so it need not exist when the default is
  // set. "./x" and "a/" above stay inside the root and are refused all the same, so the path must
  // already be in plain form.
  ASSERT_TRUE(store_.set_generated_feature_resource_default("p", "f", "rom", fs::path("texture-packs") / "kdemo", &error));
  EXPECT_EQ(store_.generated_resource_default("p", "f", "rom"), fs::absolute(root() / "texture-packs" / "kdemo"));
}

}  // namespace

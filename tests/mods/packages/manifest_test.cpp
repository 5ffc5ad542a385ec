// The value tests and the manifest reader: every section, its format gates
// and its refusals, in the order the reader tests them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/psx_sha256.h"
#include "mods/packages/mod_test_util.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using mod_test::feature;
using mod_test::manifest;

namespace {

// Tests two layers: the small value parsers for ids, versions, numbers, hex and options, then
// read_manifest on whole texts. The Manifest fixture writes a text into a package folder, reads it
// into package_ and returns the message without its path; run_cases does this for a table of
// texts. mod_test::manifest gives a valid base that a case then spoils or extends. Where a text
// breaks two rules, the expected message also fixes which rule is tested first. One test goes on
// to resolve the package and looks at the bytes that would be written.
TEST(ModValues, Ids) {
  EXPECT_TRUE(valid_id("a.b"));
  EXPECT_TRUE(valid_id("psx.enhancement_x-1"));
  // 96 characters is the longest id; the list below has one of 97.
  EXPECT_TRUE(valid_id(std::string(96, 'a')));
  // Dots may not start or end an id, and capitals, slashes and spaces are not allowed anywhere in
  // it.
  for (const std::string& bad : {std::string(".a"), std::string("a."), std::string("aB"), std::string(97, 'a'),
                                std::string(""), std::string("a/b"), std::string("a b")})
    EXPECT_FALSE(valid_id(bad)) << bad;
  EXPECT_TRUE(valid_sha256(std::string(64, 'a')));
  // Digests are accepted in lower case alone, so equal digests are equal strings.
  EXPECT_FALSE(valid_sha256(std::string(64, 'A')));
  EXPECT_FALSE(valid_sha256(std::string(63, 'a')));
}

TEST(ModValues, SemanticVersions) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Looser than the Semantic Versioning standard in some places: leading zeros, a bare trailing
  // "-" and a trailing "." all pass. Stricter in another: build metadata after "+" is refused. A
  // pre-release holding "/" or ".." is refused, as such a version could leave its folder when used
  // in a path. A number too large for its type makes the version invalid and does not wrap.
  const Case cases[] = {
      {"1.2.3", true},        {"1.2.3-", true},      {"01.2.3", true},     {"1.2.3.", true},
      {"1.2.3-rc.1", true},   {"1.2.3-RC-2", true},  {"1.2", false},       {"1.2.3.4", false},
      {"1.2.3+build", false}, {"-1.2.3", false},     {"1..3", false},      {"1.2.x", false},
      {"1.0.0-x/../..", false}, {"1.0.0-a..b", false}, {"1.0.0-a b", false}, {"99999999999999999999.0.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_semver(c.text).valid, c.valid) << c.text;
  const SemVer v = parse_semver("01.20.3-rc.1");
  // The leading zero is dropped from the value: "01" is 1.
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 20);
  EXPECT_EQ(v.patch, 3);
  EXPECT_EQ(v.prerelease, "rc.1");
}

TEST(ModValues, CanonicalIntegersAndHex) {
  int64_t v = 0;
  // Canonical means one spelling for each number, which rules out a plus sign, leading zeros, "-0"
  // and surrounding spaces.
  EXPECT_TRUE(parse_canonical_int64("-42", v));
  EXPECT_EQ(v, -42);
  // The largest int64 value. The list below has the number one above it, which must fail and not
  // wrap.
  EXPECT_TRUE(parse_canonical_int64("9223372036854775807", v));
  for (const char* bad : {"+1", "01", "-0", " 1", "1 ", "", "9223372036854775808", "1x"})
    EXPECT_FALSE(parse_canonical_int64(bad, v)) << bad;
  std::vector<uint8_t> bytes;
  // Spaces, underscores and tabs between digits are skipped, and both letter cases are read.
  ASSERT_TRUE(parse_hex_bytes("0a FF_1b\t2C", bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x0a, 0xff, 0x1b, 0x2c}));
  // Empty text is valid hex for no bytes, so a caller that needs at least one byte has to test for
  // that itself, as the patch reader does.
  EXPECT_TRUE(parse_hex_bytes("", bytes));
  EXPECT_TRUE(bytes.empty());
  // Three digits leave half a byte over.
  EXPECT_FALSE(parse_hex_bytes("abc", bytes));
  EXPECT_FALSE(parse_hex_bytes("0x12", bytes));
  EXPECT_FALSE(parse_hex_bytes("0g", bytes));
}

TEST(ModValues, OptionValues) {
  // With step 3 from 0, the selectable values are 0, 3, 6 and 9. 10 lies inside the bounds and is
  // still refused.
  ModOption integer;
  integer.type = ModOptionType::integer;
  integer.min = 0;
  integer.max = 10;
  integer.step = 3;
  ModOption decimal;
  decimal.type = ModOptionType::decimal;
  decimal.min = 0;
  decimal.max = 4;
  // A binding is a comma-separated list. Three entries pass and four do not, even if each is
  // "none"; an empty entry, such as the one after a trailing comma, is refused. Keys run from 1 to
  // 511 in canonical form, and mouse button 5 passes where 6 fails.
  ModOption binding;
  binding.type = ModOptionType::binding;
  // Copied before allow_wheel is set, so binding goes on refusing the wheel that wheel accepts.
  ModOption wheel = binding;
  wheel.allow_wheel = true;
  ModOption choice;
  choice.type = ModOptionType::choice;
  choice.choices = {{"a", "A"}, {"b", "B"}};
  struct Case {
    const ModOption* option;
    const char* value;
    bool valid;
  };
  // Decimals may use an exponent, but need a digit before the point, and "nan" is refused although
  // number parsers often take it. Choices are compared with case, so "B" is not "b".
  const Case cases[] = {
      {&integer, "9", true},        {&integer, "10", false},       {&integer, "3", true},
      {&integer, "-3", false},      {&integer, "03", false},       {&decimal, "2.5", true},
      {&decimal, "1e0", true},      {&decimal, "4", true},         {&decimal, "4.5", false},
      {&decimal, "-1", false},      {&decimal, ".5", false},       {&decimal, "default", false},
      {&decimal, "nan", false},     {&binding, "none", true},      {&binding, "key:1,key:511,mouse:5", true},
      {&binding, "key:0", false},   {&binding, "key:512", false},  {&binding, "key:07", false},
      {&binding, "mouse:6", false}, {&binding, "wheel:up", false}, {&wheel, "wheel:up,wheel:down", true},
      {&binding, "", false},        {&binding, "none,", false},    {&binding, "none,none,none,none", false},
      {&binding, "none,none", true}, {&choice, "b", true},         {&choice, "B", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid_option_value(*c.option, c.value), c.valid) << c.value;
  // The word "default" is not a number; it becomes valid once it is the option's own default.
  decimal.default_value = "default";
  EXPECT_TRUE(valid_option_value(decimal, "default"));
  // A step of zero makes each value invalid, even the minimum, so no remainder by zero is taken.
  integer.step = 0;
  EXPECT_FALSE(valid_option_value(integer, "0"));
}

TEST(ModValues, RecordDefaultsAndLookups) {
  // These are the values a package has when its manifest leaves the keys out.
  const ModPackage p;
  EXPECT_EQ(p.resolver, "declarative");
  EXPECT_EQ(p.save_compatibility, "shared");
  EXPECT_EQ(p.channel, ModChannel::stable);
  EXPECT_EQ(p.origin, ModPackageOrigin::installed);
  // A number outside the enum gets a name as well, that of the stable channel.
  EXPECT_STREQ(mod_channel_name(static_cast<ModChannel>(7)), "stable");
  ModChannel c = ModChannel::developer;
  // Names are compared with case. On failure the output keeps its earlier value, so a caller may
  // preset its fallback.
  EXPECT_FALSE(mod_channel_from_name("Stable", c));
  EXPECT_EQ(c, ModChannel::developer);
  ModPackage q;
  q.options.push_back(ModOption{});
  q.options.back().feature = "f";
  q.options.back().id = "o";
  EXPECT_NE(find_option(q, "f", "o"), nullptr);
  // Both the feature and the id must match, as two features may each have an option with the same
  // id.
  EXPECT_EQ(find_option(q, "g", "o"), nullptr);
}

// ---- The reader -------------------------------------------------------------------------

class Manifest : public ::testing::Test {
 public:
  Manifest() : dir_("manifest") {}
  // The package sits one level below the temporary folder, so a test can place files beside it and
  // check that they are out of reach.
  fs::path path() const { return dir_.path() / "pkg" / "manifest.toml"; }
  // The reader's message without the path prefix; empty when it read.
  std::string read(const std::string& text) {
    test_files::write_file(path(), text);
    // A fresh record for each read, so nothing from an earlier case can make a later one look
    // right.
    package_ = ModPackage{};
    std::string error;
    if (ModPackageManager::read_manifest(path(), package_, &error)) return {};
    const std::string prefix = path().string() + ": ";
    // Checked before the prefix is cut off, since cutting a message of another shape would hide
    // what went wrong.
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    return error.substr(prefix.size());
  }
  void put(const std::string& rel, const std::string& bytes) { test_files::write_file(dir_.path() / "pkg" / rel, bytes); }

  test_files::TempDir dir_;
  ModPackage package_;
};

// Gives lower-case hex, the form valid_sha256 asks for.
std::string sha256_of(const std::string& bytes) {
  uint8_t d[32];
  psx_sha256_compute(bytes.data(), bytes.size(), d);
  return hex_bytes(std::vector<uint8_t>(d, d + 32));
}

// One manifest text and its outcome. error is compared whole, except that "*" accepts any refusal;
// what just labels the case in a failure.
struct ReadCase {
  const char* what;
  std::string text;
  std::string error;  // empty: reads
};

// Runs the cases in order through the same fixture, so package_ holds the last one afterwards. A
// failed case does not stop those after it.
void run_cases(Manifest& m, const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) {
    const std::string got = m.read(c.text);
    if (c.error == "*") EXPECT_FALSE(got.empty()) << c.what;  // the TOML library's own words
    else EXPECT_EQ(got, c.error) << c.what;
  }
}

TEST_F(Manifest, PackageKeys) {
  // Used below together with format 14: the message is about the link, so author links are read
  // before the format number is judged.
  const std::string link = "\n[[author_link]]\nname = \"home\"\nurl = \"ftp://x\"\n";
  // Formats 1 to 13 are the range, with 0 and 14 refused on either side. Extra keys go in front of
  // the manifest text because a TOML key written after a table header belongs to that table.
  // "disables" is refused in format 10 even when it is an empty list, so the gate looks at the
  // key's presence and not at its contents. A key of the wrong type can count as absent: prepare =
  // 5 passes where a string would meet the format gate.
  run_cases(*this, {
      {"format 0", manifest("p", "1.0.0", "", 0), "unsupported format_version"},
      {"format 14", manifest("p", "1.0.0", "", 14), "unsupported format_version"},
      {"author links first", manifest("p", "1.0.0", link, 14), "author link URL must use http or https"},
      {"duplicate link", manifest("p", "1.0.0", "\n[[author_link]]\nname = \"a\"\nurl = \"https://x\"\n"
                                                "[[author_link]]\nname = \"a\"\nurl = \"https://y\"\n"),
       "empty or duplicate author link name"},
      {"version 1.2", manifest("p", "1.2", ""), "invalid semantic version"},
      {"version with build", manifest("p", "1.2.3+build", ""), "invalid semantic version"},
      {"version leaving its folder", manifest("p", "1.0.0-x/../..", ""), "invalid semantic version"},
      {"leading zero", manifest("p", "01.2.3", ""), ""},
      {"pre-release", manifest("p", "1.2.3-rc.1", ""), ""},
      {"id", manifest("P", "1.0.0", ""), "invalid package id"},
      {"empty name", "format_version = 1\nid = \"p\"\nversion = \"1.0.0\"\nname = \"\"\n[[target]]\ngame_id = \"g\"\n",
       "package name is empty"},
      {"resolver", "resolver = \"lua\"\n" + manifest("p", "1.0.0", ""), "resolver must be declarative or builtin:<id>"},
      {"builtin without id", "resolver = \"builtin:\"\n" + manifest("p", "1.0.0", ""), ""},
      {"save scope", "save_compatibility = \"x\"\n" + manifest("p", "1.0.0", ""),
       "save_compatibility must be shared or isolated"},
      {"channel", "channel = \"Beta\"\n" + manifest("p", "1.0.0", ""), "channel must be stable, experimental or developer"},
      {"source url", "source_url = \"file:///x\"\n" + manifest("p", "1.0.0", ""), "source URL must use http or https"},
      {"prepare below 9", "prepare = \"prep\"\n" + manifest("p", "1.0.0", "", 8),
       "media preparation requires format_version 9 and a valid provider id"},
      {"prepare as a number is absent", "prepare = 5\n" + manifest("p", "1.0.0", "", 1), ""},
      {"no target", "format_version = 1\nid = \"p\"\nversion = \"1.0.0\"\nname = \"n\"\ntarget = []\n",
       "package has no [[target]] entries"},
      {"empty game id", manifest("p", "1.0.0", "", 13, ""), "target game_id is empty"},
      {"dependency id", manifest("p", "1.0.0", "\n[[dependency]]\nid = \"Q\"\n"), "invalid dependency id"},
      {"conflict id", "conflicts = [\"ok\", \"No\"]\n" + manifest("p", "1.0.0", ""), "invalid conflict id"},
      {"disables itself", "disables = [\"p\"]\n" + manifest("p", "1.0.0", ""), "invalid disabled package id"},
      {"disables in format 10", "disables = []\n" + manifest("p", "1.0.0", "", 10), "disables requires format_version 11"},
      {"missing version key", "format_version = 1\nid = \"p\"\nname = \"n\"\n", "*"},
  });
}

TEST_F(Manifest, ReadsTheKeys) {
  // The address is given without a name, so the reader supplies "Project page"; the second text
  // below names its source and keeps that name.
  ASSERT_EQ(read("source_url = \"https://example.org\"\nsave_compatibility = \"isolated\"\n" +
                 manifest("p", "1.0.0", "\n[[dependency]]\nid = \"q\"\n")),
            "");
  EXPECT_EQ(package_.source_name, "Project page");
  // The folder of the manifest, not the manifest itself; payload paths are relative to it.
  EXPECT_EQ(package_.directory, path().parent_path());
  ASSERT_EQ(package_.dependencies.size(), 1u);
  // A dependency without a version accepts any version, written "*".
  EXPECT_EQ(package_.dependencies[0].version, "*");
  // No [[feature]]: the implicit feature, named after the package.
  ASSERT_EQ(package_.features.size(), 1u);
  // Other cases name this "legacy" feature to show that plugins and requirements can't belong to
  // it.
  EXPECT_EQ(package_.features[0].id, "legacy");
  EXPECT_EQ(package_.features[0].name, "p name");
  EXPECT_TRUE(package_.features[0].implicit);
  ASSERT_EQ(read("source_name = \"Site\"\n" + manifest("p", "1.0.0", "")), "");
  EXPECT_EQ(package_.source_name, "Site");
}

TEST_F(Manifest, FeaturesAndOptions) {
  // The start of an option table for feature f. Each case adds its keys after it, so the table
  // must stay the last one open at that point.
  const std::string opt = "\n[[option]]\nfeature = \"f\"\n";
  // A format gate comes before the value test: vsync = "on" is wrong in both formats, but format
  // 10 reports the gate and format 11 the value. Integer defaults must lie on the step, so 9
  // passes and 10 does not with step 3. A display divisor of 100 is a power of ten and 50 is not,
  // and it needs a slider. The binding default "wheel:up" fails because the option has not allowed
  // the wheel.
  run_cases(*this, {
      {"no features", manifest("p", "1.0.0", "feature = []\n"), "package has no [[feature]] entries"},
      {"vsync value", manifest("p", "1.0.0", feature("f", false, "vsync = \"on\"\n"), 11), "feature vsync must be \"off\""},
      {"vsync format", manifest("p", "1.0.0", feature("f", false, "vsync = \"on\"\n"), 10),
       "feature vsync requires format_version 11"},
      {"feature channel format", manifest("p", "1.0.0", feature("f", false, "channel = \"stable\"\n"), 5),
       "per-feature channel requires format_version 6"},
      {"duplicate feature", manifest("p", "1.0.0", feature("f") + feature("f")), "invalid or duplicate feature id"},
      {"integer 0..10 step 3 default 9",
       manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 9\n"), ""},
      {"integer default 10",
       manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 3\ndefault = 10\n"),
       "invalid integer bounds/default"},
      {"integer step 0",
       manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 0\ndefault = 0\n"),
       "invalid integer bounds/default"},
      {"divisor 100",
       manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nslider = true\nmin = 0\nmax = 10\ndefault = 0\ndisplay_divisor = 100\n"), ""},
      {"divisor 50",
       manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nslider = true\nmin = 0\nmax = 10\ndefault = 0\ndisplay_divisor = 50\n"),
       "display_divisor must be a power of ten from 1 to 1000000"},
      {"divisor without slider",
       manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"integer\"\nmin = 0\nmax = 10\ndefault = 0\ndisplay_divisor = 10\n"),
       "display_divisor requires a format-13 integer slider"},
      {"binding in format 11", manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"binding\"\ndefault = \"none\"\n", 11),
       "binding/slider options require format_version 12"},
      {"binding default", manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"binding\"\ndefault = \"wheel:up\"\n"),
       "invalid input binding default"},
      {"decimal default", manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"decimal\"\nmin = 0\nmax = 4\ndefault = \"4.5\"\n"),
       "invalid decimal bounds/default"},
      {"boolean default as a TOML boolean reads false",
       manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = true\n"), ""},
      {"choice default", manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"choice\"\ndefault = \"z\"\n"
                                                                          "choice = [{value = \"a\", label = \"A\"}]\n"),
       "choice default is not declared"},
      {"unknown type", manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"color\"\n"), "unknown option type"},
      {"unknown feature", manifest("p", "1.0.0", feature("f") + "\n[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"),
       "option references unknown feature"},
      {"same id in two features",
       manifest("p", "1.0.0", feature("f") + feature("g") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n" +
                                  "\n[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"), ""},
      {"same id in one feature",
       manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n" + opt +
                                  "id = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\n"),
       "invalid or duplicate option id"},
      {"disabled_by integer",
       manifest("p", "1.0.0", feature("f") + opt + "id = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 1\ndefault = 0\n" + opt +
                                  "id = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndisabled_by = \"n\"\n"),
       "option disabled_by must name a boolean option in the same feature"},
  });
  // A TOML boolean is not taken as the default. The text still reads, and the option stays at
  // "false", which the next check confirms.
  EXPECT_EQ(read(manifest("p", "1.0.0", feature("f") + opt + "id = \"o\"\nlabel = \"O\"\ntype = \"boolean\"\ndefault = true\n")), "");
  EXPECT_EQ(package_.options.at(0).default_value, "false");
}

// One choice with two values, owned by feature f. The condition tests rely on "high" being
// declared, "mid" not, and feature g not owning it.
const std::string kQuality =
    "\n[[option]]\nfeature = \"f\"\nid = \"quality\"\nlabel = \"Quality\"\ntype = \"choice\"\ndefault = \"low\"\n"
    "choice = [{value = \"low\", label = \"Low\"}, {value = \"high\", label = \"High\"}]\n";
// The defaults 3 and 2 are out of order on purpose: a nondecreasing constraint over a and b must
// already fail on them. The labels differ from the ids because the message uses the labels.
const std::string kLevels =
    "\n[[option]]\nfeature = \"f\"\nid = \"a\"\nlabel = \"First\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 3\n"
    "\n[[option]]\nfeature = \"f\"\nid = \"b\"\nlabel = \"Second\"\ntype = \"integer\"\nmin = 0\nmax = 9\ndefault = 2\n";

TEST_F(Manifest, ConditionsConstraintsRequirements) {
  // Feature g has no options of its own, which lets a case refer from g to an option of f.
  const std::string base = feature("f") + feature("g") + kQuality;
  // Ends with its table still open, so a case can append its when keys directly.
  const std::string patch = "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n";
  // A condition may be written as a when_option and when_value pair or as a when table. Both
  // together are accepted if they agree and refused if they name different values for one option.
  // An empty constraint list is refused in format 2, again by the key's presence. A requirement is
  // strict about its fields, so an unexpected key is an error and not ignored, and it must name
  // another package; inside one package a constraint does that job.
  run_cases(*this, {
      {"half a resource condition",
       manifest("p", "1.0.0", base + "\n[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nwhen_option = \"quality\"\n"),
       "resource condition requires both when_option and when_value"},
      {"agreeing conditions", manifest("p", "1.0.0", base + patch + "when_option = \"quality\"\nwhen_value = \"high\"\nwhen = {quality = \"high\"}\n"), ""},
      {"conflicting conditions", manifest("p", "1.0.0", base + patch + "when_option = \"quality\"\nwhen_value = \"high\"\nwhen = {quality = \"low\"}\n"),
       "patch has conflicting conditions for quality"},
      {"option of another feature",
       manifest("p", "1.0.0", base + "\n[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n"
                                     "when = {quality = \"low\"}\n"),
       "patch references unknown option"},
      {"invalid condition value", manifest("p", "1.0.0", base + patch + "when = {quality = \"mid\"}\n"),
       "patch condition has invalid option value"},
      {"constraint defaults",
       manifest("p", "1.0.0", feature("f") + kLevels + "\n[[constraint]]\nfeature = \"f\"\nkind = \"ordered_integer\"\n"
                                                      "direction = \"nondecreasing\"\noptions = [\"a\", \"b\"]\n"),
       "constraint defaults are invalid: First must be less than or equal to Second"},
      {"constraints in format 2", "constraint = []\n" + manifest("p", "1.0.0", feature("f"), 2), "constraints require format_version 3"},
      {"distinct twice",
       manifest("p", "1.0.0", base + "\n[[constraint]]\nfeature = \"f\"\nkind = \"distinct_values\"\noptions = [\"quality\", \"quality\"]\n"),
       "distinct_values must reference distinct same-feature choice options"},
      {"requires_feature in format 3",
       manifest("p", "1.0.0", base + "\n[[constraint]]\nfeature = \"f\"\nkind = \"requires_feature\"\nrequires_feature = \"g\"\n", 3),
       "requires_feature constraints require format_version 4"},
      {"unknown constraint kind", manifest("p", "1.0.0", base + "\n[[constraint]]\nfeature = \"f\"\nkind = \"x\"\n"), "unknown constraint kind"},
      {"requirement field",
       manifest("p", "1.0.0", base + "\n[[requirement]]\nfeature = \"f\"\npackage = \"q\"\nrequires_feature = \"h\"\ncomment = \"x\"\n"),
       "requirement has unknown field: comment"},
      {"requirement on itself",
       manifest("p", "1.0.0", base + "\n[[requirement]]\nfeature = \"f\"\npackage = \"p\"\nrequires_feature = \"g\"\n"),
       "requirement names its own package; use a requires_feature [[constraint]] instead"},
      {"requirement without features",
       manifest("p", "1.0.0", "\n[[requirement]]\nfeature = \"legacy\"\npackage = \"q\"\nrequires_feature = \"h\"\n"),
       "requirements require explicit [[feature]] ownership"},
  });
}

TEST_F(Manifest, Patches) {
  // n covers the full range of one byte, so it fits u8 exactly, while an addend of 1 makes the top
  // value 256 and is refused. even steps by 2: "equal to 5" could never hold and is refused, but
  // "at least 5" is a usable threshold. 11 is outside the bounds for any comparison.
  const std::string f = feature("f") +
                        "\n[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 255\ndefault = 0\n"
                        "\n[[option]]\nfeature = \"f\"\nid = \"even\"\nlabel = \"E\"\ntype = \"integer\"\nmin = 0\nmax = 10\nstep = 2\ndefault = 0\n";
  // Opens a patch table after the options; the body supplies its target, position, guard and
  // replacement.
  auto patch = [&](const std::string& body) { return manifest("p", "1.0.0", f + "\n[[patch]]\nfeature = \"f\"\n" + body); };
  // Four bytes long, which matters at the top of memory: 4294967292 + 4 is exactly 2^32 and
  // passes, while the five-byte case ends one byte beyond.
  const std::string lit = "expected = \"00000000\"\nreplace = \"01020304\"\n";
  // A raw sector has 2352 bytes, so two bytes at 2350 fit and three cross over; a user sector has
  // 2048, and 2046 + 3 is 2049. Values and fields must also stay inside the guard: a 16-bit value
  // at offset 3 of 4 would need a fifth byte. Sparse fields may not share a byte, so a two-byte
  // field at 0 and another at 1 overlap. A patch takes exactly one of its three replacement forms,
  // so both and neither give the same message.
  run_cases(*this, {
      {"disc means disc_raw", patch("target = \"disc\"\noffset = 0\n" + lit), ""},
      {"bad target", patch("target = \"ram\"\naddress = 0\n" + lit), "patch target must be main_exe, disc_raw, or disc_user"},
      {"negative address", patch("target = \"main_exe\"\naddress = -4\n" + lit), "patch address is negative"},
      {"last word of the address space", patch("target = \"main_exe\"\naddress = 4294967292\n" + lit), ""},
      {"past the address space",
       patch("target = \"main_exe\"\naddress = 4294967292\nexpected = \"0000000000\"\nreplace = \"0102030405\"\n"),
       "main_exe patch exceeds 32-bit guest address space"},
      {"end of a raw sector", patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"0000\"\nreplace = \"0102\"\n"), ""},
      {"across a raw sector", patch("target = \"disc_raw\"\noffset = 2350\nexpected = \"000000\"\nreplace = \"010203\"\n"),
       "disc patch may not cross a sector boundary"},
      {"across a user sector", patch("target = \"disc_user\"\noffset = 2046\nexpected = \"000000\"\nreplace = \"010203\"\n"),
       "disc patch may not cross a sector boundary"},
      {"empty guard", patch("target = \"main_exe\"\naddress = 0\nexpected = \"\"\nreplace = \"\"\n"), "patch expected must be non-empty hex"},
      {"replace and fields", patch("target = \"main_exe\"\naddress = 0\n" + lit + "fields = [{offset = 0, replace = \"01\"}]\n"),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"neither", patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\n"),
       "patch requires exactly one of replace, replace_from, or fields"},
      {"unequal replace", patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"0102\"\n"),
       "patch expected/replace must be equal-length non-empty hex"},
      {"u8 plus one does not fit",
       patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", addend = 1}\n"),
       "replace_from option range/addend does not fit encoding"},
      {"u8 fits", patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\"}\n"), ""},
      {"u16 at offset 3 of 4",
       patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\nreplace_from = {option = \"n\", encoding = \"u16le\", offset = 3}\n"),
       "replace_from value exceeds expected byte range"},
      {"replace_from field", patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\", x = 1}\n"),
       "replace_from has unknown field: x"},
      {"replace_from in format 1",
       manifest("p", "1.0.0", "\n[[option]]\nid = \"n\"\nlabel = \"N\"\ntype = \"integer\"\nmin = 0\nmax = 1\ndefault = 0\n"
                              "\n[[patch]]\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace_from = {option = \"n\", encoding = \"u8\"}\n",
                1),
       "replace_from requires format_version 2"},
      {"overlapping fields",
       patch("target = \"main_exe\"\naddress = 0\nexpected = \"00000000\"\nfields = [{offset = 0, replace = \"0102\"}, {offset = 1, replace = \"03\"}]\n"),
       "sparse patch fields overlap"},
      {"field beyond the guard",
       patch("target = \"main_exe\"\naddress = 0\nexpected = \"0000\"\nfields = [{offset = 1, option = \"n\", encoding = \"u16le\"}]\n"),
       "sparse patch field exceeds expected guard"},
      {"empty fields", patch("target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nfields = []\n"), "sparse patch fields must not be empty"},
      {"equality not selectable",
       patch("target = \"main_exe\"\naddress = 0\n" + lit + "when_integer = {option = \"even\", op = \"eq\", value = 5}\n"),
       "when_integer equality value is not selectable"},
      {"ge on any value", patch("target = \"main_exe\"\naddress = 0\n" + lit + "when_integer = {option = \"even\", op = \"ge\", value = 5}\n"), ""},
      {"outside bounds", patch("target = \"main_exe\"\naddress = 0\n" + lit + "when_integer = {option = \"even\", op = \"ge\", value = 11}\n"),
       "when_integer value is outside option bounds"},
  });
}

// The typed MIPS encoding over the instructions the assembler makes.
TEST_F(Manifest, MipsLuiOriGuardsFromTheAssembler) {
  // Turns assembly source into the hex of its first two instructions, through real tools, so the
  // guards are not typed by hand. The noreorder setting stops the assembler from moving
  // instructions or filling delay slots. A tool that fails gives an empty string, which the length
  // check below catches.
  auto assemble = [&](const std::string& source) {
    test_files::write_file(dir_.path() / "pair.s", ".set noreorder\n" + source);
    const std::string cmd = "cd '" + dir_.path().string() + "' && mipsel-linux-gnu-as -o pair.o pair.s && " +
                            "mipsel-linux-gnu-objcopy -O binary -j .text pair.o pair.bin";
    if (std::system(cmd.c_str()) != 0) return std::string();
    // The section is padded; the pair is its first 8 bytes.
    const std::string b = test_files::read_file(dir_.path() / "pair.bin").substr(0, 8);
    return hex_bytes(std::vector<uint8_t>(b.begin(), b.end()));
  };
  // Both instructions work on $a0, so together they load one 32-bit constant.
  const std::string linked = assemble("lui $a0, 0x1111\nori $a0, $a0, 0x2222\n");
  // The ORI writes $a1 here, so no single register is loaded by the pair and the typed encoding
  // must refuse it.
  const std::string other = assemble("lui $a0, 0x1111\nori $a1, $a0, 0x2222\n");
  // Two 4-byte instructions make 8 bytes, or 16 hex digits.
  ASSERT_EQ(linked.size(), 16u) << "mipsel-linux-gnu-as is needed";
  // The option spans all unsigned 32-bit values. The feature is on by default, so the resolve
  // below includes it without any selection being made.
  const std::string f = feature("f", true) +
                        "\n[[option]]\nfeature = \"f\"\nid = \"addr\"\nlabel = \"A\"\ntype = \"integer\"\nmin = 0\n"
                        "max = 4294967295\ndefault = 2148676694\n";  // 0x80123456
  // Varies just the guard and the address; the option and the encoding stay the same for the three
  // reads.
  auto patch = [&](const std::string& guard, int64_t address) {
    return manifest("p", "1.0.0", f + "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " +
                                      std::to_string(address) + "\nexpected = \"" + guard +
                                      "\"\nreplace_from = {option = \"addr\", encoding = \"mips_lui_ori_u32\"}\n");
  };
  EXPECT_EQ(read(patch(other, 0x80010000)), "typed MIPS encoding guard is not a linked LUI/ORI register pair");
  // MIPS instructions lie on 4-byte boundaries, and this address is 2 past one.
  EXPECT_EQ(read(patch(linked, 0x80010002)),
            "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset zero "
            "without an addend");
  ASSERT_EQ(read(patch(linked, 0x80010000)), "");
  // Resolved, the value lands in the two immediates only.
  ModPackageManager store(dir_.path() / "mods");
  // Put straight into the catalog under its id and version, which skips installing and scanning.
  store.catalog["p"]["1.0.0"] = package_;
  const ModResolution plan = store.resolve("kdemo", "", "", false);
  // The first error is shown on failure, with a test for an empty list so that the message itself
  // can't read out of bounds.
  ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
  ASSERT_EQ(plan.writes.size(), 1u);
  const std::vector<uint8_t>& r = plan.writes[0].replacement;
  std::vector<uint8_t> g;
  parse_hex_bytes(linked, g);
  // 0x80123456 splits into 0x8012 for the LUI and 0x3456 for the ORI. Each immediate is the low
  // half of its little-endian word, so the bytes are 12 80 at offset 0 and 56 34 at offset 4. ORI
  // does not sign-extend, so the upper half needs no correction.
  EXPECT_EQ(r[0], 0x12);
  EXPECT_EQ(r[1], 0x80);
  EXPECT_EQ(r[4], 0x56);
  EXPECT_EQ(r[5], 0x34);
  // Bytes 2, 3, 6 and 7 hold the opcodes and registers and must come through from the guard
  // unchanged.
  EXPECT_EQ(r[2], g[2]);
  EXPECT_EQ(r[3], g[3]);
  EXPECT_EQ(r[6], g[6]);
  EXPECT_EQ(r[7], g[7]);
}

TEST_F(Manifest, PatchOrderDefaultsAndConditions) {
  const std::string lit = "target = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n";
  // Three patches on the same byte, of which the middle one alone sets an order and a condition.
  ASSERT_EQ(read(manifest("p", "1.0.0", feature("f") + kQuality + "\n[[patch]]\nfeature = \"f\"\n" + lit +
                                            "\n[[patch]]\nfeature = \"f\"\norder = 9\n" + lit +
                                            "when = {quality = \"high\"}\n\n[[patch]]\nfeature = \"f\"\n" + lit)),
            "");
  ASSERT_EQ(package_.patches.size(), 3u);
  EXPECT_EQ(package_.patches[0].order, 0);
  EXPECT_EQ(package_.patches[1].order, 9);
  // The default order is the patch's position in the file, counted from zero. It does not continue
  // from the 9 before it, so this third patch has order 2 and sorts ahead of the second.
  EXPECT_EQ(package_.patches[2].order, 2);
  // A single condition from a when table is also found in the older pair of fields.
  EXPECT_EQ(package_.patches[1].when_option, "quality");
  EXPECT_EQ(package_.patches[1].when_value, "high");
}

TEST_F(Manifest, ResourcesOverlaysPluginsDerivedDiscs) {
  // Has the right form but is not the digest of any file here. That is enough wherever the reader
  // checks just the form of a digest.
  const std::string sha = std::string(64, 'a');
  // A resource table with its required keys filled in; the body adds the keys under test and
  // format moves the case across a format gate.
  auto resource = [&](const std::string& body, int format = 13, const std::string& top = "") {
    return top + manifest("p", "1.0.0", feature("f") + "\n[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\n" + body, format);
  };
  // These two files give the default paths something to find: "assets/../x" climbs and comes back,
  // so it ends at x inside the package, while "../x" leaves it.
  put("assets/x", "x");
  put("x", "x");
  // Each size limit is tested at its last allowed value and one byte above; 536870912 is 512 MiB.
  // A folder has no single size or digest, so giving it them is refused. Hiding a resource needs
  // no preparer, but input_only does, as such a file is there to be fed to one.
  run_cases(*this, {
      {"mode2 at its limit", resource("format = \"psx-mode2\"\nsize = 1051200000\nsha256 = \"" + sha + "\"\n"), ""},
      {"mode2 past its limit", resource("format = \"psx-mode2\"\nsize = 1051200001\nsha256 = \"" + sha + "\"\n"),
       "invalid verified media identity or format"},
      {"file at its limit", resource("size = 536870912\nsha256 = \"" + sha + "\"\n"), ""},
      {"file past its limit", resource("size = 536870913\nsha256 = \"" + sha + "\"\n"), "invalid verified media identity or format"},
      {"folder with a size", resource("format = \"directory\"\nsize = 1\nsha256 = \"" + sha + "\"\n"),
       "invalid verified media identity or format"},
      {"verified media in format 7", resource("size = 1\nsha256 = \"" + sha + "\"\n", 7), "verified media requires format_version 8"},
      {"hidden without a preparer", resource("hidden = true\n", 9), ""},
      {"input without a preparer", resource("input_only = true\n", 9), "source inputs require a trusted preparer"},
      {"default climbing out", resource("default = \"../x\"\n"), "resource default must be a safe package-relative file or folder"},
      {"default normalised", resource("default = \"assets/../x\"\n"), ""},
      {"resources in format 4", resource("", 4), "resources require format_version 5"},
      {"unknown format", resource("format = \"tape\"\n"), "unsupported resource format"},
  });
  // Overlays: the payload is checked while the manifest is read.
  put("payload.bin", "PAYLOAD");
  const std::string disc = std::string(64, 'd');
  // Written out in full and not through manifest(), because the target needs a disc digest. It
  // also declares a 100-byte resource named blob for the slice cases. The overlay's own keys go in
  // the middle, before the target table opens.
  auto overlay = [&](const std::string& body, const std::string& target_sha = std::string(64, 'd')) {
    return "format_version = 13\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n" + feature("f") +
           "\n[[resource]]\nfeature = \"f\"\nid = \"blob\"\nlabel = \"B\"\nsize = 100\nsha256 = \"" + sha + "\"\n" +
           "\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\n" + body +
           "\n[[target]]\ngame_id = \"g\"\ndisc_sha256 = \"" + target_sha + "\"\n";
  };
  // A payload file is opened and hashed during the read, so its digest must be the real one, and a
  // missing file is an error at once. A slice of a resource is judged by numbers alone: 90 + 10
  // reaches exactly the end of the 100 bytes, and 90 + 11 passes it. An empty target digest is
  // refused because an overlay applies to one exact disc.
  run_cases(*this, {
      {"file overlay", overlay("file = \"payload.bin\"\nsha256 = \"" + sha256_of("PAYLOAD") + "\"\n"), ""},
      {"changed payload", overlay("file = \"payload.bin\"\nsha256 = \"" + sha256_of("OTHER") + "\"\n"), "overlay payload checksum failed"},
      {"missing payload", overlay("file = \"none.bin\"\nsha256 = \"" + sha + "\"\n"),
       "cannot open " + (dir_.path() / "pkg" / "none.bin").string()},
      {"unsafe payload path", overlay("file = \"../payload.bin\"\nsha256 = \"" + sha + "\"\n"), "overlay file path is unsafe"},
      {"slice to the end", overlay("resource = \"blob\"\nresource_offset = 90\nsize = 10\nsha256 = \"" + sha +
                                   "\"\nexpected_sha256 = \"" + sha + "\"\n"),
       ""},
      {"slice past the end", overlay("resource = \"blob\"\nresource_offset = 90\nsize = 11\nsha256 = \"" + sha +
                                     "\"\nexpected_sha256 = \"" + sha + "\"\n"),
       "overlay resource slice is out of bounds"},
      {"target without a disc", overlay("file = \"payload.bin\"\nsha256 = \"" + sha256_of("PAYLOAD") + "\"\n", ""),
       "feature disc overlays require an exact disc_sha256 on every [[target]]"},
  });
  // manifest() already brings a target, so this package has two, neither with a digest.
  EXPECT_EQ(read(manifest("p", "1.0.0", "\n[[target]]\ngame_id = \"h\"\n")), "") << "no overlay, no disc needed";
  // Plugins and the host-only rule.
  const std::string host_only = "\n[[plugin]]\nfeature = \"f\"\nid = \"psx.x\"\nnetplay = \"host_only\"\n";
  // The role itself needs format 11. A feature with a host_only plugin may not also patch the
  // game, even though each table would be valid by itself. An unknown role is answered with the
  // list of the four accepted ones.
  run_cases(*this, {
      {"host_only in format 10", manifest("p", "1.0.0", feature("f") + host_only, 10),
       "plugin netplay = \"host_only\" requires format_version 11"},
      {"host_only with a patch",
       manifest("p", "1.0.0", feature("f") + host_only +
                                  "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0\nexpected = \"00\"\nreplace = \"01\"\n",
                11),
       "feature f: a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files"},
      {"bad role", manifest("p", "1.0.0", feature("f") + "\n[[plugin]]\nfeature = \"f\"\nid = \"psx.x\"\nnetplay = \"all\"\n"),
       "plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\""},
      {"plugins without features", manifest("p", "1.0.0", "\n[[plugin]]\nfeature = \"legacy\"\nid = \"psx.x\"\n"),
       "plugins require explicit [[feature]] ownership"},
  });
  ASSERT_EQ(read(manifest("p", "1.0.0", feature("f") + host_only, 11)), "");
  // The feature takes this flag from its plugin's role; its own table does not mention it.
  EXPECT_TRUE(package_.features[0].host_only);
  // Derived discs: legacy packages only, with their delta present.
  const std::string dd = "\n[[derived_disc]]\npatch = \"delta.vcdiff\"\npatch_sha256 = \"" + sha + "\"\noutput_size = 10\noutput_sha256 = \"" +
                         sha + "\"\n";
  // Both texts carry the same table. With an explicit feature it is refused outright; without one,
  // the reader goes on to look for the delta file.
  run_cases(*this, {
      {"derived disc with features", manifest("p", "1.0.0", feature("f") + dd),
       "derived_disc is a legacy conversion artifact and may not be used by feature-style packages"},
      {"missing delta", manifest("p", "1.0.0", dd),
       "derived_disc patch asset is missing: " + (dir_.path() / "pkg" / "delta.vcdiff").string()},
  });
  // The content doesn't match the digest in the manifest, and the read still succeeds: reading
  // tests that the delta is present, not what it holds.
  put("delta.vcdiff", "d");
  EXPECT_EQ(read(manifest("p", "1.0.0", dd)), "");
  // The output is at most a full CD: 450,000 raw sectors.
  const auto sized = [&](const char* size) {
    // Works on a copy, so each call starts from the original text. 16 is the length of
    // "output_size = 10", the part replaced.
    std::string text = dd;
    return text.replace(text.find("output_size = 10"), 16, std::string("output_size = ") + size);
  };
  // 450,000 sectors of 2352 bytes are 1,058,400,000 bytes, the last size allowed; the next check
  // is one byte above.
  EXPECT_EQ(read(manifest("p", "1.0.0", sized("1058400000"))), "");
  EXPECT_EQ(read(manifest("p", "1.0.0", sized("1058400001"))),
            "derived_disc output_size is larger than a CD can hold (1058400000 bytes)");
}

// A payload may not be reached through a link that leaves the package.
TEST_F(Manifest, PayloadsStayInTheirPackage) {
  // Beside the package folder, not in it. The digest in the manifest is the right one for this
  // content, so a checksum can't be what refuses it.
  test_files::write_file(dir_.path() / "outside.bin", "PAYLOAD");
  // The folder must exist before a link can be created in it; read() writes the manifest there
  // later.
  fs::create_directories(dir_.path() / "pkg");
  // The name in the manifest is a plain "payload.bin" and passes the test of the path text. The
  // refusal has to come from where the link leads.
  fs::create_symlink(dir_.path() / "outside.bin", dir_.path() / "pkg" / "payload.bin");
  const std::string text = "format_version = 13\nid = \"p\"\nversion = \"1.0.0\"\nname = \"P\"\n" + feature("f") +
                           "\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = 0\nfile = \"payload.bin\"\n"
                           "sha256 = \"" + sha256_of("PAYLOAD") + "\"\n\n[[target]]\ngame_id = \"g\"\ndisc_sha256 = \"" +
                           std::string(64, 'd') + "\"\n";
  EXPECT_EQ(read(text), "overlay payload lies outside its package");
}

// Hostile text never reaches the parser.
TEST_F(Manifest, BoundedAndGuarded) {
  // The brackets are balanced, so the text is refused for its depth of 1000 against a limit of 64.
  // Stopping it ahead of the parser keeps a recursive parse from going that deep.
  EXPECT_EQ(read("x = " + std::string(1000, '[') + std::string(1000, ']') + "\n"),
            "arrays or inline tables nested deeper than 64 levels (line 1)");
  // 0xE9 opens a three-byte UTF-8 sequence, but a quote follows it, so the text is malformed.
  EXPECT_EQ(read("id = 'caf\xE9'\n"), "not UTF-8 text (line 1)");
  // The manifest written by the last read has to go first, as a folder can't be created where a
  // file stands.
  fs::remove(path());
  fs::create_directories(path());
  std::string error;
  ModPackage p;
  // Called directly, since read() would try to write a file at this path before reading it.
  EXPECT_FALSE(ModPackageManager::read_manifest(path(), p, &error));
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

}  // namespace

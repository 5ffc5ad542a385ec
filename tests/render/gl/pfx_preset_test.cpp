// The "pfx 1" preset reader: its messages, limits and cuts, the built-in
// presets, the loaders (files beside the preset, built-ins by name), and
// numbers read the same under a decimal-comma locale.
#include <gtest/gtest.h>

#include <cmath>

#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "render/gl/pfx_preset.h"

namespace {

// A loader that hands back a copy of its argument (any text is a shader).
char* echo_loader(const char* arg, const char*, char*, std::size_t) {
  // The copy comes from malloc and nothing in the tests frees it directly: it goes to the parser
  // with the return, and pfx_chain_free is the only release. This loader never fails and never
  // writes an error, so a refusal seen with it comes from the parser itself.
  char* s = static_cast<char*>(std::malloc(std::strlen(arg) + 1));
  std::strcpy(s, arg);
  return s;
}

// One parse for the length of a scope: the constructor parses, the destructor frees. The text may
// be a temporary that is gone once the constructor returns, so what the checks read later must
// live in the chain or in error. The free also runs after a refused parse, on the chain that the
// refusal left behind.
struct Parsed {
  PfxChain chain{};
  char error[256] = {0};
  int ok = 0;
  explicit Parsed(const std::string& text, PfxLoader loader = echo_loader, const char* base = "") {
    ok = pfx_chain_parse(text.c_str(), "t", loader, base, &chain, error, sizeof error);
  }
  ~Parsed() { pfx_chain_free(&chain); }
};

std::string passes(int n) {
  std::string t = "pfx 1\n";
  for (int i = 0; i < n; ++i) t += "pass p" + std::to_string(i) + "\n  shader x\n";
  return t;
}

// Each text is matched with its whole message, line number included. A fault within a line is
// reported before those found at the end: "scale 0" in a pass without a shader gives the scale
// message. The missing shader and the misplaced blend are known only once the whole text is read,
// so their messages carry no line. "scale nan" guards the form of the range check: comparisons
// with NaN are false, so a test for "too small or too large" alone would let it through.
TEST(PfxPreset, MessagesAtTheirLines) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "line 0: empty preset"},
      {"# only a comment\n\n   \n", "line 3: empty preset"},
      {"pfx 1\n", "line 1: no passes"},
      {"PFX 1", "line 1: expected 'pfx 1' first"},
      {"pfx 1.0\n", "line 1: expected 'pfx 1' first"},
      {"pfx 2\n", "line 1: expected 'pfx 1' first"},
      {"pfx 10\n", "line 1: expected 'pfx 1' first"},
      {"pfx\n", "line 1: expected 'pfx 1' first"},
      {"pass a\n", "line 1: expected 'pfx 1' first"},
      {"pfx 1\nshader x\n", "line 2: 'shader' outside a pass"},
      {"pfx 1\nbogus\n", "line 2: 'bogus' outside a pass"},
      {"pfx 1\npass a\n  shader x\n  scale 4.5\n", "line 4: scale must be in (0, 4]"},
      {"pfx 1\npass a\n  scale 0\n", "line 3: scale must be in (0, 4]"},
      {"pfx 1\npass a\n  scale\n", "line 3: scale must be in (0, 4]"},
      {"pfx 1\npass a\n  scale nan\n", "line 3: scale must be in (0, 4]"},
      {"pfx 1\npass a\n  scale inf\n", "line 3: scale must be in (0, 4]"},
      {"pfx 1\npass\n", "line 2: pass needs a name"},
      {"pfx 1\npass a\n shader x\npass a\n", "line 4: duplicate pass 'a'"},
      {"pfx 1\npass a\n  shader\n", "line 3: shader needs an argument"},
      {"pfx 1\npass a\n  shader#x\n", "line 3: shader needs an argument"},
      {"pfx 1\npass a\n  input u_tex\n", "line 3: input <sampler> <source>"},
      {"pfx 1\npass a\n  input u_tex previous\n", "line 3: the first pass has no previous"},
      {"pfx 1\npass a\n  input u_tex later\n",
       "line 3: unknown input 'later' (source, mask, depth, history, previous or an earlier pass)"},
      {"pfx 1\npass a\n  input a source\n  input b source\n  input c source\n  input d source\n  input e source\n",
       "line 7: more than 4 inputs"},
      {"pfx 1\npass a\n  format rgb8\n", "line 3: format must be rgba8 or rgba16f"},
      {"pfx 1\npass a\n  format\n", "line 3: format must be rgba8 or rgba16f"},
      {"pfx 1\npass a\n  filter cubic\n", "line 3: filter must be linear or nearest"},
      {"pfx 1\npass a\n  blend add\n", "line 3: blend must be replace or screen"},
      {"pfx 1\npass a\n  generated never\n", "line 3: generated must be reuse or run"},
      {"pfx 1\npass a\n  uniform\n", "line 3: uniform needs a name"},
      {"pfx 1\npass a\n  uniform u_k\n", "line 3: uniform 'u_k' needs 1..4 values"},
      {"pfx 1\npass a\n  uniform u_k 1e\n", "line 3: bad number '1e'"},
      {"pfx 1\npass a\n  uniform u_k 1 infx\n", "line 3: bad number 'infx'"},
      {"pfx 1\npass a\n  colour red\n", "line 3: unknown directive 'colour'"},
      {"pfx 1\npass a\n  shader x\npfx 1\n", "line 4: unknown directive 'pfx'"},
      {"pfx 1\npass a\n", "pass 'a' has no shader"},
      {"pfx 1\npass a\n  shader x\n  blend screen\npass b\n  shader y\n", "pass 'a': only the last pass may blend"},
      {passes(17), "line 34: more than 16 passes"},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    EXPECT_EQ(p.ok, 0) << c.text;
    EXPECT_STREQ(p.error, c.error) << c.text;
    // A refusal leaves no half-read chain, even when it comes late: the text with seventeen passes
    // has sixteen good ones before the fault and must still end with a count of 0.
    EXPECT_EQ(p.chain.pass_count, 0) << c.text;
  }
  std::string nine = "pfx 1\npass a\n  shader x\n";
  for (int i = 0; i < 9; ++i) nine += "  uniform u" + std::to_string(i) + " 1\n";
  Parsed p(nine);
  EXPECT_STREQ(p.error, "line 12: more than 8 uniforms");
  // A value strtof reads whole is a value, whatever it is.
  Parsed odd("pfx 1\npass a\n  shader x\n  uniform u_k 1 inf nan\n");
  // The assertion stops the test here on a refusal, before passes[0] of an empty chain is read.
  // Uniform values have no range, unlike scale, which refuses both inf and nan.
  ASSERT_EQ(odd.ok, 1) << odd.error;
  EXPECT_EQ(odd.chain.passes[0].uniforms[0].count, 3);
  EXPECT_TRUE(std::isinf(odd.chain.passes[0].uniforms[0].values[1]));
  EXPECT_TRUE(std::isnan(odd.chain.passes[0].uniforms[0].values[2]));
}

// The first pass collects the reader's tolerances: a blank line and a comment before the header, a
// carriage return, surplus words, a repeated directive. The last pass asks for scale 0.25 and
// generated reuse, both legal values, to show that they are overridden there.
TEST(PfxPreset, ReadsPassesAndForcesTheLastOne) {
  Parsed p(
      "\n# a comment first\npfx 1   # trailing words are ignored\r\n"
      "pass a#b\n"
      "  shader one\n"
      "  shader two\n"
      "  input u_tex source\n"
      "  input u_m mask extra words\n"
      "  scale 0.5x\n"
      "  format rgba16f\n"
      "  filter nearest\n"
      "  generated reuse\n"
      "  uniform u_v 1 2 3 4 5\n"
      "pass last\n"
      "  shader three\n"
      "  input u_prev a\n"
      "  input u_d depth\n"
      "  input u_h history\n"
      "  scale 0.25\n"
      "  generated reuse\n"
      "  blend screen\n");
  ASSERT_EQ(p.ok, 1) << p.error;
  ASSERT_EQ(p.chain.pass_count, 2);
  const PfxPass& a = p.chain.passes[0];
  EXPECT_STREQ(a.name, "a") << "a # ends the token";
  EXPECT_STREQ(a.shader, "two") << "a second shader line replaces the first";
  // Scale tolerates characters after its number, where a uniform value does not: "1e" is refused
  // as a bad number.
  EXPECT_FLOAT_EQ(a.scale, 0.5f) << "0.5x reads as 0.5";
  EXPECT_EQ(a.format, 1);
  EXPECT_EQ(a.filter, 1);
  EXPECT_EQ(a.generated, 1);
  ASSERT_EQ(a.input_count, 2);
  EXPECT_EQ(a.inputs[0].source, kPfxSourcePicture);
  EXPECT_EQ(a.inputs[1].source, kPfxSourceMask);
  ASSERT_EQ(a.uniform_count, 1);
  EXPECT_EQ(a.uniforms[0].count, 4) << "values after the fourth are ignored";
  EXPECT_FLOAT_EQ(a.uniforms[0].values[3], 4.0f);
  const PfxPass& last = p.chain.passes[1];
  // A source that names a pass is held as that pass's index in chain.passes, here 0 for "a"; the
  // other sources have constants of their own.
  EXPECT_EQ(last.inputs[0].source, 0) << "an earlier pass by name";
  EXPECT_EQ(last.inputs[1].source, kPfxSourceDepth);
  EXPECT_EQ(last.inputs[2].source, kPfxSourceHistory);
  EXPECT_FLOAT_EQ(last.scale, 1.0f) << "the last pass draws the whole picture";
  EXPECT_EQ(last.generated, 0);
  EXPECT_EQ(last.blend, 1);
  // The two flags describe the chain as a whole: the mask is read by the first pass, the depth by
  // the last.
  EXPECT_EQ(p.chain.uses_mask, 1);
  EXPECT_EQ(p.chain.uses_depth, 1);
  EXPECT_STREQ(p.chain.name, "t");
}

// The second name has 42 characters against 40, yet both are cut to the same 31, so duplicates are
// looked for after the cut. Comparing the full tokens would let two passes with one stored name
// through.
TEST(PfxPreset, LongTokensAreCut) {
  const std::string forty(40, 'n');
  Parsed p("pfx 1\npass " + forty + "\n  shader x\npass " + forty + "zz\n");
  EXPECT_STREQ(p.error, ("line 4: duplicate pass '" + std::string(31, 'n') + "'").c_str())
      << "names agree in their first 31 characters";
  Parsed q("pfx 1\npass " + forty + "\n  shader x\n");
  ASSERT_EQ(q.ok, 1);
  EXPECT_EQ(std::strlen(q.chain.passes[0].name), 31u);
  // Parsed always names its chain "t", so the long chain name needs a direct call, and with it a
  // free by hand.
  PfxChain c{};
  char error[64];
  const std::string long_name(80, 'z');
  ASSERT_EQ(pfx_chain_parse("pfx 1\npass a\n shader x\n", long_name.c_str(), echo_loader, "", &c, error, sizeof error), 1);
  EXPECT_EQ(std::strlen(c.name), 31u);
  pfx_chain_free(&c);
}

// The process's LC_NUMERIC (a decimal comma) must not change what a preset
// means: "scale 0.5" stays one half.
TEST(PfxPreset, NumbersIgnoreTheLocale) {
  // The string setlocale returns may be overwritten by its next call, so it is copied before the
  // locale changes. If the German locale is absent, the call returns null and changes nothing, and
  // the skip has nothing to restore.
  const char* previous = setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  if (!setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale (locales-all)";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.1f", 0.5);
  EXPECT_STREQ(buf, "0,5") << "the locale is in force";
  {
    // Under a decimal comma, strtof would stop at the point: "0.5" would read as 0, which is
    // outside the scale's range, and "0.25" would leave ".25" over as a bad number.
    Parsed p("pfx 1\npass a\n  shader x\n  scale 0.5\n  uniform u 0.25 1.5\npass b\n  shader y\n");
    ASSERT_EQ(p.ok, 1) << p.error;
    EXPECT_FLOAT_EQ(p.chain.passes[0].scale, 0.5f);
    EXPECT_FLOAT_EQ(p.chain.passes[0].uniforms[0].values[0], 0.25f);
    EXPECT_FLOAT_EQ(p.chain.passes[0].uniforms[0].values[1], 1.5f);
  }
  // The locale belongs to the whole process, so tests that run later would otherwise inherit the
  // comma.
  setlocale(LC_NUMERIC, saved.c_str());
}

TEST(PfxPreset, BuiltInPresets) {
  for (const char* name : {"fxaa", "fxaa_hq", "bloom"}) {
    PfxChain c{};
    char error[256];
    ASSERT_EQ(pfx_chain_builtin(name, &c, error, sizeof error), 1) << name << ": " << error;
    EXPECT_STREQ(c.name, name);
    for (int i = 0; i < c.pass_count; ++i) EXPECT_NE(c.passes[i].shader, nullptr);
    pfx_chain_free(&c);
  }
  PfxChain c{};
  char error[256];
  ASSERT_EQ(pfx_chain_builtin("bloom", &c, error, sizeof error), 1);
  ASSERT_EQ(c.pass_count, 8);
  EXPECT_STREQ(c.passes[0].name, "bright");
  EXPECT_EQ(c.passes[0].inputs[0].source, kPfxSourceDown);
  EXPECT_FLOAT_EQ(c.passes[0].scale, 0.25f);
  EXPECT_EQ(c.passes[3].uniforms[0].count, 2);
  EXPECT_FLOAT_EQ(c.passes[3].uniforms[0].values[0], 2.0f);
  EXPECT_STREQ(c.passes[7].name, "composite");
  EXPECT_EQ(c.passes[7].blend, 1);
  EXPECT_EQ(c.uses_mask, 1);
  EXPECT_EQ(c.uses_depth, 0);
  const float strength[1] = {0.7f};
  // The uniform is found by name alone, without saying which pass holds it; the next check finds
  // the new value in the last pass, composite.
  EXPECT_EQ(pfx_chain_set_uniform(&c, "u_strength", 1, strength), 1);
  EXPECT_FLOAT_EQ(c.passes[7].uniforms[0].values[0], 0.7f);
  EXPECT_EQ(pfx_chain_set_uniform(&c, "u_strength", 0, strength), 0) << "a count below 1 is refused";
  pfx_chain_free(&c);
  EXPECT_EQ(c.pass_count, 0);
  EXPECT_EQ(pfx_chain_builtin("sepia", &c, error, sizeof error), 0);
  EXPECT_STREQ(error, "unknown preset 'sepia'");
  // On two char pointers EXPECT_EQ compares addresses, not text: the lookup must return the
  // built-in constant itself and not a copy, so its result is not the caller's to free.
  EXPECT_EQ(pfx_builtin_shader("blur"), BLUR_FS);
  EXPECT_EQ(pfx_builtin_shader("nope"), nullptr);
  // Built-in presets take built-in shaders only.
  Parsed p("pfx 1\npass a\n  shader file.glsl\n", pfx_builtin_only);
  EXPECT_STREQ(p.error, "line 3: built-in presets take built-in shaders only: 'file.glsl'");
  // With the "builtin:" prefix the name gets as far as the lookup and fails there, and the message
  // shows it without the prefix. The plain "file.glsl" above is refused before that.
  Parsed q("pfx 1\npass a\n  shader builtin:glow\n", pfx_builtin_only);
  EXPECT_STREQ(q.error, "line 3: unknown built-in shader 'glow'");
}

// The presets lie one level below dir, so a file written straight into dir exists but is outside
// the presets' folder. The process id keeps test runs at the same time apart, and TearDown also
// runs after a failed assertion.
struct PresetFolder : testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("pfx_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "presets");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // loader opens the file. Writing to an existing path replaces its content, which lets bad.pfx be
  // reused.
  void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
};

TEST_F(PresetFolder, ShadersAreReadFromThePresetsFolderOnly) {
  write(dir / "presets" / "tint.glsl", "void main() { o = vec4(1.0); }\n");
  write(dir / "secret.glsl", "secret");
  write(dir / "presets" / "ok.pfx", "pfx 1\npass a\n  shader tint.glsl\n  input u_tex source\n");
  PfxChain c{};
  char error[256];
  const std::string ok = (dir / "presets" / "ok.pfx").string();
  ASSERT_EQ(pfx_chain_load_file(ok.c_str(), &c, error, sizeof error), 1) << error;
  EXPECT_STREQ(c.passes[0].shader, "void main() { o = vec4(1.0); }\n");
  pfx_chain_free(&c);
  // Two ways out of the folder, a relative climb and an absolute path. Both lead to a file that
  // exists, so the refusal is due to its place and not to a failed open.
  for (const std::string& arg : {std::string("../secret.glsl"), (dir / "secret.glsl").string()}) {
    write(dir / "presets" / "bad.pfx", "pfx 1\npass a\n  shader " + arg + "\n");
    const std::string bad = (dir / "presets" / "bad.pfx").string();
    EXPECT_EQ(pfx_chain_load_file(bad.c_str(), &c, error, sizeof error), 0) << arg;
    EXPECT_EQ(std::string(error), "line 3: shader '" + arg + "' is outside the preset's folder");
  }
  // The link's own name is a plain one inside the folder; only following it to its target shows
  // that the text lies outside.
  std::filesystem::create_symlink(dir / "secret.glsl", dir / "presets" / "link.glsl");
  write(dir / "presets" / "bad.pfx", "pfx 1\npass a\n  shader link.glsl\n");
  const std::string bad = (dir / "presets" / "bad.pfx").string();
  EXPECT_EQ(pfx_chain_load_file(bad.c_str(), &c, error, sizeof error), 0) << "a link out of the folder";
  // Missing, a folder, too large.
  const std::string missing = (dir / "presets" / "none.pfx").string();
  EXPECT_EQ(pfx_chain_load_file(missing.c_str(), &c, error, sizeof error), 0);
  EXPECT_EQ(std::string(error), "cannot open '" + missing + "'");
  // On Linux, fopen can open a folder for reading and only the read fails, so the loader has to
  // report this case as one that cannot be opened.
  const std::string folder = (dir / "presets").string();
  EXPECT_EQ(pfx_chain_load_file(folder.c_str(), &c, error, sizeof error), 0);
  EXPECT_EQ(std::string(error), "cannot open '" + folder + "'");
  const std::string big = (dir / "presets" / "big.pfx").string();
  // Six bytes of header plus kPfxMaxFileBytes of filler put the file six bytes over the limit. The
  // filler is one long comment, so if it were parsed, the message would be about missing passes
  // instead.
  write(big, "pfx 1\n" + std::string(kPfxMaxFileBytes, '#'));
  EXPECT_EQ(pfx_chain_load_file(big.c_str(), &c, error, sizeof error), 0);
  EXPECT_EQ(std::string(error), "'" + big + "' too large");
}

}  // namespace

// D-layout pack opening: the root, the walk of `replacements`, ambiguous
// names, config.yaml's options and aliases, and its warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/dlay_texture_pack.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::TempDir;

// Two tests lay out a pack folder in a TempDir with touch, open it through Opened and compare its
// counts and joined warnings. The one between them hands text straight to
// dlay_texture_parse_config, with one callback that collects warnings and one that judges alias
// targets. Warnings are compared whole, so a changed wording or one warning more fails a test.
// Files must be in place before the Opened that is to see them.
const char* kName = "texupload-C16-00000000000000AA-64x64-0-0-64x64";
const char* kName2 = "texupload-C16-00000000000000BB-64x64-0-0-64x64";

// The default text is no image, yet such files count as replacements below: opening goes by names
// and does not need pixels that decode.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  test_files::write_file(p, text);
}

// Owns the pack for one scope. If opening fails, info stays zeroed and error holds the text.
struct Opened {
  DlayTexturePack* pack = nullptr;
  DlayTexturePackInfo info{};
  std::string error;
  explicit Opened(const fs::path& root) {
    char err[512];
    if (dlay_texture_pack_create(root.c_str(), &pack, err, sizeof err)) dlay_texture_pack_get_info(pack, &info);
    else error = err;
  }
  ~Opened() { dlay_texture_pack_destroy(pack); }
  // Returns a copy, so the text may be used after a temporary Opened has destroyed its pack.
  std::string diag() const { return info.diagnostic ? info.diagnostic : ""; }
};

TEST(DlayTexturePack, WalksReplacementsWithItsRules) {
  TempDir dir("dlay");
  const fs::path r = dir / "pack" / "replacements";
  // One name in three folders adds one to replacement_count and one to ambiguous.
  touch(r / "a" / (std::string(kName) + ".png"));
  touch(r / "b" / (std::string(kName) + ".webp"));
  touch(r / "c" / (std::string(kName) + ".PNG"));
  touch(r / (std::string(kName2) + ".jpg"));
  touch(r / "vram-write-C16-00000000000000AA-64x64-0-0-64x64.png");
  touch(r / (std::string(kName2) + ".bmp"));
  touch(r / "notes.txt");
  fs::path deep = r;
  for (int i = 0; i < 17; ++i) deep /= "d";
  touch(deep.parent_path() / "texupload-C16-00000000000000CC-64x64-0-0-64x64.png");  // depth 16: seen
  touch(deep / "texupload-C16-00000000000000DD-64x64-0-0-64x64.png");                // depth 17: not
  // The target is a good image and the EE name is well formed, so being a link is all that keeps
  // it out.
  fs::create_symlink(r / "a" / (std::string(kName) + ".png"),
                     r / "texupload-C16-00000000000000EE-64x64-0-0-64x64.png");

  // Either folder may be given as the root; info.root names the pack folder in both cases.
  for (const fs::path& root : {dir / "pack", dir / "pack" / "replacements"}) {
    Opened o(root);
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(std::string(o.info.root), (dir / "pack").string());
    EXPECT_EQ(o.info.replacement_count, 3u);  // AA (ambiguous), BB, CC
    EXPECT_EQ(o.info.ambiguous, 1u);
    EXPECT_EQ(o.info.ignored, 5u);
    // The walk's order is the folder's: compare the warnings as a sorted list.
    std::vector<std::string> got;
    const std::string d = o.diag();
    // Splits at "; ". For "x; y" the pieces are 0 to 1 and 3 to 4; then a becomes 6, past the size
    // of 4, and the loop ends.
    for (std::size_t a = 0; a <= d.size();) {
      const std::size_t b = std::min(d.find("; ", a), d.size());
      got.push_back(d.substr(a, b - a));
      a = b + 2;
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"invalid or unsupported replacement filename",
                                             "linked replacement file ignored",
                                             "replacement nesting exceeds 16 levels",
                                             "replacement nesting exceeds 16 levels",
                                             "unsupported replacement image format"}));
  }
  // A missing root opens as an empty pack without a warning, while a file in its place is an
  // error.
  Opened nothing(dir / "absent");
  EXPECT_EQ(nothing.error, "");
  EXPECT_EQ(nothing.info.replacement_count, 0u);
  EXPECT_EQ(nothing.diag(), "");
  touch(dir / "file");
  EXPECT_EQ(Opened(dir / "file").error, "texture pack root is not a directory");
  EXPECT_EQ(Opened("").error, "texture pack root is unset");
}

TEST(DlayTexturePack, ConfigYamlOptionsAndWarnings) {
  // Warnings are expected in line order. The callback would accept "../x.png", so the parser
  // itself refuses that path; "none.png" passes the parser and is refused by the callback.
  struct Case {
    const char* text;
    const char* warnings;
  } cases[] = {
      {"MaxVRAMWriteSplits: 70000\n", "invalid config.yaml integer: MaxVRAMWriteSplits"},
      {"DumpC16Textures: Yes\nReplacementScaleLinearFilter: 'on'\n", ""},
      {"DumpTexturePages:\n", "invalid config.yaml boolean: DumpTexturePages"},
      {"  ReducePaletteRange: false\n", "unsupported nested config.yaml option: ReducePaletteRange"},
      {"MaxHashCacheEntries: x1\nWhatever: 1\njust text\n",
       "invalid config.yaml cache limit: MaxHashCacheEntries; unsupported config.yaml option: Whatever; "
       "unsupported config.yaml syntax"},
      {"Aliases:\n  texupload-C16-00000000000000AA-64x64-0-0-64x64: ../x.png\n"
       "  texupload-C16-00000000000000AA-64x64-0-0-64x64: /etc/x.png\n"
       "  texupload-C16-00000000000000AA-64x64-0-0-64x64: none.png\n"
       "  bogus: x.png\n"
       "  texupload-C16-00000000000000AA-64x64-0-0-64x64: |\n  MaxVRAMWriteSplits: 3\n",
       "unsupported alias path; unsupported alias path; alias target missing; invalid alias key; "
       "unsupported alias block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    DlayTextureOptions o;
    std::string w;
    // The last callback answers with the reason for refusing a target, or an empty string to
    // accept it.
    dlay_texture_parse_config(
        c.text, &o,
        [&](const std::string& s) { w += (w.empty() ? "" : "; ") + s; },
        [](const DlayTextureKey&, const std::string& t) { return t == "none.png" ? "alias target missing" : ""; });
    EXPECT_EQ(w, c.warnings);
    EXPECT_EQ(o.config.MaxVRAMWriteSplits, 0);  // refused values and consumed block lines keep the default
  }
  DlayTextureOptions o;
  dlay_texture_parse_config(
      "DumpC16Textures: Yes\nMaxHashCacheVRAMUsageMB: 128\nMaxReplacementCacheVRAMUsage: 2 # two\n"
      "MaxHashCacheEntries: 10000\nDumpTextureWidthThreshold: \"32\"\n# " + std::string(5000, 'c') + "\n",
      &o, [](const std::string& s) { ADD_FAILURE() << s; },
      [](const DlayTextureKey&, const std::string&) { return std::string(); });
  EXPECT_EQ(o.config.DumpC16Textures, 1);
  // 128 MB was asked for and 64 MiB results, just as 10000 entries become 4096. Neither gives a
  // warning, unlike the 70000 splits above, which are refused with one.
  EXPECT_EQ(o.hash_cache_budget, 67108864u);
  EXPECT_EQ(o.decode_budget, 2u * 1048576u);
  EXPECT_EQ(o.max_hash_cache_entries, 4096u);
  EXPECT_EQ(o.config.DumpTextureWidthThreshold, 32);
}

TEST(DlayTexturePack, AliasesStayInsideReplacementsAndConfigIsBounded) {
  TempDir dir("dlay");
  const fs::path r = dir / "replacements";
  touch(r / (std::string(kName) + ".png"));
  touch(r / "art" / "door.png");
  touch(dir / "outside.png");
  fs::create_symlink(dir / "outside.png", r / "link.png");
  fs::create_directories(r / "sub");
  // sub/up leads back to the pack folder, so sub/up/outside.png leaves `replacements` with no ".."
  // in its text. Only following the links shows it.
  fs::create_symlink(dir.path(), r / "sub" / "up");
  // The first alias names a key that already has a file, and adds neither an entry nor a warning.
  // The second gives its target on the next, deeper line.
  touch(dir / "config.yaml", std::string("Aliases:\n") + "  " + kName + ": art/door.png\n" + "  " + kName2 +
                                 ": |\n      art/door.png\n" +
                                 "  texupload-C16-00000000000000CC-64x64-0-0-64x64: link.png\n" +
                                 "  texupload-C16-00000000000000DD-64x64-0-0-64x64: sub/up/outside.png\n");
  {
    Opened o(dir.path());
    ASSERT_EQ(o.error, "");
    EXPECT_EQ(o.info.replacement_count, 2u);  // the file, then BB through the block alias
    // Both warnings come from the CC and DD aliases; the walk says nothing of door.png, link.png
    // or sub/up, whose names are not texture names.
    EXPECT_EQ(o.diag(), "unsupported alias path; unsupported alias path");
    DlayTextureKey k;
    ASSERT_TRUE(dlay_texture_parse_name(kName2, &k));
    const DlayTextureEntry* e = dlay_texture_pack_entry(o.pack, dlay_texture_pack_find(o.pack, k));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path, (r / "art" / "door.png").string());
  }
  // A single comment line of exactly the limit is accepted, and one byte more is reported. The new
  // text also replaces the aliases, so their warnings are gone.
  std::string big(kDlayConfigMax, '#');
  touch(dir / "config.yaml", big);
  EXPECT_EQ(Opened(dir.path()).diag(), "");
  touch(dir / "config.yaml", big + "#");
  EXPECT_EQ(Opened(dir.path()).diag(), "config.yaml exceeds 1 MiB");
}

}  // namespace

// The texture-pack install check: which folder is the pack, what makes an
// image acceptable, and the one status line the player reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assets/texture_pack_install.h"
#include "base/png_stored.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::TempDir;

// Base name shared by the valid fixtures. Replacement sizes are judged against 16x16: 16x16 and
// 64x64 images pass as 1x and 4x, while 32x48 is refused as 2x wide but 3x high.
const char* kName = "texupload-C16-00000000000000AA-16x16-0-0-16x16";

// Writes a w x h RGBA image with every byte 200, making the parent folders first so callers can
// name a deep path in one go. A failed ASSERT here leaves only this helper; the calling test
// carries on.
void png(const fs::path& p, int w, int h) {
  fs::create_directories(p.parent_path());
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 200);
  std::string bytes;
  ASSERT_EQ(png_encode_rgba(rgba.data(), w, h, &bytes), 1);
  test_files::write_file(p, bytes);
}

// Holds strings, not pointers, because the buffers the check writes into are gone once check()
// returns.
struct Result {
  int ok;
  std::string path, status;
};

// Both buffers start uninitialised and are read as C strings whatever ok says, so the function
// under test must terminate path and status on refusals too.
Result check(const fs::path& selected, const char* target = "kdemo") {
  char path[4096], status[1024];
  const int ok = gpu_hd_textures_validate_install(selected.c_str(), target, path, sizeof path, status, sizeof status);
  return {ok, path, status};
}

TEST(TexturePackInstall, FindsThePackAndValidatesEveryImage) {
  TempDir dir("texinst");
  const fs::path pack = dir / "mine";
  png(pack / "replacements" / (std::string(kName) + ".png"), 64, 64);
  test_files::write_file(pack / "texture-pack.toml", "game_ids = [\"K-DEMO\"]\n");
  test_files::write_file(pack / "replacements" / "readme.txt", "ignored");
  const std::string ok = "Installed - 1 validated images; target kdemo. Asset coverage depends on the pack.";
  // Selecting the pack, its replacements folder or its parent must all report the pack folder
  // itself. "K-DEMO" in the toml matches target kdemo, and readme.txt is not counted among the
  // images.
  for (const fs::path& sel : {pack, pack / "replacements", dir.path()}) {
    const Result r = check(sel);
    EXPECT_EQ(r.status, ok) << sel;
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.path, pack.string());
  }
  // A folder named after the game needs no texture-pack.toml.
  png(dir / "deep" / "ABCD-123.45" / "replacements" / (std::string(kName) + ".png"), 16, 16);
  // The match ignores case and punctuation: ABCD-123.45 and abcd_12345 both come down to
  // abcd12345.
  EXPECT_EQ(check(dir / "deep", "abcd_12345").ok, 1);
  // Two matching packs below the selection; one of them selected is fine.
  fs::copy(pack, dir / "copy", fs::copy_options::recursive);
  // Now mine and copy both declare K-DEMO, so the parent is ambiguous. The pack under deep does
  // not count, as its folder name does not match kdemo.
  EXPECT_EQ(check(dir.path()).status,
            "Not installed - Several compatible packs found; select the desired pack folder.");
  EXPECT_EQ(check(dir / "copy").ok, 1);
  // Five levels down is not searched.
  png(dir / "far" / "1" / "2" / "3" / "4" / "kdemo" / "replacements" / (std::string(kName) + ".png"), 16, 16);
  EXPECT_EQ(check(dir / "far").status,
            "Not installed - Incompatible or unidentified pack: no target for kdemo. Select a matching game-ID "
            "folder or a pack declaring game_ids in texture-pack.toml.");
  EXPECT_EQ(check("").status, "No texture pack installed");
  EXPECT_EQ(check(dir / "absent").status, "No texture pack installed - selected folder is missing.");
  // A matching folder without images gives the same bare message as an empty selection.
  fs::create_directories(dir / "empty" / "kdemo" / "replacements");
  EXPECT_EQ(check(dir / "empty" / "kdemo").status, "No texture pack installed");
}

TEST(TexturePackInstall, RefusesBadImagesLinksAndNames) {
  TempDir dir("texinst");
  // Each case fills an existing replacements folder with one faulty entry and gives the whole
  // status line expected for it.
  struct Case {
    const char* what;
    std::function<void(const fs::path& replacements)> make;
    std::string status;
  } cases[] = {
      {"2x wide, 3x high", [](const fs::path& r) { png(r / (std::string(kName) + ".png"), 32, 48); },
       std::string("Not installed - Replacement image has an incompatible scale: ") + kName + ".png"},
      {"not a replacement name", [](const fs::path& r) { png(r / "door.png", 16, 16); },
       "Not installed - Invalid replacement filename: door.png"},
      {"undecodable", [](const fs::path& r) { test_files::write_file(r / (std::string(kName) + ".png"), "BM.."); },
       std::string("Not installed - Invalid image ") + kName + ".png: texture image must be PNG, JPEG, or WebP"},
      {"a link",
       [](const fs::path& r) {
         // The link's target is a valid 16x16 PNG outside replacements, so being a link is the
         // only ground for refusal.
         png(r.parent_path() / "elsewhere.png", 16, 16);
         fs::create_symlink(r.parent_path() / "elsewhere.png", r / (std::string(kName) + ".png"));
       },
       "Not installed - Linked replacement files are not supported."},
      {"a bad D name", [](const fs::path& r) { png(r / "texupload-C16-12.png", 16, 16); },
       "Not installed - invalid or unsupported replacement filename"},
      {"an empty image", [](const fs::path& r) { test_files::write_file(r / (std::string(kName) + ".png"), ""); },
       "Not installed - Replacement image exceeds installer limits."},
  };
  // Numbers a fresh parent per case (0/kdemo, 1/kdemo), so no earlier file affects the next
  // result. The folder name kdemo identifies the pack without a toml.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path pack = dir / std::to_string(n++) / "kdemo";
    fs::create_directories(pack / "replacements");
    c.make(pack / "replacements");
    const Result r = check(pack);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.ok, 0);
    // A refusal must leave the path empty, even though the pack folder was found.
    EXPECT_EQ(r.path, "");
  }
  // A 4x image in both directions is fine; a toml that is not a table of game_ids is refused.
  png(dir / "ok" / "replacements" / (std::string(kName) + ".png"), 64, 64);
  // The folder name "ok" does not match the target, so here the toml alone identifies the pack.
  test_files::write_file(dir / "ok" / "texture-pack.toml", "game_ids = [\"kdemo\"]\n");
  EXPECT_EQ(check(dir / "ok").ok, 1);
  test_files::write_file(dir / "ok" / "texture-pack.toml", "games = 1\n");
  EXPECT_EQ(check(dir / "ok").status, "Not installed - texture-pack.toml has no game_ids array");
  // One byte over the size limit; only the refusal is checked, not its wording.
  test_files::write_file(dir / "ok" / "texture-pack.toml", std::string(kTexturePackTomlMax + 1, '#'));
  EXPECT_EQ(check(dir / "ok").ok, 0);
}

}  // namespace

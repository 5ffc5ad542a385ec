// Project root search, output stem and folder-relative paths.
#include <gtest/gtest.h>

#include "base/host_resolve.h"
#include "config/config_loader.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace KestralonV4;
using config_test::TempDir;
using config_test::write_file;

namespace {

TEST(ProjectRoot, NearestMarkerWithinEightFolders) {
  TempDir dir;
  // The .git entry only has to exist; an empty folder will do.
  fs::create_directories(dir / "root/.git");
  write_file(dir / "root/a/b/c/game.toml", "");
  EXPECT_EQ(find_project_root(dir / "root/a/b/c/game.toml"), dir / "root");

  // The licence marker counts only beside the file, and wins over a parent's .git.
  write_file(dir / "root/a/b/c/licenses/kestralon-LICENSE", "");
  EXPECT_EQ(find_project_root(dir / "root/a/b/c/game.toml"), dir / "root/a/b/c");
  write_file(dir / "root/a/licenses/kestralon-LICENSE", "");
  // This game.toml was never written: the search works from the path alone.
  EXPECT_EQ(find_project_root(dir / "root/a/b/game.toml"), dir / "root");

  // A marker eight folders up is out of reach: the file's own folder is the root.
  const fs::path deep = dir / "root/1/2/3/4/5/6/7/8";
  write_file(deep / "game.toml", "");
  // The file's own folder counts as the first of the eight. From folder 8 the search looks at 8, 7
  // and so on to 1, and root would be the ninth. From folder 7, root is the eighth and is found.
  EXPECT_EQ(find_project_root(deep / "game.toml"), deep);
  EXPECT_EQ(find_project_root(dir / "root/1/2/3/4/5/6/7/game.toml"), dir / "root");
}

TEST(OutStem, DropsOnlyBinAndExe) {
  EXPECT_EQ(derive_out_stem("MAIN.EXE"), "MAIN");
  EXPECT_EQ(derive_out_stem("game.Bin"), "game");
  EXPECT_EQ(derive_out_stem("boot.psx"), "boot.psx");
  EXPECT_EQ(derive_out_stem("SLUS_000"), "SLUS_000");
  // A name that is only the extension becomes empty, where std::filesystem's stem() would keep
  // ".bin".
  EXPECT_EQ(derive_out_stem(".bin"), "");
  EXPECT_EQ(derive_out_stem("exe"), "exe");
}

TEST(RelativeToFolder, InsideParentOrUnchanged) {
  TempDir dir;
  const fs::path data = dir / "install/data";
  fs::create_directories(data);
  EXPECT_EQ(relative_to_folder(data / "bios/scph.bin", data, {}), fs::path("bios/scph.bin"));
  EXPECT_EQ(relative_to_folder(dir / "elsewhere/x.cue", data, {}), dir / "elsewhere/x.cue");
  // The third argument allows one step up, and only when it is the folder's direct parent. The
  // next line passes the grandparent and gets its path back unchanged.
  EXPECT_EQ(relative_to_folder(dir / "install/cards/a.mcd", data, dir / "install"), fs::path("../cards/a.mcd"));
  EXPECT_EQ(relative_to_folder(dir / "install/cards/a.mcd", data, dir.path()), dir / "install/cards/a.mcd");
  EXPECT_EQ(relative_to_folder("rel/x", data, {}), fs::path("rel/x"));
  EXPECT_EQ(relative_to_folder(dir / "x", {}, {}), dir / "x");
}

TEST(HostResolve, RootedStaysRelativeJoins) {
  EXPECT_EQ(host_resolve("/base", "/abs/x"), fs::path("/abs/x"));
  EXPECT_EQ(host_resolve("/base", "rel/x"), fs::path("/base/rel/x"));
  // A relative base is itself taken from the current folder, so the result is absolute.
  EXPECT_EQ(host_resolve("base", "x"), fs::current_path() / "base/x");
}

}  // namespace

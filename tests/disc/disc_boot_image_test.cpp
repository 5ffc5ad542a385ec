// The boot executable on the disc: which names are tried, in which order, and
// what is returned.
#include <gtest/gtest.h>

#include <cstdlib>

#include "disc/disc_boot_image.h"
#include "disc_test_util.h"

using namespace disc_test;

namespace {

Bytes exe(uint8_t fill, size_t size = 2048 + 4096) {
  Bytes b(size, fill);
  std::memcpy(b.data(), "PS-X EXE", 8);
  return b;
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct BootResult {
  bool found = false;
  Bytes bytes;
  std::string name;
};

BootResult boot(const std::string& exe_name, const std::string& disc) {
  BootResult r;
  uint32_t size = 0xDEAD;
  std::string name = "untouched";
  uint8_t* p = psx_read_disc_boot_image(exe_name, disc, &size, &name);
  if (!p) {
    EXPECT_EQ(size, 0xDEADu) << "out values are left alone on failure";
    EXPECT_EQ(name, "untouched");
    return r;
  }
  r.found = true;
  r.bytes.assign(p, p + size);
  r.name = name;
  std::free(p);
  return r;
}

class BootImage : public ::testing::Test {
 protected:
  BootImage() : dir_("boot") {}
  std::string disc(const std::vector<IsoEntry>& root) {
    write_bytes(dir_ / "d.iso", build_iso("V", root));
    return (dir_ / "d.iso").string();
  }
  TempDir dir_;
};

TEST_F(BootImage, CandidatesInOrder) {
  const IsoEntry cnf_root{"SYSTEM.CNF;1", text("BOOT = cdrom:\\SLUS_123.45;1\r\nTCB = 4\r\n")};
  const IsoEntry cnf_folder{"SYSTEM.CNF;1", text("BOOT=cdrom:\\GAME\\MAIN.EXE;1\r\n")};
  const IsoEntry cnf_lower{"SYSTEM.CNF;1", text("boot = CDROM:\\slus_123.45;1\n")};
  const IsoEntry root_exe{"SLUS_123.45;1", exe(1)};
  const IsoEntry main_root{"MAIN.EXE;1", exe(2)};
  const IsoEntry game_dir = IsoEntry::Dir("GAME", {{"MAIN.EXE;1", exe(3)}});
  const struct {
    const char* label;
    std::vector<IsoEntry> root;
    std::string exe_name;
    std::string name;  // empty: nothing found
    uint8_t fill;
  } cases[] = {
      {"SYSTEM.CNF names a root file", {cnf_root, root_exe}, "", "SLUS_123.45", 1},
      {"a lower-case boot path and an upper-case prefix", {cnf_lower, root_exe}, "", "slus_123.45", 1},
      {"folder/name first", {cnf_folder, main_root, game_dir}, "", "GAME/MAIN.EXE", 3},
      {"then the bare name", {cnf_folder, main_root}, "", "MAIN.EXE", 2},
      {"the host's bare file name first", {main_root, game_dir}, "/home/player/GAME/MAIN.EXE", "MAIN.EXE", 2},
      {"then the host's folder and name", {game_dir}, "/home/player/GAME/MAIN.EXE", "GAME/MAIN.EXE", 3},
      {"the host's name wins over SYSTEM.CNF", {cnf_root, root_exe, main_root}, "MAIN.EXE", "MAIN.EXE", 2},
      {"no SYSTEM.CNF and no host name", {root_exe}, "", "", 0},
      {"a directory is not an executable", {{"SYSTEM.CNF;1", text("BOOT = cdrom:\\GAME;1\r\n")}, game_dir}, "", "",
       0},
      {"a file of exactly 2048 bytes", {cnf_root, {"SLUS_123.45;1", exe(1, 2048)}}, "", "", 0},
      {"a boot executable larger than guest memory could hold",
       {cnf_root, {"SLUS_123.45;1", exe(1), kDiscBootImageMaxBytes + 1}}, "", "", 0},
  };
  for (const auto& c : cases) {
    const BootResult r = boot(c.exe_name, disc(c.root));
    EXPECT_EQ(r.found, !c.name.empty()) << c.label;
    if (!r.found || c.name.empty()) continue;
    EXPECT_EQ(r.name, c.name) << c.label;
    EXPECT_EQ(r.bytes, Bytes(4096, c.fill)) << c.label << ": the file without its 2048-byte header";
  }
}

TEST_F(BootImage, BootPathIsCutAt65Characters) {
  // A 70-letter boot path is taken as its first 65 letters, which is the name
  // stored on this disc.
  const std::string cut(65, 'A');
  const BootResult r = boot(
      "", disc({{"SYSTEM.CNF;1", text("BOOT = cdrom:" + std::string(70, 'A') + ";1\r\n")}, {cut + ";1", exe(5)}}));
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.name, cut);
}

TEST_F(BootImage, NoDisc) {
  EXPECT_FALSE(boot("MAIN.EXE", "").found);
  EXPECT_FALSE(boot("MAIN.EXE", (dir_ / "missing.iso").string()).found);
}

TEST(LastComponent, Separators) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"a/b/c.exe", "c.exe"}, {"a\\b\\C.EXE", "C.EXE"}, {"plain", "plain"}, {"dir/", ""}, {"", ""},
               {"mixed\\a/b", "b"}};
  for (const auto& c : cases) EXPECT_EQ(last_component(c.in), c.out) << c.in;
}

}  // namespace

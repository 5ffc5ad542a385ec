// The ISO 9660 volume on a disc: the volume descriptor, directory listings,
// the case-insensitive lookup one level below the root, and whole-file reads.
#include <gtest/gtest.h>

#include "disc/iso_reader.h"
#include "disc_test_util.h"

using namespace disc_test;
using PS1::ISOFileEntry;
using PS1::ISOReader;

namespace {

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Holds a small volume tree with a versioned file, a file of several sectors, a nested and an
// empty directory, and a name without a version. Each test turns it into an image with build_iso,
// damaging the bytes first where needed.
class Iso9660 : public ::testing::Test {
 protected:
  Iso9660() : dir_("iso") {
    // 5000 bytes take three 2,048-byte sectors and end 904 bytes into the third, so reads must
    // join sectors and cut the last one.
    Bytes big(5000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 13);
    big_ = big;
    root_ = {
        {"SYSTEM.CNF;1", text_bytes("BOOT = cdrom:\\MAIN.EXE;1\r\n")},
        {"BIG.BIN;1", big},
        IsoEntry::Dir("DATA", {{"INNER.TXT;1", text_bytes("inner")}, IsoEntry::Dir("DEEP", {})}),
        {"NOVERSION", text_bytes("plain")},
    };
  }
  // Writes the bytes into the temporary directory and returns the path. Reusing a name replaces
  // the earlier image, so tests that open several pass their own names.
  std::string image(const Bytes& bytes, const std::string& name = "v.iso") {
    write_bytes(dir_ / name, bytes);
    return (dir_ / name).string();
  }
  TempDir dir_;
  Bytes big_;
  std::vector<IsoEntry> root_;
};

TEST_F(Iso9660, VolumeAndListings) {
  // The same volume as a cooked image and as raw Mode 2 sectors.
  const Bytes cooked = build_iso("MY GAME", root_);
  for (const std::string& path : {image(cooked), image(cooked_to_raw(cooked), "v.bin")}) {
    ISOReader r;
    ASSERT_TRUE(r.Open(path));
    EXPECT_EQ(r.GetVolumeID(), "MYGAME") << "blanks inside the name are dropped";
    // Volume descriptors start at sector 16; build_iso places the root directory at sector 18, one
    // sector long.
    EXPECT_EQ(r.GetRootDirectory(), std::make_pair(18u, 2048u));
    const auto root = r.ListFiles("");
    ASSERT_EQ(root.size(), 4u);
    // Listed names lose their ";1" version suffix, and a name without one stays as it is.
    EXPECT_EQ(root[0].name, "SYSTEM.CNF");
    EXPECT_EQ(root[1].name, "BIG.BIN");
    EXPECT_EQ(root[1].size, 5000u);
    EXPECT_TRUE(root[2].is_directory);
    EXPECT_EQ(root[3].name, "NOVERSION");
    const auto data = r.ListFiles("data");
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].name, "INNER.TXT");
    EXPECT_TRUE(r.ListFiles("DATA/DEEP").empty());
    EXPECT_TRUE(r.ListFiles("NOPE").empty());
    EXPECT_TRUE(r.ListFiles("BIG.BIN").empty()) << "a file is not a directory";
  }
}

TEST_F(Iso9660, FindFile) {
  ISOReader r;
  ASSERT_TRUE(r.Open(image(build_iso("V", root_))));
  const struct {
    const char* path;
    bool found;
    const char* name;
    bool dir;
  } cases[] = {
      {"system.cnf", true, "SYSTEM.CNF", false},
      {"SYSTEM.CNF", true, "SYSTEM.CNF", false},
      {"/SYSTEM.CNF", true, "SYSTEM.CNF", false},
      {"\\system.cnf", true, "SYSTEM.CNF", false},
      {"SYSTEM.CNF;1", false, "", false},
      {"DATA", true, "DATA", true},
      {"data/inner.txt", true, "INNER.TXT", false},
      {"DATA\\INNER.TXT", true, "INNER.TXT", false},
      {"DATA/DEEP", true, "DEEP", true},
      {"DATA/DEEP/X", false, "", false},
      {"DATA/NONE", false, "", false},
      {"noversion", true, "NOVERSION", false},
      {"", false, "", false},
  };
  // A failed lookup must leave the caller's entry alone, which the preset name shows. Either slash
  // works as separator and may lead the path, but a version suffix in the path matches nothing,
  // since entries are compared without theirs.
  for (const auto& c : cases) {
    ISOFileEntry e;
    e.name = "untouched";
    EXPECT_EQ(r.FindFile(c.path, e), c.found) << c.path;
    EXPECT_EQ(e.name, c.found ? c.name : "untouched") << c.path;
    if (c.found) {
      EXPECT_EQ(e.is_directory, c.dir) << c.path;
    }
  }
  EXPECT_EQ(r.GetFileSize("big.bin"), 5000u);
  EXPECT_EQ(r.GetFileSize("missing"), 0u);
}

TEST_F(Iso9660, ReadFile) {
  ISOReader r;
  ASSERT_TRUE(r.Open(image(build_iso("V", root_))));
  Bytes buf(8000, 0xEE);
  EXPECT_EQ(r.ReadFile("BIG.BIN", buf.data(), buf.size()), 5000u);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 5000), big_);
  EXPECT_EQ(buf[5000], 0xEE) << "nothing past the file's size is written";
  Bytes part(3000, 0);
  // 2100 is one full sector plus 52 bytes, so the caller's length has to cut the second sector
  // short.
  EXPECT_EQ(r.ReadFile("big.bin", part.data(), 2100), 2100u);
  EXPECT_EQ(Bytes(part.begin(), part.begin() + 2100), Bytes(big_.begin(), big_.begin() + 2100));
  EXPECT_EQ(r.ReadFile("missing", part.data(), 10), 0u);
  EXPECT_EQ(r.ReadFile("BIG.BIN", nullptr, 10), 0u);
  // A file whose extent runs past the image delivers what could be read.
  std::vector<IsoEntry> cut = {{"CUT.BIN;1", Bytes(100, 7), 1u << 20}};
  ASSERT_TRUE(r.Open(image(build_iso("V", cut), "cut.iso")));
  Bytes out(1u << 20);
  // The record claims 1,048,576 bytes, but the stored data fills only one sector at the image's
  // end, so the read stops after 2048.
  EXPECT_EQ(r.ReadFile("CUT.BIN", out.data(), out.size()), 2048u);
}

TEST_F(Iso9660, DamagedDirectories) {
  Bytes img = build_iso("V", root_);
  // The root grows to three sectors; the second begins with a zero byte, so
  // the record placed in the third is never reached.
  put_both32(img.data() + 16 * 2048 + 156 + 10, 3 * 2048);
  Bytes root_copy(img.begin() + 18 * 2048, img.begin() + 19 * 2048);
  // Only the sectors before the root are kept and the three directory sectors follow. File
  // contents are gone, which does no harm because this part only lists names.
  Bytes grown(img.begin(), img.begin() + 18 * 2048);
  grown.insert(grown.end(), root_copy.begin(), root_copy.end());
  grown.insert(grown.end(), 2048, 0);
  Bytes third(2048, 0);
  put_dir_record(third.data(), "LATE.BIN;1", 30, 10, false);
  grown.insert(grown.end(), third.begin(), third.end());
  ISOReader r;
  ASSERT_TRUE(r.Open(image(grown, "grown.iso")));
  const auto listed = r.ListFiles("");
  // The four entries all come from the first sector.
  EXPECT_EQ(listed.size(), 4u);
  for (const auto& e : listed) EXPECT_NE(e.name, "LATE.BIN");

  // An identifier longer than its record is not an entry; the walk goes on.
  Bytes bad = build_iso("V", root_);
  // The "." and ".." records take 34 bytes each: 33 fixed bytes and a one-byte identifier.
  uint8_t* first = bad.data() + 18 * 2048 + 34 + 34;  // after "." and ".."
  // Byte 32 of a record is its identifier length. 200 runs far past the end of the SYSTEM.CNF
  // record, so that entry is dropped and the other three remain.
  first[32] = 200;
  ASSERT_TRUE(r.Open(image(bad, "bad.iso")));
  EXPECT_EQ(r.ListFiles("").size(), 3u);

  // A directory claiming gigabytes is not read into memory.
  Bytes huge = build_iso("V", root_);
  // The root's directory record sits at byte 156 of the descriptor in sector 16, and its data
  // length at byte 10 of that record, stored in both byte orders.
  put_both32(huge.data() + 16 * 2048 + 156 + 10, 0xFFFFFFF0u);
  ASSERT_TRUE(r.Open(image(huge, "huge.iso")));
  EXPECT_TRUE(r.ListFiles("").empty());
}

TEST_F(Iso9660, NoVolume) {
  ISOReader r;
  ASSERT_TRUE(r.Open(image(build_iso("V", root_, false))));
  // Opening succeeds without a volume descriptor; the file system calls then answer with empty
  // values.
  EXPECT_TRUE(r.IsOpen());
  EXPECT_EQ(r.GetVolumeID(), "");
  EXPECT_EQ(r.GetRootDirectory(), std::make_pair(0u, 0u));
  EXPECT_TRUE(r.ListFiles("").empty());
  ISOFileEntry e;
  EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
}

}  // namespace

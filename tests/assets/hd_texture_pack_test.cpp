// H-layout pack: which folders open, the name grammar, Hashes.ini, the
// entry table with its ambiguous keys, the identity and the CRC hashes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "assets/hd_texture_pack.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::TempDir;

// The parent directories are made first, so one call can place a file in a folder that does not
// exist yet. The default text is one byte and no PNG, which is enough here because a pack opens by
// file names without decoding the images.
void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  test_files::write_file(p, text);
}

std::string open_error(const fs::path& root) {
  // A non-null start value lets the check after a failed create prove that the callee stored null,
  // not just that it left the pointer alone.
  HdTexturePack* pack = reinterpret_cast<HdTexturePack*>(1);
  char err[256];
  const int ok = hd_texture_pack_create(root.c_str(), &pack, err, sizeof err);
  // A root that opens against expectation gives an empty string, which equals none of the expected
  // messages, and the pack is still released.
  if (ok) {
    hd_texture_pack_destroy(pack);
    return "";
  }
  EXPECT_EQ(pack, nullptr);
  return err;
}

TEST(HdTexturePack, OpensRootOrTheOneReplacementFolder) {
  TempDir dir("hdpack");
  // One 0-0.png in the root: the root is the folder, key 0.
  touch(dir / "a" / "0-0.png");
  HdTexturePack* pack = nullptr;
  char err[256];
  ASSERT_EQ(hd_texture_pack_create((dir / "a").c_str(), &pack, err, sizeof err), 1) << err;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(pack, &info);
  EXPECT_EQ(std::string(info.replacement_dir), (dir / "a").string());
  EXPECT_EQ(info.replacements, 1u);
  // FNV-1a over the eight bytes of the single 64-bit key. The key is 0, so each step only
  // multiplies, and the byte order of the key plays no part.
  uint32_t fnv = 0x811C9DC5u;
  for (int i = 0; i < 8; ++i) fnv = (fnv ^ 0u) * 0x01000193u;
  EXPECT_EQ(hd_texture_pack_identity(pack), fnv);
  EXPECT_TRUE(hd_texture_pack_has_texture(pack, 0));
  hd_texture_pack_destroy(pack);

  // Layout with Hashes.ini and one *-texture-replacements folder (any case).
  touch(dir / "b" / "Hashes.ini", "[Textures]\n# c\n  1A2B-index =  door.png \r\n 5-6 =\nnot a line\n");
  touch(dir / "b" / "Game-TEXTURE-Replacements" / "1a2b-INDEX.png");
  touch(dir / "b" / "Game-TEXTURE-Replacements" / "0000001a2b-1.png");  // nine digits: ignored
  ASSERT_EQ(hd_texture_pack_create((dir / "b").c_str(), &pack, err, sizeof err), 1) << err;
  hd_texture_pack_get_info(pack, &info);
  EXPECT_EQ(info.png_files, 1u);
  // Of the five lines only one counts: the section header, the comment, the key with an empty
  // value and the line without an equals sign give nothing. Blanks and the CR around the value are
  // stripped, as the exact name below shows.
  EXPECT_EQ(info.hashes_ini_entries, 1u);
  HdTextureLookup look;
  EXPECT_EQ(hd_texture_pack_lookup(pack, 0x1A2B, kHdTextureIndexClut, &look), 1);
  EXPECT_EQ(std::string(look.name), "door.png");
  // The entry is for any palette under its own index key, so a lookup with palette hash 1 finds
  // nothing (0); a null pack gives -1.
  EXPECT_EQ(hd_texture_pack_lookup(pack, 0x1A2B, 1, &look), 0);
  EXPECT_EQ(hd_texture_pack_lookup(nullptr, 0x1A2B, 1, &look), -1);
  hd_texture_pack_destroy(pack);

  // Layout A reads the parent's Hashes.ini.
  touch(dir / "c" / "Hashes.ini", "ab-1=parent.png\n");
  // Upper case and leading zeros do not change the key: this file and the line ab-1 mean the same
  // texture, and the name comes from that line.
  touch(dir / "c" / "in" / "AB-00000001.png");
  ASSERT_EQ(hd_texture_pack_create((dir / "c" / "in").c_str(), &pack, err, sizeof err), 1) << err;
  EXPECT_EQ(hd_texture_pack_lookup(pack, 0xAB, 1, &look), 1);
  EXPECT_EQ(std::string(look.name), "parent.png");
  hd_texture_pack_destroy(pack);

  // Both folder names below match without regard to case, so the choice between them is refused.
  touch(dir / "d" / "Hashes.ini");
  fs::create_directories(dir / "d" / "a-texture-replacements");
  fs::create_directories(dir / "d" / "B-TEXTURE-REPLACEMENTS");
  touch(dir / "e" / "Hashes.ini");
  touch(dir / "e" / "x-texture-replacements" / "readme.txt");
  // Each name in this folder breaks the grammar in one way: a third part, an empty first or second
  // part, nine digits, another extension, a letter that is no hex digit.
  touch(dir / "f" / "1-2-3.png");
  touch(dir / "f" / "-5.png");
  touch(dir / "f" / "5-.png");
  touch(dir / "f" / "123456789-1.png");
  touch(dir / "f" / "1a2b-index.txt");
  touch(dir / "f" / "g-1.png");
  // One byte over the limit. The valid PNG beside it shows that the oversized file alone refuses
  // the pack.
  touch(dir / "g" / "Hashes.ini", std::string(kHdTextureHashesIniMax + 1, '#'));
  touch(dir / "g" / "1-1.png");
  EXPECT_EQ(open_error(dir / "d"), "pack root must contain exactly one *-texture-replacements directory");
  EXPECT_EQ(open_error(dir / "e"), "replacement directory has no numeric PNGs");
  EXPECT_EQ(open_error(dir / "f"), "no numeric PNGs or Hashes.ini + replacement directory found");
  EXPECT_EQ(open_error(dir / "missing"), "HD asset root is not a directory");
  EXPECT_EQ(open_error(dir / "g"), "Hashes.ini exceeds 1 MiB or is not a regular file");
  ::unsetenv("KESTRALON_HD_TEXTURE_ROOT");
  EXPECT_EQ(open_error(""), "HD asset root is unset (KESTRALON_HD_TEXTURE_ROOT)");
  EXPECT_EQ(hd_texture_pack_create("x", nullptr, err, sizeof err), 0);
  EXPECT_STREQ(err, "out_pack is null");
}

TEST(HdTexturePack, SameKeyTwiceIsAmbiguousAndNeverUsed) {
  TempDir dir("hdpack");
  touch(dir / "ABCD-1234.png");
  // Case, the extra leading zero and the upper-case extension all fold away, so this is the key of
  // the file above again.
  touch(dir / "abcd-01234.PNG");
  touch(dir / "1-2.png");
  HdTexturePack* pack = nullptr;
  char err[256];
  ASSERT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack, err, sizeof err), 1) << err;
  HdTexturePackInfo info;
  hd_texture_pack_get_info(pack, &info);
  EXPECT_EQ(info.png_files, 3u);
  // The doubled key counts once, not once for each file, and adds nothing to the replacements;
  // only 1-2 is left there.
  EXPECT_EQ(info.ambiguous, 1u);
  EXPECT_EQ(info.replacements, 1u);
  // Result 2 means ambiguous, and the out pointer may be null. The 64-bit key of the next call
  // holds the texture hash in its upper half and the palette hash in the lower.
  EXPECT_EQ(hd_texture_pack_lookup(pack, 0xABCD, 0x1234, nullptr), 2);
  EXPECT_EQ(hd_texture_pack_entry_path(pack, 0xABCD00001234ull), nullptr);
  hd_texture_pack_destroy(pack);
}

TEST(HdTexturePack, CrcHashesAreZlibsOverLittleEndianWords) {
  const uint16_t w = 0x0201;
  const uint8_t b[2] = {1, 2};
  EXPECT_EQ(hd_texture_crc32_words_le(&w, 1), static_cast<uint32_t>(crc32(0, b, 2)));
  EXPECT_EQ(hd_texture_crc32_words_le(nullptr, 3), 0u);
  std::vector<uint16_t> vram(1024 * 512);
  // The odd factor gives 65536 different values in a row, so a hash taken from the wrong place
  // shows.
  for (std::size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 40503u);
  std::vector<uint16_t> clut;
  // The palette wraps inside its row: x 1020 to 1023, then 0 to 11, all in row 7.
  for (int i = 0; i < 16; ++i) clut.push_back(vram[7 * 1024 + ((1020 + i) & 1023)]);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 7, 0),
            hd_texture_crc32_words_le(clut.data(), clut.size()));
  // Mode 2 has no palette and hashes to 0. So does a VRAM array one word short, even though row 0
  // would fit in it.
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 0, 0, 2), 0u);
  EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size() - 1, 0, 0, 0), 0u);
}

}  // namespace

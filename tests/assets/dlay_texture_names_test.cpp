// D-layout names and hashes: the grammar both ways and XXH3 agreeing with
// the xxhsum tool, so names a dump writes are names a pack matches.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "assets/dlay_texture_names.h"

namespace {

TEST(DlayTextureNames, ParsesAndFormatsCanonically) {
  DlayTextureKey k{};
  ASSERT_TRUE(dlay_texture_parse_name("texupload-STP4-0123456789abcdef-FEDCBA9876543210-64x128-4-0-60x32-P0-15.png",
                                      &k));
  EXPECT_EQ(k.kind, 0);
  EXPECT_EQ(k.mode, 0);
  EXPECT_EQ(k.semi_transparent, 1);
  EXPECT_EQ(k.texture_hash, 0x0123456789ABCDEFull);
  EXPECT_EQ(k.palette_hash, 0xFEDCBA9876543210ull);
  EXPECT_EQ(k.width, 64);
  EXPECT_EQ(k.height, 128);
  EXPECT_EQ(k.x, 4);
  EXPECT_EQ(k.rect_w, 60);
  EXPECT_EQ(k.palette_max, 15);
  EXPECT_EQ(dlay_texture_canonical_name(k),
            "texupload-STP4-0123456789ABCDEF-FEDCBA9876543210-64x128-4-0-60x32-P0-15");
  // Case of the hex digits, leading zeros and a second dot do not change the key.
  DlayTextureKey k2{};
  ASSERT_TRUE(dlay_texture_parse_name(
      "texupload-STP4-0123456789ABCDEF-fedcba9876543210-064x128-04-0-60x32-P00-15.old.PNG", &k2));
  EXPECT_EQ(dlay_texture_canonical_name(k2), dlay_texture_canonical_name(k));
  ASSERT_TRUE(dlay_texture_parse_name("texpage-C16-00000000000000AA-256x256-0-0-64x64", &k));
  EXPECT_EQ(k.kind, 1);
  EXPECT_EQ(k.mode, 2);

  // Formatting into a buffer one short of the name fails and leaves it empty.
  const std::string name = dlay_texture_canonical_name(k);
  std::vector<char> buf(name.size());
  EXPECT_EQ(dlay_texture_format_name(&k, buf.data(), buf.size()), 0);
  buf.resize(name.size() + 1);
  EXPECT_EQ(dlay_texture_format_name(&k, buf.data(), buf.size()), 1);
  EXPECT_EQ(std::string(buf.data()), name);
}

TEST(DlayTextureNames, RefusesMalformedAndInvalidNames) {
  const char* bad[] = {
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x128-4-0-60x32-P0",          // 9 fields
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x128-4-0-60x32-P0-15-1",     // 11 fields
      "texupload-P4-0123456789ABCDE-FEDCBA9876543210-64x128-4-0-60x32-P0-15",        // 15-digit hash
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-0x128-4-0-60x32-P0-15",        // zero width
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x128-4-0-60x32-0-15",        // no 'P'
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x128-4-0-60x32-P0-16",       // palette_max 16
      "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x128-2-0-60x32-P0-15",       // x not a multiple of 4
      "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-64x128-0-0-3x32-P0-15",        // rect_w 3 in P8
      "texupload-C16-0123456789ABCDEF-FEDCBA9876543210-64x128-0-0-60x32-P0-15",      // C16 with ten fields
      "texupload-P8-0123456789ABCDEF-64x128-0-0-60x32",                              // P8 with seven fields
      "texpage-C16-0123456789ABCDEF-256x255-0-0-64x64",                              // texpage height
      "texpage-P4-0123456789ABCDEF-FEDCBA9876543210-128x256-0-0-64x64-P0-15",        // texpage width for P4
      "vram-write-C16-0123456789ABCDEF-64x64-0-0-64x64",                             // foreign first field
      "texupload-C16-0123456789ABCDEF-64x64-0-0-64x64.bmp",                          // extension
      "texupload-C16-0123456789ABCDEF-64x64-0-0-65x64",                              // region leaves source
      "texupload-C16-0123456789ABCDEF-64X64-0-0-64x64",                              // uppercase X
      "texupload-C16-+123456789ABCDEF-64x64-0-0-64x64",                              // sign in hash
      "texupload-C16-0123456789ABCDEF-64x64- 0-0-64x64",                             // space
      "texupload-C16-0123456789ABCDEF-64x64-65536-0-64x64",                          // over 16 bits
      "dir/texupload-C16-0123456789ABCDEF-64x64-0-0-64x64.png",                      // folder part
      "texupload-ST-0123456789ABCDEF-64x64-0-0-64x64",                               // "ST" alone
  };
  for (const char* name : bad) {
    DlayTextureKey k{};
    k.width = 77;
    EXPECT_EQ(dlay_texture_parse_name(name, &k), 0) << name;
    EXPECT_EQ(k.width, 77) << name;  // untouched
  }
  EXPECT_EQ(dlay_texture_parse_name(std::string(193, 'a').c_str(), nullptr), 0);
  EXPECT_EQ(dlay_texture_parse_name(nullptr, nullptr), 0);
}

TEST(DlayTextureNames, HashesAgreeWithXxhsumAndStayInsideVram) {
  EXPECT_EQ(dlay_texture_hash_words_le(nullptr, 0), 0x2d06800538d394c2ull);  // xxhsum -H3 of nothing
  const uint16_t w[2] = {0x0201, 0x0403};
  EXPECT_EQ(dlay_texture_hash_words_le(w, 2), 0x988b7b9033ac4622ull);  // xxhsum -H3 of 01 02 03 04
  EXPECT_EQ(dlay_texture_hash_words_le(nullptr, 1), 0u);

  std::vector<uint16_t> vram(kVramWords + 1);
  for (std::size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 7);
  EXPECT_NE(dlay_texture_hash_words_le(vram.data(), kVramWords), 0u);
  EXPECT_EQ(dlay_texture_hash_words_le(vram.data(), kVramWords + 1), 0u);
  // Past the staging buffer the streamed hash equals the one of the copied rows.
  std::vector<uint16_t> rows;
  for (int y = 3; y < 7; ++y)
    for (int x = 100; x < 100 + 700; ++x) rows.push_back(vram[y * 1024 + x]);
  EXPECT_EQ(dlay_texture_hash_rect(vram.data(), kVramWords, 100, 3, 700, 4),
            dlay_texture_hash_words_le(rows.data(), rows.size()));
  EXPECT_EQ(dlay_texture_hash_rect(vram.data(), kVramWords, 1023, 0, 1, 1),
            dlay_texture_hash_words_le(&vram[1023], 1));
  EXPECT_EQ(dlay_texture_hash_rect(vram.data(), kVramWords, 1023, 0, 2, 1), 0u);
  EXPECT_EQ(dlay_texture_hash_rect(vram.data(), kVramWords - 1, 0, 0, 1, 1), 0u);

  // An 8-bit CLUT at word 1008 hashes the 16 words left in its row; an x
  // that is not a multiple of 16 never matches.
  uint64_t h = 0;
  ASSERT_TRUE(dlay_texture_palette_hash(vram.data(), 1, 1008, 5, 0, 255, &h));
  EXPECT_EQ(h, dlay_texture_hash_words_le(&vram[5 * 1024 + 1008], 16));
  EXPECT_FALSE(dlay_texture_palette_hash(vram.data(), 1, 1000, 5, 0, 255, &h));
  ASSERT_TRUE(dlay_texture_palette_hash(vram.data(), 0, 16, 0, 2, 5, &h));
  EXPECT_EQ(h, dlay_texture_hash_words_le(&vram[16], 4));  // the first four words, not words 2..5
  EXPECT_FALSE(dlay_texture_palette_hash(vram.data(), 0, 16, 0, 0, 16, &h));
}

}  // namespace

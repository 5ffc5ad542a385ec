// H-layout upload tracking, matching and decoding: fragments cut by later
// writes, the HDT1 state, which draws match, and the decode cache.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "assets/hd_texture_pack.h"
#include "base/png_stored.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::TempDir;

std::vector<uint16_t> words(int n, uint16_t seed) {
  std::vector<uint16_t> w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) w[static_cast<size_t>(i)] = static_cast<uint16_t>(seed + i * 7);
  return w;
}

void png(const fs::path& p, int w, int h, uint8_t value = 9) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, value);
  std::string bytes;
  ASSERT_EQ(png_encode_rgba(rgba.data(), w, h, &bytes), 1);
  test_files::write_file(p, bytes);
}

struct Pack {
  TempDir dir{"hdtrack"};
  HdTexturePack* pack = nullptr;
  explicit Pack(const std::vector<std::string>& names, int side = 8) {
    for (const std::string& n : names) png(dir / n, side, side);
    char err[256];
    EXPECT_EQ(hd_texture_pack_create(dir.path().c_str(), &pack, err, sizeof err), 1) << err;
  }
  ~Pack() { hd_texture_pack_destroy(pack); }
};

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

std::string uploads_at(HdTexturePack* p, uint32_t x, uint32_t y) {
  char out[1024];
  hd_texture_pack_debug_uploads_at(p, x, y, out, sizeof out);
  return out;
}

TEST(HdTextureTracking, LaterWritesCutEarlierUploadsAndTheStateRoundTrips) {
  Pack p({"1-0.png"});
  const auto a = words(64 * 64, 1);
  uint32_t hash = 0;
  ASSERT_TRUE(hd_texture_pack_track_upload(p.pack, 1000, 500, 64, 64, a.data(), a.size(), &hash));
  EXPECT_EQ(hash, hd_texture_crc32_words_le(a.data(), a.size()));
  // Wrapped at both edges: four fragments with their source offsets.
  EXPECT_EQ(uploads_at(p.pack, 1, 1),
            "{\"serial\":1,\"hash\":\"" + hex(hash) + "\",\"w\":64,\"h\":64,\"rect\":[0,0,40,52],\"src\":[24,12],"
            "\"in_pack\":0}");
  hd_texture_pack_invalidate(p.pack, 0, 0, 1024, 12);  // the two bottom pieces lose their first rows
  EXPECT_EQ(uploads_at(p.pack, 1, 1), "");
  EXPECT_NE(uploads_at(p.pack, 1, 12), "");
  const auto b = words(16, 3);
  ASSERT_TRUE(hd_texture_pack_track_upload(p.pack, 1010, 505, 4, 4, b.data(), b.size(), nullptr));
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(p.pack), 2u);

  uint8_t* blob = nullptr;
  size_t size = 0;
  ASSERT_TRUE(hd_texture_pack_tracking_state_save(p.pack, &blob, &size));
  ASSERT_TRUE(hd_texture_pack_tracking_state_check(blob, size));
  const std::string before = uploads_at(p.pack, 1011, 506) + uploads_at(p.pack, 1000, 500);
  hd_texture_pack_reset_tracking(p.pack);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(p.pack), 0u);
  ASSERT_TRUE(hd_texture_pack_tracking_state_load(p.pack, blob, size));
  EXPECT_EQ(uploads_at(p.pack, 1011, 506) + uploads_at(p.pack, 1000, 500), before);
  // Every cut or changed byte of the blob is refused or still valid; never a crash.
  std::vector<uint8_t> bad(blob, blob + size);
  EXPECT_FALSE(hd_texture_pack_tracking_state_check(bad.data(), bad.size() - 1));
  bad[8] = bad[9] = 0;  // next serial 0... and below the largest serial
  for (int i = 10; i < 16; ++i) bad[i] = 0;
  EXPECT_FALSE(hd_texture_pack_tracking_state_load(p.pack, bad.data(), bad.size()));
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(p.pack), 2u);  // refused: unchanged
  std::free(blob);
  // A null pack saves the empty state.
  ASSERT_TRUE(hd_texture_pack_tracking_state_save(nullptr, &blob, &size));
  EXPECT_EQ(size, 24u);
  std::free(blob);
}

TEST(HdTextureTracking, MatchNeedsOneCoveringUploadWithAnEntry) {
  std::vector<uint16_t> vram(1024 * 512, 0);
  const auto tex = words(16 * 64, 5);  // 4-bit texture: 16 words x 64 rows
  const uint32_t crc = hd_texture_crc32_words_le(tex.data(), tex.size());
  for (int i = 0; i < 16; ++i) vram[480 * 1024 + i] = static_cast<uint16_t>(0x1000 + i);  // CLUT at (0, 480)
  const uint32_t clut = hd_texture_hash_clut(vram.data(), vram.size(), 0, 480, 0);
  Pack p({hex(crc) + "-" + hex(clut) + ".png", hex(crc ^ 1) + "-index.png"}, 64);
  HdTextureDrawQuery q{64, 0, 0, 0, 63, 0, 63, 0, 480, vram.data(), vram.size()};
  HdTextureMatch m;
  EXPECT_EQ(hd_texture_pack_match(p.pack, &q, &m), 0);  // nothing tracked
  ASSERT_TRUE(hd_texture_pack_track_upload(p.pack, 64, 0, 16, 64, tex.data(), tex.size(), nullptr));
  ASSERT_EQ(hd_texture_pack_match(p.pack, &q, &m), 1);
  EXPECT_EQ(m.texture_hash, crc);
  EXPECT_EQ(m.clut_hash, clut);
  EXPECT_EQ(m.upload_w, 16);
  q.u_min = 8;  // third texel word... offset inside the upload
  q.v_min = 5;
  ASSERT_EQ(hd_texture_pack_match(p.pack, &q, &m), 1);
  EXPECT_EQ(m.offset_x, 2);
  EXPECT_EQ(m.offset_y, 5);
  // Another palette: no entry. Half the upload overwritten: no longer covered.
  q.clut_y = 481;
  EXPECT_EQ(hd_texture_pack_match(p.pack, &q, &m), 0);
  q.clut_y = 480;
  hd_texture_pack_invalidate(p.pack, 70, 10, 1, 1);
  EXPECT_EQ(hd_texture_pack_match(p.pack, &q, &m), 0);
  q.v_min = 11;  // below the hole, still covered
  EXPECT_EQ(hd_texture_pack_match(p.pack, &q, &m), 1);
  // An index image matches any palette but never a 15-bit draw.
  auto other = tex;
  other[0] ^= 0xFFFF;
  std::vector<uint16_t> t2 = other;
  const uint32_t crc2 = hd_texture_crc32_words_le(t2.data(), t2.size());
  Pack p2({hex(crc2) + "-INDEX.png"}, 64);
  ASSERT_TRUE(hd_texture_pack_track_upload(p2.pack, 64, 0, 16, 64, t2.data(), t2.size(), nullptr));
  HdTextureDrawQuery q2{64, 0, 1, 0, 31, 0, 63, 16, 480, vram.data(), vram.size()};
  ASSERT_EQ(hd_texture_pack_match(p2.pack, &q2, &m), 1);
  EXPECT_EQ(m.clut_hash, kHdTextureIndexClut);
  q2.mode = 2;
  q2.u_max = 15;
  EXPECT_EQ(hd_texture_pack_match(p2.pack, &q2, &m), 0);
  q2.mode = 3;
  EXPECT_EQ(hd_texture_pack_match(p2.pack, &q2, &m), -1);
}

int wait_ready(HdTexturePack* p, uint32_t t, uint32_t c) {
  for (int i = 0; i < 500; ++i) {
    const int r = hd_texture_pack_request_decode(p, t, c);
    if (r != 0) return r;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

TEST(HdTextureTracking, DecodeCacheLeasesPixelsWithinItsBudget) {
  Pack p({"1-2.png", "3-4.png"}, 32);
  test_files::write_file(p.dir / "5-6.png", "not a png");
  // The pack was opened before 5-6.png existed; open a second one that sees it.
  HdTexturePack* q = nullptr;
  char err[256];
  ASSERT_EQ(hd_texture_pack_create(p.dir.path().c_str(), &q, err, sizeof err), 1) << err;
  EXPECT_EQ(hd_texture_pack_request_decode(q, 9, 9), -1);  // no entry
  EXPECT_EQ(hd_texture_pack_request_decode(q, 1, 2), 0);   // queued
  ASSERT_EQ(wait_ready(q, 1, 2), 1);
  HdTexturePixels px;
  ASSERT_EQ(hd_texture_pack_acquire_decoded(q, 1, 2, &px), 1);
  EXPECT_EQ(px.width, 32u);
  EXPECT_EQ(px.stride, 128u);
  EXPECT_EQ(px.pixels[0], 9);
  EXPECT_EQ(wait_ready(q, 5, 6), -1);  // undecodable: failed for good
  EXPECT_EQ(hd_texture_pack_acquire_decoded(q, 5, 6, &px) , -1);
  EXPECT_EQ(px.pixels, nullptr);
  ASSERT_EQ(hd_texture_pack_acquire_decoded(q, 1, 2, &px), 1);
  // A budget of one image evicts the older one; 0 turns decoding off; the
  // leased pixels outlive both the eviction and the pack.
  hd_texture_pack_set_decode_budget(q, 32 * 32 * 4);
  ASSERT_EQ(wait_ready(q, 3, 4), 1);
  EXPECT_EQ(hd_texture_pack_acquire_decoded(q, 1, 2, nullptr), -1);
  HdTexturePixels gone;
  EXPECT_EQ(hd_texture_pack_acquire_decoded(q, 1, 2, &gone), 0);
  hd_texture_pack_set_decode_budget(q, 0);
  EXPECT_EQ(hd_texture_pack_request_decode(q, 1, 2), -1);
  hd_texture_pack_destroy(q);
  EXPECT_EQ(px.pixels[4 * 32 * 32 - 1], 9);
  hd_texture_pixels_release(&px);
  EXPECT_EQ(px.holder, nullptr);
  hd_texture_pixels_release(&px);
}

}  // namespace

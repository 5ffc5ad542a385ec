// Start-up preloading: the pool runs every job once on at most the threads
// asked for, and the decode cache pins what fits under the cap.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "assets/dlay_texture_pack.h"
#include "assets/texture_preload.h"
#include "base/png_stored.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

TEST(TexturePreloadPool, RunsEveryJobOnceOnTheThreadsItMay) {
  struct Case {
    std::uint64_t count;
    unsigned threads, hardware;
    std::size_t max_threads;
  } cases[] = {{100, 4, 8, 4}, {100, 4, 0, 1}, {1, 4, 8, 1}, {50, 0, 8, 1}, {50, 16, 2, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " jobs, " << c.threads << " threads, " << c.hardware << " hw");
    std::mutex m;
    std::set<std::thread::id> ids;
    std::vector<int> runs(c.count, 0);
    const std::uint64_t errors = psx_texpreload::run(
        c.count, c.threads,
        [&](std::uint64_t i) {
          std::lock_guard<std::mutex> g(m);
          ++runs[i];
          ids.insert(std::this_thread::get_id());
          if (i == 7) throw std::runtime_error("job 7");
        },
        c.hardware);
    EXPECT_EQ(errors, c.count > 7 ? 1u : 0u);
    for (int r : runs) EXPECT_EQ(r, 1);
    EXPECT_LE(ids.size(), c.max_threads);
    if (c.max_threads == 1) {
      EXPECT_EQ(*ids.begin(), std::this_thread::get_id());
    }
  }
}

void png(const fs::path& p, int w, int h) {
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 9);
  std::string bytes;
  ASSERT_EQ(png_encode_rgba(rgba.data(), w, h, &bytes), 1);
  test_files::write_file(p, bytes);
}

TEST(TexturePreloadPool, PinsWhatFitsTheCapOnceAndNeverAnAmbiguousName) {
  test_files::TempDir dir("preload");
  const fs::path r = dir.path() / "replacements";
  fs::create_directories(r);
  const std::string a = "texupload-C16-00000000000000AA-64x64-0-0-64x64";
  const std::string a_file = a + ".png";
  png(r / a_file, 64, 64);
  png(r / "texupload-C16-00000000000000BB-64x64-0-0-64x64.png", 32, 32);
  test_files::write_file(r / "texupload-C16-00000000000000CC-64x64-0-0-64x64.png", "not a picture");
  png(r / "texupload-C16-00000000000000DD-64x64-0-0-64x64.png", 16, 16);
  png(r / "sub" / "texupload-C16-00000000000000DD-64x64-0-0-64x64.png", 16, 16);  // ambiguous
  DlayTexturePack* pack = nullptr;
  char err[256];
  ASSERT_EQ(dlay_texture_pack_create(dir.path().c_str(), &pack, err, sizeof err), 1) << err;
  TexturePreloadStats st;
  // A cap for the smaller image only.
  EXPECT_EQ(dlay_texture_pack_preload(pack, 32 * 32 * 4, 4, &st), 0);
  EXPECT_EQ(st.total, 3);
  EXPECT_EQ(st.loaded, 1);
  EXPECT_EQ(st.over_cap, 1);
  EXPECT_EQ(st.failed, 1);
  EXPECT_EQ(st.bytes, 32u * 32 * 4);
  // Again with room for both: the pinned one counts, the other is added.
  EXPECT_EQ(dlay_texture_pack_preload(pack, 1 << 20, 4, &st), 0);
  EXPECT_EQ(st.loaded, 2);
  EXPECT_EQ(st.over_cap, 0);
  EXPECT_EQ(st.bytes, (32u * 32 + 64u * 64) * 4);
  DlayTexturePackInfo info;
  dlay_texture_pack_get_info(pack, &info);
  EXPECT_EQ(info.decoded_images, 2u);
  EXPECT_EQ(info.decoded_bytes, 0u);  // pinned images are outside the decode budget
  // Pinned images serve draws at once.
  DlayTextureKey key;
  ASSERT_TRUE(dlay_texture_parse_name(a.c_str(), &key));
  const std::uint64_t index = dlay_texture_pack_find(pack, key);
  ASSERT_NE(index, 0u);
  EXPECT_EQ(dlay_texture_pack_request_decode(pack, index), 1);
  DlayTexturePixels px;
  ASSERT_EQ(dlay_texture_pack_acquire_decoded(pack, index, &px), 1);
  EXPECT_EQ(px.width, 64u);
  dlay_texture_pixels_release(&px);
  // A cap below what is pinned already: an error, nothing changes.
  EXPECT_EQ(dlay_texture_pack_preload(pack, 100, 4, &st), -1);
  EXPECT_EQ(st.loaded, 2);
  dlay_texture_pack_destroy(pack);
  EXPECT_EQ(dlay_texture_pack_preload(nullptr, 100, 4, &st), -1);
}

}  // namespace

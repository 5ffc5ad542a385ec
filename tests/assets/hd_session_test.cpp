// The HD texture session: opening folders of either layout, following the
// GPU's uploads into an image for the renderer, reload keeping tracking,
// and the residency blob beside save states.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "assets/hd_gl_images.h"
#include "assets/hd_residency.h"
#include "assets/hd_textures.h"
#include "assets/hd_texture_pack.h"
#include "base/png_stored.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::TempDir;

void png(const fs::path& p, int w, int h) {
  fs::create_directories(p.parent_path());
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, 77);
  std::string bytes;
  ASSERT_EQ(png_encode_rgba(rgba.data(), w, h, &bytes), 1);
  test_files::write_file(p, bytes);
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

struct SessionTest : ::testing::Test {
  TempDir dir{"hdsession"};
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  uint32_t crc = 0;
  void SetUp() override {
    // A 15-bit 64 x 64 texture at (320, 0), and its H replacement at 4x.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) vram[static_cast<size_t>(y) * 1024 + 320 + x] = static_cast<uint16_t>(x * 31 + y);
    std::vector<uint16_t> tex;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) tex.push_back(vram[static_cast<size_t>(y) * 1024 + 320 + x]);
    crc = hd_texture_crc32_words_le(tex.data(), tex.size());
    png(dir / "h" / (hex(crc) + "-0.png"), 256, 256);
    gpu_hd_textures_set_vram(vram.data());
  }
  void TearDown() override {
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
  }
  std::string configure(const fs::path& p, int replacements = 1, int dump = 0) {
    char err[512];
    return gpu_hd_textures_configure(p.c_str(), replacements, dump, err, sizeof err) ? "" : err;
  }
  // Page 5 (x 320), 15-bit: the draw samples u 0..63, v 0..63.
  int acquire(GpuHdGlImage* img) {
    for (int i = 0; i < 400; ++i) {
      if (gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0, img)) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
};

TEST_F(SessionTest, UploadedTextureGetsItsImageAndReloadKeepsTracking) {
  ASSERT_EQ(configure(dir / "h"), "");
  GpuHdGlImage img;
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0, &img));  // not uploaded
  gpu_hd_textures_begin_upload(320, 0, 64, 64);
  gpu_hd_textures_track_upload(320, 0, 64, 64);
  ASSERT_TRUE(acquire(&img));
  EXPECT_EQ(img.width, 256);
  EXPECT_EQ(img.src_w, 64);
  EXPECT_EQ(img.src_h, 64);
  EXPECT_EQ(img.src_x, 0);
  EXPECT_EQ(img.mode, 1);
  EXPECT_EQ(img.pixels[0], 77);
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(img.pixels, nullptr);

  char err[256];
  ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
  ASSERT_TRUE(acquire(&img));  // no new upload needed
  gpu_hd_textures_release_image(&img);
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(std::string(d.root), (dir / "h").string());
  EXPECT_EQ(d.format, 1);
  EXPECT_EQ(d.replacement_count, 1u);
  EXPECT_GE(d.ready_draws, 1u);

  // A full-VRAM upload forgets every upload.
  gpu_hd_textures_track_upload(0, 0, 1024, 512);
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0, &img));
  // A draw over the texture's words cuts it out.
  gpu_hd_textures_track_upload(320, 0, 64, 64);
  ASSERT_TRUE(acquire(&img));
  gpu_hd_textures_release_image(&img);
  gpu_hd_textures_invalidate(330, 10, 2, 2);
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0, &img));
}

TEST_F(SessionTest, ConfigureRefusalsKeepTheCurrentSession) {
  ASSERT_EQ(configure(dir / "h"), "");
  EXPECT_EQ(configure(dir / "missing"), "Texture-pack folder is missing: " + (dir / "missing").string());
  fs::create_directories(dir / "x-texture-replacements");
  EXPECT_EQ(configure(dir / "x-texture-replacements"), "no numeric PNGs or Hashes.ini + replacement directory found");
  char err[128];
  EXPECT_EQ(gpu_hd_textures_configure("", 1, 0, err, sizeof err), 0);
  EXPECT_STREQ(err, "Select an external texture-pack directory.");
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(std::string(d.root), (dir / "h").string());
  // A D-layout folder: nothing is created beside it, the format says D.
  fs::create_directories(dir / "d");
  ASSERT_EQ(configure(dir / "d"), "");
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.format, 2);
  EXPECT_FALSE(fs::exists(dir / "d" / "dumps"));
  EXPECT_EQ(gpu_hd_textures_configure("", 0, 0, err, sizeof err), 1);
  gpu_hd_textures_get_diag(&d);
  EXPECT_STREQ(d.root, "");
  EXPECT_EQ(gpu_hd_textures_reload(err, sizeof err), 0);
  EXPECT_STREQ(err, "No texture-pack session is active.");
}

TEST_F(SessionTest, ResidencyComesBackOnlyForTheSamePackAndVram) {
  ASSERT_EQ(configure(dir / "h"), "");
  gpu_hd_textures_track_upload(320, 0, 64, 64);
  uint8_t* blob = nullptr;
  size_t len = 0;
  ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &len), 1);
  ASSERT_GE(len, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blob), 4), "PHDR");
  EXPECT_EQ(blob[4], 2);
  const std::vector<uint8_t> saved(blob, blob + len);
  std::free(blob);

  gpu_hd_textures_restage();  // a load resets tracking, then re-registers known uploads
  gpu_hd_textures_invalidate(0, 0, 1024, 512);
  GpuHdGlImage img;
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0, &img));
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
  ASSERT_TRUE(acquire(&img));
  gpu_hd_textures_release_image(&img);
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), 15), 0);
  vram[5] ^= 1;  // VRAM differs
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
  vram[5] ^= 1;
  png(dir / "h2" / "1-0.png", 4, 4);  // another pack
  ASSERT_EQ(configure(dir / "h2"), "");
  EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
  // The D layout has no residency.
  fs::create_directories(dir / "d");
  ASSERT_EQ(configure(dir / "d"), "");
  EXPECT_EQ(gpu_hd_textures_residency_save(&blob, &len), 0);
  EXPECT_EQ(blob, nullptr);
}

}  // namespace

// Every image handed out goes back to its source, with pixels or without
// (an image the renderer already holds comes with its handle only); an empty
// record releases nothing.
namespace {
int g_released = 0;
uint8_t g_pixel[4] = {1, 2, 3, 4};
int hand_out(void* user, int, int, int, int, int, int, int, uint32_t, int, GpuHdGlImage* image) {
  const int kind = *static_cast<int*>(user);
  if (kind == 0) return 0;
  image->pixels = kind == 1 ? g_pixel : nullptr;
  image->width = image->height = 1;
  image->owner = &g_released;
  return 1;
}
void take_back(void*, GpuHdGlImage* image) {
  if (image->owner == &g_released) ++g_released;
}
}  // namespace

TEST(HdGlImageRelease, EveryHandedOutImageGoesBackToItsSource) {
  const struct {
    int kind;  // 0 none, 1 with pixels, 2 the renderer's own (handle only)
    int acquired;
    int released;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    int kind = c.kind;
    const GpuHdGlImageSource source{hand_out, take_back, &kind};
    gpu_hd_textures_set_gl_image_source(&source);
    g_released = 0;
    GpuHdGlImage image{};
    EXPECT_EQ(gpu_hd_textures_acquire_gl_draw(0, 0, 0, 0, 0, 15, 15, 0, 0, &image), c.acquired);
    gpu_hd_textures_release_image(&image);
    EXPECT_EQ(g_released, c.released);
    EXPECT_EQ(image.owner, nullptr);
    EXPECT_EQ(image.pixels, nullptr);
    gpu_hd_textures_set_gl_image_source(nullptr);
  }
}

// D-layout tracking, matching and dumps: an upload's words name its
// replacement, a draw over it gets the image, and dumping writes the PNG a
// pack author drops into `replacements`.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "assets/dlay_composition.h"
#include "assets/dlay_texture_pack.h"
#include "assets/hd_gl_images.h"
#include "assets/hd_textures.h"
#include "assets/texture_image.h"
#include "base/png_stored.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;
using test_files::TempDir;

std::string hex16(uint64_t v) {
  char b[20];
  std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
  return b;
}

void png(const fs::path& p, int w, int h, uint8_t v) {
  fs::create_directories(p.parent_path());
  std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4, v);
  std::string bytes;
  ASSERT_EQ(png_encode_rgba(rgba.data(), w, h, &bytes), 1);
  test_files::write_file(p, bytes);
}

struct DlayFixture : ::testing::Test {
  TempDir dir{"dlaytrack"};
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  std::vector<uint16_t> tex;  // 64 x 64 C16 words at (320, 0)
  uint64_t hash = 0;
  void SetUp() override {
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint16_t w = static_cast<uint16_t>((x * 31 + y) | (y == 3 ? 0x8000 : 0));
        vram[static_cast<size_t>(y) * 1024 + 320 + x] = w;
        tex.push_back(w);
      }
    tex[5] = vram[5 + 320] = 0;  // one transparent texel
    hash = dlay_texture_hash_words_le(tex.data(), tex.size());
    gpu_hd_textures_set_vram(vram.data());
  }
  void TearDown() override {
    gpu_hd_textures_shutdown();
    gpu_hd_textures_set_vram(nullptr);
  }
  std::string name() const { return "texupload-C16-" + hex16(hash) + "-64x64-0-0-64x64"; }
  std::string configure(int replacements, int dump) {
    char err[512];
    return gpu_hd_textures_configure(dir.path().c_str(), replacements, dump, err, sizeof err) ? "" : err;
  }
  int acquire(GpuHdGlImage* img, int u0 = 0, int u1 = 63) {
    for (int i = 0; i < 400; ++i) {
      if (gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, u0, 0, u1, 63, 0, 0, img)) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }
};

TEST_F(DlayFixture, AnUploadsWordsNameItsReplacement) {
  png(dir / "replacements" / (name() + ".png"), 256, 256, 66);
  png(dir / "replacements" / ("texupload-C16-" + hex16(hash) + "-64x32-0-0-64x32.png"), 64, 32, 1);  // other size
  ASSERT_EQ(configure(1, 0), "");
  GpuHdGlImage img;
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0, &img));
  gpu_hd_textures_track_upload(320, 0, 64, 64);
  ASSERT_TRUE(acquire(&img));
  EXPECT_EQ(img.mode, 2);
  EXPECT_EQ(img.width, 256);
  EXPECT_EQ(img.src_w, 64);
  EXPECT_EQ(img.src_x, 0);
  EXPECT_EQ(img.pixels[0], 66);
  gpu_hd_textures_release_image(&img);
  ASSERT_TRUE(acquire(&img, 10, 20));  // a part of the texture: the same image, placed
  EXPECT_EQ(img.src_x, 0);
  gpu_hd_textures_release_image(&img);

  char err[256];
  ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
  ASSERT_TRUE(acquire(&img));  // tracking carried over
  gpu_hd_textures_release_image(&img);
  gpu_hd_textures_invalidate(400, 0, 1, 1);  // elsewhere
  ASSERT_TRUE(acquire(&img));
  gpu_hd_textures_release_image(&img);
  gpu_hd_textures_invalidate(330, 5, 1, 1);  // a write into it
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0, &img));
}

TEST_F(DlayFixture, ConfigurePreloadsTheImagesAndSaysSo) {
  png(dir / "replacements" / (name() + ".png"), 512, 512, 200);
  testing::internal::CaptureStdout();
  ASSERT_EQ(configure(1, 0), "");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kestralon: texture pack: preloaded 1/1 images (1.0 MiB) in "), std::string::npos) << out;
  EXPECT_NE(out.find(" ms (complete); 0 over the 512 MiB preload cap, 0 failed (0 worker errors); the rest decode "
                     "on demand\n"),
            std::string::npos)
      << out;
  // The first draw finds its image ready.
  gpu_hd_textures_track_upload(320, 0, 64, 64);
  GpuHdGlImage img;
  ASSERT_TRUE(gpu_hd_textures_acquire_gl_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0, &img));
  EXPECT_EQ(img.width, 512);
  gpu_hd_textures_release_image(&img);
  // Dumping only: nothing is preloaded.
  testing::internal::CaptureStdout();
  ASSERT_EQ(configure(0, 1), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout().find("preloaded"), std::string::npos);
}

TEST_F(DlayFixture, ADrawWithAPartialReplacementGetsAComposition) {
  // The left half of the texture, named by what its page holds.
  const uint64_t left = dlay_texture_hash_rect(vram.data(), vram.size(), 320, 0, 32, 64);
  png(dir / "replacements" / ("texpage-C16-" + hex16(left) + "-256x256-0-0-32x64.png"), 64, 128, 200);
  ASSERT_EQ(configure(1, 0), "");
  GpuHdGlImage img;
  ASSERT_TRUE(acquire(&img));
  EXPECT_EQ(img.mode, 4);
  EXPECT_EQ(img.width, 128);  // the window at the part's scale
  EXPECT_EQ(img.src_x, 0);
  EXPECT_EQ(img.src_w, 64);
  EXPECT_EQ(img.pixels[0], 200);
  EXPECT_EQ(img.pixels[3], 255);  // alpha 200 of a plain part: opaque
  const uint16_t w = tex[40];  // row 0, texel 40: the game's own
  EXPECT_EQ(img.pixels[80 * 4], ((w & 31) * 255 + 15) / 31);
  gpu_hd_textures_release_image(&img);
}

TEST_F(DlayFixture, DumpsWriteThePngAPackAuthorNeeds) {
  test_files::write_file(dir / "config.yaml", "DumpC16Textures: true\n");
  ASSERT_EQ(configure(0, 1), "");
  gpu_hd_textures_track_upload(320, 0, 64, 64);
  gpu_hd_textures_observe_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0);
  gpu_hd_textures_observe_draw(5 | (2 << 7), 0, 0, 0, 0, 7, 7, 0, 1);  // inside, semi: marks the record
  EXPECT_FALSE(fs::exists(dir / "dumps"));  // written when the upload goes or dumping stops
  GpuHdTextureDiag before;
  gpu_hd_textures_get_diag(&before);
  EXPECT_EQ(before.draw_queries, 2u);
  EXPECT_EQ(before.pending_dump_sources, 1u);
  gpu_hd_textures_set_dump_enabled(0);
  // A semi-transparent draw sampled it: the "ST" variant, alpha 143 where bit 15 is set.
  const fs::path file = dir / "dumps" / ("texupload-STC16-" + hex16(hash) + "-64x64-0-0-64x64.png");
  GpuHdTextureDiag d;
  gpu_hd_textures_get_diag(&d);
  ASSERT_TRUE(fs::exists(file)) << file << ": " << d.diagnostic;
  const std::string bytes = test_files::read_file(file);
  DecodedTextureImage img;
  std::string why;
  ASSERT_TRUE(texture_image_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ~0ull, &img, &why))
      << why;
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const uint16_t w = tex[static_cast<size_t>(y) * 64 + x];
      const uint8_t* p = &img.pixels[(static_cast<size_t>(y) * 64 + x) * 4];
      ASSERT_EQ(p[0], ((w & 31) * 255 + 15) / 31) << x << "," << y;
      ASSERT_EQ(p[2], (((w >> 10) & 31) * 255 + 15) / 31);
      ASSERT_EQ(p[3], w == 0 ? 0 : (w & 0x8000) ? 143 : 255) << x << "," << y;
    }
  gpu_hd_textures_get_diag(&d);
  EXPECT_EQ(d.dumped_textures, 1u);
  EXPECT_STREQ(d.diagnostic, "");
  // Without DumpC16Textures a 15-bit texture is not dumped; a dumps link is not followed.
  fs::remove_all(dir / "dumps");
  test_files::write_file(dir / "config.yaml", "");
  ASSERT_EQ(configure(0, 1), "");
  gpu_hd_textures_track_upload(320, 0, 64, 64);
  gpu_hd_textures_observe_draw(5 | (2 << 7), 0, 0, 0, 0, 63, 63, 0, 0);
  gpu_hd_textures_set_dump_enabled(0);
  EXPECT_FALSE(fs::exists(dir / "dumps"));
}

TEST_F(DlayFixture, PaletteDumpsReduceTheirRangeAndMatchBack) {
  // A 4-bit 16 x 16-texel texture (4 words x 16 rows) at (512, 0) using indices 2 and 5; CLUT at (0, 500).
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint16_t w = static_cast<uint16_t>(((x + y) & 1) ? 0x2525 : 0x5252);
      vram[static_cast<size_t>(y) * 1024 + 512 + x] = w;
    }
  for (int i = 0; i < 16; ++i) vram[500 * 1024 + i] = static_cast<uint16_t>(0x100 * i + 7);
  test_files::write_file(dir / "config.yaml", "");
  ASSERT_EQ(configure(1, 1), "");
  gpu_hd_textures_track_upload(512, 0, 4, 16);
  GpuHdGlImage img;
  const int page = 8;  // x 512, 4-bit
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(page, 0, 500, 0, 0, 15, 15, 0, 0, &img));  // dumps the draw
  gpu_hd_textures_set_dump_enabled(0);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "dumps")) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u);
  DlayTextureKey k;
  ASSERT_TRUE(dlay_texture_parse_name(names[0].c_str(), &k)) << names[0];
  EXPECT_EQ(k.palette_min, 2);
  EXPECT_EQ(k.palette_max, 5);
  EXPECT_EQ(k.rect_w, 16);
  // The dump, dropped into replacements at 2x, replaces the draw.
  png(dir / "replacements" / names[0], 32, 32, 9);
  fs::rename(dir / "dumps" / names[0], dir / "old.png");
  ASSERT_EQ(configure(1, 0), "");
  gpu_hd_textures_track_upload(512, 0, 4, 16);
  bool ok = false;
  for (int i = 0; i < 400 && !ok; ++i) {
    ok = gpu_hd_textures_acquire_gl_draw(page, 0, 500, 0, 0, 15, 15, 0, 0, &img);
    if (!ok) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(ok);
  EXPECT_EQ(img.width, 32);
  gpu_hd_textures_release_image(&img);
  vram[500 * 1024 + 3] ^= 1;  // another palette (within the named range): no match
  gpu_hd_textures_invalidate(3, 500, 1, 1);
  EXPECT_FALSE(gpu_hd_textures_acquire_gl_draw(page, 0, 500, 0, 0, 15, 15, 0, 0, &img));
}

// A pack opened on its own with a config.yaml, and its uploads as a list.
struct DlayPackOnly : ::testing::Test {
  TempDir dir{"dlaysplit"};
  std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);
  DlayTexturePack* pack = nullptr;
  void open(const std::string& config) {
    fs::create_directories(dir.path() / "replacements");
    test_files::write_file(dir.path() / "config.yaml", config);
    char err[256];
    ASSERT_EQ(dlay_texture_pack_create(dir.path().c_str(), &pack, err, sizeof err), 1) << err;
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 7 + i / 997 + 1);
  }
  void TearDown() override { dlay_texture_pack_destroy(pack); }
  int upload(int x, int y, int w, int h) {
    return dlay_texture_pack_track_upload(pack, x, y, w, h, vram.data(), vram.size());
  }
  std::vector<DlayUploadRecord> list() const {
    std::vector<DlayUploadRecord> out(dlay_texture_pack_list_uploads(pack, nullptr, 0));
    dlay_texture_pack_list_uploads(pack, out.data(), out.size());
    return out;
  }
  static std::string rects(const std::vector<DlayUploadRecord>& l) {
    std::string s;
    for (const auto& u : l)
      s += std::to_string(u.x) + "," + std::to_string(u.y) + " " + std::to_string(u.w) + "x" + std::to_string(u.h) +
           "/" + std::to_string(u.splits) + ";";
    return s;
  }
  uint64_t words_hash(int x, int y, int w, int h) const {
    std::vector<uint16_t> words;
    for (int r = y; r < y + h; ++r)
      for (int c = x; c < x + w; ++c) words.push_back(vram[static_cast<size_t>(r) * 1024 + c]);
    return dlay_texture_hash_words_le(words.data(), words.size());
  }
};

TEST_F(DlayPackOnly, WritesCutUploadsIntoPiecesUpToTheSplitLimit) {
  struct Case {
    const char* config;
    int x, y, w, h;  // the write into the 256 x 256 upload at (256, 0)
    const char* first;
    int x2, y2, w2, h2;  // a second write
    const char* second;
  } cases[] = {
      // Without splits a single word drops the whole upload.
      {"", 300, 10, 1, 1, "", 0, 0, 0, 0, ""},
      // One split: four pieces around the word; a write into a piece drops it.
      {"MaxVRAMWriteSplits: 1\n", 300, 10, 1, 1,
       "256,0 256x10/1;256,11 256x245/1;256,10 44x1/1;301,10 211x1/1;", 260, 100, 1, 1,
       "256,0 256x10/1;256,10 44x1/1;301,10 211x1/1;"},
      // Two: the piece is cut again; a write covering an upload still drops it.
      {"MaxVRAMWriteSplits: 2\n", 256, 0, 256, 128, "256,128 256x128/1;", 256, 200, 16, 56,
       "256,128 256x72/2;272,200 240x56/2;"},
      {"MaxVRAMWriteSplits: 2\n", 0, 0, 1024, 512, "", 0, 0, 0, 0, ""},
      // A write that only shares an edge leaves the upload whole.
      {"MaxVRAMWriteSplits: 1\n", 200, 0, 56, 256, "256,0 256x256/0;", 0, 0, 0, 0, "256,0 256x256/0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    open(c.config);
    ASSERT_EQ(upload(256, 0, 256, 256), 1);
    const uint64_t hash = list()[0].hash;
    dlay_texture_pack_invalidate(pack, c.x, c.y, c.w, c.h);
    EXPECT_EQ(rects(list()), c.first);
    for (const auto& u : list()) EXPECT_EQ(u.hash, hash);  // pieces keep their source
    dlay_texture_pack_invalidate(pack, c.x2, c.y2, c.w2, c.h2);
    EXPECT_EQ(rects(list()), c.second);
    dlay_texture_pack_destroy(pack);
    pack = nullptr;
    fs::remove_all(dir.path());
  }
}

TEST_F(DlayPackOnly, WritesWrapAroundVramAndTouchingNothingChangesNothing) {
  open("MaxVRAMWriteSplits: 1\n");
  ASSERT_EQ(upload(0, 0, 100, 16), 1);
  ASSERT_EQ(upload(0, 256, 64, 16), 1);
  const uint64_t rev = dlay_texture_pack_revision(pack);
  dlay_texture_pack_invalidate(pack, 600, 300, 10, 10);
  EXPECT_EQ(dlay_texture_pack_revision(pack), rev);
  // x 1000 + 100 reaches columns 0 to 75 of the first upload.
  dlay_texture_pack_invalidate(pack, 1000, 0, 100, 8);
  EXPECT_EQ(rects(list()), "0,8 100x8/1;76,0 24x8/1;0,256 64x16/0;");  // pieces take the upload's place
  EXPECT_GT(dlay_texture_pack_revision(pack), rev);
  // y 500 + 20 reaches rows 0 to 7.
  dlay_texture_pack_invalidate(pack, 0, 500, 1024, 20);
  EXPECT_EQ(rects(list()), "0,8 100x8/1;0,256 64x16/0;");
  // Wider than VRAM: everything goes.
  dlay_texture_pack_invalidate(pack, 0, 0, 1025, 1);
  EXPECT_EQ(list().size(), 0u);
}

TEST_F(DlayPackOnly, UploadsThatContinueThePreviousOneJoinIt) {
  struct Case {
    const char* config;
    int x, y, w, h;  // the second upload (the first is 64 x 16 at (320, 0))
    bool draw_between;
    const char* result;
  } cases[] = {
      {"MaxVRAMWriteCoalesceHeight: 16\n", 320, 16, 64, 16, false, "320,0 64x32/0;"},
      {"MaxVRAMWriteCoalesceHeight: 15\n", 320, 16, 64, 16, false, "320,0 64x16/0;320,16 64x16/0;"},
      {"MaxVRAMWriteCoalesceHeight: 16\n", 320, 16, 64, 16, true, "320,0 64x16/0;320,16 64x16/0;"},
      {"MaxVRAMWriteCoalesceWidth: 8\n", 384, 0, 8, 16, false, "320,0 72x16/0;"},
      {"MaxVRAMWriteCoalesceWidth: 8\n", 384, 1, 8, 16, false, "320,0 64x16/0;384,1 8x16/0;"},
      {"", 320, 16, 64, 16, false, "320,0 64x16/0;320,16 64x16/0;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.config) + (c.draw_between ? " drawn" : ""));
    open(c.config);
    ASSERT_EQ(upload(320, 0, 64, 16), 1);
    if (c.draw_between) {
      HdTextureDrawQuery q{};
      q.vram = vram.data();
      q.vram_words = vram.size();
      q.page_x = 320;
      q.mode = 2;
      q.u_max = 15;
      q.v_max = 15;
      DlayTextureMatch m[4];
      size_t n = 0;
      dlay_texture_pack_match_parts(pack, &q, 0, m, 4, &n);
    }
    ASSERT_EQ(upload(c.x, c.y, c.w, c.h), 1);
    const auto l = list();
    EXPECT_EQ(rects(l), c.result);
    // One snapshot of the whole joined area, hashed as its words.
    EXPECT_EQ(l[0].hash, words_hash(l[0].source_x, l[0].source_y, l[0].source_w, l[0].source_h));
    dlay_texture_pack_destroy(pack);
    pack = nullptr;
    fs::remove_all(dir.path());
  }
}

TEST_F(DlayPackOnly, CopiesIntoAnUploadKeepItTrackedWhenConvertedToWrites) {
  for (const bool convert : {false, true}) {
    SCOPED_TRACE(convert);
    open(convert ? "ConvertCopiesToWrites: true\n" : "");
    ASSERT_EQ(upload(256, 0, 256, 256), 1);
    const uint64_t before = list()[0].hash;
    EXPECT_EQ(dlay_texture_pack_end_copy(pack, vram.data(), vram.size()), 0);  // nothing armed
    ASSERT_EQ(dlay_texture_pack_begin_copy(pack, 0, 300, 260, 4, 16, 16, vram.data(), vram.size()), 1);
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) vram[(4 + r) * 1024 + 260 + c] = vram[(300 + r) * 1024 + c];
    ASSERT_EQ(dlay_texture_pack_end_copy(pack, vram.data(), vram.size()), 1);
    const auto l = list();
    if (convert) {
      ASSERT_EQ(l.size(), 1u);
      EXPECT_EQ(rects(l), "256,0 256x256/0;");
      EXPECT_NE(l[0].hash, before);
      EXPECT_EQ(l[0].hash, words_hash(256, 0, 256, 256));
    } else {
      EXPECT_EQ(l.size(), 0u);
    }
    // A copy that leaves VRAM is not armed and drops the destination's tracking.
    EXPECT_EQ(dlay_texture_pack_begin_copy(pack, 1000, 0, 256, 0, 64, 4, vram.data(), vram.size()), 0);
    EXPECT_EQ(list().size(), 0u);
    dlay_texture_pack_destroy(pack);
    pack = nullptr;
    fs::remove_all(dir.path());
  }
}

// A 16-bit draw over the 64 x 64 words at (page_x, 0).
HdTextureDrawQuery c16_draw(const std::vector<uint16_t>& vram, int page_x, int size = 64) {
  HdTextureDrawQuery q{};
  q.vram = vram.data();
  q.vram_words = vram.size();
  q.page_x = static_cast<uint16_t>(page_x);
  q.mode = 2;
  q.u_max = static_cast<uint8_t>(size - 1);
  q.v_max = static_cast<uint8_t>(size - 1);
  return q;
}

std::vector<std::string> dumped(const fs::path& root) {
  std::vector<std::string> names;
  if (fs::is_directory(root / "dumps"))
    for (const auto& e : fs::directory_iterator(root / "dumps")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(DlayPackOnly, TheDumpWorkerWritesEveryQueuedDumpAndNeverReplacesOne) {
  open("DumpC16Textures: true\n");
  // Sixteen textures, more than the worker's queue holds at once.
  for (int k = 0; k < 16; ++k) {
    ASSERT_EQ(upload(64 * (k % 8), k / 8 * 256, 64, 64), 1);
    HdTextureDrawQuery q = c16_draw(vram, 64 * (k % 8));
    q.page_y = static_cast<uint16_t>(k / 8 * 256);
    char err[256] = "";
    ASSERT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1) << err;
  }
  // One file is there already (an earlier session's): it stays as it was.
  const std::string first = "texupload-C16-" + hex16(words_hash(0, 0, 64, 64)) + "-64x64-0-0-64x64.png";
  fs::create_directories(dir.path() / "dumps");
  test_files::write_file(dir.path() / "dumps" / first, "kept");
  char err[256] = "";
  ASSERT_EQ(dlay_texture_pack_flush_dumps(pack, err, sizeof err), 1) << err;
  const auto names = dumped(dir.path());
  ASSERT_EQ(names.size(), 16u);
  EXPECT_EQ(test_files::read_file(dir.path() / "dumps" / first), "kept");
  DecodedTextureImage img;
  std::string why;
  const std::string bytes = test_files::read_file(dir.path() / "dumps" / names[1]);
  ASSERT_TRUE(texture_image_decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 64u << 20, &img, &why))
      << why;
  EXPECT_EQ(img.width, 64);
}

// Writes retire exactly the snapshots no upload holds any more, queuing
// their dumps then, oldest first; one a piece still holds stays.
TEST_F(DlayPackOnly, AWriteRetiresOnlyTheSnapshotsNoUploadHolds) {
  open("DumpC16Textures: true\nMaxVRAMWriteSplits: 1\n");
  char err[256] = "";
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(upload(64 * k, 0, 64, 64), 1);
    HdTextureDrawQuery q = c16_draw(vram, 64 * k);
    ASSERT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1) << err;
  }
  const auto info = [&] {
    DlayTexturePackInfo i;
    dlay_texture_pack_get_info(pack, &i);
    return std::vector<uint64_t>{i.snapshot_bytes / (2 * 64 * 64), i.dumped_textures, i.pending_dump_sources};
  };
  struct Step {
    int x, y, w, h;               // the write
    std::vector<uint64_t> after;  // snapshots kept, dumps queued, sources owing dumps
  } steps[] = {
      {10, 10, 1, 1, {4, 0, 4}},    // texture 0 is cut into pieces that still hold it
      {64, 0, 64, 64, {3, 1, 3}},   // texture 1 is overwritten whole
      {0, 0, 64, 11, {3, 1, 3}},    // texture 0 keeps the pieces below the first write
      {512, 0, 64, 64, {3, 1, 3}},  // nothing there
      {0, 0, 64, 64, {2, 2, 2}},    // the rest of texture 0
      {150, 0, 100, 1, {2, 2, 2}},  // a row across textures 2 and 3 cuts both
      {128, 0, 128, 64, {0, 4, 0}},  // and both overwritten whole
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(testing::Message() << st.x << "," << st.y << " " << st.w << "x" << st.h);
    dlay_texture_pack_invalidate(pack, st.x, st.y, st.w, st.h);
    EXPECT_EQ(info(), st.after);
  }
  ASSERT_EQ(dlay_texture_pack_flush_dumps(pack, err, sizeof err), 1) << err;
  EXPECT_EQ(dumped(dir.path()).size(), 4u);
}

TEST_F(DlayPackOnly, AFailedDumpStopsDumpingWithTheWorkersText) {
  open("DumpC16Textures: true\n");
  test_files::write_file(dir.path() / "dumps", "a file where the folder goes");
  ASSERT_EQ(upload(0, 0, 64, 64), 1);
  HdTextureDrawQuery q = c16_draw(vram, 0);
  char err[256] = "";
  ASSERT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1) << err;
  EXPECT_EQ(dlay_texture_pack_flush_dumps(pack, err, sizeof err), -1);
  EXPECT_NE(std::string(err).find("cannot create texture dump directory: "), std::string::npos) << err;
  std::string text = err;
  err[0] = 0;
  EXPECT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), -1);
  EXPECT_EQ(std::string(err), text);
}

TEST_F(DlayPackOnly, CheckpointsDumpChangedRecordsAndKeepThem) {
  open("DumpC16Textures: true\n");
  ASSERT_EQ(upload(0, 0, 64, 64), 1);
  HdTextureDrawQuery q = c16_draw(vram, 0, 32);
  char err[256] = "";
  ASSERT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1) << err;
  ASSERT_EQ(dlay_texture_pack_checkpoint_dumps(pack, err, sizeof err), 1) << err;
  DlayTexturePackInfo info;
  dlay_texture_pack_get_info(pack, &info);
  EXPECT_EQ(info.pending_dump_usages, 0u);
  EXPECT_EQ(info.dumped_textures, 1u);
  // The record stays: a draw inside it changes nothing, and nothing more is queued.
  q = c16_draw(vram, 0, 16);
  EXPECT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 0) << err;
  ASSERT_EQ(dlay_texture_pack_checkpoint_dumps(pack, err, sizeof err), 1) << err;
  dlay_texture_pack_get_info(pack, &info);
  EXPECT_EQ(info.dumped_textures, 1u);
  // Widened: the new area under its own name.
  
  q = c16_draw(vram, 0, 48);
  ASSERT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1) << err;
  ASSERT_EQ(dlay_texture_pack_flush_dumps(pack, err, sizeof err), 1) << err;
  const std::string h = hex16(words_hash(0, 0, 64, 64));
  EXPECT_EQ(dumped(dir.path()), (std::vector<std::string>{"texupload-C16-" + h + "-64x64-0-0-32x32.png",
                                                          "texupload-C16-" + h + "-64x64-0-0-48x48.png"}));
}

TEST_F(DlayPackOnly, TexturePageRegionsMatchWhatThePageHoldsAndAnswersAreCached) {
  // Words of the page at (512, 0) before the pack opens, so names can be made.
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 7 + i / 997 + 1);
  const uint64_t region = dlay_texture_hash_rect(vram.data(), vram.size(), 528, 8, 32, 32);
  const uint64_t upload_hash = words_hash(512, 64, 64, 64);
  png(dir.path() / "replacements" / ("texpage-C16-" + hex16(region) + "-256x256-16-8-32x32.png"), 64, 64, 1);
  png(dir.path() / "replacements" / ("texupload-C16-" + hex16(upload_hash) + "-64x64-0-0-64x64.png"), 128, 128, 2);
  open("");
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 7 + i / 997 + 1);
  ASSERT_EQ(upload(512, 64, 64, 64), 1);
  HdTextureDrawQuery q = c16_draw(vram, 512);
  q.v_max = 127;
  DlayTextureMatch m[64];
  size_t n = 0;
  ASSERT_EQ(dlay_texture_pack_match_parts(pack, &q, 0, m, 64, &n), 1);
  ASSERT_EQ(n, 2u);
  // The page region comes first, though smaller.
  EXPECT_EQ(m[0].key.kind, 1);
  EXPECT_EQ(std::vector<int>({m[0].origin_u, m[0].origin_v, m[0].place_u, m[0].place_v, m[0].place_w, m[0].place_h}),
            std::vector<int>({16, 8, 16, 8, 32, 32}));
  EXPECT_EQ(m[1].key.kind, 0);
  EXPECT_EQ(std::vector<int>({m[1].origin_u, m[1].origin_v, m[1].place_w, m[1].place_h}),
            std::vector<int>({0, 64, 64, 64}));
  // Too little room: -1 and nothing copied, from the cache as well.
  EXPECT_EQ(dlay_texture_pack_match_parts(pack, &q, 0, m, 1, &n), -1);
  EXPECT_EQ(n, 0u);
  // The answer is kept until the page is written: a word changed behind the
  // tracking's back still gets it, the write noted drops the region's match.
  vram[10 * 1024 + 530] ^= 1;
  EXPECT_EQ(dlay_texture_pack_match_parts(pack, &q, 0, m, 64, &n), 1);
  EXPECT_EQ(n, 2u);
  const uint64_t rev = dlay_texture_pack_revision(pack);
  dlay_texture_pack_invalidate(pack, 530, 10, 1, 1);
  EXPECT_GT(dlay_texture_pack_revision(pack), rev);
  ASSERT_EQ(dlay_texture_pack_match_parts(pack, &q, 0, m, 64, &n), 1);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(m[0].key.kind, 0);
  // Written back, the region matches again (its hash was dropped with the write).
  vram[10 * 1024 + 530] ^= 1;
  dlay_texture_pack_invalidate(pack, 530, 10, 1, 1);
  EXPECT_EQ(dlay_texture_pack_match_parts(pack, &q, 0, m, 64, &n), 1);
  EXPECT_EQ(n, 2u);
}

TEST_F(DlayPackOnly, AMatchingBudgetCutsTheSearchWithOneWarning) {
  // Forty page regions of nearly a whole 16-bit page each: hashing them all
  // would read more than 4 MiB of VRAM for one draw. Without the region-hash
  // cache every draw hashes again.
  for (int k = 0; k < 40; ++k)
    png(dir.path() / "replacements" /
            ("texpage-C16-" + hex16(1000 + k) + "-256x256-0-0-256x" + std::to_string(256 - k) + ".png"),
        1, 1, 1);
  open("MaxHashCacheEntries: 0\n");
  DlayTexturePackInfo info;
  dlay_texture_pack_get_info(pack, &info);
  ASSERT_EQ(info.replacement_count, 40u) << info.diagnostic;
  HdTextureDrawQuery q = c16_draw(vram, 0);
  DlayTextureMatch m[64];
  size_t n = 0;
  EXPECT_EQ(dlay_texture_pack_match_parts(pack, &q, 0, m, 64, &n), -1);
  q.u_max = 62;  // another draw: cut again, warned once
  EXPECT_EQ(dlay_texture_pack_match_parts(pack, &q, 0, m, 64, &n), -1);
  dlay_texture_pack_get_info(pack, &info);
  const std::string diag = info.diagnostic;
  const std::string text = "page candidate geometry/hash budget exceeded";
  ASSERT_NE(diag.find(text), std::string::npos) << diag;
  EXPECT_EQ(diag.find(text, diag.find(text) + 1), std::string::npos) << diag;
}

TEST_F(DlayPackOnly, WholeTexturePagesAreDumpedAndTheirDumpsMatchBack) {
  struct Case {
    const char* config;
    int u0, v0, u1, v1;
    int x, y, w, h;  // the dumped region (texels of the 16-bit page at (256, 0))
  } cases[] = {
      {"DumpC16Textures: true\nDumpTexturePages: true\n", 16, 8, 47, 39, 16, 8, 32, 32},
      {"DumpC16Textures: true\nDumpTexturePages: true\nDumpFullTexturePages: true\n", 16, 8, 47, 39, 0, 0, 256,
       256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    open(c.config);
    HdTextureDrawQuery q = c16_draw(vram, 256);
    q.u_min = static_cast<uint8_t>(c.u0);
    q.v_min = static_cast<uint8_t>(c.v0);
    q.u_max = static_cast<uint8_t>(c.u1);
    q.v_max = static_cast<uint8_t>(c.v1);
    char err[256] = "";
    ASSERT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1) << err;  // no upload needed
    EXPECT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 0) << err;  // the same page source
    DlayTexturePackInfo info;
    dlay_texture_pack_get_info(pack, &info);
    EXPECT_EQ(info.snapshot_bytes, 2u * 256 * 256);
    ASSERT_EQ(dlay_texture_pack_flush_dumps(pack, err, sizeof err), 1) << err;
    const std::string name = "texpage-C16-" + hex16(dlay_texture_hash_rect(vram.data(), vram.size(), 256 + c.x, c.y,
                                                                              c.w, c.h)) +
                             "-256x256-" + std::to_string(c.x) + "-" + std::to_string(c.y) + "-" +
                             std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
    ASSERT_EQ(dumped(dir.path()), std::vector<std::string>{name});
    // Dropped into replacements, the dump replaces the page region it shows.
    dlay_texture_pack_destroy(pack);
    pack = nullptr;
    fs::rename(dir.path() / "dumps" / name, dir.path() / "replacements" / name);
    char e2[256];
    ASSERT_EQ(dlay_texture_pack_create(dir.path().c_str(), &pack, e2, sizeof e2), 1) << e2;
    DlayTextureMatch m[4];
    size_t n = 0;
    ASSERT_EQ(dlay_texture_pack_match_parts(pack, &q, 0, m, 4, &n), 1);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(m[0].key.kind, 1);
    EXPECT_EQ(std::vector<int>({m[0].origin_u, m[0].origin_v, m[0].native_w, m[0].native_h}),
              std::vector<int>({c.x, c.y, c.w, c.h}));
    dlay_texture_pack_destroy(pack);
    pack = nullptr;
    fs::remove_all(dir.path());
  }
}

TEST_F(DlayPackOnly, AWriteToItsPageOrItsClutRowRetiresAPageSnapshot) {
  open("DumpTexturePages: true\nReducePaletteRange: false\n");
  HdTextureDrawQuery q{};
  q.vram = vram.data();
  q.vram_words = vram.size();
  q.page_x = 128;
  q.mode = 1;  // 8-bit: a 128-word page, CLUT of 256 words at (0, 480)
  q.clut_y = 480;
  q.u_max = 31;
  q.v_max = 31;
  char err[256] = "";
  const auto bytes = [&] {
    DlayTexturePackInfo info;
    dlay_texture_pack_get_info(pack, &info);
    return info.snapshot_bytes;
  };
  ASSERT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1) << err;
  EXPECT_EQ(bytes(), 2u * 128 * 256);
  dlay_texture_pack_invalidate(pack, 600, 480, 8, 1);  // beside the CLUT row and the page
  EXPECT_EQ(bytes(), 2u * 128 * 256);
  dlay_texture_pack_invalidate(pack, 200, 480, 1, 1);  // the CLUT row
  EXPECT_EQ(bytes(), 0u);
  ASSERT_EQ(dlay_texture_pack_dump_draw(pack, &q, 0, err, sizeof err), 1) << err;
  dlay_texture_pack_invalidate(pack, 255, 255, 1, 1);  // the page's last word
  EXPECT_EQ(bytes(), 0u);
  ASSERT_EQ(dlay_texture_pack_flush_dumps(pack, err, sizeof err), 1) << err;
  const auto names = dumped(dir.path());
  ASSERT_EQ(names.size(), 1u);  // the same picture twice: one name
  EXPECT_EQ(names[0].rfind("texpage-P8-", 0), 0u) << names[0];
}

// A part that covers only the left half of a draw's window: the draw gets one
// image of its whole window, the game's texels upscaled beneath the part.
TEST_F(DlayPackOnly, APartialReplacementIsComposedOverTheGamesTexels) {
  fs::create_directories(dir.path() / "replacements");
  for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<uint16_t>(i * 7 + i / 997 + 1);
  vram[5 * 1024 + 512 + 20] = 0;       // transparent
  vram[6 * 1024 + 512 + 20] |= 0x8000;  // semi-transparent
  const uint64_t h = dlay_texture_hash_rect(vram.data(), vram.size(), 512, 0, 16, 32);
  std::vector<uint8_t> rgba(32 * 64 * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = 200;
    rgba[i + 1] = 100;
    rgba[i + 2] = 50;
    rgba[i + 3] = 255;
  }
  std::string bytes;
  ASSERT_EQ(png_encode_rgba(rgba.data(), 32, 64, &bytes), 1);
  test_files::write_file(dir.path() / "replacements" / ("texpage-C16-" + hex16(h) + "-256x256-0-0-16x32.png"), bytes);
  const std::vector<uint16_t> words = vram;
  open("");
  vram = words;
  HdTextureDrawQuery q = c16_draw(vram, 512, 32);
  DlayTextureMatch m[64];
  size_t n = 0;
  ASSERT_EQ(dlay_texture_pack_match_parts(pack, &q, 0, m, 64, &n), 1);
  ASSERT_EQ(n, 1u);
  DlayCompositionCache cache;
  std::shared_ptr<const DlayComposition> c;
  for (int i = 0; i < 400 && !c; ++i) {
    c = cache.compose(pack, q, m, n);
    if (!c) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(c);
  ASSERT_EQ(c->width, 64u);  // the part's image is twice its native size
  ASSERT_EQ(c->height, 64u);
  EXPECT_NE(c->serial >> 63, 0u);
  auto px = [&](int x, int y) {
    const uint8_t* p = &c->pixels[(static_cast<size_t>(y) * 64 + x) * 4];
    return std::vector<int>({p[0], p[1], p[2], p[3]});
  };
  EXPECT_EQ(px(0, 0), std::vector<int>({200, 100, 50, 255}));
  EXPECT_EQ(px(31, 63), std::vector<int>({200, 100, 50, 255}));
  // The right half: texel (x / 2, y / 2) of the page, converted as dumps are.
  const uint16_t w = vram[3 * 1024 + 512 + 17];
  EXPECT_EQ(px(34, 6), std::vector<int>({((w & 31) * 255 + 15) / 31, (((w >> 5) & 31) * 255 + 15) / 31,
                                         (((w >> 10) & 31) * 255 + 15) / 31, (w & 0x8000) ? 0x80 : 0xFF}));
  EXPECT_EQ(px(41, 10), std::vector<int>({0, 0, 0, 0}));
  EXPECT_EQ(px(40, 13)[3], 0x80);
  // The same draw again: the cached picture; new words in the window: a new one.
  EXPECT_EQ(cache.compose(pack, q, m, n), c);
  EXPECT_EQ(cache.hits, 1u);
  vram[20 * 1024 + 512 + 25] ^= 1;
  auto again = cache.compose(pack, q, m, n);
  ASSERT_TRUE(again);
  EXPECT_NE(again->serial, c->serial);
  EXPECT_EQ(cache.builds, 2u);
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace

// Software presentation without a window: the PNG writer, 60 FPS smoothing,
// the screenshot handshake and the staging buffer.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/host_test_util.h"
#include "host/startup/start_choices.h"
#include "host/present/sw_present.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"

namespace {

// Checks the parts of software presentation that run without a window, by plain calls and global
// switches. PNG output is taken apart by idat_of(), which reads lengths and checksums with be32(),
// and zlib then inflates the stored blocks to prove them valid. Smoothing and the screenshot
// request keep state between calls, so the order of the calls within a test is part of what it
// checks. Switches such as g_smooth_60fps, g_vk_active and g_headless are put back before a test
// ends.
uint32_t be32(const std::string& s, size_t at) {
  // Without the inner cast a byte such as 0xFF would be negative where char is signed, and its
  // sign bits would overwrite the higher bytes.
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3]));
}

// Checks every chunk's CRC and returns the IDAT data.
std::string idat_of(const std::string& png, int* w, int* h) {
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::string idat;
  size_t at = 8;
  // Around its data a chunk has 12 bytes: length, type and CRC, four each.
  while (at + 12 <= png.size()) {
    const uint32_t len = be32(png, at);
    const std::string type = png.substr(at + 4, 4);
    // The CRC covers type and data but not the length field, hence the start at + 4 and the len +
    // 4 bytes.
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), len + 4));
    EXPECT_EQ(crc, be32(png, at + 8 + len)) << type;
    if (type == "IHDR") {
      *w = static_cast<int>(be32(png, at + 8));
      *h = static_cast<int>(be32(png, at + 12));
      // The explicit count keeps the three zero bytes, which would otherwise end the string.
      EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x02\x00\x00\x00", 5));
    }
    if (type == "IDAT") idat += png.substr(at + 8, len);
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  return idat;
}

TEST(PngWriter, OnePixelIsOneStoredBlock) {
  host_test::TempDir dir;
  const uint8_t rgb[3] = {0x12, 0x34, 0x56};
  const std::string path = (dir / "one.png").string();
  ASSERT_TRUE(psx_png_write_rgb(path.c_str(), rgb, 1, 1));
  int w = 0, h = 0;
  const std::string z = idat_of(host_test::read_file(path), &w, &h);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  // 78 01, BFINAL 1, LEN 4, NLEN, filter 0 + RGB, Adler-32.
  ASSERT_EQ(z.size(), 2u + 5u + 4u + 4u);
  EXPECT_EQ(static_cast<uint8_t>(z[2]), 1);
  EXPECT_EQ(static_cast<uint8_t>(z[3]), 4);
  // NLEN is the complement of LEN, low byte first: ~0x0004 = 0xFFFB begins with 0xFB.
  EXPECT_EQ(static_cast<uint8_t>(z[5]), 0xFB);
  uLongf n = 4;
  std::vector<uint8_t> out(n);
  ASSERT_EQ(uncompress(out.data(), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()), Z_OK);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0x12, 0x34, 0x56}));
}

TEST(PngWriter, LargeImagesSplitIntoBlocksOnlyTheLastFinal) {
  std::vector<uint8_t> filtered(150000);
  for (size_t i = 0; i < filtered.size(); ++i) filtered[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> z = psx_png_zlib_stored(filtered);
  // Blocks of 65535, 65535 and 18930 bytes.
  EXPECT_EQ(z.size(), 2u + 3 * 5u + filtered.size() + 4u);
  EXPECT_EQ(z[2], 0);
  // A stored block's length has 16 bits, so 65535 is the most it can hold; the following block
  // starts five header bytes plus that much later.
  EXPECT_EQ(z[2 + 5 + 65535], 0);
  EXPECT_EQ(z[2 + 2 * (5 + 65535)], 1);
  uLongf n = filtered.size();
  std::vector<uint8_t> out(n);
  ASSERT_EQ(uncompress(out.data(), &n, z.data(), z.size()), Z_OK);
  EXPECT_EQ(out, filtered);
  EXPECT_EQ(adler32(1, filtered.data(), static_cast<uInt>(filtered.size())),
            (static_cast<uLong>(z[z.size() - 4]) << 24) | (static_cast<uLong>(z[z.size() - 3]) << 16) |
                (static_cast<uLong>(z[z.size() - 2]) << 8) | z[z.size() - 1]);
}

TEST(PngWriter, UnwritablePathFails) {
  const uint8_t rgb[3] = {};
  EXPECT_FALSE(psx_png_write_rgb("/nonexistent-folder/x.png", rgb, 1, 1));
}

// Frames of 4x4 uniform pixels.
std::vector<uint32_t> frame(uint32_t argb) { return std::vector<uint32_t>(16, argb); }

// The smoothing writes its blend into the given pixels; as the frame is uniform, the first one
// stands for all.
uint32_t present(uint32_t argb) {
  std::vector<uint32_t> f = frame(argb);
  smooth_60_present(f.data(), 4, 4, 1);
  return f[0];
}

TEST(Smooth60, RepeatedFramesGetBlendedInBetweens) {
  g_smooth_60fps = 1;
  smooth_60_reset_counters();
  const uint32_t A = 0xFF204060, B = 0xFF406080, C = 0xFF6080A0;
  testing::internal::CaptureStdout();
  // The first B after two As is shown as the average: 0x20 and 0x40 give 0x30, 0x40 and 0x60 give
  // 0x50, 0x60 and 0x80 give 0x70. The next B is shown as it is. C is blended with the real B, not
  // with the in-between picture.
  const std::vector<uint32_t> shown = {present(A), present(A), present(B), present(B), present(B), present(C)};
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(shown, (std::vector<uint32_t>{A, A, 0xFF305070, B, B, 0xFF507090}));
  EXPECT_EQ(out, "kestralon: 60 FPS smoothing active (guest timing preserved)\n") << "announced once";
  g_smooth_60fps = 0;
}

TEST(Smooth60, NoRepeatNoChangeAndSceneCutsAreNotBlended) {
  g_smooth_60fps = 1;
  smooth_60_reset_counters();
  // The picture changes on each call, so there is no repeated frame whose place a blend could
  // take.
  EXPECT_EQ(present(0xFF000000), 0xFF000000u);
  EXPECT_EQ(present(0xFF101010), 0xFF101010u);
  EXPECT_EQ(present(0xFF202020), 0xFF202020u);
  // A repeat followed by a near-total change of the picture is a cut.
  present(0xFF202020);
  EXPECT_EQ(present(0xFFFFFFFF), 0xFFFFFFFFu);
  // Not eligible (a 24-bit or 4:3 frame) resets the history.
  std::vector<uint32_t> f = frame(0xFF111111);
  smooth_60_present(f.data(), 4, 4, 0);
  EXPECT_EQ(g_smooth_60_state.valid, 0);
  g_smooth_60fps = 0;
}

TEST(Smooth60, SampleStep) {
  // 320 x 240 is sampled every 18th pixel: changing a pixel off the grid does
  // not change the hash; one on it does.
  std::vector<uint32_t> px(320 * 240, 0xFF000000);
  const uint64_t h0 = smooth_60_hash(px.data(), static_cast<uint32_t>(px.size()));
  px[1] = 0xFFFFFFFF;
  EXPECT_EQ(smooth_60_hash(px.data(), static_cast<uint32_t>(px.size())), h0);
  // px[1] is still changed here, but as the hash did not see it, h0 remains the right base.
  px[18] = 0xFFFFFFFF;
  EXPECT_NE(smooth_60_hash(px.data(), static_cast<uint32_t>(px.size())), h0);
  // Below 8192 pixels every pixel counts.
  std::vector<uint32_t> small(8000, 0);
  const uint64_t s0 = smooth_60_hash(small.data(), 8000);
  small[1] = 1;
  EXPECT_NE(smooth_60_hash(small.data(), 8000), s0);
}

TEST(ScreenshotHandshake, RequestsAreRefusedWhenNothingCouldTakeThem) {
  const uint32_t seq = present_shot_seq();
  EXPECT_EQ(present_shot_request(""), 0);
  EXPECT_EQ(present_shot_request(nullptr), 0);
  g_vk_active = true;
  EXPECT_EQ(present_shot_request("/tmp/x.png"), 0);
  g_vk_active = false;
  g_headless = 1;
  EXPECT_EQ(present_shot_request("/tmp/x.png"), 0);
  g_headless = 0;
  // The sequence number moves when a request completes, so a refused one must leave it alone.
  EXPECT_EQ(present_shot_seq(), seq);
  // A 512-character path is refused here, while present_shot_request() cuts a long one.
  EXPECT_EQ(psx_video_telemetry_capture(std::string(512, 'a').c_str()), 0);
}

TEST(ScreenshotHandshake, TakeClearsThePendingRequestAndDoneCompletesIt) {
  ASSERT_EQ(present_shot_request("/tmp/shot.png"), 1);
  char path[512];
  ASSERT_EQ(present_shot_take(path, sizeof path), 1);
  EXPECT_STREQ(path, "/tmp/shot.png");
  EXPECT_EQ(present_shot_take(path, sizeof path), 0);
  const uint32_t seq = present_shot_seq();
  present_shot_done(1);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  EXPECT_EQ(present_shot_ok(), 1);
  // A long path is cut to 511 characters.
  ASSERT_EQ(present_shot_request(std::string(600, 'p').c_str()), 1);
  ASSERT_EQ(present_shot_take(path, sizeof path), 1);
  EXPECT_EQ(std::string(path).size(), 511u);
}

TEST(SoftwarePresent, NeedsAWindow) {
  EXPECT_EQ(ensure_sw_sdl_present(), -1);
}

TEST(SoftwarePresent, PixelBufferOnlyGrows) {
  // The buffer lives for the process: sizes are asked above what another
  // test may have grown it to.
  const uint64_t base = sdl_pixel_buf_capacity;
  ASSERT_EQ(ensure_sdl_pixel_buf_capacity(base + 1000), 1);
  uint32_t* first = sdl_pixel_buf;
  EXPECT_EQ(sdl_pixel_buf_capacity, base + 1000u);
  // A smaller request keeps both the buffer and its capacity, so the pointer stays valid; growth
  // may move it, and the pointer is not compared there.
  ASSERT_EQ(ensure_sdl_pixel_buf_capacity(10), 1);
  EXPECT_EQ(sdl_pixel_buf, first);
  EXPECT_EQ(sdl_pixel_buf_capacity, base + 1000u);
  ASSERT_EQ(ensure_sdl_pixel_buf_capacity(base + 640 * 576), 1);
  EXPECT_EQ(sdl_pixel_buf_capacity, base + 640u * 576u);
}

}  // namespace

// HD texture image decoding: formats recognised from the bytes, limits
// checked on the header, and pixels equal to what ImageMagick reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "assets/texture_image.h"
#include "support/test_files.h"

namespace {

using test_files::TempDir;

std::vector<uint8_t> bytes_of(const std::filesystem::path& p) {
  const std::string s = test_files::read_file(p);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Runs a shell command that makes a fixture; the test cannot go on without it.
void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

std::string probe_error(const std::vector<uint8_t>& b, uint64_t budget = kTextureImageMaxDecoded) {
  TextureImageProbe p;
  std::string err;
  const bool ok = texture_image_probe(b.data(), b.size(), budget, &p, &err);
  if (!ok) {
    EXPECT_EQ(p.width, 0);
  }
  return ok ? std::string() : err;
}

TEST(TextureImage, RefusalsComeFromTheHeaderWithTheirMessage) {
  TempDir dir("teximg");
  sh("convert -size 8193x1 xc:red " + (dir / "wide.png").string());
  sh("convert -size 4096x4096 xc:red " + (dir / "big.png").string());
  sh("convert -size 4x4 xc:blue " + (dir / "a.bmp").string());
  sh("convert -size 4x4 xc:blue " + (dir / "a.png").string() + " && convert -size 4x4 xc:red " +
     (dir / "b.png").string() + " && img2webp -loop 0 -lossless " + (dir / "a.png").string() + " " +
     (dir / "b.png").string() + " -o " + (dir / "anim.webp").string() + " >/dev/null 2>&1");
  EXPECT_EQ(probe_error(bytes_of(dir / "wide.png")), "texture image dimensions exceed 8192 pixels per side");
  const auto big = bytes_of(dir / "big.png");
  EXPECT_EQ(probe_error(big, 67108864), "");
  EXPECT_EQ(probe_error(big, 67108863), "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
  EXPECT_EQ(probe_error(big, ~0ull), "");  // the budget is capped at 64 MiB, not refused
  EXPECT_EQ(probe_error(bytes_of(dir / "a.bmp")), "texture image must be PNG, JPEG, or WebP");
  EXPECT_EQ(probe_error(bytes_of(dir / "anim.webp")), "animated WebP texture images are unsupported");

  std::vector<uint8_t> png = bytes_of(dir / "a.png");
  struct Case {
    std::vector<uint8_t> data;
    const char* error;
  } cases[] = {
      {{}, "texture image is empty"},
      {{0xFF}, "texture image must be PNG, JPEG, or WebP"},
      {{0xFF, 0xD8, 0xFF}, "malformed JPEG texture image header"},
      {std::vector<uint8_t>(png.begin(), png.begin() + 12), "malformed PNG texture image header"},
      {{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, "malformed WebP texture image header"},
  };
  for (const Case& c : cases) EXPECT_EQ(probe_error(c.data), c.error);
  std::string err;
  EXPECT_FALSE(texture_image_probe(png.data(), kTextureImageMaxEncoded + 1, ~0ull, nullptr, &err));
  EXPECT_EQ(err, "texture image exceeds 64 MiB encoded limit");

  // A payload cut short after a valid header: refused, nothing kept.
  DecodedTextureImage img;
  img.pixels.assign(16, 7);
  png.resize(png.size() - 20);
  EXPECT_FALSE(texture_image_decode(png.data(), png.size(), ~0ull, &img, &err));
  EXPECT_EQ(err, "malformed PNG/JPEG texture image payload");
  EXPECT_TRUE(img.pixels.empty());
  EXPECT_EQ(img.width, 0);
}

TEST(TextureImage, DecodesEveryFormatToTheSameRgbaAsImageMagick) {
  TempDir dir("teximg");
  const std::string src = (dir / "src.png").string();
  sh("convert -size 5x3 gradient:red-blue -alpha on -channel A -fx 'i/4' " + src);
  struct Case {
    const char* name;
    std::string make;  // turns src.png into the file
    int format;
  } cases[] = {
      {"palette.png", "convert " + src + " -colors 6 PNG8:", kTextureImagePng},
      {"grey.png", "convert " + src + " -alpha off -colorspace Gray -type Grayscale PNG:", kTextureImagePng},
      {"rgba.png", "convert " + src + " PNG32:", kTextureImagePng},
      {"lossless.webp", "cwebp -quiet -lossless -exact " + src + " -o ", kTextureImageWebp},
      {"photo.jpg", "convert " + src + " -quality 95 JPEG:", kTextureImageJpeg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (dir / c.name).string();
    sh(c.make + file);
    const auto data = bytes_of(file);
    TextureImageProbe probe;
    std::string err;
    ASSERT_TRUE(texture_image_probe(data.data(), data.size(), kTextureImageMaxDecoded, &probe, &err)) << err;
    EXPECT_EQ(probe.format, c.format);
    DecodedTextureImage img;
    ASSERT_TRUE(texture_image_decode(data.data(), data.size(), kTextureImageMaxDecoded, &img, &err)) << err;
    EXPECT_EQ(img.width, 5);
    EXPECT_EQ(img.height, 3);
    ASSERT_EQ(img.pixels.size(), 5u * 3u * 4u);
    if (c.format == kTextureImageJpeg) continue;  // lossy: ImageMagick's IDCT may round differently
    sh("convert " + file + " -depth 8 rgba:" + (dir / "ref.rgba").string());
    const auto ref = bytes_of(dir / "ref.rgba");
    EXPECT_EQ(img.pixels, ref);
  }
}

}  // namespace

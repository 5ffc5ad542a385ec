// HD texture image decoding: formats recognised from the bytes, limits
// checked on the header, and pixels equal to what ImageMagick reads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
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
    bool exact = true;  // false: within 1 (16-bit samples: stb_image keeps the high byte, ImageMagick rounds)
  } cases[] = {
      {"palette.png", "convert " + src + " -colors 6 PNG8:", kTextureImagePng},
      {"grey.png", "convert " + src + " -alpha off -colorspace Gray -type Grayscale PNG:", kTextureImagePng},
      {"rgba.png", "convert " + src + " PNG32:", kTextureImagePng},
      // The layouts whose rows the decoder counts before inflating them.
      {"interlaced.png", "convert " + src + " -interlace PNG PNG32:", kTextureImagePng},
      {"interlaced-palette.png", "convert " + src + " -colors 6 -interlace PNG PNG8:", kTextureImagePng},
      {"rgba16.png", "convert " + src + " -depth 16 PNG64:", kTextureImagePng, false},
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
    if (c.exact) {
      EXPECT_EQ(img.pixels, ref);
      continue;
    }
    ASSERT_EQ(img.pixels.size(), ref.size());
    for (std::size_t i = 0; i < ref.size(); ++i) EXPECT_LE(std::abs(img.pixels[i] - ref[i]), 1) << "byte " << i;
  }
}

// A PNG chunk: its length (the body's, unless `declared` says otherwise),
// type, body and CRC.
void put_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body, uint32_t declared = 0) {
  const uint32_t n = declared ? declared : static_cast<uint32_t>(body.size());
  const uint8_t length[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                             static_cast<uint8_t>(n)};
  png.insert(png.end(), length, length + 4);
  const std::size_t typed = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), body.begin(), body.end());
  const uLong crc = crc32(0, png.data() + typed, static_cast<uInt>(png.size() - typed));
  for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<uint8_t>(crc >> shift));
}

// An 8-bit RGBA PNG of w x h whose image data is `idat`, in one chunk,
// ended by IEND (its last 12 bytes).
std::vector<uint8_t> rgba_png(uint32_t w, uint32_t h, const std::vector<uint8_t>& idat) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr(13, 0);
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  ihdr[8] = 8;
  ihdr[9] = 6;
  put_chunk(png, "IHDR", ihdr);
  put_chunk(png, "IDAT", idat);
  put_chunk(png, "IEND", {});
  return png;
}

// `n` zero bytes, deflated.
std::vector<uint8_t> deflated_zeros(uint64_t n) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  const std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  for (uint64_t left = n;;) {
    const std::size_t take = static_cast<std::size_t>(std::min<uint64_t>(left, zeros.size()));
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
    left -= take;
    int rc;
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      rc = deflate(&z, left ? Z_NO_FLUSH : Z_FINISH);
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

// A PNG's chunks are believed only as far as the image can need: a 3 x 2
// picture whose later IDAT declares 1.16 GB (the 311 bytes the fuzzer found)
// is refused by the probe, before the decoder reserves anything for it;
// image data that inflates far past the picture's rows is refused without
// the memory it would inflate to. Files cut short still reach the decoder.
TEST(TextureImage, ChunksAreCheckedAgainstTheImageBeforeDecoding) {
  std::vector<uint8_t> rows;
  for (int y = 0; y < 2; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 3; ++x) rows.insert(rows.end(), {255, 0, 0, 255});
  }
  std::vector<uint8_t> packed(compressBound(rows.size()));
  uLongf packed_size = packed.size();
  ASSERT_EQ(compress2(packed.data(), &packed_size, rows.data(), rows.size(), 9), Z_OK);
  packed.resize(packed_size);
  const std::vector<uint8_t> good = rgba_png(3, 2, packed);
  DecodedTextureImage img;
  std::string err;
  ASSERT_TRUE(texture_image_decode(good.data(), good.size(), kTextureImageMaxDecoded, &img, &err)) << err;
  EXPECT_EQ(img.pixels.size(), 24u);

  std::vector<uint8_t> hostile = good;
  hostile.resize(hostile.size() - 12);  // before IEND
  put_chunk(hostile, "IDAT", std::vector<uint8_t>(311 - hostile.size() - 12, 0), 1160000000u);
  ASSERT_EQ(hostile.size(), 311u);
  // The same chunk with nothing after its length and type: the decoder
  // acts on those 8 bytes alone.
  std::vector<uint8_t> headed = good;
  headed.resize(headed.size() - 12);
  put_chunk(headed, "IDAT", {}, 1160000000u);
  headed.resize(headed.size() - 4);
  for (const std::vector<uint8_t>* png : {&hostile, &headed}) {
    EXPECT_EQ(probe_error(*png), "malformed PNG texture image header") << png->size() << " bytes";
    EXPECT_FALSE(texture_image_decode(png->data(), png->size(), kTextureImageMaxDecoded, &img, &err));
    EXPECT_EQ(err, "malformed PNG texture image header");
  }

  // 4 MiB of rows (1024 x 1024 RGBA) in 256 KiB of data that inflates to
  // 256 MiB: refused, in a child whose peak memory is measured.
  const std::vector<uint8_t> bomb = rgba_png(1024, 1024, deflated_zeros(256ull << 20));
  ASSERT_LT(bomb.size(), 1u << 20);
  EXPECT_EQ(probe_error(bomb), "");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_SELF, &before);
    DecodedTextureImage out;
    std::string why;
    const bool ok = texture_image_decode(bomb.data(), bomb.size(), kTextureImageMaxDecoded, &out, &why);
    ::getrusage(RUSAGE_SELF, &after);
    char line[256];
    const int n = std::snprintf(line, sizeof line, "%d %ld %s", ok ? 1 : 0, after.ru_maxrss - before.ru_maxrss,
                                why.c_str());
    if (::write(pipe_fds[1], line, static_cast<std::size_t>(n)) != n) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char line[256] = {};
  const ssize_t got = ::read(pipe_fds[0], line, sizeof line - 1);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_GT(got, 0);
  int ok = -1;
  long grown_kib = -1;
  char why[200] = {};
  ASSERT_EQ(std::sscanf(line, "%d %ld %199[^\n]", &ok, &grown_kib, why), 3) << line;
  EXPECT_EQ(ok, 0);
  EXPECT_STREQ(why, "malformed PNG/JPEG texture image payload");
  EXPECT_LT(grown_kib, 64 * 1024) << "KiB the decoder's peak grew by";

  // Cut short inside the last IDAT: the probe lets it through, the decoder
  // refuses it.
  std::vector<uint8_t> cut = good;
  cut.resize(cut.size() - 20);
  EXPECT_EQ(probe_error(cut), "");
  EXPECT_FALSE(texture_image_decode(cut.data(), cut.size(), kTextureImageMaxDecoded, &img, &err));
  EXPECT_EQ(err, "malformed PNG/JPEG texture image payload");
}

}  // namespace

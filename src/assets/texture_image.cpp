// HD texture image decoding (see texture_image.h). stb_image reads PNG and
// JPEG, libwebp reads WebP; every size check happens on the header so a
// hostile file cannot make us allocate more than the caller's budget.
//
// stb_image trusts a PNG's chunk lengths: it grows its buffer of compressed
// data to the length a chunk declares before it reads a byte of it (a
// 311-byte file could ask for 2 GiB), and grows its buffer of inflated data
// for as long as the stream inflates. So the probe walks the chunks first:
// the compressed data they declare may not exceed what the header's image
// can need; and the decoder inflates the data once on its own, stopping at
// the first byte past the image's rows, before stb_image sees it.
#include "assets/texture_image.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <stdexcept>

#include <stb_image.h>
#include <webp/decode.h>
#include <zlib.h>

namespace {

const std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool fail(std::string* err, const char* text) {
  if (err) *err = text;
  return false;
}

std::uint32_t be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool chunk_is(const std::uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

// What a PNG's chunks say: the bytes of its filtered rows (what its image
// data inflates to) and the compressed bytes of its IDAT chunks.
struct PngLayout {
  std::uint64_t raw_bytes = 0;
  std::uint64_t idat_bytes = 0;
  bool raw_deflate = false;  // the CgBI variant: deflate without the zlib header
};

// The filtered rows of a w x h image of `bits` per pixel: one filter byte
// and the packed pixels per row, for each of the seven Adam7 passes when
// interlaced.
std::uint64_t filtered_bytes(std::uint64_t w, std::uint64_t h, std::uint64_t bits, bool interlaced) {
  const auto rows = [&](std::uint64_t pw, std::uint64_t ph) { return pw && ph ? ph * (1 + (pw * bits + 7) / 8) : 0; };
  if (!interlaced) return rows(w, h);
  static const std::uint64_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
  static const std::uint64_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  for (int p = 0; p < 7; ++p)
    total += rows(w > x0[p] ? (w - x0[p] + dx[p] - 1) / dx[p] : 0, h > y0[p] ? (h - y0[p] + dy[p] - 1) / dy[p] : 0);
  return total;
}

// Walks the chunks from IHDR to IEND, or to the first chunk that runs past
// the data (a file cut short is the decoder's to refuse). False when a
// chunk declares more than a PNG chunk may hold, when the header is not one
// a PNG may have, or when the IDAT chunks declare more than any encoder
// writes for the image: its rows stored uncompressed, or coded with fixed
// Huffman codes (nine bits a byte at worst), with the stream's framing.
bool png_layout(const std::uint8_t* data, std::size_t len, PngLayout* out) {
  bool first = true;
  // A chunk's length and type are what stb_image acts on: a chunk counts
  // as soon as those 8 bytes are there.
  for (std::size_t pos = 8; len - pos >= 8;) {
    const std::uint32_t length = be32(data + pos);
    const std::uint8_t* type = data + pos + 4;
    const std::uint8_t* body = data + pos + 8;
    const std::size_t held = len - pos - 8;  // bytes after the chunk's header
    if (length > 0x7FFFFFFFu) return false;
    if (first) {
      if (!chunk_is(type, "IHDR") || length != 13 || held < 13) return false;
      static const int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
      const std::uint32_t w = be32(body), h = be32(body + 4);
      const int depth = body[8], color = body[9], interlace = body[12];
      if (color > 6 || kChannels[color] == 0 || interlace > 1 || depth < 1 || depth > 16) return false;
      out->raw_bytes = filtered_bytes(w, h, static_cast<std::uint64_t>(depth) * kChannels[color], interlace == 1);
      first = false;
    } else if (chunk_is(type, "IDAT")) {
      out->idat_bytes += length;
    } else if (chunk_is(type, "CgBI")) {
      out->raw_deflate = true;
    } else if (chunk_is(type, "IEND")) {
      break;
    }
    if (held < static_cast<std::size_t>(length) + 4) break;
    pos += 12 + static_cast<std::size_t>(length);
  }
  return !first && out->idat_bytes <= out->raw_bytes + out->raw_bytes / 8 + 1024;
}

// Whether the IDAT data inflates to more than twice the image's rows (what
// stb_image's buffer, sized for the rows and doubled when it overflows, may
// then hold; data past the rows is ignored, and some encoders write a
// little): inflated into a small scratch buffer and counted, stopping at the
// first byte past that. Data zlib cannot read is left to stb_image.
bool png_data_inflates_past_its_rows(const std::uint8_t* data, std::size_t len, const PngLayout& layout) {
  // Deflate turns a byte into at most 1032: data too short to inflate past
  // twice the decoded cap costs stb_image no more than a large image may,
  // and is not inflated twice.
  if (layout.idat_bytes * 1032 + 1024 <= 2 * kTextureImageMaxDecoded) return false;
  z_stream z{};
  if (inflateInit2(&z, layout.raw_deflate ? -MAX_WBITS : MAX_WBITS) != Z_OK) return false;
  std::uint8_t scratch[16384];
  std::uint64_t inflated = 0;
  const std::uint64_t limit = layout.raw_bytes * 2;
  bool past = false, done = false;
  for (std::size_t pos = 8; !done && !past && len - pos >= 8;) {
    const std::uint32_t length = be32(data + pos);
    const std::uint8_t* type = data + pos + 4;
    if (chunk_is(type, "IEND")) break;
    const std::size_t held = std::min<std::size_t>(length, len - pos - 8);
    if (chunk_is(type, "IDAT")) {
      z.next_in = const_cast<Bytef*>(data + pos + 8);
      z.avail_in = static_cast<uInt>(held);
      for (;;) {
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        const int rc = inflate(&z, Z_NO_FLUSH);
        inflated += sizeof scratch - z.avail_out;
        if (inflated > limit) {
          past = true;
          break;
        }
        if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) {
          done = true;
          break;
        }
        // All of this chunk used and nothing more to give: the next chunk.
        if (rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;
      }
    }
    if (len - pos - 8 < static_cast<std::size_t>(length) + 4) break;
    pos += 12 + static_cast<std::size_t>(length);
  }
  inflateEnd(&z);
  return past;
}

}  // namespace

bool texture_image_probe(const std::uint8_t* data, std::size_t len, std::uint64_t budget, TextureImageProbe* probe,
                         std::string* err) {
  if (err) err->clear();
  TextureImageProbe found{};
  if (probe) *probe = found;
  if (!data || len == 0) return fail(err, "texture image is empty");
  if (len > kTextureImageMaxEncoded) return fail(err, "texture image exceeds 64 MiB encoded limit");
  // stb_image takes an int length; the encoded limit keeps us far below it.
  const int ilen = static_cast<int>(len);
  if (len >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
    int w = 0, h = 0, comp = 0;
    PngLayout layout;
    if (!stbi_info_from_memory(data, ilen, &w, &h, &comp) || !png_layout(data, len, &layout))
      return fail(err, "malformed PNG texture image header");
    found = {w, h, kTextureImagePng};
  } else if (len >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(data, ilen, &w, &h, &comp)) return fail(err, "malformed JPEG texture image header");
    found = {w, h, kTextureImageJpeg};
  } else if (len >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data, len, &features) != VP8_STATUS_OK)
      return fail(err, "malformed WebP texture image header");
    if (features.has_animation) return fail(err, "animated WebP texture images are unsupported");
    found = {features.width, features.height, kTextureImageWebp};
  } else {
    return fail(err, "texture image must be PNG, JPEG, or WebP");
  }
  if (found.width < 1 || found.height < 1 || found.width > kTextureImageMaxSide ||
      found.height > kTextureImageMaxSide)
    return fail(err, "texture image dimensions exceed 8192 pixels per side");
  const std::uint64_t cap = budget < kTextureImageMaxDecoded ? budget : kTextureImageMaxDecoded;
  if (static_cast<std::uint64_t>(found.width) * static_cast<std::uint64_t>(found.height) * 4 > cap)
    return fail(err, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
  if (probe) *probe = found;
  return true;
}

bool texture_image_decode(const std::uint8_t* data, std::size_t len, std::uint64_t budget,
                          DecodedTextureImage* image, std::string* err) {
  if (!image) return fail(err, "texture image allocation failed");
  std::vector<std::uint8_t>().swap(image->pixels);
  image->width = image->height = 0;
  TextureImageProbe probe;
  if (!texture_image_probe(data, len, budget, &probe, err)) return false;
  const std::size_t bytes = static_cast<std::size_t>(probe.width) * static_cast<std::size_t>(probe.height) * 4;
  std::vector<std::uint8_t> pixels;
  try {
    if (probe.format == kTextureImageWebp) {
      pixels.resize(bytes);
      if (!WebPDecodeRGBAInto(data, len, pixels.data(), bytes, probe.width * 4))
        return fail(err, "malformed WebP texture image payload");
    } else {
      if (probe.format == kTextureImagePng) {
        PngLayout layout;
        if (!png_layout(data, len, &layout) || png_data_inflates_past_its_rows(data, len, layout))
          return fail(err, "malformed PNG/JPEG texture image payload");
      }
      int w = 0, h = 0, comp = 0;
      stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(len), &w, &h, &comp, 4);
      if (!px) return fail(err, "malformed PNG/JPEG texture image payload");
      if (w != probe.width || h != probe.height) {
        stbi_image_free(px);
        return fail(err, "texture dimensions changed during decode");
      }
      try {
        pixels.assign(px, px + bytes);
      } catch (...) {
        stbi_image_free(px);
        throw;
      }
      stbi_image_free(px);
    }
  } catch (const std::bad_alloc&) {
    return fail(err, "texture image allocation failed");
  } catch (const std::length_error&) {
    return fail(err, "texture image allocation failed");
  }
  image->width = probe.width;
  image->height = probe.height;
  image->pixels = std::move(pixels);
  return true;
}

/*
 * Builds a PNG in memory buffers and writes it chunk by chunk to a stdio stream. The raw rows are
 * gathered first, then wrapped as a zlib stream of stored blocks, so the size of the single IDAT
 * chunk is known before its header goes out. The string encoders run the same writer on a memory
 * stream, so both routes give the same bytes for the same pixels.
 */
#include "base/png_stored.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t s_png_crc_tbl[256];
bool s_png_crc_init = false;

void crc_table_build() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_png_crc_tbl[n] = c;
  }
  s_png_crc_init = true;
}

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

void write_chunk(std::FILE* f, const char type[4], const uint8_t* data, size_t len) {
  uint8_t head[8];
  put_be32(head, static_cast<uint32_t>(len));
  std::memcpy(head + 4, type, 4);
  std::fwrite(head, 1, 8, f);
  if (len) std::fwrite(data, 1, len, f);
  uint32_t crc = png_crc32(reinterpret_cast<const uint8_t*>(type), 4);
  // The CRC covers the type and the data but not the length. png_crc32 returns the running value
  // without the final inversion, which lets the two calls chain; the inversion comes when the tail
  // is stored.
  crc = png_crc32(data, len, crc);
  uint8_t tail[4];
  put_be32(tail, crc ^ 0xFFFFFFFFu);
  std::fwrite(tail, 1, 4, f);
}

}  // namespace

uint32_t png_crc32(const uint8_t* data, size_t len, uint32_t crc) {
  if (!s_png_crc_init) crc_table_build();
  for (size_t i = 0; i < len; ++i) crc = s_png_crc_tbl[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

namespace {
int write_png(std::FILE* f, const uint8_t* rgb, int width, int height, int channels) {
  if (!f || width <= 0 || height <= 0) return 0;
  static const uint8_t kSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::fwrite(kSig, 1, 8, f);
  uint8_t ihdr[13];
  put_be32(ihdr, static_cast<uint32_t>(width));
  put_be32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = channels == 4 ? 6 : 2;  // RGBA or RGB
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // no filter
  ihdr[12] = 0;  // no interlace
  write_chunk(f, "IHDR", ihdr, sizeof ihdr);

  const size_t row = static_cast<size_t>(width) * static_cast<size_t>(channels);
  // Each row takes one more byte, for its filter type.
  const size_t h = static_cast<size_t>(height) * (row + 1);
  uint8_t* raw = static_cast<uint8_t*>(std::malloc(h));
  if (!raw) return 0;
  for (int y = 0; y < height; ++y) {
    uint8_t* dst = raw + static_cast<size_t>(y) * (row + 1);
    dst[0] = 0;
    std::memcpy(dst + 1, rgb + static_cast<size_t>(y) * row, row);
  }
  // Rounds up to whole blocks. Each has a 5-byte header, and the stream adds 2 bytes in front and
  // 4 behind. A 320x240 RGB picture has h = 240 * 961 = 230640, hence 4 blocks and zcap = 230666.
  const size_t blocks = (h + 65534) / 65535;
  const size_t zcap = h + blocks * 5 + 6;
  uint8_t* z = static_cast<uint8_t*>(std::malloc(zcap));
  if (!z) {
    std::free(raw);
    return 0;
  }
  size_t zp = 0;
  z[zp++] = 0x78;
  z[zp++] = 0x01;
  for (size_t off = 0; off < h;) {
    const size_t len = std::min<size_t>(65535, h - off);
    // The lowest bit marks the last block and the zero type bits above it mean stored; the length
    // follows low byte first, then its complement.
    z[zp++] = (off + len == h) ? 1 : 0;
    z[zp++] = static_cast<uint8_t>(len);
    z[zp++] = static_cast<uint8_t>(len >> 8);
    z[zp++] = static_cast<uint8_t>(~len);
    z[zp++] = static_cast<uint8_t>(~len >> 8);
    std::memcpy(z + zp, raw + off, len);
    zp += len;
    off += len;
  }
  uint32_t a = 1, b = 0;
  for (size_t off = 0; off < h;) {
    // Adler-32 over the raw rows, not the block headers. 5552 bytes is the longest run that cannot
    // overflow b in 32 bits before the modulo.
    const size_t run = std::min<size_t>(5552, h - off);
    for (size_t i = 0; i < run; ++i) {
      a += raw[off + i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    off += run;
  }
  put_be32(z + zp, (b << 16) | a);
  zp += 4;
  write_chunk(f, "IDAT", z, zp);
  write_chunk(f, "IEND", nullptr, 0);
  std::free(z);
  std::free(raw);
  // The error indicator stays set after a failed write, so one check at the end covers the fwrite
  // calls above.
  return std::ferror(f) ? 0 : 1;
}

int encode(const uint8_t* data, int width, int height, int channels, std::string* out) {
  if (!out) return 0;
  out->clear();
  char* bytes = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&bytes, &size);
  if (!f) return 0;
  const int ok = write_png(f, data, width, height, channels);
  // The stream's buffer and size are final only once it is closed, so the copy waits for that; the
  // buffer is then ours to free.
  const bool closed = std::fclose(f) == 0;
  if (ok && closed && bytes) out->assign(bytes, size);
  std::free(bytes);
  return ok && closed ? 1 : 0;
}
}  // namespace

int png_write_channels(std::FILE* f, const uint8_t* rgb, int width, int height) {
  return write_png(f, rgb, width, height, 3);
}

int png_encode_rgb(const uint8_t* rgb, int width, int height, std::string* out) {
  return encode(rgb, width, height, 3, out);
}

int png_encode_rgba(const uint8_t* rgba, int width, int height, std::string* out) {
  return encode(rgba, width, height, 4, out);
}

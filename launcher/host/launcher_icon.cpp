/*
 * Scales a picture into square icons, writes them as .ico and .png files, and can take such a
 * picture from a memory card image. launcher_icon_square is the shared scaler: it averages with
 * alpha as a weight, and both writers call it before they build the whole file in memory and
 * publish it in one step. icon_write makes both files and leaves a message with an expiry time in
 * static storage, which launcher_icon_status hands out.
 */
#include "launcher/host/launcher_icon.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "base/png_stored.h"
#include "launcher/host/launcher_text.h"
#include "launcher/launcher_model.h"

namespace {

constexpr int kIcoSides[4] = {16, 32, 48, 256};
// The sum of the 70 bytes of headers and the four images: 70 + 1128 + 4264 + 9640 + 270376. It
// must change together with kIcoSides, since the writer fills a buffer of exactly this size.
constexpr size_t kIcoBytes = 285478;
// A card image: raw, or behind a 64-byte or 3904-byte header.
constexpr psx::BoundedFileKind kCardFile{"memory card", 134976};
char s_status[200];
// In seconds of the steady clock, so it compares only with times taken from that clock.
double s_status_until = 0.0;

bool args_ok(const char* path, const uint8_t* rgba, int w, int h) {
  return path && *path && std::strlen(path) < 1100 && rgba && w > 0 && h > 0;
}

// Low byte first, as the ICO format wants: 0x1234 is stored as 34 12.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

uint8_t clamp_round(double v) {
  const double r = v + 0.5;
  return static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
}

// s is the summed weight, t the weight times alpha, and r, g, b are weighted by alpha too.
// Dividing by t keeps the colour of transparent pixels out: opaque red and transparent black in
// equal parts give pure red with alpha 128, not dark red. With t at 0 there is no colour to
// recover, so the pixel is cleared.
void store(uint8_t* px, double s, double t, double r, double g, double b) {
  if (t <= 0 || s <= 0) {
    std::memset(px, 0, 4);
    return;
  }
  px[0] = clamp_round(r / t);
  px[1] = clamp_round(g / t);
  px[2] = clamp_round(b / t);
  px[3] = clamp_round(t / s);
}

// Writes `bytes` to `path` through a temporary file and a rename: an
// earlier file stays until the new one is whole.
bool publish(const char* path, const std::string& bytes) {
  return psx::atomic_write_file(path, bytes, nullptr);
}

}  // namespace

// Fits the picture into the square with its proportions kept, centred between transparent bars.
// out must hold side * side * 4 bytes. 320x240 into 32 gives 32x24 with 4 empty rows above and
// below.
void launcher_icon_square(const uint8_t* src, int w, int h, int side, int nearest, uint8_t* out) {
  if (!out || side <= 0) return;
  std::memset(out, 0, static_cast<size_t>(side) * side * 4);
  if (!src || w <= 0 || h <= 0) return;
  int fw, fh;
  if (h > w) {
    fw = static_cast<int>((static_cast<int64_t>(side) * w + h / 2) / h);
    fh = side;
  } else {
    fw = side;
    fh = static_cast<int>((static_cast<int64_t>(side) * h + w / 2) / w);
  }
  // A very thin picture could round to zero width or height and vanish.
  fw = std::max(fw, 1);
  fh = std::max(fh, 1);
  const int ox = (side - fw) / 2, oy = (side - fh) / 2;
  const bool shrink = fw < w || fh < h;
  for (int i = 0; i < fh; ++i) {
    for (int j = 0; j < fw; ++j) {
      uint8_t* px = out + (static_cast<size_t>(oy + i) * side + ox + j) * 4;
      if (nearest) {
        // Samples at the centre of each output pixel: going from 4 to 2 pixels takes columns 1 and
        // 3.
        const int sx = static_cast<int>(static_cast<int64_t>(w) * (2 * j + 1) / (2 * fw));
        const int sy = static_cast<int>(static_cast<int64_t>(h) * (2 * i + 1) / (2 * fh));
        std::memcpy(px, src + (static_cast<size_t>(sy) * w + sx) * 4, 4);
        continue;
      }
      double S = 0, T = 0, R = 0, G = 0, B = 0;
      auto add = [&](int x, int y, double a) {
        const uint8_t* p = src + (static_cast<size_t>(y) * w + x) * 4;
        const double al = a * p[3];
        S += a;
        T += al;
        R += al * p[0];
        G += al * p[1];
        B += al * p[2];
      };
      if (shrink) {
        // Shrinking averages the source area under the output pixel, with partly covered pixels
        // counted by their share. From 5 to 2 columns, the first output pixel covers 0 to 2.5:
        // columns 0 and 1 in full and half of column 2.
        const double x0 = static_cast<double>(j) * w / fw, x1 = static_cast<double>(j + 1) * w / fw;
        const double y0 = static_cast<double>(i) * h / fh, y1 = static_cast<double>(i + 1) * h / fh;
        for (int y = static_cast<int>(y0); y < h && y < y1; ++y) {
          const double ay = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
          if (ay <= 0) continue;
          for (int x = static_cast<int>(x0); x < w && x < x1; ++x) {
            const double ax = std::min<double>(x + 1, x1) - std::max<double>(x, x0);
            if (ax > 0) add(x, y, ax * ay);
          }
        }
      } else {
        // Enlarging blends the four nearest pixels, measured between centres. The clamp holds the
        // border: from 2 to 4 columns, the first position would be -0.25 and becomes 0, the second
        // is 0.25 and mixes 3 to 1.
        const double x = std::clamp((j + 0.5) * w / fw - 0.5, 0.0, w - 1.0);
        const double y = std::clamp((i + 0.5) * h / fh - 0.5, 0.0, h - 1.0);
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double fx = x - x0, fy = y - y0;
        add(x0, y0, (1 - fx) * (1 - fy));
        add(x1, y0, fx * (1 - fy));
        add(x0, y1, (1 - fx) * fy);
        add(x1, y1, fx * fy);
      }
      store(px, S, T, R, G, B);
    }
  }
}

bool launcher_icon_write_ico(const char* path, const uint8_t* rgba, int width, int height, int nearest) {
  if (!args_ok(path, rgba, width, height)) return false;
  std::string file(kIcoBytes, '\0');
  std::vector<uint8_t> square(256 * 256 * 4);
  uint8_t* f = reinterpret_cast<uint8_t*>(&file[0]);
  put16(f + 2, 1);
  put16(f + 4, 4);
  // The first image follows the 6-byte header and four 16-byte entries.
  uint32_t offset = 70;
  for (int k = 0; k < 4; ++k) {
    const int n = kIcoSides[k];
    // Mask rows are padded to 32 bits, and c counts those units: 48 pixels need 2, which is 8
    // bytes a row.
    const int c = (n + 31) / 32;
    const uint32_t size = 40u + 4u * n * n + 4u * n * c;
    uint8_t* e = f + 6 + 16 * k;
    // The field is one byte wide, and the format writes 256 as 0.
    e[0] = e[1] = static_cast<uint8_t>(n == 256 ? 0 : n);
    put16(e + 4, 1);
    put16(e + 6, 32);
    put32(e + 8, size);
    put32(e + 12, offset);
    uint8_t* img = f + offset;
    put32(img, 40);
    put32(img + 4, static_cast<uint32_t>(n));
    // The height covers the colour rows and the mask rows together, hence twice the side.
    put32(img + 8, static_cast<uint32_t>(2 * n));
    put16(img + 12, 1);
    put16(img + 14, 32);
    put32(img + 20, 4u * n * n + 4u * n * c);
    launcher_icon_square(rgba, width, height, n, nearest, square.data());
    uint8_t* colour = img + 40;
    uint8_t* mask = colour + 4 * n * n;
    for (int row = 0; row < n; ++row) {
      // The rows are stored bottom up, and the colours as blue, green, red, alpha.
      const uint8_t* sp = square.data() + static_cast<size_t>(n - 1 - row) * n * 4;
      for (int x = 0; x < n; ++x) {
        uint8_t* d = colour + (static_cast<size_t>(row) * n + x) * 4;
        d[0] = sp[x * 4 + 2], d[1] = sp[x * 4 + 1], d[2] = sp[x * 4], d[3] = sp[x * 4 + 3];
        // The leftmost pixel is the highest bit: x = 10 sets 0x20 in the row's second byte. A set
        // bit marks a fully transparent pixel.
        if (sp[x * 4 + 3] == 0) mask[static_cast<size_t>(row) * 4 * c + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
    offset += size;
  }
  return publish(path, file);
}

bool launcher_icon_write_png(const char* path, const uint8_t* rgba, int width, int height, int side, int nearest) {
  if (!args_ok(path, rgba, width, height) || side < 1 || side > 1024) return false;
  std::vector<uint8_t> square(static_cast<size_t>(side) * side * 4);
  launcher_icon_square(rgba, width, height, side, nearest, square.data());
  std::string png;
  return png_encode_rgba(square.data(), side, side, &png) && publish(path, png);
}

// Finds the first save whose product code matches one of serials and decodes the first frame of
// its icon as 16x16 RGBA. out and block are written only when it returns true.
bool launcher_icon_from_memcard(const char* card_path, const char* const* serials, int count, uint8_t out[1024],
                                int* block) {
  if (!card_path || !out) return false;
  // A card path is the player's: checked before it is opened, so that a
  // FIFO or a device in a card's place is refused rather than waited on.
  std::uint64_t size = 0;
  if (!psx::check_bounded_file(card_path, kCardFile, &size, nullptr)) return false;
  const long header = size == 131072 ? 0 : size == 131136 ? 64 : size == 134976 ? 3904 : -1;
  std::string file;
  // The size is compared once more because the file may have changed between the check and the
  // read.
  const bool read = header >= 0 && psx::read_bounded_file(card_path, kCardFile, &file, nullptr) &&
                    file.size() == size;
  std::vector<uint8_t> card(131072);
  if (read) std::memcpy(card.data(), file.data() + header, card.size());
  if (!read || card[0] != 'M' || card[1] != 'C') return false;
  // Keeps letters and digits in upper case, so "slus-01234" and "SLUS01234" compare equal.
  auto reduce = [](const char* s, size_t n) {
    std::string k;
    for (size_t i = 0; i < n && s[i]; ++i)
      if (std::isalnum(static_cast<unsigned char>(s[i]))) k += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
    return k;
  };
  // Directory frame 0 is the card's header; frames 1 to 15 describe the data blocks of the same
  // number.
  for (int frame = 1; frame <= 15; ++frame) {
    const uint8_t* d = card.data() + frame * 128;
    // 0x51 marks the first block of a file in use, so deleted files and continuation blocks are
    // passed over. The 12 bytes from 10 on must hold no terminator: two of region code, then the
    // ten of product code.
    if (d[0] != 0x51 || d[1] || d[2] || d[3] || std::memchr(d + 10, 0, 12)) continue;
    const std::string key = reduce(reinterpret_cast<const char*>(d + 12), 10);
    if (key.empty()) continue;
    bool match = false;
    for (int i = 0; serials && i < count && !match; ++i) {
      if (!serials[i]) continue;
      const std::string s = reduce(serials[i], std::strlen(serials[i]));
      match = !s.empty() && s.size() <= 15 && s == key;
    }
    if (!match) continue;
    const uint8_t* b = card.data() + static_cast<size_t>(frame) * 8192;
    if (b[0] != 'S' || b[1] != 'C' || b[2] < 0x11 || b[2] > 0x13) continue;
    for (int p = 0; p < 256; ++p) {
      // Two pixels share a byte, the left one in the low half.
      const uint8_t idx = (b[0x80 + p / 2] >> ((p & 1) * 4)) & 0x0F;
      const uint16_t c = static_cast<uint16_t>(b[0x60 + idx * 2] | b[0x61 + idx * 2] << 8);
      uint8_t* o = out + p * 4;
      // Only the value 0 is transparent; black with the top bit set, 0x8000, comes out opaque.
      if (c == 0) {
        std::memset(o, 0, 4);
        continue;
      }
      // Repeats the top bits at the bottom so that the full range is reached: 31 becomes 255 and
      // 16 becomes 132.
      auto ch = [](uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); };
      o[0] = ch(c & 31), o[1] = ch((c >> 5) & 31), o[2] = ch((c >> 10) & 31), o[3] = 255;
    }
    if (block) *block = frame;
    return true;
  }
  return false;
}

const char* icon_write(LauncherModel* model, const uint8_t* rgba, int width, int height, int nearest) {
  const std::string folder = launcher_model_user_dir(model) ? launcher_model_user_dir(model) : "";
  // The file name is appended to the folder as it stands, so the folder must end in a slash. The
  // outcome of the .ico alone decides the message.
  const bool ico = launcher_icon_write_ico((folder + "launcher-icon.ico").c_str(), rgba, width, height, nearest);
  launcher_icon_write_png((folder + "launcher-icon.png").c_str(), rgba, width, height, 256, nearest);
  if (ico)
    std::snprintf(s_status, sizeof s_status, "%s %s", launcher_i18n_text("Icon saved in the game folder:"),
                  "launcher-icon.ico");
  else
    std::snprintf(s_status, sizeof s_status, "%s", launcher_i18n_text("The icon could not be saved in the game folder."));
  const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  s_status_until = now + 8.0;
  return s_status;
}

// Returns the static buffer, which the next icon_write overwrites; it is empty with an expiry of 0
// until the first one.
const char* launcher_icon_status(double* until) {
  if (until) *until = s_status_until;
  return s_status;
}

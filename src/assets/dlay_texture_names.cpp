// D-layout names and hashes (see dlay_texture_names.h).
#include "assets/dlay_texture_names.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <xxhash.h>

namespace {

// Converts between key units: width is in VRAM words, x and rect_w are in texels.
int texels_per_word(int mode) { return mode == 0 ? 4 : mode == 1 ? 2 : 1; }

// Accepts digits only, so signs and spaces fail, but leading zeros pass. The output is written on
// success alone.
template <typename T>
bool parse_decimal(std::string_view s, T max, T* out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Testing after each digit also prevents overflow, since v never exceeds max before it is
    // multiplied by 10.
    if (v > max) return false;
  }
  *out = static_cast<T>(v);
  return true;
}

// Needs exactly 16 hex digits, in either case.
bool parse_hash(std::string_view s, std::uint64_t* out) {
  if (s.size() != 16) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  *out = v;
  return true;
}

// Splits at the first 'x', so "64x32" gives 64 and 32, and a second 'x' fails as a non-digit. A
// zero side is refused only after both outputs were written.
bool parse_size(std::string_view s, std::uint16_t* a, std::uint16_t* b) {
  const std::size_t at = s.find('x');
  if (at == std::string_view::npos) return false;
  if (!parse_decimal<std::uint16_t>(s.substr(0, at), 0xFFFF, a) ||
      !parse_decimal<std::uint16_t>(s.substr(at + 1), 0xFFFF, b))
    return false;
  return *a != 0 && *b != 0;
}

// One streaming XXH3 over words fed low byte first through a small buffer.
class WordHasher {
 public:
  // Creating the state can fail, so callers must check ok() before add or digest.
  WordHasher() : state_(XXH3_createState()) {
    if (state_) XXH3_64bits_reset(state_);
  }
  ~WordHasher() { XXH3_freeState(state_); }
  bool ok() const { return state_ != nullptr; }
  void add(const std::uint16_t* words, std::size_t count) {
    // The digest depends only on the byte sequence, not on how it is cut into updates, so the
    // 1024-word step can change without changing any hash.
    while (count) {
      const std::size_t n = count < 1024 ? count : 1024;
      for (std::size_t i = 0; i < n; ++i) {
        // Splitting by shifts gives the same bytes, and so the same hash, on a host of either byte
        // order.
        stage_[2 * i] = static_cast<std::uint8_t>(words[i]);
        stage_[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
      }
      XXH3_64bits_update(state_, stage_, 2 * n);
      words += n;
      count -= n;
    }
  }
  std::uint64_t digest() const { return XXH3_64bits_digest(state_); }

 private:
  XXH3_state_t* state_;
  std::uint8_t stage_[2048];
};

}  // namespace

bool dlay_texture_image_extension(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  const std::size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/c" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

// Both the parser and the formatter go through this check, so a name that parses can be written
// again and the other way round.
bool dlay_texture_key_valid(const DlayTextureKey& k) {
  if (k.kind > 1 || k.mode > 2 || k.semi_transparent > 1) return false;
  if (k.width < 1 || k.width > 1024 || k.height < 1 || k.height > 512 || k.rect_w < 1 || k.rect_h < 1) return false;
  const int s = texels_per_word(k.mode);
  // The rectangle must start and end on whole VRAM words, which means multiples of 4 texels in
  // mode 0 and of 2 in mode 1.
  if (k.mode != 2 && (k.x % s != 0 || k.rect_w % s != 0)) return false;
  // Brings the width to texels before comparing: 64 words in mode 0 hold 256 texels.
  if (static_cast<int>(k.width) * s < k.x + k.rect_w || k.height < k.y + k.rect_h) return false;
  // A page is always 256 x 256 texels, so its width is 64, 128 or 256 words depending on the mode.
  if (k.kind == 1 && (k.height != 256 || k.y + k.rect_h > 256 || k.width != 256 / s || k.x + k.rect_w > 256))
    return false;
  // Without a palette these fields must be zero, otherwise one texture could have several
  // different keys.
  if (k.mode == 2) {
    if (k.palette_hash != 0 || k.palette_min != 0 || k.palette_max != 0) return false;
  } else {
    if (k.palette_min > k.palette_max) return false;
    if (k.mode == 0 && k.palette_max > 15) return false;
  }
  return true;
}

// Splits the name at dashes and reads the fields by position. The output is written only after the
// complete key has passed validation.
int dlay_texture_parse_name(const char* name, DlayTextureKey* out) {
  if (!name || !out) return 0;
  std::string_view text(name);
  if (text.size() > kDlayNameMax || text.find_first_of("/\\") != std::string_view::npos) return 0;
  const std::size_t first_dot = text.find('.');
  // The extension test looks at the last dot but the cut is at the first, so "name.extra.png"
  // yields the same key as "name.png". A name without a dot is accepted too.
  if (first_dot != std::string_view::npos) {
    if (!dlay_texture_image_extension(std::string(text))) return 0;
    text = text.substr(0, first_dot);
  }
  std::vector<std::string_view> f;
  for (std::size_t start = 0;;) {
    const std::size_t dash = text.find('-', start);
    // Two dashes in a row produce an empty field, which counts towards the total and then fails
    // its own parser.
    f.push_back(text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (f.size() != 10 && f.size() != 7) return 0;
  DlayTextureKey k{};
  if (f[0] == "texupload") k.kind = 0;
  else if (f[0] == "texpage") k.kind = 1;
  else return 0;
  std::string_view mode = f[1];
  if (mode.size() > 2 && mode.substr(0, 2) == "ST") {
    k.semi_transparent = 1;
    mode.remove_prefix(2);
  }
  if (mode == "P4") k.mode = 0;
  else if (mode == "P8") k.mode = 1;
  else if (mode == "C16") k.mode = 2;
  else return 0;
  if (!parse_hash(f[2], &k.texture_hash)) return 0;
  // Index of the size field. A palette hash moves it from 3 to 4, and the palette range then takes
  // fields 8 and 9, which explains 10 fields against 7.
  std::size_t next = 3;
  if (k.mode != 2) {
    if (f.size() != 10 || !parse_hash(f[3], &k.palette_hash)) return 0;
    next = 4;
  } else if (f.size() != 7) {
    return 0;
  }
  if (!parse_size(f[next], &k.width, &k.height) || !parse_decimal<std::uint16_t>(f[next + 1], 0xFFFF, &k.x) ||
      !parse_decimal<std::uint16_t>(f[next + 2], 0xFFFF, &k.y) || !parse_size(f[next + 3], &k.rect_w, &k.rect_h))
    return 0;
  if (k.mode != 2) {
    std::uint32_t lo = 0, hi = 0;
    // The range is written like "P0-15": the dash has already split it, so only the first half
    // carries the 'P'.
    if (f[8].empty() || f[8][0] != 'P' || !parse_decimal<std::uint32_t>(f[8].substr(1), 0xFFFFFFFFu, &lo) ||
        !parse_decimal<std::uint32_t>(f[9], 0xFFFFFFFFu, &hi) || lo > 255 || hi > 255)
      return 0;
    k.palette_min = static_cast<std::uint8_t>(lo);
    k.palette_max = static_cast<std::uint8_t>(hi);
  }
  if (!dlay_texture_key_valid(k)) return 0;
  *out = k;
  return 1;
}

// An invalid key leaves the buffer untouched, while a name that doesn't fit leaves it empty.
int dlay_texture_format_name(const DlayTextureKey* key, char* buffer, std::size_t size) {
  if (!key || !buffer || size == 0 || !dlay_texture_key_valid(*key)) return 0;
  const DlayTextureKey& k = *key;
  const char* kind = k.kind ? "texpage" : "texupload";
  const char* st = k.semi_transparent ? "ST" : "";
  int n;
  if (k.mode == 2)
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%ux%u-%u-%u-%ux%u", kind, st, "C16",
                      static_cast<unsigned long long>(k.texture_hash), k.width, k.height, k.x, k.y, k.rect_w,
                      k.rect_h);
  else
    n = std::snprintf(buffer, size, "%s-%s%s-%016llX-%016llX-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st,
                      k.mode ? "P8" : "P4", static_cast<unsigned long long>(k.texture_hash),
                      static_cast<unsigned long long>(k.palette_hash), k.width, k.height, k.x, k.y, k.rect_w,
                      k.rect_h, k.palette_min, k.palette_max);
  // snprintf returns the length the full name needs, so a result equal to size already means the
  // last character was cut off.
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return 1;
}

// Different spellings of a key come out alike: hashes get upper-case digits and numbers lose their
// leading zeros. An empty string means the key is invalid or its name too long.
std::string dlay_texture_canonical_name(const DlayTextureKey& key) {
  char buffer[kDlayNameMax];
  return dlay_texture_format_name(&key, buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

// 0 reports bad input or a failed allocation. A count of 0 is valid, even with a null pointer, and
// returns the hash of no bytes.
std::uint64_t dlay_texture_hash_words_le(const std::uint16_t* words, std::size_t count) {
  if (count > kVramWords || (!words && count != 0)) return 0;
  WordHasher h;
  if (!h.ok()) return 0;
  if (count) h.add(words, count);
  return h.digest();
}

// Rows are fed one after another, so the digest equals that of the same words packed without gaps.
// A rectangle crossing the VRAM edge returns 0 and doesn't wrap.
std::uint64_t dlay_texture_hash_rect(const std::uint16_t* vram, std::size_t vram_words, std::uint16_t x,
                                     std::uint16_t y, std::uint16_t w, std::uint16_t h) {
  if (!vram || vram_words < kVramWords || w == 0 || h == 0 || x + w > 1024 || y + h > 512) return 0;
  WordHasher hasher;
  if (!hasher.ok()) return 0;
  for (int row = y; row < y + h; ++row) hasher.add(vram + static_cast<std::size_t>(row) * 1024 + x, w);
  return hasher.digest();
}

// Takes no VRAM size, so the caller must pass the full 1024 x 512 words. The output is left alone
// when this returns false.
bool dlay_texture_palette_hash(const std::uint16_t* vram, int mode, int clut_x, int clut_y, int palette_min,
                               int palette_max, std::uint64_t* hash) {
  // Zero is the palette hash that dlay_texture_key_valid demands for this mode.
  if (mode == 2) {
    *hash = 0;
    return true;
  }
  if (!vram || (mode != 0 && mode != 1)) return false;
  if (palette_min > palette_max || palette_min < 0 || (mode == 0 && palette_max > 15)) return false;
  if (clut_x < 0 || clut_x > 1023 || clut_x % 16 != 0 || clut_y < 0 || clut_y > 511) return false;
  const int top = mode == 0 ? 15 : 255;
  int count;
  if (palette_min == 0 && palette_max == top) {
    count = top + 1;
    // The full range is clipped at the end of the VRAM row: in mode 1 with clut_x 960, only 64 of
    // the 256 entries are hashed.
    if (count > 1024 - clut_x) count = 1024 - clut_x;
  } else {
    // A partial range is refused here instead of clipped: clut_x 1008 with palette_max 20 would
    // reach column 1028.
    if (clut_x + palette_max > 1023) return false;
    count = palette_max - palette_min + 1;
  }
  *hash = dlay_texture_hash_words_le(vram + static_cast<std::size_t>(clut_y) * 1024 + clut_x,
                                     static_cast<std::size_t>(count));
  return true;
}

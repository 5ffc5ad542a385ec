// Emoji clusters, the emoji back end and the sprite code points; the flag
// sheet is in zelvar_emoji_flags.cpp.
#include "launcher/ui/zelvar_emoji.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>


namespace {

// Finds emoji clusters in UTF-8 text, swaps those that render for single private-use code points,
// and swaps them back. emoji_display walks the text with zelvar_emoji_scan, which measures
// clusters through atom and modifiers, and asks emoji_sprite_for for a sprite; emoji_restore looks
// the code points up again. Both share g_emoji_sprites, where an entry's index is its code point
// less kEmojiSpriteBase, so display text can be restored only until emoji_sprites_reset. Pictures
// need a size from emoji_set_px first, and a flag tried before the sheet is loaded keeps its
// failed entry until a reset.
struct Range {
  uint32_t lo, hi;
};

// Code points that count as emoji on their own, with no U+FE0F needed. Both ends of a range are
// included.
const Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F3FB, 0x1F3FF}, {0x1F7E0, 0x1F7EB},
    {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Code points that count as emoji only when U+FE0F follows. Some also lie in kPresentation, such
// as U+26CE inside 0x26C8 to 0x26CF, so atom has to test that table first.
const Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

// A linear search, so the ranges need no order and may overlap.
template <size_t N>
bool in(const Range (&table)[N], uint32_t cp) {
  for (const Range& r : table)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

bool is_regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_skin(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
// Stops short of U+E007F, the end tag, which modifiers tests for by itself.
bool is_tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }
bool is_keycap_base(uint32_t cp) { return cp == '#' || cp == '*' || (cp >= '0' && cp <= '9'); }
// Whole blocks accepted without a table entry. The skin tones fall in the first one, so a lone
// tone is an emoji too.
bool always_emoji(uint32_t cp) { return (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x1F680 && cp <= 0x1F6FF); }

struct Reader {
  const unsigned char* t;
  size_t n;
  // The code point at p (0 with length 0 at the end).
  uint32_t at(size_t p, size_t* len) const {
    if (p >= n) {
      *len = 0;
      return 0;
    }
    return zelvar_utf8_decode(t + p, n - p, len);
  }
};

// Modifiers after a base at p (which ends at q): returns the new end.
size_t modifiers(const Reader& r, size_t q, bool base_is_skin) {
  size_t len = 0;
  // A zero length marks the end of the text, so each match on a code point is paired with a length
  // check.
  if (r.at(q, &len) == 0xFE0F && len) q += len;
  if (!base_is_skin) {
    const uint32_t cp = r.at(q, &len);
    if (len && is_skin(cp)) q += len;
  }
  // Tags are walked with t while q stays put, so a tag run without its end tag is left out of the
  // cluster. U+1F3F4 with five tags and U+E007F is 4 + 20 + 4 = 28 bytes; without U+E007F it is 4.
  size_t t = q;
  for (;;) {
    const uint32_t cp = r.at(t, &len);
    if (!len) return q;
    if (is_tag(cp)) {
      t += len;
      continue;
    }
    // t > q asks for at least one tag before the end tag.
    if (cp == 0xE007F && t > q) return t + len;
    return q;
  }
}

// The length of the emoji atom at p, 0 when none.
size_t atom(const Reader& r, size_t p) {
  size_t len = 0, len2 = 0;
  const uint32_t cp = r.at(p, &len);
  if (!len) return 0;
  if (is_regional(cp)) {
    const uint32_t next = r.at(p + len, &len2);
    // Indicators pair up from the left: of three in a row, the first two make an atom of 8 bytes
    // and the third one of 4.
    return len2 && is_regional(next) ? len + len2 : len;
  }
  // A digit, '#' or '*' is an emoji only with U+20E3 behind it: "1", U+FE0F, U+20E3 gives 1 + 3 +
  // 3 = 7 bytes, while a plain "1" gives 0 and stays text.
  if (is_keycap_base(cp)) {
    size_t q = p + len;
    if (r.at(q, &len2) == 0xFE0F && len2) q += len2;
    if (r.at(q, &len2) == 0x20E3 && len2) return q + len2 - p;
    return 0;
  }
  if (always_emoji(cp) || in(kPresentation, cp)) return modifiers(r, p + len, is_skin(cp)) - p;
  if (in(kTextDefault, cp)) {
    size_t q = p + len;
    // Without U+FE0F the character stays text: U+2764 alone gives 0, U+2764 U+FE0F gives 6.
    if (r.at(q, &len2) != 0xFE0F || !len2) return 0;
    q += len2;
    const uint32_t next = r.at(q, &len2);
    if (len2 && is_skin(next)) q += len2;
    return q - p;
  }
  return 0;
}

// ---- Back end ----
bool g_probed = false;
int g_backend = 0;

// ---- Sprites ----
// A sprite: the emoji sequence it stands for, and whether it has a picture
// (a sequence that did not render is remembered and never tried again; the
// text keeps it unchanged).
struct EmojiSprite {
  std::string sequence;
  bool valid;
};
// Entries are only appended or cleared all together, so an index stays good until the reset.
std::vector<EmojiSprite> g_emoji_sprites;
// Maps a sequence to its index in g_emoji_sprites; the two must change together.
std::unordered_map<std::string, int> g_emoji_lookup;
int g_emoji_px = 0;                // the emoji size the window loop draws; 0: no sprites
size_t g_emoji_sprite_bytes = 0;   // the pictures' RGBA bytes
bool g_emoji_atlas_dirty = false;  // a new picture waits for the font atlas

// Sprite code points take the three-byte branch: U+E005 becomes EE 80 85.
void put_utf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_sprite_cp(uint32_t cp) { return cp >= kEmojiSpriteBase && cp < kEmojiSpriteBase + kEmojiSpriteMax; }

}  // namespace

uint32_t zelvar_utf8_decode(const unsigned char* s, size_t n, size_t* used) {
  // The bounds test comes before the read, and callers ask for bytes in order, so a sequence cut
  // off by the end of the text is never read past n.
  auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
  if (n == 0) {
    *used = 0;
    return 0;
  }
  const unsigned char c = s[0];
  if (c < 0x80) {
    *used = 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0 && cont(1)) {
    *used = 2;
    return ((c & 0x1Fu) << 6) | (s[1] & 0x3Fu);
  }
  if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    *used = 3;
    return ((c & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
  }
  if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    *used = 4;
    return ((c & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu);
  }
  *used = 1;
  // One byte is used up even here, so a loop that adds the used length moves on through broken
  // text.
  return 0xFFFD;
}

int zelvar_emoji_scan(const char* text, size_t length, size_t start, size_t* out_offset, size_t* out_length) {
  if (!text || !out_offset || !out_length) return 0;
  const Reader r{reinterpret_cast<const unsigned char*>(text), length};
  size_t p = start;
  while (p < length) {
    const size_t a = atom(r, p);
    if (a) {
      size_t end = p + a, len = 0;
      // Joins atoms linked by U+200D: U+1F468, U+200D, U+1F4BB is one cluster of 4 + 3 + 4 = 11
      // bytes. A joiner with no emoji after it is left outside the cluster.
      while (r.at(end, &len) == 0x200D && len && end + len < length) {
        const size_t next = atom(r, end + len);
        if (!next) break;
        end += len + next;
      }
      *out_offset = p;
      *out_length = end - p;
      return 1;
    }
    size_t len = 0;
    r.at(p, &len);
    // Steps by whole code points, so start should lie on a sequence boundary.
    p += len ? len : 1;
  }
  return 0;
}

const char* zelvar_emoji_backend_name() {
  g_probed = true;
  return g_backend == 1 ? "directwrite" : "none";
}

bool zelvar_emoji_backend_available() {
  g_probed = true;
  return g_backend != 0;
}

// Clears the struct after freeing, so a second call only frees a null pointer, which does nothing.
void zelvar_emoji_free(ZelvarEmojiImage* image) {
  if (!image) return;
  std::free(image->pixels);
  *image = ZelvarEmojiImage{};
}

int zelvar_emoji_render(const char* cluster, size_t length, int pixel_height, ZelvarEmojiImage* out) {
  // Cleared before any check, so after a failure the caller can still pass the image to
  // zelvar_emoji_free.
  if (out) *out = ZelvarEmojiImage{};
  g_probed = true;
  char a = 0, b = 0;
  // Only a pair of regional indicators whose cell is in the sheet gets further; other clusters
  // return 0.
  if (!out || !zelvar_emoji_flags_code(cluster, length, &a, &b) || !zelvar_emoji_flags_has(a, b)) return 0;
  return zelvar_emoji_flags_render(a, b, pixel_height, out);
}

// Registers a sequence without rendering it, so the byte total and the atlas flag stay as they
// are. It works at emoji size 0 too, unlike emoji_sprite_for.
int emoji_sprite_intern(const char* cluster, size_t length) {
  std::string key(cluster, length);
  auto it = g_emoji_lookup.find(key);
  if (it != g_emoji_lookup.end()) return it->second;
  if (g_emoji_sprites.size() >= kEmojiSpriteMax) return -1;
  const int index = static_cast<int>(g_emoji_sprites.size());
  // The key is copied here first because the next line moves it away.
  g_emoji_sprites.push_back({key, true});
  g_emoji_lookup.emplace(std::move(key), index);
  return index;
}

int emoji_sprite_count() { return static_cast<int>(g_emoji_sprites.size()); }

// An index out of range gives the static empty string, so the reference is still valid. Otherwise
// it points into the vector, and adding a sprite may invalidate it.
const std::string& emoji_sprite_source(int index) {
  static const std::string kEmpty;
  return index >= 0 && index < emoji_sprite_count() ? g_emoji_sprites[index].sequence : kEmpty;
}

bool emoji_sprite_valid(int index) {
  return index >= 0 && index < emoji_sprite_count() && g_emoji_sprites[index].valid;
}

// Indexes start from 0 again afterwards, so display text made earlier must be built anew from its
// source. The emoji size is kept.
void emoji_sprites_reset() {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_sprite_bytes = 0;
  g_emoji_atlas_dirty = false;
}

void emoji_set_px(int px) { g_emoji_px = px; }

int emoji_px() { return g_emoji_px; }

bool emoji_sprites_dirty() { return g_emoji_atlas_dirty; }

void emoji_sprites_mark_drawn() { g_emoji_atlas_dirty = false; }

namespace {

// The sprite of an emoji sequence, made (and its picture rendered) on first
// sight while the limits allow; -1 when the sequence stays as it is.
int emoji_sprite_for(const char* sequence, size_t length) {
  if (g_emoji_px <= 0) return -1;
  std::string key(sequence, length);
  auto it = g_emoji_lookup.find(key);
  // Looked up before the limits are tested, so known sprites go on working when the table is full.
  if (it != g_emoji_lookup.end()) return g_emoji_sprites[it->second].valid ? it->second : -1;
  // The bytes are tested before rendering, so the last picture let in may take the total past the
  // limit.
  if (g_emoji_sprites.size() >= kEmojiSpriteMax || g_emoji_sprite_bytes > kEmojiSpriteBytesMax) return -1;
  ZelvarEmojiImage image;
  const bool valid = zelvar_emoji_render(sequence, length, g_emoji_px, &image) == 1;
  if (valid) {
    g_emoji_sprite_bytes += static_cast<size_t>(image.width) * image.height * 4;
    g_emoji_atlas_dirty = true;
  }
  // Only the size is needed here; the pixels are dropped at once.
  zelvar_emoji_free(&image);
  const int index = static_cast<int>(g_emoji_sprites.size());
  // Failures are stored too and use up one of the kEmojiSpriteMax places.
  g_emoji_sprites.push_back({key, valid});
  g_emoji_lookup.emplace(std::move(key), index);
  return valid ? index : -1;
}

}  // namespace

std::string emoji_display(const char* text) {
  std::string out;
  if (!text) return out;
  const size_t n = std::strlen(text);
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t p = 0;
  while (p < n) {
    size_t off = 0, len = 0;
    const bool found = zelvar_emoji_scan(text, n, p, &off, &len) == 1;
    // With no further cluster, the rest of the text is plain.
    const size_t plain_end = found ? off : n;
    // Plain text up to the cluster; a sprite code point already in it is
    // kept apart as a sprite of its own.
    while (p < plain_end) {
      size_t used = 0;
      const uint32_t cp = zelvar_utf8_decode(s + p, n - p, &used);
      if (used == 3 && is_sprite_cp(cp)) {
        // Left alone, a U+E005 typed by a player would come back from emoji_restore as the
        // sequence of sprite 5.
        const int i = emoji_sprite_intern(text + p, used);
        put_utf8(&out, i >= 0 ? kEmojiSpriteBase + i : 0xFFFD);
      } else {
        out.append(text + p, used);
      }
      p += used;
    }
    if (!found) break;
    const int i = emoji_sprite_for(text + off, len);
    if (i >= 0)
      put_utf8(&out, kEmojiSpriteBase + i);
    else
      out.append(text + off, len);
    p = off + len;
  }
  return out;
}

void emoji_restore(const char* display, char out[1024]) {
  size_t w = 0;
  out[0] = '\0';
  if (!display) return;
  const size_t n = std::strlen(display);
  const auto* s = reinterpret_cast<const unsigned char*>(display);
  size_t p = 0;
  while (p < n) {
    size_t used = 0;
    const uint32_t cp = zelvar_utf8_decode(s + p, n - p, &used);
    const char* src = display + p;
    size_t len = used;
    // A code point with no entry behind it is copied as it stands.
    if (used == 3 && is_sprite_cp(cp) && static_cast<int>(cp - kEmojiSpriteBase) < emoji_sprite_count()) {
      const std::string& source = g_emoji_sprites[cp - kEmojiSpriteBase].sequence;
      src = source.data();
      len = source.size();
    }
    // Byte 1024 is for the terminator. A sequence that does not fit whole ends the text: an 8-byte
    // flag at w = 1020 is left out, not split.
    if (w + len > 1023) break;
    std::memcpy(out + w, src, len);
    w += len;
    p += used;
  }
  out[w] = '\0';
}

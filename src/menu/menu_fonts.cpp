// Both fonts are drawn from one set of glyph pictures ("#" a set pixel, "."
// a clear one, rows separated by spaces; five columns, seven rows, an eighth
// for descenders) and packed at compile time. A few characters beyond ASCII
// have pictures of their own; a picture eight columns wide (the em dash) fits
// only the 8 x 8 cell, so the 5 x 7 font writes that character's ASCII form.
#include "menu/menu_fonts.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace {

constexpr const char* kArt[95] = {
    ". . . . . . .",                                  // space (rows of dots are clear)
    "..#.. ..#.. ..#.. ..#.. ..#.. ..... ..#..",      // !
    ".#.#. .#.#. ..... ..... ..... ..... .....",      // "
    ".#.#. .#.#. ##### .#.#. ##### .#.#. .#.#.",      // #
    "..#.. .#### #.#.. .###. ..#.# ####. ..#..",      // $
    "##... ##..# ...#. ..#.. .#... #..## ...##",      // %
    ".##.. #..#. #.#.. .#... #.#.# #..#. .##.#",      // &
    "..#.. ..#.. .#... ..... ..... ..... .....",      // '
    "...#. ..#.. .#... .#... .#... ..#.. ...#.",      // (
    ".#... ..#.. ...#. ...#. ...#. ..#.. .#...",      // )
    "..... ..#.. #.#.# .###. #.#.# ..#.. .....",      // *
    "..... ..#.. ..#.. ##### ..#.. ..#.. .....",      // +
    "..... ..... ..... ..... .##.. ..#.. .#...",      // ,
    "..... ..... ..... ##### ..... ..... .....",      // -
    "..... ..... ..... ..... ..... .##.. .##..",      // .
    "..... ....# ...#. ..#.. .#... #.... .....",      // /
    ".###. #...# #..## #.#.# ##..# #...# .###.",      // 0
    "..#.. .##.. ..#.. ..#.. ..#.. ..#.. .###.",      // 1
    ".###. #...# ....# ...#. ..#.. .#... #####",      // 2
    "##### ...#. ..#.. ...#. ....# #...# .###.",      // 3
    "...#. ..##. .#.#. #..#. ##### ...#. ...#.",      // 4
    "##### #.... ####. ....# ....# #...# .###.",      // 5
    "..##. .#... #.... ####. #...# #...# .###.",      // 6
    "##### ....# ...#. ..#.. .#... .#... .#...",      // 7
    ".###. #...# #...# .###. #...# #...# .###.",      // 8
    ".###. #...# #...# .#### ....# ...#. .##..",      // 9
    "..... .##.. .##.. ..... .##.. .##.. .....",      // :
    "..... .##.. .##.. ..... .##.. ..#.. .#...",      // ;
    "...#. ..#.. .#... #.... .#... ..#.. ...#.",      // <
    "..... ..... ##### ..... ##### ..... .....",      // =
    ".#... ..#.. ...#. ....# ...#. ..#.. .#...",      // >
    ".###. #...# ....# ...#. ..#.. ..... ..#..",      // ?
    ".###. #...# #.### #.#.# #.### #.... .####",      // @
    ".###. #...# #...# ##### #...# #...# #...#",      // A
    "####. #...# #...# ####. #...# #...# ####.",      // B
    ".###. #...# #.... #.... #.... #...# .###.",      // C
    "####. #...# #...# #...# #...# #...# ####.",      // D
    "##### #.... #.... ####. #.... #.... #####",      // E
    "##### #.... #.... ####. #.... #.... #....",      // F
    ".###. #...# #.... #.### #...# #...# .####",      // G
    "#...# #...# #...# ##### #...# #...# #...#",      // H
    ".###. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",      // I
    "..### ...#. ...#. ...#. ...#. #..#. .##..",      // J
    "#...# #..#. #.#.. ##... #.#.. #..#. #...#",      // K
    "#.... #.... #.... #.... #.... #.... #####",      // L
    "#...# ##.## #.#.# #.#.# #...# #...# #...#",      // M
    "#...# #...# ##..# #.#.# #..## #...# #...#",      // N
    ".###. #...# #...# #...# #...# #...# .###.",      // O
    "####. #...# #...# ####. #.... #.... #....",      // P
    ".###. #...# #...# #...# #.#.# #..#. .##.#",      // Q
    "####. #...# #...# ####. #.#.. #..#. #...#",      // R
    ".#### #.... #.... .###. ....# ....# ####.",      // S
    "##### ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",      // T
    "#...# #...# #...# #...# #...# #...# .###.",      // U
    "#...# #...# #...# #...# #...# .#.#. ..#..",      // V
    "#...# #...# #...# #.#.# #.#.# #.#.# .#.#.",      // W
    "#...# #...# .#.#. ..#.. .#.#. #...# #...#",      // X
    "#...# #...# .#.#. ..#.. ..#.. ..#.. ..#..",      // Y
    "##### ....# ...#. ..#.. .#... #.... #####",      // Z
    ".###. .#... .#... .#... .#... .#... .###.",      // [
    "..... #.... .#... ..#.. ...#. ....# .....",      // backslash
    ".###. ...#. ...#. ...#. ...#. ...#. .###.",      // ]
    "..#.. .#.#. #...# ..... ..... ..... .....",      // ^
    "..... ..... ..... ..... ..... ..... #####",      // _
    ".#... ..#.. ...#. ..... ..... ..... .....",      // `
    "..... ..... .###. ....# .#### #...# .####",      // a
    "#.... #.... #.##. ##..# #...# #...# ####.",      // b
    "..... ..... .###. #.... #.... #...# .###.",      // c
    "....# ....# .##.# #..## #...# #...# .####",      // d
    "..... ..... .###. #...# ##### #.... .###.",      // e
    "..##. .#..# .#... ###.. .#... .#... .#...",      // f
    "..... ..... .#### #...# #...# .#### ....# .###.",  // g
    "#.... #.... #.##. ##..# #...# #...# #...#",      // h
    "..#.. ..... .##.. ..#.. ..#.. ..#.. .###.",      // i
    "...#. ..... ..##. ...#. ...#. ...#. #..#. .##..",  // j
    "#.... #.... #..#. #.#.. ##... #.#.. #..#.",      // k
    ".##.. ..#.. ..#.. ..#.. ..#.. ..#.. .###.",      // l
    "..... ..... ##.#. #.#.# #.#.# #...# #...#",      // m
    "..... ..... #.##. ##..# #...# #...# #...#",      // n
    "..... ..... .###. #...# #...# #...# .###.",      // o
    "..... ..... ####. #...# #...# ####. #.... #....",  // p
    "..... ..... .#### #...# #...# .#### ....# ....#",  // q
    "..... ..... #.##. ##..# #.... #.... #....",      // r
    "..... ..... .###. #.... .###. ....# ####.",      // s
    ".#... .#... ###.. .#... .#... .#..# ..##.",      // t
    "..... ..... #...# #...# #...# #..## .##.#",      // u
    "..... ..... #...# #...# #...# .#.#. ..#..",      // v
    "..... ..... #...# #...# #.#.# #.#.# .#.#.",      // w
    "..... ..... #...# .#.#. ..#.. .#.#. #...#",      // x
    "..... ..... #...# #...# #...# .#### ....# .###.",  // y
    "..... ..... ##### ...#. ..#.. .#... #####",      // z
    "...#. ..#.. ..#.. .#... ..#.. ..#.. ...#.",      // {
    "..#.. ..#.. ..#.. ..#.. ..#.. ..#.. ..#..",      // |
    ".#... ..#.. ..#.. ...#. ..#.. ..#.. .#...",      // }
    "..... ..... .#... #.#.# ...#. ..... .....",      // ~
};

// Characters beyond ASCII that texts may hold, in code point order: a picture
// (null for none) and the ASCII form drawn where the font has no picture for
// it (empty: the character takes no cell, as a zero-width space).
struct Mapped {
  uint32_t code_point;
  const char* art;
  const char* ascii;
};

constexpr const char kEmDash[] = "........ ........ ........ ######## ........ ........ ........";
constexpr const char kTimes[] = "..... #...# .#.#. ..#.. .#.#. #...# .....";

constexpr Mapped kMapped[] = {
    {0x00A0, nullptr, " "},                                          // no-break space
    {0x00A1, "..#.. ..... ..#.. ..#.. ..#.. ..#.. ..#..", "!"},      // inverted exclamation mark
    {0x00A2, nullptr, "c"},                                          // cent sign
    {0x00A3, "..##. .#..# .#... ###.. .#... .#... #####", "GBP"},    // pound sign
    {0x00A7, ".###. #.... .##.. #..#. ..##. ...#. ###..", "S"},      // section sign
    {0x00A9, nullptr, "(C)"},                                        // copyright sign
    {0x00AB, nullptr, "<<"},                                         // left guillemet
    {0x00AD, nullptr, ""},                                           // soft hyphen
    {0x00AE, nullptr, "(R)"},                                        // registered sign
    {0x00B0, ".##.. #..#. #..#. .##.. ..... ..... .....", "o"},      // degree sign
    {0x00B1, "..#.. ..#.. ##### ..#.. ..#.. ..... #####", "+-"},     // plus-minus sign
    {0x00B2, nullptr, "2"},                                          // superscript two
    {0x00B3, nullptr, "3"},                                          // superscript three
    {0x00B4, nullptr, "'"},                                          // acute accent
    {0x00B5, nullptr, "u"},                                          // micro sign
    {0x00B7, "..... ..... ..... ..#.. ..... ..... .....", "."},      // middle dot
    {0x00B9, nullptr, "1"},                                          // superscript one
    {0x00BB, nullptr, ">>"},                                         // right guillemet
    {0x00BC, nullptr, "1/4"},                                        // vulgar fractions
    {0x00BD, nullptr, "1/2"},
    {0x00BE, nullptr, "3/4"},
    {0x00BF, "..#.. ..... ..#.. .#... #.... #...# .###.", "?"},      // inverted question mark
    {0x00D7, kTimes, "x"},                                           // multiplication sign
    {0x00F7, "..... ..#.. ..... ##### ..... ..#.. .....", "/"},      // division sign
    {0x200B, nullptr, ""},                                           // zero-width space
    {0x200C, nullptr, ""},                                           // zero-width non-joiner
    {0x200D, nullptr, ""},                                           // zero-width joiner
    {0x2010, nullptr, "-"},                                          // hyphen
    {0x2011, nullptr, "-"},                                          // non-breaking hyphen
    {0x2012, nullptr, "-"},                                          // figure dash
    {0x2013, nullptr, "-"},                                          // en dash
    {0x2014, kEmDash, "--"},                                         // em dash
    {0x2015, kEmDash, "--"},                                         // horizontal bar
    {0x2018, nullptr, "'"},                                          // quotation marks
    {0x2019, nullptr, "'"},
    {0x201A, nullptr, ","},
    {0x201B, nullptr, "'"},
    {0x201C, nullptr, "\""},
    {0x201D, nullptr, "\""},
    {0x201E, nullptr, "\""},
    {0x201F, nullptr, "\""},
    {0x2022, "..... ..... .###. .###. .###. ..... .....", "*"},      // bullet
    {0x2026, "..... ..... ..... ..... ..... ..... #.#.#", "..."},    // ellipsis
    {0x2030, nullptr, "o/oo"},                                       // per mille sign
    {0x2032, nullptr, "'"},                                          // prime
    {0x2033, nullptr, "\""},                                         // double prime
    {0x2039, nullptr, "<"},                                          // single guillemets
    {0x203A, nullptr, ">"},
    {0x2060, nullptr, ""},                                           // word joiner
    {0x20AC, "..### .#... ####. .#... ####. .#... ..###", "EUR"},    // euro sign
    {0x2122, nullptr, "TM"},                                         // trade mark sign
    {0x2190, "..... ..#.. .#... ##### .#... ..#.. .....", "<-"},     // arrows
    {0x2191, "..#.. .###. #.#.# ..#.. ..#.. ..#.. ..#..", "^"},
    {0x2192, "..... ..#.. ...#. ##### ...#. ..#.. .....", "->"},
    {0x2193, "..#.. ..#.. ..#.. ..#.. #.#.# .###. ..#..", "v"},
    {0x2194, nullptr, "<->"},
    {0x2212, nullptr, "-"},                                          // minus sign
    {0x2248, nullptr, "~"},                                          // almost equal to
    {0x2260, nullptr, "!="},                                         // not equal to
    {0x2264, nullptr, "<="},                                         // less-than or equal to
    {0x2265, nullptr, ">="},                                         // greater-than or equal to
    {0x25A1, "..... ##### #...# #...# #...# ##### .....", "[]"},     // white square (Square)
    {0x25B3, "..... ..#.. .#.#. .#.#. #...# ##### .....", "^"},      // white triangle (Triangle)
    {0x25CB, "..... .###. #...# #...# #...# .###. .....", "O"},      // white circle (Circle)
    {0x26A1, "...## ..##. .##.. ##### ..##. .##.. .#...", "!"},      // high voltage sign (automatch)
    {0x2713, "..... ....# ...#. #.#.. .#... ..... .....", "v"},      // check mark
    {0x2715, kTimes, "x"},                                           // multiplication x (Cross)
    {0x2716, kTimes, "x"},                                           // heavy multiplication x
    {0x2717, kTimes, "x"},                                           // ballot x
    {0xFE0F, nullptr, ""},                                           // variation selector-16
    {0xFEFF, nullptr, ""},                                           // zero-width no-break space
};
constexpr int kMappedCount = static_cast<int>(sizeof kMapped / sizeof kMapped[0]);
static_assert(kMappedCount <= 127, "extra glyphs are the cells 128..254");

constexpr bool mapped_in_order() {
  for (int i = 1; i < kMappedCount; ++i)
    if (kMapped[i - 1].code_point >= kMapped[i].code_point) return false;
  return true;
}
static_assert(mapped_in_order(), "the table is searched by halves");

// Accented letters of Latin-1 (U+00C0..U+00FF) and Latin Extended-A
// (U+0100..U+017F) as their base letters; "*" marks the few written with two
// letters (or, for U+00D7 and U+00F7, the signs of the table above).
constexpr const char kLatin1Letters[] = "AAAAAA*CEEEEIIII" "DNOOOOO*OUUUUY**" "aaaaaa*ceeeeiiii"
                                        "dnooooo*ouuuuy*y";
constexpr const char kLatinExtA[] = "AaAaAaCcCcCcCcDd" "DdEeEeEeEeEeGgGg" "GgGgHhHhIiIiIiIi"
                                    "Ii**JjKkkLlLlLlL" "lLlNnNnNnnNnOoOo" "Oo**RrRrRrSsSsSs"
                                    "SsTtTtTtUuUuUuUu" "UuUuWwYyYZzZzZzs";
static_assert(sizeof kLatin1Letters == 65 && sizeof kLatinExtA == 129, "one letter per code point");

const char* two_letters(uint32_t cp) {
  switch (cp) {
    case 0xC6: return "AE";
    case 0xDE: return "TH";
    case 0xDF: return "ss";
    case 0xE6: return "ae";
    case 0xFE: return "th";
    case 0x132: return "IJ";
    case 0x133: return "ij";
    case 0x152: return "OE";
    case 0x153: return "oe";
    default: return nullptr;
  }
}

// Set pixels of a picture as (row, column) pairs fed to `put`; the number of
// rows read. A row of a single "." (the space) is a clear row.
template <typename Put>
constexpr int walk(const char* art, Put put) {
  int row = 0, col = 0;
  bool any = false;
  for (const char* p = art; *p; ++p) {
    if (*p == ' ') {
      if (any) ++row;
      col = 0;
      any = false;
      continue;
    }
    if (*p == '#') put(row, col);
    ++col;
    any = true;
  }
  return any ? row + 1 : row;
}

// The widest row of a picture and whether it holds only "#", "." and spaces.
constexpr int art_width(const char* art) {
  int widest = 0, col = 0;
  for (const char* p = art; *p; ++p) {
    if (*p == ' ') {
      col = 0;
      continue;
    }
    if (*p != '#' && *p != '.') return -1;
    if (++col > widest) widest = col;
  }
  return widest;
}

constexpr uint64_t pack5x7(const char* art) {
  uint64_t word = 0;
  walk(art, [&word](int r, int c) { word |= uint64_t{1} << (5 * r + 4 - c); });
  return word;
}

// Every picture has five columns (the extra ones five or eight) and seven
// rows (eight with a descender).
constexpr bool arts_well_formed() {
  for (int i = 0; i < 95; ++i) {
    const int rows = walk(kArt[i], [](int, int) {});
    if ((art_width(kArt[i]) != 5 && i != 0) || rows < 7 || rows > 8) return false;
  }
  for (const Mapped& m : kMapped) {
    if (!m.art) continue;
    const int w = art_width(m.art), rows = walk(m.art, [](int, int) {});
    if ((w != 5 && w != 8) || rows < 7 || rows > 8) return false;
  }
  return true;
}
static_assert(arts_well_formed(), "every glyph picture is 5 (or 8) columns by 7 or 8 rows");

constexpr std::array<uint64_t, 95> make5x7() {
  std::array<uint64_t, 95> t{};
  for (int i = 0; i < 95; ++i) t[i] = pack5x7(kArt[i]);
  return t;
}
constexpr std::array<uint64_t, 95> k5x7 = make5x7();
constexpr uint64_t kSubstitute5x7 = pack5x7(kArt['?' - 32]);

// The 5 x 7 shapes of the extra glyphs; 0 where the picture is too wide.
constexpr std::array<uint64_t, kMappedCount> make5x7_extra() {
  std::array<uint64_t, kMappedCount> t{};
  for (int i = 0; i < kMappedCount; ++i)
    if (kMapped[i].art && art_width(kMapped[i].art) == 5) t[i] = pack5x7(kMapped[i].art);
  return t;
}
constexpr std::array<uint64_t, kMappedCount> k5x7_extra = make5x7_extra();

struct Font8x8 {
  uint8_t rows[95 + kMappedCount][8];
};

// The 5-column pictures sit one pixel in from the left of the 8 x 8 cell; an
// 8-column one fills it.
constexpr void pack8x8(const char* art, uint8_t (&rows)[8]) {
  const int shift = art_width(art) == 8 ? 0 : 1;
  walk(art, [&rows, shift](int r, int c) { rows[r] |= static_cast<uint8_t>(1u << (c + shift)); });
}

constexpr Font8x8 make8x8() {
  Font8x8 f{};
  for (int i = 0; i < 95; ++i) pack8x8(kArt[i], f.rows[i]);
  for (int i = 0; i < kMappedCount; ++i)
    if (kMapped[i].art) pack8x8(kMapped[i].art, f.rows[95 + i]);
  return f;
}

constexpr Font8x8 k8x8 = make8x8();

// The table entry of a code point, or -1.
int mapped_index(uint32_t cp) {
  int lo = 0, hi = kMappedCount - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (kMapped[mid].code_point == cp) return mid;
    if (kMapped[mid].code_point < cp) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

bool has_glyph(MenuFont font, int index) {
  const char* art = kMapped[index].art;
  return art && (font == MenuFont::k8x8 || art_width(art) == 5);
}

// What a character beyond ASCII is drawn as: an extra glyph's cell (in
// `glyph`, the text null) or an ASCII text; null text and no glyph when the
// fonts know nothing of it.
struct Drawn {
  int glyph = -1;
  const char* text = nullptr;
  char letter[2] = {0, 0};
};

Drawn drawn_as(MenuFont font, uint32_t cp) {
  Drawn d;
  const int index = mapped_index(cp);
  if (index >= 0) {
    if (has_glyph(font, index))
      d.glyph = 128 + index;
    else
      d.text = kMapped[index].ascii;
    return d;
  }
  if (cp >= 0x300 && cp <= 0x36F) {  // combining accents: the base letter stands
    d.text = "";
    return d;
  }
  char letter = 0;
  if (cp >= 0xC0 && cp <= 0xFF) letter = kLatin1Letters[cp - 0xC0];
  if (cp >= 0x100 && cp <= 0x17F) letter = kLatinExtA[cp - 0x100];
  if (letter == '*') {
    d.text = two_letters(cp);
  } else if (letter) {
    d.letter[0] = letter;
    d.text = d.letter;
  }
  return d;
}

// The next character of UTF-8 text: its code point and length, or length 1
// and 0xFFFFFFFF for a malformed byte.
uint32_t decode(const unsigned char* p, int* length) {
  *length = 1;
  const unsigned char b = p[0];
  if (b < 0x80) return b;
  int n = 0;
  uint32_t cp = 0, min = 0;
  if (b >= 0xC2 && b <= 0xDF) n = 1, cp = b & 0x1Fu, min = 0x80;
  else if (b >= 0xE0 && b <= 0xEF) n = 2, cp = b & 0x0Fu, min = 0x800;
  else if (b >= 0xF0 && b <= 0xF4) n = 3, cp = b & 0x07u, min = 0x10000;
  else return 0xFFFFFFFFu;
  for (int i = 1; i <= n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0xFFFFFFFFu;
    cp = cp << 6 | (p[i] & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFFFFFFu;
  *length = n + 1;
  return cp;
}

}  // namespace

const uint64_t kZelvarFont5x7[64] = {
#define G(i) k5x7[i]
    G(0),  G(1),  G(2),  G(3),  G(4),  G(5),  G(6),  G(7),  G(8),  G(9),  G(10), G(11), G(12),
    G(13), G(14), G(15), G(16), G(17), G(18), G(19), G(20), G(21), G(22), G(23), G(24), G(25),
    G(26), G(27), G(28), G(29), G(30), G(31), G(32), G(33), G(34), G(35), G(36), G(37), G(38),
    G(39), G(40), G(41), G(42), G(43), G(44), G(45), G(46), G(47), G(48), G(49), G(50), G(51),
    G(52), G(53), G(54), G(55), G(56), G(57), G(58), G(59), G(60), G(61), G(62), G(63),
#undef G
};

const uint64_t kZelvarFont5x7Substitute = kSubstitute5x7;

uint64_t zelvar_font5x7_glyph(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
  if (c >= 32 && c <= 126) return k5x7[c - 32];
  if (c >= 128 && c - 128 < kMappedCount && k5x7_extra[c - 128]) return k5x7_extra[c - 128];
  return kZelvarFont5x7Substitute;
}

const uint8_t kPsxFont8x8[95][8] = {
#define G(i) {k8x8.rows[i][0], k8x8.rows[i][1], k8x8.rows[i][2], k8x8.rows[i][3], \
              k8x8.rows[i][4], k8x8.rows[i][5], k8x8.rows[i][6], k8x8.rows[i][7]}
#define G5(i) G(i), G(i + 1), G(i + 2), G(i + 3), G(i + 4)
    G5(0),  G5(5),  G5(10), G5(15), G5(20), G5(25), G5(30), G5(35), G5(40), G5(45),
    G5(50), G5(55), G5(60), G5(65), G5(70), G5(75), G5(80), G5(85), G5(90),
#undef G5
#undef G
};

const uint8_t* psx_font8x8_glyph(unsigned char c) {
  if (c >= 32 && c <= 126) return kPsxFont8x8[c - 32];
  if (c >= 128 && c - 128 < kMappedCount && kMapped[c - 128].art) return k8x8.rows[95 + c - 128];
  return kPsxFont8x8['?' - 32];
}

size_t menu_font_cells(MenuFont font, const char* text, char* out, size_t size) {
  size_t n = 0;
  auto put = [&](char cell) {
    if (n + 1 < size) out[n] = cell;
    ++n;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    int length = 1;
    const uint32_t cp = decode(p, &length);
    p += length;
    if (cp < 0x80) {
      put(static_cast<char>(cp));
      continue;
    }
    const Drawn d = cp == 0xFFFFFFFFu ? Drawn{} : drawn_as(font, cp);
    if (d.glyph >= 0)
      put(static_cast<char>(d.glyph));
    else if (d.text)
      for (const char* t = d.text; *t; ++t) put(*t);
    else
      put('?');
  }
  if (size) out[n < size ? n : size - 1] = 0;
  return n;
}

std::string menu_font_cells(MenuFont font, const char* text) {
  std::string out(menu_font_cells(font, text, nullptr, 0), '\0');
  menu_font_cells(font, text, out.data(), out.size() + 1);
  return out;
}

bool menu_font_covers(MenuFont font, uint32_t code_point) {
  if (code_point < 32) return false;
  if (code_point < 0x80) return true;
  const Drawn d = drawn_as(font, code_point);
  return d.glyph >= 0 || d.text != nullptr;
}

size_t menu_text_cut(const char* text, size_t max_bytes) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  if (n <= max_bytes) return n;
  n = max_bytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

int menu_font_wrap(const char* cells, int width, MenuFontLine* lines, int max_lines,
                   const char** rest) {
  if (width < 1) width = 1;
  const char* p = cells ? cells : "";
  int count = 0;
  while (count < max_lines) {
    while (*p == ' ') ++p;
    if (!*p) break;
    // The longest run of whole words within the width; a word longer than
    // a line is split after `width` cells.
    int len = 0, fit = 0;
    while (p[len] && len <= width) {
      if (p[len] == ' ' && len > 0 && p[len - 1] != ' ') fit = len;
      ++len;
    }
    if (len <= width) {
      fit = len;  // the rest of the text fits
      while (fit > 0 && p[fit - 1] == ' ') --fit;
    } else if (p[width] == ' ') {
      fit = width;  // the break falls on a space
      while (fit > 0 && p[fit - 1] == ' ') --fit;
    } else if (fit == 0) {
      fit = width;
    }
    lines[count++] = {p, fit};
    p += fit;
  }
  while (*p == ' ') ++p;
  if (rest) *rest = p;
  return count;
}

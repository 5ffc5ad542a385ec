#pragma once
// Translation of text the game draws with its own 16-bit glyph codes rather
// than Shift-JIS: a JSON catalog of translated messages keyed by identifier,
// a strict UTF-8 decoder, an encoder that lays text out in glyph codes with
// line and page breaks, and a composer that draws accented letters into the
// game's 4-bit font atlas from glyphs it already has. Self-contained: the
// TOML tables of text_xlate.h do not use it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace KestralonV4 {

struct NativeTextEntry {
  std::string id;
  std::string original;
  std::string translation;
  std::string source_sha256;
};

// Catalog files are at most this large.
inline constexpr std::size_t kNativeTextCatalogMaxBytes = 8u * 1024u * 1024u;

class NativeTextCatalog {
 public:
  // Reads a catalog (JSON: schema 1, `language`, `entries`) for the language
  // `expected_language` (any when empty). On failure the catalog stays empty
  // and `error` says why.
  bool load(std::string_view text, const std::string& expected_language, std::string& error);
  // The entry with exactly this id, or null.
  const NativeTextEntry* find(const std::string& id) const;
  const std::map<std::string, NativeTextEntry>& entries() const { return entries_; }

 private:
  std::map<std::string, NativeTextEntry> entries_;
};

struct NativeTextLayout {
  uint32_t line_width = 0;      // glyphs per line, 1..1024
  uint32_t lines_per_page = 0;  // 1..128
  uint16_t space_code = 0;      // the glyph between words
  uint16_t line_end_bits = 0;   // OR-ed into the last code of a line,
  uint16_t page_end_bits = 0;   // of a page,
  uint16_t message_end_bits = 0;  // and of the message
  uint16_t code_bits_a = 0;     // both OR-ed into every code written
  uint16_t code_bits_b = 0;
};

// A 4-bit font atlas: pixels packed two to a byte (the even pixel in the low
// nibble), rows of `width` pixels; glyph g is the cell in column
// g mod (width / cell_width), row g / (width / cell_width).
struct NativeFontAtlas {
  uint32_t width = 0, height = 0;
  uint32_t cell_width = 0, cell_height = 0;
  std::vector<uint8_t> pixels;
};

enum class NativeGlyphMark : int {
  acute = 0,
  tilde = 1,
  diaeresis = 2,
  rotate_180 = 3,
  grave = 4,
  circumflex = 5,
  cedilla = 6,
};

// Strict UTF-8 into code points.
bool native_text_utf8(std::string_view text, std::vector<uint32_t>& code_points, std::string& error);

// Lays `text` out in glyph codes.
bool native_text_encode(std::string_view text, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& codes, std::string& error);

// Draws glyph `source` with `mark` into the empty cell of glyph
// `destination`, after clearing `strip_rows` rows at the top of the copy.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source, uint16_t destination, NativeGlyphMark mark,
                         std::string& error, unsigned strip_rows);

}  // namespace KestralonV4

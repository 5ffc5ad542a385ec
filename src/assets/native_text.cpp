// Native text catalog, encoder and font composition (see native_text.h).
#include "assets/native_text.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace KestralonV4 {

namespace {

// The deepest nesting of arrays and objects a catalog may have (it needs
// three); the parser's own recursion stays far from the stack's end.
constexpr int kCatalogMaxDepth = 64;
// Counted in UTF-8 bytes, not characters.
constexpr std::size_t kMaxIdBytes = 160;
// An encoded message may hold exactly this many codes; one more makes native_text_encode fail.
constexpr std::size_t kMaxCodes = 32768;

// Scans the raw text before the recursive parser sees it. Brackets inside strings do not count,
// and the escape flag keeps \" from ending a string. With limit 64, 64 open brackets pass and the
// 65th fails. Whether the brackets match is left to the parser.
bool nesting_within(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}')
      --depth;
  }
  return true;
}

// Checks the shape alone, and in lowercase: a digest with uppercase hex digits is refused.
bool is_sha256_text(const std::string& s) {
  if (s.size() != 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// The old entries go first, so a failed load leaves the catalog empty. New entries gather in a
// local map that is moved in at the end, so one bad entry rejects the whole catalog.
bool NativeTextCatalog::load(std::string_view text, const std::string& expected_language, std::string& error) {
  entries_.clear();
  error.clear();
  if (text.size() > kNativeTextCatalogMaxBytes) {
    error = "Translation catalog exceeds 8 MiB";
    return false;
  }
  if (!nesting_within(text, kCatalogMaxDepth)) {
    error = "Translation catalog nested deeper than 64 levels";
    return false;
  }
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return false;
  }
  // A missing member and a document that is not an object both give end(), which the checks below
  // test before they dereference.
  const auto schema = doc.is_object() ? doc.find("schema") : doc.end();
  const auto language = doc.is_object() ? doc.find("language") : doc.end();
  const auto list = doc.is_object() ? doc.find("entries") : doc.end();
  const bool schema_ok = schema != doc.end() && schema->is_number() && *schema == 1;
  // An empty expected_language accepts whatever non-empty language the catalog names.
  const bool language_ok = language != doc.end() && language->is_string() &&
                           !language->get_ref<const std::string&>().empty() &&
                           (expected_language.empty() || *language == expected_language);
  if (!doc.is_object() || !schema_ok || !language_ok || list == doc.end() || !list->is_array()) {
    error = "Expected native-text schema 1 and the selected language";
    return false;
  }
  std::map<std::string, NativeTextEntry> loaded;
  for (const nlohmann::json& e : *list) {
    // Gives null for a missing member, a value that is not a string, or an entry that is not an
    // object, so malformed entries fail the checks below instead of throwing. The pointer refers
    // into doc.
    const auto text_member = [&](const char* key) -> const std::string* {
      if (!e.is_object()) return nullptr;
      const auto it = e.find(key);
      return it != e.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    const std::string* id = text_member("id");
    const std::string* original = text_member("original");
    const std::string* translation = text_member("translation");
    const std::string id_text = id ? *id : std::string();
    // An empty translation is accepted here; native_text_encode is what refuses empty text.
    if (!id || id->empty() || id->size() > kMaxIdBytes || !original || original->empty() || !translation ||
        loaded.count(*id)) {
      error = "Invalid or duplicate translation ID: " + id_text;
      return false;
    }
    const std::string* sha = text_member("source_sha256");
    if (!sha || !is_sha256_text(*sha)) {
      error = "Missing source SHA-256: " + id_text;
      return false;
    }
    // Decoded just to validate both texts; the code points are discarded.
    std::vector<uint32_t> cps;
    std::string why;
    if (!native_text_utf8(*original, cps, why) || !native_text_utf8(*translation, cps, why)) {
      error = id_text + ": " + why;
      return false;
    }
    loaded.emplace(*id, NativeTextEntry{*id, *original, *translation, *sha});
  }
  entries_ = std::move(loaded);
  return true;
}

// The pointer refers into the catalog and is good until the next load, which clears the entries
// even if it fails.
const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

// A strict decoder: NUL, overlong forms, surrogates and values above U+10FFFF are refused, and on
// failure code_points is left empty, without the part decoded so far.
bool native_text_utf8(std::string_view text, std::vector<uint32_t>& code_points, std::string& error) {
  code_points.clear();
  error.clear();
  for (std::size_t i = 0; i < text.size();) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    std::size_t n;
    uint32_t cp;
    if (b >= 0x01 && b <= 0x7F) {
      code_points.push_back(b);
      ++i;
      continue;
    }
    // Starts at 0xC2 because 0xC0 and 0xC1 could only begin overlong forms of ASCII. They end in
    // the error branch, as do NUL and stray continuation bytes.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 2;
      cp = b & 0x1Fu;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 3;
      cp = b & 0x0Fu;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 4;
      cp = b & 0x07u;
    } else {
      code_points.clear();
      error = "Invalid UTF-8 text";
      return false;
    }
    // i is below the size, so the subtraction cannot wrap; the test must come before the
    // continuation bytes are read.
    if (text.size() - i < n) {
      code_points.clear();
      error = "Truncated UTF-8 text";
      return false;
    }
    for (std::size_t k = 1; k < n; ++k) {
      const uint8_t c = static_cast<uint8_t>(text[i + k]);
      if (c < 0x80 || c > 0xBF) {
        code_points.clear();
        error = "Invalid UTF-8 continuation";
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      cp = cp << 6 | (c & 0x3Fu);
    }
    // The smallest value that needs n bytes; less is an overlong form. E0 80 80 decodes to 0,
    // below 0x800, and fails.
    const uint32_t lowest = n == 2 ? 0x80 : (n == 3 ? 0x800 : 0x10000);
    if (cp < lowest || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      code_points.clear();
      error = "Invalid Unicode scalar";
      return false;
    }
    code_points.push_back(cp);
    i += n;
  }
  return true;
}

// Writes one code per visible character or kept space and wraps lines at spaces. Line, page and
// message ends take no code of their own: they are bits set on the last code before the break. On
// failure codes is empty.
bool native_text_encode(std::string_view text, const std::map<uint32_t, uint16_t>& glyphs,
                        const NativeTextLayout& layout, std::vector<uint16_t>& codes, std::string& error) {
  codes.clear();
  error.clear();
  const auto fail = [&](const std::string& why) {
    codes.clear();
    error = why;
    return false;
  };
  if (layout.line_width == 0 || layout.line_width > 1024 || layout.lines_per_page < 1 || layout.lines_per_page > 128)
    return fail("Invalid native text layout");
  std::vector<uint32_t> cps;
  std::string why;
  if (!native_text_utf8(text, cps, why)) return fail(why);
  if (cps.empty()) return fail("Empty translated message");
  const uint16_t bits = static_cast<uint16_t>(layout.code_bits_a | layout.code_bits_b);
  uint32_t line = 0, page_lines = 0;
  const auto push = [&](uint16_t code) {
    // The code is added before the size is tested, so a full buffer of kMaxCodes still passes.
    codes.push_back(static_cast<uint16_t>(code | bits));
    return codes.size() <= kMaxCodes;
  };
  // Needs a line with at least one code, since it marks codes.back(). The last line of a page gets
  // the page bits in place of the line bits: with two lines per page, the first break marks a line
  // end and the second a page end.
  const auto break_line = [&] {
    if (++page_lines == layout.lines_per_page) {
      codes.back() |= layout.page_end_bits;
      page_lines = 0;
    } else {
      codes.back() |= layout.line_end_bits;
    }
    line = 0;
  };
  const auto separator = [](uint32_t c) { return c == ' ' || c == '\n' || c == '\f'; };
  for (std::size_t i = 0; i < cps.size(); ++i) {
    const uint32_t c = cps[i];
    if (c == ' ') {
      // Measures the word after the space, so the wrap is decided before any of its codes are
      // written.
      std::size_t word = 0;
      while (i + 1 + word < cps.size() && !separator(cps[i + 1 + word])) ++word;
      if (word > layout.line_width) return fail("A translated word exceeds the native line width");
      // Spaces at the start of a line are dropped, so lines do not begin with blanks.
      if (line == 0) continue;
      // The space itself needs a cell. At width 10 with 6 cells used, a word of 3 fits (6 + 1 + 3
      // = 10), while a word of 4 makes 11, so the space turns into a line break.
      if (line + 1 + word <= layout.line_width) {
        if (!push(layout.space_code)) return fail("Translated message exceeds native buffer limit");
        ++line;
      } else {
        break_line();
      }
    } else if (c == '\n') {
      if (line == 0) return fail("Empty translated line/page");
      break_line();
    } else if (c == '\f') {
      // A form feed ends the page early, so the line count of the next page starts at 0. Two
      // breaks in a row fail, as there would be no code to carry the second.
      if (line == 0) return fail("Empty translated line/page");
      codes.back() |= layout.page_end_bits;
      page_lines = 0;
      line = 0;
    } else {
      // Words after a space were measured above, so this catches a long word at the start of the
      // text or right after an explicit break.
      if (line >= layout.line_width) return fail("A translated word exceeds the native line width");
      const auto it = glyphs.find(c);
      if (it == glyphs.end()) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "Unsupported native glyph U+%04X", c);
        return fail(buf);
      }
      if (!push(it->second)) return fail("Translated message exceeds native buffer limit");
      ++line;
    }
  }
  // Also ensures that codes.back() below belongs to the last line.
  if (line == 0) return fail("Translation ends with an empty line/page");
  codes.back() |= static_cast<uint16_t>(layout.message_end_bits | layout.page_end_bits);
  return true;
}

// Copies a glyph cell into a blank cell of the same atlas, turned or with a mark added. The work
// happens in a buffer and the atlas is written in the last loop, so a failure leaves it unchanged.
bool native_font_compose(NativeFontAtlas& atlas, uint16_t source, uint16_t destination, NativeGlyphMark mark,
                         std::string& error, unsigned strip_rows) {
  error.clear();
  const uint32_t W = atlas.width, H = atlas.height, cw = atlas.cell_width, ch = atlas.cell_height;
  // An even width puts whole rows in whole bytes, and the exact size test keeps get and set inside
  // the pixel array.
  if (W == 0 || H == 0 || cw == 0 || ch == 0 || W % cw != 0 || W % 2 != 0 || H % ch != 0 || cw > 64 || ch > 64 ||
      atlas.pixels.size() != static_cast<std::size_t>(W) * H / 2) {
    error = "Invalid native font atlas";
    return false;
  }
  const uint32_t columns = W / cw;
  const uint64_t cells = static_cast<uint64_t>(columns) * (H / ch);
  // Cells are numbered row by row from the top left. strip_rows must leave at least one row of the
  // source.
  if (source >= cells || destination >= cells || source == destination || strip_rows >= ch) {
    error = "Glyph cell outside native atlas";
    return false;
  }
  const auto get = [&](uint32_t x, uint32_t y) -> uint8_t {
    const std::size_t i = static_cast<std::size_t>(y) * W + x;
    // Two pixels share a byte, the left one in the low four bits.
    return (i & 1) ? atlas.pixels[i / 2] >> 4 : atlas.pixels[i / 2] & 0x0F;
  };
  const auto set = [&](uint32_t x, uint32_t y, uint8_t v) {
    const std::size_t i = static_cast<std::size_t>(y) * W + x;
    uint8_t& b = atlas.pixels[i / 2];
    b = (i & 1) ? static_cast<uint8_t>((b & 0x0F) | (v << 4)) : static_cast<uint8_t>((b & 0xF0) | (v & 0x0F));
  };
  const uint32_t sx = (source % columns) * cw, sy = (source / columns) * ch;
  const uint32_t dx = (destination % columns) * cw, dy = (destination / columns) * ch;
  std::vector<uint8_t> work(static_cast<std::size_t>(cw) * ch);
  uint32_t counts[16] = {};
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) {
      // The destination must be entirely 0, so composing into the same cell twice fails the second
      // time.
      if (get(dx + x, dy + y) != 0) {
        error = "Destination glyph cell is occupied";
        return false;
      }
      const uint8_t v = get(sx + x, sy + y);
      work[y * cw + x] = v;
      if (v) ++counts[v];
    }
  // The mark is drawn in the glyph's most frequent nonzero value; on a tie the lower value wins.
  // The counts include the rows stripped below.
  uint8_t ink = 1;
  for (uint8_t v = 1; v < 16; ++v)
    if (counts[v] > counts[ink]) ink = v;
  // Clears the top rows before the glyph's extent is measured, so whatever the source had there no
  // longer affects where the mark goes.
  std::fill(work.begin(), work.begin() + static_cast<std::ptrdiff_t>(strip_rows) * cw, 0);
  int first = -1, last = -1;
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x)
      if (work[y * cw + x]) {
        if (first < 0) first = static_cast<int>(y);
        last = static_cast<int>(y);
      }
  if (first < 0) {
    error = "Source font glyph is blank";
    return false;
  }
  const int cx = static_cast<int>(cw / 2);
  const auto dot = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < static_cast<int>(cw) && y < static_cast<int>(ch)) work[y * cw + x] = ink;
  };
  if (mark == NativeGlyphMark::rotate_180) {
    // Reversing the row-by-row pixels moves (x, y) to (cw - 1 - x, ch - 1 - y), which is a half
    // turn of the whole cell, margins included.
    std::reverse(work.begin(), work.end());
  } else if (mark == NativeGlyphMark::cedilla) {
    // The hook takes the three rows below the glyph's last inked row, so those must exist in the
    // cell.
    if (cw < 8 || ch < 12 || last + 3 >= static_cast<int>(ch)) {
      error = "No native-font room for cedilla";
      return false;
    }
    dot(cx, last + 1);
    dot(cx + 1, last + 2);
    dot(cx, last + 3);
    dot(cx - 1, last + 3);
  } else {
    if (cw < 8 || ch < 12) {
      error = "Native cell too small for an accent";
      return false;
    }
    int t = first;
    // An accent needs three rows above the glyph: two for the mark and one as a gap. A glyph
    // starting at row 1 moves down by 2 to start at row 3; in a cell of 16 rows a last row of 11
    // becomes 13 and fits, while in 12 rows it fails.
    if (t <= 2) {
      const int down = 3 - t;
      if (last + down >= static_cast<int>(ch)) {
        error = "No native-font headroom for accent";
        return false;
      }
      // Runs from the bottom up, so each row is read before it is overwritten; the rows freed at
      // the top become 0.
      for (int y = static_cast<int>(ch) - 1; y >= 0; --y)
        for (uint32_t x = 0; x < cw; ++x) work[y * cw + x] = y >= down ? work[(y - down) * cw + x] : 0;
      t = 3;
    }
    // A is the mark's upper row and B its lower, leaving row t - 1 blank. With cells at least 8
    // wide, the offsets from cx - 2 to cx + 3 used below stay inside.
    const int A = t - 3, B = t - 2;
    switch (mark) {
      case NativeGlyphMark::acute:
        dot(cx, A), dot(cx + 1, A), dot(cx - 1, B), dot(cx, B);
        break;
      case NativeGlyphMark::tilde:
        dot(cx - 1, A), dot(cx, A), dot(cx + 3, A), dot(cx - 2, B), dot(cx + 1, B), dot(cx + 2, B);
        break;
      case NativeGlyphMark::grave:
        dot(cx - 2, A), dot(cx - 1, A), dot(cx - 1, B), dot(cx, B);
        break;
      case NativeGlyphMark::circumflex:
        dot(cx, A), dot(cx + 1, A), dot(cx - 1, B), dot(cx + 2, B);
        break;
      default:  // diaeresis, and any other value
        dot(cx - 2, A), dot(cx - 1, A), dot(cx + 2, A), dot(cx + 3, A);
        break;
    }
  }
  for (uint32_t y = 0; y < ch; ++y)
    for (uint32_t x = 0; x < cw; ++x) set(dx + x, dy + y, work[y * cw + x]);
  return true;
}

}  // namespace KestralonV4

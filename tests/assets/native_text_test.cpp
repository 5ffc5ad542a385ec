// The native text toolkit: the JSON catalog, strict UTF-8, the layout of
// translated text in glyph codes and accents composed into the font atlas.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "assets/native_text.h"

namespace {

using namespace KestralonV4;

// Has the form of a lower-case SHA-256. It is not the digest of the original text below, and the
// catalog still loads, so loading checks the form alone.
const std::string kSha(64, 'a');

std::string catalog(const std::string& entries, const std::string& language = "fr") {
  return "{\"schema\":1,\"language\":\"" + language + "\",\"entries\":[" + entries + "]}";
}
std::string entry(const std::string& id, const std::string& translation = "\"Bonjour\"",
                  const std::string& sha = kSha) {
  return "{\"id\":\"" + id + "\",\"original\":\"こんにちは\",\"translation\":" + translation +
         ",\"source_sha256\":\"" + sha + "\"}";
}

TEST(NativeTextCatalog, LoadsAndRefuses) {
  NativeTextCatalog c;
  std::string error;
  ASSERT_TRUE(c.load(catalog(entry("greet") + "," + entry("empty", "\"\"")), "fr", error)) << error;
  ASSERT_NE(c.find("greet"), nullptr);
  EXPECT_EQ(c.find("greet")->translation, "Bonjour");
  EXPECT_EQ(c.find("empty")->translation, "") << "an empty translation is accepted";
  // Only a whole ID matches; a prefix of a loaded one finds nothing.
  EXPECT_EQ(c.find("gree"), nullptr);
  // An empty language accepts a catalog of any language, so the schema 2 case is refused for its
  // schema alone. The escaped NUL is valid JSON and falls only at the text check, which puts the
  // entry's ID before the message.
  const struct {
    std::string text;
    std::string language;
    std::string error;
  } refused[] = {
      {catalog(entry("x") + "," + entry("x")), "fr", "Invalid or duplicate translation ID: x"},
      {catalog(entry("n", "5")), "fr", "Invalid or duplicate translation ID: n"},
      {catalog(entry(std::string(161, 'i'))), "fr", "Invalid or duplicate translation ID: " + std::string(161, 'i')},
      {catalog(entry("u", "\"x\"", std::string(64, 'A'))), "fr", "Missing source SHA-256: u"},
      {catalog(entry("s", "\"x\"", std::string(63, 'a'))), "fr", "Missing source SHA-256: s"},
      {catalog(entry("g")), "de", "Expected native-text schema 1 and the selected language"},
      {"{\"schema\":2,\"language\":\"fr\",\"entries\":[]}", "", "Expected native-text schema 1 and the selected language"},
      {"[1]", "", "Expected native-text schema 1 and the selected language"},
      {catalog(entry("bad", "\"a\\u0000b\"")), "fr", "bad: Invalid UTF-8 text"},
      {std::string(8 * 1024 * 1024 + 1, ' '), "", "Translation catalog exceeds 8 MiB"},
  };
  for (const auto& r : refused) {
    // A good catalog goes in before each refusal; otherwise an empty result could simply mean that
    // nothing had been loaded.
    ASSERT_TRUE(c.load(catalog(entry("keep")), "", error));
    EXPECT_FALSE(c.load(r.text, r.language, error));
    EXPECT_EQ(error, r.error);
    EXPECT_TRUE(c.entries().empty()) << "a refused catalog leaves it empty";
  }
  EXPECT_FALSE(c.load("{\"schema\":", "", error));
  EXPECT_FALSE(error.empty()) << "the parser's message";
  // Nesting this deep must come back as an error and not use up the stack.
  EXPECT_FALSE(c.load(std::string(100000, '[') + std::string(100000, ']'), "", error));
}

TEST(NativeTextUtf8, StrictDecoding) {
  // Some sequences fail on the lead byte (C0, F5), others on the decoded value: E0 80 80 is an
  // overlong 0, ED A0 80 is the surrogate D800, and F4 90 80 80 is 110000, one past the last code
  // point. The string with a NUL needs its length given, or it would end after the first letter.
  const struct {
    std::string bytes;
    const char* error;
  } cases[] = {
      {"\xC0\x80", "Invalid UTF-8 text"},
      {"\xE0\x80\x80", "Invalid Unicode scalar"},
      {"\xED\xA0\x80", "Invalid Unicode scalar"},
      {"\xF4\x90\x80\x80", "Invalid Unicode scalar"},
      {std::string("a\0b", 3), "Invalid UTF-8 text"},
      {"\xE3\x81", "Truncated UTF-8 text"},
      {"\xE3\x41\x81", "Invalid UTF-8 continuation"},
      {"\xF5\x80\x80\x80", "Invalid UTF-8 text"},
  };
  std::vector<uint32_t> cps;
  std::string error;
  for (const auto& c : cases) {
    EXPECT_FALSE(native_text_utf8(c.bytes, cps, error));
    EXPECT_EQ(error, c.error);
    // Holds also for the case where a valid letter came before the bad byte: no partial result is
    // left.
    EXPECT_TRUE(cps.empty());
  }
  // One character each of two, three and four bytes.
  ASSERT_TRUE(native_text_utf8("é€\xF0\x9F\x98\x80", cps, error));
  EXPECT_EQ(cps, (std::vector<uint32_t>{0xE9, 0x20AC, 0x1F600}));
}

std::map<uint32_t, uint16_t> letters() {
  std::map<uint32_t, uint16_t> m;
  // Codes run from 1 for a to 26 for z. The space is left out on purpose, as its code comes from
  // the layout.
  for (uint32_t c = 'a'; c <= 'z'; ++c) m[c] = static_cast<uint16_t>(c - 'a' + 1);
  return m;
}

TEST(NativeTextEncode, LinesPagesAndEnds) {
  NativeTextLayout l;
  l.line_width = 10;
  l.lines_per_page = 4;
  l.space_code = 0x40;
  // The end bits are or-ed into the code of the last glyph before the break, so an end takes no
  // code of its own. Bits a and b, together 0x0300, go on every code.
  l.line_end_bits = 0x1000;
  l.page_end_bits = 0x2000;
  l.message_end_bits = 0x4000;
  l.code_bits_a = 0x0100;
  l.code_bits_b = 0x0200;
  std::vector<uint16_t> codes;
  std::string error;
  ASSERT_TRUE(native_text_encode("abcde fghij", letters(), l, codes, error)) << error;
  ASSERT_EQ(codes.size(), 10u) << "5 + 1 + 5 does not fit: the space breaks the line";
  // The e has code 5, so the line ends with 0x1305. The j at the end closes both page and message:
  // 0x4000 and 0x2000 give 0x6000.
  EXPECT_EQ(codes[4], 0x1000 | 0x0300 | 5);
  EXPECT_EQ(codes[9], 0x6000 | 0x0300 | 10);
  ASSERT_TRUE(native_text_encode("ab cd", letters(), l, codes, error));
  // Five glyphs fit in a width of ten, so here the space stays, as 0x40 with 0x0300.
  EXPECT_EQ(codes, (std::vector<uint16_t>{0x301, 0x302, 0x340, 0x303, 0x6304}));
  // Two lines a page: the second break ends the page.
  l.lines_per_page = 2;
  ASSERT_TRUE(native_text_encode("ab\ncd\nef", letters(), l, codes, error));
  EXPECT_EQ(codes[1] & 0x3000, 0x1000);
  // A page end replaces the line end; the two bits do not appear together. The last glyph carries
  // page and message end, again without the line bit.
  EXPECT_EQ(codes[3] & 0x3000, 0x2000);
  EXPECT_EQ(codes[5] & 0x7000, 0x6000);
  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"ab\n", "Translation ends with an empty line/page"},
      {"ab\n\ncd", "Empty translated line/page"},
      {"", "Empty translated message"},
      {"abcdefghijk", "A translated word exceeds the native line width"},
      {"ab abcdefghijk", "A translated word exceeds the native line width"},
      {"abé", "Unsupported native glyph U+00E9"},
  };
  for (const auto& r : refused) {
    EXPECT_FALSE(native_text_encode(r.text, letters(), l, codes, error)) << r.text;
    EXPECT_EQ(error, r.error) << r.text;
    EXPECT_TRUE(codes.empty());
  }
  // The layout itself is checked, so even a text of one letter fails at this width.
  l.line_width = 1025;
  EXPECT_FALSE(native_text_encode("a", letters(), l, codes, error));
  EXPECT_EQ(error, "Invalid native text layout");
  // More codes than the game's buffer holds.
  l.line_width = 1000;
  l.lines_per_page = 128;
  std::string many;
  // 40 lines of 900 and one more letter make 36001 codes. Each line fits the width and all 41 fit
  // on one page, so only the total can refuse the text.
  for (int i = 0; i < 40; ++i) many += std::string(900, 'a') + "\n";
  EXPECT_FALSE(native_text_encode(many + "a", letters(), l, codes, error));
  EXPECT_EQ(error, "Translated message exceeds native buffer limit");
}

// A 32 x 16 atlas of 8 x 16 cells: glyph 0 is an "E" of colour 3 starting in
// row 0 (with one pixel of colour 5).
NativeFontAtlas atlas_with_e() {
  NativeFontAtlas a;
  a.width = 32;
  a.height = 16;
  a.cell_width = 8;
  a.cell_height = 16;
  // Four bits a pixel, so two pixels share a byte. The even x is in the low half, and set keeps
  // the other half as it was.
  a.pixels.assign(32 * 16 / 2, 0);
  auto set = [&](int x, int y, uint8_t v) {
    const int i = y * 32 + x;
    a.pixels[i / 2] = static_cast<uint8_t>((i & 1) ? ((a.pixels[i / 2] & 0x0F) | v << 4) : ((a.pixels[i / 2] & 0xF0) | v));
  };
  for (int y = 0; y < 7; ++y) set(1, y, 3);
  for (int x = 1; x < 6; ++x) set(x, 0, 3), set(x, 3, 3), set(x, 6, 3);
  set(6, 6, 5);
  return a;
}

int px(const NativeFontAtlas& a, int x, int y) {
  const int i = y * static_cast<int>(a.width) + x;
  return (i & 1) ? a.pixels[i / 2] >> 4 : a.pixels[i / 2] & 0x0F;
}

TEST(NativeFontCompose, AcuteMovesTheGlyphDownAndUsesItsInk) {
  NativeFontAtlas a = atlas_with_e();
  std::string error;
  ASSERT_TRUE(native_font_compose(a, 0, 1, NativeGlyphMark::acute, error, 0)) << error;
  // Glyph 1 is the cell at x 8: the E three rows lower, the accent above.
  EXPECT_EQ(px(a, 8 + 1, 3), 3);
  EXPECT_EQ(px(a, 8 + 5, 9), 3);
  EXPECT_EQ(px(a, 8 + 6, 9), 5) << "other colours move with the glyph";
  // The E moved from rows 0 to 6 down to rows 3 to 9, which frees the top for the accent. Its
  // colour is 3, the colour of 19 of the E's 20 pixels.
  EXPECT_EQ(px(a, 8 + 4, 0), 3);
  EXPECT_EQ(px(a, 8 + 5, 0), 3);
  EXPECT_EQ(px(a, 8 + 3, 1), 3);
  EXPECT_EQ(px(a, 8 + 4, 1), 3);
  // The E's old top left corner is empty in the new cell, so the glyph was moved and not drawn
  // twice.
  EXPECT_EQ(px(a, 8 + 1, 0), 0);
  EXPECT_EQ(px(a, 1, 0), 3) << "the source stays";
  // Cell 1 was filled above, and a filled cell is not overwritten. The atlas has four cells, 0 to
  // 3, so 4 lies outside it, and cell 2 is still blank and cannot be a source.
  EXPECT_FALSE(native_font_compose(a, 0, 1, NativeGlyphMark::grave, error, 0));
  EXPECT_EQ(error, "Destination glyph cell is occupied");
  EXPECT_FALSE(native_font_compose(a, 0, 4, NativeGlyphMark::grave, error, 0));
  EXPECT_EQ(error, "Glyph cell outside native atlas");
  EXPECT_FALSE(native_font_compose(a, 2, 3, NativeGlyphMark::grave, error, 0));
  EXPECT_EQ(error, "Source font glyph is blank");
  NativeFontAtlas bad = atlas_with_e();
  bad.pixels.pop_back();
  EXPECT_FALSE(native_font_compose(bad, 0, 1, NativeGlyphMark::acute, error, 0));
  EXPECT_EQ(error, "Invalid native font atlas");
  // Upside down, and a cedilla below the last row of ink.
  a = atlas_with_e();
  ASSERT_TRUE(native_font_compose(a, 0, 2, NativeGlyphMark::rotate_180, error, 0));
  // Half a turn in an 8 x 16 cell takes (x, y) to (7 - x, 15 - y): the corner (1, 0) lands on (6,
  // 15) and the pixel of colour 5 from (6, 6) on (1, 9).
  EXPECT_EQ(px(a, 16 + 6, 15), 3);
  EXPECT_EQ(px(a, 16 + 1, 9), 5);
  ASSERT_TRUE(native_font_compose(a, 0, 3, NativeGlyphMark::cedilla, error, 0));
  // The E's ink ends in row 6, so the cedilla takes rows 7 to 9 and the glyph can stay where it
  // is.
  EXPECT_EQ(px(a, 24 + 4, 7), 3);
  EXPECT_EQ(px(a, 24 + 5, 8), 3);
  EXPECT_EQ(px(a, 24 + 3, 9), 3);
}

}  // namespace

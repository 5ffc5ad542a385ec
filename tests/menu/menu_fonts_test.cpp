// The cells texts are drawn with: characters beyond ASCII as glyphs or
// faithful ASCII forms, never "?", and the word wrap the menus and the
// on-screen display break their lines with.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "menu/menu_fonts.h"

namespace {

// A cell as text: ASCII as is, an extra glyph as "<n>".
std::string shown(const std::string& cells) {
  std::string out;
  for (const unsigned char c : cells) out += c < 128 ? std::string(1, static_cast<char>(c)) : "<" + std::to_string(c - 128) + ">";
  return out;
}

TEST(MenuFontCells, CharactersBeyondAsciiBecomeGlyphsOrAsciiForms) {
  const struct {
    const char* text;
    const char* ascii_5x7;  // the 5 x 7 font's cells where both are ASCII
  } cases[] = {
      {"Fran\xC3\xA7" "ais \xC3\x89t\xC3\xA9 \xC3\x85ngstr\xC3\xB6m", "Francais Ete Angstrom"},
      {"Stra\xC3\x9F" "e \xC5\x92uvre \xC3\x86sir \xC5\xA0koda \xC5\x81\xC3\xB3" "d\xC5\xBA", "Strasse OEuvre AEsir Skoda Lodz"},
      {"\xC2\xA9 2024 \xE2\x80\x9Cquoted\xE2\x80\x9D \xE2\x80\x98it\xE2\x80\x99s\xE2\x80\x99 \xC2\xBD \xE2\x84\xA2",
       "(C) 2024 \"quoted\" 'it's' 1/2 TM"},
      {"a\xE2\x80\x93" "b \xE2\x88\x92" "1 \xE2\x89\xA4 \xE2\x86\x94", "a-b -1 <= <->"},
      // Zero-width characters, a byte-order mark and a combining accent take no cell.
      {"\xEF\xBB\xBFz\xE2\x80\x8Bw" "e\xCC\x81", "zwe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(menu_font_cells(MenuFont::k5x7, c.text), c.ascii_5x7) << c.text;
    EXPECT_EQ(menu_font_cells(MenuFont::k8x8, c.text), c.ascii_5x7) << c.text;
  }
  // The em dash is a glyph filling the 8 x 8 cell; the 5 x 7 cell is too
  // narrow to tell it from a hyphen, so that font writes "--".
  const char* rewind = "Rewind is off \xE2\x80\x94 enable it in Settings";
  const std::string big = menu_font_cells(MenuFont::k8x8, rewind);
  ASSERT_EQ(big.size(), 37u);
  const uint8_t* dash = psx_font8x8_glyph(static_cast<unsigned char>(big[14]));
  for (int r = 0; r < 8; ++r) EXPECT_EQ(dash[r], r == 3 ? 0xFF : 0x00) << r;
  EXPECT_EQ(menu_font_cells(MenuFont::k5x7, rewind), "Rewind is off -- enable it in Settings");
  // Ellipsis, multiplication sign, arrows and the button shapes are glyphs
  // in both fonts, each different from every ASCII glyph and from '?'.
  const char* signs = "\xE2\x80\xA6\xC3\x97\xE2\x86\x90\xE2\x86\x91\xE2\x86\x92\xE2\x86\x93\xE2\x96\xB3\xE2\x97\x8B"
                      "\xE2\x96\xA1\xC2\xB7\xC2\xB0";
  const std::string small = menu_font_cells(MenuFont::k5x7, signs);
  ASSERT_EQ(small, menu_font_cells(MenuFont::k8x8, signs));
  ASSERT_EQ(small.size(), 11u) << shown(small);
  for (const unsigned char c : small) {
    ASSERT_GE(c, 128) << shown(small);
    for (int a = 32; a < 127; ++a) {
      EXPECT_NE(zelvar_font5x7_glyph(c), zelvar_font5x7_glyph(static_cast<unsigned char>(a))) << shown(small);
      EXPECT_NE(std::memcmp(psx_font8x8_glyph(c), psx_font8x8_glyph(static_cast<unsigned char>(a)), 8), 0);
    }
  }
  // Characters the fonts know nothing of, and malformed bytes, are one "?"
  // each: a cut sequence, a stray continuation byte, an overlong form.
  EXPECT_EQ(menu_font_cells(MenuFont::k8x8, "\xE4\xB8\xAD|\xE2\x80|\x80|\xC0\xAF|\xF0\x9F\x98\x80"), "?|??|?|??|?");
  EXPECT_FALSE(menu_font_covers(MenuFont::k8x8, 0x4E2D));
  EXPECT_TRUE(menu_font_covers(MenuFont::k5x7, 0x2014));
  EXPECT_FALSE(menu_font_covers(MenuFont::k5x7, '\t'));
}

TEST(MenuFontCells, CellsAreCountedWhenTheBufferIsShort) {
  char out[4];
  EXPECT_EQ(menu_font_cells(MenuFont::k8x8, "\xC2\xBD\xC2\xBD", out, sizeof out), 6u);
  EXPECT_STREQ(out, "1/2");
  EXPECT_EQ(menu_font_cells(MenuFont::k8x8, nullptr, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(menu_font_cells(MenuFont::k8x8, "abc", nullptr, 0), 3u);
}

TEST(MenuFontCells, TextIsCutBeforeACharacterThatWouldNotFit) {
  const char* text = "ab\xE2\x80\x94" "c";
  EXPECT_EQ(menu_text_cut(text, 10), 6u);
  EXPECT_EQ(menu_text_cut(text, 5), 5u);
  EXPECT_EQ(menu_text_cut(text, 4), 2u);
  EXPECT_EQ(menu_text_cut(text, 3), 2u);
  EXPECT_EQ(menu_text_cut(text, 2), 2u);
  EXPECT_EQ(menu_text_cut(nullptr, 2), 0u);
}

std::vector<std::string> wrapped(const char* text, int width, int max_lines = 16, std::string* rest = nullptr) {
  MenuFontLine lines[16];
  const char* left = nullptr;
  const int n = menu_font_wrap(text, width, lines, max_lines, &left);
  if (rest) *rest = left;
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) out.emplace_back(lines[k].start, static_cast<size_t>(lines[k].length));
  return out;
}

TEST(MenuFontWrap, BreaksAtSpacesAndSplitsLongWords) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(wrapped("UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT", 38),
            (Lines{"UP/DOWN SELECT  LEFT/RIGHT CHANGE", "ENTER ACCEPT"}));
  EXPECT_EQ(wrapped("  lead and trail  ", 38), (Lines{"lead and trail"}));
  // A break that falls on a space, exactly full lines, a word longer than a line.
  EXPECT_EQ(wrapped("aaaa bbbb", 4), (Lines{"aaaa", "bbbb"}));
  EXPECT_EQ(wrapped("aaaa  bbbb cc", 9), (Lines{"aaaa", "bbbb cc"}));
  EXPECT_EQ(wrapped("abcdefghij k", 4), (Lines{"abcd", "efgh", "ij k"}));
  EXPECT_EQ(wrapped("", 10), Lines{});
  EXPECT_EQ(wrapped("   ", 10), Lines{});
  EXPECT_EQ(wrapped("ab", 0), (Lines{"a", "b"}));
  // What does not fit the lines given is handed back.
  std::string rest;
  EXPECT_EQ(wrapped("one two three", 4, 2, &rest), (Lines{"one", "two"}));
  EXPECT_EQ(rest, "three");
  wrapped("one two", 4, 2, &rest);
  EXPECT_EQ(rest, "");
}

}  // namespace

// Emoji clusters, the flag sheet and sprite display text.
#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/zelvar_emoji.h"

namespace {

std::string u8(std::initializer_list<uint32_t> cps) {
  std::string s;
  for (uint32_t cp : cps) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

// "" when no cluster, else "offset+length".
std::string first(const std::string& s, size_t start = 0) {
  size_t off = 0, len = 0;
  if (!zelvar_emoji_scan(s.data(), s.size(), start, &off, &len)) return "";
  return std::to_string(off) + "+" + std::to_string(len);
}

TEST(Emoji, Clusters) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {u8({'A', 0xFE0F}), ""},
      {u8({0x2764, 0xFE0F}), "0+6"},
      {u8({0x2764}), ""},
      {u8({'x', '1', 0xFE0F, 0x20E3}), "1+7"},
      {u8({'1', 0x20E3}), "0+4"},
      {u8({'1', 0xFE0F}), ""},
      {u8({0x1F44D, 0x1F3FD}), "0+8"},
      {u8({0x1F3FD, 0x1F3FD}), "0+4"},  // a skin tone takes no second one
      {u8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), "0+18"},
      {u8({0x1F468, 0x200D}), "0+4"},         // a trailing joiner stays out
      {u8({0x1F468, 0x200D, 'a'}), "0+4"},    // a joiner before plain text too
      {u8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F}), "0+28"},
      {u8({0x1F3F4, 0xE0067, 0xE0062}), "0+4"},
      {u8({0x1F1FA}), "0+4"},
      {u8({0x1F1FA, 0x1F1F8, 0x1F1E9}), "0+8"},
      {u8({0x231A}), "0+3"},                  // presentation set wins over text default
      {u8({0x00A9, 0xFE0F}), "0+5"},
      {"ab\xFF\xC3(" + u8({0x1F600}), "5+4"},  // invalid bytes are skipped one at a time
      {"plain text", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(first(c.text), c.want) << c.text;
  const std::string three = u8({0x1F1FA, 0x1F1F8, 0x1F1E9});
  EXPECT_EQ(first(three, 8), "8+4");
  size_t off, len;
  EXPECT_EQ(zelvar_emoji_scan(nullptr, 0, 0, &off, &len), 0);
  EXPECT_STREQ(zelvar_emoji_backend_name(), "none");
  EXPECT_FALSE(zelvar_emoji_backend_available());
}

// Every fully-qualified sequence of Unicode's emoji test file is one cluster,
// except for the listed kinds the rules leave out on purpose.
TEST(Emoji, UnicodeTestFileLines) {
  std::ifstream in("/usr/share/unicode/emoji/emoji-test.txt");
  if (!in) GTEST_SKIP() << "unicode-data is not installed";
  std::string line;
  int checked = 0, deviations = 0;
  std::vector<std::string> unexpected;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.find("; fully-qualified") == std::string::npos) continue;
    std::istringstream hex(line.substr(0, line.find(';')));
    std::string text, word;
    std::vector<uint32_t> cps;
    while (hex >> word) cps.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
    for (uint32_t cp : cps) text += u8({cp});
    ++checked;
    if (first(text) == "0+" + std::to_string(text.size())) continue;
    // Deviations: a text-default base whose skin tone follows without
    // U+FE0F (U+261D, U+26F9, U+270C, U+270D), and U+1F7F0, newer than the
    // presentation list.
    ++deviations;
    const uint32_t cp = cps[0];
    const bool skin_after_text = (cp == 0x261D || cp == 0x26F9 || cp == 0x270C || cp == 0x270D) && cps.size() > 1 &&
                                 cps[1] >= 0x1F3FB && cps[1] <= 0x1F3FF;
    const bool listed = skin_after_text || cp == 0x1F7F0;
    if (!listed) unexpected.push_back(line);
  }
  EXPECT_GT(checked, 3000);
  EXPECT_EQ(deviations, 31);
  for (const std::string& l : unexpected) ADD_FAILURE() << l;
}

// A sprite is a glyph of the font atlas, whose characters are 16-bit in
// this ImGui: a code point past U+FFFF (U+F0000 + i) would wrap to U+0000 +
// i and draw as nothing, so sprites take private-use code points of the
// first plane.
TEST(Emoji, SpriteCodePointsFitTheFontAtlas) {
  EXPECT_EQ(static_cast<uint32_t>(static_cast<ImWchar>(0xF0000u + 5)), 5u);
  for (uint32_t cp : {uint32_t{kEmojiSpriteBase}, uint32_t{kEmojiSpriteBase + kEmojiSpriteMax - 1}})
    EXPECT_EQ(static_cast<uint32_t>(static_cast<ImWchar>(cp)), cp);
  EXPECT_LE(kEmojiSpriteBase + kEmojiSpriteMax - 1, 0xF8FFu) << "within the private-use area";
}

// The display form: a cluster that renders (a flag of the sheet) becomes
// its sprite's code point, one sprite per cluster; one that does not (no
// colour emoji here) stays as it is; without an emoji size nothing changes.
struct EmojiAtlas : ::testing::Test {
  ImGuiContext* previous = nullptr;
  ImGuiContext* context = nullptr;
  int previous_px = 0;
  void SetUp() override {
    previous = ImGui::GetCurrentContext();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    previous_px = emoji_px();
    emoji_sprites_reset();
    emoji_set_px(16);
    const std::string shipped = std::string(KESTRALON_TEST_BINARY_DIR) + "/bin/assets/img/flags.png";
    ASSERT_EQ(zelvar_emoji_flags_load(shipped.c_str()), 1);
  }
  void TearDown() override {
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    emoji_sprites_reset();
    emoji_set_px(previous_px);
  }
};

TEST_F(EmojiAtlas, DisplayAndRestore) {
  const std::string germany = u8({0x1F1E9, 0x1F1EA}), holland = u8({0x1F1F3, 0x1F1F1});
  const std::string heart = u8({0x2764, 0xFE0F}), bolt = u8({0x26A1});
  const std::string text = "hi " + germany + " and " + holland + " " + germany + heart + u8({0xE000}) + "\xFF" +
                           "\xEE" + bolt;
  const std::string shown = emoji_display(text.c_str());
  EXPECT_EQ(shown, "hi " + u8({0xE000}) + " and " + u8({0xE001}) + " " + u8({0xE000}) + heart + u8({0xE003}) +
                       "\xFF\xEE" + bolt);
  EXPECT_EQ(emoji_sprite_count(), 5) << "the heart and the bolt are remembered without a picture";
  EXPECT_FALSE(emoji_sprite_valid(2));
  EXPECT_TRUE(emoji_sprites_dirty());
  char back[1024];
  emoji_restore(shown.c_str(), back);
  EXPECT_EQ(std::string(back), text);
  // Restore stops before a sequence that does not fit in 1023 bytes.
  const std::string longer = std::string(1021, 'a') + u8({0xE001});
  emoji_restore(longer.c_str(), back);
  EXPECT_EQ(std::strlen(back), 1021u);
  // Drawn, the atlas is clean until a flag it has not seen comes.
  emoji_sprites_mark_drawn();
  emoji_display((germany + heart + u8({0x2B50})).c_str());
  EXPECT_FALSE(emoji_sprites_dirty()) << "a known flag, or emoji with no picture";
  emoji_display(u8({0x1F1EB, 0x1F1F7}).c_str());
  EXPECT_TRUE(emoji_sprites_dirty());
  // No emoji size: the text is its own display form.
  emoji_set_px(0);
  EXPECT_EQ(emoji_display(("x" + holland).c_str()), "x" + holland);
}

// The sprites as glyphs of a font atlas built as the launcher builds its
// own: a flag is a picture as high as the font, its advance one wider,
// centred on the line. The automatch button's lightning mark has no
// picture, so its label keeps U+26A1, which the merged symbols font draws.
TEST_F(EmojiAtlas, FlagsAreFontHighAndTheLightningMarkIsTheSymbolsFonts) {
  const std::string fonts = std::string(KESTRALON_TEST_BINARY_DIR) + "/bin/assets/fonts/";
  const std::string symbols = fonts + "NotoSansSymbols2-Regular.ttf";
  if (!std::filesystem::exists(symbols)) GTEST_SKIP() << "the symbols font is not installed";
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFontConfig cfg;
  cfg.SizePixels = 16;
  ImFont* font = atlas->AddFontDefault(&cfg);
  ImFontConfig merge = cfg;
  merge.MergeMode = true;
  static const ImWchar kSymbols[] = {0x2600, 0x26FF, 0};
  ASSERT_NE(atlas->AddFontFromFileTTF(symbols.c_str(), 16, &merge, kSymbols), nullptr);

  const std::string bolt = u8({0x26A1}), germany = u8({0x1F1E9, 0x1F1EA});
  EXPECT_EQ(emoji_display((bolt + " Automatch").c_str()), bolt + " Automatch");
  EXPECT_EQ(emoji_display(germany.c_str()), u8({0xE001}));

  const std::vector<EmojiGlyph> glyphs = emoji_glyphs_add(font, 16.0f);
  ASSERT_EQ(glyphs.size(), 1u) << "only the flag has a picture";
  EXPECT_EQ(glyphs[0].sprite, 1);
  ZelvarEmojiImage flag;
  ASSERT_EQ(zelvar_emoji_flags_render('D', 'E', 16, &flag), 1);
  EXPECT_EQ(glyphs[0].width, flag.width);
  EXPECT_EQ(glyphs[0].height, 16);
  ASSERT_TRUE(atlas->Build());
  emoji_glyphs_fill(glyphs);
  const ImFontGlyph* g = font->FindGlyphNoFallback(0xE001);
  ASSERT_NE(g, nullptr);
  EXPECT_FLOAT_EQ(g->X1 - g->X0, static_cast<float>(flag.width));
  EXPECT_FLOAT_EQ(g->Y1 - g->Y0, 16.0f);
  EXPECT_FLOAT_EQ(g->X0, 0.0f);
  EXPECT_FLOAT_EQ(g->Y0, 0.0f) << "(font size - height) / 2";
  EXPECT_FLOAT_EQ(g->AdvanceX, static_cast<float>(flag.width + 1));
  // The flag's picture is in the atlas under its glyph.
  unsigned char* pixels = nullptr;
  int tw = 0, th = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &tw, &th);
  const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(glyphs[0].rect);
  ASSERT_NE(r, nullptr);
  const int mid = 8 * flag.width + flag.width / 2;
  EXPECT_EQ(std::memcmp(pixels + ((r->Y + 8) * tw + r->X + flag.width / 2) * 4, flag.pixels + mid * 4, 4), 0);
  zelvar_emoji_free(&flag);
  EXPECT_NE(font->FindGlyphNoFallback(0x26A1), nullptr) << "the mark has its own glyph";
  EXPECT_EQ(font->FindGlyphNoFallback(0xE000), nullptr) << "its sprite, never in the text, has none";
}

// Pictures stop once those already drawn hold more than 8,388,607 bytes:
// flags 1000 high hold about 5.3 MB each, so the third stays without one in
// the atlas; in display text no flag is made a sprite past that budget.
TEST_F(EmojiAtlas, PicturesStopPastTheirBudget) {
  ImFont* font = ImGui::GetIO().Fonts->AddFontDefault();
  emoji_set_px(1000);
  std::vector<std::string> shown;
  for (const char* code : {"DE", "NL", "FR"}) {
    if (!zelvar_emoji_flags_has(code[0], code[1])) GTEST_SKIP() << "the sheet lacks " << code;
    const std::string flag = u8({0x1F1E6u + (code[0] - 'A'), 0x1F1E6u + (code[1] - 'A')});
    shown.push_back(emoji_display(flag.c_str()));
    if (shown.size() == 3) EXPECT_EQ(shown.back(), flag) << "past the budget the flag stays as it is";
  }
  EXPECT_EQ(shown[1], u8({0xE001}));
  const std::vector<EmojiGlyph> glyphs = emoji_glyphs_add(font, 1000.0f);
  ASSERT_EQ(glyphs.size(), 2u);
  EXPECT_LE(glyphs[0].pixels.size(), kEmojiSpriteBytesMax);
  EXPECT_GT(glyphs[0].pixels.size() + glyphs[1].pixels.size(), kEmojiSpriteBytesMax);
}

struct FlagSheet : ::testing::Test {
  std::string path = (std::filesystem::temp_directory_path() / ("kest_flags_" + std::to_string(getpid()) + ".png"))
                         .string();
  void TearDown() override { std::filesystem::remove(path); }
};

TEST_F(FlagSheet, ShippedSheetAndScaling) {
  const std::string shipped = std::string(KESTRALON_TEST_BINARY_DIR) + "/bin/assets/img/flags.png";
  ASSERT_EQ(zelvar_emoji_flags_load(shipped.c_str()), 1);
  EXPECT_TRUE(zelvar_emoji_flags_available());
  // Either case names one cell; an empty cell is no flag.
  EXPECT_EQ(zelvar_emoji_flags_has('d', 'e'), zelvar_emoji_flags_has('D', 'E'));
  EXPECT_FALSE(zelvar_emoji_flags_has('Z', 'Z'));
  EXPECT_FALSE(zelvar_emoji_flags_has('1', 'A'));
  char a = 0, b = 0;
  const std::string de = u8({0x1F1E9, 0x1F1EA});
  ASSERT_EQ(zelvar_emoji_flags_code(de.data(), de.size(), &a, &b), 1);
  EXPECT_EQ(std::string() + a + b, "DE");
  EXPECT_EQ(zelvar_emoji_flags_code(de.data(), 4, &a, &b), 0);
  ASSERT_TRUE(zelvar_emoji_flags_has('D', 'E')) << "the sheet draws Germany";
  ZelvarEmojiImage img;
  ASSERT_EQ(zelvar_emoji_render(de.data(), de.size(), 32, &img), 1);
  EXPECT_EQ(img.height, 32);
  EXPECT_GT(img.width, 32);
  EXPECT_EQ(img.pixels[3], 255);
  zelvar_emoji_free(&img);
  EXPECT_EQ(img.pixels, nullptr);
  EXPECT_EQ(zelvar_emoji_flags_render('D', 'E', 0, &img), 0);
  // Refused sheets keep the loaded one.
  EXPECT_EQ(zelvar_emoji_flags_load(""), 0);
  EXPECT_EQ(zelvar_emoji_flags_load("/nonexistent/flags.png"), 0);
  EXPECT_EQ(zelvar_emoji_flags_load("/dev/zero"), 0);
  EXPECT_TRUE(zelvar_emoji_flags_has('D', 'E'));
}

TEST_F(FlagSheet, CellSizeFromSheet) {
  // A 2600 x 1950 sheet has 100 x 75 cells; height 30 gives 40 x 30.
  // Cell AA: opaque red on the left half, half-transparent blue on the right.
  std::vector<uint8_t> px(2600 * 1950 * 4, 0);
  for (int y = 0; y < 75; ++y)
    for (int x = 0; x < 100; ++x) {
      uint8_t* p = &px[(y * 2600 + x) * 4];
      if (x < 50) {
        p[0] = 200, p[1] = 10, p[2] = 20, p[3] = 255;
      } else {
        p[2] = 250, p[3] = 128;
      }
    }
  ASSERT_TRUE(stbi_write_png(path.c_str(), 2600, 1950, 4, px.data(), 2600 * 4));
  ASSERT_EQ(zelvar_emoji_flags_load(path.c_str()), 1);
  EXPECT_TRUE(zelvar_emoji_flags_has('a', 'a'));
  EXPECT_FALSE(zelvar_emoji_flags_has('A', 'B'));
  ZelvarEmojiImage img;
  ASSERT_EQ(zelvar_emoji_flags_render('A', 'A', 30, &img), 1);
  EXPECT_EQ(img.width, 40);
  EXPECT_EQ(img.height, 30);
  // Left: opaque red; right: half-transparent blue.
  EXPECT_EQ(img.pixels[0], 200);
  EXPECT_EQ(img.pixels[3], 255);
  const uint8_t* right = &img.pixels[39 * 4];
  EXPECT_EQ(right[2], 250);
  EXPECT_EQ(right[3], 128);
  zelvar_emoji_free(&img);
  std::vector<uint8_t> odd(2601 * 26 * 4, 255);
  ASSERT_TRUE(stbi_write_png(path.c_str(), 2601, 26, 4, odd.data(), 2601 * 4));
  EXPECT_EQ(zelvar_emoji_flags_load(path.c_str()), 0);
}

}  // namespace

// The software menu renderer, its themes and fonts: what lands in the ARGB
// frame, read back glyph by glyph.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "menu/launcher_theme.h"
#include "menu/menu_fonts.h"
#include "menu/menu_test_util.h"
#include "menu/zelvar_runtime_ui.h"
#include "menu/zelvar_runtime_ui_draw.h"

using menu_test::item;
using menu_test::Owner;

namespace {

constexpr uint32_t kAccent = 0xFF2D7CFFu;  // the PlayStation look's accent

struct Frame {
  int w, h;
  std::vector<uint32_t> px;
  Frame(int width, int height, uint32_t fill = 0xFFFFFFFFu)
      : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  uint32_t* data() { return px.data(); }
};

// Reads `n` glyphs of colour `c` drawn at scale S from (x, y): each cell is
// matched against the font; unknown shapes read as '#'.
std::string read_text(const Frame& f, int x, int y, int S, uint32_t c, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    uint64_t word = 0;
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col) {
        const int px = x + i * 6 * S + col * S, py = y + r * S;
        if (px < f.w && py < f.h && f.at(px, py) == c) word |= uint64_t{1} << (5 * r + 4 - col);
      }
    char got = '#';
    for (int g = 0; g < 64; ++g)
      if (kZelvarFont5x7[g] == word) {
        got = static_cast<char>(32 + g);
        break;
      }
    out += got;
  }
  return out;
}

struct Menu {
  Owner owner;
  std::vector<ZelvarRuntimeUiItem> items;
  ZelvarRuntimeUi* ui;
  explicit Menu(std::vector<ZelvarRuntimeUiItem> list, uint32_t layout = 0)
      : items(std::move(list)) {
    ZelvarRuntimeUiDesc d = owner.desc(items.data(), items.size());
    d.layout_flags = layout;
    ui = zelvar_runtime_ui_create(&d);
  }
  ~Menu() { zelvar_runtime_ui_destroy(ui); }
  void render(Frame& f) { zelvar_runtime_ui_render_argb8888(ui, f.data(), f.w, f.h, f.w * 4); }
};

TEST(RuntimeUiRender, ClosedMenuDrawsOnlyItsToast) {
  Menu m({item("a.a", "A", "Alpha", ZELVAR_RUNTIME_UI_TOGGLE)});
  Frame f(640, 448);
  m.render(f);
  EXPECT_EQ(f.px, Frame(640, 448).px);
  zelvar_runtime_ui_set_toast(m.ui, "Hi", "");
  m.render(f);
  // S = 448 / 224 = 2: the box is "HI" (24) + 16 wide, 9 S + 6 S high, at y 8.
  const int box_w = 24 + 16, box_x = (640 - box_w) / 2;
  EXPECT_EQ(f.at(box_x, 8), kAccent);
  EXPECT_EQ(f.at(box_x + box_w - 1, 8 + 30 - 1), kAccent);
  EXPECT_EQ(f.at(box_x - 1, 8), 0xFFFFFFFFu);
  EXPECT_EQ(f.at(box_x, 8 + 30), 0xFFFFFFFFu);
  EXPECT_EQ(read_text(f, box_x + 8, 16, 2, kAccent, 2), "HI");
  EXPECT_EQ(f.at(10, 300), 0xFFFFFFFFu);  // no backdrop
  // Invalid frames draw nothing.
  zelvar_runtime_ui_open(m.ui);
  Frame g(64, 64);
  zelvar_runtime_ui_render_argb8888(m.ui, g.data(), 64, 64, 64 * 4 - 1);
  zelvar_runtime_ui_render_argb8888(m.ui, nullptr, 64, 64, 64 * 4);
  zelvar_runtime_ui_render_argb8888(m.ui, g.data(), 0, 64, 64 * 4);
  EXPECT_EQ(g.px, Frame(64, 64).px);
}

TEST(RuntimeUiRender, BackdropAlphaFollowsTheDim) {
  struct Case {
    float dim;
    uint32_t outside;  // a white pixel outside the panel
  } cases[] = {
      {150.0f / 255.0f, 0xFF7D7D7Du},  // alpha 130: 255 * 125 / 255
      {0.0f, 0xFFFFFFFFu},             // alpha 0 leaves the game alone
      {1.0f, 0xFF232323u},             // 220.99998 truncates to 220
  };
  for (const Case& c : cases) {
    Menu m({item("a.a", "A", "Alpha", ZELVAR_RUNTIME_UI_TOGGLE)});
    zelvar_runtime_ui_set_backdrop(m.ui, c.dim, 1.0f);
    zelvar_runtime_ui_open(m.ui);
    Frame f(640, 480);
    m.render(f);
    EXPECT_EQ(f.at(10, 240), c.outside) << c.dim;
    EXPECT_EQ(f.at(639, 479), c.outside) << c.dim;
  }
}

TEST(RuntimeUiRender, MenuFrameAt640x480) {
  Menu m({item("d.a", "Display", "Scale", ZELVAR_RUNTIME_UI_RANGE, 1, 8),
          item("d.b", "Display", "Smooth", ZELVAR_RUNTIME_UI_TOGGLE),
          item("s.a", "System", "Quit", ZELVAR_RUNTIME_UI_ACTION)});
  m.items[0].description = "Window size";
  m.owner.values["d.a"] = 3;
  zelvar_runtime_ui_open(m.ui);
  Frame f(640, 480, 0xFF000000u);
  m.render(f);
  // S 2: panel 488 wide at (76, 12), outlined 2 pixels in the accent.
  EXPECT_EQ(f.at(76, 12), kAccent);
  EXPECT_EQ(f.at(77, 13), kAccent);
  EXPECT_NE(f.at(78, 14), kAccent);
  EXPECT_EQ(f.at(563, 467), kAccent);
  EXPECT_EQ(f.at(75, 12), 0xFF000000u);
  // The title in 10 x 14 glyphs with a 12-pixel advance.
  EXPECT_EQ(read_text(f, 92, 28, 2, kAccent, 8), "SETTINGS");
  // The section list: the selected section in the text colour, its ">" in the accent.
  const uint32_t text = 0xFF000000u | launcher_theme_rgb({0.910f, 0.925f, 0.961f, 1});
  EXPECT_EQ(read_text(f, 92, 76, 2, text, 7), "DISPLAY");
  EXPECT_EQ(read_text(f, 548 - 10, 76, 2, kAccent, 1), ">");
  const uint32_t muted = 0xFF000000u | launcher_theme_rgb({0.494f, 0.541f, 0.639f, 1});
  EXPECT_EQ(read_text(f, 92, 106, 2, muted, 6), "SYSTEM");
  // The navigation hint keeps to one line, in 5 x 7 glyphs (too wide in
  // 10 x 14 ones) in the middle of that line; the list ends where it does
  // with a one-line footer.
  EXPECT_EQ(read_text(f, 92, 480 - 68 + 6 + 3, 1, muted, 47), "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT");
  ZelvarRuntimeUiLayout L;
  runtime_layout(&L, m.ui, 640, 480);
  EXPECT_EQ(L.hint_scale, 1);
  EXPECT_EQ(L.hint_lines, 1);
  EXPECT_EQ(L.list_bottom, 480 - 68);

  // Inside the section: values right-aligned, the selected one in the accent,
  // the footer shows the selected item's description.
  zelvar_runtime_ui_handle_input(m.ui, ZELVAR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  zelvar_runtime_ui_handle_input(m.ui, ZELVAR_RUNTIME_UI_INPUT_RIGHT, 1, 0);
  ASSERT_EQ(m.ui->status_frames, 90u);
  Frame g(640, 480, 0xFF000000u);
  m.render(g);
  EXPECT_EQ(read_text(g, 92, 76, 2, text, 5), "SCALE");
  EXPECT_EQ(read_text(g, 548 - 12, 76, 2, kAccent, 1), "4");
  EXPECT_EQ(read_text(g, 548 - 36, 106, 2, muted, 3), "OFF");
  EXPECT_EQ(read_text(g, 92, 480 - 68 + 6, 2, muted, 11), "WINDOW SIZE");
  // The status line, right-aligned near the bottom, counts down per frame.
  EXPECT_EQ(read_text(g, 548 - 60, 12 + 456 - 24, 2, kAccent, 5), "SAVED");
  EXPECT_EQ(m.ui->status_frames, 89u);
}

// The footer's hint and the status line are drawn whole at every frame
// size, wrapped to the panel: read back from the pixels they give the texts.
// From 640 x 480 on, the navigation hint keeps to one line.
TEST(RuntimeUiRender, FooterAndStatusWrapWholeAtEveryFrameSize) {
  Menu m({item("media.disc", "Disc", "Selected disc", ZELVAR_RUNTIME_UI_RANGE, 1, 2),
          item("display.window_scale", "Display", "Window size", ZELVAR_RUNTIME_UI_CHOICE, 1, 4),
          item("system.resume", "Game", "Resume", ZELVAR_RUNTIME_UI_ACTION)});
  m.items[0].description = "Choose a disc, then select Insert disc and resume.";
  m.items[1].description = "Window width in steps of 320 pixels; windowed mode only.";
  m.items[2].description = "Return to your game without changing discs.";
  const char* status = "Could not open that disc. Check its image files and try again.";
  const uint32_t muted = menu_test::theme_colour(&LauncherTheme::text_muted);
  const struct {
    int w, h;
  } sizes[] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}, {360, 480}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    zelvar_runtime_ui_open(m.ui);
    // The section list: the navigation hint.
    std::vector<std::string> want = {"UP/DOWN SELECT LEFT/RIGHT CHANGE ENTER ACCEPT"};
    for (size_t section = 0; section <= 3; ++section) {
      if (section > 0) {
        zelvar_runtime_ui_enter_section(m.ui, section - 1);
        want = {menu_test::squeeze(m.items[section - 1].description)};
      }
      Frame f(size.w, size.h, 0xFF000000u);
      ZelvarRuntimeUiLayout L;
      runtime_layout(&L, m.ui, size.w, size.h);
      m.render(f);
      const std::vector<std::string> lines = menu_test::footer_lines(f.data(), f.w, f.h, L, muted, false);
      std::string joined;
      for (const std::string& l : lines) joined += (joined.empty() ? "" : " ") + l;
      EXPECT_EQ(joined, want[0]);
      if (section == 0 && size.w >= 640 && size.h >= 480) EXPECT_EQ(lines.size(), 1u) << want[0];
    }
    // A status of 62 characters, right-aligned under the hint.
    zelvar_runtime_ui_set_status(m.ui, status);
    Frame f(size.w, size.h, 0xFF000000u);
    ZelvarRuntimeUiLayout L;
    runtime_layout(&L, m.ui, size.w, size.h);
    m.render(f);
    std::string joined;
    for (const std::string& l : menu_test::footer_lines(f.data(), f.w, f.h, L, kAccent, true))
      joined += (joined.empty() ? "" : " ") + l;
    EXPECT_EQ(joined, menu_test::squeeze(status));
    std::string hint;
    for (const std::string& l : menu_test::footer_lines(f.data(), f.w, f.h, L, muted, false))
      hint += (hint.empty() ? "" : " ") + l;
    EXPECT_EQ(hint, menu_test::squeeze(m.items[2].description)) << "the hint stays above the status";
    zelvar_runtime_ui_set_status(m.ui, nullptr);
    zelvar_runtime_ui_close(m.ui);
  }
}

TEST(RuntimeUiRender, TouchRowsHaveStepButtons) {
  Menu m({item("d.a", "Display", "Scale", ZELVAR_RUNTIME_UI_RANGE, 1, 8)},
         ZELVAR_RUNTIME_UI_LAYOUT_TOUCH);
  m.owner.values["d.a"] = 3;
  zelvar_runtime_ui_open(m.ui);
  zelvar_runtime_ui_handle_input(m.ui, ZELVAR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  Frame f(640, 448, 0xFF000000u);
  m.render(f);
  const uint32_t border = 0xFF000000u | launcher_theme_rgb({0.157f, 0.196f, 0.282f, 1});
  // "+" box at (504, 74), "-" box at 504 - 16 - 12 - 44 = 432, 44 pixels square.
  EXPECT_EQ(f.at(504, 74), border);
  EXPECT_EQ(f.at(547, 117), border);
  EXPECT_EQ(f.at(432, 74), border);
  EXPECT_EQ(f.at(475, 117), border);
  // Footer buttons "Back", "Up", "Down", "Close" with centred labels.
  const uint32_t text = 0xFF000000u | launcher_theme_rgb({0.910f, 0.925f, 0.961f, 1});
  EXPECT_EQ(read_text(f, 440 + (108 - 60) / 2, 374 + (44 - 14) / 2, 2, text, 5), "CLOSE");
}

TEST(RuntimeUiRender, ToastShowsTitleAndSevenBodyLines) {
  Menu m({item("a.a", "A", "Alpha", ZELVAR_RUNTIME_UI_TOGGLE)});
  zelvar_runtime_ui_set_toast(m.ui, "T", "1\n2\n3\n4\n5\n6\n7\n8\n9\n");
  Frame f(320, 224, 0xFF000000u);
  m.render(f);
  // Eight lines at S 1: 8 * 9 + 6 high from y 4, lines from y 8 every 9.
  const int box_x = (320 - 14) / 2;
  int rows = 0;
  for (int y = 0; y < 224; ++y)
    if (f.at(box_x, y) == kAccent) ++rows;
  EXPECT_EQ(rows, 8 * 9 + 6);
  const uint32_t text = 0xFF000000u | launcher_theme_rgb({0.910f, 0.925f, 0.961f, 1});
  std::string lines;
  for (int i = 0; i < 9; ++i) lines += read_text(f, box_x + 4, 8 + i * 9, 1, i ? text : kAccent, 1);
  EXPECT_EQ(lines, "T1234567 ");
}

TEST(RuntimeUiRender, TextIsCutAtAWholeGlyph) {
  struct Case {
    const char* text;
    int limit;  // right limit from x 10
    int glyphs;
  } cases[] = {
      {"ABC", 10 + 17, 3},  // the third glyph's right edge 10 + 12 + 5 = 27 fits
      {"ABC", 10 + 16, 2},
      {"ABC", 10 + 4, 0},
      {"A\xC3\xA9" "B", 10 + 11, 2},  // an accented letter is its base letter
      {"A\xC3\xA9" "B", 10 + 17, 3},
  };
  for (const Case& c : cases) {
    Frame f(64, 16, 0);
    zelvar_sw::draw_text(f.data(), 64, 16, 64 * 4, 10, 2, 1, 0xFFFFFF, c.text, c.limit);
    int right = -1;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 64; ++x)
        if (f.at(x, y)) right = std::max(right, x);
    EXPECT_EQ(right, c.glyphs ? 10 + (c.glyphs - 1) * 6 + 4 : -1) << c.text << " " << c.limit;
  }
  // At scale 2 a glyph is 10 x 14: "A" touches all four edges of its box.
  Frame f(32, 32, 0);
  zelvar_sw::draw_text(f.data(), 32, 32, 32 * 4, 3, 5, 2, 0xFFFFFF, "A", 100);
  int x0 = 99, y0 = 99, x1 = -1, y1 = -1;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (f.at(x, y)) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
      }
  EXPECT_EQ(x1 - x0 + 1, 10);
  EXPECT_EQ(y1 - y0 + 1, 14);
  EXPECT_EQ(zelvar_sw::text_width("AB\xC3\xA9", 2), 36);
}

TEST(RuntimeUiRender, RectBlendsAndClips) {
  Frame f(4, 4, 0xFF646464u);
  zelvar_sw::rect(f.data(), 4, 4, 16, -2, -2, 4, 4, 0xC80000, 255);  // clipped to 2 x 2
  EXPECT_EQ(f.at(1, 1), 0xFFC80000u);
  EXPECT_EQ(f.at(2, 2), 0xFF646464u);
  zelvar_sw::rect(f.data(), 4, 4, 16, 2, 2, 9, 9, 0xFF0000, 100);
  // (255 * 100 + 100 * 155) / 255 = 160, (0 + 100 * 155) / 255 = 60.
  EXPECT_EQ(f.at(3, 3), 0xFFA03C3Cu);
  zelvar_sw::outline(f.data(), 4, 4, 16, 0, 0, 4, 4, 1, 0x00FF00);
  EXPECT_EQ(f.at(0, 3), 0xFF00FF00u);
  EXPECT_EQ(f.at(3, 0), 0xFF00FF00u);
}

TEST(LauncherThemes, NamesPickLooks) {
  LauncherTheme psx;
  launcher_theme_psx(&psx);
  struct Case {
    const char* name;
    uint32_t accent;
    uint32_t window_bg;
  } cases[] = {
      {"psx", 0x2D7CFF, launcher_theme_rgb(psx.window_bg)},
      {"PSX", 0x2D7CFF, launcher_theme_rgb(psx.window_bg)},
      {"ps2", 0x2D7CFF, launcher_theme_rgb(psx.window_bg)},
      {"snes", launcher_theme_rgb({0.604f, 0.361f, 1, 1}), launcher_theme_rgb({0.039f, 0.051f, 0.086f, 1})},
      {nullptr, launcher_theme_rgb({0.604f, 0.361f, 1, 1}), launcher_theme_rgb({0.039f, 0.051f, 0.086f, 1})},
      {"GBA", launcher_theme_rgb({0.463f, 0.427f, 0.945f, 1}), launcher_theme_rgb({0.047f, 0.043f, 0.090f, 1})},
      {"gbc", launcher_theme_rgb({0.604f, 0.361f, 1, 1}), launcher_theme_rgb({0.055f, 0.039f, 0.063f, 1})},
      {"gbx", launcher_theme_rgb({0.604f, 0.361f, 1, 1}), launcher_theme_rgb({0.043f, 0.055f, 0.031f, 1})},
      {"gb", launcher_theme_rgb({0.604f, 0.361f, 1, 1}), launcher_theme_rgb({0.043f, 0.055f, 0.031f, 1})},
      {"Genesis", launcher_theme_rgb({0.090f, 0.635f, 0.902f, 1}), launcher_theme_rgb({0.035f, 0.047f, 0.075f, 1})},
      {"nds", launcher_theme_rgb({0.329f, 0.573f, 0.929f, 1}), launcher_theme_rgb({0.035f, 0.043f, 0.055f, 1})},
      {"N64", launcher_theme_rgb({0.204f, 0.451f, 0.878f, 1}), launcher_theme_rgb({0.075f, 0.078f, 0.086f, 1})},
      {"nes", launcher_theme_rgb({0.898f, 0.196f, 0.153f, 1}), launcher_theme_rgb({0.051f, 0.055f, 0.063f, 1})},
      {"CDI", launcher_theme_rgb({0.941f, 0.757f, 0.388f, 1}), launcher_theme_rgb({0.025f, 0.043f, 0.059f, 1})},
      {"cdix", launcher_theme_rgb({0.604f, 0.361f, 1, 1}), launcher_theme_rgb({0.039f, 0.051f, 0.086f, 1})},
  };
  for (const Case& c : cases) {
    LauncherTheme t;
    launcher_theme_by_name(&t, c.name);
    EXPECT_EQ(launcher_theme_rgb(t.accent), c.accent) << (c.name ? c.name : "null");
    EXPECT_EQ(launcher_theme_rgb(t.window_bg), c.window_bg) << (c.name ? c.name : "null");
    EXPECT_EQ(t.spacing, 8.0f);
    EXPECT_EQ(t.row_height, 44.0f);
  }
  LauncherTheme t;
  launcher_theme_by_name(&t, "genesis");
  EXPECT_EQ(t.extra_flag, 1);
  launcher_theme_by_name(&t, "psx");
  EXPECT_EQ(t.extra_flag, 0);
  EXPECT_EQ(t.extra_metric_4, 2.5f);
  EXPECT_EQ(launcher_theme_rgb(t.pressed_bg), 0x1A5AD5u);
}

TEST(MenuFonts, GlyphLookups) {
  EXPECT_EQ(zelvar_font5x7_glyph('a'), zelvar_font5x7_glyph('A'));
  EXPECT_EQ(zelvar_font5x7_glyph('z'), zelvar_font5x7_glyph('Z'));
  for (int c : std::initializer_list<int>{127, 10, 0, 255})
    EXPECT_EQ(zelvar_font5x7_glyph(c), kZelvarFont5x7Substitute) << int(c);
  EXPECT_EQ(kZelvarFont5x7Substitute, zelvar_font5x7_glyph('?'));
  EXPECT_EQ(zelvar_font5x7_glyph(' '), 0u);
  // Every printable character but the lower-case letters has a shape of its
  // own (the quotation mark, semicolon, braces and the rest included).
  for (int a = 33; a <= 126; ++a) {
    if (a >= 'a' && a <= 'z') continue;
    for (int b = a + 1; b <= 126; ++b)
      if (b < 'a' || b > 'z')
        EXPECT_NE(zelvar_font5x7_glyph(a), zelvar_font5x7_glyph(b)) << char(a) << char(b);
  }
  // The 8 x 8 font: printable ASCII, "?" for control characters and cells it
  // does not hold, lower case of its own.
  EXPECT_EQ(psx_font8x8_glyph(250), psx_font8x8_glyph('?'));
  EXPECT_EQ(psx_font8x8_glyph(7), psx_font8x8_glyph('?'));
  EXPECT_NE(std::memcmp(psx_font8x8_glyph('a'), psx_font8x8_glyph('A'), 8), 0);
  EXPECT_NE(std::memcmp(psx_font8x8_glyph('$'), psx_font8x8_glyph('?'), 8), 0);
  // 'g' has a descender in the eighth row; bit 0 (the leftmost column) stays clear.
  EXPECT_NE(psx_font8x8_glyph('g')[7], 0);
  for (int c = 32; c < 127; ++c)
    for (int r = 0; r < 8; ++r) EXPECT_EQ(psx_font8x8_glyph(c)[r] & 1, 0);
}

}  // namespace

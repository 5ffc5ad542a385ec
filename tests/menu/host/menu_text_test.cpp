// Every text the program shows is drawn whole. Each character of the
// program's own texts (every string literal of its sources) comes out of the
// on-screen display, the software menu and the save-state panel as a glyph
// or an ASCII form, never as the "?" the fonts draw for what they lack; and
// the fallback "Game menu" shows its title, rows, hints and statuses whole
// at several frame sizes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "menu/host_osd.h"
#include "menu/menu_fonts.h"
#include "menu/menu_test_util.h"
#include "menu/psx_disc_tray.h"
#include "menu/psx_runtime_menu.h"
#include "menu/psx_savestate_menu.h"
#include "menu/zelvar_runtime_ui.h"

namespace fs = std::filesystem;

namespace {

// ---- The program's texts ----

void put_utf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | cp >> 6);
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | cp >> 12);
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | cp >> 18);
    *out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    *out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The string literals of a C++ source, escapes decoded to bytes; comments,
// character literals and digit separators skipped.
std::vector<std::string> string_literals(const std::string& src) {
  std::vector<std::string> out;
  const size_t n = src.size();
  for (size_t i = 0; i < n;) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
      continue;
    }
    if (src[i] == '\'') {
      if (i > 0 && std::isdigit(static_cast<unsigned char>(src[i - 1]))) {  // 1'000
        ++i;
        continue;
      }
      for (++i; i < n && src[i] != '\''; ++i)
        if (src[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (src[i] != '"') {
      ++i;
      continue;
    }
    size_t k = i;
    while (k > 0 && (std::isalnum(static_cast<unsigned char>(src[k - 1])) || src[k - 1] == '_')) --k;
    const std::string prefix = src.substr(k, i - k);
    if (!prefix.empty() && prefix.back() == 'R') {  // R"delim(...)delim"
      const size_t open = src.find('(', i);
      const std::string close = ")" + src.substr(i + 1, open - i - 1) + "\"";
      const size_t end = src.find(close, open);
      if (open == std::string::npos || end == std::string::npos) break;
      out.push_back(src.substr(open + 1, end - open - 1));
      i = end + close.size();
      continue;
    }
    std::string text;
    for (++i; i < n && src[i] != '"';) {
      if (src[i] != '\\') {
        text += src[i++];
        continue;
      }
      const char e = i + 1 < n ? src[i + 1] : 0;
      if (e == 'x') {
        size_t j = i + 2;
        uint32_t v = 0;
        while (j < n && is_hex(src[j])) v = v * 16 + std::stoul(std::string(1, src[j++]), nullptr, 16);
        text += static_cast<char>(v & 0xFF);
        i = j;
      } else if (e == 'u' || e == 'U') {
        const size_t digits = e == 'u' ? 4 : 8;
        put_utf8(&text, static_cast<uint32_t>(std::stoul(src.substr(i + 2, digits), nullptr, 16)));
        i += 2 + digits;
      } else if (e >= '0' && e <= '7') {
        size_t j = i + 1;
        uint32_t v = 0;
        while (j < n && j < i + 4 && src[j] >= '0' && src[j] <= '7') v = v * 8 + static_cast<uint32_t>(src[j++] - '0');
        text += static_cast<char>(v & 0xFF);
        i = j;
      } else {
        static const std::map<char, char> kSimple = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'a', '\a'},
                                                     {'b', '\b'}, {'f', '\f'}, {'v', '\v'}};
        const auto it = kSimple.find(e);
        text += it != kSimple.end() ? it->second : e;
        i += 2;
      }
    }
    out.push_back(text);
    ++i;
  }
  return out;
}

// Each character of the program's texts (code points of 32 and above, as
// UTF-8) with one text that holds it.
std::map<std::string, std::string> program_characters() {
  std::map<std::string, std::string> chars;
  for (const char* dir : {"src", "debug", "net", "mods", "launcher"}) {
    const fs::path root = fs::path(KESTRALON_TEST_SOURCE_DIR) / dir;
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".hpp")) continue;
      // The chat filter's built-in word list is matched against what players
      // type, in every script; the program never draws it.
      if (entry.path().filename() == "znet_chat_filter.cpp") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream all;
      all << in.rdbuf();
      for (const std::string& text : string_literals(all.str())) {
        for (size_t i = 0; i < text.size();) {
          const auto b = static_cast<unsigned char>(text[i]);
          const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
          const std::string ch = text.substr(i, len);
          i += len;
          if (b >= 32 && b != 127) chars.emplace(ch, text);
        }
      }
    }
  }
  return chars;
}

TEST(ProgramTexts, TheSourcesAreRead) {
  // The literals of a line like the ones the program shows, escapes decoded.
  const auto lits = string_literals("a = 1'000; // \"not\"\n"
                                    "push(\"Rewind is off \\xE2\\x80\\x94 enable\", '\"');\n"
                                    "/* \"no\" */ x(u8\"A\\u2026\", R\"(r\"aw)\", \"\\101\\n\");");
  EXPECT_EQ(lits, (std::vector<std::string>{"Rewind is off \xE2\x80\x94 enable", "A\xE2\x80\xA6", "r\"aw", "A\n"}));
  const auto chars = program_characters();
  EXPECT_GT(chars.size(), 90u);
  EXPECT_EQ(chars.count("\xE2\x80\x94"), 1u) << "the em dash of \"Rewind is off\"";
}

// ---- Each character through each font ----

struct OsdClock {
  static uint32_t now() { return 5000; }
  OsdClock() { host_osd_set_clock(now); }
  ~OsdClock() {
    host_osd_set_status(nullptr);
    host_osd_set_clock(nullptr);
  }
};

// The cells of a line of 8 x 8 glyphs in colour `c` (each pixel `scale`
// wide) from (x0, y) to the image's right edge that draw "?".
int question_marks_8x8(const uint32_t* px, int w, int x0, int y, int scale, uint32_t c) {
  int marks = 0;
  for (int x = x0; x + 8 * scale <= w; x += 8 * scale) {
    uint8_t rows[8] = {};
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 8; ++b)
        if (px[(y + scale * r) * w + x + scale * b] == c) rows[r] |= static_cast<uint8_t>(1u << b);
    if (std::memcmp(rows, psx_font8x8_glyph('?'), 8) == 0) ++marks;
  }
  return marks;
}

// The cells of line 0 of the on-screen display's text image that draw "?".
int osd_question_marks(const std::string& text) {
  host_osd_push(text.c_str(), 60000);
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  return host_osd_image(&px, &w, &h) ? question_marks_8x8(px, w, 4, 4, 2, 0xFFFFFFFFu) : -1;
}

// The cells of the save-state panel's notice that draw "?".
int panel_question_marks(const std::string& text) {
  psx_savestate_menu_set_notice(text.c_str());
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  return psx_savestate_menu_overlay_image(&px, &w, &h) ? question_marks_8x8(px, w, 32, 454, 1, 0xFFFFD24Du) : -1;
}

// The cells of a software-drawn menu's title that draw the substitute, and
// whether the title's second cell is its last letter (the character between
// them took no cell).
int menu_question_marks(const std::string& text, bool* vanished) {
  menu_test::Owner owner;
  const ZelvarRuntimeUiItem items[] = {menu_test::item("a.a", "A", "A", ZELVAR_RUNTIME_UI_TOGGLE)};
  ZelvarRuntimeUiDesc d = owner.desc(items, 1);
  d.title = text.c_str();
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create(&d);
  zelvar_runtime_ui_open(ui);
  std::vector<uint32_t> px(640 * 480, 0xFF000000u);
  zelvar_runtime_ui_render_argb8888(ui, px.data(), 640, 480, 640 * 4);
  zelvar_runtime_ui_destroy(ui);
  const uint32_t accent = menu_test::theme_colour(&LauncherTheme::accent);
  int marks = 0;
  for (int k = 0; k < 12; ++k)
    if (menu_test::read_glyph(px.data(), 640, 480, 92 + 12 * k, 28, 2, accent) == kZelvarFont5x7Substitute) ++marks;
  *vanished = menu_test::read_cell(px.data(), 640, 480, 92 + 12, 28, 2, accent) == 'B';
  return marks;
}

// Characters that take no cell: the byte-order mark and zero-width spaces.
const std::set<std::string> kNoCell = {"\xEF\xBB\xBF", "\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D",
                                       "\xE2\x81\xA0", "\xC2\xAD"};

TEST(ProgramTexts, EveryCharacterIsDrawnInEveryFont) {
  OsdClock clock;
  psx_savestate_menu_set_replays(0);
  psx_savestate_menu_set_state(1, 0);
  for (const auto& [ch, text] : program_characters()) {
    if (ch == "?") continue;
    const std::string probe = "A" + ch + "B";
    EXPECT_EQ(osd_question_marks(probe), 0) << "on-screen display: \"" << ch << "\" of \"" << text << "\"";
    bool vanished = false;
    EXPECT_EQ(menu_question_marks(probe, &vanished), 0) << "menu: \"" << ch << "\" of \"" << text << "\"";
    EXPECT_TRUE(!vanished || kNoCell.count(ch) || ch == "B" || ch == "b") << "menu: \"" << ch << "\" of \"" << text << "\" takes no cell";
    EXPECT_EQ(panel_question_marks(probe), 0) << "save-state panel: \"" << ch << "\" of \"" << text << "\"";
  }
  psx_savestate_menu_set_notice(nullptr);
  psx_savestate_menu_set_state(0, 0);
}

// ---- The fallback Game menu at several frame sizes ----

int host_get(void*, int setting, int* out) {
  *out = setting == 0 ? 1 : setting == 1 ? 2 : 80;
  return 1;
}
int host_set(void*, int, int) { return 1; }

struct GameMenu : testing::Test {
  void SetUp() override {
    cdrom_init(nullptr);
    const char* paths[] = {"/nonexistent/disc1.cue", "/nonexistent/disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    psx_disc_tray_reset_for_tests();
    static const PsxRuntimeMenuHost host{nullptr, host_get, host_set, nullptr};
    psx_runtime_menu_set_host(&host);
    psx_runtime_menu_init();
  }
  void TearDown() override {
    psx_runtime_menu_close();
    psx_runtime_menu_set_host(nullptr);
    cdrom_disc_roster_set(nullptr, 0, 0);
  }
};

struct Shot {
  int w, h;
  std::vector<uint32_t> px;
  ZelvarRuntimeUiLayout L;
};

Shot draw(ZelvarRuntimeUi* ui, int w, int h) {
  Shot s{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, 0xFF000000u), {}};
  runtime_layout(&s.L, ui, w, h);
  zelvar_runtime_ui_render_argb8888(ui, s.px.data(), w, h, w * 4);
  return s;
}

// A line of cells from x in any of the menu's text colours, squeezed.
std::string read_line(const Shot& s, int x, int y, int cells) {
  const uint32_t colours[] = {menu_test::theme_colour(&LauncherTheme::text),
                              menu_test::theme_colour(&LauncherTheme::text_muted),
                              menu_test::theme_colour(&LauncherTheme::accent)};
  std::string line;
  for (int k = 0; k < cells; ++k) {
    char got = ' ';
    for (const uint32_t c : colours) {
      const char ch = menu_test::read_cell(s.px.data(), s.w, s.h, x + 6 * s.L.scale * k, y, s.L.scale, c);
      if (ch != ' ') got = ch;
    }
    line += got;
  }
  return menu_test::squeeze(line);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : " ") + l;
  return out;
}

TEST_F(GameMenu, EveryTextIsWholeAtEveryFrameSize) {
  ASSERT_EQ(psx_runtime_menu_open(), 1);
  ZelvarRuntimeUi* ui = psx_runtime_menu_model();
  ASSERT_EQ(ui->desc.item_count, 6u);
  const uint32_t muted = menu_test::theme_colour(&LauncherTheme::text_muted);
  const uint32_t accent = menu_test::theme_colour(&LauncherTheme::accent);
  const struct {
    int w, h;
  } sizes[] = {{640, 480}, {320, 240}, {1280, 720}, {1920, 1080}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    // The section list, then every row of every section selected in turn.
    zelvar_runtime_ui_open(ui);
    for (size_t section = 0; section <= ui->section_count; ++section) {
      if (section > 0) zelvar_runtime_ui_enter_section(ui, section - 1);
      const size_t rows = zelvar_runtime_ui_view_row_count(ui);
      for (size_t selected = 0; selected < (section > 0 ? rows : 1); ++selected) {
        ui->row = selected;
        const Shot s = draw(ui, size.w, size.h);
        const int S = s.L.scale, left = s.L.panel_x + s.L.pad;
        const int cells = (s.L.panel_w - 2 * s.L.pad) / (6 * S);
        EXPECT_EQ(read_line(s, left, s.L.panel_y + s.L.pad, cells), "GAME MENU MOUNTED: DISC 1");
        for (size_t k = 0; k < rows; ++k) {
          ZelvarRuntimeUiRow row;
          ASSERT_EQ(zelvar_runtime_ui_view_row(ui, k, &row), 1);
          const int y = s.L.list_top + static_cast<int>(k) * s.L.row_height;
          if (section == 0)  // a section name, and its ">" 5 S from the right
            EXPECT_EQ(read_line(s, left, y, cells - 1), menu_test::squeeze(row.label));
          else
            EXPECT_EQ(read_line(s, left, y, cells), menu_test::squeeze(std::string(row.label) + " " + row.value));
        }
        const ZelvarRuntimeUiItem* item = section > 0 ? zelvar_runtime_ui_page_entry(ui, selected, nullptr, 0) : nullptr;
        EXPECT_EQ(joined(menu_test::footer_lines(s.px.data(), s.w, s.h, s.L, muted, false)),
                  item ? menu_test::squeeze(item->description) : "UP/DOWN SELECT LEFT/RIGHT CHANGE ENTER ACCEPT");
      }
      if (section > 0) zelvar_runtime_ui_leave_section(ui);
    }
  }
  // A failed disc change: the status line under the hint, whole.
  ASSERT_EQ(psx_runtime_menu_select_disc(2), 1);
  ASSERT_EQ(psx_runtime_menu_insert(), 0);
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
    const Shot s = draw(ui, size.w, size.h);
    EXPECT_EQ(joined(menu_test::footer_lines(s.px.data(), s.w, s.h, s.L, accent, true)),
              "COULD NOT OPEN THAT DISC. CHECK ITS IMAGE FILES AND TRY AGAIN.");
  }
  // The picture the presenters show is drawn the same way; the status stays
  // as many presents as it says, counted once per picture.
  const uint32_t frames = ui->status_frames;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  ASSERT_EQ(psx_runtime_menu_overlay_image(&px, &w, &h), 1);
  EXPECT_EQ(ui->status_frames, frames - 1);
}

}  // namespace

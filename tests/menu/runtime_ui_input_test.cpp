// Navigation input, the software layout and the pointer's press-release
// protocol of the runtime menu.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/menu_test_util.h"
#include "menu/zelvar_runtime_ui.h"

using menu_test::item;
using menu_test::Owner;

namespace {

enum { MENU = 0, BACK = 1, UP = 2, DOWN = 3, LEFT = 4, RIGHT = 5, ACCEPT = 6 };

struct Menu {
  Owner owner;
  std::vector<ZelvarRuntimeUiItem> items;
  ZelvarRuntimeUi* ui = nullptr;
  Menu(std::vector<ZelvarRuntimeUiItem> list, uint32_t layout = 0, uint8_t nav = 0)
      : items(std::move(list)) {
    ZelvarRuntimeUiDesc d = owner.desc(items.data(), items.size());
    d.layout_flags = layout;
    d.nav_flags = nav;
    ui = zelvar_runtime_ui_create(&d);
  }
  ~Menu() { zelvar_runtime_ui_destroy(ui); }
  int key(int code, int repeat = 0) { return zelvar_runtime_ui_handle_input(ui, code, 1, repeat); }
  // A press at (px, py) released at (rx, ry) on a 640 x 448 frame.
  void tap(int px, int py, int rx, int ry) {
    EXPECT_EQ(zelvar_runtime_ui_handle_pointer(ui, 640, 448, px, py, 1), 1);
    EXPECT_EQ(zelvar_runtime_ui_handle_pointer(ui, 640, 448, rx, ry, 0), 1);
  }
};

std::vector<ZelvarRuntimeUiItem> five_toggles() {
  return {item("a.1", "A", "One", ZELVAR_RUNTIME_UI_TOGGLE),
          item("a.2", "A", "Two", ZELVAR_RUNTIME_UI_TOGGLE),
          item("a.3", "A", "Three", ZELVAR_RUNTIME_UI_TOGGLE),
          item("a.4", "A", "Four", ZELVAR_RUNTIME_UI_TOGGLE),
          item("a.5", "A", "Five", ZELVAR_RUNTIME_UI_TOGGLE)};
}

TEST(RuntimeUiInput, MenuCodeOpensAndCloses) {
  Menu m(five_toggles());
  EXPECT_EQ(m.key(MENU, 1), 0);  // a repeat does not open a closed menu
  EXPECT_EQ(m.key(DOWN), 0);     // nor does anything else
  EXPECT_EQ(zelvar_runtime_ui_handle_input(m.ui, MENU, 0, 0), 0);
  EXPECT_EQ(m.key(MENU), 1);
  EXPECT_EQ(m.ui->open, 1);
  EXPECT_EQ(zelvar_runtime_ui_handle_input(m.ui, DOWN, 0, 0), 1);  // a release: consumed, no effect
  EXPECT_EQ(m.key(MENU, 1), 1);
  EXPECT_EQ(m.ui->open, 1);
  EXPECT_EQ(m.key(MENU), 1);
  EXPECT_EQ(m.ui->open, 0);
  EXPECT_EQ(m.owner.visibility, (std::vector<int>{1, 0}));
}

TEST(RuntimeUiInput, UpAndDownWrapAround) {
  Menu m(five_toggles());
  m.key(MENU);
  m.key(ACCEPT);
  ASSERT_EQ(m.ui->in_section, 1);
  m.key(UP);
  EXPECT_EQ(m.ui->row, 4u);
  m.key(DOWN, 1);  // repeats move too
  EXPECT_EQ(m.ui->row, 0u);
  m.key(DOWN);
  m.key(DOWN);
  EXPECT_EQ(m.ui->row, 2u);
  // Left and right change the selected entry; accept flips a toggle.
  m.key(RIGHT);
  m.key(ACCEPT);
  EXPECT_EQ(m.owner.sets, (std::vector<std::string>{"a.3=1", "a.3=0"}));
}

TEST(RuntimeUiInput, SkippingDisabledRowsAlwaysLandsOnTheEnabledOne) {
  Menu m(five_toggles(), 0, ZELVAR_RUNTIME_UI_NAV_SKIP_DISABLED);
  m.owner.disabled = {"a.1", "a.2", "a.4", "a.5"};
  m.key(MENU);
  m.key(ACCEPT);
  EXPECT_EQ(m.ui->row, 2u);
  for (int code : {UP, UP, DOWN, DOWN, DOWN, UP}) {
    m.key(code);
    EXPECT_EQ(m.ui->row, 2u);
  }
  // With every entry disabled the row stays.
  m.owner.disabled.insert("a.3");
  m.key(DOWN);
  EXPECT_EQ(m.ui->row, 2u);
}

TEST(RuntimeUiInput, BackLeavesFolderThenSectionThenCloses) {
  Menu m({item("s.a", "Sound", "Volume", ZELVAR_RUNTIME_UI_RANGE, 0, 100),
          item("d.a", "Display", "Scale", ZELVAR_RUNTIME_UI_RANGE, 1, 4),
          item("d.b", "Display", "Filter", ZELVAR_RUNTIME_UI_TOGGLE),
          item("d.c", "Display/Advanced", "Deep", ZELVAR_RUNTIME_UI_TOGGLE)});
  m.key(MENU);
  m.key(DOWN);  // the section list moves between sections
  EXPECT_EQ(m.ui->section, 1u);
  m.key(ACCEPT);
  m.key(DOWN);
  m.key(DOWN);
  m.key(ACCEPT);  // enters Advanced
  EXPECT_STREQ(m.ui->folder, "Advanced");
  EXPECT_EQ(m.ui->row, 0u);
  m.key(BACK, 1);  // a repeated back does nothing
  EXPECT_STREQ(m.ui->folder, "Advanced");
  m.key(BACK);
  EXPECT_STREQ(m.ui->folder, "");
  EXPECT_EQ(m.ui->row, 2u);
  EXPECT_EQ(m.ui->in_section, 1);
  m.key(BACK);
  EXPECT_EQ(m.ui->in_section, 0);
  EXPECT_EQ(m.ui->open, 1);
  m.key(BACK);
  EXPECT_EQ(m.ui->open, 0);
}

TEST(RuntimeUiLayout, ScaleAndPanel) {
  Menu m(five_toggles());
  struct Case {
    int w, h, scale, panel_w, panel_x;
  } cases[] = {
      {640, 448, 2, 488, 76},
      {320, 200, 1, 244, 38},
      {640, 480, 2, 488, 76},
      {200, 480, 2, 176, 12},  // narrower than the panel: width - 12 S
      {1920, 1080, 4, 976, 472},
  };
  for (const Case& c : cases) {
    ZelvarRuntimeUiLayout L;
    runtime_layout(&L, m.ui, c.w, c.h);
    EXPECT_EQ(L.scale, c.scale) << c.w << "x" << c.h;
    EXPECT_EQ(L.panel_w, c.panel_w) << c.w << "x" << c.h;
    EXPECT_EQ(L.panel_x, c.panel_x) << c.w << "x" << c.h;
    EXPECT_EQ(L.panel_y, 6 * c.scale);
    EXPECT_EQ(L.panel_h, c.h - 12 * c.scale);
    EXPECT_EQ(L.list_top, 38 * c.scale);
    EXPECT_EQ(L.row_height, 15 * c.scale);
  }
  // The selected row stays in the visible window.
  ZelvarRuntimeUiLayout L;
  runtime_layout(&L, m.ui, 320, 100);
  EXPECT_EQ(L.visible_rows, 1);
  m.key(MENU);
  m.key(ACCEPT);
  m.ui->row = 3;
  runtime_layout(&L, m.ui, 320, 100);
  EXPECT_EQ(L.total_rows, 5u);
  EXPECT_EQ(L.first_row, 3u);
}

TEST(RuntimeUiLayout, LongTitleAndSubtitleTakeASecondLine) {
  Owner o;
  const ZelvarRuntimeUiItem items[] = {item("a.a", "A", "A", ZELVAR_RUNTIME_UI_TOGGLE)};
  ZelvarRuntimeUiDesc d = o.desc(items, 1);
  d.title = "Settings";
  d.subtitle = "A subtitle much longer than fits";
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create(&d);
  ZelvarRuntimeUiLayout L;
  runtime_layout(&L, ui, 320, 224);
  EXPECT_EQ(L.subtitle_extra, 10);
  EXPECT_EQ(L.list_top, 48);
  zelvar_runtime_ui_destroy(ui);
  d.subtitle = "Short";
  ui = zelvar_runtime_ui_create(&d);
  runtime_layout(&L, ui, 320, 224);
  EXPECT_EQ(L.subtitle_extra, 0);
  zelvar_runtime_ui_destroy(ui);
}

// Rows of a 640 x 448 frame: the text of row k starts at y 76 + 30 k and its
// hit box spans 30 pixels from 6 above that; the row band is x 84..555.
constexpr int row_y(int k) { return 80 + 30 * k; }

TEST(RuntimeUiPointer, ActionsHappenOnlyOnAMatchingRelease) {
  Menu m({item("a.t", "A", "Toggle", ZELVAR_RUNTIME_UI_TOGGLE),
          item("a.r", "A", "Range", ZELVAR_RUNTIME_UI_RANGE, 0, 10),
          item("a.x", "A", "Go", ZELVAR_RUNTIME_UI_ACTION)});
  m.key(MENU);
  // On the section list a tap enters the section.
  m.tap(300, row_y(0), 300, row_y(0));
  ASSERT_EQ(m.ui->in_section, 1);
  // Pressed on one row and released on another: nothing.
  m.tap(300, row_y(0), 300, row_y(1));
  EXPECT_TRUE(m.owner.sets.empty());
  EXPECT_EQ(m.ui->row, 0u);
  // The same toggle row: it flips.
  m.tap(300, row_y(0), 310, row_y(0) + 5);
  EXPECT_EQ(m.owner.sets, (std::vector<std::string>{"a.t=1"}));
  // A range row is only selected.
  m.tap(300, row_y(1), 300, row_y(1));
  EXPECT_EQ(m.ui->row, 1u);
  EXPECT_EQ(m.owner.sets.size(), 1u);
  // An action runs.
  m.tap(300, row_y(2), 300, row_y(2));
  EXPECT_EQ(m.owner.actions, (std::vector<std::string>{"a.x"}));
  // Outside the panel nothing happens; a release without a press neither.
  m.tap(10, 10, 10, 10);
  EXPECT_EQ(zelvar_runtime_ui_handle_pointer(m.ui, 640, 448, 300, row_y(0), 0), 1);
  EXPECT_EQ(m.owner.sets.size(), 1u);
  // A key cancels a recorded press; so do a cancel and a bad frame size.
  zelvar_runtime_ui_handle_pointer(m.ui, 640, 448, 300, row_y(0), 1);
  m.key(LEFT);
  zelvar_runtime_ui_handle_pointer(m.ui, 640, 448, 300, row_y(0), 0);
  zelvar_runtime_ui_handle_pointer(m.ui, 640, 448, 300, row_y(0), 1);
  EXPECT_EQ(zelvar_runtime_ui_handle_pointer(m.ui, 640, 448, 300, row_y(0), -1), 1);
  zelvar_runtime_ui_handle_pointer(m.ui, 640, 448, 300, row_y(0), 0);
  zelvar_runtime_ui_handle_pointer(m.ui, 640, 448, 300, row_y(0), 1);
  EXPECT_EQ(zelvar_runtime_ui_handle_pointer(m.ui, 0, 448, 300, row_y(0), 0), 1);
  EXPECT_EQ(m.ui->press_active, 0);
  zelvar_runtime_ui_handle_pointer(m.ui, 640, 448, 300, row_y(0), 0);
  EXPECT_EQ(m.owner.sets.size(), 1u);
  // A closed menu reports it is closed.
  m.key(MENU);
  EXPECT_EQ(zelvar_runtime_ui_handle_pointer(m.ui, 640, 448, 300, row_y(0), 1), 0);
}

TEST(RuntimeUiPointer, DisabledRowsAreNotTappableWhenSkipped) {
  Menu m({item("a.t", "A", "Toggle", ZELVAR_RUNTIME_UI_TOGGLE),
          item("a.u", "A", "Other", ZELVAR_RUNTIME_UI_TOGGLE)},
         0, ZELVAR_RUNTIME_UI_NAV_SKIP_DISABLED);
  m.owner.disabled = {"a.u"};
  m.key(MENU);
  m.key(ACCEPT);
  m.tap(300, row_y(1), 300, row_y(1));
  EXPECT_EQ(m.ui->row, 0u);
  EXPECT_TRUE(m.owner.sets.empty());
}

TEST(RuntimeUiPointer, TouchButtonsStepAndClose) {
  Menu m({item("a.r", "A", "Range", ZELVAR_RUNTIME_UI_RANGE, 0, 10, 2),
          item("a.f", "A/Folder", "Inner", ZELVAR_RUNTIME_UI_TOGGLE)},
         ZELVAR_RUNTIME_UI_LAYOUT_TOUCH);
  m.key(MENU);
  m.key(ACCEPT);
  m.owner.values["a.r"] = 4;
  // Touch rows are 52 high from y 70; "+" spans x 504..547 from y 74.
  m.tap(510, 80, 510, 80);
  EXPECT_EQ(m.owner.values["a.r"], 6);
  // "-" lies 8 S and the value's width ("6": 12) left of "+": x 432..475.
  m.tap(440, 80, 440, 80);
  EXPECT_EQ(m.owner.values["a.r"], 4);
  // Elsewhere on a range row: only selects.
  m.tap(200, 80, 200, 80);
  EXPECT_EQ(m.owner.values["a.r"], 4);
  // A folder row is entered by a tap.
  m.tap(200, 80 + 52, 200, 80 + 52);
  EXPECT_STREQ(m.ui->folder, "Folder");
  // Footer "Back" (x 92..199 from y 374) leaves the folder, "Close" (x 440..547) closes.
  m.tap(100, 380, 100, 380);
  EXPECT_STREQ(m.ui->folder, "");
  m.tap(500, 380, 500, 380);
  EXPECT_EQ(m.ui->open, 0);
}

}  // namespace

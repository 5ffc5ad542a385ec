// The runtime menu model: sections and folders from item paths, values
// through the owner's callbacks, the two-press confirmation and the status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "menu/menu_test_util.h"
#include "menu/zelvar_runtime_ui.h"

using menu_test::item;
using menu_test::Owner;
using menu_test::page;

namespace {

// Owns the menu for one test and destroys it on every way out, a failed ASSERT included. Declare
// it after the Owner and the items: locals die in reverse order, and destroying an open menu still
// calls back into the owner.
struct Model {
  ZelvarRuntimeUi* ui;
  explicit Model(ZelvarRuntimeUi* u) : ui(u) {}
  ~Model() { zelvar_runtime_ui_destroy(ui); }
};

// Copies the section names in model order, so that a test can compare the whole list at once and
// see missing, extra and misplaced sections alike.
std::vector<std::string> sections(const ZelvarRuntimeUi* ui) {
  std::vector<std::string> out;
  for (size_t i = 0; i < ui->section_count; ++i) out.push_back(ui->sections[i]);
  return out;
}

TEST(RuntimeUiModel, NestedFoldersMakeOneSectionWithFolderEntries) {
  Owner o;
  // "Display2" begins with the text "Display" but has to become a section of its own: paths are
  // compared by whole segments, not by prefix. The order of the items matters too, as the pages
  // below follow it.
  const ZelvarRuntimeUiItem items[] = {
      item("display.a", "Display", "Top", ZELVAR_RUNTIME_UI_TOGGLE),
      item("display.b", "Display/Advanced", "Inner", ZELVAR_RUNTIME_UI_TOGGLE),
      item("display.c", "Display/Advanced/Deep", "Deepest", ZELVAR_RUNTIME_UI_TOGGLE),
      item("display.d", "Display/Advanced", "Inner two", ZELVAR_RUNTIME_UI_TOGGLE),
      item("display.e", "Display2", "Elsewhere", ZELVAR_RUNTIME_UI_TOGGLE),
  };
  const ZelvarRuntimeUiDesc d = o.desc(items, 5);
  Model m(zelvar_runtime_ui_create(&d));
  ZelvarRuntimeUi* ui = m.ui;
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Display2"}));
  zelvar_runtime_ui_enter_section(ui, 0);
  // One folder entry for the two Advanced items, where the first appears.
  EXPECT_EQ(page(ui), (std::vector<std::string>{"Top", "[Advanced]"}));
  // The index is a row of the current page, not a count of folders: row 0 is "Top", row 1 the
  // folder. Inside, "[Deep]" stands between the two items because its first item does in the
  // array.
  ASSERT_EQ(zelvar_runtime_ui_enter_folder(ui, 1), 1);
  EXPECT_EQ(page(ui), (std::vector<std::string>{"Inner", "[Deep]", "Inner two"}));
  char title[64];
  zelvar_runtime_ui_page_title(ui, title, sizeof title);
  EXPECT_STREQ(title, "Display > Advanced");
  // The stored folder path is relative to the section, so it leaves out "Display", while the title
  // shows both.
  EXPECT_STREQ(ui->folder, "Advanced");
  // Leaving re-selects the folder's row in the parent page.
  ui->row = 2;
  // Row 2 belongs to the inner page and doesn't exist in the parent, which has two rows. Leaving
  // therefore has to find the folder's own row, 1, and not keep the old number. At the top of the
  // section there is nothing to leave, hence the 0 from the second call.
  EXPECT_EQ(zelvar_runtime_ui_leave_folder(ui), 1);
  EXPECT_EQ(ui->row, 1u);
  EXPECT_EQ(zelvar_runtime_ui_leave_folder(ui), 0);
  // A small title buffer stops copying with fewer than five bytes left.
  zelvar_runtime_ui_enter_folder(ui, 1);
  char small[9];
  zelvar_runtime_ui_page_title(ui, small, sizeof small);
  // With 9 bytes, "Disp" leaves 5 and "l" is still copied; "Displ" leaves 4 and copying stops.
  EXPECT_STREQ(small, "Displ");
}

TEST(RuntimeUiModel, InvalidPathsAreIgnoredAndNoPathIsSettings) {
  Owner o;
  // Each path has an empty segment: at the start, in the middle or at the end. Creation still
  // succeeds when every item is dropped, and gives a menu with no sections and an empty page.
  const ZelvarRuntimeUiItem bad[] = {
      item("x.a", "/x", "Leading", ZELVAR_RUNTIME_UI_TOGGLE),
      item("x.b", "a//b", "Double", ZELVAR_RUNTIME_UI_TOGGLE),
      item("x.c", "a/", "Trailing", ZELVAR_RUNTIME_UI_TOGGLE),
  };
  ZelvarRuntimeUiDesc d = o.desc(bad, 3);
  Model none(zelvar_runtime_ui_create(&d));
  ASSERT_NE(none.ui, nullptr);
  EXPECT_EQ(none.ui->section_count, 0u);
  EXPECT_EQ(zelvar_runtime_ui_page_entry_count(none.ui), 0u);

  const ZelvarRuntimeUiItem mixed[] = {
      item("x.a", "/x", "Leading", ZELVAR_RUNTIME_UI_TOGGLE),
      item("x.n", nullptr, "No path", ZELVAR_RUNTIME_UI_TOGGLE),
      item("x.d", "a", "Fine", ZELVAR_RUNTIME_UI_TOGGLE),
      item("x.b", "a//b", "Double", ZELVAR_RUNTIME_UI_TOGGLE),
      item("x.c", "a/", "Trailing", ZELVAR_RUNTIME_UI_TOGGLE),
  };
  d = o.desc(mixed, 5);
  Model m(zelvar_runtime_ui_create(&d));
  // The null path comes before "a" in the array, so "Settings" is the first section. "a//b" and
  // "a/" start with a good segment but add nothing to section "a", as its page with the single row
  // "Fine" shows.
  EXPECT_EQ(sections(m.ui), (std::vector<std::string>{"Settings", "a"}));
  zelvar_runtime_ui_enter_section(m.ui, 1);
  EXPECT_EQ(page(m.ui), (std::vector<std::string>{"Fine"}));
  zelvar_runtime_ui_enter_section(m.ui, 0);
  EXPECT_EQ(page(m.ui), (std::vector<std::string>{"No path"}));
  // The item lookups match paths literally: "Settings" holds no null path.
  EXPECT_EQ(zelvar_runtime_ui_section_item_count(m.ui, 0), 0u);
  EXPECT_EQ(zelvar_runtime_ui_section_item_count(m.ui, 1), 1u);
  EXPECT_STREQ(zelvar_runtime_ui_section_item(m.ui, 1, 0)->label, "Fine");
  // Section 1 holds one item, so index 1 is just past its end, and section 9 doesn't exist. Both
  // give null, which callers have to check before they read the item.
  EXPECT_EQ(zelvar_runtime_ui_section_item(m.ui, 1, 1), nullptr);
  EXPECT_EQ(zelvar_runtime_ui_section_item(m.ui, 9, 0), nullptr);
}

TEST(RuntimeUiModel, CreationNeedsItems) {
  Owner o;
  EXPECT_EQ(zelvar_runtime_ui_create(nullptr), nullptr);
  // A null array is refused even with a count of 3, and further down a real array is refused with
  // a count of 0: either one alone is enough.
  ZelvarRuntimeUiDesc d = o.desc(nullptr, 3);
  EXPECT_EQ(zelvar_runtime_ui_create(&d), nullptr);
  const ZelvarRuntimeUiItem one[] = {item("a.a", "A", "A", ZELVAR_RUNTIME_UI_TOGGLE)};
  d = o.desc(one, 0);
  EXPECT_EQ(zelvar_runtime_ui_create(&d), nullptr);
}

// The path has a section and nine folders below it. Every page on the way has a single row, the
// next folder, so row 0 leads down each time until the depth of 8 is reached.
TEST(RuntimeUiModel, NinthFolderLevelIsRefused) {
  Owner o;
  const ZelvarRuntimeUiItem items[] = {
      item("s.a", "S/f1/f2/f3/f4/f5/f6/f7/f8/f9", "Bottom", ZELVAR_RUNTIME_UI_TOGGLE)};
  const ZelvarRuntimeUiDesc d = o.desc(items, 1);
  Model m(zelvar_runtime_ui_create(&d));
  zelvar_runtime_ui_enter_section(m.ui, 0);
  for (int depth = 1; depth <= 8; ++depth)
    ASSERT_EQ(zelvar_runtime_ui_enter_folder(m.ui, 0), 1) << depth;
  EXPECT_STREQ(m.ui->folder, "f1/f2/f3/f4/f5/f6/f7/f8");
  EXPECT_EQ(zelvar_runtime_ui_enter_folder(m.ui, 0), 0);
  // Accept on the ninth folder is refused as well.
  zelvar_runtime_ui_adjust_current(m.ui, 1, 1, 0);
  EXPECT_EQ(m.ui->folder_depth, 8u);
  // An item row is no folder.
  EXPECT_EQ(page(m.ui), (std::vector<std::string>{"[f9]"}));
}

// Table test of one step on each kind of value. The first four kinds move by delta and the toggle
// flips; what is stored, saved and shown in the status must agree in each case.
TEST(RuntimeUiModel, AdjustingValues) {
  static const int values[] = {0, 1, 2};
  static const char* const labels[] = {"Zero", "One", "Two"};
  ZelvarRuntimeUiItem valued = item("v.c", "V", "Valued", ZELVAR_RUNTIME_UI_CHOICE, 0, 2);
  valued.choices = labels;
  valued.choice_count = 3;
  valued.choice_values = values;
  // Without a list of choices the number of values comes from the range: 5 - 3 + 1 = 3.
  ZelvarRuntimeUiItem plain = item("v.p", "V", "Plain", ZELVAR_RUNTIME_UI_CHOICE, 3, 5);
  const ZelvarRuntimeUiItem range = item("v.r", "V", "Range", ZELVAR_RUNTIME_UI_RANGE, 0, 10, 4);
  const ZelvarRuntimeUiItem zero_step = item("v.z", "V", "Zero step", ZELVAR_RUNTIME_UI_RANGE, 0, 10, 0);
  const ZelvarRuntimeUiItem toggle = item("v.t", "V", "Toggle", ZELVAR_RUNTIME_UI_TOGGLE);
  const ZelvarRuntimeUiItem items[] = {valued, plain, range, zero_step, toggle};
  // The start value goes straight into the owner, so it may lie outside the item's list. Worked
  // steps: valued 5 counts as index 0, and one step left wraps to index 2; plain 5 gives 3 + (2 +
  // 3 + 1) % 3 = 3; range 8 + 4 = 12 is cut to 10, and 2 - 4 = -2 is raised to 0.
  struct Case {
    size_t row;
    int start;
    int delta, accept, repeat;
    int expected;  // value after the step
    bool stored;   // set was called
  } cases[] = {
      {0, 5, +1, 0, 0, 1, true},   // a value not in the list counts as index 0
      {0, 5, -1, 0, 0, 2, true},
      {0, 2, +1, 0, 1, 0, true},   // choices honour repeats and wrap
      {1, 5, +1, 0, 0, 3, true},   // min + (value - min + n + 1) % n
      {1, 3, -1, 0, 0, 5, true},
      {1, 4, +1, 1, 0, 5, true},   // accept steps forward
      {2, 8, +1, 0, 0, 10, true},  // raised to max
      {2, 10, +1, 0, 0, 10, false},  // at max: no set
      {2, 2, -1, 0, 1, 0, true},   // repeats step ranges too
      {3, 5, +1, 0, 0, 6, true},   // a step below 1 counts as 1
      {4, 0, -1, 0, 0, 1, true},   // left, right and accept all flip a toggle
      {4, 1, +1, 1, 0, 0, true},
      {4, 0, +1, 0, 1, 0, false},  // a toggle ignores a repeat
  };
  for (const Case& c : cases) {
    // A new owner and menu per case keep the counts of sets and saves, and the status, free of
    // traces from the case before.
    Owner o;
    const ZelvarRuntimeUiDesc d = o.desc(items, 5);
    Model m(zelvar_runtime_ui_create(&d));
    zelvar_runtime_ui_enter_section(m.ui, 0);
    // All items lie directly in section "V", so the page row and the index into items are the same
    // number. An item in a folder would break that, and the id below would belong to another row.
    m.ui->row = c.row;
    const std::string id = items[c.row].id;
    o.values[id] = c.start;
    zelvar_runtime_ui_adjust_current(m.ui, c.delta, c.accept, c.repeat);
    EXPECT_EQ(o.values[id], c.expected) << id << " from " << c.start;
    // A step that changes nothing, such as a range already at its maximum, must not reach the
    // owner: no set, no save and no "Saved".
    EXPECT_EQ(o.sets.size(), c.stored ? 1u : 0u) << id << " from " << c.start;
    EXPECT_EQ(o.saved, c.stored ? 1 : 0);
    EXPECT_STREQ(m.ui->status, c.stored ? "Saved" : "");
    EXPECT_EQ(m.ui->status_frames, c.stored ? 90u : 0u);
  }
}

TEST(RuntimeUiModel, DisabledItemsAndFailingCallbacksChangeNothing) {
  Owner o;
  const ZelvarRuntimeUiItem items[] = {item("v.r", "V", "Range", ZELVAR_RUNTIME_UI_RANGE, 0, 10)};
  ZelvarRuntimeUiDesc d = o.desc(items, 1);
  Model m(zelvar_runtime_ui_create(&d));
  zelvar_runtime_ui_enter_section(m.ui, 0);
  o.disabled.insert("v.r");
  zelvar_runtime_ui_adjust_current(m.ui, 1, 1, 0);
  EXPECT_TRUE(o.sets.empty());
  // One obstacle is lifted before the next is set up, so that each check has a single cause. The
  // same goes for the row, which returns to 0 before the section is made invalid.
  o.disabled.clear();
  o.failing.insert("v.r");
  zelvar_runtime_ui_adjust_current(m.ui, 1, 1, 0);
  EXPECT_TRUE(o.sets.empty());
  // A row past the end, or no section, is refused.
  o.failing.clear();
  m.ui->row = 5;
  zelvar_runtime_ui_adjust_current(m.ui, 1, 1, 0);
  m.ui->row = 0;
  m.ui->section = 7;
  zelvar_runtime_ui_adjust_current(m.ui, 1, 1, 0);
  EXPECT_TRUE(o.sets.empty());
}

TEST(RuntimeUiModel, ActionWithPromptRunsOnTheSecondAccept) {
  Owner o;
  const ZelvarRuntimeUiItem items[] = {
      item("system.quit", "System", "Quit", ZELVAR_RUNTIME_UI_ACTION),
      item("system.reset", "System", "Reset", ZELVAR_RUNTIME_UI_ACTION),
  };
  const ZelvarRuntimeUiDesc d = o.desc(items, 2);
  Model m(zelvar_runtime_ui_create(&d));
  ZelvarRuntimeUi* ui = m.ui;
  // Prompts are matched to items by index: entry 0 belongs to "Quit", entry 1 to "Reset". The
  // array therefore needs as many entries as there are items.
  ui->confirm_prompts = static_cast<const char**>(calloc(2, sizeof(const char*)));
  ui->confirm_prompts[0] = "Press again to quit";
  ui->confirm_prompts[1] = "Press again to reset";
  zelvar_runtime_ui_enter_section(ui, 0);

  // The first accept only arms the confirmation. Its prompt stays for 180 frames, twice as long as
  // "Done" or "Saved", since the player has to read it and press again in that time.
  zelvar_runtime_ui_adjust_current(ui, 1, 1, 0);
  EXPECT_TRUE(o.actions.empty());
  EXPECT_STREQ(ui->status, "Press again to quit");
  EXPECT_EQ(ui->status_frames, 180u);
  // Otherwise holding the button down would confirm by itself. The repeat doesn't disarm either:
  // the next fresh press runs the action.
  zelvar_runtime_ui_adjust_current(ui, 1, 1, 1);  // a repeat runs nothing
  EXPECT_TRUE(o.actions.empty());
  zelvar_runtime_ui_adjust_current(ui, 1, 1, 0);
  EXPECT_EQ(o.actions, (std::vector<std::string>{"system.quit"}));
  EXPECT_STREQ(ui->status, "Done");
  EXPECT_EQ(ui->status_frames, 90u);

  // A press on another item in between re-arms the confirmation for it.
  zelvar_runtime_ui_adjust_current(ui, 1, 1, 0);
  ui->row = 1;
  zelvar_runtime_ui_adjust_current(ui, 1, 1, 0);
  EXPECT_STREQ(ui->status, "Press again to reset");
  ui->row = 0;
  zelvar_runtime_ui_adjust_current(ui, 1, 1, 0);
  // There is room for one pending item. Arming "Reset" replaced "Quit", so going back to "Quit"
  // asks again although it had been asked before.
  EXPECT_STREQ(ui->status, "Press again to quit");
  EXPECT_EQ(o.actions.size(), 1u);
  // The window is the prompt's display time.
  ui->status_frames = 0;
  // "Quit" is still the pending item here; the frame count of 0 alone turns this press into a new
  // question. It also arms the item again, so that the close below has something to drop.
  zelvar_runtime_ui_adjust_current(ui, 1, 1, 0);
  EXPECT_EQ(o.actions.size(), 1u);
  // Closing drops the pending confirmation and its status.
  zelvar_runtime_ui_close(ui);
  EXPECT_EQ(ui->pending_confirm, nullptr);
  EXPECT_STREQ(ui->status, "");
  // A null prompt asks generically.
  EXPECT_EQ(zelvar_runtime_ui_confirm(ui, &items[1], nullptr), 0);
  // The result tells the caller whether to go ahead: 0 when the question was just asked, 1 on the
  // second call for the same item. It works here on a closed menu.
  EXPECT_STREQ(ui->status, "Press again to confirm");
  EXPECT_EQ(zelvar_runtime_ui_confirm(ui, &items[1], nullptr), 1);
}

TEST(RuntimeUiModel, OpenCloseAndVisibility) {
  Owner o;
  const ZelvarRuntimeUiItem items[] = {
      item("a.a", "A", "A", ZELVAR_RUNTIME_UI_TOGGLE),
      item("b.b", "B/Sub", "B", ZELVAR_RUNTIME_UI_TOGGLE),
  };
  const ZelvarRuntimeUiDesc d = o.desc(items, 2);
  // A bare pointer and not a Model, because the test destroys the menu itself at the end and a
  // Model would destroy it a second time.
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create(&d);
  zelvar_runtime_ui_open(ui);
  zelvar_runtime_ui_enter_section(ui, 1);
  zelvar_runtime_ui_enter_folder(ui, 0);
  // Opening an open menu resets the view without a second notification.
  zelvar_runtime_ui_open(ui);
  EXPECT_EQ(o.visibility, (std::vector<int>{1}));
  EXPECT_EQ(ui->in_section, 0);
  EXPECT_EQ(ui->folder_depth, 0u);
  EXPECT_STREQ(ui->folder, "");
  EXPECT_EQ(ui->section, 1u);  // the current section stays
  zelvar_runtime_ui_close(ui);
  zelvar_runtime_ui_close(ui);
  // The second close adds no entry: the owner hears of changes, not of calls.
  EXPECT_EQ(o.visibility, (std::vector<int>{1, 0}));
  EXPECT_EQ(zelvar_runtime_ui_open_section(ui, "b"), 0);  // exact names only
  // This opens the closed menu and enters the section in one call, which adds the second 1 to the
  // owner's list. The 0 after it comes from the destroy.
  EXPECT_EQ(zelvar_runtime_ui_open_section(ui, "B"), 1);
  EXPECT_EQ(ui->in_section, 1);
  EXPECT_EQ(ui->section, 1u);
  EXPECT_EQ(zelvar_runtime_ui_is_open(ui), 1);
  // Destroying an open menu tells the owner it closed.
  zelvar_runtime_ui_destroy(ui);
  EXPECT_EQ(o.visibility, (std::vector<int>{1, 0, 1, 0}));
}

// The disabled set changes after creation and counts at the next entry into the section, so the
// rows are checked on entering and not once at the start. With row 0 disabled the selection starts
// on row 1.
TEST(RuntimeUiModel, SkippingDisabledRowsKeepsRowZeroWhenNoneQualifies) {
  Owner o;
  const ZelvarRuntimeUiItem items[] = {
      item("a.a", "A", "One", ZELVAR_RUNTIME_UI_TOGGLE),
      item("a.b", "A", "Two", ZELVAR_RUNTIME_UI_TOGGLE),
      item("a.c", "A", "Three", ZELVAR_RUNTIME_UI_TOGGLE),
  };
  ZelvarRuntimeUiDesc d = o.desc(items, 3);
  d.nav_flags = ZELVAR_RUNTIME_UI_NAV_SKIP_DISABLED;
  Model m(zelvar_runtime_ui_create(&d));
  o.disabled = {"a.a"};
  zelvar_runtime_ui_enter_section(m.ui, 0);
  EXPECT_EQ(m.ui->row, 1u);
  o.disabled = {"a.a", "a.b", "a.c"};
  zelvar_runtime_ui_enter_section(m.ui, 0);
  EXPECT_EQ(m.ui->row, 0u);
}

TEST(RuntimeUiModel, ValueTextsAndViewRows) {
  // The values differ from the item's range of 0 to 1 on purpose: a value is looked up in this
  // list, and its position picks the label. 20 is at position 1, "Twenty"; 15 is not in the list
  // and reads "?".
  static const int values[] = {10, 20};
  static const char* const labels[] = {"Ten", "Twenty"};
  static const char* const plain_labels[] = {"Low", "High"};
  ZelvarRuntimeUiItem valued = item("v.v", "V", "Valued", ZELVAR_RUNTIME_UI_CHOICE, 0, 1);
  valued.choices = labels;
  valued.choice_count = 2;
  valued.choice_values = values;
  // Here the label's index is value - min: 6 - 5 = 1 gives "High". 4 and 7 would fall before and
  // after the two labels, so they have to read "?" and never index the array.
  ZelvarRuntimeUiItem plain = item("v.p", "V", "Plain", ZELVAR_RUNTIME_UI_CHOICE, 5, 6);
  plain.choices = plain_labels;  // a count of 0 means max - min + 1 labels
  const ZelvarRuntimeUiItem items[] = {
      item("v.t", "V", "Toggle", ZELVAR_RUNTIME_UI_TOGGLE), valued, plain,
      item("v.r", "V", "Range", ZELVAR_RUNTIME_UI_RANGE, -5, 5),
      item("v.a", "V", "Action", ZELVAR_RUNTIME_UI_ACTION),
      item("v.x", "V", "Text", ZELVAR_RUNTIME_UI_TEXT),
      item("v.f", "V/Folder", "Inside", ZELVAR_RUNTIME_UI_TOGGLE),
  };
  Owner o;
  const ZelvarRuntimeUiDesc d = o.desc(items, 7);
  Model m(zelvar_runtime_ui_create(&d));
  // A toggle holding 7 must read "On", which a comparison with 1 would miss.
  struct Case {
    const char* id;
    int value;
    const char* text;
  } cases[] = {
      {"v.t", 0, "Off"},  {"v.t", 7, "On"},   {"v.v", 20, "Twenty"}, {"v.v", 15, "?"},
      {"v.p", 6, "High"}, {"v.p", 4, "?"},    {"v.p", 7, "?"},       {"v.r", -3, "-3"},
      {"v.a", 0, ">"},
  };
  for (const Case& c : cases) {
    o.values[c.id] = c.value;
    const ZelvarRuntimeUiItem* it = nullptr;
    for (const auto& x : items)
      if (std::strcmp(x.id, c.id) == 0) it = &x;
    char out[96];
    zelvar_runtime_ui_item_value(m.ui, it, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.id << " " << c.value;
  }
  // The value stored for the range is still there, but the read now fails, and the text has to say
  // so with the same "?" as an unknown choice.
  o.failing.insert("v.r");
  char out[96];
  zelvar_runtime_ui_item_value(m.ui, &items[3], out, sizeof out);
  EXPECT_STREQ(out, "?");
  o.texts["v.x"] = "Player One";
  zelvar_runtime_ui_item_value(m.ui, &items[5], out, sizeof out);
  EXPECT_STREQ(out, "Player One");

  // The view: the section list, then the page's rows.
  EXPECT_EQ(zelvar_runtime_ui_view_row_count(m.ui), 1u);
  ZelvarRuntimeUiRow row;
  // Outside a section the rows are sections. They have no item behind them, so code using a row
  // must test its item pointer first; folder rows further down are the same.
  ASSERT_EQ(zelvar_runtime_ui_view_row(m.ui, 0, &row), 1);
  EXPECT_STREQ(row.label, "V");
  EXPECT_EQ(row.item, nullptr);
  EXPECT_EQ(zelvar_runtime_ui_view_row(m.ui, 1, &row), 0);
  zelvar_runtime_ui_enter_section(m.ui, 0);
  // Six items and one folder entry. The folder's label comes without the brackets that the page
  // helper's texts have.
  EXPECT_EQ(zelvar_runtime_ui_view_row_count(m.ui), 7u);
  ASSERT_EQ(zelvar_runtime_ui_view_row(m.ui, 6, &row), 1);
  EXPECT_STREQ(row.label, "Folder");
  EXPECT_EQ(row.item, nullptr);
  o.disabled.insert("v.x");
  ASSERT_EQ(zelvar_runtime_ui_view_row(m.ui, 5, &row), 1);
  // The row points into the caller's own array, not at a copy, so the items have to live as long
  // as the menu does.
  EXPECT_EQ(row.item, &items[5]);
  EXPECT_STREQ(row.label, "Text");
  EXPECT_STREQ(row.value, "Player One");
  // The state is read when the row is asked for: the item was disabled after the section was
  // entered. A disabled row still carries its label and value.
  EXPECT_EQ(row.enabled, 0);
  m.ui->row = 3;
  EXPECT_EQ(zelvar_runtime_ui_view_selected_row(m.ui), 3u);
}

TEST(RuntimeUiModel, TextEditingCommitsThroughTheOwner) {
  Owner o;
  const ZelvarRuntimeUiItem items[] = {item("net.name", "Net", "Name", ZELVAR_RUNTIME_UI_TEXT)};
  const ZelvarRuntimeUiDesc d = o.desc(items, 1);
  Model m(zelvar_runtime_ui_create(&d));
  o.texts["net.name"] = "Old";
  zelvar_runtime_ui_open(m.ui);
  zelvar_runtime_ui_enter_section(m.ui, 0);
  // Accept on a text item starts editing instead of stepping a value, and the edit buffer begins
  // with the owner's current text.
  zelvar_runtime_ui_adjust_current(m.ui, 1, 1, 0);
  EXPECT_EQ(zelvar_runtime_ui_wants_text_input(m.ui), 1);
  EXPECT_STREQ(m.ui->text_buf, "Old");
  EXPECT_EQ(zelvar_runtime_ui_commit_text(m.ui, &items[0], "New"), 1);
  EXPECT_EQ(o.texts["net.name"], "New");
  EXPECT_STREQ(m.ui->status, "Saved");
  EXPECT_EQ(o.saved, 1);
  // A null text is refused, unlike a null status, which clears.
  EXPECT_EQ(zelvar_runtime_ui_commit_text(m.ui, &items[0], nullptr), 0);
  // Closing ends editing.
  zelvar_runtime_ui_close(m.ui);
  EXPECT_EQ(m.ui->text_editing, 0);
  // A failing reader gives an empty text.
  o.failing.insert("net.name");
  // Filled beforehand to show that a failed read empties the buffer and doesn't leave old text in
  // it.
  char buf[8] = "junk";
  zelvar_runtime_ui_current_text(m.ui, &items[0], buf, sizeof buf);
  EXPECT_STREQ(buf, "");
}

TEST(RuntimeUiModel, StatusToastAndBackdrop) {
  Owner o;
  const ZelvarRuntimeUiItem items[] = {item("a.a", "A", "A", ZELVAR_RUNTIME_UI_TOGGLE)};
  const ZelvarRuntimeUiDesc d = o.desc(items, 1);
  Model m(zelvar_runtime_ui_create(&d));
  ZelvarRuntimeUi* ui = m.ui;
  EXPECT_FLOAT_EQ(ui->dim, 150.0f / 255.0f);
  EXPECT_FLOAT_EQ(ui->opacity, 1.0f);
  // A status of 60 characters is kept whole; a longer one is cut to 159
  // bytes, before a character that would not fit whole.
  zelvar_runtime_ui_set_status(ui, std::string(60, 'x').c_str());
  EXPECT_EQ(std::strlen(ui->status), 60u);
  // 158 bytes and a three-byte character make 161. Byte 159 would be the first third of that
  // character, so the cut moves back to 158 and the status stays valid UTF-8.
  zelvar_runtime_ui_set_status(ui, (std::string(158, 'x') + "\xE2\x80\xA6").c_str());
  EXPECT_EQ(std::string(ui->status), std::string(158, 'x'));
  EXPECT_EQ(ui->status_frames, 180u);
  zelvar_runtime_ui_set_status(ui, nullptr);
  EXPECT_EQ(ui->status_frames, 0u);
  EXPECT_EQ(zelvar_runtime_ui_toast_visible(ui), 0);
  // One of the two texts is enough to show the toast, and a null title counts as none. With both
  // empty it is hidden.
  zelvar_runtime_ui_set_toast(ui, nullptr, "Body");
  EXPECT_EQ(zelvar_runtime_ui_toast_visible(ui), 1);
  zelvar_runtime_ui_set_toast(ui, "", "");
  EXPECT_EQ(zelvar_runtime_ui_toast_visible(ui), 0);
  // Both values are clamped to 0 to 1, each on its own side here.
  zelvar_runtime_ui_set_backdrop(ui, 1.5f, -2.0f);
  EXPECT_EQ(ui->dim, 1.0f);
  EXPECT_EQ(ui->opacity, 0.0f);
}

// A caller whose menu was never created can use these calls without a check: the ones with a
// result give 0.
TEST(RuntimeUiModel, NullModelIsANoOp) {
  EXPECT_EQ(zelvar_runtime_ui_is_open(nullptr), 0);
  zelvar_runtime_ui_open(nullptr);
  zelvar_runtime_ui_close(nullptr);
  zelvar_runtime_ui_destroy(nullptr);
  zelvar_runtime_ui_adjust_current(nullptr, 1, 1, 0);
  EXPECT_EQ(zelvar_runtime_ui_open_section(nullptr, "A"), 0);
  EXPECT_EQ(zelvar_runtime_ui_page_entry_count(nullptr), 0u);
  EXPECT_EQ(zelvar_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
  EXPECT_EQ(zelvar_runtime_ui_handle_pointer(nullptr, 640, 480, 1, 1, 1), 0);
  // Also the two value reads, which would otherwise need a valid model.
  int v = 5;
  EXPECT_EQ(zelvar_runtime_ui_item_enabled(nullptr, nullptr), 0);
  EXPECT_EQ(zelvar_runtime_ui_current_value(nullptr, nullptr, &v), 0);
  // Filled beforehand, as a caller may print the title without checking anything: it must come
  // back as an empty string.
  char title[8] = "x";
  zelvar_runtime_ui_page_title(nullptr, title, sizeof title);
  EXPECT_STREQ(title, "");
}

}  // namespace

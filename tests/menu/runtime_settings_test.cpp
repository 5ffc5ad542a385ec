// The standard settings menu built from a feature bit set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/menu_test_util.h"
#include "menu/zelvar_runtime_ui.h"

using menu_test::item;
using menu_test::Owner;

namespace {

// Checks the menu that zelvar_runtime_ui_create_standard builds from a feature bit mask, optional
// extra items, and a few limits and labels. standard() fills a description whose placeholder array
// is static, so a pointer to it stays valid after the return. Each test adjusts that description,
// creates a menu and reads its items, sections and prompts back, or drives it with input and looks
// at what the Owner recorded. The Owner is declared ahead of the menu in each test and the menu is
// destroyed by hand, so the Owner outlives it.
ZelvarRuntimeUiStandardDesc standard(Owner* o, uint64_t features) {
  ZelvarRuntimeUiStandardDesc d{};
  static const ZelvarRuntimeUiItem none[] = {item("x.x", "X", "X", ZELVAR_RUNTIME_UI_TOGGLE)};
  d.base = o->desc(none, 1);  // ignored: the builder makes its own items
  d.base.title = "Game";
  d.features = features;
  return d;
}

// Copies the names into strings, so they compare by content and stay valid after the menu is
// destroyed.
std::vector<std::string> sections(const ZelvarRuntimeUi* ui) {
  std::vector<std::string> out;
  for (size_t i = 0; i < ui->section_count; ++i) out.push_back(ui->sections[i]);
  return out;
}

// Linear search by id. The result points into the menu's own item array, so it must not be used
// after the menu is destroyed; an unknown id gives null.
const ZelvarRuntimeUiItem* find(const ZelvarRuntimeUi* ui, const std::string& id) {
  for (size_t i = 0; i < ui->desc.item_count; ++i)
    if (id == ui->desc.items[i].id) return &ui->desc.items[i];
  return nullptr;
}

TEST(StandardMenu, NoEntriesMeansNoMenu) {
  Owner o;
  ZelvarRuntimeUiStandardDesc d = standard(&o, 0);
  EXPECT_EQ(zelvar_runtime_ui_create_standard(&d), nullptr);
  EXPECT_EQ(zelvar_runtime_ui_create_standard(nullptr), nullptr);
  d.features = 1ull << 40;  // a bit without an entry makes nothing
  EXPECT_EQ(zelvar_runtime_ui_create_standard(&d), nullptr);
  const ZelvarRuntimeUiItem extras[] = {item("net.a", "Net", "A", ZELVAR_RUNTIME_UI_TOGGLE),
                                        item("net.b", "Net", "B", ZELVAR_RUNTIME_UI_TOGGLE)};
  // Clears bit 40 again, so the two extras alone must be enough to get a menu.
  d.features = 0;
  d.extra_items = extras;
  d.extra_count = 2;
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->desc.item_count, 2u);
  // Both extras name the section "Net", so two items make one section.
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Net"}));
  // With no item that asks for confirmation there is no prompt array at all, so code must test the
  // array before indexing it.
  EXPECT_EQ(ui->confirm_prompts, nullptr);
  zelvar_runtime_ui_destroy(ui);
}

TEST(StandardMenu, ViewModeChoices) {
  struct Case {
    // A mask: 2 adds the fixed 16:9 choice and 4 the adaptive one, while "Native" is present even
    // for 0.
    uint32_t view_modes;
    std::vector<std::string> labels;
  } cases[] = {
      {0, {"Native"}},
      {2, {"Native", "16:9 fixed"}},
      {4, {"Native", "Adaptive"}},
      {6, {"Native", "16:9 fixed", "Adaptive"}},
  };
  for (const Case& c : cases) {
    Owner o;
    ZelvarRuntimeUiStandardDesc d = standard(&o, 1ull << 2);
    d.view_modes = c.view_modes;
    ZelvarRuntimeUi* ui = zelvar_runtime_ui_create_standard(&d);
    const ZelvarRuntimeUiItem* it = find(ui, "display.view_mode");
    ASSERT_NE(it, nullptr);
    std::vector<std::string> labels;
    for (size_t i = 0; i < it->choice_count; ++i) labels.push_back(it->choices[i]);
    EXPECT_EQ(labels, c.labels);
    // A choice's value is not its position. With mask 4 the last choice is at index 1, yet its
    // value must be 2.
    EXPECT_EQ(it->choice_values[it->choice_count - 1], c.view_modes & 4 ? 2 : (c.view_modes & 2 ? 1 : 0));
    // The limits stay 0 to 2 for each mask, even when "Native" is the sole choice.
    EXPECT_EQ(it->min, 0);
    EXPECT_EQ(it->max, 2);
    zelvar_runtime_ui_destroy(ui);
  }
  Owner o;
  ZelvarRuntimeUiStandardDesc d = standard(&o, 1ull << 2);
  // Both optional modes are on, which puts the adaptive choice at index 2.
  d.view_modes = 6;
  d.native_label = "4:3";
  d.adaptive_label = "Window";
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create_standard(&d);
  const ZelvarRuntimeUiItem* it = find(ui, "display.view_mode");
  EXPECT_STREQ(it->choices[0], "4:3");
  EXPECT_STREQ(it->choices[2], "Window");
  zelvar_runtime_ui_destroy(ui);
}

TEST(StandardMenu, EveryEntryInItsOrder) {
  Owner o;
  // Sets bits 0 to 21. These 22 bits give 23 standard entries, because bit 19 adds both menu_dim
  // and menu_opacity.
  ZelvarRuntimeUiStandardDesc d = standard(&o, (1ull << 22) - 1);
  // One extra joins a standard section and the other brings a new one; both must come after the
  // standard entries.
  const ZelvarRuntimeUiItem extras[] = {item("system.extra", "System", "Extra", ZELVAR_RUNTIME_UI_TOGGLE),
                                        item("net.name", "Online", "Name", ZELVAR_RUNTIME_UI_TEXT)};
  d.extra_items = extras;
  d.extra_count = 2;
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  std::vector<std::string> ids;
  for (size_t i = 0; i < ui->desc.item_count; ++i) ids.push_back(ui->desc.items[i].id);
  // List order is not bit order: the two entries of bit 19 stand before system.resume and
  // system.quit, which come from bits 12 and 18.
  EXPECT_EQ(ids, (std::vector<std::string>{
                     "display.fullscreen", "display.window_scale", "display.view_mode",
                     "display.widescreen_hud", "display.menu_dim", "display.menu_opacity",
                     "graphics.integer_scale", "graphics.linear_filter", "graphics.texture_filter",
                     "graphics.fmv_filter", "graphics.resolution_scale", "graphics.color_correction",
                     "graphics.lcd_ghosting", "audio.enabled", "audio.volume", "system.resume",
                     "system.state_slot", "system.save_state", "system.load_state",
                     "system.pause_in_menu", "system.reset", "system.return_to_launcher",
                     "system.quit", "system.extra", "net.name"}));
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display", "Graphics", "Audio", "System", "Online"}));
  // Maxima of 0 give the defaults.
  struct Range {
    const char* id;
    int min, max, step;
  } ranges[] = {{"display.window_scale", 1, 8, 1}, {"graphics.resolution_scale", 1, 8, 1},
                {"system.state_slot", 1, 10, 1},   {"audio.volume", 0, 100, 5},
                {"display.menu_dim", 0, 100, 10}};
  for (const Range& r : ranges) {
    const ZelvarRuntimeUiItem* it = find(ui, r.id);
    EXPECT_EQ(it->kind, ZELVAR_RUNTIME_UI_RANGE) << r.id;
    EXPECT_EQ(it->min, r.min) << r.id;
    EXPECT_EQ(it->max, r.max) << r.id;
    EXPECT_EQ(it->step, r.step) << r.id;
  }
  const ZelvarRuntimeUiItem* fmv = find(ui, "graphics.fmv_filter");
  EXPECT_EQ(fmv->choice_count, 4u);
  EXPECT_STREQ(fmv->choices[3], "Bicubic");
  EXPECT_STREQ(find(ui, "display.fullscreen")->description, "Choose windowed or fullscreen output.");
  // Prompts only for the two that close the game.
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const std::string id = ui->desc.items[i].id;
    // The prompts run parallel to the items, one pointer per item, with null for an entry that
    // acts at once.
    const char* p = ui->confirm_prompts[i];
    if (id == "system.quit")
      EXPECT_STREQ(p, "Press again to quit");
    else if (id == "system.return_to_launcher")
      EXPECT_STREQ(p, "Press again for the launcher");
    else
      EXPECT_EQ(p, nullptr) << id;
  }
  zelvar_runtime_ui_destroy(ui);

  // The same description is used again; nonzero maxima now replace the defaults of 8 and 10.
  d.window_scale_max = 3;
  d.state_slot_max = 99;
  ui = zelvar_runtime_ui_create_standard(&d);
  EXPECT_EQ(find(ui, "display.window_scale")->max, 3);
  EXPECT_EQ(find(ui, "system.state_slot")->max, 99);
  zelvar_runtime_ui_destroy(ui);
}

TEST(StandardMenu, QuitAsksTwice) {
  Owner o;
  // These bits give system.resume and system.quit, so Resume is row 0 and Quit row 1 of the System
  // section.
  ZelvarRuntimeUiStandardDesc d = standard(&o, (1ull << 12) | (1ull << 18));
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create_standard(&d);
  zelvar_runtime_ui_open_section(ui, "System");
  ui->row = 1;
  zelvar_runtime_ui_handle_input(ui, ZELVAR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_STREQ(ui->status, "Press again to quit");
  // The first press only shows the prompt; the action must not have reached the owner yet.
  EXPECT_TRUE(o.actions.empty());
  zelvar_runtime_ui_handle_input(ui, ZELVAR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_EQ(o.actions, (std::vector<std::string>{"system.quit"}));
  // Resume has no prompt.
  ui->row = 0;
  zelvar_runtime_ui_handle_input(ui, ZELVAR_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
  EXPECT_EQ(o.actions.back(), "system.resume");
  zelvar_runtime_ui_destroy(ui);
}

TEST(StandardMenu, DimmingAndOpacityAlone) {
  Owner o;
  ZelvarRuntimeUiStandardDesc d = standard(&o, 1ull << 19);
  ZelvarRuntimeUi* ui = zelvar_runtime_ui_create_standard(&d);
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(sections(ui), (std::vector<std::string>{"Display"}));
  zelvar_runtime_ui_enter_section(ui, 0);
  EXPECT_EQ(menu_test::page(ui), (std::vector<std::string>{"Game dimming", "Menu opacity"}));
  // Neither entry is a choice, so the menu holds no label array of its own.
  EXPECT_EQ(ui->owned_choice_labels, nullptr);
  zelvar_runtime_ui_destroy(ui);
}

}  // namespace

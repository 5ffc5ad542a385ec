// What the host's game description puts on the launcher's screens: the
// pad-type row of a game that fixes its pad type or lets the player choose,
// the Credits button and page, the setup's generate heading, the box art
// and the save panel's place on the dashboard.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "launcher/imgui_screen.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// A PlayStation game of `players` players described as the program
// describes it: input sources offered, the pad type fixed or not.
std::unique_ptr<LauncherModel> psx_game(bool pad_type_chosen, int fixed_mode, int players = 1,
                                        const std::function<void(ZelvarLauncherCGameInfo*)>& more = nullptr) {
  ZelvarLauncherCGameInfo info{};
  info.title = "Marrowhelm";
  info.platform_name = "PLAYSTATION";
  info.player_count = players;
  info.input_sources_offered = 1;
  info.pad_modes_offered = pad_type_chosen ? 1 : 0;
  info.default_pad_mode = fixed_mode;
  if (more) more(&info);
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &info, nullptr);
  return m;
}

// The pad-type drop-down sits under "Type"; the one under the pointer after
// hovering the text `label` on the drop-down tells whether it is enabled.
bool drop_down_disabled(ImGuiScreen& screen, const char* label, const std::function<void()>& body) {
  ImVec2 at;
  EXPECT_TRUE(screen.find(label, &at)) << label;
  screen.hover(at, body);
  return screen.hovered_disabled();
}

TEST(PadType, AGameThatFixesThePadTypeShowsItInADropDownThatCannotOpen) {
  // Fixed to the digital pad: every seat has it, the row still shows the
  // type beside the input, and the player cannot change it.
  auto m = psx_game(false, 2);
  EXPECT_EQ(m->pad_mode_selectable, 0);
  for (int p = 0; p < 8; ++p) EXPECT_EQ(m->settings.pad_mode[p], 2) << p;
  ImGuiScreen screen;
  const auto panel = [&] { panel_controller_draw(m.get(), screen.theme()); };
  screen.frames(3, panel);
  EXPECT_TRUE(screen.shown("Type"));
  EXPECT_TRUE(screen.shown("Input"));
  EXPECT_TRUE(drop_down_disabled(screen, "D-Pad", panel));
  PadModeOpt opts[9];
  ASSERT_EQ(pad_mode_options(m.get(), opts), 1);
  EXPECT_EQ(opts[0].mode, 2);
  launcher_model_set_pad_mode(m.get(), 0, 1);
  EXPECT_EQ(m->settings.pad_mode[0], 2) << "a fixed type is not changed";
}

TEST(PadType, AGameThatLetsThePlayerChooseOffersItsTypes) {
  auto m = psx_game(true, 2);
  EXPECT_EQ(m->pad_mode_selectable, 1);
  EXPECT_EQ(m->settings.pad_mode[0], 1) << "the PlayStation's one listed type";
  // A keyboard player: the drop-down is enabled and offers Auto.
  launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
  ImGuiScreen screen;
  const auto panel = [&] { panel_controller_draw(m.get(), screen.theme()); };
  screen.frames(3, panel);
  EXPECT_TRUE(screen.shown("Type"));
  EXPECT_FALSE(drop_down_disabled(screen, "Auto", panel));
}

TEST(PadType, WithoutInputSourcesOnlyTheInputRowShows) {
  auto m = psx_game(true, 1, 1, [](ZelvarLauncherCGameInfo* info) { info->input_sources_offered = 0; });
  ImGuiScreen screen;
  const auto panel = [&] { panel_controller_draw(m.get(), screen.theme()); };
  screen.frames(3, panel);
  EXPECT_TRUE(screen.shown("Input"));
  EXPECT_FALSE(screen.shown("Type"));
}

// The dashboard's header: a Credits button only when the host gives
// credits, last in the row; its page shows them, else says they are missing.
TEST(Credits, TheHostsCreditsGiveTheButtonAndThePage) {
  const char* text = "Programming: the Marrowhelm team.";
  for (const char* credits : {static_cast<const char*>(nullptr), "", text}) {
    auto m = psx_game(true, 1, 1, [&](ZelvarLauncherCGameInfo* info) { info->credits_text = credits; });
    ImGuiScreen screen;
    const auto ui = [&] { draw_ui(m.get(), screen.theme(), 1100); };
    screen.frames(3, ui);
    const bool offered = credits && *credits;
    EXPECT_EQ(screen.shown("Credits"), offered) << (credits ? credits : "(null)");
    if (!offered) continue;
    ImVec2 settings, button;
    ASSERT_TRUE(screen.find("Settings", &settings));
    ASSERT_TRUE(screen.find("Credits", &button));
    EXPECT_GT(button.x, settings.x) << "after Settings";
    launcher_model_set_view(m.get(), 6);  // what the button does
    screen.frames(2, ui);
    EXPECT_TRUE(screen.shown(text));
    EXPECT_FALSE(screen.shown("Credits have not been supplied for this title."));
  }
  // Reached without credits (a script's view), the page says so.
  auto m = psx_game(true, 1);
  launcher_model_set_view(m.get(), 6);
  ImGuiScreen screen;
  screen.frames(3, [&] { draw_ui(m.get(), screen.theme(), 1100); });
  EXPECT_TRUE(screen.shown("Credits have not been supplied for this title."));
}

// The setup wizard's generate step: the host's heading after the step
// number, else the built-in one.
TEST(SetupWizard, TheGenerateStepTakesTheHostsHeading) {
  struct Case {
    const char* heading;
    int bios_choice;
    const char* shown;
  } cases[] = {{nullptr, 1, "3. Generate from disc"},
               {"", 0, "2. Generate from disc"},
               {"Build the game", 1, "3. Build the game"},
               {"Build the game", 0, "2. Build the game"}};
  for (const Case& c : cases) {
    auto m = psx_game(true, 1, 1, [&](ZelvarLauncherCGameInfo* info) {
      info->setup_host_attached = 1;
      info->setup_required = 1;
      info->setup_forced = 1;  // sources missing: the generate step shows
      info->generate_offered = 1;
      info->generate = [](const char*, char*, size_t, char*, size_t, ZelvarLauncherCProgressFn, void*) { return 0; };
      info->generate_heading = c.heading;
      info->bios_choice_offered = c.bios_choice;
    });
    m->toolchain_step = 1;
    ImGuiScreen screen;
    screen.frames(3, [&] { draw_setup_wizard_modal(m.get(), screen.theme()); });
    EXPECT_TRUE(screen.shown(c.shown)) << c.shown;
  }
}

// The save panel is the dashboard's under a memory-card profile whatever
// slot count the game names; under a battery-save profile it follows the
// game's battery save; without a profile there is none.
TEST(Panels, TheSavePanelFollowsTheProfilesSaveKind) {
  const LauncherPanel* save = launcher_panel_find("save");
  ASSERT_NE(save, nullptr);
  auto m = std::make_unique<LauncherModel>();
  EXPECT_EQ(launcher_panel_available(save, m.get()), 0);
  m->profile = &kSystemProfilePsx;
  for (int slots : {0, 1, 2}) {
    m->memcard_slots = slots;
    EXPECT_EQ(launcher_panel_available(save, m.get()), 1) << slots;
  }
  m->profile = &kSystemProfileSnes;
  m->native_save_offered = 0;
  EXPECT_EQ(launcher_panel_available(save, m.get()), 0);
  m->native_save_offered = 1;
  EXPECT_EQ(launcher_panel_available(save, m.get()), 1);
}

TEST(GameDescription, TheHostsTextsReachTheModel) {
  auto m = psx_game(true, 1, 1, [](ZelvarLauncherCGameInfo* info) {
    info->boxart_path = "/art/front.png";
    info->credits_text = "Thanks";
    info->generate_heading = "Build";  // a setup text: dropped without a setup host
  });
  EXPECT_STREQ(m->boxart_path, "/art/front.png");
  EXPECT_STREQ(m->credits_text, "Thanks");
  EXPECT_EQ(m->generate_heading, nullptr);
}

}  // namespace

namespace {

// A store that could not load two packages: the Mods view lists them above
// the features, under a header that counts them, each name then its error.
struct BrokenStore {
  static int count(void*) { return 2; }
  static int get(void*, int i, ZelvarLauncherCModScanError* out) {
    if (i < 0 || i > 1) return 0;
    std::snprintf(out->name, sizeof out->name, "%s", i ? "Second Pack" : "First Pack");
    std::snprintf(out->error, sizeof out->error, "%s", i ? "manifest.toml: no id" : "manifest.toml: bad version");
    return 1;
  }
  static int one(void*) { return 1; }
};

TEST(ModsView, PackagesTheStoreCouldNotLoadAreListedFirst) {
  ZelvarLauncherCModProvider provider{};
  provider.slots[kZelvarModSlotScanErrorCount] = reinterpret_cast<void*>(&BrokenStore::count);
  provider.slots[kZelvarModSlotScanError] = reinterpret_cast<void*>(&BrokenStore::get);
  auto m = psx_game(true, 1, 1, [&](ZelvarLauncherCGameInfo* info) { info->mod_provider = &provider; });
  launcher_model_set_view(m.get(), 4);
  ImGuiScreen screen;
  const auto ui = [&] { draw_ui(m.get(), screen.theme(), 1100); };
  screen.frames(3, ui);
  EXPECT_TRUE(screen.shown("2 mod packages could not be loaded"));
  EXPECT_TRUE(screen.shown("These are not installed. Fix the manifest and restart, or run: kestmod validate <path>"));
  ImVec2 first, second, error;
  ASSERT_TRUE(screen.find("First Pack", &first));
  ASSERT_TRUE(screen.find("Second Pack", &second));
  ASSERT_TRUE(screen.find("manifest.toml: bad version", &error));
  EXPECT_LT(first.y, error.y);
  EXPECT_LT(error.y, second.y);
  provider.slots[kZelvarModSlotScanErrorCount] = reinterpret_cast<void*>(&BrokenStore::one);
  screen.frames(2, ui);
  EXPECT_TRUE(screen.shown("1 mod package could not be loaded"));
  // A store without the list shows none.
  provider.slots[kZelvarModSlotScanErrorCount] = nullptr;
  screen.frames(2, ui);
  EXPECT_FALSE(screen.shown("First Pack"));
}

}  // namespace

// The menu host's input sink: the menu hotkeys toggle the provider, a hotkey
// shared with a quick-state key only warns, and nothing toggles while the
// save-state menu is open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/wiring/core_links.h"
#include "host/session/host_hooks.h"
#include "input/host_keymap.h"
#include "menu/host_osd.h"
#include "menu/psx_host_menu.h"
#include "menu/psx_savestate_menu.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"
#include "sdl/testing/psx_sdl_virtual_pads.h"

namespace {

int s_open = 0, s_events = 0;
int p_attach(void*, void*, void*, const PsxMenuHost*) { return 1; }
int p_event(void*, const void*) {
  ++s_events;
  return 1;
}
int p_is_open(void*) { return s_open; }
void p_set_open(void*, int open) { s_open = open; }
const PsxMenuProvider kProvider = {2, "sink", nullptr, p_attach, p_event, p_is_open, p_set_open, nullptr, nullptr};

constexpr int kScF1 = 58, kScF10 = 67;
constexpr int32_t kF1 = 0x4000003A, kF10 = 0x40000043;

// Pushes one key press and offers the polled event to the sink.
int press(int scancode, int32_t keycode, uint16_t mod = 0) {
  psx_sdl_test_flush_events();
  EXPECT_TRUE(psx_sdl_push_key(true, scancode, keycode, mod, 0));
  PsxSdlEvent raw;
  while (psx_sdl_poll_event(&raw)) {
    PsxSdlInputEvent e;
    psx_sdl_input_event(raw.raw, &e);
    if (e.kind == PSX_SDL_INPUT_KEY_DOWN) return psx_host_input_sink_dispatch(raw.raw);
  }
  ADD_FAILURE() << "no key event";
  return -1;
}

struct Sink : testing::Test {
  void SetUp() override {
    // With a display, the real video driver (other tests of this program
    // open OpenGL windows); without one, the display-less driver.
    if (std::getenv("DISPLAY")) psx_sdl_init_video();
    ASSERT_TRUE(psx_sdl_test_init());
    psx_menu_host_reset_for_tests();
    host_install_menu_links();
    host_keymap_load(nullptr);
    s_open = s_events = 0;
    ASSERT_EQ(psx_menu_host_attach_provider(&kProvider, 0, nullptr, nullptr), 1);
    host_osd_forget_last_message();
  }
  void TearDown() override {
    if (savestate_menu_open()) savestate_menu_close();
    psx_menu_host_reset_for_tests();
  }
};

TEST_F(Sink, MenuKeysToggleAndOtherKeysGoToTheProvider) {
  EXPECT_EQ(press(kScF1, kF1), 1);
  EXPECT_EQ(s_open, 1);
  EXPECT_EQ(press(kScF10, kF10), 1) << "OpenLauncher closes it again";
  EXPECT_EQ(s_open, 0);
  EXPECT_EQ(press(4, 'a'), 1);
  EXPECT_EQ(s_events, 1) << "other keys are forwarded";
}

TEST_F(Sink, NothingTogglesOverTheSaveStateMenu) {
  savestate_menu_toggle(0x40000040);
  ASSERT_TRUE(savestate_menu_open());
  EXPECT_EQ(press(kScF1, kF1), 1) << "consumed";
  EXPECT_EQ(s_open, 0) << "the provider stays closed";
}

TEST_F(Sink, AMenuKeySharedWithQuickSaveOnlyWarns) {
  char path[] = "/tmp/sink_keymapXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::fputs("[KeyMap]\nQuickSave = F1\n", f);
  std::fclose(f);
  host_keymap_load(path);
  std::remove(path);
  EXPECT_EQ(press(kScF1, kF1), 1);
  EXPECT_EQ(s_open, 0);
  EXPECT_STREQ(host_osd_last_message(), "Hotkey conflict: change the menu or quick-state binding in Settings");
}

}  // namespace

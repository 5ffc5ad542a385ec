// The hotkey map: config.ini's [KeyMap] over the defaults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "input/host_keymap.h"
#include "sdl/psx_sdl_input.h"

namespace {

// SDL keycodes of keys without a character are 0x40000000 plus the scancode: F5 is scancode 62, or
// 0x3E. Return has its character code, 13.
constexpr int32_t kF5 = 0x4000003E, kF1 = 0x4000003A, kF11 = 0x40000044, kReturn = 13;
constexpr uint16_t kLShift = 0x0001, kRCtrl = 0x0080, kLAlt = 0x0100;

// The keymap loads from a path, so the text goes through a temporary file. fclose must come before
// the load, because it flushes the buffered text and closes fd.
void load_text(const std::string& text) {
  char path[] = "/tmp/keymap_testXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  host_keymap_load(path);
  std::remove(path);
}

std::string label(int action) {
  char buf[64];
  return host_keymap_label(action, buf, sizeof buf);
}

bool matches(int action, int32_t key, uint16_t mod) { return host_keymap_match_event(action, key, 0, mod); }

TEST(Hotkeys, DefaultsAndTheirModifiers) {
  // A null path gives the defaults, dropping whatever map another test loaded.
  host_keymap_load(nullptr);
  EXPECT_TRUE(matches(kKeymapQuickSave, kF5, 0));
  EXPECT_TRUE(matches(kKeymapQuickLoad, kF5, kLShift));
  EXPECT_FALSE(matches(kKeymapQuickSave, kF5, kLShift)) << "Shift+F5 is QuickLoad only";
  EXPECT_FALSE(matches(kKeymapQuickLoad, kF5, 0));
  EXPECT_TRUE(matches(kKeymapOpenLauncher, 'l', kRCtrl)) << "either Ctrl key";
  EXPECT_TRUE(matches(kKeymapRuntimeMenu, kF1, 0x1000)) << "Num Lock is ignored";
  EXPECT_TRUE(matches(kKeymapFullscreen, kReturn, kLAlt));
  EXPECT_EQ(label(kKeymapSaveStateMenu), "F7");
  EXPECT_EQ(label(kKeymapOpenLauncher), "Ctrl+L");
}

TEST(Hotkeys, FileLines) {
  // The capture starts before the load because the warning about Foo is written while the file is
  // being read.
  testing::internal::CaptureStderr();
  load_text(
      "# comment\n"
      "QuickSave = F9\n"  // before any section: ignored
      "[keymap]\n"
      "QuickSave = None\n"
      "fullscreen = F11, Alt+Return, Ctrl+F, F2, F3\n"
      "Rewind = -\n"
      "Turbo = Foo\n"
      "CaptureMark = Shift+Alt+Ctrl+X\n"
      "[KeyMap2]\n"
      "RuntimeMenu = F12\n");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(matches(kKeymapQuickSave, kF5, 0)) << "None leaves QuickSave without its F5 default";
  EXPECT_FALSE(matches(kKeymapQuickSave, 0x40000042, 0));
  EXPECT_EQ(label(kKeymapQuickSave), "");
  EXPECT_TRUE(matches(kKeymapFullscreen, kF11, 0));
  // An action keeps four keys in file order, here F11, Alt+Return, Ctrl+F and F2. The lower-case
  // section and action names are accepted as well.
  EXPECT_TRUE(matches(kKeymapFullscreen, 0x4000003B, 0)) << "F2 is the fourth key";
  EXPECT_FALSE(matches(kKeymapFullscreen, 0x4000003C, 0)) << "F3, the fifth, is dropped";
  EXPECT_EQ(label(kKeymapRewind), "MINUS");
  // The label has a fixed modifier order, whatever order the file used.
  EXPECT_EQ(label(kKeymapCaptureMark), "Ctrl+Alt+Shift+X");
  EXPECT_NE(err.find("host_keymap: unknown key 'Foo'\n"), std::string::npos) << err;
  EXPECT_TRUE(matches(kKeymapTurbo, 9, 0) == false) << "an unknown key leaves the action without keys";
  EXPECT_TRUE(matches(kKeymapRuntimeMenu, kF1, 0)) << "KeyMap2 is another section";
}

TEST(Hotkeys, HeldKeysByScancode) {
  host_keymap_load(nullptr);
  // Indexed by scancode, not keycode, so F5 is entry 62 here rather than kF5. The modifiers are
  // passed separately and must fit the binding, as they must for events.
  uint8_t keys[512] = {};
  keys[62] = 1;  // F5
  EXPECT_TRUE(host_keymap_down(kKeymapQuickSave, keys, 0));
  EXPECT_FALSE(host_keymap_down(kKeymapQuickSave, keys, kLShift));
  EXPECT_FALSE(host_keymap_down(18, keys, 0));
}

}  // namespace

// The launcher model's console profiles: the PlayStation's and the other
// systems' buttons, pad modes, panels and disc patterns, and the profile a
// platform name selects.
#include "launcher/launcher_model.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "base/atomic_write.h"
#include "launcher/launcher_model_internal.h"

// ---- Profiles ----------------------------------------------------------------------------------

namespace {

// Builds constant descriptions of the supported consoles and finds one of them from a platform
// name. The cartridge systems share one constexpr helper and one twelve-button list, while the
// PlayStation entry is spelled out value by value. A row table pairs each profile with the labels
// that select it, and the lookup walks that table with a case-blind compare. The profiles point
// into static arrays and string literals, and the lookup hands out pointers to static profiles, so
// nothing here is allocated or freed.
const char* const kPsxButtons[24] = {"Up",          "Down",         "Left",          "Right",        "Triangle",
                                     "Circle",      "Cross",        "Square",        "L1",           "L2",
                                     "R1",          "R2",           "L3",            "R3",           "Start",
                                     "Select",      "L-Stick Up",   "L-Stick Down",  "L-Stick Left", "L-Stick Right",
                                     "R-Stick Up",  "R-Stick Down", "R-Stick Left",  "R-Stick Right"};
const char* const kClassicButtons[12] = {"Up", "Down", "Left", "Right", "A", "B",
                                         "X",  "Y",    "L",    "R",     "Start", "Select"};
const LauncherPadMode kPsxPadModes[1] = {{1, "Auto"}};
const char* const kPsxDiscPatterns[4] = {"*.cue", "*.bin", "*.car", "*.chd"};
// The profile takes the panel lists as bare pointers with no count beside them, so the closing -1
// has to stay last when a panel is added.
const int32_t kPanelsDashboardPsx[4] = {0, 1, 2, -1};
const int32_t kPanelsSettingsPsx[4] = {0, 1, 2, -1};
const int32_t kPanelsControllerCommon[3] = {0, 1, -1};

// The initialiser is positional, so its values must follow the field order of
// LauncherSystemProfile. `id` fills two fields, and the pointers are stored as given, which is why
// callers pass string literals.
constexpr LauncherSystemProfile rom_profile(const char* id, const char* label, int32_t players) {
  return LauncherSystemProfile{id,  label, id,      "ROM",   kClassicButtons, 12, {nullptr, nullptr, nullptr},
                               players, 0,  2,     nullptr, 0,  12,  0, nullptr, nullptr, nullptr, nullptr, 0,
                               nullptr, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, 0, {nullptr, nullptr}, 1};
}

}  // namespace

const LauncherSystemProfile kSystemProfilePsx = {
    "psx",   "PLAYSTATION", "psx", "Disc", kPsxButtons, 24, {"pad.tga", "pad_analog.tga", "pad_digital.tga"},
    8,       1,             2,     kPsxPadModes, 1, 24, 1, kPanelsDashboardPsx, kPanelsSettingsPsx,
    kPanelsControllerCommon, nullptr, 0, kPsxDiscPatterns, 4, "Select your PlayStation disc image",
    "brand_psx.tga", nullptr, 1, 2, 2, nullptr, 0, {nullptr, nullptr}, 2};
const LauncherSystemProfile kSystemProfileSnes = rom_profile("snes", "SUPER NINTENDO", 8);

namespace {

const LauncherSystemProfile kSystemProfileN64 = rom_profile("n64", "NINTENDO 64", 4);
const LauncherSystemProfile kSystemProfileGenesis = rom_profile("genesis", "SEGA GENESIS", 4);
const LauncherSystemProfile kSystemProfileGba = rom_profile("gba", "GAME BOY ADVANCE", 1);
const LauncherSystemProfile kSystemProfileNes = rom_profile("nes", "NINTENDO ENTERTAINMENT SYSTEM", 4);
const LauncherSystemProfile kSystemProfileGbc = rom_profile("gbc", "GAME BOY COLOR", 1);
const LauncherSystemProfile kSystemProfileGb = rom_profile("gb", "GAME BOY", 1);
const LauncherSystemProfile kSystemProfileNds = rom_profile("nds", "NINTENDO DS", 1);
const LauncherSystemProfile kSystemProfile_smsgg = rom_profile("smsgg", "MASTER SYSTEM", 2);
const LauncherSystemProfile kSystemProfile_vb = rom_profile("vb", "VIRTUAL BOY", 4);
// Starts from the ROM profile and overrides only the media fields, so the buttons and remaining
// values stay shared with the cartridge systems.
const LauncherSystemProfile kSystemProfileCdi = [] {
  LauncherSystemProfile p = rom_profile("cdi", "PHILIPS CD-I", 1);
  p.media_noun = "Disc";
  p.media_is_disc = 1;
  return p;
}();

// Label slots a row doesn't fill are null, and the lookup skips them. The NES row uses all four,
// so a fifth label needs a larger array.
struct ProfileRow {
  const LauncherSystemProfile* profile;
  const char* labels[4];
};
const ProfileRow kProfileRows[] = {
    {&kSystemProfilePsx, {"PLAYSTATION"}},
    {&kSystemProfileSnes, {"SUPER NINTENDO"}},
    {&kSystemProfileN64, {"NINTENDO 64"}},
    {&kSystemProfileGenesis, {"SEGA GENESIS", "GENESIS"}},
    {&kSystemProfileGba, {"GAME BOY ADVANCE"}},
    {&kSystemProfileNes, {"NINTENDO ENTERTAINMENT SYSTEM", "NINTENDO", "FAMICOM", "FAMICOM DISK SYSTEM"}},
    {&kSystemProfileGbc, {"GAME BOY COLOR"}},
    {&kSystemProfileGb, {"GAME BOY"}},
    {&kSystemProfileNds, {"NINTENDO DS"}},
    {&kSystemProfile_smsgg, {"MASTER SYSTEM"}},
    {&kSystemProfile_vb, {"VIRTUAL BOY"}},
    {&kSystemProfileCdi, {"PHILIPS CD-I"}},
};

}  // namespace

// Folds only ASCII A to Z, independent of locale. The loop stops at the shorter string's end and
// the last test compares what remains: "GAME BOY" against "GAME BOY COLOR" ends on a terminator
// versus a space and gives 0. A null on either side matches nothing, not even another null.
int lps_streq_ci(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return 0;
  }
  return *a == *b ? 1 : 0;
}

// Matches whole labels, not ids or prefixes: "Famicom" yields the NES profile, while "psx" or an
// unknown name yields null, which the caller has to handle.
const LauncherSystemProfile* launcher_profile_for_platform(const char* platform_name) {
  if (!platform_name) return nullptr;
  for (const ProfileRow& row : kProfileRows)
    for (const char* label : row.labels)
      if (label && lps_streq_ci(platform_name, label)) return row.profile;
  return nullptr;
}

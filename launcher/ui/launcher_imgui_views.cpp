// The bodies of the launcher's later screens (netplay, lobby, mods and
// their dialogs, the identity and save panels). They are not built yet:
// each draws nothing.
#include "launcher/ui/launcher_imgui.h"

int launcher_mod_screens_drawn() { return 0; }
void draw_mod_features(LauncherModel*, const LauncherTheme*) {}
void draw_mod_packages(LauncherModel*, const LauncherTheme*) {}
void panel_save_draw(LauncherModel*, const LauncherTheme*) {}

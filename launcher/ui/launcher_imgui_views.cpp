// The bodies of the launcher's later screens (netplay, lobby and their
// dialogs, the identity panel). They are not built yet: each draws nothing.
#include "launcher/ui/launcher_imgui.h"

void draw_netplay(LauncherModel*, const LauncherTheme*) {}
void draw_lobby(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_mode_page(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_player_modal(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_host_modal(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_direct_modal(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_automatch_modal(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_report_modal(LauncherModel*, const LauncherTheme*) {}
void panel_identity_draw(LauncherModel*, const LauncherTheme*) {}
const char* np_effective_name(const LauncherModel* m) { return m ? m->room_player_name : ""; }

// The bodies of the launcher's later screens (settings, controller
// configuration, netplay, lobby, mods, assist tools and their dialogs). They
// are not built yet: each draws nothing, and no capture takes an event.
#include "launcher/ui/launcher_imgui.h"

void draw_settings(LauncherModel*, const LauncherTheme*) {}
void draw_netplay(LauncherModel*, const LauncherTheme*) {}
void draw_lobby(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_mode_page(LauncherModel*, const LauncherTheme*) {}
void draw_assist_tools(LauncherModel*, const LauncherTheme*) {}
void draw_mod_features(LauncherModel*, const LauncherTheme*) {}
void draw_mod_packages(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_player_modal(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_host_modal(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_direct_modal(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_automatch_modal(LauncherModel*, const LauncherTheme*) {}
void draw_netplay_report_modal(LauncherModel*, const LauncherTheme*) {}
void panel_controller_draw(LauncherModel*, const LauncherTheme*) {}
void panel_identity_draw(LauncherModel*, const LauncherTheme*) {}
void panel_save_draw(LauncherModel*, const LauncherTheme*) {}
void panel_video_draw(LauncherModel*, const LauncherTheme*) {}
void panel_audio_draw(LauncherModel*, const LauncherTheme*) {}
void panel_input_draw(LauncherModel*, const LauncherTheme*) {}
void panel_system_draw(LauncherModel*, const LauncherTheme*) {}
void panel_hotkeys_draw(LauncherModel*, const LauncherTheme*) {}
void panel_controller_config_draw(LauncherModel*, const LauncherTheme*) {}
bool try_capture(LauncherModel*, const void*) { return false; }
const char* np_effective_name(const LauncherModel* m) { return m ? m->room_player_name : ""; }

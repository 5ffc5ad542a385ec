/*
 * Holds the one definition of each start-up global the header declares extern.
 */
#include "host/startup/startup_state.h"

StartupGameValues g_startup_game;
StartupPlayerValues g_startup_player;
int g_audio_spu_hq = 0;
int g_turbo_audio_sink_enabled = 0;
int g_turbo_audio_sink_config_enabled = 0;
std::string s_picker_game_name = "Kestralon";

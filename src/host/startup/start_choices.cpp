/*
 * Defines the process-wide start-up state, set to windowed, non-headless defaults.
 */
#include "host/startup/start_choices.h"

int g_main_argc = 0;
char** g_main_argv = nullptr;
int g_headless = 0;
int g_headless_opengl = 0;
int g_hidden_window = 0;
std::string g_active_config_path;
int g_fullscreen = 0;

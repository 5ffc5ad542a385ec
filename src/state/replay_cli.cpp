/*
 * Holds replay requests in globals that start empty or false.
 */
#include "state/replay_cli.h"

std::string g_replay_cli_path;
std::string g_replay_cli_verdict;
bool g_replay_cli_fast = false;
bool g_launcher_record_replay = false;

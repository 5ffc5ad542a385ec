#pragma once
// Replay requests of the command line, read when the replay session is armed.

#include <string>

extern std::string g_replay_cli_path;     // --replay
extern std::string g_replay_cli_verdict;  // --replay-verdict
extern bool g_replay_cli_fast;            // --replay-fast
// The launcher's record-replay choice for this run.
extern bool g_launcher_record_replay;

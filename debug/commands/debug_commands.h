#pragma once
// The debug server's command table and what the commands need of the host.

#include <cstdint>

// Host services the commands use; the host fills it (host_install_core_links).
// Any entry may be null: the command then answers as for a refused request.
struct DebugHostLink {
  int32_t (*pause_push)(const char* reason);
  void (*pause_pop)();
  int32_t (*pause_depth)();
  int (*present_shot_request)(const char* path);
  uint32_t (*present_shot_seq)();
  int (*present_shot_ok)();
};

// Installs the command table into the debug server and keeps the host link.
void debug_commands_install(const DebugHostLink* host);
const DebugHostLink& debug_host_link();

// The command names in lookup order (377 names) and how many there are.
extern const char* const kDebugCommandNames[];
extern const int kDebugCommandCount;

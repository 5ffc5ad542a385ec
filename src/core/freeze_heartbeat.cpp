// The freeze record's name and pause flag. The fatal dump file itself is not
// built yet: it writes nothing.
#include "core/freeze_heartbeat.h"

#include <cstring>

namespace {
char s_backend_name[32] = "psx-runtime";
int s_paused = 0;
}  // namespace

void freeze_heartbeat_start(const char* name) {
  if (!name || !*name) return;
  std::strncpy(s_backend_name, name, sizeof(s_backend_name) - 1);
  s_backend_name[sizeof(s_backend_name) - 1] = '\0';
}

const char* freeze_heartbeat_backend_name() { return s_backend_name; }

void freeze_heartbeat_set_paused(int paused) { s_paused = paused ? 1 : 0; }
int freeze_heartbeat_paused() { return s_paused; }

void freeze_heartbeat_fatal_dump(const char*) {}

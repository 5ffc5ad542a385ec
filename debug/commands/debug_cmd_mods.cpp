// Commands that mod plugins registered, run on a client's request.
#include <cstdio>
#include <cstring>

#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "mods/runtime/mod_services.h"

namespace {

// "name" (required, at most 63 characters) and "args" (at most 1023
// characters, empty when absent): the command's result (-1 when no plugin
// registered the name) and its reply text.
void handle_mod_cmd(int id, const char* request) {
  char name[256];
  if (!json_get_str(request, "name", name, sizeof name) || !name[0])
    return debug_server_send_error(id, "missing name");
  if (std::strlen(name) > 63) return debug_server_send_error(id, "name longer than 63 characters");
  static char args[2048];
  if (!json_get_str(request, "args", args, sizeof args)) args[0] = '\0';
  if (std::strlen(args) > 1023) return debug_server_send_error(id, "args longer than 1023 characters");
  static char reply[4096];
  const int result = psx_mod_run_command(name, args, reply, sizeof reply);
  static char escaped[4 * sizeof reply];
  json_escape_string(escaped, sizeof escaped, reply);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}", id, result, escaped);
}

}  // namespace

const DebugCommand kModCommands[] = {{"mod_cmd", handle_mod_cmd}, {nullptr, nullptr}};

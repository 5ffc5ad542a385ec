// Commands that mod plugins registered, run on a client's request.
#include <cstdio>
#include <cstring>

#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "mods/runtime/mod_services.h"

namespace {

// "name" (required, at most 63 characters) and "args" (at most 1023
// characters, empty when absent): the command's result and its reply text
// (at most 1023 bytes, escaped for JSON); a name no plugin registered is
// refused.
void handle_mod_cmd(int id, const char* request) {
  char name[256];
  if (!json_get_str(request, "name", name, sizeof name) || !name[0])
    return debug_server_send_error(id, "name required");
  if (std::strlen(name) > 63) return debug_server_send_error(id, "name longer than 63 characters");
  static char args[2048];
  if (!json_get_str(request, "args", args, sizeof args)) args[0] = '\0';
  if (std::strlen(args) > 1023) return debug_server_send_error(id, "args longer than 1023 characters");
  static char reply[1024];
  reply[0] = '\0';
  const int result = psx_mod_run_command(name, args, reply, sizeof reply);
  if (result == -1) return debug_server_send_error(id, "unknown mod command");
  reply[sizeof reply - 1] = '\0';
  // A line feed stays readable as \n; other control bytes are dropped.
  static char escaped[2048];
  size_t n = 0;
  for (const char* p = reply; *p && n < 2045; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      escaped[n++] = '\\';
      escaped[n++] = static_cast<char>(c);
    } else if (c == '\n') {
      escaped[n++] = '\\';
      escaped[n++] = 'n';
    } else if (c >= 0x20) {
      escaped[n++] = static_cast<char>(c);
    }
  }
  escaped[n] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"result\":%d,\"reply\":\"%s\"}", id, result, escaped);
}

}  // namespace

const DebugCommand kModCommands[] = {{"mod_cmd", handle_mod_cmd}, {nullptr, nullptr}};

// Asset replacement commands: run-time text translation (`xlate`) and FMV
// replacement (`fmv_hd`).
#include <cstdlib>

#include "assets/text_xlate.h"
#include "debug/commands/debug_families.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "render/gl/gl_renderer.h"

namespace {

// "sub" (at most 31 characters; "stats" when absent): the translation
// report of that sub-command, in a 1 MiB buffer.
void handle_xlate(int id, const char* request) {
  constexpr size_t kBytes = 1024 * 1024;
  char sub[32];
  const char* which = json_get_str(request, "sub", sub, sizeof sub) ? sub : nullptr;
  char* text = static_cast<char*>(std::malloc(kBytes));
  if (!text) return debug_server_send_error(id, "oom");
  text_xlate_debug_json(which, text, kBytes);
  text[kBytes - 1] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, text);
  std::free(text);
}

void handle_fmv_hd(int id, const char*) {
  char text[512];
  text[0] = '\0';
  gl_renderer_fmv_hd_debug_json(text, sizeof text);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, text);
}

}  // namespace

const DebugCommand kAssetCommands[] = {{"xlate", handle_xlate}, {"fmv_hd", handle_fmv_hd}, {nullptr, nullptr}};

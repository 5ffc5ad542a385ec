#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_set>

#include "launcher/host/launcher_text.h"

namespace {

// The trace writes each distinct text once per run: a frame draws the same
// words sixty times a second.
void trace(const char* text) {
  static int s_state = -1;
  static std::FILE* s_file = nullptr;
  static std::unordered_set<std::string> s_seen;
  if (s_state < 0) {
    const char* path = std::getenv("LNG_TEXT_TRACE");
    s_file = (path && *path) ? std::fopen(path, "a") : nullptr;
    s_state = s_file ? 1 : 0;
  }
  if (!s_state || !*text || !s_seen.insert(text).second) return;
  std::fprintf(s_file, "%s\n", text);
  std::fflush(s_file);
}

}  // namespace

const char* launcher_i18n_text(const char* text) {
  if (!text) return "";
  trace(text);
  return text;
}

const char* launcher_i18n_language() { return "en"; }

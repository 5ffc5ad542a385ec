// libFuzzer target: the emoji scan over any bytes (clusters lie inside the
// text, in order, and are never empty), and display text restores to the
// text it was made from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/ui/zelvar_emoji.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  size_t pos = 0, off = 0, len = 0;
  while (zelvar_emoji_scan(text, size, pos, &off, &len)) {
    if (off < pos || len == 0 || off + len > size) std::abort();
    char a, b;
    if (zelvar_emoji_flags_code(text + off, len, &a, &b) && (a < 'A' || a > 'Z' || b < 'A' || b > 'Z')) std::abort();
    pos = off + len;
  }
  // Display and restore work on NUL-terminated text of at most 1023 bytes.
  std::string s(text, size);
  s = s.substr(0, std::strlen(s.c_str()));
  if (s.size() > 1023) s.resize(1023);
  emoji_sprites_reset();
  emoji_set_px(16);  // sprites are made as the window makes them
  const std::string shown = emoji_display(s.c_str());
  if (shown.size() > s.size()) std::abort();
  char back[1024];
  emoji_restore(shown.c_str(), back);
  if (s != back) std::abort();
  return 0;
}

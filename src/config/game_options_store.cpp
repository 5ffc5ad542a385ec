// The store of persistent game options: the saved values of up to 32 guest
// RAM variables, read from the options file at start-up and written back at
// exit. Fixed arrays only: it runs from an exit handler.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_write.h"
#include "base/bounded_file.h"
#include "config/game_options.h"
#include "core/memory.h"

namespace {

// The options file holds one short line per option; anything much larger
// is not one of ours.
constexpr psx::BoundedFileKind kOptionsFile{"game options file", 64u * 1024u};
constexpr int kFormatVersion = 1;
// Lines are read in pieces of at most this many bytes less one.
constexpr size_t kLineBuffer = 256;

char g_path[kGameOptionsPathMax + 1];
int g_count = 0;
char g_name[kGameOptionsMax][kGameOptionNameMax + 1];
uint32_t g_addr[kGameOptionsMax];
uint8_t g_size[kGameOptionsMax];
int32_t g_vmin[kGameOptionsMax];
int32_t g_vmax[kGameOptionsMax];
int32_t g_loaded[kGameOptionsMax];
uint8_t g_loaded_valid[kGameOptionsMax];
int g_have_file = 0;
int g_dbg_fopen = 0;
int g_dbg_matched = 0;
int g_dbg_rejected = 0;
int g_dbg_ver_bad = 0;

void copy_cut(char* dst, size_t cap, const char* src) {
  const size_t n = strnlen(src, cap - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

uint32_t current_value(int i) {
  uint32_t v = 0;
  for (uint32_t b = 0; b < g_size[i]; ++b) v |= static_cast<uint32_t>(psx_read_byte(g_addr[i] + b) & 0xFFu) << (8 * b);
  return v;
}

// One piece of a line (as a 256-byte line buffer would take it).
// Returns false when reading must stop (a too-new format version).
bool take_piece(const std::string& piece, int& matched) {
  if (piece.empty() || piece[0] == '#' || piece[0] == '\r' || piece[0] == '\n') return true;
  const size_t eq = piece.find('=');
  if (eq == std::string::npos) return true;
  const std::string name = piece.substr(0, eq);
  const long long value = std::strtoll(piece.c_str() + eq + 1, nullptr, 0);
  if (name == "format_version") {
    if (value > kFormatVersion) {
      g_dbg_ver_bad = 1;
      return false;
    }
    return true;
  }
  for (int i = 0; i < g_count; ++i) {
    if (name != g_name[i]) continue;
    if (value < g_vmin[i] || value > g_vmax[i]) {
      ++g_dbg_rejected;
    } else {
      g_loaded[i] = static_cast<int32_t>(value);
      g_loaded_valid[i] = 1;
      ++matched;
    }
    break;
  }
  return true;
}

void load_saved_values() {
  std::string text;
  if (psx::read_bounded_file_status(g_path, kOptionsFile, &text, nullptr) != psx::BoundedRead::ok) return;
  g_dbg_fopen = 1;
  int matched = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - pos > kLineBuffer - 1) end = pos + kLineBuffer - 1;
    // A piece stops at a NUL as a C line buffer would.
    std::string piece = text.substr(pos, end - pos);
    piece.resize(std::strlen(piece.c_str()));
    pos = end;
    if (!take_piece(piece, matched)) return;
  }
  g_dbg_matched = matched;
  g_have_file = matched != 0 ? 1 : 0;
}

void json_text(std::string& out, const char* s, bool slashes) {
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (slashes && c == '\\') {
      out += '/';
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace

extern "C" {

void game_options_configure(const char* path, const uint32_t* addrs, const int32_t* sizes,
                            const char* const* names, const int32_t* mins, const int32_t* maxs, int count) {
  g_count = 0;
  if (path == nullptr || count <= 0) return;
  const int n = count < kGameOptionsMax ? count : kGameOptionsMax;
  copy_cut(g_path, sizeof g_path, path);
  for (int i = 0; i < n; ++i) {
    g_addr[i] = addrs[i];
    g_size[i] = sizes[i] == 2 ? 2 : 1;
    copy_cut(g_name[i], sizeof g_name[i], names && names[i] ? names[i] : "f");
    g_vmin[i] = mins ? mins[i] : INT32_MIN;
    g_vmax[i] = maxs ? maxs[i] : INT32_MAX;
    g_loaded_valid[i] = 0;
    g_loaded[i] = 0;
  }
  g_have_file = 0;
  g_count = n;
  g_dbg_fopen = g_dbg_matched = g_dbg_rejected = g_dbg_ver_bad = 0;
  load_saved_values();
}

int32_t psx_game_option_store(uint32_t addr, int32_t value) {
  if (!g_have_file) return value;
  for (int i = 0; i < g_count; ++i) {
    if ((g_addr[i] & 0x1FFFFFFFu) != (addr & 0x1FFFFFFFu)) continue;
    return g_loaded_valid[i] ? g_loaded[i] : value;
  }
  return value;
}

void game_options_save_now(void) {
  if (g_count == 0) return;
  uint32_t values[kGameOptionsMax];
  bool any = false;
  for (int i = 0; i < g_count; ++i) {
    values[i] = current_value(i);
    any = any || values[i] != 0;
  }
  if (!any && !g_have_file) return;
  std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
  char line[kGameOptionNameMax + 32];
  std::snprintf(line, sizeof line, "format_version=%d\n", kFormatVersion);
  text += line;
  for (int i = 0; i < g_count; ++i) {
    std::snprintf(line, sizeof line, "%s=%u\n", g_name[i], values[i]);
    text += line;
  }
  // It runs at exit, where no window is left: standard error says the
  // options were not kept, and the old file stays as it was.
  std::string why;
  if (!psx::atomic_write_file(g_path, text, &why)) {
    std::fprintf(stderr, "kestralon: game options not saved to %s: %s\n", g_path, why.c_str());
    std::fflush(stderr);
  }
}

int game_options_debug_json(char* out, int size) {
  std::string j;
  char num[160];
  std::snprintf(num, sizeof num,
                "{\"count\":%d,\"have_file\":%d,\"fopen\":%d,\"matched\":%d,\"rejected\":%d,\"version_rejected\":%d,"
                "\"format_version\":%d,\"path\":\"",
                g_count, g_have_file, g_dbg_fopen, g_dbg_matched, g_dbg_rejected, g_dbg_ver_bad, kFormatVersion);
  j += num;
  json_text(j, g_path, true);
  j += "\",\"fields\":[";
  for (int i = 0; i < g_count; ++i) {
    j += i ? ",{\"name\":\"" : "{\"name\":\"";
    json_text(j, g_name[i], false);
    std::snprintf(num, sizeof num, "\",\"addr\":\"0x%08X\",\"size\":%d,\"min\":%d,\"max\":%d,\"loaded\":%u,\"valid\":%d,\"cur\":%u}",
                  g_addr[i], g_size[i], g_vmin[i], g_vmax[i], static_cast<uint32_t>(g_loaded[i]), g_loaded_valid[i],
                  current_value(i));
    j += num;
  }
  j += "]}";
  if (out && size > 0) {
    const size_t n = j.size() < static_cast<size_t>(size) - 1 ? j.size() : static_cast<size_t>(size) - 1;
    std::memcpy(out, j.data(), n);
    out[n] = '\0';
  }
  return static_cast<int>(j.size());
}

}  // extern "C"

#pragma once
// An owner for runtime menu models in tests: values, texts and disabled items
// kept by item id, and a record of every callback.

#include <cctype>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "menu/launcher_theme.h"
#include "menu/menu_fonts.h"
#include "menu/zelvar_runtime_ui.h"

namespace menu_test {

struct Owner {
  std::map<std::string, int> values;
  std::map<std::string, std::string> texts;
  std::set<std::string> disabled;
  std::set<std::string> failing;  // get and get_text fail for these ids
  std::vector<std::string> sets;  // "id=value" for every set
  std::vector<std::string> actions;
  std::vector<int> visibility;
  int saved = 0;

  static std::string key(const ZelvarRuntimeUiItem* it) { return it && it->id ? it->id : ""; }
  static Owner* self(void* u) { return static_cast<Owner*>(u); }

  static int get(void* u, const ZelvarRuntimeUiItem* it, int* out) {
    Owner* o = self(u);
    if (o->failing.count(key(it))) return 0;
    *out = o->values[key(it)];
    return 1;
  }
  static int set(void* u, const ZelvarRuntimeUiItem* it, int v) {
    Owner* o = self(u);
    o->values[key(it)] = v;
    o->sets.push_back(key(it) + "=" + std::to_string(v));
    return 1;
  }
  static int action(void* u, const ZelvarRuntimeUiItem* it) {
    self(u)->actions.push_back(key(it));
    return 1;
  }
  static int enabled(void* u, const ZelvarRuntimeUiItem* it) {
    return self(u)->disabled.count(key(it)) ? 0 : 1;
  }
  static void on_saved(void* u) { ++self(u)->saved; }
  static void on_visibility(void* u, int open) { self(u)->visibility.push_back(open); }
  static int get_text(void* u, const ZelvarRuntimeUiItem* it, char* buf, size_t len) {
    Owner* o = self(u);
    if (o->failing.count(key(it))) return 0;
    const std::string& t = o->texts[key(it)];
    snprintf(buf, len, "%s", t.c_str());
    return 1;
  }
  static int set_text(void* u, const ZelvarRuntimeUiItem* it, const char* text) {
    self(u)->texts[key(it)] = text;
    return 1;
  }

  ZelvarRuntimeUiDesc desc(const ZelvarRuntimeUiItem* items, size_t count) {
    ZelvarRuntimeUiDesc d{};
    d.title = "Settings";
    d.items = items;
    d.item_count = count;
    d.user = this;
    d.get = get;
    d.set = set;
    d.action = action;
    d.enabled = enabled;
    d.saved = on_saved;
    d.visibility = on_visibility;
    d.get_text = get_text;
    d.set_text = set_text;
    d.theme = "psx";
    return d;
  }
};

inline ZelvarRuntimeUiItem item(const char* id, const char* section, const char* label,
                                uint32_t kind, int min = 0, int max = 1, int step = 1) {
  ZelvarRuntimeUiItem it{};
  it.id = id;
  it.section = section;
  it.label = label;
  it.kind = kind;
  it.min = min;
  it.max = max;
  it.step = step;
  return it;
}

// The entries of the current page: item labels, and folders as "[name]".
inline std::vector<std::string> page(const ZelvarRuntimeUi* ui) {
  std::vector<std::string> out;
  const size_t n = zelvar_runtime_ui_page_entry_count(ui);
  for (size_t i = 0; i < n; ++i) {
    char name[96];
    const ZelvarRuntimeUiItem* it = zelvar_runtime_ui_page_entry(ui, i, name, sizeof name);
    out.push_back(it ? std::string(it->label) : "[" + std::string(name) + "]");
  }
  return out;
}

// ---- Reading a software-drawn menu back ----

// The 5 x 7 glyph at (x, y), scale S, in colour `c` (0xAARRGGBB), as the
// font's word, and as its character (capitals): ' ' for an empty cell, '?'
// for the substitute, '#' for a shape the printable characters do not hold.
inline uint64_t read_glyph(const uint32_t* px, int w, int h, int x, int y, int S, uint32_t c) {
  uint64_t word = 0;
  for (int r = 0; r < 7; ++r)
    for (int col = 0; col < 5; ++col) {
      const int xx = x + col * S, yy = y + r * S;
      if (xx >= 0 && xx < w && yy >= 0 && yy < h && px[static_cast<size_t>(yy) * w + xx] == c)
        word |= uint64_t{1} << (5 * r + 4 - col);
    }
  return word;
}
inline char read_cell(const uint32_t* px, int w, int h, int x, int y, int S, uint32_t c) {
  const uint64_t word = read_glyph(px, w, h, x, y, S, c);
  if (word == kZelvarFont5x7Substitute) return '?';
  for (int ch = 32; ch < 127; ++ch)
    if ((ch < 'a' || ch > 'z') && zelvar_font5x7_glyph(static_cast<unsigned char>(ch)) == word)
      return static_cast<char>(ch);
  return '#';
}

inline uint32_t theme_colour(LngColor LauncherTheme::*field) {
  LauncherTheme t;
  launcher_theme_by_name(&t, "psx");
  return 0xFF000000u | launcher_theme_rgb(t.*field);
}

// Upper case with every run of spaces read as one and no spaces at the ends.
inline std::string squeeze(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    if (ch == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The lines drawn in colour `c` below the footer rule (the lowest bar of the
// border colour across the panel's text width) of a menu drawn with layout
// L: each read from the panel's text margin, or, right-aligned, back from
// its right edge; squeezed.
inline std::vector<std::string> footer_lines(const uint32_t* px, int w, int h, const ZelvarRuntimeUiLayout& L,
                                             uint32_t c, bool right_aligned) {
  // The status at the menu's scale, the hint at its own.
  const int S = right_aligned || L.hint_scale < 1 ? L.scale : L.hint_scale;
  const int left = L.panel_x + L.pad, right = L.panel_x + L.panel_w - L.pad;
  const uint32_t border = theme_colour(&LauncherTheme::border);
  auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * w + x]; };
  int rule = -1;
  for (int y = 0; y < h; ++y)
    if (at(left, y) == border && at(right - 1, y) == border && at((left + right) / 2, y) == border) rule = y;
  std::vector<std::string> lines;
  if (rule < 0) return lines;
  const int cells = (right - left) / (6 * S);
  for (int y = rule + 1; y < L.panel_y + L.panel_h - S; ++y) {  // above the outline
    bool ink = false;
    for (int x = left; x < right && !ink; ++x) ink = at(x, y) == c;
    if (!ink) continue;
    std::string line;
    for (int k = 0; k < cells; ++k)
      line += read_cell(px, w, h, right_aligned ? right - 6 * S * (cells - k) : left + 6 * S * k, y, S, c);
    lines.push_back(squeeze(line));
    y += 7 * S - 1;
  }
  return lines;
}

}  // namespace menu_test

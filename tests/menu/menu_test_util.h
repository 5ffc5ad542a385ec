#pragma once
// An owner for runtime menu models in tests: values, texts and disabled items
// kept by item id, and a record of every callback.

#include <map>
#include <set>
#include <string>
#include <vector>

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

}  // namespace menu_test

#include "base/text_audit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace text_audit {
namespace {

constexpr float kTolerance = 0.5f;

Box intersect(const Box& a, const Box& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
bool empty(const Box& b) { return b.x1 - b.x0 <= kTolerance || b.y1 - b.y0 <= kTolerance; }
bool inside(const Box& inner, const Box& outer) {
  return inner.x0 >= outer.x0 - kTolerance && inner.y0 >= outer.y0 - kTolerance &&
         inner.x1 <= outer.x1 + kTolerance && inner.y1 <= outer.y1 + kTolerance;
}

}  // namespace

std::vector<Fault> check(const std::vector<Item>& items) {
  std::vector<Fault> out;
  std::vector<Box> shown(items.size());
  std::vector<bool> cut(items.size(), false);
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    shown[i] = intersect(it.rect, it.clip);
    if ((it.frame && !it.widget) || empty(shown[i])) continue;
    const bool wide = it.rect.x0 < it.clip.x0 - kTolerance || it.rect.x1 > it.clip.x1 + kTolerance;
    const bool tall = !it.scrolls && (it.rect.y0 < it.clip.y0 - kTolerance || it.rect.y1 > it.clip.y1 + kTolerance);
    if (it.elided || wide || tall) {
      out.push_back({it.elided ? "elided" : "clipped", &it, nullptr});
      cut[i] = true;
    }
  }
  for (size_t i = 0; i < items.size(); ++i) {
    const Item& a = items[i];
    if (a.frame || empty(shown[i])) continue;
    for (size_t j = 0; j < items.size(); ++j) {
      const Item& b = items[j];
      if (j == i || b.layer != a.layer || empty(shown[j]) || empty(intersect(shown[i], shown[j]))) continue;
      if (b.frame) {
        // A text on a frame (a label, a value in its field) shows inside it;
        // one that runs across its edge lies under a neighbour. A text cut by
        // its own box is already reported as cut.
        if (!cut[i] && !inside(shown[i], b.rect)) out.push_back({"overlap", &a, &b});
        continue;
      }
      if (j < i) continue;
      // The same words a pixel or two apart are a shadow or an outline.
      if (a.text == b.text && std::fabs(a.rect.x0 - b.rect.x0) <= 2 && std::fabs(a.rect.y0 - b.rect.y0) <= 2) continue;
      out.push_back({"overlap", &a, &b});
    }
  }
  return out;
}

namespace {

std::atomic<int> g_state{-1};
std::mutex g_mutex;
std::FILE* g_out = nullptr;
std::set<std::string> g_written;  // lines and fault keys already written
std::set<std::string> g_scenes;
// Per surface: frames closed, and per fault key (last frame seen, frames in a row).
struct Streaks {
  uint64_t frames = 0;
  std::map<std::string, std::pair<uint64_t, int>> runs;
};
std::map<std::string, Streaks> g_surfaces;
// Each surface's last closed frame: the texts and where they show.
std::map<std::string, std::vector<std::pair<std::string, Box>>> g_last;
// KESTRALON_TEXT_PLACES: the file that holds where the last frame of each
// surface showed its texts, and what it holds now (rewritten on a change).
std::string g_places;
std::map<std::string, std::string> g_places_shown;

thread_local std::vector<TextAuditFrame*> t_frames;

std::string box_text(const Box& b) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.0f,%.0f,%.0f,%.0f", b.x0, b.y0, b.x1, b.y1);
  return buf;
}

// One line of the file: line breaks and bars in texts become spaces.
std::string flat(const std::string& text) {
  std::string s = text;
  for (char& c : s)
    if (c == '\n' || c == '\r' || c == '|') c = ' ';
  return s;
}

void write_line(const std::string& line) {
  if (!g_out) return;
  std::fprintf(g_out, "%s\n", line.c_str());
  std::fflush(g_out);
}

// Replaces the places file whole (a reader never sees half a frame) when a
// surface's texts or their places changed: "<surface>\t<x0,y0,x1,y1>\t<text>"
// a line, the centre of a line's box being where a click on it lands.
void write_places(const std::string& surface, const std::vector<std::pair<std::string, Box>>& texts) {
  std::string block;
  for (const auto& [t, b] : texts) block += surface + "\t" + box_text(b) + "\t" + flat(t) + "\n";
  std::string& before = g_places_shown[surface];
  if (before == block) return;
  before = block;
  std::string all;
  for (const auto& [name, lines] : g_places_shown) all += lines;
  const std::string tmp = g_places + ".tmp";
  std::FILE* out = std::fopen(tmp.c_str(), "w");
  if (!out) return;
  const bool written = std::fwrite(all.data(), 1, all.size(), out) == all.size();
  if (std::fclose(out) == 0 && written) std::rename(tmp.c_str(), g_places.c_str());
  else std::remove(tmp.c_str());
}

}  // namespace

bool enabled() {
  const int s = g_state.load(std::memory_order_relaxed);
  if (s >= 0) return s == 1;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_state.load() < 0) {
    const char* path = std::getenv("KESTRALON_TEXT_AUDIT");
    g_out = (path && *path) ? std::fopen(path, "a") : nullptr;
    const char* places = std::getenv("KESTRALON_TEXT_PLACES");
    if (places && *places) g_places = places;
    g_state.store(g_out || !g_places.empty() ? 1 : 0);
  }
  return g_state.load() == 1;
}

}  // namespace text_audit

using text_audit::Item;

void text_audit_record() {
  text_audit::enabled();
  text_audit::g_state.store(1);
}

bool text_audit_locate(const char* surface, const char* text, int nth, float* x, float* y) {
  using namespace text_audit;
  if (!surface || !text) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  const auto it = g_last.find(surface);
  if (it == g_last.end()) return false;
  for (const auto& [t, b] : it->second)
    if (t == text && --nth <= 0) {
      if (x) *x = (b.x0 + b.x1) / 2;
      if (y) *y = (b.y0 + b.y1) / 2;
      return true;
    }
  return false;
}

void text_audit_begin(const char* surface, const void* key, int width, int height) {
  if (!text_audit::enabled()) return;
  auto* f = new TextAuditFrame;
  f->surface = surface ? surface : "";
  f->key = key;
  f->width = width;
  f->height = height;
  text_audit::t_frames.push_back(f);
}

void text_audit_scene(const char* part) {
  if (!text_audit::enabled() || text_audit::t_frames.empty() || !part || !*part) return;
  TextAuditFrame* f = text_audit::t_frames.back();
  if (!f->scene.empty()) f->scene += "/";
  f->scene += part;
}

void text_audit_note(const char* text, float x, float y, float w, float h, float cx0, float cy0, float cx1,
                     float cy1) {
  if (!text_audit::enabled() || text_audit::t_frames.empty() || !text || !*text) return;
  TextAuditFrame* f = text_audit::t_frames.back();
  Item item;
  item.text = text;
  item.rect = {x, y, x + w, y + h};
  item.clip = {cx0, cy0, cx1, cy1};
  item.layer = f;
  f->items.push_back(std::move(item));
}

TextAuditFrame* text_audit_frame(const void* key) {
  if (!key) return nullptr;
  for (auto it = text_audit::t_frames.rbegin(); it != text_audit::t_frames.rend(); ++it)
    if ((*it)->key == key) return *it;
  return nullptr;
}

void text_audit_end(int stable_frames) {
  using namespace text_audit;
  if (!enabled() || t_frames.empty()) return;
  TextAuditFrame* f = t_frames.back();
  t_frames.pop_back();
  // Without a file the texts are kept only for scripted clicks.
  const std::vector<Fault> faults = g_out ? check(f->items) : std::vector<Fault>{};
  char size[32];
  std::snprintf(size, sizeof size, "%dx%d", f->width, f->height);
  const std::string where = f->surface + " | " + size + " | " + (f->scene.empty() ? "-" : f->scene);
  std::lock_guard<std::mutex> lock(g_mutex);
  Streaks& s = g_surfaces[f->surface];
  const uint64_t frame = ++s.frames;
  auto& last = g_last[f->surface];
  last.clear();
  for (const Item& it : f->items) {
    if (it.frame) continue;
    const Box shown{std::max(it.rect.x0, it.clip.x0), std::max(it.rect.y0, it.clip.y0),
                    std::min(it.rect.x1, it.clip.x1), std::min(it.rect.y1, it.clip.y1)};
    if (shown.x1 > shown.x0 && shown.y1 > shown.y0) last.emplace_back(it.text, shown);
  }
  if (!g_places.empty()) write_places(f->surface, last);
  size_t texts = 0;
  for (const Item& it : f->items) texts += it.frame ? 0 : 1;
  if (texts > 0 && g_scenes.insert(where).second) write_line("SCENE " + where + " | " + std::to_string(texts) + " texts");
  // A widget is named by the first text drawn inside it.
  auto name_of = [&](const Item& it) -> std::string {
    if (!it.frame) return it.text;
    for (const Item& t : f->items)
      if (!t.frame && t.layer == it.layer && t.rect.x0 >= it.rect.x0 - 1 && t.rect.x1 <= it.rect.x1 + 1 &&
          t.rect.y0 >= it.rect.y0 - 1 && t.rect.y1 <= it.rect.y1 + 1)
        return "(widget) " + t.text;
    return "(widget)";
  };
  for (const Fault& fault : faults) {
    Item a = *fault.item;
    a.text = name_of(a);
    // The key leaves the positions out: a text that moves between frames is
    // the same fault.
    const std::string key = fault.kind + "|" + where + "|" + a.window + "|" + a.text + "|" +
                            (fault.other ? fault.other->text + (fault.other->frame ? "#frame" : "") : "");
    auto& run = s.runs[key];
    if (run.first == frame) continue;  // the same fault twice in a frame (a widget and its frame)
    run.second = run.first + 1 == frame ? run.second + 1 : 1;
    run.first = frame;
    if (run.second < stable_frames || !g_written.insert(key).second) continue;
    std::string line = "FAULT " + fault.kind + " | " + where + " | " + (a.window.empty() ? "-" : flat(a.window)) +
                       " | " + flat(a.text) + " | " + box_text(a.rect) + " | ";
    if (!fault.other)
      line += "clip " + box_text(a.clip);
    else if (fault.other->frame)
      line += "frame " + box_text(fault.other->rect);
    else
      line += flat(fault.other->text) + " " + box_text(fault.other->rect);
    write_line(line);
  }
  delete f;
}

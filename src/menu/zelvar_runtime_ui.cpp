// The runtime menu model: sections collected from the items' paths, pages
// enumerated on demand (no cache: menus hold tens of items), values read and
// written only through the owner's callbacks.
#include "menu/zelvar_runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "menu/menu_fonts.h"
#include "menu/zelvar_runtime_ui_internal.h"

namespace {

// Holds the menu's navigation state and turns it into rows, values and callback calls. Creation
// derives the section names from the item paths; page_walk() then decides which items and folders
// the current page shows, so counting, row lookup and input agree on row numbers. The position
// consists of section, folder, row and a stack of rows to return to, which the open, enter and
// leave functions keep in step. Input reaches zelvar_runtime_ui_adjust_current(), which reads a
// value, works out the next and writes it through the owner. Status text and a pending
// confirmation share one countdown.
constexpr uint32_t kStatusFrames = 180;
constexpr uint32_t kShortStatusFrames = 90;
constexpr size_t kMaxFolderPath = 191;

bool valid_section(const ZelvarRuntimeUi* ui) { return ui->section < ui->section_count; }

void set_status_for(ZelvarRuntimeUi* ui, const char* text, uint32_t frames) {
  zelvar_ui::copy_cut(ui->status, sizeof ui->status, text);
  ui->status_carry = 0.0f;
  // Any new status cancels a waiting confirmation, since its prompt is no longer the text on show.
  // Code that wants one pending must set it after this call.
  ui->pending_confirm = nullptr;
  ui->status_frames = ui->status[0] ? frames : 0;
}

// The item's path with null and empty read as "Settings".
const char* item_path(const ZelvarRuntimeUiItem& item) {
  return (item.section && item.section[0]) ? item.section : "Settings";
}

// The prefix of the current page: the section name, plus "/" and the folder.
size_t page_prefix(const ZelvarRuntimeUi* ui, char* out, size_t size) {
  int n;
  if (ui->folder[0])
    n = std::snprintf(out, size, "%s/%s", ui->sections[ui->section], ui->folder);
  else
    n = std::snprintf(out, size, "%s", ui->sections[ui->section]);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  // snprintf returns the length it wanted to write, so a prefix that was cut is reported at the
  // length really stored.
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

// The first path component below `prefix` of a path that lies under it, or
// null when the path is not strictly below it.
const char* below(const char* path, const char* prefix, size_t plen, size_t* comp_len) {
  // A match over plen characters proves the path is at least that long, so path[plen] can be read.
  if (std::strncmp(path, prefix, plen) != 0 || path[plen] != '/') return nullptr;
  const char* comp = path + plen + 1;
  const char* slash = std::strchr(comp, '/');
  *comp_len = slash ? static_cast<size_t>(slash - comp) : std::strlen(comp);
  // For "Display/Video/Advanced" below "Display" this is "Video" with length 5. The pointer leads
  // into the path itself and is not terminated there, so callers must go by comp_len.
  return comp;
}

}  // namespace

namespace zelvar_ui {

void copy_cut(char* dst, size_t size, const char* src) {
  if (!dst || size == 0) return;
  if (!src) src = "";
  const size_t n = menu_text_cut(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

bool path_valid(const char* path) {
  if (!path || !path[0]) return true;  // "Settings"
  const size_t n = std::strlen(path);
  // A leading, trailing or doubled slash would produce a section or folder with an empty name.
  return path[0] != '/' && path[n - 1] != '/' && !std::strstr(path, "//");
}

bool nav_skips_disabled(const ZelvarRuntimeUi* ui) {
  return (ui->desc.nav_flags & ZELVAR_RUNTIME_UI_NAV_SKIP_DISABLED) != 0;
}

// Goes through the items in array order and numbers each direct item and the first appearance of
// each folder. It returns the row count, or want + 1 as soon as the wanted row is found. Callers
// that only need the count pass the largest size_t and a null hit. The name in a hit points into
// an item's path, so it lasts as long as the items do.
size_t page_walk(const ZelvarRuntimeUi* ui, size_t want, PageHit* hit) {
  if (hit) *hit = PageHit{};
  if (!valid_section(ui)) return 0;
  char prefix[256];
  const size_t plen = page_prefix(ui, prefix, sizeof prefix);
  const ZelvarRuntimeUiItem* items = ui->desc.items;
  size_t counter = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* path = item_path(items[i]);
    if (!path_valid(path) || std::strncmp(path, prefix, plen) != 0) continue;
    const char* name = nullptr;
    size_t name_len = 0;
    // An exact match is an item of this page; a longer path can only contribute a folder row.
    if (path[plen] != 0) {
      name = below(path, prefix, plen, &name_len);
      if (!name) continue;  // "Display2" is not inside "Display"
      bool seen = false;
      // A folder stands where its first item stands. On page "Display", the paths "Display/Video"
      // and "Display/Video/Advanced" both yield "Video", so the second is skipped and one row
      // remains.
      for (size_t j = 0; j < i && !seen; ++j) {
        const char* other = item_path(items[j]);
        if (!path_valid(other)) continue;
        size_t olen = 0;
        const char* ocomp = below(other, prefix, plen, &olen);
        seen = ocomp && olen == name_len && std::strncmp(ocomp, name, name_len) == 0;
      }
      if (seen) continue;
    }
    if (counter == want && hit) {
      hit->found = true;
      hit->item = name ? nullptr : &items[i];
      hit->name = name;
      hit->name_len = name_len;
      return counter + 1;
    }
    ++counter;
  }
  return counter;
}

void select_first_row(ZelvarRuntimeUi* ui) {
  ui->row = 0;
  if (!valid_section(ui) || !nav_skips_disabled(ui)) return;
  const size_t n = page_walk(ui, static_cast<size_t>(-1), nullptr);
  // Folder rows count as selectable. When every row is a disabled item, the selection stays at 0.
  for (size_t k = 0; k < n; ++k) {
    PageHit hit;
    page_walk(ui, k, &hit);
    if (!hit.found) break;
    if (!hit.item || zelvar_runtime_ui_item_enabled(ui, hit.item)) {
      ui->row = k;
      return;
    }
  }
}

int enter_folder_at(ZelvarRuntimeUi* ui, size_t row) {
  PageHit hit;
  page_walk(ui, row, &hit);
  if (!hit.found || hit.item || hit.name_len == 0) return 0;
  const size_t cur = std::strlen(ui->folder);
  const size_t len = cur ? cur + 1 + hit.name_len : hit.name_len;
  // The length includes the joining slash: "Advanced" inside "Video" needs 5 + 1 + 8 = 14.
  // Refusing before anything is written leaves the navigation state as it was.
  if (len > kMaxFolderPath) return 0;
  char path[sizeof ui->folder];
  if (cur) {
    std::memcpy(path, ui->folder, cur);
    path[cur] = '/';
    std::memcpy(path + cur + 1, hit.name, hit.name_len);
  } else {
    std::memcpy(path, hit.name, hit.name_len);
  }
  path[len] = 0;
  // Remembers the row for zelvar_runtime_ui_leave_folder(). Callers must check folder_depth
  // against the maximum first, as this write relies on it.
  ui->folder_rows[ui->folder_depth] = row;
  ++ui->folder_depth;
  std::memcpy(ui->folder, path, len + 1);
  select_first_row(ui);
  return 1;
}

void enter_section_view(ZelvarRuntimeUi* ui) {
  ui->in_section = 1;
  ui->folder[0] = 0;
  ui->folder_depth = 0;
  select_first_row(ui);
}

void set_short_status(ZelvarRuntimeUi* ui, const char* text) {
  set_status_for(ui, text, kShortStatusFrames);
}

}  // namespace zelvar_ui

using namespace zelvar_ui;

// ---- Lifecycle ----

ZelvarRuntimeUi* zelvar_runtime_ui_create(const ZelvarRuntimeUiDesc* desc) {
  if (!desc || !desc->items || desc->item_count == 0) return nullptr;
  auto* ui = static_cast<ZelvarRuntimeUi*>(std::calloc(1, sizeof(ZelvarRuntimeUi)));
  if (!ui) return nullptr;
  // Only the struct is copied; the items and their strings must outlive the model.
  ui->desc = *desc;
  ui->dim = 150.0f / 255.0f;
  ui->opacity = 1.0f;
  ui->sections = static_cast<char**>(std::calloc(desc->item_count, sizeof(char*)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  // Sections are listed in order of first use, and "Display/Video" contributes only "Display". An
  // item adds at most one name, so item_count slots are enough.
  for (size_t i = 0; i < desc->item_count; ++i) {
    const char* path = item_path(desc->items[i]);
    if (!path_valid(path)) continue;
    const char* slash = std::strchr(path, '/');
    const size_t len = slash ? static_cast<size_t>(slash - path) : std::strlen(path);
    bool known = false;
    for (size_t s = 0; s < ui->section_count && !known; ++s)
      known = std::strlen(ui->sections[s]) == len && std::memcmp(ui->sections[s], path, len) == 0;
    if (known) continue;
    char* name = static_cast<char*>(std::malloc(len + 1));
    if (!name) continue;  // dropped, as the model cannot hold it
    std::memcpy(name, path, len);
    name[len] = 0;
    ui->sections[ui->section_count++] = name;
  }
  return ui;
}

void zelvar_runtime_ui_destroy(ZelvarRuntimeUi* ui) {
  if (!ui) return;
  // An owner that was told the menu opened is also told it is gone, before anything is freed.
  if (ui->open && ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
  for (size_t s = 0; s < ui->section_count; ++s) std::free(ui->sections[s]);
  std::free(ui->sections);
  // These start out null and are filled by the standard menu builder; free ignores those still
  // null.
  std::free(ui->owned_items);
  std::free(ui->owned_choice_labels);
  std::free(ui->owned_choice_values);
  std::free(ui->confirm_prompts);
  std::free(ui);
}

int zelvar_runtime_ui_is_open(const ZelvarRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

void zelvar_runtime_ui_open(ZelvarRuntimeUi* ui) {
  if (!ui) return;
  ui->folder[0] = 0;
  ui->in_section = 0;
  ui->row = 0;
  ui->folder_depth = 0;
  // Opening an open menu returns it to the section list without notifying the owner again.
  if (ui->open) return;
  ui->press_active = 0;
  ui->open = 1;
  if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
}

void zelvar_runtime_ui_close(ZelvarRuntimeUi* ui) {
  if (!ui) return;
  // Editing and a pending confirmation end even if the menu is already closed, as the open test
  // comes later.
  ui->text_editing = 0;
  // Only a confirmation prompt is wiped here; other status text keeps its remaining frames.
  if (ui->pending_confirm) {
    ui->status[0] = 0;
    ui->status_frames = 0;
    ui->status_carry = 0.0f;
    ui->pending_confirm = nullptr;
  }
  if (!ui->open) return;
  ui->folder[0] = 0;
  ui->open = 0;
  ui->in_section = 0;
  ui->press_active = 0;
  ui->folder_depth = 0;
  if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
}

// ---- Sections and folders ----

void zelvar_runtime_ui_enter_section(ZelvarRuntimeUi* ui, size_t index) {
  if (!ui || index >= ui->section_count) return;
  ui->section = index;
  enter_section_view(ui);
}

int zelvar_runtime_ui_open_section(ZelvarRuntimeUi* ui, const char* name) {
  if (!ui || !name) return 0;
  for (size_t s = 0; s < ui->section_count; ++s) {
    if (std::strcmp(ui->sections[s], name) != 0) continue;
    // Opening resets the position, so the section has to be entered afterwards.
    zelvar_runtime_ui_open(ui);
    zelvar_runtime_ui_enter_section(ui, s);
    return 1;
  }
  return 0;
}

void zelvar_runtime_ui_leave_section(ZelvarRuntimeUi* ui) {
  if (!ui) return;
  ui->in_section = 0;
  ui->row = 0;
  ui->folder[0] = 0;
  ui->folder_depth = 0;
}

int zelvar_runtime_ui_enter_folder(ZelvarRuntimeUi* ui, size_t row) {
  if (!ui || ui->folder_depth >= kZelvarRuntimeUiMaxFolderDepth) return 0;
  return enter_folder_at(ui, row);
}

int zelvar_runtime_ui_leave_folder(ZelvarRuntimeUi* ui) {
  if (!ui || !ui->folder[0]) return 0;
  // Drops the last component: "Video/Advanced" becomes "Video", and a lone "Video" becomes empty,
  // which is the section's top page.
  char* slash = std::strrchr(ui->folder, '/');
  if (slash)
    *slash = 0;
  else
    ui->folder[0] = 0;
  if (ui->folder_depth > 0) {
    --ui->folder_depth;
    // Returns to the folder row that was entered, not to the top of the page.
    ui->row = ui->folder_rows[ui->folder_depth];
  } else {
    ui->row = 0;
  }
  return 1;
}

void zelvar_runtime_ui_page_title(const ZelvarRuntimeUi* ui, char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!ui || !valid_section(ui)) return;
  char prefix[256];
  page_prefix(ui, prefix, sizeof prefix);
  size_t pos = 0;
  for (const char* p = prefix; *p; ++p) {
    // Keeps room for a three-byte separator and the terminator, so a title is cut slightly early
    // and a buffer under 5 bytes gets an empty one. "Display/Video" comes out as "Display >
    // Video".
    if (size - pos < 5) break;
    if (*p == '/') {
      std::memcpy(out + pos, " > ", 3);
      pos += 3;
    } else {
      out[pos++] = *p;
    }
  }
  out[pos] = 0;
}

size_t zelvar_runtime_ui_page_entry_count(const ZelvarRuntimeUi* ui) {
  return ui ? page_walk(ui, static_cast<size_t>(-1), nullptr) : 0;
}

// Null has two meanings: a folder if name was filled in, no such row if name is still empty.
// Callers that pass no name buffer cannot tell them apart.
const ZelvarRuntimeUiItem* zelvar_runtime_ui_page_entry(const ZelvarRuntimeUi* ui, size_t index,
                                                        char* name, size_t name_size) {
  if (name && name_size) name[0] = 0;
  if (!ui) return nullptr;
  PageHit hit;
  page_walk(ui, index, &hit);
  if (!hit.found) return nullptr;
  if (hit.item) return hit.item;
  if (name && name_size) {
    const size_t n = hit.name_len < name_size - 1 ? hit.name_len : name_size - 1;
    std::memcpy(name, hit.name, n);
    name[n] = 0;
  }
  return nullptr;
}

size_t zelvar_runtime_ui_section_item_count(const ZelvarRuntimeUi* ui, size_t section) {
  if (!ui || section >= ui->section_count) return 0;
  size_t n = 0;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* path = ui->desc.items[i].section ? ui->desc.items[i].section : "";
    // Only exact matches count, so items inside the section's folders are left out.
    if (std::strcmp(path, ui->sections[section]) == 0) ++n;
  }
  return n;
}

const ZelvarRuntimeUiItem* zelvar_runtime_ui_section_item(const ZelvarRuntimeUi* ui,
                                                          size_t section, size_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (size_t i = 0; i < ui->desc.item_count; ++i) {
    const char* path = ui->desc.items[i].section ? ui->desc.items[i].section : "";
    if (std::strcmp(path, ui->sections[section]) != 0) continue;
    if (n == 0) return &ui->desc.items[i];
    --n;
  }
  return nullptr;
}

// ---- Values ----

int zelvar_runtime_ui_item_enabled(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item) {
  if (!ui) return 0;
  // Without the callback, every item counts as enabled.
  if (!ui->desc.enabled) return 1;
  return ui->desc.enabled(ui->desc.user, item) ? 1 : 0;
}

int zelvar_runtime_ui_current_value(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                                    int* out) {
  if (!ui || !ui->desc.get || !out) return 0;
  return ui->desc.get(ui->desc.user, item, out) ? 1 : 0;
}

void zelvar_runtime_ui_current_text(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                                    char* buf, size_t len) {
  if (!buf || len == 0) return;
  buf[0] = 0;
  // A refused read may leave partial text behind, so it is discarded. The last byte is then zeroed
  // in case the owner filled the whole buffer.
  if (ui && ui->desc.get_text && !ui->desc.get_text(ui->desc.user, item, buf, len)) buf[0] = 0;
  buf[len - 1] = 0;
}

int zelvar_runtime_ui_commit_text(ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                                  const char* text) {
  if (!ui || !item || !text || !ui->desc.set_text) return 0;
  // A refused write ends here, so neither the status nor the saved callback reports it.
  if (!ui->desc.set_text(ui->desc.user, item, text)) return 0;
  set_short_status(ui, "Saved");
  if (ui->desc.saved) ui->desc.saved(ui->desc.user);
  return 1;
}

int zelvar_runtime_ui_wants_text_input(const ZelvarRuntimeUi* ui) {
  return ui && ui->open && ui->text_editing ? 1 : 0;
}

void zelvar_runtime_ui_item_value(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                                  char* out, size_t size) {
  if (!out || size == 0) return;
  out[0] = 0;
  if (!ui || !item) return;
  if (item->kind == ZELVAR_RUNTIME_UI_ACTION) return copy_cut(out, size, ">");
  if (item->kind == ZELVAR_RUNTIME_UI_TEXT) return zelvar_runtime_ui_current_text(ui, item, out, size);
  int v = 0;
  if (!zelvar_runtime_ui_current_value(ui, item, &v)) return copy_cut(out, size, "?");
  if (item->kind == ZELVAR_RUNTIME_UI_TOGGLE) return copy_cut(out, size, v ? "On" : "Off");
  if (item->kind == ZELVAR_RUNTIME_UI_CHOICE && item->choices) {
    const char* label = nullptr;
    if (item->choice_values) {
      // Looks the value up in the list: with values 0 and 2, a 2 shows the second label and a 1
      // shows "?".
      const size_t n = choice_count(item);
      for (size_t i = 0; i < n && !label; ++i)
        if (item->choice_values[i] == v) label = item->choices[i];
      if (!label) return copy_cut(out, size, "?");
    } else {
      // A count of 0 means max - min + 1 labels, as for stepping.
      const int64_t idx = static_cast<int64_t>(v) - item->min;
      // The index was computed in 64 bits, so extreme values cannot overflow it. With min 1 and
      // three labels, value 3 uses index 2 and value 4 shows "?".
      if (v < item->min || static_cast<uint64_t>(idx) >= choice_count(item))
        return copy_cut(out, size, "?");
      label = item->choices[idx];
    }
    return copy_cut(out, size, label ? label : "?");
  }
  std::snprintf(out, size, "%d", v);
}

namespace zelvar_ui {

size_t choice_count(const ZelvarRuntimeUiItem* item) {
  if (item->choice_count) return item->choice_count;
  // Widened before the subtraction so a full int range does not overflow. An inverted range such
  // as 5..2 gives -2 and is reported as 0 labels.
  const int64_t n = static_cast<int64_t>(item->max) - item->min + 1;
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace zelvar_ui

// Acts on the selected row. Only the sign of delta matters, with 0 counting as forward. Folders,
// actions and text fields respond to an accept that is not a repeat, toggles ignore repeats, and
// choices and ranges step on repeats too.
void zelvar_runtime_ui_adjust_current(ZelvarRuntimeUi* ui, int delta, int accept, int repeat) {
  if (!ui) return;
  PageHit hit;
  page_walk(ui, ui->row, &hit);
  if (!hit.found) return;  // invalid section or row past the end
  if (!hit.item) {
    if (hit.name_len && accept && !repeat && ui->folder_depth <= kZelvarRuntimeUiMaxFolderDepth - 1)
      enter_folder_at(ui, ui->row);
    return;
  }
  const ZelvarRuntimeUiItem* item = hit.item;
  if (ui->desc.enabled && !ui->desc.enabled(ui->desc.user, item)) return;
  if (item->kind == ZELVAR_RUNTIME_UI_ACTION) {
    if (!accept || repeat || !ui->desc.action) return;
    if (ui->confirm_prompts) {
      const size_t index = static_cast<size_t>(item - ui->desc.items);
      const char* prompt = index < ui->desc.item_count ? ui->confirm_prompts[index] : nullptr;
      // The first accept shows the prompt and stops here; a second one while the prompt is still
      // up goes on to the action.
      if (prompt && !zelvar_runtime_ui_confirm(ui, item, prompt)) return;
    }
    if (ui->desc.action(ui->desc.user, item)) set_short_status(ui, "Done");
    return;
  }
  if (item->kind == ZELVAR_RUNTIME_UI_TEXT) {
    if (!accept || repeat) return;
    // Fills the edit buffer with the current text; nothing is written to the owner at this point.
    zelvar_runtime_ui_current_text(ui, item, ui->text_buf, sizeof ui->text_buf);
    ui->text_editing = 1;
    return;
  }
  if (!ui->desc.set || !ui->desc.get) return;
  int value = 0;
  if (!ui->desc.get(ui->desc.user, item, &value)) return;
  int64_t next;
  if (item->kind == ZELVAR_RUNTIME_UI_TOGGLE) {
    if (repeat) return;
    next = value == 0 ? 1 : 0;
  } else if (item->kind == ZELVAR_RUNTIME_UI_CHOICE) {
    const size_t n = choice_count(item);
    if (n < 1) return;
    if (item->choice_values) {
      // A value missing from the list is treated as position 0. Adding n before subtracting keeps
      // the unsigned index from wrapping: with 3 entries, back from 0 is (0 + 3 - 1) % 3 = 2.
      size_t i = 0;
      for (size_t k = 0; k < n; ++k)
        if (item->choice_values[k] == value) {
          i = k;
          break;
        }
      next = item->choice_values[delta >= 0 ? (i + 1) % n : (i + n - 1) % n];
    } else {
      const int64_t nn = static_cast<int64_t>(n);
      // Adding nn keeps a step back from the first entry from going negative. With min 0 and four
      // labels, back from 0 gives 3 % 4 = 3 and forward from 3 gives 8 % 4 = 0.
      const int64_t off = static_cast<int64_t>(value) - item->min + nn + (delta >= 0 ? 1 : -1);
      next = item->min + off % nn;
    }
  } else {
    // A step of 0 or less counts as 1. The sum is 64-bit and then clamped, so in 0..100 a step of
    // 5 from 98 gives 103 and ends at 100.
    const int64_t s = item->step > 0 ? item->step : 1;
    next = delta >= 0 ? static_cast<int64_t>(value) + s : static_cast<int64_t>(value) - s;
    if (next < item->min) next = item->min;
    if (next > item->max) next = item->max;
  }
  // At the end of a range nothing changes, so the owner gets no write and no "Saved" appears.
  if (next == value) return;
  if (!ui->desc.set(ui->desc.user, item, static_cast<int>(next))) return;
  set_short_status(ui, "Saved");
  if (ui->desc.saved) ui->desc.saved(ui->desc.user);
}

int zelvar_runtime_ui_confirm(ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                              const char* prompt) {
  if (!ui) return 0;
  // The second press counts only while the prompt still has frames left. Items are matched by id
  // rather than by pointer, with a null id read as empty.
  if (ui->pending_confirm && ui->status_frames != 0 && item) {
    const char* a = ui->pending_confirm->id ? ui->pending_confirm->id : "";
    const char* b = item->id ? item->id : "";
    if (std::strcmp(a, b) == 0) {
      ui->pending_confirm = nullptr;
      return 1;
    }
  }
  set_status_for(ui, prompt ? prompt : "Press again to confirm", kStatusFrames);
  // Must follow set_status_for(), which clears this field.
  ui->pending_confirm = item;
  return 0;
}

// ---- Status, toast and backdrop ----

void zelvar_runtime_ui_set_status(ZelvarRuntimeUi* ui, const char* text) {
  if (ui) set_status_for(ui, text, kStatusFrames);
}

void zelvar_runtime_ui_set_toast(ZelvarRuntimeUi* ui, const char* title, const char* body) {
  if (!ui) return;
  copy_cut(ui->toast_title, sizeof ui->toast_title, title);
  copy_cut(ui->toast_body, sizeof ui->toast_body, body);
}

int zelvar_runtime_ui_toast_visible(const ZelvarRuntimeUi* ui) {
  // Either part alone makes the toast visible; clearing both hides it.
  return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

void zelvar_runtime_ui_set_backdrop(ZelvarRuntimeUi* ui, float dim, float opacity) {
  if (!ui) return;
  auto unit = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };  // NaN as 0
  ui->dim = unit(dim);
  ui->opacity = unit(opacity);
}

// ---- View API ----

size_t zelvar_runtime_ui_view_row_count(const ZelvarRuntimeUi* ui) {
  if (!ui) return 0;
  return ui->in_section ? zelvar_runtime_ui_page_entry_count(ui) : ui->section_count;
}

size_t zelvar_runtime_ui_view_selected_row(const ZelvarRuntimeUi* ui) {
  if (!ui) return 0;
  // The same flag chooses the list here and in the row count, so the selected index refers to the
  // rows being counted.
  return ui->in_section ? ui->row : ui->section;
}

int zelvar_runtime_ui_view_row(const ZelvarRuntimeUi* ui, size_t index, ZelvarRuntimeUiRow* out) {
  // The bound depends on the current view, which is also what keeps sections[index] within its
  // array below.
  if (!ui || !out || index >= zelvar_runtime_ui_view_row_count(ui)) return 0;
  std::memset(out, 0, sizeof *out);
  out->enabled = 1;
  if (!ui->in_section) {
    copy_cut(out->label, sizeof out->label, ui->sections[index]);
    return 1;
  }
  const ZelvarRuntimeUiItem* item =
      zelvar_runtime_ui_page_entry(ui, index, out->label, sizeof out->label);
  // A folder row: its name is already in label, its value stays empty and it is always enabled.
  if (!item) return 1;
  out->item = item;
  copy_cut(out->label, sizeof out->label, item->label);
  out->enabled = zelvar_runtime_ui_item_enabled(ui, item);
  zelvar_runtime_ui_item_value(ui, item, out->value, sizeof out->value);
  return 1;
}

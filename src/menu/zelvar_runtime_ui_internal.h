#pragma once
// Pieces of the runtime menu library shared by its units (model, input and
// layout, software renderer, ImGui renderer); not for the library's users.

#include <cstddef>
#include <cstdint>

#include "menu/zelvar_runtime_ui.h"

namespace zelvar_ui {

// Copies `src` (null as empty) into `dst`, cut to size - 1 bytes (before a
// character that would not fit whole).
void copy_cut(char* dst, size_t size, const char* src);
// A section path is valid unless it begins with "/", contains "//" or ends with "/".
bool path_valid(const char* path);
bool nav_skips_disabled(const ZelvarRuntimeUi* ui);
// Number of choices of a choice item (max - min + 1 when choice_count is 0).
size_t choice_count(const ZelvarRuntimeUiItem* item);

// One entry of the current page: an item, or a folder name (not terminated).
struct PageHit {
  bool found = false;
  const ZelvarRuntimeUiItem* item = nullptr;
  const char* name = nullptr;
  size_t name_len = 0;
};
// Walks the current page: the entry count, or, when `hit` is given, stops at
// entry `want` and describes it.
size_t page_walk(const ZelvarRuntimeUi* ui, size_t want, PageHit* hit);
// Row 0, or with disabled-row skipping the first folder or enabled item.
void select_first_row(ZelvarRuntimeUi* ui);
// Enters the folder of entry `row` (no depth check); 1 when entered.
int enter_folder_at(ZelvarRuntimeUi* ui, size_t row);
// Shows the page of the current section from its top.
void enter_section_view(ZelvarRuntimeUi* ui);
// A 90-frame status ("Saved", "Done").
void set_short_status(ZelvarRuntimeUi* ui, const char* text);

// The software layout's footer: the hint wraps to at most this many lines,
// the status line to at most that many, and the list ends higher by a line
// for each line beyond the first.
inline constexpr int kMaxHintLines = 4;
inline constexpr int kMaxStatusLines = 5;
// Cells the 5 x 7 font draws for a text (6 S pixels each).
int text_cells(const char* text);
// The lines `text` wraps to at `width` cells, at most `max_lines`.
int text_lines(const char* text, int width, int max_lines);
// The footer hint outside the touch layout: in a section the selected item's
// description when it has one, "ENTER OPEN  ESC BACK" on a folder, otherwise
// the navigation hint; `keys` (optional) tells whether it names keys.
const char* footer_hint(const ZelvarRuntimeUi* ui, bool* keys = nullptr);

}  // namespace zelvar_ui

// Navigation input and pointer handling of the runtime menu, and the pixel
// layout of the software-rendered menu. Drawing and hit-testing use the same
// layout, so a tap lands on exactly what is drawn.
#include <cstring>

#include "menu/menu_fonts.h"
#include "menu/zelvar_runtime_ui.h"
#include "menu/zelvar_runtime_ui_internal.h"

using namespace zelvar_ui;

namespace {

// Keys act on the model's position fields directly, while a pointer event first rebuilds the
// layout for the given frame size, turns the point into a target and row, and acts on a matching
// release. Footer buttons re-enter the key path, so a tap on Back and the back key behave alike.
// Layout and hit test read the same model state as the renderer, so a change to their geometry has
// to be made in the drawing code too. No scroll position is stored: the first visible row follows
// from the selection on every call.
bool valid_section(const ZelvarRuntimeUi* ui) { return ui->section < ui->section_count; }

// `section` is left alone, so a reopened menu highlights the section used last. The callback comes
// after the fields are set and therefore sees an open menu at its section list.
void open_menu(ZelvarRuntimeUi* ui) {
  ui->folder[0] = 0;
  ui->folder_depth = 0;
  ui->row = 0;
  ui->open = 1;
  ui->in_section = 0;
  if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
}

void move_row(ZelvarRuntimeUi* ui, bool up) {
  if (!ui->in_section) {
    if (ui->section_count == 0) return;
    const size_t n = ui->section_count;
    // Wraps at both ends: with 3 sections, up from 0 gives 2 and down from 2 gives 0. An index
    // already out of range also lands on a valid one.
    ui->section = up ? (ui->section == 0 || ui->section >= n ? n - 1 : ui->section - 1)
                     : (ui->section + 1 >= n ? 0 : ui->section + 1);
    return;
  }
  if (!valid_section(ui)) return;
  const size_t n = zelvar_runtime_ui_page_entry_count(ui);
  if (n == 0) return;
  size_t r = ui->row;
  // At most one full turn, so a page whose rows are all disabled ends the loop with the selection
  // unchanged.
  for (size_t tries = 0; tries < n; ++tries) {
    r = up ? (r == 0 || r >= n ? n - 1 : r - 1) : (r + 1 >= n ? 0 : r + 1);
    if (!nav_skips_disabled(ui)) {
      ui->row = r;
      return;
    }
    const ZelvarRuntimeUiItem* item = zelvar_runtime_ui_page_entry(ui, r, nullptr, 0);
    // A folder has no item, so it can be selected even when disabled items are skipped.
    if (!item || zelvar_runtime_ui_item_enabled(ui, item)) {
      ui->row = r;
      return;
    }
  }
}

bool inside(int x, int y, int rx, int ry, int rw, int rh) {
  // The right and bottom edges are exclusive, so two adjoining rectangles never both claim a
  // pixel.
  return rw > 0 && rh > 0 && x >= rx && x < rx + rw && y >= ry && y < ry + rh;
}

struct Hit {
  int target = ZELVAR_RUNTIME_UI_HIT_NONE;
  size_t row = 0;
};

Hit hit_test(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiLayout& L, int x, int y) {
  Hit h;
  if (!inside(x, y, L.panel_x, L.panel_y, L.panel_w, L.panel_h)) return h;
  const int S = L.scale;
  if (L.touch)
    for (int i = 0; i < 4; ++i) {
      const auto& b = L.footer_buttons[i];
      if (inside(x, y, b.x, b.y, b.w, b.h)) {
        // Relies on the targets Back, Up, Down and Close being consecutive values in button order:
        // i = 2 gives 4 + 2 = 6, Down.
        h.target = ZELVAR_RUNTIME_UI_HIT_BACK + i;
        return h;
      }
    }
  // The clickable band has the same x range as the highlight drawn behind the selected row, half a
  // pad inside the panel on both sides.
  const int band_x = L.panel_x + L.pad / 2;
  const int band_w = L.panel_w - L.pad;
  if (L.visible_rows < 1 || x < band_x || x >= band_x + band_w) return h;
  for (size_t k = L.first_row;
       k < L.total_rows && k < L.first_row + static_cast<size_t>(L.visible_rows); ++k) {
    const int text_top = L.list_top + static_cast<int>(k - L.first_row) * L.row_height;
    // A row starts 3 S above its text, like its highlight. At S = 2 with the text at 76 and
    // 30-pixel rows, it covers y 70 to 99.
    if (y < text_top - 3 * S || y >= text_top - 3 * S + L.row_height) continue;
    h.row = k;
    if (!ui->in_section) {
      h.target = ZELVAR_RUNTIME_UI_HIT_ROW;
      return h;
    }
    const ZelvarRuntimeUiItem* item = zelvar_runtime_ui_page_entry(ui, k, nullptr, 0);
    if (item && nav_skips_disabled(ui) && !zelvar_runtime_ui_item_enabled(ui, item)) {
      h.target = ZELVAR_RUNTIME_UI_HIT_NONE;
      return h;
    }
    h.target = ZELVAR_RUNTIME_UI_HIT_ROW;
    // On a touch row the two step buttons take precedence over the row itself. Their positions
    // repeat the renderer's arithmetic, including the value's width: at S = 1 a three-cell value
    // puts minus 8 + 18 + 22 = 48 pixels left of plus.
    if (L.touch && item &&
        (item->kind == ZELVAR_RUNTIME_UI_TOGGLE || item->kind == ZELVAR_RUNTIME_UI_RANGE ||
         item->kind == ZELVAR_RUNTIME_UI_CHOICE)) {
      char value[96];
      zelvar_runtime_ui_item_value(ui, item, value, sizeof value);
      const int B = 22 * S;
      const int plus_x = L.panel_x + L.panel_w - L.pad - B;
      const int minus_x = plus_x - 8 * S - 6 * S * text_cells(value) - B;
      const int by = text_top - S;
      if (inside(x, y, minus_x, by, B, B)) h.target = ZELVAR_RUNTIME_UI_HIT_MINUS;
      else if (inside(x, y, plus_x, by, B, B)) h.target = ZELVAR_RUNTIME_UI_HIT_PLUS;
    }
    return h;
  }
  h.row = 0;
  return h;
}

}  // namespace

namespace zelvar_ui {

int text_cells(const char* text) {
  return text ? static_cast<int>(menu_font_cells(MenuFont::k5x7, text, nullptr, 0)) : 0;
}

// The buffer size and the cap of 8 lines match those of the drawing code, so the lines counted for
// the layout are the lines drawn.
int text_lines(const char* text, int width, int max_lines) {
  char cells[1024];
  menu_font_cells(MenuFont::k5x7, text, cells, sizeof cells);
  MenuFontLine lines[8];
  return menu_font_wrap(cells, width, lines, max_lines < 8 ? max_lines : 8, nullptr);
}

// `keys` decides how a long hint is fitted: runtime_layout may shrink one that names keys, but a
// description keeps the menu's scale and wraps.
const char* footer_hint(const ZelvarRuntimeUi* ui, bool* keys) {
  const char* hint = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
  if (keys) *keys = true;
  if (!ui->in_section || !valid_section(ui)) return hint;
  char name[96];
  const ZelvarRuntimeUiItem* item = zelvar_runtime_ui_page_entry(ui, ui->row, name, sizeof name);
  if (item && item->description && item->description[0]) {
    if (keys) *keys = false;
    return item->description;
  }
  if (!item && name[0]) return "ENTER OPEN  ESC BACK";
  return hint;
}

}  // namespace zelvar_ui

// The order of the steps matters: the footer's line counts move `list_bottom`, which fixes
// `visible_rows`, which in turn fixes `first_row`. With a null model the layout stays all zero,
// scale included.
void runtime_layout(ZelvarRuntimeUiLayout* L, const ZelvarRuntimeUi* ui, int width, int height) {
  if (!L) return;
  std::memset(L, 0, sizeof *L);
  if (!ui) return;
  // Integer scale: a height of 480 gives 2, 1080 gives 4, and anything under 448 gives 1.
  const int S = height / 224 >= 1 ? height / 224 : 1;
  L->scale = S;
  L->pad = 8 * S;
  L->touch = (ui->desc.layout_flags & ZELVAR_RUNTIME_UI_LAYOUT_TOUCH) ? 1 : 0;
  // The panel is 244 S wide unless that leaves less than 6 S at either side. A 640 x 480 frame has
  // S = 2 and takes 488, since 616 is available.
  L->panel_w = 244 * S < width - 12 * S ? 244 * S : width - 12 * S;
  if (L->panel_w < 1) L->panel_w = 1;
  L->panel_x = (width - L->panel_w) / 2;
  L->panel_y = 6 * S;
  L->panel_h = height - 12 * S;
  // The title line: the page title names the open folder, else the subtitle.
  char page[256];
  const char* subtitle = ui->desc.subtitle;
  if (ui->folder[0]) {
    zelvar_runtime_ui_page_title(ui, page, sizeof page);
    subtitle = page;
  }
  const char* title = ui->desc.title ? ui->desc.title : "Settings";
  const int sub_chars = text_cells(subtitle);
  // At S = 1 and a 244-pixel panel, 37 cells need 222 + 4 = 226 of the 228 pixels and share the
  // line; 38 cells need 232 and push the subtitle down.
  if (subtitle && subtitle[0] &&
      (text_cells(title) + sub_chars) * 6 * S + 4 * S > L->panel_w - 16 * S)
    L->subtitle_extra = 10 * S;
  L->list_top = 38 * S + L->subtitle_extra;
  // The touch layout reserves more room because the 22 S buttons sit under the list with the
  // status line below them.
  L->list_bottom = L->touch ? height - 38 * S : height - 34 * S;
  // The footer's hint and status are drawn whole: each line beyond the
  // first takes 9 S from the list.
  L->line_cells = (L->panel_w - 2 * L->pad) / (6 * S);
  if (L->line_cells < 1) L->line_cells = 1;
  // The key hint on one line: at the menu's scale when it fits, else at
  // the largest smaller one that lets it; wrapped only when none does. An
  // item's description wraps at the menu's scale.
  L->hint_scale = S;
  L->hint_lines = 0;
  if (!L->touch) {
    bool keys = false;
    const char* hint = footer_hint(ui, &keys);
    const int cells = text_cells(hint);
    // For the 47-cell key hint at S = 3 and a 732-pixel panel, 684 pixels are available: scale 3
    // needs 846, scale 2 needs 564, so it is drawn at 2.
    int s = S;
    while (keys && s > 1 && cells * 6 * s > L->panel_w - 2 * L->pad) --s;
    if (cells * 6 * s <= L->panel_w - 2 * L->pad) {
      L->hint_scale = s;
      L->hint_lines = cells > 0 ? 1 : 0;
    } else {
      // `hint_scale` still holds S here even if the loop went down to 1, which agrees with
      // `line_cells` being measured at S.
      L->hint_lines = text_lines(hint, L->line_cells, kMaxHintLines);
    }
  }
  L->status_lines = ui->status_frames > 0 ? text_lines(ui->status, L->line_cells, kMaxStatusLines) : 0;
  // Two hint lines and three status lines give 1 + 2 = 3 extra lines, which lifts the list's end
  // by 27 S. The list grows back once the status runs out.
  const int extra = (L->hint_lines > 1 ? L->hint_lines - 1 : 0) + (L->status_lines > 1 ? L->status_lines - 1 : 0);
  L->list_bottom -= 9 * S * extra;
  L->row_height = L->touch ? 26 * S : 15 * S;
  L->visible_rows = (L->list_bottom - L->list_top) / L->row_height;
  // Keeps one row even when the footer leaves no room, so the selected row remains in the visible
  // range.
  if (L->visible_rows < 1) L->visible_rows = 1;
  // 28 S is two 8 S margins plus three 4 S gaps; a 488-pixel panel at S = 2 gives buttons of 108.
  const int bw = (L->panel_w - 28 * S) / 4;
  for (int i = 0; i < 4; ++i)
    L->footer_buttons[i] = {L->panel_x + 8 * S + i * (bw + 4 * S), L->list_bottom + S, bw, 22 * S};
  if (ui->in_section)
    L->total_rows = valid_section(ui) ? zelvar_runtime_ui_page_entry_count(ui) : 0;
  else
    L->total_rows = ui->section_count;
  const size_t selected = ui->in_section ? ui->row : ui->section;
  const size_t visible = static_cast<size_t>(L->visible_rows);
  // Scrolls just far enough to put the selection on the last visible line: row 13 with 11 visible
  // rows starts the list at 3.
  L->first_row = selected >= visible ? selected - visible + 1 : 0;
}

int zelvar_runtime_ui_handle_input(ZelvarRuntimeUi* ui, int code, int pressed, int repeat) {
  if (!ui) return 0;
  // A key abandons a pointer press in progress, because it may change the page or row that press
  // was recorded on.
  ui->press_active = 0;
  if (!ui->open) {
    if (code == ZELVAR_RUNTIME_UI_INPUT_MENU && pressed && !repeat) {
      open_menu(ui);
      return 1;
    }
    return 0;
  }
  // Releases are consumed while the menu is open but change nothing in it.
  if (!pressed) return 1;
  switch (code) {
    case ZELVAR_RUNTIME_UI_INPUT_MENU:
      if (!repeat) zelvar_runtime_ui_close(ui);
      break;
    case ZELVAR_RUNTIME_UI_INPUT_BACK:
      // A held key goes back one level only, instead of running through the folders and closing
      // the menu.
      if (repeat) break;
      if (!ui->in_section) {
        zelvar_runtime_ui_close(ui);
      } else if (ui->folder[0]) {
        zelvar_runtime_ui_leave_folder(ui);
      } else {
        // `section` keeps its value, so the list comes back with the section just left
        // highlighted.
        ui->in_section = 0;
        ui->row = 0;
        ui->folder_depth = 0;
      }
      break;
    case ZELVAR_RUNTIME_UI_INPUT_UP:
    case ZELVAR_RUNTIME_UI_INPUT_DOWN:
      move_row(ui, code == ZELVAR_RUNTIME_UI_INPUT_UP);
      break;
    case ZELVAR_RUNTIME_UI_INPUT_LEFT:
    case ZELVAR_RUNTIME_UI_INPUT_RIGHT:
      if (ui->in_section)
        zelvar_runtime_ui_adjust_current(ui, code == ZELVAR_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0,
                                         repeat);
      break;
    case ZELVAR_RUNTIME_UI_INPUT_ACCEPT:
      if (ui->in_section)
        zelvar_runtime_ui_adjust_current(ui, 1, 1, repeat);
      else if (!repeat && valid_section(ui))
        enter_section_view(ui);
      break;
    default:
      break;
  }
  return 1;
}

int zelvar_runtime_ui_handle_pointer(ZelvarRuntimeUi* ui, int width, int height, int x, int y,
                                     int pressed) {
  if (!ui) return 0;
  // A cancel forgets the press and reports whether the menu is open; with the menu closed the
  // event is not consumed.
  if (!ui->open || pressed < 0) {
    ui->press_active = 0;
    return ui->open;
  }
  if (width <= 0 || height <= 0) {
    ui->press_active = 0;
    return 1;
  }
  ZelvarRuntimeUiLayout L;
  runtime_layout(&L, ui, width, height);
  const Hit h = hit_test(ui, L, x, y);
  if (pressed) {
    // Further press events, such as those of a drag, do not replace the first one. Sliding off a
    // row and back before the release still activates it.
    if (!ui->press_active) {
      ui->press_active = 1;
      ui->press_target = h.target;
      ui->press_row = h.row;
    }
    return 1;
  }
  const bool had = ui->press_active != 0;
  // Cleared before anything acts, so one press can lead to at most one action.
  ui->press_active = 0;
  if (!had || h.target == ZELVAR_RUNTIME_UI_HIT_NONE || h.target != ui->press_target ||
      h.row != ui->press_row)
    return 1;
  switch (h.target) {
    case ZELVAR_RUNTIME_UI_HIT_BACK:
      zelvar_runtime_ui_handle_input(ui, ZELVAR_RUNTIME_UI_INPUT_BACK, 1, 0);
      return 1;
    case ZELVAR_RUNTIME_UI_HIT_UP:
      zelvar_runtime_ui_handle_input(ui, ZELVAR_RUNTIME_UI_INPUT_UP, 1, 0);
      return 1;
    case ZELVAR_RUNTIME_UI_HIT_DOWN:
      zelvar_runtime_ui_handle_input(ui, ZELVAR_RUNTIME_UI_INPUT_DOWN, 1, 0);
      return 1;
    case ZELVAR_RUNTIME_UI_HIT_CLOSE:
      zelvar_runtime_ui_close(ui);
      return 1;
    default:
      break;
  }
  if (!ui->in_section) {
    if (h.row < ui->section_count) {
      ui->section = h.row;
      enter_section_view(ui);
    }
    return 1;
  }
  // The selection has to move first, since zelvar_runtime_ui_adjust_current works on the selected
  // entry and is not told which row was tapped.
  ui->row = h.row;
  const ZelvarRuntimeUiItem* item = zelvar_runtime_ui_page_entry(ui, h.row, nullptr, 0);
  if (!item) {
    // enter_folder_at does not check the depth, and `folder_rows` has 8 slots, so entering is
    // allowed from depths 0 to 7.
    if (ui->folder_depth <= kZelvarRuntimeUiMaxFolderDepth - 1) enter_folder_at(ui, h.row);
    return 1;
  }
  // A tap on the row itself runs toggles and actions; for the other kinds it just moves the
  // selection.
  if (h.target == ZELVAR_RUNTIME_UI_HIT_MINUS)
    zelvar_runtime_ui_adjust_current(ui, -1, 0, 0);
  else if (h.target == ZELVAR_RUNTIME_UI_HIT_PLUS)
    zelvar_runtime_ui_adjust_current(ui, 1, 0, 0);
  else if (item->kind == ZELVAR_RUNTIME_UI_TOGGLE || item->kind == ZELVAR_RUNTIME_UI_ACTION)
    zelvar_runtime_ui_adjust_current(ui, 1, 1, 0);
  return 1;
}

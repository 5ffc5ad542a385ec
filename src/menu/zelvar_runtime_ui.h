#pragma once
// The runtime menu library: a small, renderer-neutral menu model for the
// in-game menus (sections, each a page of settings with nested folders, a
// selection, a status line, a two-press confirmation, a text editor state, a
// backdrop and a toast), its navigation input and pointer handling, the pixel
// layout shared by drawing and hit-testing, a software renderer into 32-bit
// ARGB frames, and a builder for the standard settings menu.
//
// The model never stores a setting's value: every value is read and written
// through the owner's callbacks. It has no lock; the owner serialises every
// call on one model (callbacks run inside that serialisation). Every
// operation takes the model first and is a no-op returning 0 (or null) for a
// null model.

#include <cstddef>
#include <cstdint>

// Item kinds.
enum : uint32_t {
  ZELVAR_RUNTIME_UI_TOGGLE = 0,
  ZELVAR_RUNTIME_UI_RANGE = 1,
  ZELVAR_RUNTIME_UI_CHOICE = 2,
  ZELVAR_RUNTIME_UI_ACTION = 3,
  ZELVAR_RUNTIME_UI_TEXT = 4,
};

// Input codes of zelvar_runtime_ui_handle_input.
enum : int {
  ZELVAR_RUNTIME_UI_INPUT_MENU = 0,    // open a closed menu, close an open one
  ZELVAR_RUNTIME_UI_INPUT_BACK = 1,    // leave a folder, leave a section, or close
  ZELVAR_RUNTIME_UI_INPUT_UP = 2,
  ZELVAR_RUNTIME_UI_INPUT_DOWN = 3,
  ZELVAR_RUNTIME_UI_INPUT_LEFT = 4,    // decrease, previous choice
  ZELVAR_RUNTIME_UI_INPUT_RIGHT = 5,   // increase, next choice
  ZELVAR_RUNTIME_UI_INPUT_ACCEPT = 6,  // enter, flip, step, run or edit
};

// Descriptor `layout_flags` bit 0: the touch layout (large rows, on-screen
// buttons). `nav_flags` bit 0: skip disabled items when moving the selection
// and ignore taps on them.
inline constexpr uint32_t ZELVAR_RUNTIME_UI_LAYOUT_TOUCH = 1u;
inline constexpr uint8_t ZELVAR_RUNTIME_UI_NAV_SKIP_DISABLED = 1u;

// One menu entry. Arrays of items belong to the caller and outlive the model.
struct ZelvarRuntimeUiItem {
  // A lower-case section word, a dot and a key ("display.fullscreen"); may be null.
  const char* id;
  // "Section" or "Section/Folder/..."; null or empty means "Settings". A path
  // that begins with "/", contains "//" or ends with "/" is ignored everywhere.
  const char* section;
  const char* label;
  const char* description;  // one-line help; may be null
  uint32_t kind;            // ZELVAR_RUNTIME_UI_*
  int32_t min;              // range, choice
  int32_t max;              // range, choice
  int32_t step;             // range increment; below 1 counts as 1
  const char* const* choices;  // choice labels; may be null
  size_t choice_count;         // 0: max - min + 1 choices
  const int* choice_values;    // value of each choice; null: min, min + 1, ...
};

// What the owner gives zelvar_runtime_ui_create; the model keeps a copy, so
// its strings and item array must outlive the model. Every callback may be
// null; an operation that needs a missing one does nothing.
struct ZelvarRuntimeUiDesc {
  const char* title;     // null shows "Settings"
  const char* subtitle;  // right of the title line; may be null
  const ZelvarRuntimeUiItem* items;
  size_t item_count;
  void* user;  // first argument of every callback
  int (*get)(void* user, const ZelvarRuntimeUiItem* item, int* out);  // 0 unavailable
  int (*set)(void* user, const ZelvarRuntimeUiItem* item, int value);  // non-zero stored
  int (*action)(void* user, const ZelvarRuntimeUiItem* item);          // non-zero done
  int (*enabled)(void* user, const ZelvarRuntimeUiItem* item);         // 0 disabled
  void (*saved)(void* user);  // after every successful value or text change
  void (*visibility)(void* user, int open);
  int (*get_text)(void* user, const ZelvarRuntimeUiItem* item, char* buf, size_t len);
  int (*set_text)(void* user, const ZelvarRuntimeUiItem* item, const char* text);
  const char* theme;        // look name for launcher_theme_by_name
  const char* accept_hint;  // accept key name in the ImGui footer
  const char* back_hint;    // back key name in the ImGui footer
  uint32_t layout_flags;
  uint8_t nav_flags;
};

inline constexpr size_t kZelvarRuntimeUiMaxFolderDepth = 8;

// The model: one heap record, created zeroed. Fields are read by renderers;
// change them only through the operations below.
struct ZelvarRuntimeUi {
  ZelvarRuntimeUiDesc desc;
  char** sections;  // owned top-level section names, in order of first appearance
  size_t section_count;
  size_t section;  // current section
  size_t row;      // selected entry of the current page
  int open;
  int in_section;  // 0 the section list is the active view, 1 the page of `section`
  int press_active;
  int press_target;
  size_t press_row;
  char folder[192];  // folder path inside the section, "/"-separated
  size_t folder_depth;
  size_t folder_rows[kZelvarRuntimeUiMaxFolderDepth];
  uint32_t status_frames;  // frames the status line stays; 0 hidden
  float status_carry;      // fractional frame carry of the ImGui status timer
  char status[160];
  // Arrays freed by destroy (allocated with malloc/calloc by their setter).
  ZelvarRuntimeUiItem* owned_items;
  const char** owned_choice_labels;
  int* owned_choice_values;
  const char** confirm_prompts;  // one per item, indexed like desc.items; null none
  const ZelvarRuntimeUiItem* pending_confirm;
  int text_editing;
  char text_buf[128];
  float dim;      // backdrop darkness 0..1, default 150/255
  float opacity;  // panel opacity 0..1, default 1
  char toast_title[96];
  char toast_body[320];
};

// One row as a renderer that draws rows itself sees it.
struct ZelvarRuntimeUiRow {
  const ZelvarRuntimeUiItem* item;  // null for a section or folder row
  char label[96];
  char value[96];
  int enabled;
};

// ---- Lifecycle ----
ZelvarRuntimeUi* zelvar_runtime_ui_create(const ZelvarRuntimeUiDesc* desc);
void zelvar_runtime_ui_destroy(ZelvarRuntimeUi* ui);
int zelvar_runtime_ui_is_open(const ZelvarRuntimeUi* ui);
void zelvar_runtime_ui_open(ZelvarRuntimeUi* ui);
void zelvar_runtime_ui_close(ZelvarRuntimeUi* ui);

// ---- Sections and folders ----
void zelvar_runtime_ui_enter_section(ZelvarRuntimeUi* ui, size_t index);
int zelvar_runtime_ui_open_section(ZelvarRuntimeUi* ui, const char* name);
void zelvar_runtime_ui_leave_section(ZelvarRuntimeUi* ui);
int zelvar_runtime_ui_enter_folder(ZelvarRuntimeUi* ui, size_t row);
int zelvar_runtime_ui_leave_folder(ZelvarRuntimeUi* ui);
void zelvar_runtime_ui_page_title(const ZelvarRuntimeUi* ui, char* out, size_t size);
size_t zelvar_runtime_ui_page_entry_count(const ZelvarRuntimeUi* ui);
// The item of entry `index`, or null for a folder (its name copied into
// `name`) or an index out of range.
const ZelvarRuntimeUiItem* zelvar_runtime_ui_page_entry(const ZelvarRuntimeUi* ui, size_t index,
                                                        char* name, size_t name_size);
size_t zelvar_runtime_ui_section_item_count(const ZelvarRuntimeUi* ui, size_t section);
const ZelvarRuntimeUiItem* zelvar_runtime_ui_section_item(const ZelvarRuntimeUi* ui,
                                                          size_t section, size_t n);

// ---- Values ----
int zelvar_runtime_ui_item_enabled(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item);
int zelvar_runtime_ui_current_value(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                                    int* out);
void zelvar_runtime_ui_current_text(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                                    char* buf, size_t len);
int zelvar_runtime_ui_commit_text(ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                                  const char* text);
int zelvar_runtime_ui_wants_text_input(const ZelvarRuntimeUi* ui);
// Changes or activates the selected entry: delta -1 or +1, accept 1 for the
// accept key, repeat 1 for an auto-repeated key.
void zelvar_runtime_ui_adjust_current(ZelvarRuntimeUi* ui, int delta, int accept, int repeat);
// 1 when this is the confirming second press of `item`.
int zelvar_runtime_ui_confirm(ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                              const char* prompt);
// The value text of an item as the software renderer shows it (96 bytes).
void zelvar_runtime_ui_item_value(const ZelvarRuntimeUi* ui, const ZelvarRuntimeUiItem* item,
                                  char* out, size_t size);

// ---- Status, toast and backdrop ----
void zelvar_runtime_ui_set_status(ZelvarRuntimeUi* ui, const char* text);
void zelvar_runtime_ui_set_toast(ZelvarRuntimeUi* ui, const char* title, const char* body);
int zelvar_runtime_ui_toast_visible(const ZelvarRuntimeUi* ui);
void zelvar_runtime_ui_set_backdrop(ZelvarRuntimeUi* ui, float dim, float opacity);

// ---- View API ----
size_t zelvar_runtime_ui_view_row_count(const ZelvarRuntimeUi* ui);
size_t zelvar_runtime_ui_view_selected_row(const ZelvarRuntimeUi* ui);
int zelvar_runtime_ui_view_row(const ZelvarRuntimeUi* ui, size_t index, ZelvarRuntimeUiRow* out);

// ---- Input, layout and pointer ----
// One navigation input; 1 when the menu consumed it, 0 when the menu is
// closed and the input did not open it. `pressed` non-zero for a press (key
// down or auto-repeat), 0 for a release.
int zelvar_runtime_ui_handle_input(ZelvarRuntimeUi* ui, int code, int pressed, int repeat);
// A pointer press (1), release (0) or cancel (negative) at (x, y) of a frame
// of width x height, the size the software renderer draws. An action happens
// only on a release over the same target and row as the recorded press.
int zelvar_runtime_ui_handle_pointer(ZelvarRuntimeUi* ui, int width, int height, int x, int y,
                                     int pressed);

// Pointer targets recorded in `press_target`.
enum : int {
  ZELVAR_RUNTIME_UI_HIT_NONE = 0,
  ZELVAR_RUNTIME_UI_HIT_ROW = 1,
  ZELVAR_RUNTIME_UI_HIT_MINUS = 2,
  ZELVAR_RUNTIME_UI_HIT_PLUS = 3,
  ZELVAR_RUNTIME_UI_HIT_BACK = 4,
  ZELVAR_RUNTIME_UI_HIT_UP = 5,
  ZELVAR_RUNTIME_UI_HIT_DOWN = 6,
  ZELVAR_RUNTIME_UI_HIT_CLOSE = 7,
};

// The pixel layout of the software-rendered menu for one frame size.
struct ZelvarRuntimeUiLayout {
  int32_t scale;  // S = height / 224, at least 1
  int32_t pad;    // 8 S
  int32_t touch;
  int32_t subtitle_extra;  // 10 S when title and subtitle do not fit one line
  int32_t list_top;        // top of the first visible row's text
  int32_t list_bottom;
  int32_t row_height;
  int32_t visible_rows;
  int32_t panel_x, panel_y, panel_w, panel_h;
  struct {
    int32_t x, y, w, h;
  } footer_buttons[4];  // Back, Up, Down, Close
  size_t total_rows;
  size_t first_row;
  // The footer's text, wrapped to the panel: cells a line holds, and the
  // lines of the hint (0 in the touch layout) and of the status (0 when none).
  // The hint keeps to one line where a smaller scale (down to 1) lets it:
  // the scale it is drawn at.
  int32_t line_cells;
  int32_t hint_lines;
  int32_t status_lines;
  int32_t hint_scale;
};
void runtime_layout(ZelvarRuntimeUiLayout* out, const ZelvarRuntimeUi* ui, int width, int height);

// ---- Software renderer ----
// Draws the open menu (and its toast) into 0xAARRGGBB pixels of `stride`
// bytes a row; with the menu closed, only a toast when one is set.
void zelvar_runtime_ui_render_argb8888(ZelvarRuntimeUi* ui, uint32_t* pixels, int width,
                                       int height, int stride);

// ---- Standard settings menu ----
struct ZelvarRuntimeUiStandardDesc {
  ZelvarRuntimeUiDesc base;  // its items and item_count are ignored
  uint64_t features;         // which standard entries to create (bit per entry)
  uint32_t view_modes;       // bit 1: fixed widescreen view; bit 2: adaptive view
  const char* native_label;    // null: "Native"
  const char* fixed_label;     // null: "16:9 fixed"
  const char* adaptive_label;  // null: "Adaptive"
  int32_t window_scale_max;      // 0 or less: 8
  int32_t resolution_scale_max;  // 0 or less: 8
  const ZelvarRuntimeUiItem* extra_items;  // appended after the standard ones
  size_t extra_count;
  int32_t state_slot_max;  // 0 or less: 10
};
ZelvarRuntimeUi* zelvar_runtime_ui_create_standard(const ZelvarRuntimeUiStandardDesc* desc);

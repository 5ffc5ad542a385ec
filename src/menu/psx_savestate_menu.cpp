// The save-state and replay menu panel: a 640 x 480 ARGB picture drawn in
// software with the 8 x 8 font, redrawn only when a setter marked it
// changed (twelve thumbnails and 307,200 pixels are not redrawn per frame).
// The picture is published double-buffered (published_picture.h).
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/text_audit.h"
#include "input/host_keymap.h"
#include "menu/menu_fonts.h"
#include "menu/psx_savestate_menu.h"
#include "menu/published_picture.h"
#include "menu/zelvar_runtime_ui.h"
#include "state/replay_session.h"
#include "state/savestate.h"

namespace {

using psx_menu::kPictureH;
using psx_menu::kPictureW;
constexpr int W = kPictureW, H = kPictureH;
constexpr int kThumbW = 128, kThumbH = 96;

constexpr uint32_t kBackground = 0xFF0F1118u;
constexpr uint32_t kBand = 0xFF171B25u;
constexpr uint32_t kAccent = 0xFFFFD24Du;
constexpr uint32_t kWhite = 0xFFE2E5EBu;
constexpr uint32_t kLight = 0xFFB8BDC8u;
constexpr uint32_t kGrey = 0xFFB2B8C2u;
constexpr uint32_t kDim = 0xFF7F8796u;
constexpr uint32_t kPlaceholderText = 0xFF707887u;
constexpr uint32_t kCard = 0xFF191D27u, kCardSelected = 0xFF2B2830u;
constexpr uint32_t kCardBorder = 0xFF303746u;
constexpr uint32_t kThumbFill = 0xFF242A35u, kThumbBorder = 0xFF3A4352u;
constexpr uint32_t kReplayDot = 0xFFE8262Au;
constexpr uint32_t kNoticeBand = 0xFF3A3218u;
constexpr uint32_t kRed = 0xFFFF6B6Bu;
constexpr uint32_t kRouteFill = 0xFF202631u, kRouteBorderOff = 0xFF596171u;

uint32_t* s_px = nullptr;  // the buffer being drawn
psx_menu::PublishedPicture s_picture;
// Shared by both pages: draw_slots_page refills it on each redraw with save-state or replay
// thumbnails, so its contents mean something only together with s_have_thumb from the same redraw.
uint32_t s_thumbs[kSavestateMenuSlots][kThumbW * kThumbH];
int s_have_thumb[kSavestateMenuSlots];
int s_replay_exists[kSavestateMenuSlots];
char s_names[kSavestateMenuSlots][97];
// Read by a render thread's fetch as well: atomics.
std::atomic<int> s_open{0}, s_runtime_open{0};
// s_dirty starts at 1 so that the first fetch with a page open draws it. It is a plain int, set
// and cleared on the main thread.
int s_selected = 0, s_replays = 0, s_dirty = 1;
char s_notice[96] = {};
char s_unavailable[96] = {};
int s_route_swapped = 0, s_route_available = 0;
ZelvarRuntimeUi* s_runtime_ui = nullptr;

// The shapes and glyphs below all end here, so this one bounds check lets them run past the
// panel's edges. s_px must point at a buffer first, which psx_savestate_menu_overlay_image sees
// to.
void put(int x, int y, uint32_t c) {
  if (x >= 0 && x < W && y >= 0 && y < H) s_px[y * W + x] = c;
}
void fill(int x0, int y0, int x1, int y1, uint32_t c) {  // inclusive
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) put(x, y, c);
}
void border(int x0, int y0, int x1, int y1, uint32_t c) {
  for (int x = x0; x <= x1; ++x) put(x, y0, c), put(x, y1, c);
  for (int y = y0; y <= y1; ++y) put(x0, y, c), put(x1, y, c);
}

// The panel draws capitals: lower-case letters use the upper-case glyphs.
const uint8_t* glyph(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return psx_font8x8_glyph(c);
}
// Takes cells already converted for the font, one byte per glyph, not UTF-8. Bit 0 of a glyph row
// is its leftmost dot, and each dot becomes a size x size block, so size 2 gives 16 x 16
// characters.
void cells_at(int x, int y, const char* cells, int n, uint32_t c, int size = 1) {
  if (text_audit::enabled() && n > 0)
    text_audit_note(std::string(cells, static_cast<size_t>(n)).c_str(), static_cast<float>(x), static_cast<float>(y),
                    static_cast<float>(8 * size * n), static_cast<float>(8 * size), 0, 0, W, H);
  for (int i = 0; i < n; ++i, x += 8 * size) {
    const uint8_t* rows = glyph(static_cast<unsigned char>(cells[i]));
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 8; ++b)
        if (rows[r] >> b & 1u) fill(x + b * size, y + r * size, x + b * size + size - 1, y + r * size + size - 1, c);
  }
}
// Converts first, so a character of several bytes does not take a column for each byte.
void text(int x, int y, const char* s, uint32_t c, int size = 1) {
  const std::string cells = menu_font_cells(MenuFont::k8x8, s);
  cells_at(x, y, cells.data(), static_cast<int>(cells.size()), c, size);
}
// A text at (x, y), moved left as far as it needs to end inside the panel
// (a long hotkey label).
void text_inside(int x, int y, const char* s, uint32_t c) {
  const int width = 8 * static_cast<int>(menu_font_cells(MenuFont::k8x8, s, nullptr, 0));
  // The right limit is 632. A label of 20 cells at x 480 would end at 640, so it starts at 632 -
  // 160 = 472.
  if (x + width > W - 8) x = W - 8 - width;
  // A text too wide even from x 8 keeps its beginning and loses its end to the clipping in put.
  text(x < 8 ? 8 : x, y, s, c);
}
// The bottom line of the slot pages, from x 32: on one line at y 454 when it
// fits, else on two lines at 449 and 459 (95 characters always fit).
void bottom_line(const char* s, uint32_t c) {
  const std::string cells = menu_font_cells(MenuFont::k8x8, s);
  MenuFontLine lines[2];
  const char* rest = nullptr;
  // Margins of 32 pixels on both sides leave 576 pixels, or 72 cells a line.
  const int count = menu_font_wrap(cells.c_str(), (W - 64) / 8, lines, 2, &rest);
  // A third line would not be drawn: the text is cut below its second.
  if (rest && *rest) text_audit_note(s, 32, 449, W - 64, 30, 0, 0, W, 469);
  for (int k = 0; k < count; ++k)
    cells_at(32, count == 1 ? 454 : 449 + 10 * k, lines[k].start, lines[k].length, c);
}
void disc(int cx, int cy, int r, uint32_t c) {
  // Compares squared distances, so no root is needed. The disc is 2r + 1 pixels wide: 17 for
  // radius 8.
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx)
      if (dx * dx + dy * dy <= r * r) put(cx + dx, cy + dy, c);
}
// Bresenham's line with a 3 x 3 brush.
void line(int x0, int y0, int x1, int y1, uint32_t c) {
  const int dx = x1 > x0 ? x1 - x0 : x0 - x1, sx = x0 < x1 ? 1 : -1;
  // dy is kept negative so that one error term serves all slopes and directions.
  const int dy = -(y1 > y0 ? y1 - y0 : y0 - y1), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    fill(x0 - 1, y0 - 1, x0 + 1, y0 + 1, c);
    if (x0 == x1 && y0 == y1) break;
    // Both tests must use the same e2, taken before either step changes err. From (0,0) to (2,1)
    // err starts at 1: e2 = 2 passes both tests and moves to (1,1), then e2 = 4 passes only the
    // first and moves to (2,1), where the loop ends.
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// The controller button glyphs of the bottom row, in a 19 x 15 cell at (x, 426).
void circle_glyph(int x) {
  disc(x + 9, 433, 8, kRed);
  disc(x + 9, 433, 5, kBand);
}
void square_glyph(int x) {
  const uint32_t c = 0xFFFF7EB6u;
  fill(x + 3, 427, x + 15, 428, c);
  fill(x + 3, 438, x + 15, 439, c);
  fill(x + 3, 427, x + 4, 439, c);
  fill(x + 14, 427, x + 15, 439, c);
}
// The corners lie one pixel inside the cell because the brush of line adds a pixel on each side:
// rows 427 to 439 become 426 to 440.
void triangle_glyph(int x) {
  const uint32_t c = 0xFF5FE0B0u;
  line(x + 9, 427, x + 3, 439, c);
  line(x + 3, 439, x + 15, 439, c);
  line(x + 15, 439, x + 9, 427, c);
}
void cross_glyph(int x) {
  const uint32_t c = 0xFF5FA8FFu;
  line(x + 4, 428, x + 14, 438, c);
  line(x + 14, 428, x + 4, 438, c);
}
void dpad_glyph(int x) {
  const uint32_t c = 0xFFD7DCE6u;
  fill(x + 2, 431, x + 16, 435, c);
  fill(x + 7, 426, x + 11, 440, c);
}

std::string hotkey_label(int action, const char* fallback) {
  char buf[64];
  host_keymap_label(action, buf, sizeof buf);
  return buf[0] ? buf : fallback;
}

// A replay name for the font: U+00B7 becomes '-', any other character its
// glyph or ASCII form; longer than 36 cells: the first 34 and "..".
std::string font_name(const char* name) {
  std::string dotted;
  for (const char* p = name; *p; ++p) {
    // p[0] is not the terminator here, so reading p[1] stays within the string. The extra ++p
    // skips the second byte of the pair.
    if (p[0] == '\xC2' && p[1] == '\xB7') {
      dotted += '-';
      ++p;
      continue;
    }
    dotted += *p;
  }
  std::string out = menu_font_cells(MenuFont::k8x8, dotted.c_str());
  // Cut after the conversion, so the limit counts drawn cells and not bytes. From x 306, 36 cells
  // end at 594, inside the card's right edge at 611.
  if (out.size() > 36) out = out.substr(0, 34) + "..";
  return out;
}

// The slot's time: the replay file's or the save state's modification time.
bool slot_time(int slot, char* buf, size_t size) {
  int64_t mtime = 0;
  if (s_replays) {
    char path[1024];
    struct stat st {};
    if (!replay_session_slot_path(slot, path, sizeof path) || ::stat(path, &st) != 0) return false;
    mtime = static_cast<int64_t>(st.st_mtime);
  } else if (!savestate_slot_exists(slot) || !savestate_slot_mtime(slot, &mtime)) {
    return false;
  }
  const std::time_t t = static_cast<std::time_t>(mtime);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return false;
  return std::strftime(buf, size, "%Y-%m-%d %H:%M", &tm) > 0;
}

// Asks about all twelve slots and fetches their thumbnails on each redraw, though three are shown.
// That cost is why the page is drawn only when s_dirty is set, and why a slot changed elsewhere
// needs psx_savestate_menu_note_slots_changed to appear.
void draw_slots_page() {
  fill(0, 0, W - 1, H - 1, kBackground);
  fill(0, 0, W - 1, 60, kBand);
  text(24, 14, s_replays ? "REPLAYS" : "SAVE STATES", kAccent, 2);
  char line_buf[128];
  std::snprintf(line_buf, sizeof line_buf, "%s MENU", hotkey_label(kKeymapSaveStateMenu, "F7").c_str());
  text_inside(330, 16, line_buf, kLight);
  text(330, 42, s_replays ? "TAB / L1 R1: STATES" : "TAB / L1 R1: REPLAYS", kDim);
  for (int i = 0; i < kSavestateMenuSlots; ++i) {
    s_names[i][0] = '\0';
    if (s_replays) {
      // Whether a replay has a thumbnail is read from the alpha of its first pixel. Clearing that
      // pixel beforehand keeps one left by the other page or an earlier redraw from counting as
      // this replay's.
      s_thumbs[i][0] = 0;
      s_replay_exists[i] = replay_session_slot_info(i, s_names[i], sizeof s_names[i], s_thumbs[i]) ? 1 : 0;
      s_have_thumb[i] = s_replay_exists[i] && (s_thumbs[i][0] >> 24) != 0;
    } else {
      s_have_thumb[i] = savestate_read_thumb(i, s_thumbs[i], kThumbW, kThumbH) ? 1 : 0;
    }
  }
  // Three cards are shown with the selected one in the middle where possible. Slot 0 gives first 0
  // and sits on top; slot 5 gives 4, labelled "05-07 / 12"; slot 11 gives 10, lowered to 9, and
  // sits at the bottom. The cap of 9 keeps first + 2 within the twelve slots.
  int first = s_selected - 1;
  if (first < 0) first = 0;
  if (first > 9) first = 9;
  std::snprintf(line_buf, sizeof line_buf, "%02d-%02d / %02d", first + 1, first + 3, 12);
  text(24, 42, line_buf, kDim);
  for (int k = 0; k < 3; ++k) {
    // Cards are 108 pixels high and 114 apart, so their tops are at 58, 172 and 286 and the last
    // ends at 393, above the bottom band at 410.
    const int slot = first + k, y = 58 + 114 * k;
    const bool selected = slot == s_selected;
    fill(28, y, 611, y + 107, selected ? kCardSelected : kCard);
    border(28, y, 611, y + 107, selected ? kAccent : kCardBorder);
    std::snprintf(line_buf, sizeof line_buf, s_replays ? "REPLAY %02d" : "SLOT %02d", slot + 1);
    text(46, y + 18, line_buf, selected ? kAccent : kWhite);
    const bool exists = s_replays && s_replay_exists[slot];
    if (s_have_thumb[slot]) {
      // Enlarges 128 x 96 to 136 x 102 by picking the nearest earlier source pixel. The last row
      // reads 101 * 96 / 102 = 95 and the last column 135 * 128 / 136 = 127, so the reads stay
      // inside the thumbnail. The alpha is forced to opaque, whatever the source holds.
      for (int row = 0; row < 102; ++row)
        for (int col = 0; col < 136; ++col)
          put(146 + col, y + 3 + row, s_thumbs[slot][(row * kThumbH / 102) * kThumbW + col * kThumbW / 136] | 0xFF000000u);
    } else {
      fill(146, y + 3, 281, y + 104, kThumbFill);
      border(146, y + 3, 281, y + 104, kThumbBorder);
      // A replay that exists without a picture gets a red dot, which tells it apart from an empty
      // slot.
      if (s_replays && exists)
        disc(146 + 68, y + 3 + 51, 12, kReplayDot);
      else
        text(197, y + 46, s_replays ? "---" : "NEW", kPlaceholderText);
    }
    if (s_replays) {
      const std::string name = font_name(s_names[slot]);
      // font_name already returns cells, so they go straight to cells_at; text would convert them
      // a second time.
      cells_at(306, y + 22, name.data(), static_cast<int>(name.size()), kLight);
    }
    char when[64];
    if (slot_time(slot, when, sizeof when))
      text(306, y + 42, when, selected ? kWhite : kGrey);
    else
      text(306, y + 42, s_replays ? "EMPTY" : "NEW SLOT", selected ? kWhite : kGrey);
    const int slot_disc = savestate_slot_disc(slot);
    if (slot_disc > 0 && slot_disc != savestate_disc_scope()) {
      std::snprintf(line_buf, sizeof line_buf, "DISC %d", slot_disc);
      text(306, y + 62, line_buf, selected ? kWhite : kGrey);
    }
    if (selected) text(524, y + 82, "SELECT", kAccent);
  }
  fill(0, 410, W - 1, 479, kBand);
  dpad_glyph(32);
  text(56, 428, "SLOT", kWhite);
  cross_glyph(132);
  text(156, 428, s_replays ? "PLAY" : "LOAD", kWhite);
  square_glyph(230);
  text(254, 428, s_replays ? "EXPORT" : "SAVE", kWhite);
  if (s_replays) {
    triangle_glyph(352);
    text(376, 428, "DELETE", kWhite);
    circle_glyph(470);
    text(494, 428, "BACK", kWhite);
  } else {
    circle_glyph(352);
    text(376, 428, "BACK", kWhite);
  }
  // One message at a time: on the save-state page the unavailable text hides a notice, while the
  // replay page ignores it. The key hints appear when neither applies.
  if (!s_replays && s_unavailable[0]) {
    bottom_line(s_unavailable, kAccent);
  } else if (s_notice[0]) {
    // Rows 446 to 470 hold either layout of bottom_line, whose second line ends at row 466.
    fill(0, 446, W - 1, 470, kNoticeBand);
    bottom_line(s_notice, kAccent);
  } else {
    text(32, 454,
         s_replays ? "KEYS: ARROWS  ENTER PLAY  E EXPORT  DEL DELETE  F2 RENAME  ESC"
                   : "KEYS: ARROWS SLOT  ENTER/L LOAD  SHIFT+ENTER/S SAVE  ESC BACK",
         kLight);
  }
}

// The built-in runtime page, drawn when the runtime page is open but no model has been handed
// over. It shows just what psx_savestate_menu_set_runtime_settings stored.
void draw_route_page() {
  fill(0, 0, W - 1, H - 1, kBackground);
  fill(0, 0, W - 1, 54, kBand);
  text(24, 16, "RUNTIME SETTINGS", kAccent, 2);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s MENU", hotkey_label(kKeymapRuntimeMenu, "F1").c_str());
  text_inside(480, 20, buf, kLight);
  text(44, 96, "CONTROLLER ROUTE", kWhite);
  fill(36, 124, 603, 219, kRouteFill);
  border(36, 124, 603, 219, s_route_available ? kAccent : kRouteBorderOff);
  text(58, 146, "HOST CONTROLLER 1", kGrey);
  text(58, 174, "CONNECTED TO", kDim);
  // Tested before the swap, so an unavailable route never shows a port, even if the swapped flag
  // is still set.
  if (!s_route_available) {
    text(296, 158, "UNAVAILABLE", kRed, 2);
    text(58, 236, "DISABLED DURING NETPLAY OR MULTITAP", kLight);
  } else if (s_route_swapped) {
    text(360, 158, "PORT 2", kAccent, 2);
    text(58, 236, "GLASSWING MODE: CONTROLLER 1 DRIVES CONSOLE PORT 2", kWhite);
  } else {
    text(360, 158, "PORT 1", kAccent, 2);
    text(58, 236, "NORMAL MODE: CONTROLLER 1 DRIVES CONSOLE PORT 1", kWhite);
  }
  std::snprintf(buf, sizeof buf, "%s QUICK SWAP", hotkey_label(kKeymapSwapControllerPorts, "F6").c_str());
  text(58, 284, buf, kGrey);
  text(58, 316, "ENTER / LEFT / RIGHT  TOGGLE ROUTE", kWhite);
  text(58, 344, "ESC / BACK  RESUME GAME", kWhite);
  text(58, 396, "THE GAME IS PAUSED WHILE THIS MENU IS OPEN.", kDim);
}

// At most 95 bytes, cut before a character that would not fit whole.
void store_cut(char (&dst)[96], const char* t) {
  const size_t n = menu_text_cut(t, 95);
  std::memcpy(dst, t, n);
  dst[n] = 0;
}

void out(const uint32_t** pixels, int* width, int* height, const uint32_t* p) {
  if (pixels) *pixels = p;
  if (width) *width = p ? W : 0;
  if (height) *height = p ? H : 0;
}

}  // namespace

void psx_savestate_menu_set_state(int open, int slot) {
  open = open ? 1 : 0;
  // Slots outside 0..11 are clamped, not refused: 12 becomes 11 and -1 becomes 0. Clamping before
  // the comparison means that repeating an out-of-range slot causes no redraw.
  slot = slot < 0 ? 0 : slot > 11 ? 11 : slot;
  if (open != s_open || slot != s_selected) s_dirty = 1;
  s_open = open;
  s_selected = slot;
}

void psx_savestate_menu_set_replays(int replays) {
  replays = replays ? 1 : 0;
  if (replays != s_replays) s_dirty = 1;
  s_replays = replays;
}

void psx_savestate_menu_set_runtime_settings(int open, int swapped, int available) {
  // Flags are reduced to 0 or 1 before comparing, so a caller passing 2 for true does not force a
  // redraw each time.
  if ((open ? 1 : 0) != s_runtime_open.load() || (swapped ? 1 : 0) != s_route_swapped ||
      (available ? 1 : 0) != s_route_available)
    s_dirty = 1;
  s_runtime_open = open ? 1 : 0;
  s_route_swapped = swapped ? 1 : 0;
  s_route_available = available ? 1 : 0;
}

// The pointer is kept and not owned. The model must outlive its use here, or be replaced with null
// before it is destroyed.
void psx_savestate_menu_set_runtime_ui(ZelvarRuntimeUi* ui) {
  if (ui != s_runtime_ui) s_dirty = 1;
  s_runtime_ui = ui;
}

void psx_savestate_menu_set_notice(const char* t) {
  if (!t) t = "";
  // Looks only at the 95 bytes that could be kept, so a longer text that differs beyond them
  // counts as unchanged and causes no redraw.
  if (std::strncmp(t, s_notice, 95) == 0) return;
  store_cut(s_notice, t);
  s_dirty = 1;
}

// A non-empty text is itself the unavailable state: psx_savestate_menu_get_state reports it from
// the first byte, and an empty or null text ends it.
void psx_savestate_menu_set_unavailable(const char* t) {
  if (!t) t = "";
  if (std::strncmp(t, s_unavailable, 95) == 0) return;
  store_cut(s_unavailable, t);
  s_dirty = 1;
}

const char* psx_savestate_menu_notice() { return s_notice; }

void psx_savestate_menu_note_slots_changed() { s_dirty = 1; }
void psx_savestate_menu_note_runtime_changed() { s_dirty = 1; }

int psx_savestate_menu_needs_present() { return s_open || s_runtime_open; }

void psx_savestate_menu_get_state(int* open, int* slot, int* unavailable) {
  if (open) *open = s_open.load();
  if (slot) *slot = s_selected;
  if (unavailable) *unavailable = s_unavailable[0] != '\0';
}

int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (!s_runtime_open && !s_open) {
    out(pixels, width, height, nullptr);
    return 0;
  }
  // Other threads take a copy of the published picture and go no further: s_px, the thumbnails and
  // s_dirty below belong to the main thread.
  if (!psx_menu::on_main_thread()) {
    out(pixels, width, height, s_picture.copy_for_other_thread());
    return 1;
  }
  const bool model = s_runtime_open.load() && s_runtime_ui;
  // A model is redrawn at each main-thread fetch, whatever s_dirty says. The two pages drawn here
  // wait for a setter to mark them.
  if (model || s_dirty) {
    s_px = s_picture.back();
    text_audit_begin("savestate-menu", nullptr, W, H);
    if (model) {
      // Gives the renderer an opaque backdrop, since it dims what lies beneath and the buffer may
      // still hold an older picture.
      fill(0, 0, W - 1, H - 1, kBackground);
      zelvar_runtime_ui_render_argb8888(s_runtime_ui, s_px, W, H, W * 4);
    } else if (s_runtime_open) {
      text_audit_scene("controller route");
      draw_route_page();
    } else {
      text_audit_scene(s_replays ? "replays" : "save states");
      draw_slots_page();
    }
    text_audit_end();
    // Cleared after a model's picture too. The slot page still gets drawn afterwards, because
    // closing the runtime page or taking the model away sets s_dirty again.
    s_dirty = 0;
    s_picture.publish();
  }
  // When nothing was redrawn this is still the last published picture, so an unchanged page costs
  // no drawing.
  out(pixels, width, height, s_picture.front());
  return 1;
}

// The rewind panel: a dark translucent strip with the title, the position
// in the history, the thumbnails with the selected one enlarged, and a
// legend of the buttons. Drawn in software into one buffer, only when
// something changed; every presenter blends the same picture over the game.
#include "state/rewind_panel.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/text_audit.h"
#include "input/host_keymap.h"
#include "state/rewind_internal.h"
#include "state/state_frontend_link.h"

using namespace rewind_state;

namespace {

constexpr int W = kRewindPanelWidth;
constexpr int H = kRewindPanelHeight;

constexpr uint32_t kBackground = 0xE0101218u;
constexpr uint32_t kTitle = 0xFFFFD24Du;  // also the selection frame
constexpr uint32_t kPosition = 0xFFE8E8E8u;
constexpr uint32_t kEmpty = 0xFF888888u;
constexpr uint32_t kLegend = 0xFFE2E5EBu;
constexpr uint32_t kMenuHint = 0xFFAAAAAAu;
constexpr uint32_t kFrame = 0xFF3A3A3Au;
constexpr uint32_t kCircle = 0xFFFF6B6Bu;
constexpr uint32_t kCross = 0xFF5FA8FFu;
constexpr uint32_t kPad = 0xFFD7DCE6u;
constexpr int kMenuAction = 5;

uint32_t s_panel[W * H];

void put(int x, int y, uint32_t c) {
  if (x >= 0 && x < W && y >= 0 && y < H) s_panel[y * W + x] = c;
}

void fill_rect(int x, int y, int w, int h, uint32_t c) {
  for (int j = y; j < y + h; ++j)
    for (int i = x; i < x + w; ++i) put(i, j, c);
}

// The cells the menus' 8x8 font draws `s` with.
std::string font_cells(const char* s) {
  std::string cells(g_state_frontend_link->menu_font_cells_8x8(s, nullptr, 0), '\0');
  g_state_frontend_link->menu_font_cells_8x8(s, cells.data(), cells.size() + 1);
  return cells;
}

// The panel draws capitals: lower-case letters use the upper-case glyphs.
const uint8_t* glyph(unsigned char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return g_state_frontend_link->psx_font8x8_glyph(c);
}

void text(int x, int y, const char* s, uint32_t c) {
  const std::string cells = font_cells(s);
  text_audit_note(cells.c_str(), static_cast<float>(x), static_cast<float>(y),
                  static_cast<float>(8 * cells.size()), 8.0f, 0.0f, 0.0f, W, H);
  for (const char cell : cells) {
    const uint8_t* rows = glyph(static_cast<unsigned char>(cell));
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 8; ++b)
        if (rows[r] >> b & 1u) put(x + b, y + r, c);
    x += 8;
  }
}

void disc(int cx, int cy, int radius, uint32_t c) {
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx)
      if (dx * dx + dy * dy <= radius * radius) put(cx + dx, cy + dy, c);
}

// A stroke stepped with Bresenham's rule, each step three pixels across and
// two rows down.
void stroke(int x0, int y0, int x1, int y1, uint32_t c) {
  const int dx = x1 > x0 ? x1 - x0 : x0 - x1, sx = x0 < x1 ? 1 : -1;
  const int dy = -(y1 > y0 ? y1 - y0 : y0 - y1), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    for (int i = -1; i <= 1; ++i)
      for (int j = 0; j <= 1; ++j) put(x0 + i, y0 + j, c);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void button_circle(int x) {
  disc(x + 9, 163, 8, kCircle);
  disc(x + 9, 163, 5, kBackground);
}

void button_cross(int x) {
  stroke(x + 4, 157, x + 14, 167, kCross);
  stroke(x + 14, 157, x + 4, 167, kCross);
}

void button_pad(int x) {
  fill_rect(x + 7, 156, 5, 15, kPad);
  fill_rect(x + 2, 161, 15, 5, kPad);
}

// An entry's thumbnail at the nearest pixel, inside a frame of `border`.
void thumbnail(const RewindEntry& e, int x, int y, int w, int h, int border, uint32_t frame) {
  for (int j = y - border; j < y + h + border; ++j)
    for (int i = x - border; i < x + w + border; ++i) {
      if (i < 0 || i >= W) continue;
      const bool inside = i >= x && i < x + w && j >= y && j < y + h;
      if (!inside) {
        put(i, j, frame);
        continue;
      }
      const int sc = (i - x) * kRewindThumbW / w;
      const int sr = (j - y) * kRewindThumbH / h;
      put(i, j, e.thumb[sr * kRewindThumbW + sc]);
    }
}

void redraw_panel() {
  for (uint32_t& p : s_panel) p = kBackground;
  text(12, 8, "REWIND", kTitle);
  char line[64];
  if (s_count > 0) {
    std::snprintf(line, sizeof line, "%d / %u   F%u", s_sel + 1, static_cast<unsigned>(s_count),
                  s_entries[s_sel].tick);
    text(120, 8, line, kPosition);
  } else {
    text(120, 8, "NO SNAPSHOTS YET", kEmpty);
  }
  button_pad(12);
  text(36, 159, "SEEK", kLegend);
  button_cross(116);
  text(140, 159, "LOAD", kLegend);
  button_circle(216);
  text(240, 159, "CLOSE", kLegend);
  char label[32] = "";
  host_keymap_label(kMenuAction, label, sizeof label);
  std::snprintf(line, sizeof line, "%s MENU", label[0] ? label : "F8");
  // A long hotkey label moves the hint left so it ends inside the panel.
  const int hint_x = W - 8 - 8 * static_cast<int>(g_state_frontend_link->menu_font_cells_8x8(line, nullptr, 0));
  text(hint_x < 512 ? hint_x : 512, 159, line, kMenuHint);
  for (int b = 0; b < s_count; ++b) {
    int x = 260 + (b - s_sel) * 106;
    if (b > s_sel) x += 24;
    if (b == s_sel)
      thumbnail(s_entries[b], x, 20, 120, 90, 3, kTitle);
    else
      thumbnail(s_entries[b], x, 28, 96, 72, 1, kFrame);
  }
}

void redraw() {
  text_audit_begin("rewind-panel", nullptr, W, H);
  redraw_panel();
  text_audit_end();
}

}  // namespace

int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height) {
  if (s_slide <= 0.01f) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  if (s_panel_dirty) {
    redraw();
    s_panel_dirty = false;
  }
  if (pixels) *pixels = s_panel;
  if (width) *width = W;
  if (height) *height = H;
  return 1;
}

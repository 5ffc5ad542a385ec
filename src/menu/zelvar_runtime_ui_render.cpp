// The software menu renderer: an open runtime menu and its toast drawn into a
// caller's 32-bit ARGB frame with rectangles, outlines and the 5 x 7 font, on
// the layout the pointer handling hit-tests against.
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "menu/launcher_theme.h"
#include "menu/menu_fonts.h"
#include "base/text_audit.h"
#include "menu/zelvar_runtime_ui.h"
#include "menu/zelvar_runtime_ui_draw.h"
#include "menu/zelvar_runtime_ui_internal.h"

namespace zelvar_sw {
namespace {

// zelvar_runtime_ui_render_argb8888 takes one layout from runtime_layout and paints back to front:
// backdrop, panel, title, rows, footer, status and finally the toast. Text is converted to font
// cells, and both text and shapes end up in `rect`, which does the clipping and blending. The
// layout must be the one the pointer code computes, so positions here are derived from its fields.
// Drawing also changes the model: each call that shows a status uses up one of its frames, so the
// status lasts for a number of calls, not a length of time.
inline uint32_t* row_ptr(uint32_t* pixels, int stride, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) +
                                     static_cast<size_t>(y) * static_cast<size_t>(stride));
}

// v / 255 for 0 <= v <= 65535, exactly.
inline uint32_t div255(uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }

// Takes 64 bits so that a sum such as x + w can be formed without overflow before it is cut to the
// frame.
int clamp_to(int64_t v, int lo, int hi) {
  return static_cast<int>(v < lo ? lo : (v > hi ? hi : v));
}

// Draws cells from (x, y) and stops at the first whose right edge would pass
// the limit.
void draw_cells(uint32_t* pixels, int width, int height, int stride, int x, int y, int scale,
                  uint32_t colour, const char* cells, size_t n, int right_limit) {
  int pen = x;
  for (size_t i = 0; i < n; ++i) {
    // Tests the 5 columns of the glyph, not its 6-column advance, so the gap after the last glyph
    // may pass the limit. At scale 2 and limit 100 a glyph at 90 is drawn and one at 91 ends the
    // text.
    if (static_cast<int64_t>(pen) + 5 * scale > right_limit) return;
    const uint64_t glyph = zelvar_font5x7_glyph(static_cast<unsigned char>(cells[i]));
    // A glyph holds 5 bits a row starting from the low end, with the leftmost column in the
    // highest bit of its row: row 1, column 0 is bit 9.
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col)
        if (glyph >> (5 * r + 4 - col) & 1)
          rect(pixels, width, height, stride, pen + col * scale, y + r * scale, scale, scale,
               colour, 255);
    pen += 6 * scale;
  }
}

// The cells of the first `n` bytes of a text (at most 511 bytes are read).
size_t text_to_cells(const char* text, size_t n, char* cells, size_t size) {
  // `n` is tested before the byte is read, so a piece of a longer string needs no terminator.
  // Passing the largest size_t means up to the terminator.
  char bytes[512];
  size_t len = 0;
  while (len < n && len < sizeof bytes - 1 && text[len]) ++len;
  std::memcpy(bytes, text, len);
  bytes[len] = 0;
  const size_t count = menu_font_cells(MenuFont::k5x7, bytes, cells, size);
  // The count can exceed what the buffer holds; it is then cut to the cells stored before the
  // terminator, 1023 for a 1024-byte buffer.
  return count < size ? count : size - 1;
}

// A text as the audit sees it: the cells it needs, where they may show.
void audit_text(const char* text, size_t n, size_t count, int x, int y, int scale, int width, int height,
                int right_limit) {
  if (!text_audit::enabled() || count == 0) return;
  const std::string shown(text, strnlen(text, n));
  // The width leaves out the gap after the last glyph: 3 cells at scale 2 are 36 - 2 = 34 pixels.
  text_audit_note(shown.c_str(), static_cast<float>(x), static_cast<float>(y),
                  static_cast<float>(6 * scale * static_cast<int>(count) - scale), static_cast<float>(7 * scale),
                  0.0f, 0.0f, static_cast<float>(right_limit < width ? right_limit : width),
                  static_cast<float>(height));
}

void draw_text_n(uint32_t* pixels, int width, int height, int stride, int x, int y, int scale,
                 uint32_t colour, const char* text, size_t n, int right_limit) {
  if (!text) return;
  char cells[1024];
  const size_t count = text_to_cells(text, n, cells, sizeof cells);
  // The audit gets the full cell count together with the limit, before draw_cells drops glyphs
  // that do not fit.
  audit_text(text, n, count, x, y, scale, width, height, right_limit);
  draw_cells(pixels, width, height, stride, x, y, scale, colour, cells, count, right_limit);
}

// A footer text wrapped to the lines of `right` - `left` at scale S: line k
// at y + k * 9 S, from `left` or, right-aligned, ending at `right`.
void draw_wrapped(uint32_t* pixels, int width, int height, int stride, int S, int left, int right, int y,
                  bool align_right, uint32_t colour, const char* text, int max_lines) {
  char cells[1024];
  menu_font_cells(MenuFont::k5x7, text, cells, sizeof cells);
  MenuFontLine lines[8];
  const char* rest = nullptr;
  // At the menu's scale this equals the layout's `line_cells`. It has to, because the list was
  // shortened for that number of lines and a different wrap would run into it.
  const int line_cells = (right - left) / (6 * S) > 1 ? (right - left) / (6 * S) : 1;
  const int count = menu_font_wrap(cells, line_cells, lines, max_lines < 8 ? max_lines : 8, &rest);
  // The noted box is one line taller than its clip: four drawn lines at S = 2 give 90 pixels
  // against 72.
  if (rest && *rest && text_audit::enabled()) {
    // Lines beyond the last one are not drawn: the text is cut below.
    text_audit_note(text, static_cast<float>(left), static_cast<float>(y), static_cast<float>(right - left),
                    static_cast<float>(9 * S * (count + 1)), 0.0f, 0.0f, static_cast<float>(width),
                    static_cast<float>(y + 9 * S * count));
  }
  for (int k = 0; k < count; ++k) {
    // The length includes the gap after the last glyph, so right-aligned text ends S pixels short
    // of `right`.
    const int x = align_right ? right - 6 * S * lines[k].length : left;
    if (text_audit::enabled()) {
      const std::string line(lines[k].start, static_cast<size_t>(lines[k].length));
      text_audit_note(line.c_str(), static_cast<float>(x < left ? left : x), static_cast<float>(y + 9 * S * k),
                      static_cast<float>(6 * S * lines[k].length - S), static_cast<float>(7 * S), 0.0f, 0.0f,
                      static_cast<float>(right < width ? right : width), static_cast<float>(height));
    }
    draw_cells(pixels, width, height, stride, x < left ? left : x, y + 9 * S * k, S, colour, lines[k].start,
               static_cast<size_t>(lines[k].length), right);
  }
}

}  // namespace

void rect(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h,
          uint32_t colour, int alpha) {
  if (!pixels || w <= 0 || h <= 0 || width <= 0 || height <= 0) return;
  // Cuts the rectangle to the frame once, so the loops below need no bounds check per pixel. A
  // rectangle wholly outside collapses to an empty range.
  const int x0 = clamp_to(x, 0, width), x1 = clamp_to(static_cast<int64_t>(x) + w, 0, width);
  const int y0 = clamp_to(y, 0, height), y1 = clamp_to(static_cast<int64_t>(y) + h, 0, height);
  if (x0 >= x1 || y0 >= y1) return;
  const uint32_t rgb = colour & 0xFFFFFFu;
  if (alpha >= 255) {
    const uint32_t px = 0xFF000000u | rgb;
    for (int yy = y0; yy < y1; ++yy) {
      uint32_t* row = row_ptr(pixels, stride, yy);
      for (int xx = x0; xx < x1; ++xx) row[xx] = px;
    }
    return;
  }
  // A negative alpha counts as 0. The blend then keeps the old colour but still sets the pixel's
  // alpha byte to 0xFF.
  const uint32_t a = alpha < 0 ? 0u : static_cast<uint32_t>(alpha);
  const uint32_t inv = 255u - a;
  // The colour's share is the same for the whole rectangle and is computed once. With the old
  // pixel's share a channel reaches at most 255 * 255 = 65025, which fits 16 bits and the range of
  // `div255`.
  const uint32_t cr = (rgb >> 16) * a, cg = ((rgb >> 8) & 0xFF) * a, cb = (rgb & 0xFF) * a;
#if defined(__SSE2__)
  // Four pixels at a time in 16-bit lanes (B, G, R, A per pixel): the same
  // truncated (colour * a + old * (255 - a)) / 255, alpha set to 0xFF.
  const __m128i zero = _mm_setzero_si128();
  // The casts to short keep the 16 bits of values up to 65025; the lanes are added and shifted as
  // unsigned, so the sign plays no part. The alpha lane gets 0 here and is overwritten by `opaque`
  // later.
  const __m128i tint = _mm_setr_epi16(static_cast<short>(cb), static_cast<short>(cg),
                                        static_cast<short>(cr), 0, static_cast<short>(cb),
                                        static_cast<short>(cg), static_cast<short>(cr), 0);
  const __m128i keep = _mm_set1_epi16(static_cast<short>(inv));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  // The vector form of `div255`. Its largest sum is 65025 + 1 + 254 = 65280, so no 16-bit lane
  // wraps.
  auto blend8 = [&](__m128i v) {
    v = _mm_add_epi16(_mm_mullo_epi16(v, keep), tint);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8)), 8);
  };
#endif
  for (int yy = y0; yy < y1; ++yy) {
    uint32_t* row = row_ptr(pixels, stride, yy);
    int xx = x0;
#if defined(__SSE2__)
    // Unaligned loads and stores let a run start at any x. Widths that are not a multiple of 4
    // leave the rest to the scalar loop: 10 pixels are 8 here and 2 there.
    for (; xx + 4 <= x1; xx += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + xx));
      const __m128i out = _mm_packus_epi16(blend8(_mm_unpacklo_epi8(p, zero)),
                                           blend8(_mm_unpackhi_epi8(p, zero)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + xx), _mm_or_si128(out, opaque));
    }
#endif
    for (; xx < x1; ++xx) {
      const uint32_t p = row[xx];
      // White at alpha 128 over black gives 32640, and (32640 + 1 + 127) >> 8 = 128.
      const uint32_t r = div255(cr + ((p >> 16) & 0xFF) * inv);
      const uint32_t g = div255(cg + ((p >> 8) & 0xFF) * inv);
      const uint32_t b = div255(cb + (p & 0xFF) * inv);
      row[xx] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
}

// The bands overlap at the corners, which does not show because they are opaque; translucent bands
// would blend there twice.
void outline(uint32_t* pixels, int width, int height, int stride, int x, int y, int w, int h,
             int thickness, uint32_t colour) {
  if (thickness <= 0) return;
  rect(pixels, width, height, stride, x, y, w, thickness, colour, 255);
  rect(pixels, width, height, stride, x, y + h - thickness, w, thickness, colour, 255);
  rect(pixels, width, height, stride, x, y, thickness, h, colour, 255);
  rect(pixels, width, height, stride, x + w - thickness, y, thickness, h, colour, 255);
}

void draw_text(uint32_t* pixels, int width, int height, int stride, int x, int y, int scale,
               uint32_t colour, const char* text, int right_limit) {
  draw_text_n(pixels, width, height, stride, x, y, scale, colour, text, static_cast<size_t>(-1),
              right_limit);
}

// Includes the gap after the last glyph, so text placed at `right` minus this width ends one scale
// unit before `right`. Null text has width 0.
int text_width(const char* text, int scale) { return 6 * scale * zelvar_ui::text_cells(text); }

void render_toast_argb(const ZelvarRuntimeUi* ui, uint32_t* pixels, int width, int height,
                       int stride, int scale) {
  if (!ui || !pixels || !zelvar_runtime_ui_toast_visible(ui)) return;
  const int S = scale < 1 ? 1 : scale;
  struct Line {
    const char* text;
    size_t len;
    bool title;
  } lines[8];
  // Title and body share 8 lines, so with a title at most 7 body lines are shown and later ones
  // are dropped. Lines point into the model's buffers and carry lengths because body lines are not
  // terminated one by one.
  int count = 0;
  if (ui->toast_title[0]) lines[count++] = {ui->toast_title, std::strlen(ui->toast_title), true};
  for (const char* p = ui->toast_body; *p && count < 8;) {
    // An empty line in the middle keeps its place: "a\n\nb" gives three lines, the second of
    // length 0.
    const char* nl = std::strchr(p, '\n');
    const size_t len = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
    lines[count++] = {p, len, false};
    if (!nl) break;
    p = nl + 1;  // a break at the very end adds no line
  }
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    char cells[1024];
    const int w = 6 * S * static_cast<int>(text_to_cells(lines[i].text, lines[i].len, cells, sizeof cells));
    if (w > widest) widest = w;
  }
  LauncherTheme th;
  launcher_theme_by_name(&th, ui->desc.theme);
  // 4 S of padding on both sides: a widest line of 120 at S = 2 gives a box of 136. A box too wide
  // for the frame is cut to leave S at the edges, and the right limit below then cuts the text.
  int box_w = widest + 8 * S;
  if (box_w > width - 2 * S) box_w = width - 2 * S;
  // Text starts 4 S below the box's top, and the last line's 7 S glyphs also end 4 S above its
  // bottom; two lines at S = 1 give a height of 24.
  const int box_h = count * 9 * S + 6 * S;
  const int box_x = (width - box_w) / 2;
  const int box_y = 4 * S;
  // `opacity` fades just the background, 0.5 giving alpha 115; border and text stay opaque.
  rect(pixels, width, height, stride, box_x, box_y, box_w, box_h,
       launcher_theme_rgb(th.panel_bg), static_cast<int>(230.0f * ui->opacity));
  outline(pixels, width, height, stride, box_x, box_y, box_w, box_h, S < 2 ? 1 : S / 2,
          launcher_theme_rgb(th.accent));
  const uint32_t accent = launcher_theme_rgb(th.accent), text = launcher_theme_rgb(th.text);
  for (int i = 0; i < count; ++i)
    draw_text_n(pixels, width, height, stride, box_x + 4 * S, 8 * S + i * 9 * S, S,
                lines[i].title ? accent : text, lines[i].text, lines[i].len,
                box_x + box_w - 4 * S);
}

}  // namespace zelvar_sw

using namespace zelvar_sw;

void zelvar_runtime_ui_render_argb8888(ZelvarRuntimeUi* ui, uint32_t* pixels, int width,
                                       int height, int stride) {
  // The stride is in bytes, so a row needs at least 4 per pixel; the product is taken in 64 bits
  // so that a huge width cannot overflow it.
  if (!ui || !pixels || width <= 0 || height <= 0 ||
      static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4)
    return;
  // A scope object, so that text_audit_end runs on the early return for a closed menu as well as
  // at the normal end.
  struct AuditFrame {
    AuditFrame(const ZelvarRuntimeUi* ui, int w, int h) {
      if (!text_audit::enabled()) return;
      text_audit_begin("menu-sw", nullptr, w, h);
      text_audit_scene(ui->desc.title ? ui->desc.title : "Settings");
      char page[256] = "sections";
      if (ui->open && ui->in_section) zelvar_runtime_ui_page_title(ui, page, sizeof page);
      text_audit_scene(ui->open ? page : "toast");
    }
    ~AuditFrame() { text_audit_end(); }
  } audit(ui, width, height);
  if (!ui->open) {
    // No layout exists on this path, so the scale is worked out here by the layout's own rule and
    // a toast keeps its size when the menu opens or closes.
    if (zelvar_runtime_ui_toast_visible(ui))
      render_toast_argb(ui, pixels, width, height, stride, height / 224 > 1 ? height / 224 : 1);
    return;
  }
  ZelvarRuntimeUiLayout L;
  runtime_layout(&L, ui, width, height);
  const int S = L.scale;
  LauncherTheme th;
  launcher_theme_by_name(&th, ui->desc.theme);
  const uint32_t c_panel = launcher_theme_rgb(th.panel_bg);
  const uint32_t c_selected = launcher_theme_rgb(th.selected_bg);
  const uint32_t c_border = launcher_theme_rgb(th.border);
  const uint32_t c_accent = launcher_theme_rgb(th.accent);
  const uint32_t c_text = launcher_theme_rgb(th.text);
  const uint32_t c_muted = launcher_theme_rgb(th.text_muted);
  const int right = L.panel_x + L.panel_w - L.pad;
  const int left = L.panel_x + L.pad;

  // Backdrop: 130 at the default darkness, in single precision.
  const float dim_alpha = 130.0f * ui->dim / 0.5882353f;
  // The default `dim` of 150/255 gives 130, 0.25 gives 55 and 1 gives 221. Values outside 0..1 are
  // held to 0..255 here.
  rect(pixels, width, height, stride, 0, 0, width, height, 0,
       dim_alpha >= 255.0f ? 255 : (dim_alpha > 0.0f ? static_cast<int>(dim_alpha) : 0));
  rect(pixels, width, height, stride, L.panel_x, L.panel_y, L.panel_w, L.panel_h, c_panel,
       static_cast<int>(238.0f * ui->opacity));
  outline(pixels, width, height, stride, L.panel_x, L.panel_y, L.panel_w, L.panel_h, S, c_accent);

  // Title line.
  draw_text(pixels, width, height, stride, left, L.panel_y + L.pad, S, c_accent,
            ui->desc.title ? ui->desc.title : "Settings", right);
  char page[256];
  const char* subtitle = ui->desc.subtitle;
  // The layout makes the same substitution when it decides `subtitle_extra`; if the two differed,
  // the subtitle could land on the title.
  if (ui->folder[0]) {
    zelvar_runtime_ui_page_title(ui, page, sizeof page);
    subtitle = page;
  }
  if (subtitle && subtitle[0]) {
    // Right-aligned; a text wider than the line starts at `left` instead and loses its end, not
    // its beginning.
    int sx = right - text_width(subtitle, S);
    if (sx < left) sx = left;
    draw_text(pixels, width, height, stride, sx, L.panel_y + L.pad + (L.subtitle_extra ? 10 * S : 0),
              S, c_muted, subtitle, right);
  }
  rect(pixels, width, height, stride, left, L.panel_y + 24 * S + L.subtitle_extra, right - left, S,
       c_border, 255);

  // Rows.
  const size_t selected = ui->in_section ? ui->row : ui->section;
  for (size_t k = L.first_row;
       k < L.total_rows && k < L.first_row + static_cast<size_t>(L.visible_rows); ++k) {
    const int y = L.list_top + static_cast<int>(k - L.first_row) * L.row_height;
    const bool sel = k == selected;
    // Painted before the row's text because it is opaque and would cover it.
    if (sel)
      rect(pixels, width, height, stride, L.panel_x + L.pad / 2, y - 3 * S, L.panel_w - L.pad,
           L.row_height, c_selected, 255);
    char name[96];
    const ZelvarRuntimeUiItem* item = nullptr;
    if (!ui->in_section) {
      zelvar_ui::copy_cut(name, sizeof name, ui->sections[k]);
    } else {
      item = zelvar_runtime_ui_page_entry(ui, k, name, sizeof name);
    }
    // Sections and folders share this form. The name stops 12 S before the edge, clear of the ">"
    // whose 5 S glyph ends exactly at `right`.
    if (!item) {
      draw_text(pixels, width, height, stride, left, y, S, sel ? c_text : c_muted, name,
                right - 12 * S);
      draw_text(pixels, width, height, stride, right - 5 * S, y, S, sel ? c_accent : c_muted, ">",
                right);
      continue;
    }
    const bool enabled = zelvar_runtime_ui_item_enabled(ui, item) != 0;
    // A disabled row can still be the selected one: it keeps the highlight but its text stays
    // muted.
    const uint32_t label_colour = sel && enabled ? c_text : c_muted;
    char value[96];
    zelvar_runtime_ui_item_value(ui, item, value, sizeof value);
    const int value_w = text_width(value, S);
    const bool stepper = L.touch && (item->kind == ZELVAR_RUNTIME_UI_TOGGLE ||
                                     item->kind == ZELVAR_RUNTIME_UI_RANGE ||
                                     item->kind == ZELVAR_RUNTIME_UI_CHOICE);
    if (!stepper) {
      // The value has priority over the label, which is cut 8 S before the value begins.
      draw_text(pixels, width, height, stride, left, y, S, label_colour, item->label,
                right - value_w - 8 * S);
      draw_text(pixels, width, height, stride, right - value_w, y, S,
                sel && enabled ? c_accent : label_colour, value, right);
      continue;
    }
    // This geometry is repeated in `hit_test` and must change there too, or taps would miss the
    // drawn buttons.
    const int B = 22 * S;
    const int plus_x = right - B;
    const int minus_x = plus_x - 8 * S - value_w - B;
    outline(pixels, width, height, stride, plus_x, y - S, B, B, S, c_border);
    outline(pixels, width, height, stride, minus_x, y - S, B, B, S, c_border);
    // Centres a 5 x 7 glyph in the 22 S square: 17 S of spare width gives 8 S on the left, rounded
    // down, and 15 S of spare height is halved.
    draw_text(pixels, width, height, stride, minus_x + 8 * S, y - S + (15 * S) / 2, S,
              label_colour, "-", minus_x + B);
    draw_text(pixels, width, height, stride, plus_x + 8 * S, y - S + (15 * S) / 2, S, label_colour,
              "+", plus_x + B);
    // The value fills the space between the buttons exactly, as `minus_x` left its width plus 4 S
    // on either side.
    draw_text(pixels, width, height, stride, minus_x + B + 4 * S, y, S, label_colour, value,
              plus_x - 4 * S);
    draw_text(pixels, width, height, stride, left, y, S, label_colour, item->label, minus_x - 4 * S);
  }

  // Footer.
  rect(pixels, width, height, stride, left, L.list_bottom - 4 * S, right - left, S, c_border, 255);
  if (L.touch) {
    // The order must match the layout's button order, which `hit_test` also uses to derive the
    // target.
    static const char* const kLabels[4] = {"Back", "Up", "Down", "Close"};
    for (int i = 0; i < 4; ++i) {
      const auto& b = L.footer_buttons[i];
      outline(pixels, width, height, stride, b.x, b.y, b.w, b.h, S, c_border);
      draw_text(pixels, width, height, stride, b.x + (b.w - text_width(kLabels[i], S)) / 2,
                b.y + (b.h - 7 * S) / 2, S, c_text, kLabels[i], b.x + b.w);
    }
  } else {
    // A hint drawn smaller keeps the middle of the line it would fill.
    const int hs = L.hint_scale > 0 ? L.hint_scale : S;
    // With S = 3 and a hint scale of 2 the smaller line moves down (21 - 14) / 2 = 3 pixels.
    draw_wrapped(pixels, width, height, stride, hs, left, right, L.list_bottom + 3 * S + (7 * S - 7 * hs) / 2,
                 false, c_muted, zelvar_ui::footer_hint(ui), zelvar_ui::kMaxHintLines);
  }

  // Status line: it lasts a number of drawn frames. Its last line keeps the
  // place of a one-line status; longer ones grow upwards.
  if (ui->status_frames > 0) {
    // In the touch layout the first status line always begins 24 S below the list, just under the
    // buttons, since the list has already moved up for the extra lines. Otherwise the position is
    // counted from the panel's bottom: three lines at S = 2 begin 36 pixels above the last.
    const int last = L.touch ? L.list_bottom + 24 * S + 9 * S * (L.status_lines - 1)
                             : L.panel_y + L.panel_h - 12 * S;
    draw_wrapped(pixels, width, height, stride, S, left, right, last - 9 * S * (L.status_lines - 1), true,
                 c_accent, ui->status, zelvar_ui::kMaxStatusLines);
    // Counted down after drawing, so the frame that uses the last count still shows the status
    // with the layout made for it; the next layout gives the space back to the list.
    --ui->status_frames;
  }

  // Drawn last so that it lies over the panel.
  if (zelvar_runtime_ui_toast_visible(ui)) render_toast_argb(ui, pixels, width, height, stride, S);
}

/*
 * Replaces a renderer with one that turns most calls into text lines, so that tests can compare
 * what the GPU code asked for. Drawing calls are only logged; fills, copies, transfers and single
 * writes also change the VRAM handed over at init, so later reads return what a real upload would
 * have left. Before init there is no memory: writes are then logged and dropped, and reads give
 * zero. The functions reach the GPU code through the table at the end, which is filled by
 * position, so its entries must keep the order of the struct's fields.
 */
#include "gpu/recording_backend.h"

#include <cstdarg>
#include <cstdio>

namespace gpu_test {
namespace {

// Borrowed from the caller of init and never freed here, so the memory must outlive the use of
// this back end.
uint16_t* g_vram = nullptr;
// Left, top, right and bottom, with both ends included: the default covers the full 1024 x 512. It
// is only stored and handed back, and does not clip fills or copies.
int g_area[4] = {0, 0, 1023, 511};

void log(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  // A line longer than 511 characters is cut short by vsnprintf rather than overrunning the
  // buffer.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The prefix marks lines from this back end, and searches with log_lines must include it.
  log_sink().push_back(std::string("gr ") + line);
}

// Coordinates wrap at the edges of VRAM: x 1030, y 515 is column 6 of row 3, index 3 x 1024 + 6 =
// 3078. Negative values wrap too, so -1 means 1023 across. Callers check g_vram first.
uint16_t& at(int x, int y) { return g_vram[(y & 511) * 1024 + (x & 1023)]; }

// Restores the full drawing area, so an area set by an earlier test does not carry over. The log
// itself is kept.
void init(uint16_t* vram) {
  g_vram = vram;
  g_area[0] = 0;
  g_area[1] = 0;
  g_area[2] = 1023;
  g_area[3] = 511;
  log("init");
}
// Any scale is accepted, but scale() goes on reporting 1, so callers keep working at native size.
int set_scale(int s) { log("set_scale %d", s); return 1; }
int scale() { return 1; }
void set_texture_filter(int m) { log("set_texture_filter %d", m); }
int texture_filter() { return 0; }
void set_semi(int e, int m) { log("set_semi_transparency %d %d", e, m); }
void set_mask(int s, int c) { log("set_mask_bits %d %d", s, c); }
void set_window(uint32_t v) { log("set_texture_window %05X", v); }
void set_mod(int r, int g, int b, int raw) { log("set_color_modulation %d %d %d %d", r, g, b, raw); }
void set_precise(int v, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
  log("set_precise_triangle %d %d %d %d %d %d %d", v, a, b, c, d, e, f);
}
void set_persp(int v, float a, float b, float c) {
  log("set_perspective_triangle %d %g %g %g", v, a, b, c);
}
void set_dither(int on) { log("set_dither %d", on); }
void set_skip(int p) { log("set_skip_field %d", p); }
void fill(int x, int y, int w, int h, uint16_t c) {
  // Logged ahead of the memory check, so the call is recorded even without VRAM.
  log("fill_rect %d %d %d %d %04X", x, y, w, h, c);
  if (!g_vram) return;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) at(x + i, y + j) = c;
}
void copy(int sx, int sy, int dx, int dy, int w, int h) {
  log("copy_rect %d %d %d %d %d %d", sx, sy, dx, dy, w, h);
  if (!g_vram) return;
  // Pixels move one at a time, left to right and top to bottom, with no buffer between. Where the
  // areas overlap, a later read can see a pixel already written: copying three pixels from x 0 to
  // x 1 spreads the first over all three.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) at(dx + i, dy + j) = at(sx + i, sy + j);
}
void flat_tri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  log("draw_flat_triangle %d %d %d %d %d %d %04X", x0, y0, x1, y1, x2, y2, c);
}
void gouraud_tri(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                 uint16_t c2) {
  log("draw_gouraud_triangle %d %d %04X %d %d %04X %d %d %04X", x0, y0, c0, x1, y1, c1, x2, y2,
      c2);
}
void tex_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
             int u2, int v2, int cx, int cy, int page) {
  log("draw_textured_triangle %d %d %d %d %d %d %d %d %d %d %d %d %d %d %03X", x0, y0, u0, v0, x1,
      y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
}
void shaded_tex_tri(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                    uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy,
                    int page, int raw) {
  log("draw_shaded_textured_triangle %d %d %d %d %06X %d %d %d %d %06X %d %d %d %d %06X %d %d "
      "%03X %d",
      x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
}
void flat_rect(int x, int y, int w, int h, uint16_t c) {
  log("draw_flat_rect %d %d %d %d %04X", x, y, w, h, c);
}
void tex_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int page) {
  log("draw_textured_rect %d %d %d %d %d %d %d %d %03X", x, y, w, h, u, v, cx, cy, page);
}
void tex_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy,
                     int page) {
  log("draw_textured_rect_scaled %d %d %d %d %d %d %d %d %d %d %03X", x, y, w, h, u0, v0, u1, v1,
      cx, cy, page);
}
void line(int x0, int y0, int x1, int y1, uint16_t c) {
  log("draw_line %d %d %d %d %04X", x0, y0, x1, y1, c);
}
void shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  log("draw_shaded_line %d %d %04X %d %d %04X", x0, y0, c0, x1, y1, c1);
}
// Leaves the output buffer untouched and does not log its first two arguments. The table uses it
// for two slots, whose calls therefore look the same in the log.
int render(uint32_t*, int, int x, int y, int w, int h) {
  log("render_display %d %d %d %d", x, y, w, h);
  return w * h;
}
void vram_write(int x, int y, uint16_t p) {
  log("vram_write %d %d %04X", x, y, p);
  if (g_vram) at(x, y) = p;
}
// Reads are not logged, here or in transfer_out, so looking at VRAM does not disturb a compared
// log.
uint16_t vram_read(int x, int y) { return g_vram ? at(x, y) : 0; }
void transfer_in(int x, int y, int w, int h, const uint16_t* src) {
  log("vram_transfer_in %d %d %d %d", x, y, w, h);
  if (!g_vram) return;
  // The source is packed with w pixels to a row, while the destination wraps at the edges of VRAM.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) at(x + i, y + j) = src[j * w + i];
}
void transfer_out(int x, int y, int w, int h, uint16_t* dst) {
  // The destination is filled even without VRAM, with zeros, so the caller never sees stale
  // pixels.
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) dst[j * w + i] = g_vram ? at(x + i, y + j) : 0;
}
void set_area(int l, int t, int r, int b) {
  g_area[0] = l;
  g_area[1] = t;
  g_area[2] = r;
  g_area[3] = b;
  log("set_draw_area %d %d %d %d", l, t, r, b);
}
void get_area(int* l, int* t, int* r, int* b) {
  *l = g_area[0];
  *t = g_area[1];
  *r = g_area[2];
  *b = g_area[3];
}
void set_offset(int x, int y) { log("set_draw_offset %d %d", x, y); }
void mode_changed() { log("display_mode_changed"); }
int wide_set_view(int a, int b, int c, int d) {
  log("wide_set_view %d %d %d %d", a, b, c, d);
  return 1;
}
void wide_clear_margins(int base, int y, int h, uint16_t c, int sides) {
  log("wide_clear_margins %d %d %d %04X %d", base, y, h, c, sides);
}
void upload_open(int open) { log("vram_upload_open %d", open); }
int feedback(int base, int sx, int sy, int x, int y, int w, int h, int r, int g, int b, int raw) {
  log("wide_feedback_rect %d %d %d %d %d %d %d %d %d %d %d", base, sx, sy, x, y, w, h, r, g, b, raw);
  // Reports the full area as copied, though no pixel moves.
  return w * h;
}

}  // namespace

std::vector<std::string>& log_sink() {
  // A local static is built on first use, so logging works even during the start-up of other
  // static objects. Lines pile up until a caller clears them through the returned reference.
  static std::vector<std::string> lines;
  return lines;
}

std::vector<std::string> log_lines(const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : log_sink())
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Fills the optional slots a software-kind back end may leave empty where a
// test wants to see them (dither, skip field, upload open, mode changes, the
// wide view, margin clearing and the feedback copy).
const RendererBackend kRecordingBackend = {
    "recording",   init,         set_scale,      scale,          set_texture_filter,
    texture_filter, set_semi,    set_mask,       set_window,     set_mod,
    set_precise,   set_persp,    set_dither,     set_skip,       fill,
    copy,          flat_tri,     gouraud_tri,    tex_tri,        shaded_tex_tri,
    flat_rect,     tex_rect,     tex_rect_scaled, line,          shaded_line,
    render,        render,       vram_write,     vram_read,      transfer_in,
    transfer_out,  set_area,     get_area,       set_offset,     nullptr,
    wide_set_view, nullptr,      nullptr,        nullptr,        wide_clear_margins,
    nullptr,       nullptr,      nullptr,        nullptr,        upload_open,
    feedback,      mode_changed};

}  // namespace gpu_test

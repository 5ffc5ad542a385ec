// The on-screen display: small ARGB images (text, volume bar, REC badge)
// rebuilt only when what they show changes, fetched by the presenters.
//
// Everything but image fetching belongs to the main thread. A present that a
// render thread makes by itself (an in-between frame) can fetch the images
// while the main thread rebuilds them: each rebuilt image is therefore drawn
// into the buffer that is not published and then published under a small
// lock, and a fetch from another thread copies the published buffer under
// that lock. Such a fetch never sees a half-drawn image and never changes
// the display's state (expiry is noticed on the main thread only).
#include "menu/host_osd.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/text_audit.h"
#include "menu/host_menus.h"
#include "menu/menu_fonts.h"
#include "sdl/psx_sdl.h"
#include "state/rewind_panel.h"

namespace {

constexpr uint32_t kBackground = 0xFF202020u;
constexpr uint32_t kGlyph = 0xFFFFFFFFu;
constexpr uint32_t kVolumeFrame = 0xFFE0E0E0u;
constexpr uint32_t kRecRed = 0xFFE8262Au;
constexpr int kDefaultDurationMs = 2000;
constexpr int kLineChars = 38;
// Lines of the text image: enough for every line a message of 255 bytes
// wraps to, so a message is drawn whole.
constexpr int kMaxLines = 16;
constexpr int kTextMaxW = 616, kTextMaxH = 4 + 20 * kMaxLines;
constexpr int kVolW = 32, kVolH = 240;
constexpr int kRecW = 72, kRecH = 16;

const std::thread::id s_main_thread = std::this_thread::get_id();
bool on_main_thread() { return std::this_thread::get_id() == s_main_thread; }

char s_msg[256];
int s_active = 0;
uint32_t s_expire_ms = 0;
char s_status_msg[256];
int s_status_active = 0;
char s_diagnostic_msg[2][38];
int s_diagnostic_active = 0;
int s_vol_pct = 0;
int s_vol_active = 0;
uint32_t s_vol_expire_ms = 0;
int s_volume = 100;
int s_rec_visible = 0;
int s_needs_clear = 0;
int s_img_dirty = 0, s_status_dirty = 0, s_diagnostic_dirty = 0;
int s_vol_dirty = 1;
char s_last_msg[256];
uint32_t (*s_clock)() = nullptr;

// A double-buffered image: the main thread draws into `back()` and then
// publishes it; other threads copy the published one.
template <int MaxW, int MaxH>
struct Published {
  uint32_t px[2][MaxW * MaxH];
  int w[2] = {0, 0};
  int h[2] = {0, 0};
  int front = 0;
  int shown = 0;
  std::mutex mu;

  uint32_t* back() { return px[1 - front]; }
  void publish(int width, int height) {
    std::lock_guard<std::mutex> lock(mu);
    front = 1 - front;
    w[front] = width;
    h[front] = height;
    shown = 1;
  }
  void hide() {
    if (!shown) return;
    std::lock_guard<std::mutex> lock(mu);
    shown = 0;
  }
  // The main thread's view: the published buffer itself.
  int get(const uint32_t** pixels, int* width, int* height) const {
    if (pixels) *pixels = shown ? px[front] : nullptr;
    if (width) *width = shown ? w[front] : 0;
    if (height) *height = shown ? h[front] : 0;
    return shown;
  }
  // Another thread's view: a copy, valid until that thread's next fetch.
  int copy(std::vector<uint32_t>* store, const uint32_t** pixels, int* width, int* height) {
    int cw = 0, ch = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (shown) {
        cw = w[front];
        ch = h[front];
        store->assign(px[front], px[front] + static_cast<size_t>(cw) * static_cast<size_t>(ch));
      }
    }
    if (pixels) *pixels = cw ? store->data() : nullptr;
    if (width) *width = cw;
    if (height) *height = ch;
    return cw ? 1 : 0;
  }
};

Published<kTextMaxW, kTextMaxH> s_img;
Published<kVolW, kVolH> s_vol;
uint32_t s_rec_img[kRecW * kRecH];
std::once_flag s_rec_once;

uint32_t now_ms() {
  return s_clock ? s_clock() : static_cast<uint32_t>(psx_sdl_ticks_ms());
}

bool expired(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

// Cut before a character that would not fit whole.
void copy_cut(char* dst, size_t size, const char* src) {
  const size_t n = menu_text_cut(src, size - 1);
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

// Expiry, noticed lazily on the main thread.
void notice_expiry(uint32_t now) {
  if (s_active && expired(now, s_expire_ms)) {
    s_active = 0;
    s_msg[0] = 0;
    s_needs_clear = 1;
    s_img_dirty = 1;
  }
  if (s_vol_active && expired(now, s_vol_expire_ms)) {
    s_vol_active = 0;
    s_needs_clear = 1;
    s_vol_dirty = 1;
  }
}

bool anything_visible() {
  return s_active || s_status_active || s_diagnostic_active || s_vol_active || s_rec_visible;
}

// One character of the 8 x 8 font, every pixel a 2 x 2 block, clipped.
void draw_char(uint32_t* px, int w, int h, int x, int y, unsigned char c, uint32_t colour) {
  const uint8_t* rows = psx_font8x8_glyph(c);
  for (int r = 0; r < 8; ++r)
    for (int b = 0; b < 8; ++b) {
      if (!(rows[r] >> b & 1)) continue;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int xx = x + 2 * b + dx, yy = y + 2 * r + dy;
          if (xx >= 0 && xx < w && yy >= 0 && yy < h) px[yy * w + xx] = colour;
        }
    }
}

// The cells of a text: a character takes at most three ("1/2" for U+00BD).
constexpr int kCellsMax = 3 * 256;

struct TextLines {
  MenuFontLine line[kMaxLines + 2];
  int count = 0;
  char cut[kLineChars + 1];  // a last line cut to make room for "..."
};

// Word wrap into lines from `first` on: breaks at spaces while a line stays
// within 38 cells, a word longer than a line split after 38. Text left when
// every line is taken (255 ASCII characters never leave any: two lines in a
// row hold at least 38) cuts the last line to 35 cells and adds "...".
void wrap(const char* cells, int first, TextLines* t) {
  const char* rest = nullptr;
  t->count = first + menu_font_wrap(cells, kLineChars, t->line + first, kMaxLines - first, &rest);
  if (*rest && t->count == kMaxLines) {
    MenuFontLine& last = t->line[kMaxLines - 1];
    const int keep = last.length > 35 ? 35 : last.length;
    std::memcpy(t->cut, last.start, static_cast<size_t>(keep));
    std::memcpy(t->cut + keep, "...", 4);
    last = {t->cut, keep + 3};
  }
}

// Draws the lines into the back image, 16 cells wide plus the margins, each
// line `pitch` pixels below the last, and publishes it.
void draw_lines(const TextLines& t, int pitch, int height) {
  int longest = 0;
  for (int k = 0; k < t.count; ++k)
    if (t.line[k].length > longest) longest = t.line[k].length;
  int w = 16 * longest + 8;
  if (w > kTextMaxW) w = kTextMaxW;
  uint32_t* px = s_img.back();
  for (int i = 0; i < w * height; ++i) px[i] = kBackground;
  text_audit_begin("osd", nullptr, w, height);
  for (int k = 0; k < t.count; ++k)
    if (t.line[k].length > 0)
      text_audit_note(std::string(t.line[k].start, static_cast<size_t>(t.line[k].length)).c_str(), 4.0f,
                      static_cast<float>(4 + pitch * k), static_cast<float>(16 * t.line[k].length), 16.0f, 0.0f, 0.0f,
                      static_cast<float>(w), static_cast<float>(height));
  text_audit_end();
  for (int k = 0; k < t.count; ++k)
    for (int j = 0; j < t.line[k].length && 4 + 16 * j < w; ++j)
      draw_char(px, w, height, 4 + 16 * j, 4 + pitch * k, static_cast<unsigned char>(t.line[k].start[j]),
                kGlyph);
  s_img.publish(w, height);
}

// The message or status alone: lines of at most 38 cells, wrapped whole.
void build_text_plain(const char* text) {
  static char cells[kCellsMax + 1];
  const int len = static_cast<int>(menu_font_cells(MenuFont::k8x8, text, cells, sizeof cells));
  TextLines t;
  if (len == 0) {
    t.count = 0;
  } else if (len <= kLineChars) {
    t.line[0] = {cells, len};
    t.count = 1;
  } else {
    const char* colon = nullptr;
    for (int i = 0; i + 1 < kLineChars; ++i)
      if (cells[i] == ':' && cells[i + 1] == ' ') {
        colon = cells + i;
        break;
      }
    if (colon && colon[2]) {
      const char* rest = colon + 2;
      while (*rest == ' ') ++rest;
      if (!*rest) {
        // Nothing but spaces after the colon: one line, cut at the image.
        t.line[0] = {cells, len};
        t.count = 1;
      } else {
        t.line[0] = {cells, static_cast<int>(colon - cells) + 1};
        wrap(rest, 1, &t);
      }
    } else {
      wrap(cells, 0, &t);
    }
  }
  draw_lines(t, 20, t.count <= 1 ? 24 : 4 + 20 * t.count);
}

// With diagnostics: the source text wrapped as above, then the two lines,
// each present part on lines of its own.
void build_text_diagnostic(const char* source) {
  static char cells[kCellsMax + 1], l1[kLineChars + 1], l2[kLineChars + 1];
  menu_font_cells(MenuFont::k8x8, source, cells, sizeof cells);
  menu_font_cells(MenuFont::k8x8, s_diagnostic_msg[0], l1, sizeof l1);
  menu_font_cells(MenuFont::k8x8, s_diagnostic_msg[1], l2, sizeof l2);
  TextLines t;
  if (cells[0]) wrap(cells, 0, &t);
  for (const char* line : {l1, l2})
    if (line[0]) t.line[t.count++] = {line, static_cast<int>(std::strlen(line))};
  draw_lines(t, 16, 16 * t.count + 8);
}

void build_volume() {
  uint32_t* px = s_vol.back();
  for (int y = 0; y < kVolH; ++y)
    for (int x = 0; x < kVolW; ++x) {
      const bool frame = x < 4 || x >= kVolW - 4 || y < 4 || y >= kVolH - 4;
      px[y * kVolW + x] = frame ? kVolumeFrame : kBackground;
    }
  const int rows = (s_vol_pct * 232 + 50) / 100;
  for (int y = 235; y > 235 - rows; --y)
    for (int x = 4; x < 28; ++x) px[y * kVolW + x] = kGlyph;
  s_vol.publish(kVolW, kVolH);
}

void build_rec() {
  std::memset(s_rec_img, 0, sizeof s_rec_img);
  for (int by = 0; by < 16; by += 2)
    for (int bx = 0; bx < 16; bx += 2) {
      const int dx = bx + 1 - 8, dy = by + 1 - 8;
      if (dx * dx + dy * dy > 64) continue;
      for (int y = by; y < by + 2; ++y)
        for (int x = bx; x < bx + 2; ++x) s_rec_img[y * kRecW + x] = kRecRed;
    }
  const char* rec = "REC";
  for (int j = 0; rec[j]; ++j)
    draw_char(s_rec_img, kRecW, kRecH, 24 + 16 * j, 0, static_cast<unsigned char>(rec[j]), kRecRed);
}

int none(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  return 0;
}

// ---- SDL drawing ----

enum OverlayKind { kText, kVolume, kRec, kRewind, kMenu, kKinds };
struct OverlayTexture {
  PsxSdlTexture* texture = nullptr;
  int w = 0, h = 0;
};
OverlayTexture s_tex[kKinds];
uint64_t s_tex_renderer = 0;  // serial of the renderer that owns s_tex

void sdl_blit_argb(PsxSdlRenderer* r, OverlayKind kind, const uint32_t* px, int w, int h,
                   const PsxSdlRect* dst) {
  if (!px || w <= 0 || h <= 0) return;
  OverlayTexture& t = s_tex[kind];
  if (!t.texture || t.w != w || t.h != h) {
    psx_sdl_destroy_texture(t.texture);
    t = {};
    t.texture = psx_sdl_create_streaming_texture(r, w, h);
    if (!t.texture) return;
    t.w = w;
    t.h = h;
    psx_sdl_set_texture_blend_alpha(t.texture);
  }
  void* dst_px = nullptr;
  int pitch = 0;
  if (!psx_sdl_lock_texture(t.texture, &dst_px, &pitch)) return;
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(dst_px) + static_cast<size_t>(y) * static_cast<size_t>(pitch),
                px + static_cast<size_t>(y) * static_cast<size_t>(w), static_cast<size_t>(w) * 4);
  psx_sdl_unlock_texture(t.texture);
  const PsxSdlRect full{0, 0, w, h};
  psx_sdl_render_texture(r, t.texture, nullptr, dst ? dst : &full);
}

}  // namespace

// ---- Producers ----

void host_osd_push(const char* text, int duration_ms) {
  if (!text || !text[0]) return;
  copy_cut(s_msg, sizeof s_msg, text);
  copy_cut(s_last_msg, sizeof s_last_msg, text);
  s_active = 1;
  s_expire_ms = now_ms() + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : kDefaultDurationMs);
  s_needs_clear = 0;
  s_img_dirty = 1;
}

void host_osd_withdraw(const char* text) {
  if (!text || !s_active || std::strncmp(s_msg, text, sizeof s_msg - 1) != 0) return;
  s_active = 0;
  s_msg[0] = 0;
  s_needs_clear = 1;
  s_img_dirty = 1;
}

void host_osd_set_status(const char* text) {
  if (text && text[0]) {
    if (!s_status_active || std::strncmp(s_status_msg, text, sizeof s_status_msg - 1) != 0) {
      copy_cut(s_status_msg, sizeof s_status_msg, text);
      s_status_dirty = 1;
    }
    s_status_active = 1;
    return;
  }
  if (s_status_active) {
    s_status_active = 0;
    s_status_msg[0] = 0;
    s_needs_clear = 1;
    s_status_dirty = 1;
  }
}

void host_osd_set_diagnostics(const char* line1, const char* line2) {
  char a[38], b[38];
  copy_cut(a, sizeof a, line1);
  copy_cut(b, sizeof b, line2);
  if (std::strcmp(a, s_diagnostic_msg[0]) == 0 && std::strcmp(b, s_diagnostic_msg[1]) == 0) return;
  std::memcpy(s_diagnostic_msg[0], a, sizeof a);
  std::memcpy(s_diagnostic_msg[1], b, sizeof b);
  const int shown = (a[0] || b[0]) ? 1 : 0;
  if (s_diagnostic_active && !shown) s_needs_clear = 1;
  s_diagnostic_active = shown;
  s_diagnostic_dirty = 1;
}

void host_osd_show_volume(int percent, int duration_ms) {
  const int pct = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
  if (!s_vol_active || pct != s_vol_pct) s_vol_dirty = 1;
  s_vol_pct = pct;
  s_vol_active = 1;
  s_vol_expire_ms = now_ms() + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : kDefaultDurationMs);
}

void host_osd_set_rec(int on) {
  if (!on && s_rec_visible) s_needs_clear = 1;
  s_rec_visible = on ? 1 : 0;
}

// ---- Host volume ----

int host_volume_get() { return s_volume; }

void host_volume_set(int percent) { s_volume = percent < 0 ? 0 : (percent > 100 ? 100 : percent); }

int host_volume_adjust(int delta) {
  const int64_t v = static_cast<int64_t>(s_volume) + delta;
  s_volume = v < 0 ? 0 : (v > 100 ? 100 : static_cast<int>(v));
  host_osd_show_volume(s_volume, kDefaultDurationMs);
  return s_volume;
}

// ---- Presenters ----

int host_osd_needs_present() {
  if (psx_rewind_needs_present(nullptr) || psx_savestate_menu_needs_present()) return 1;
  notice_expiry(now_ms());
  if (anything_visible()) return 1;
  return s_needs_clear;
}

int host_osd_image(const uint32_t** pixels, int* width, int* height) {
  if (!on_main_thread()) {
    thread_local std::vector<uint32_t> copy;
    return s_img.copy(&copy, pixels, width, height);
  }
  notice_expiry(now_ms());
  const char* source = s_active ? s_msg : (s_status_active ? s_status_msg : nullptr);
  if (!source && !s_diagnostic_active) {
    s_img.hide();
    return none(pixels, width, height);
  }
  if (s_img_dirty || s_status_dirty || s_diagnostic_dirty || !s_img.shown) {
    if (s_diagnostic_active)
      build_text_diagnostic(source);
    else
      build_text_plain(source);
    s_img_dirty = s_status_dirty = s_diagnostic_dirty = 0;
  }
  return s_img.get(pixels, width, height);
}

int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
  if (!on_main_thread()) {
    thread_local std::vector<uint32_t> copy;
    return s_vol.copy(&copy, pixels, width, height);
  }
  notice_expiry(now_ms());
  if (!s_vol_active) {
    s_vol.hide();
    return none(pixels, width, height);
  }
  if (s_vol_dirty || !s_vol.shown) {
    build_volume();
    s_vol_dirty = 0;
  }
  return s_vol.get(pixels, width, height);
}

int host_osd_rec_image(const uint32_t** pixels, int* width, int* height) {
  if (!s_rec_visible) return none(pixels, width, height);
  std::call_once(s_rec_once, build_rec);
  if (pixels) *pixels = s_rec_img;
  if (width) *width = kRecW;
  if (height) *height = kRecH;
  return 1;
}

int host_osd_present_done() {
  notice_expiry(now_ms());
  const bool visible = anything_visible();
  if (!visible) s_needs_clear = 0;
  return visible ? 1 : 0;
}

void host_osd_draw_sdl(PsxSdlRenderer* renderer) {
  if (!renderer) return;
  const uint64_t serial = psx_sdl_renderer_serial(renderer);
  if (serial != s_tex_renderer) {
    // Textures belong to their renderer, which freed them when it went.
    for (OverlayTexture& t : s_tex) t = {};
    s_tex_renderer = serial;
  }
  int w = 0, h = 0;
  psx_sdl_render_logical_size(renderer, &w, &h);
  if (w <= 0 || h <= 0) psx_sdl_render_output_size(renderer, &w, &h);
  if (w <= 0) w = 640;
  if (h <= 0) h = 480;
  const int S = h < 480 ? 1 : (h / 480 > 8 ? 8 : h / 480);
  const int m = 8 * S;
  const uint32_t* px = nullptr;
  int iw = 0, ih = 0;
  if (host_osd_image(&px, &iw, &ih)) {
    const PsxSdlRect dst{m, m, S * iw, S * ih};
    sdl_blit_argb(renderer, kText, px, iw, ih, &dst);
  }
  auto right_x = [&](int image_w) {
    const int x = w - S * image_w - m;
    return x >= m ? x : m;
  };
  if (host_osd_volume_image(&px, &iw, &ih)) {
    int y = (h - S * ih) / 2;
    if (y < m) y = m;
    const PsxSdlRect dst{right_x(iw), y, S * iw, S * ih};
    sdl_blit_argb(renderer, kVolume, px, iw, ih, &dst);
  }
  if (host_osd_rec_image(&px, &iw, &ih)) {
    const PsxSdlRect dst{right_x(iw), m, S * iw, S * ih};
    sdl_blit_argb(renderer, kRec, px, iw, ih, &dst);
  }
  if (!anything_visible()) s_needs_clear = 0;
  if (psx_rewind_overlay_image(&px, &iw, &ih) && px && iw > 0 && ih > 0) {
    int ph = ih;
    if (static_cast<int64_t>(ih) * h >= 3840) ph = static_cast<int>(static_cast<int64_t>(ih) * h / 480);
    const float slide = psx_rewind_slide();
    const PsxSdlRect dst{0, h - static_cast<int>(static_cast<float>(ph) * slide + 0.5f), w, ph};
    sdl_blit_argb(renderer, kRewind, px, iw, ih, &dst);
  }
  if (psx_host_menu_overlay_image(&px, &iw, &ih) && px && iw > 0 && ih > 0) {
    const PsxSdlRect dst{0, 0, w, h};
    sdl_blit_argb(renderer, kMenu, px, iw, ih, &dst);
  }
  if (serial == 0) {
    // A renderer this layer did not make: nothing tells when it goes, so its
    // textures are not kept across frames.
    for (OverlayTexture& t : s_tex) {
      psx_sdl_destroy_texture(t.texture);
      t = {};
    }
  }
}

const char* host_osd_message() {
  notice_expiry(now_ms());
  return s_active ? s_msg : nullptr;
}

const char* host_osd_last_message() { return s_last_msg; }
void host_osd_forget_last_message() { s_last_msg[0] = 0; }
const char* host_osd_status() { return s_status_active ? s_status_msg : ""; }

void host_osd_set_clock(uint32_t (*now)()) { s_clock = now; }

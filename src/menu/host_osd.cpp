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
#include <thread>
#include <vector>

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
constexpr int kTextMaxW = 616, kTextMaxH = 64;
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

void copy_cut(char* dst, size_t size, const char* src) {
  size_t n = src ? std::strlen(src) : 0;
  if (n > size - 1) n = size - 1;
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

struct TextLines {
  char line[3][kTextMaxW / 16 + 2];
  int count = 0;
};

// Word wrap into lines `first`..2: single spaces between words while a line
// stays within 38 characters; a longer word on an empty line is split after
// 38; text left after the third line cuts that line to 35 and adds "...".
void wrap(const char* p, int first, TextLines* t) {
  for (int k = first; k < 3; ++k) {
    while (*p == ' ') ++p;
    if (!*p) break;
    char* out = t->line[k];
    int len = 0;
    while (*p) {
      const char* q = p;
      while (*q == ' ') ++q;
      if (!*q) {
        p = q;
        break;
      }
      int wl = 0;
      while (q[wl] && q[wl] != ' ') ++wl;
      if (len == 0) {
        const int take = wl > kLineChars ? kLineChars : wl;
        std::memcpy(out, q, static_cast<size_t>(take));
        len = take;
        p = q + take;
        if (take < wl) break;  // the rest of the word starts the next line
      } else if (len + 1 + wl <= kLineChars) {
        out[len++] = ' ';
        std::memcpy(out + len, q, static_cast<size_t>(wl));
        len += wl;
        p = q + wl;
      } else {
        break;
      }
    }
    out[len] = 0;
    t->count = k + 1;
  }
  while (*p == ' ') ++p;
  if (*p && t->count == 3) {
    char* third = t->line[2];
    if (std::strlen(third) > 35) third[35] = 0;
    std::strcat(third, "...");
  }
}

// The message or status alone: at most three lines of at most 38 characters.
void build_text_plain(const char* text) {
  TextLines t;
  const size_t len = std::strlen(text);
  const char* whole = nullptr;  // one line drawn as is, cut at the image width
  if (len == 0) {
    t.count = 0;
  } else if (len <= static_cast<size_t>(kLineChars)) {
    whole = text;
  } else {
    const char* colon = nullptr;
    for (size_t i = 0; i + 1 < static_cast<size_t>(kLineChars); ++i)
      if (text[i] == ':' && text[i + 1] == ' ') {
        colon = text + i;
        break;
      }
    if (colon && colon[2]) {
      const char* rest = colon + 2;
      while (*rest == ' ') ++rest;
      if (!*rest) {
        whole = text;
      } else {
        const size_t head = static_cast<size_t>(colon - text) + 1;
        std::memcpy(t.line[0], text, head);
        t.line[0][head] = 0;
        t.count = 1;
        wrap(rest, 1, &t);
      }
    } else {
      wrap(text, 0, &t);
    }
  }
  int longest = 0, lines = 0;
  if (whole) {
    longest = static_cast<int>(std::strlen(whole));
    lines = 1;
  } else {
    lines = t.count;
    for (int k = 0; k < t.count; ++k) {
      const int n = static_cast<int>(std::strlen(t.line[k]));
      if (n > longest) longest = n;
    }
  }
  int w = 16 * longest + 8;
  if (w > kTextMaxW) w = kTextMaxW;
  const int h = lines <= 1 ? 24 : (lines == 2 ? 44 : 64);
  uint32_t* px = s_img.back();
  for (int i = 0; i < w * h; ++i) px[i] = kBackground;
  auto draw_line = [&](const char* s, int k) {
    for (int j = 0; s[j] && 4 + 16 * j < w; ++j)
      draw_char(px, w, h, 4 + 16 * j, 4 + 20 * k, static_cast<unsigned char>(s[j]), kGlyph);
  };
  if (whole)
    draw_line(whole, 0);
  else
    for (int k = 0; k < t.count; ++k) draw_line(t.line[k], k);
  s_img.publish(w, h);
}

// With diagnostics: the source text, then the two lines, each present part
// after the first on a new line; at most three lines of 38 characters.
void build_text_diagnostic(const char* source) {
  const char* src = source ? source : "";
  const char* l1 = s_diagnostic_msg[0];
  const char* l2 = s_diagnostic_msg[1];
  const char* sep1 = (src[0] && l1[0]) ? "\n" : "";
  const char* sep2 = ((src[0] || l1[0]) && l2[0]) ? "\n" : "";
  // 116 characters in all.
  char text[64 + 1 + 38 + 1 + 38];
  std::snprintf(text, sizeof text, "%.63s%s%s%s%s", src, sep1, l1, sep2, l2);
  text[116] = 0;
  const char* starts[3];
  int lens[3];
  int lines = 0;
  for (const char* p = text; lines < 3;) {
    const char* nl = std::strchr(p, '\n');
    const int n = nl ? static_cast<int>(nl - p) : static_cast<int>(std::strlen(p));
    starts[lines] = p;
    lens[lines] = n > kLineChars ? kLineChars : n;
    ++lines;
    if (!nl) break;
    p = nl + 1;
  }
  int longest = 0;
  for (int k = 0; k < lines; ++k)
    if (lens[k] > longest) longest = lens[k];
  int w = 16 * longest + 8;
  if (w > kTextMaxW) w = kTextMaxW;
  const int h = 16 * lines + 8;
  uint32_t* px = s_img.back();
  for (int i = 0; i < w * h; ++i) px[i] = kBackground;
  for (int k = 0; k < lines; ++k)
    for (int j = 0; j < lens[k]; ++j)
      draw_char(px, w, h, 4 + 16 * j, 4 + 16 * k, static_cast<unsigned char>(starts[k][j]), kGlyph);
  s_img.publish(w, h);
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

const char* host_osd_last_message() { return s_last_msg; }
void host_osd_forget_last_message() { s_last_msg[0] = 0; }
const char* host_osd_status() { return s_status_active ? s_status_msg : ""; }

void host_osd_set_clock(uint32_t (*now)()) { s_clock = now; }

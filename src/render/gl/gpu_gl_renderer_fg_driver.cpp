// Frame generation's switches and its bookkeeping at real presents: which
// display buffer was shown, flips against repeated presents, and finishing
// the shown buffer's frame list. Planning and drawing in-between frames are
// not built yet, so every real present is shown as it comes.
#include <cstdlib>
#include <cstring>

#include "render/gl/fg_capture.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"

namespace glr {

int s_fg_force = 0, s_fg_reproject = 0;
int s_fg_vblanks = 0, s_fg_flip_vb = 1, s_fg_last_dx = 0, s_fg_last_dy = 0;
uint64_t s_fg_flips = 0, s_fg_dups = 0;

namespace {

int32_t iword(const void* p, int i) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
  return v;
}

}  // namespace

void fg_present_note(int type, const void* payload) {
  // The present's arguments follow its 13 header words.
  int32_t rect[4];
  rect[0] = iword(payload, 13);
  rect[1] = iword(payload, 14);
  if (type == 31) {
    rect[2] = iword(payload, 15);
    rect[3] = iword(payload, 16);
  } else {
    const int w = g_wide_w - 2 * g_wide_off;
    rect[2] = w < 1 ? 320 : w;
    rect[3] = iword(payload, 15);
  }
  fg_take_break();
  fg_buffers_note(rect);

  ++s_fg_vblanks;
  if (s_fg_have_last && rect[0] == s_fg_last_dx && rect[1] == s_fg_last_dy) {
    ++s_fg_dups;
  } else {
    ++s_fg_flips;
    s_fg_flip_vb = s_fg_have_last ? (s_fg_vblanks < 4 ? s_fg_vblanks : 4) : 1;
    s_fg_vblanks = 0;
    s_fg_have_last = 1;
    s_fg_last_dx = rect[0];
    s_fg_last_dy = rect[1];
  }

  if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf && std::memcmp(s_fg_buf[s_fg_cur_buf], rect, sizeof rect) == 0) {
    fg_rotate();
    s_fg_cur_buf = -1;
  }
  FgFrameList& newer = s_fg_l[s_fg_newer];
  if (!newer.valid || (newer.rect[0] == rect[0] && newer.rect[1] == rect[1])) {
    newer.wide = type == 32;
    // Recorded presents never show a 24-bit display: those are drawn with
    // the context taken.
    newer.depth24 = 0;
    newer.force43 = type == 31 ? iword(payload, 18) != 0 : 0;
  }
}

}  // namespace glr

using namespace glr;

void gl_renderer_set_frame_generation(int on) {
  handover("frame_generation");
  s_fg_on = on ? 1 : 0;
  const char* force = std::getenv("PSX_FRAME_GEN_FORCE");
  s_fg_force = force && force[0] == '1';
  fg_invalidate();
}

int gl_renderer_frame_generation() { return s_fg_on; }

void gl_renderer_set_frame_generation_method(int method) {
  handover("frame_generation_method");
  const int m = method == 1 ? 1 : 0;
  if (m == s_fg_reproject) return;
  s_fg_reproject = m;
  fg_invalidate();
}

int gl_renderer_frame_generation_method() { return s_fg_reproject; }

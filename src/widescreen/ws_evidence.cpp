// GTE and overhang evidence, automatic cull detection, and the backdrop value
// hooks with their ring.
#include "widescreen/ws_evidence.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "widescreen/widescreen.h"
#include "widescreen/ws_compiled_hooks.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_state.h"

// Gathers per-frame evidence that a 3D scene is being drawn, recognises screen-cull code by its
// instruction patterns, and adjusts backdrop bounds and positions for the wide view. Evidence is
// kept as frame stamps: a counter restarts with each new frame, reaching a threshold stamps that
// frame, and a sustained stamp also requires the frame before. Readers judge a stamp by its age,
// so nothing has to be expired. The backdrop value hook logs its changes in a ring that can be
// printed as JSON.
int32_t ws_gte_frame = -1;
int32_t ws_gte_count = 0;
int32_t ws_gte_prev_verts = 0;
// Element 0 is the last frame with at least 512 projected vertices, element 1 the last such frame
// that directly followed another.
int32_t ws_world_scale[2] = {-1000, -1000};
int32_t ws_last_gte_stamp = -1000;
int32_t ws_last_world3d_stamp = -1000;
int32_t ws_sust_world3d_stamp = -1000;
int32_t ws_last_ovh_stamp = -1000;
int32_t ws_sust_ovh_stamp = -1000;
int32_t ws_ovh_frame = -1;
int32_t ws_ovh_count = 0;
int32_t ws_ovh_prev = 0;
int32_t ws_last_tag_stamp = -1000;
// One-shot flag: while set, the next backdrop value call writes no ring entry, and that call
// clears it.
int g_ws_bd_from_interp = 0;

namespace {

struct BdEntry {
  uint32_t frame, pc;
  int32_t before, after;
  uint32_t base, dl;
  int32_t kind, wc, ext, cam, cnt;
};
constexpr uint32_t kRing = 512;
BdEntry s_bd_ring[kRing];
// Counts every note ever made; the slot is this value modulo the ring size.
uint32_t s_bd_ring_seq = 0;

// The recent-SXY map, allocated at the first stamp (1 MiB).
std::vector<uint16_t> s_sxy;

int32_t now() { return static_cast<int32_t>(ws_frame_now()); }

// Opcodes 0x0A and 0x0B are SLTI and SLTIU.
bool slt_imm(uint32_t w) { return (w >> 26) == 0x0A || (w >> 26) == 0x0B; }
bool width_imm(uint32_t w) { return psx_ws_is_cull_w_imm(static_cast<int>(w & 0xFFFF)); }
bool height_imm(uint32_t w) {
  const int v = static_cast<int>(w & 0xFFFF);
  for (int i = 0; i < ws_cull_h_n; ++i)
    if (ws_cull_h_imms[i] == v) return true;
  return false;
}

bool widened_frame() {
  if (s_ws_native_scene_predicate && s_ws_native_scene_predicate()) return false;
  return !gpu_ws_present_native_43();
}

}  // namespace

bool ws_within(int32_t stamp, uint32_t n) {
  // The unsigned difference makes a stamp from a later frame look very old, so it is not within
  // the window.
  return static_cast<uint32_t>(now()) - static_cast<uint32_t>(stamp) <= n;
}

void psx_ws_note_gte_project(int n) {
  const int32_t f = now();
  if (f != ws_gte_frame) {
    // The previous total is kept only if it came from the frame directly before; after a gap it is
    // 0.
    ws_gte_prev_verts = (ws_gte_frame + 1 == f) ? ws_gte_count : 0;
    ws_gte_frame = f;
    ws_gte_count = 0;
  }
  ws_gte_count += n;
  if (ws_gte_count >= 512) {
    if (ws_world_scale[0] != f) {
      if (ws_world_scale[0] == f - 1) ws_world_scale[1] = f;
      ws_world_scale[0] = f;
    }
    if (ws_gte_game_mode_cfg) ws_last_gte_stamp = f;
  } else if (ws_gte_game_mode_cfg) {
    // In game mode, one or two vertices in a frame do not count as GTE activity.
    if (ws_gte_count <= 2) return;
    ws_last_gte_stamp = f;
  }
  if (ws_gte_count < 48) return;
  if (ws_last_world3d_stamp != f) {
    // Must read the old stamp before the next line replaces it: reaching 48 in frames 10 and 11
    // sets the sustained stamp to 11.
    if (ws_last_world3d_stamp == f - 1) ws_sust_world3d_stamp = f;
    ws_last_world3d_stamp = f;
  }
}

void gpu_ws_note_gte_sxy(int x, int y) {
  if (!ws_gte_sxy_tracking || ws_xnum == ws_xden || !widened_frame()) return;
  if (s_sxy.empty()) s_sxy.assign(512 * 1024, 0);
  // One cell per position on a 1024 by 512 grid. Bit 15 is forced on so that a stamped cell is
  // never 0, the value for never seen.
  s_sxy[static_cast<size_t>(((y + 256) & 0x1FF) * 1024 + ((x + 512) & 0x3FF))] =
      static_cast<uint16_t>((static_cast<uint32_t>(now()) & 0xFFFF) | 0x8000);
}

int gpu_ws_gte_sxy_recent(int x, int y) {
  if (!ws_gte_sxy_tracking || s_sxy.empty()) return 0;
  // Wraps the coordinates to the packet's field widths, so a y of 300 becomes -212 and finds the
  // cell that a projected -212 stamped.
  const int yy = static_cast<int16_t>(static_cast<uint16_t>(y << 7)) >> 7;  // 9-bit signed
  const int xx = static_cast<int16_t>(static_cast<uint16_t>(x << 6)) >> 6;  // 10-bit signed
  const uint16_t cell = s_sxy[static_cast<size_t>(((yy + 256) & 0x1FF) * 1024 + ((xx + 512) & 0x3FF))];
  // Only 15 bits of the frame are stored, so the age is taken modulo 32768.
  return cell != 0 && ((static_cast<uint32_t>(now()) - cell) & 0x7FFF) <= 8;
}

void ws_note_overhang(int32_t min_x, int32_t max_x, int32_t display_width) {
  // At width 320, a right edge of 345 counts and 344 does not. It takes four such primitives in
  // one frame to set the stamp.
  if (!(min_x < -24 || max_x > display_width + 24)) return;
  const int32_t f = now();
  if (f != ws_ovh_frame) {
    ws_ovh_prev = (ws_ovh_frame + 1 == f) ? ws_ovh_count : 0;
    ws_ovh_frame = f;
    ws_ovh_count = 1;
  } else {
    ++ws_ovh_count;
  }
  if (ws_ovh_count > 3 && ws_last_ovh_stamp != f) {
    if (ws_last_ovh_stamp == f - 1) ws_sust_ovh_stamp = f;
    ws_last_ovh_stamp = f;
  }
}

// ---- Automatic cull detection ---------------------------------------------

int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
  bool w = false, h = false;
  for (int i = 0; i < count; ++i) {
    if (!slt_imm(words[i])) continue;
    // Both a width and a height compare are required, as a lone matching constant could be
    // unrelated. A word in both lists counts as width only.
    if (width_imm(words[i]))
      w = true;
    else if (height_imm(words[i]))
      h = true;
    if (w && h) return 1;
  }
  return 0;
}

int psx_ws_cull_bltz_at(const uint32_t* words, int count, int i) {
  if (i < 0 || i >= count) return 0;
  const uint32_t b = words[i];
  // Opcode 1 with a zero rt field is BLTZ. It is accepted at once when its delay slot holds a
  // width compare.
  if ((b >> 26) != 1 || ((b >> 16) & 31) != 0) return 0;
  if (i + 1 < count && slt_imm(words[i + 1]) && width_imm(words[i + 1])) return 1;
  if (i == 0 || i + 1 >= count) return 0;
  const uint32_t add = words[i - 1];
  const uint32_t reg = (b >> 21) & 31;
  // Otherwise looks for a centre and extent test: an ADDU that sets the branch register, then
  // within four words a SUBU of the same two registers, directly followed by a width compare.
  if ((add >> 26) != 0 || (add & 63) != 0x21 || ((add >> 11) & 31) != reg) return 0;
  for (int k = i + 1; k <= i + 4 && k < count - 1; ++k) {
    const uint32_t w = words[k];
    if ((w >> 26) == 0 && (w & 63) == 0x23 && ((w >> 21) & 31) == ((add >> 21) & 31) &&
        ((w >> 16) & 31) == ((add >> 16) & 31))
      return slt_imm(words[k + 1]) && width_imm(words[k + 1]) ? 1 : 0;
  }
  return 0;
}

// ---- Backdrop -------------------------------------------------------------

int psx_ws_backdrop_preload() { return ws_auto_backdrop_on_cfg && ws_mode == 2 && widened_frame(); }

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int wc, int before, int after, int ext, int cam, int cnt,
                               uint32_t base, uint32_t dl) {
  BdEntry& e = s_bd_ring[s_bd_ring_seq % kRing];
  e = {static_cast<uint32_t>(now()), pc, before, after, base, dl, kind, wc, ext, cam, cnt};
  ++s_bd_ring_seq;
}

// Passes magnitude 0, so the proportional mode adds no extension here and only clamps.
int32_t psx_ws_backdrop_value(int32_t v, int32_t side) { return psx_ws_backdrop_value_at(v, side, 0); }

int32_t psx_ws_backdrop_value_at(int32_t v, int32_t side, int32_t magnitude) {
  if (!(ws_auto_backdrop_on_cfg && ws_mode == 2 && widened_frame())) {
    // The flag is cleared on this path too, or it would suppress the entry of a later call.
    g_ws_bd_from_interp = 0;
    return v;
  }
  const bool left = side == 0;
  const int64_t m = std::llabs(static_cast<int64_t>(magnitude));
  int32_t out = v;
  if (g_ws_bd_margin == -2) {
    WsDisplayFacts d{};
    g_ws_gpu_link->display(&d);
    const int64_t margin = psx_ws_x_margin();
    int64_t e = 0;
    // Rounds the share up: magnitude 500 with margin 53 and width 320 extends by 83. Bounds of 50
    // and 400 then become 0, after clamping, and 483.
    if (m > 0 && margin > 0 && d.width > 0) e = std::min<int64_t>((m * margin + d.width - 1) / d.width, 0x3FFF);
    const int64_t r = left ? v - e : v + e;
    out = static_cast<int32_t>(std::clamp<int64_t>(r, 0, 0x7FFF));
  } else if (g_ws_bd_margin < 0) {
    // Other negative settings open the bound completely.
    out = left ? 0 : 0x7FFF;
  } else if (g_ws_bd_margin > 0) {
    // Unsigned arithmetic wraps on overflow, where signed would be undefined.
    out = static_cast<int32_t>(left ? static_cast<uint32_t>(v) - static_cast<uint32_t>(g_ws_bd_margin)
                                    : static_cast<uint32_t>(v) + static_cast<uint32_t>(g_ws_bd_margin));
  }
  if (!g_ws_bd_from_interp)
    psx_ws_backdrop_ring_note(0, left ? 1 : 2, static_cast<int>(m), static_cast<int16_t>(v),
                              static_cast<int16_t>(out), 0, 0, 0, 0, 0);
  g_ws_bd_from_interp = 0;
  return out;
}

int32_t psx_ws_backdrop_x(int32_t x_in) {
  const int32_t x = static_cast<int16_t>(static_cast<uint16_t>(x_in));
  WsDisplayFacts d{};
  g_ws_gpu_link->display(&d);
  const int64_t w = d.width;
  if (ws_mode == 2 && widened_frame()) {
    if (w <= 0) return x;
    const int64_t o = ws_nw_extra() / 2;
    const int64_t c = gpu_ws_netplay_local_viewport_base_x() + w / 2;
    // Half the divisor with the sign of the offset, since division truncates toward zero; both
    // sides round alike. With width 320, 53 extra pixels per side and base 0, x 0 maps to -53.
    const int64_t r = x < c ? -w / 2 : w / 2;
    return static_cast<int32_t>(c + ((w + 2 * o) * (x - c) + r) / w);
  }
  if (ws_xnum == ws_xden) return x;
  if (!widened_frame()) return x;
  const int64_t c = w / 2;
  // The same rounding for the squash: at a ratio of 3/4 and width 320, x 0 moves to 40.
  const int64_t r = x < c ? -ws_xden / 2 : ws_xden / 2;
  return static_cast<int32_t>(c + (ws_xnum * (x - c) + r) / ws_xden);
}

int psx_ws_backdrop_ring_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  const uint32_t n = s_bd_ring_seq < kRing ? s_bd_ring_seq : kRing;
  int len = std::snprintf(buffer, static_cast<size_t>(size), "\"seq\":%u,\"n\":%d,\"ents\":[", s_bd_ring_seq,
                          static_cast<int>(n));
  if (len < 0 || len >= size) return size;
  // Once the ring is full, the oldest entry is the next to be overwritten: after 600 notes,
  // printing starts at slot 88.
  const uint32_t first = s_bd_ring_seq >= kRing ? s_bd_ring_seq - kRing : 0;
  for (uint32_t k = 0; k < n; ++k) {
    // An entry is shorter than 200 characters, so none is cut in half. The list may thus hold
    // fewer entries than the n printed before it.
    if (size - len < 200) break;
    const BdEntry& e = s_bd_ring[(first + k) % kRing];
    len += std::snprintf(buffer + len, static_cast<size_t>(size - len),
                         "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                         "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                         k ? "," : "", e.frame, e.pc, e.kind, e.wc, static_cast<int>(static_cast<int16_t>(e.before)),
                         static_cast<int>(static_cast<int16_t>(e.after)), e.ext, e.cam, e.cnt, e.base, e.dl);
  }
  if (size - len >= 2) {
    buffer[len++] = ']';
    buffer[len] = 0;
  }
  return len + 1;
}

void ws_evidence_reset() {
  // Stamps are set relative to the current frame so they look old at once, whatever the counter
  // says. The SXY map and the backdrop ring are kept.
  const int32_t old = now() - 1000;
  ws_world_scale[0] = ws_world_scale[1] = old;
  ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = old;
  ws_last_ovh_stamp = ws_sust_ovh_stamp = ws_last_tag_stamp = old;
  ws_gte_frame = ws_ovh_frame = -1;
  ws_gte_count = ws_gte_prev_verts = ws_ovh_count = ws_ovh_prev = 0;
}

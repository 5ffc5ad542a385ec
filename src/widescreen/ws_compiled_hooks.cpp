// The x margin and the cull hooks: each stands for one guest instruction at a
// configured site and returns the game's own result unless widening applies
// (M > 0), then the widened one. M is computed afresh at every call, so a
// change of mode, override, scope or scene takes effect at the next site.
// The aspect-cone, angle and scale hooks are in ws_cone.cpp, the backdrop
// hooks in ws_evidence.cpp; the sprite tag hook hands its packet to the
// draw side's tags (ws_tags.cpp).
#include "widescreen/ws_compiled_hooks.h"

#include <algorithm>
#include <cstdlib>

#include "core/memory.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_cull_hooks.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"

namespace {

// Both tables are indexed by the low two bits of the horizontal resolution. The dividers are video
// clocks per pixel: a 2560-clock line gives 256 pixels at 10 and 320 at 8.
constexpr int kDotWidths[4] = {256, 320, 512, 640};
constexpr int kDotDividers[4] = {10, 8, 5, 4};

int32_t sext16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// x * num / den rounded half away from zero (den > 0).
int32_t round_div(int64_t num, int64_t den) {
  // Works on the magnitude and restores the sign afterwards, so -5 / 2 gives -3 just as 5 / 2
  // gives 3.
  const int64_t q = (std::llabs(num) * 2 + den) / (2 * den);
  return static_cast<int32_t>(num < 0 ? -q : q);
}

bool gate_passes(uint32_t addr, int count, const uint32_t* values) {
  // Without an address or a value list there is no condition, and the gate is open.
  if (addr == 0 || count <= 0) return true;
  const uint32_t word = psx_read_word(addr);
  for (int i = 0; i < count; ++i)
    if (values[i] == word) return true;
  return false;
}

// The split-screen layout's display (both halves of a vertical split seen
// lately, by the ages the GPU's split-screen detector keeps).
bool split_layout(WsDisplayFacts* d) {
  // The cross-multiplied test asks for a configured aspect wider than 4:3. `d` is filled only once
  // these gates pass, so callers fetch the display themselves after a false result.
  if (!ws_local_viewport_cfg || ws_mode != 2 || !(3 * ws_cfg_num > 4 * ws_cfg_den)) return false;
  if (!ws_split_recent()) return false;
  if (!gate_passes(ws_local_viewport_state_addr, ws_local_viewport_state_value_count, ws_local_viewport_state_values))
    return false;
  g_ws_gpu_link->display(d);
  return d->enabled && !d->depth24 && d->width > 1 && d->width % 2 == 0 && d->height != 0;
}

// The visible width from the display range; 0 when the range gives none.
// Sets *direct_half for the 368-pixel mode without a range.
int visible_width(const WsDisplayFacts& d, int* direct_half) {
  *direct_half = 0;
  int divider;
  if (d.hres368) {
    // An empty display range gives no width, so the mode's nominal one is used.
    if (d.x1 >= d.x2) {
      *direct_half = 184;
      return 368;
    }
    divider = 7;
  } else {
    const int mode = d.hres1 & 3;
    divider = kDotDividers[mode];
    if (d.x1 >= d.x2 || divider == 0) return std::min(kDotWidths[mode], 640);
  }
  // Rounds to a multiple of 4: a range of 2560 clocks at divider 8 gives 320, and 322 & ~3 is 320
  // again. The next step above 640 is 644, so the line below caps everything wider at 640.
  int width = ((d.x2 - d.x1) / divider + 2) & ~3;
  if (width >= 644) width = 640;
  return width;
}

}  // namespace

int ws_split_recent() {
  // The ages start above the limit, so a half that was not reported counts as not seen.
  int32_t left = 255, right = 255;
  ws_gpu_split_ages(&left, &right);
  return left <= 8 && right <= 8;
}

int32_t ws_cull_half_width() {
  WsDisplayFacts d{};
  if (split_layout(&d)) {
    const int hs = d.width / 2;
    // The view's widened width, rounded. At 16:9 a 320-pixel display gives 427 against a half of
    // 160, so the half width of one player's view, 80, is returned. If widening adds no more than
    // a pixel, the whole screen is measured instead.
    const int we = (d.width * ws_cfg_num * 3 + ws_cfg_den * 2) / (ws_cfg_den * 4);
    if (std::max(hs, we) - hs > 1) return hs > 63 ? hs / 2 : 160;
  }
  g_ws_gpu_link->display(&d);
  int direct = 0;
  const int width = visible_width(d, &direct);
  if (direct) return direct;
  return width >= 64 ? width / 2 : 160;
}

// The order of the tests matters: the local view scope can force 0 before the override is looked
// at, and an override of 0 or more wins over the mode and the native 4:3 checks.
int32_t psx_ws_x_margin() {
  if (ws_local_view_only && !ws_local_view_scope) return 0;
  if (ws_margin_override >= 0) return ws_margin_override;
  if (ws_mode == 2 && 3 * ws_cfg_num > 4 * ws_cfg_den) {
    WsDisplayFacts d{};
    g_ws_gpu_link->display(&d);
    const int e = ws_side_extension(d.width);
    // With a camera or manual view the two sides need not be equal: ws_bg2d_layer_view can give
    // one side up to both extensions, which the doubled margin covers.
    return ((ws_view_manual || ws_view_camera_addr) ? 2 * e : e) + ws_cull_guard_pixels;
  }
  if (ws_xnum == ws_xden) return 0;
  if (s_ws_native_scene_predicate && s_ws_native_scene_predicate()) return 0;
  if (gpu_ws_present_native_43()) return 0;
  const int h = ws_cull_half_width();
  // The squash shows xden / xnum times the width, and half of the gain falls on each side. For 3 /
  // 4 and a half width of 160 this is (160 + 1) / 3 = 53, plus the guard.
  return ((ws_xden - ws_xnum) * h + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

int32_t psx_ws_activation_margin() {
  const int32_t m = psx_ws_x_margin();
  return m > 0 ? m + ws_activation_guard_pixels : 0;
}

int32_t psx_ws_x_margin_320() {
  const int32_t m = psx_ws_x_margin();
  WsDisplayFacts d{};
  int half = 0;
  if (split_layout(&d)) {
    half = d.width / 2 / 2;
  } else {
    g_ws_gpu_link->display(&d);
    int direct = 0;
    const int width = visible_width(d, &direct);
    half = direct ? direct : (width >= 64 ? width / 2 : 0);
  }
  // Converts the margin from display pixels to a 320-pixel screen: a margin of 106 at a half width
  // of 320 becomes 53. An unusably small half width leaves the margin as it is.
  if (half >= 32 && half != 160) return (160 * m + half / 2) / half;
  return m;
}

// ---- Interpreter hooks ----------------------------------------------------

int32_t psx_ws_cull_slti(int32_t x, uint32_t imm) {
  // Right edge test: with M = 53, x < 320 becomes x < 373.
  const int32_t m = psx_ws_x_margin();
  return x < static_cast<int32_t>(imm & 0xFFFF) + m ? 1 : 0;
}
int32_t psx_ws_cull_slti_lower(int32_t x, uint32_t imm) {
  // Left edge test, where the bound moves the other way: 0xFFF0 is -16 and becomes -69 with M =
  // 53.
  const int32_t m = psx_ws_x_margin();
  return x < sext16(imm) - m ? 1 : 0;
}
int32_t psx_ws_cull_bltz(int32_t x) { return x < -psx_ws_x_margin() ? 1 : 0; }
int32_t psx_ws_cull_bltz_hi(int32_t x) {
  // Here x carries the pixel position in its upper half, so the margin is scaled by 65536, in 64
  // bits to avoid overflow.
  const int64_t m = std::max(psx_ws_x_margin(), 0);
  return static_cast<int64_t>(x) < -(m * 65536) ? 1 : 0;
}
int32_t psx_ws_cull_bgez(int32_t x) { return x >= -std::max(psx_ws_x_margin(), 0) ? 1 : 0; }
int32_t psx_ws_cull_sltiu(int32_t x, uint32_t imm) {
  const int32_t m = psx_ws_x_margin();
  // One unsigned compare checks both edges, so x moves by M and the bound grows by 2M. With 320
  // and M = 53, -53 becomes 0 and passes, -54 wraps to a huge value and fails, and 372 is the last
  // x accepted on the right.
  return static_cast<uint32_t>(sext16(static_cast<uint32_t>(x)) + m) <
                 static_cast<uint32_t>(static_cast<int32_t>(imm & 0xFFFF) + 2 * m)
             ? 1
             : 0;
}
int32_t psx_ws_cull_vxrange(int32_t x, uint32_t imm) {
  const int32_t m = psx_ws_x_margin();
  return static_cast<uint32_t>((static_cast<uint32_t>(x) & 0xFFFF) + m) <
                 static_cast<uint32_t>(sext16(imm) + 2 * m)
             ? 1
             : 0;
}
int32_t psx_ws_cull_sltu_band(uint32_t x, uint32_t w) {
  const int32_t m = psx_ws_x_margin();
  if (m <= 0) return x < w ? 1 : 0;
  const int32_t s = sext16(x);
  // The band grows on the left alone, by four margins: with M = 53, x is accepted from -212 up to
  // w - 1.
  if (s < -4 * m) return 0;
  return s < static_cast<int32_t>(w) ? 1 : 0;
}
uint32_t psx_ws_cull_lui_hi(uint32_t imm) {
  const int32_t m = psx_ws_x_margin();
  if (m <= 0) return (imm & 0xFFFF) << 16;
  // The bound sits in the upper half and moves away from zero: with M = 53, 320 becomes 373 and
  // -320 becomes -373. Zero has no side and stays.
  const int32_t s = sext16(imm);
  if (s > 0) return static_cast<uint32_t>(s + m) << 16;
  if (s < 0) return static_cast<uint32_t>(s - m) << 16;
  return 0;
}
int32_t psx_ws_clip_edge_x(int32_t value, int32_t width) {
  const int32_t m = psx_ws_x_margin();
  if (m <= 0) return value;
  // Values that lie exactly on an edge move out; a coordinate inside the screen must keep its
  // place.
  if (value == 0) return -m;
  if (value == width) return value + m;
  return value;
}

int psx_ws_masked_reject_site(uint32_t address, uint32_t insn, uint32_t value, int taken) {
  if (ws_masked_reject_n == 0) return taken;
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < ws_masked_reject_n; ++i) {
    const WsMaskedRejectSite& s = ws_masked_reject_sites[i];
    // Both the address and the instruction word must match, so other code loaded at the same
    // address keeps its own result. The masked test replaces the game's branch only while there is
    // a margin.
    if (s.address == a && s.expected == insn) return psx_ws_x_margin() > 0 ? ((value & s.mask) != 0) : taken;
  }
  return taken;
}

int psx_ws_cull_packed_x_site(uint32_t address, uint32_t insn, uint32_t rs, uint32_t rt, uint32_t* slot) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < ws_packed_x_n; ++i) {
    if (ws_packed_x_sites[i].address != a || ws_packed_x_sites[i].expected != insn) continue;
    const int32_t m = psx_ws_x_margin();
    // Takes the widened path for plain packed values, with empty lower halves and a width of 1 to
    // 1024. With rs = 0xFFF00000 (x = -16), rt = 0x01400000 (320) and M = 53, 37 lies within 426
    // and the result is 1, where the unsigned compare gives 0.
    if (m > 0 && (rs & 0xFFFF) == 0 && (rt & 0xFFFF) == 0 && rt >= 1 && rt <= 0x0400FFFF) {
      const int32_t x = static_cast<int32_t>(rs) >> 16;
      const int32_t w = static_cast<int32_t>(rt >> 16);
      *slot = (x + m >= 0 && x + m < w + 2 * m) ? 1 : 0;
    } else {
      *slot = rs < rt ? 1 : 0;
    }
    // The return value tells whether a site matched; on 0, `slot` is left untouched.
    return 1;
  }
  return 0;
}

int psx_ws_cull_keep_site(uint32_t address, uint32_t insn, uint32_t plain, uint32_t* slot) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < ws_keep_n; ++i) {
    if (ws_keep_sites[i].address != a || ws_keep_sites[i].expected != insn) continue;
    *slot = psx_ws_x_margin() >= 1 ? static_cast<uint32_t>(ws_keep_sites[i].result) : plain;
    return 1;
  }
  return 0;
}

// ---- Published hooks ------------------------------------------------------

void psx_ws_sprite_tag(CPUState* cpu) {
  // Register 4 is a0, the first argument in the MIPS calling convention.
  if (cpu) ws_sprite_tag_packet(cpu->gpr[4]);
}

int32_t psx_ws_player_x_bound(int32_t value, uint32_t) {
  const int32_t m = psx_ws_x_margin_320();
  if (m <= 0) return value;
  // Scales by the widened share of a 320-pixel screen: 100 with a margin of 53 becomes 133.
  return static_cast<int32_t>(static_cast<int64_t>(value) * (320 + 2 * m) / 320);
}

int32_t psx_ws_depth_bound(int32_t z) {
  if (psx_ws_x_margin() <= 0 || ws_cfg_den <= 0) return z;
  // Multiplies by the configured aspect over 4:3: at 16:9 a bound of 3000 becomes 4000.
  return round_div(static_cast<int64_t>(z) * 3 * ws_cfg_num, 4LL * ws_cfg_den);
}

// Shrinks the horizontal part of a clip plane's normal, the inverse of the widening: at 16:9, 4096
// becomes 3072.
int32_t psx_ws_plane_nx(int32_t nx) {
  if (psx_ws_x_margin() <= 0) return nx;
  WsDisplayFacts d{};
  if (split_layout(&d) && ws_cfg_den > 0) {
    const int hs = d.width / 2;
    const int e = std::max(0, (d.width * 3 * ws_cfg_num + 2 * ws_cfg_den) / (4 * ws_cfg_den) - hs);
    // In a split view the extension is spread in equal whole halves. A 320-pixel display at 16:9
    // has hs = 160 and e = 267, so h = 426 and a normal part of 4096 becomes 1538.
    const int h = hs + 2 * (e / 2);
    if (h > hs && e > 1) return round_div(static_cast<int64_t>(nx) * hs, h);
  }
  if (3 * ws_cfg_num <= 0) return nx;
  return round_div(static_cast<int64_t>(nx) * 4 * ws_cfg_den, 3LL * ws_cfg_num);
}

// The largest signed value takes the place of the bound, so a signed less-than test against it
// passes for every smaller x.
int32_t psx_ws_xclip_bound(int32_t bound) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFF : bound; }

int32_t psx_ws_cull_keep_result(int32_t plain, int32_t configured) {
  // Unlike psx_ws_cull_keep_site, this reduces the configured result to 0 or 1.
  return psx_ws_x_margin() > 0 ? (configured ? 1 : 0) : plain;
}


int32_t psx_ws_screen_x_bound(int32_t value, uint32_t) {
  const int32_t m = psx_ws_x_margin();
  if (value < 0) return value - m;
  if (value > 0) return value + m;
  return 0;
}

int32_t psx_ws_masked_reject(int32_t value, int32_t mask) {
  // With a margin, bits outside the mask no longer reject; without one, any set bit does.
  return psx_ws_x_margin() > 0 ? ((value & mask) != 0) : (value != 0);
}

int32_t psx_ws_nclip_branch(uint32_t address, uint32_t insn, int32_t value, int32_t taken) {
  if (!ws_precise_nclip_cfg || (ws_nclip_zero_n == 0 && ws_nclip_n == 0)) return taken;
  if (psx_ws_x_margin() <= 0) return taken;
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < ws_nclip_zero_n; ++i) {
    if (ws_nclip_zero_sites[i].address != a || ws_nclip_zero_sites[i].insn != insn) continue;
    // A zero site steps in just for a value of exactly 0. If the GTE link reports that zero as
    // positive, the branch is not taken and the rescue is counted.
    if (value != 0) return taken;
    if (g_ws_gte_link->nclip_zero_positive(0, address)) {
      ++ws_nclip_rescues;
      return 0;
    }
    return taken;
  }
  for (int i = 0; i < ws_nclip_n; ++i) {
    if (ws_nclip_sites[i].address != a || ws_nclip_sites[i].insn != insn) continue;
    int u = 0;
    const int answered = ws_nclip_sites[i].previous ? g_ws_gte_link->nclip_previous_sign(value, &u, i)
                                                    : g_ws_gte_link->nclip_sign(value, &u, i);
    if (!answered) return taken;
    // The branch is decided again from the sign in `u`, by its MIPS encoding: 6 is blez, 7 is
    // bgtz, and 1 is bltz or bgez depending on rt. Another instruction keeps the game's outcome.
    const uint32_t op = insn >> 26;
    const uint32_t rt = (insn >> 16) & 31;
    int out = taken;
    if (op == 6)
      out = u < 1;
    else if (op == 7)
      out = u > 0;
    else if (op == 1 && rt == 0)
      out = u < 0;
    else if (op == 1 && rt == 1)
      out = u >= 0;
    // Counts changed outcomes alone: a bltz the game would take, with u = 1, turns into not taken
    // and adds one.
    if ((out != 0) != (taken != 0)) ++ws_nclip_rescues;
    return out;
  }
  return taken;
}

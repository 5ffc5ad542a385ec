// The widescreen state and its setters and site-list lookups.
#include "widescreen/ws_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/psx_links.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_bg2d.h"
#include "widescreen/ws_links.h"
#include "widescreen/ws_mod.h"
#include "widescreen/ws_view.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_ui_prepass.h"

// Mode 1 makes gpu_ws_configure compute a squash ratio; mode 2 is the one in which
// ws_side_extension can return more than 0. Every other value leaves the ratio at 1/1 and the
// extension at 0.
int ws_mode = 0;
int ws_cfg_num = 4;
int ws_cfg_den = 3;
// Kept as a reduced fraction, and 1/1 outside mode 1, so that scaling by it then changes nothing.
int ws_xnum = 1;
int ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_hud_sprt = 0;
// gpu_ws_set_margin_override stores every negative value as -1, which keeps 0 distinct as a margin
// of its own.
int ws_margin_override = -1;
int ws_cull_guard_pixels = 0;
int ws_activation_guard_pixels = 0;
int ws_clip_edge_width = 320;
int g_ws_bd_margin = 0;

int ws_full_2d = 0;
int ws_gte_game_mode_cfg = 0;
int ws_auto_ui_squash = 0;
int ws_auto_ui_in_place = 0;
int ws_auto_ui_proportional = 0;
int ws_clear_reveal = 0;
int ws_precise_nclip_cfg = 0;
int ws_nw_hud_corners = 0;
int ws_nw_backdrop = 0;
int ws_nw_flat_backdrop = 0;
int ws_nw_phase_backdrop = 0;
int ws_nw_textured_edges = 0;
int g_ws_tex_edge_pct = 0;
int ws_nw_hud_tag_rects = 0;
int ws_local_viewport_native = 0;
int ws_local_viewport_cfg = 0;
int ws_local_viewport_slot = 0;
int ws_local_view_only = 0;
int ws_local_view_scope = 0;
int ws_auto_cull_on_cfg = 0;
int ws_auto_backdrop_on_cfg = 0;
int ws_gte_sxy_tracking = 0;

uint32_t ws_nw_left_hud_packet_lo = 0;
uint32_t ws_nw_left_hud_packet_hi = 0;
uint32_t ws_gameplay_state_addr = 0;
int ws_gameplay_state_value_count = 0;
uint32_t ws_gameplay_state_values[kWsGateValues];
uint32_t ws_local_viewport_state_addr = 0;
int ws_local_viewport_state_value_count = 0;
uint32_t ws_local_viewport_state_values[kWsGateValues];
// Only the first ws_cull_w_n entries count. These defaults stay in force until
// gpu_ws_set_cull_imms gets a non-empty list, and ws_state_reset puts them back.
int ws_cull_w_imms[kWsImmCap] = {320, 321};
int ws_cull_w_n = 2;
int ws_cull_h_imms[kWsImmCap] = {224, 241};
int ws_cull_h_n = 2;
int (*s_ws_world_scene_predicate)() = nullptr;
int (*s_ws_retained_scene_predicate)() = nullptr;
int (*s_ws_native_scene_predicate)() = nullptr;
uint32_t ws_view_camera_addr = 0;
uint32_t ws_view_min_addr = 0;
uint32_t ws_view_max_addr = 0;
uint32_t ws_view_active_addr = 0;
int ws_view_manual = 0;
int g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0;
uint16_t g_dbg_clut = 0;
int g_dbg_matched = 0, g_dbg_matched_tagged = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int ws_view_bounds_override = 0;
int ws_view_bounds_min = 0;
int ws_view_bounds_max = 0;
uint32_t ws_bg2d_layer_base = 0x800971F8;
uint32_t ws_bg2d_ring_base = 0x800A21B8;
uint32_t ws_bg2d_map_size_addr = 0x800CD338;
uint32_t ws_bg2d_layer_stride_addr = 0x8008EC10;
uint32_t ws_bg2d_ring_cols = 64;
uint32_t ws_bg2d_layer_count = 3;
uint32_t ws_bg2d_layer_struct_stride = 84;
uint32_t ws_bg2d_packet_cap = 1000;
// Starts again from 0 when psx_mod_set_native_wide_nclip_sites accepts a list, so the count
// belongs to the present sites.
uint64_t ws_nclip_rescues = 0;

// In this and the following site arrays only the first n entries are live. A shorter new list
// leaves old entries behind the count, so loops must stop at the count. Addresses are stored
// masked with kWsPhysMask, and a lookup has to mask its address in the same way.
WsMaskedRejectSite ws_masked_reject_sites[kWsSiteCap];
int ws_masked_reject_n = 0;
WsPackedXSite ws_packed_x_sites[kWsSiteCap];
int ws_packed_x_n = 0;
WsKeepSite ws_keep_sites[kWsSiteCap];
int ws_keep_n = 0;
WsScaleSite ws_scale_sites[kWsSiteCap];
int ws_scale_n = 0;
WsAngleSite ws_angle_sites[kWsSiteCap];
int ws_angle_n = 0;
WsSignedBoundSite ws_signed_bound_sites[kWsSignedBoundCap];
int ws_signed_bound_n = 0;
WsNclipSite ws_nclip_sites[kWsSiteCap];
int ws_nclip_n = 0;
WsNclipSite ws_nclip_zero_sites[kWsSiteCap];
int ws_nclip_zero_n = 0;

namespace {

// One sorted, unique list of masked addresses.
struct SortedList {
  // The first n entries are ascending and free of duplicates. The binary search in sorted_has
  // depends on this, so new entries must go in through explicit_store.
  uint32_t entries[kWsSiteCap];
  int n;
};

SortedList s_screen_x, s_bias, s_slti, s_range, s_bias_lower, s_slti_lower, s_negsub, s_vxrange, s_depth,
    s_plane_nx, s_xclip_load, s_bltz, s_bgez, s_branch_keep, s_clip_edge;
// A new sorted list must be entered here as well. Otherwise its sites raise no s_any_interp_site,
// mark no page, and stay in place through ws_state_reset.
SortedList* const kAllSorted[] = {&s_screen_x, &s_bias,    &s_slti,        &s_range,       &s_bias_lower,
                                  &s_slti_lower, &s_negsub, &s_vxrange,    &s_depth,       &s_plane_nx,
                                  &s_xclip_load, &s_bltz,   &s_bgez,       &s_branch_keep, &s_clip_edge};
// 1 while at least one sorted list has an entry. The lists with expected words, the backdrop list
// and the viewport width list do not count towards it.
int s_any_interp_site = 0;

// Kept in the caller's order, duplicates included, because the lookup is a plain scan.
uint32_t s_backdrop_sites[kWsSmallListCap];
int s_backdrop_n = 0;
uint32_t s_viewport_width_sites[kWsSmallListCap];
int s_viewport_width_n = 0;

// Records what the configured setter was last given. A later call of
// gpu_ws_set_auto_ui_proportional changes the live switch and leaves this value alone.
int s_auto_ui_proportional_configured = 0;

// Turns every nonzero argument into 1, so 2 or -1 is stored as 1 and the switches can be compared
// or returned as plain flags.
int bit(int on) { return on ? 1 : 0; }

// Must run after a sorted list changes, since both the summary flag and the page map are derived
// from the lists.
void refresh_any_site() {
  s_any_interp_site = 0;
  for (const SortedList* l : kAllSorted) s_any_interp_site |= l->n > 0;
  ws_site_pages_rebuild();
}

// Replaces the whole list and returns how many sites are held afterwards. That can be less than
// count, because addresses that differ only in bits outside kWsPhysMask collapse into one. A null
// source or a negative count empties the list and returns 0.
int explicit_store(SortedList& dest, const uint32_t* src, int count, const char* name) {
  dest.n = 0;
  if (count < 0 || !src) {
    refresh_any_site();
    return 0;
  }
  if (count > kWsSiteCap) {
    std::fprintf(stderr,
                 "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                 "interpreted code\n",
                 name, count, kWsSiteCap);
    // The cut happens before the sort, so the sites that survive are the first kWsSiteCap in the
    // caller's order, not the lowest addresses.
    count = kWsSiteCap;
  }
  // Masking has to come before the sort: done afterwards it could disturb the order and leave
  // equal addresses apart.
  for (int i = 0; i < count; ++i) dest.entries[i] = src[i] & kWsPhysMask;
  std::sort(dest.entries, dest.entries + count);
  // std::unique only drops equal neighbours, which is why it needs the sorted range.
  dest.n = static_cast<int>(std::unique(dest.entries, dest.entries + count) - dest.entries);
  refresh_any_site();
  return dest.n;
}

// Lower-bound search on the half-open range [lo, hi). With entries {0x100, 0x200, 0x300} and 0x200
// sought, mid 1 is not smaller, so hi becomes 1; mid 0 is smaller, so lo becomes 1; the loop ends
// and entry 1 matches. An empty list skips the loop and gives 0.
int sorted_has(const SortedList& list, uint32_t address) {
  const uint32_t a = address & kWsPhysMask;
  int lo = 0, hi = list.n;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (list.entries[mid] < a)
      lo = mid + 1;
    else
      hi = mid;
  }
  // lo equals n when every entry is smaller than the address, so the bound has to be tested before
  // the entry is read.
  return lo < list.n && list.entries[lo] == a;
}

int clamp_count(int n, int cap) { return n < 0 ? 0 : (n > cap ? cap : n); }

// Accepts the MIPS branches BLTZ (rt 0) and BGEZ (rt 1) under primary opcode 1. The linking forms
// use other rt values and are refused.
bool is_regimm_lt_ge(uint32_t insn) {
  const uint32_t rt = (insn >> 16) & 31;
  return (insn >> 26) == 1 && (rt == 0 || rt == 1);
}
// Accepts BLEZ (opcode 6) and BGTZ (opcode 7); both encodings require a zero rt field.
bool is_blez_bgtz(uint32_t insn) {
  const uint32_t op = insn >> 26;
  return (op == 6 || op == 7) && ((insn >> 16) & 31) == 0;
}

}  // namespace

// One bit for each 4 KB page that holds a site. A set bit says only that the page has some site,
// so the exact address must still be looked up.
uint64_t g_ws_site_pages[kWsSitePageWords];
int g_ws_site_pages_any = 0;
int g_ws_auto_hooks_any = 0;

// Sets the bit of the page holding the address. A masked address of 0x00085A30 gives page 0x85,
// which is 133, so bit 5 of word 2 is set. Bits are only added here; removal takes a full rebuild.
void ws_site_page_mark(uint32_t address) {
  const uint32_t page = (address & kWsPhysMask) >> 12;
  g_ws_site_pages[page >> 6] |= 1ull << (page & 63u);
  g_ws_site_pages_any = 1;
}

void ws_cone_mark_pages();

// Has to run after a change to a site list or an automatic hook; the setters do this themselves,
// while code that writes a count directly must call it.
void ws_site_pages_rebuild() {
  // The map is built from nothing because a page may be shared by sites of several lists, so
  // dropping one site does not tell whether its bit may be cleared.
  std::memset(g_ws_site_pages, 0, sizeof g_ws_site_pages);
  g_ws_site_pages_any = 0;
  for (const SortedList* l : kAllSorted)
    for (int i = 0; i < l->n; ++i) ws_site_page_mark(l->entries[i]);
  for (int i = 0; i < ws_masked_reject_n; ++i) ws_site_page_mark(ws_masked_reject_sites[i].address);
  for (int i = 0; i < ws_packed_x_n; ++i) ws_site_page_mark(ws_packed_x_sites[i].address);
  for (int i = 0; i < ws_keep_n; ++i) ws_site_page_mark(ws_keep_sites[i].address);
  for (int i = 0; i < ws_scale_n; ++i) ws_site_page_mark(ws_scale_sites[i].address);
  for (int i = 0; i < ws_angle_n; ++i) ws_site_page_mark(ws_angle_sites[i].address);
  for (int i = 0; i < ws_signed_bound_n; ++i) ws_site_page_mark(ws_signed_bound_sites[i].address);
  for (int i = 0; i < ws_nclip_n; ++i) ws_site_page_mark(ws_nclip_sites[i].address);
  for (int i = 0; i < ws_nclip_zero_n; ++i) ws_site_page_mark(ws_nclip_zero_sites[i].address);
  for (int i = 0; i < s_backdrop_n; ++i) ws_site_page_mark(s_backdrop_sites[i]);
  for (int i = 0; i < s_viewport_width_n; ++i) ws_site_page_mark(s_viewport_width_sites[i]);
  ws_cone_mark_pages();
  g_ws_auto_hooks_any = ws_auto_cull_on_cfg || ws_auto_backdrop_on_cfg;
  // Automatic hooks are switched on without a list of addresses, so they mark no page. The flag is
  // raised for them all the same, which means that it can be 1 with no bit set in the map.
  if (g_ws_auto_hooks_any) g_ws_site_pages_any = 1;
}

// ---- Mode and aspect ------------------------------------------------------

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode) {
  ws_mode = mode;
  // Each part falls back on its own: 16 and 0 become 16:3, not 4:3. Both parts end up positive,
  // which the divisions here and in ws_side_extension need.
  ws_cfg_num = num <= 0 ? 4 : num;
  ws_cfg_den = den <= 0 ? 3 : den;
  if (mode == 1) {
    // The squash that brings the wider aspect back to 4:3: (4 den) / (3 num).
    int a = 4 * ws_cfg_den, b = 3 * ws_cfg_num;
    // Euclid's algorithm leaves the greatest common divisor in a. For 16:9 the pair starts as 36
    // and 48 and runs through (48, 36) and (36, 12) to (12, 0), so the ratio becomes 3/4.
    while (b != 0) {
      const int t = a % b;
      a = b;
      b = t;
    }
    ws_xnum = 4 * ws_cfg_den / a;
    ws_xden = 3 * ws_cfg_num / a;
  } else {
    // Also removes a ratio left over from an earlier call in mode 1.
    ws_xnum = ws_xden = 1;
  }
  ws_anchor_addr = anchor_addr;
  ws_hud_sprt = bit(hud_sprt);
  // Comes last so that the new mode and aspect are already in place when the target is
  // synchronised.
  ws_nw_sync_target();
}

// ---- Switches -------------------------------------------------------------

void gpu_ws_set_full_2d(int on) { ws_full_2d = bit(on); }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = bit(on); }
void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = bit(on); }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = bit(on); }
// Sets the remembered value and the live switch together, so the two agree until the live switch
// is changed by itself.
void gpu_ws_set_auto_ui_proportional_configured(int on) {
  s_auto_ui_proportional_configured = bit(on);
  gpu_ws_set_auto_ui_proportional(on);
}
int gpu_ws_auto_ui_proportional_configured() { return s_auto_ui_proportional_configured; }
// A change of the squash switch starts the UI prepass afresh (its groups,
// nodes and transforms were found under the other setting).
void gpu_ws_set_auto_ui_squash(int on) {
  ws_auto_ui_squash = bit(on);
  ws_ui_prepass_clear();
}
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = bit(on); }
void gpu_ws_set_precise_nclip(int on) { ws_precise_nclip_cfg = bit(on); }
void gpu_ws_set_nw_hud_corners(int on) { ws_nw_hud_corners = bit(on); }
void gpu_ws_set_nw_backdrop(int on) { ws_nw_backdrop = bit(on); }
void gpu_ws_set_nw_flat_backdrop(int on) { ws_nw_flat_backdrop = bit(on); }
void gpu_ws_set_nw_phase_backdrop(int on) { ws_nw_phase_backdrop = bit(on); }
void gpu_ws_set_nw_hud_tag_rects(int on) { ws_nw_hud_tag_rects = bit(on); }
void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = bit(on); }
void gpu_ws_set_local_view_only(int on) { ws_local_view_only = bit(on); }
int gpu_ws_local_view_only() { return ws_local_view_only; }
void gpu_ws_set_local_view_scope(int on) { ws_local_view_scope = bit(on); }
int psx_mod_local_view_scope() { return ws_local_view_scope; }
int gpu_ws_set_gte_sxy_tracking(int on) {
  ws_gte_sxy_tracking = bit(on);
  return 1;
}

// ---- Numbers and pairs ----------------------------------------------------

void gpu_ws_set_cull_guard_pixels(int pixels) { ws_cull_guard_pixels = std::clamp(pixels, 0, 256); }
// Limited to 0 to 256 like the cull guard: -5 becomes 0 and 300 becomes 256.
void gpu_ws_set_activation_guard_pixels(int pixels) { ws_activation_guard_pixels = std::clamp(pixels, 0, 256); }
void gpu_ws_set_margin_override(int value) { ws_margin_override = value < 0 ? -1 : value; }
// The scale is stored unchanged, even when the switch is turned off.
void gpu_ws_set_nw_textured_edges(int on, int edge_scale) {
  ws_nw_textured_edges = bit(on);
  g_ws_tex_edge_pct = edge_scale;
}
// Both bounds are masked, so a packet address must be masked before it is compared with them.
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi) {
  ws_nw_left_hud_packet_lo = lo & kWsPhysMask;
  ws_nw_left_hud_packet_hi = hi & kWsPhysMask;
}
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop) {
  ws_auto_cull_on_cfg = bit(auto_screen_x);
  ws_auto_backdrop_on_cfg = bit(auto_backdrop);
  // g_ws_auto_hooks_any is worked out only during the rebuild, so without this call the two
  // switches would not reach it.
  ws_site_pages_rebuild();
}
int gpu_ws_set_adaptive_backdrop_preload(int on) {
  g_ws_bd_margin = on ? -2 : 0;
  return 1;
}
void gpu_ws_set_netplay_local_viewport(int on, int local_port) {
  ws_local_viewport_cfg = bit(on);
  // Port 1 selects slot 1; all other numbers, negative ones included, select slot 0.
  ws_local_viewport_slot = local_port == 1 ? 1 : 0;
  ws_nw_sync_target();
}
void psx_mod_set_native_wide_near_clip(int) {}
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap) {
  ws_bg2d_layer_base = layer_base;
  ws_bg2d_ring_base = ring_base;
  ws_bg2d_map_size_addr = map_size_addr;
  ws_bg2d_layer_stride_addr = layer_stride_addr;
  ws_bg2d_ring_cols = ring_cols;
  ws_bg2d_layer_count = layer_count;
  ws_bg2d_layer_struct_stride = layer_struct_stride;
  ws_bg2d_packet_cap = packet_cap;
}

// ---- Site lists -----------------------------------------------------------

int gpu_ws_set_cull_screen_x_sites(const uint32_t* a, int n) { return explicit_store(s_screen_x, a, n, "screen_x_sites"); }
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* a, int n) {
  return explicit_store(s_slti_lower, a, n, "slti_lower_sites");
}
int gpu_ws_set_bias_lower_cull_sites(const uint32_t* a, int n) {
  return explicit_store(s_bias_lower, a, n, "bias_lower_sites");
}
int gpu_ws_set_negsub_cull_sites(const uint32_t* a, int n) { return explicit_store(s_negsub, a, n, "negsub_sites"); }
int gpu_ws_set_vxrange_cull_sites(const uint32_t* a, int n) { return explicit_store(s_vxrange, a, n, "vxrange_sites"); }
int gpu_ws_set_depth_cull_sites(const uint32_t* a, int n) { return explicit_store(s_depth, a, n, "depth_sites"); }
int gpu_ws_set_plane_nx_sites(const uint32_t* a, int n) { return explicit_store(s_plane_nx, a, n, "plane_nx_sites"); }
int gpu_ws_set_xclip_load_sites(const uint32_t* a, int n) {
  return explicit_store(s_xclip_load, a, n, "xclip_load_sites");
}
// Replaces all three lists; a null list empties its own. The return value is the count of the
// range list alone.
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_n, const uint32_t* slti, int slti_n,
                                   const uint32_t* range, int range_n) {
  explicit_store(s_bias, bias, bias_n, "bias_sites");
  explicit_store(s_slti, slti, slti_n, "slti_sites");
  return explicit_store(s_range, range, range_n, "range_sites");
}
// As with the explicit sites, three lists are replaced and only the last count, that of the keep
// list, is returned.
int gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int bltz_n, const uint32_t* bgez, int bgez_n,
                                 const uint32_t* keep, int keep_n) {
  explicit_store(s_bltz, bltz, bltz_n, "bltz_sites");
  explicit_store(s_bgez, bgez, bgez_n, "bgez_sites");
  return explicit_store(s_branch_keep, keep, keep_n, "branch_keep_sites");
}
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* a, int n, int width) {
  // A width of 0 selects 320. The width is taken over even if the site list turns out empty.
  ws_clip_edge_width = width == 0 ? 320 : width;
  return explicit_store(s_clip_edge, a, n, "clip_edge_x_load_sites");
}

int gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks,
                                   unsigned n) {
  // The configuration reader refuses such a file first; a caller that gets
  // here anyway is told and the lists stay as they were.
  if (n > static_cast<unsigned>(kWsSiteCap)) {
    // A negative count from the caller arrives as a large unsigned one and is refused here; the
    // cast prints it as negative again. The 0 returned is the same as for an emptied list, so only
    // the message tells them apart.
    std::fprintf(stderr, "kestralon: invalid masked reject site count %d\n", static_cast<int>(n));
    return 0;
  }
  // Missing arrays empty the list, whereas a count that is too large leaves it untouched.
  if (n > 0 && (!addrs || !expected || !masks)) n = 0;
  for (unsigned i = 0; i < n; ++i) ws_masked_reject_sites[i] = {addrs[i] & kWsPhysMask, expected[i], masks[i]};
  ws_masked_reject_n = static_cast<int>(n);
  ws_site_pages_rebuild();
  return ws_masked_reject_n;
}

// A missing array or a negative count empties the list, and a count above the cap is cut without a
// message. The return value shows how many entries were kept. Order and duplicates stay as given.
int gpu_ws_set_packed_x_sites(const uint32_t* addrs, const uint32_t* expected, int n) {
  n = (addrs && expected) ? clamp_count(n, kWsSiteCap) : 0;
  for (int i = 0; i < n; ++i) ws_packed_x_sites[i] = {addrs[i] & kWsPhysMask, expected[i]};
  ws_packed_x_n = n;
  ws_site_pages_rebuild();
  return n;
}

int gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int n) {
  n = (addrs && expected && results) ? clamp_count(n, kWsSiteCap) : 0;
  // Results are reduced to 0 or 1, so a forced outcome reads the same whichever nonzero value the
  // caller used.
  for (int i = 0; i < n; ++i) ws_keep_sites[i] = {addrs[i] & kWsPhysMask, expected[i], results[i] ? 1 : 0};
  ws_keep_n = n;
  ws_site_pages_rebuild();
  return n;
}

// The four arrays run in parallel, and one missing array empties the list. The operand selector is
// reduced to 0 or 1, while the half extent is kept as a signed number.
int gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operands,
                                const uint32_t* half_extents, int n) {
  n = (addrs && expected && operands && half_extents) ? clamp_count(n, kWsSiteCap) : 0;
  for (int i = 0; i < n; ++i)
    ws_scale_sites[i] = {addrs[i] & kWsPhysMask, expected[i], operands[i] ? 1 : 0,
                         static_cast<int>(half_extents[i])};
  ws_scale_n = n;
  ws_site_pages_rebuild();
  return n;
}

WsAngleStats ws_angle_stats;

int gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int n) {
  n = (addrs && expected) ? clamp_count(n, kWsSiteCap) : 0;
  for (int i = 0; i < n; ++i) ws_angle_sites[i] = {addrs[i] & kWsPhysMask, expected[i]};
  // The statistics start afresh with each list, so they never mix figures from the old and the new
  // sites.
  ws_angle_stats = WsAngleStats{};
  ws_angle_n = n;
  ws_site_pages_rebuild();
  return n;
}

// This list has its own cap, kWsSignedBoundCap, in place of the kWsSiteCap used by its neighbours.
int gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int n) {
  n = (addrs && expected) ? clamp_count(n, kWsSignedBoundCap) : 0;
  for (int i = 0; i < n; ++i) ws_signed_bound_sites[i] = {addrs[i] & kWsPhysMask, expected[i]};
  ws_signed_bound_n = n;
  ws_site_pages_rebuild();
  return n;
}

void psx_ws_set_backdrop_sites(const uint32_t* addrs, int n) {
  // Clearing the count first lets the early return leave an empty list behind; the rebuild there
  // is still needed to drop the old pages.
  s_backdrop_n = 0;
  if (!addrs || n <= 0) {
    ws_site_pages_rebuild();
    return;
  }
  n = std::min(n, kWsSmallListCap);
  for (int i = 0; i < n; ++i) s_backdrop_sites[i] = addrs[i] & kWsPhysMask;
  s_backdrop_n = n;
  ws_site_pages_rebuild();
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t* addrs, int n) {
  n = addrs ? clamp_count(n, kWsSmallListCap) : 0;
  for (int i = 0; i < n; ++i) s_viewport_width_sites[i] = addrs[i] & kWsPhysMask;
  s_viewport_width_n = n;
  ws_site_pages_rebuild();
}

// Width and height are independent, and a null or empty list leaves that axis as it was. This
// differs from the site setters, where the same input empties the list.
void gpu_ws_set_cull_imms(const uint32_t* w, int w_n, const uint32_t* h, int h_n) {
  if (w && w_n > 0) {
    ws_cull_w_n = std::min(w_n, kWsImmCap);
    for (int i = 0; i < ws_cull_w_n; ++i) ws_cull_w_imms[i] = static_cast<int>(w[i]);
  }
  if (h && h_n > 0) {
    ws_cull_h_n = std::min(h_n, kWsImmCap);
    for (int i = 0; i < ws_cull_h_n; ++i) ws_cull_h_imms[i] = static_cast<int>(h[i]);
  }
}

// Takes the list whole or not at all: every instruction is checked before the first entry is
// written, so a refusal keeps the old sites. It returns 1 for success rather than a count, and an
// n of 0 clears the list successfully.
int psx_mod_set_native_wide_nclip_sites(const uint32_t* addrs, const uint32_t* insns, int n) {
  if (n < 0 || n > kWsSiteCap || (n > 0 && (!addrs || !insns))) {
    std::fprintf(stderr, "kestralon: invalid native-wide nclip site count %d\n", n);
    return 0;
  }
  for (int i = 0; i < n; ++i)
    if (!is_regimm_lt_ge(insns[i]) && !is_blez_bgtz(insns[i])) {
      std::fprintf(stderr, "kestralon: invalid native-wide nclip site 0x%08X insn 0x%08X\n", addrs[i], insns[i]);
      return 0;
    }
  // The previous flag starts at 0 for each entry, so psx_mod_set_native_wide_nclip_previous_site
  // must be called again after a new list.
  for (int i = 0; i < n; ++i) ws_nclip_sites[i] = {addrs[i] & kWsPhysMask, insns[i], 0};
  ws_nclip_n = n;
  ws_nclip_rescues = 0;
  ws_site_pages_rebuild();
  return 1;
}

int psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addrs, const uint32_t* insns, int n) {
  if (n < 0 || n > kWsSiteCap || (n > 0 && (!addrs || !insns))) {
    std::fprintf(stderr, "kestralon: invalid native-wide nclip zero site count %d\n", n);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    const uint32_t w = insns[i];
    // Accepts only BLEZ on a register other than register 0. The word 0x18400005 has opcode 6, rs
    // 2 and rt 0 and passes; 0x18000005 has rs 0 and is refused, since register 0 always reads as
    // zero and that branch is always taken.
    const bool blez_rs = (w >> 26) == 6 && ((w >> 21) & 31) != 0 && ((w >> 16) & 31) == 0;
    // MIPS instructions lie on 4-byte boundaries, so an unaligned address cannot name one. One bad
    // entry rejects the call before the stored list is touched.
    if (addrs[i] % 4 != 0 || !blez_rs) {
      std::fprintf(stderr, "kestralon: invalid native-wide nclip zero site 0x%08X insn 0x%08X\n", addrs[i], w);
      return 0;
    }
  }
  for (int i = 0; i < n; ++i) ws_nclip_zero_sites[i] = {addrs[i] & kWsPhysMask, insns[i], 0};
  ws_nclip_zero_n = n;
  ws_site_pages_rebuild();
  return 1;
}

// Marks an existing entry, so the nclip list must be set first. Address and instruction must both
// match; otherwise nothing changes and 0 is returned.
int psx_mod_set_native_wide_nclip_previous_site(uint32_t addr, uint32_t insn) {
  const uint32_t a = addr & kWsPhysMask;
  for (int i = 0; i < ws_nclip_n; ++i)
    if (ws_nclip_sites[i].address == a && ws_nclip_sites[i].insn == insn) {
      ws_nclip_sites[i].previous = 1;
      return 1;
    }
  std::fprintf(stderr, "kestralon: no native-wide nclip site 0x%08X insn 0x%08X\n", addr, insn);
  return 0;
}

uint64_t gpu_ws_native_wide_nclip_rescues() { return ws_nclip_rescues; }

// ---- Gates and predicates -------------------------------------------------

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int n) {
  ws_gameplay_state_addr = addr;
  // A null value array leaves a count of 0 while the address is still stored.
  n = values ? clamp_count(n, kWsGateValues) : 0;
  for (int i = 0; i < n; ++i) ws_gameplay_state_values[i] = values[i];
  ws_gameplay_state_value_count = n;
}

void gpu_ws_set_local_viewport_state_gate(uint32_t addr, const uint32_t* values, int n) {
  // An empty gate clears its address along with its count.
  if (!values || n <= 0) {
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    return;
  }
  ws_local_viewport_state_addr = addr;
  n = std::min(n, kWsGateValues);
  for (int i = 0; i < n; ++i) ws_local_viewport_state_values[i] = values[i];
  ws_local_viewport_state_value_count = n;
}

// The bare function pointer is kept, so the function must remain loaded until it is replaced.
// Passing null removes the predicate.
void psx_mod_set_world_scene_predicate(int (*predicate)()) { s_ws_world_scene_predicate = predicate; }
void gpu_ws_set_native_scene_predicate(int (*predicate)()) { s_ws_native_scene_predicate = predicate; }

// Setting an anchor also ends the manual view and the bounds override, so either of them has to be
// set after this call, not before.
void gpu_ws_set_view_anchor(uint32_t camera, uint32_t min, uint32_t max, uint32_t active) {
  ws_view_camera_addr = camera;
  ws_view_min_addr = min;
  ws_view_max_addr = max;
  ws_view_active_addr = active;
  ws_view_manual = 0;
  ws_view_bounds_override = 0;
  // The sampled view belonged to the old anchor: none applies until the
  // next sampling.
  ws_view = WsView{0, 0, 0, 0, 0};
  // The frame number is an unsigned 32-bit value widened to 64 bits, so -1 can equal no real
  // frame.
  ws_view_frame = -1;
  ws_gpu_wide_set_view(0, 0, 0, 0);
}

// The anchor shifts the view within a fixed total extension: the two sides always add up to 2e.
// With e 53 and an anchor of 20 they are 73 and 33; an anchor of 80 is limited to 53 and gives 106
// and 0.
int gpu_ws_set_manual_view_anchor(int on, int anchor) {
  if (on) {
    const int32_t e = ws_nw_configured_offset();
    const int32_t a = std::clamp<int32_t>(anchor, -e, e);
    ws_view_manual = 1;
    ws_view = WsView{a, 0, 0, e + a, e - a};
    // Stamps the view with the current frame, in place of the -1 that stands for no sampled view.
    ws_view_frame = static_cast<int64_t>(ws_frame_now());
    ws_gpu_wide_set_view(ws_view_enabled(), a, 0, 0);
    return 1;
  }
  const bool was_manual = ws_view_manual != 0;
  ws_view_manual = 0;
  // The view is dropped only if it was manual and no camera address can supply another. Switching
  // off when no manual view is set leaves the current view alone.
  if (was_manual && !ws_view_camera_addr) {
    ws_view_frame = -1;
    ws_gpu_wide_set_view(0, 0, 0, 0);
  }
  return 1;
}

void gpu_ws_set_view_bounds_override(int on, int min, int max) {
  ws_view_bounds_min = min;
  ws_view_bounds_max = max;
  // The bounds are stored in either case but apply only when they are in order: 10 to 5 stays off,
  // while 5 to 5 is accepted.
  ws_view_bounds_override = on != 0 && max >= min;
}

// ---- Queries --------------------------------------------------------------

int psx_ws_is_cull_screen_x_site(uint32_t a) { return sorted_has(s_screen_x, a); }
int psx_ws_is_cull_bias_site(uint32_t a) { return sorted_has(s_bias, a); }
int psx_ws_is_cull_slti_site(uint32_t a) { return sorted_has(s_slti, a); }
int psx_ws_is_cull_range_site(uint32_t a) { return sorted_has(s_range, a); }
int psx_ws_is_cull_bias_lower_site(uint32_t a) { return sorted_has(s_bias_lower, a); }
int psx_ws_is_cull_slti_lower_site(uint32_t a) { return sorted_has(s_slti_lower, a); }
int psx_ws_is_cull_negsub_site(uint32_t a) { return sorted_has(s_negsub, a); }
int psx_ws_is_cull_vxrange_site(uint32_t a) { return sorted_has(s_vxrange, a); }
int psx_ws_is_cull_depth_site(uint32_t a) { return sorted_has(s_depth, a); }
int psx_ws_is_cull_plane_nx_site(uint32_t a) { return sorted_has(s_plane_nx, a); }
int psx_ws_is_cull_xclip_load_site(uint32_t a) { return sorted_has(s_xclip_load, a); }
int psx_ws_is_cull_bltz_site(uint32_t a) { return sorted_has(s_bltz, a); }
int psx_ws_is_cull_bgez_site(uint32_t a) { return sorted_has(s_bgez, a); }
int psx_ws_is_cull_branch_keep_site(uint32_t a) { return sorted_has(s_branch_keep, a); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t a) { return sorted_has(s_clip_edge, a); }
int psx_ws_any_interp_site() { return s_any_interp_site; }

// The instruction word must match as well as the address, so different code loaded at the same
// place is not taken for the site.
int psx_ws_is_signed_x_bound_site(uint32_t address, uint32_t insn) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < ws_signed_bound_n; ++i)
    if (ws_signed_bound_sites[i].address == a && ws_signed_bound_sites[i].expected == insn) return 1;
  return 0;
}
int psx_ws_is_backdrop_site(uint32_t address) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < s_backdrop_n; ++i)
    if (s_backdrop_sites[i] == a) return 1;
  return 0;
}
int psx_ws_is_local_viewport_width_site(uint32_t address) {
  const uint32_t a = address & kWsPhysMask;
  for (int i = 0; i < s_viewport_width_n; ++i)
    if (s_viewport_width_sites[i] == a) return 1;
  return 0;
}
int psx_ws_is_cull_w_imm(int v) {
  for (int i = 0; i < ws_cull_w_n; ++i)
    if (ws_cull_w_imms[i] == v) return 1;
  return 0;
}
int psx_ws_clip_edge_width() { return ws_clip_edge_width; }
int psx_ws_auto_cull_on() { return ws_auto_cull_on_cfg; }

int ws_side_extension(int w) {
  // Cross-multiplied test for an aspect wider than 4:3, which avoids a division. At 4:3 or
  // narrower there is nothing to add.
  if (ws_mode != 2 || !(3 * ws_cfg_num > 4 * ws_cfg_den)) return 0;
  // Extension of one side, rounded to nearest by adding half the divisor. For 16:9 and a width of
  // 320 this is (12 * 320 + 36) / 72 = 3876 / 72, which gives 53 pixels.
  return ((3 * ws_cfg_num - 4 * ws_cfg_den) * w + 4 * ws_cfg_den) / (8 * ws_cfg_den);
}

// Uses the display width reported at the time of the call, so the result can change between calls
// with the same aspect.
int32_t gpu_ws_configured_x_reveal() {
  WsDisplayFacts d{};
  g_ws_gpu_link->display(&d);
  return ws_side_extension(d.width);
}

// The switch alone is not enough: without a positive margin the answer stays 0.
int gpu_ws_precise_nclip_enabled() { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0; }

// Gives 0 while the host link or its counter is absent, so 0 may also mean that no frame count is
// available. The counter is cut to 32 bits.
uint32_t ws_frame_now() {
  const PsxHostLink* host = g_psx_links.host;
  return host && host->s_frame_count ? static_cast<uint32_t>(*host->s_frame_count) : 0;
}

// Returns to the starting settings, going through the setters where they also update derived
// state. Site entries themselves are not erased; zero counts are enough to hide them.
void ws_state_reset() {
  gpu_ws_configure(4, 3, 0, 0, 0);
  ws_margin_override = -1;
  ws_cull_guard_pixels = ws_activation_guard_pixels = 0;
  ws_clip_edge_width = 320;
  g_ws_bd_margin = 0;
  ws_full_2d = ws_gte_game_mode_cfg = ws_auto_ui_squash = ws_auto_ui_in_place = ws_auto_ui_proportional = 0;
  ws_clear_reveal = ws_precise_nclip_cfg = ws_nw_hud_corners = ws_nw_backdrop = ws_nw_flat_backdrop = 0;
  ws_nw_phase_backdrop = ws_nw_textured_edges = g_ws_tex_edge_pct = ws_nw_hud_tag_rects = 0;
  ws_local_viewport_native = ws_local_viewport_cfg = ws_local_viewport_slot = 0;
  ws_local_view_only = ws_local_view_scope = ws_auto_cull_on_cfg = ws_auto_backdrop_on_cfg = 0;
  g_ws_auto_hooks_any = 0;
  ws_gte_sxy_tracking = 0;
  ws_nw_left_hud_packet_lo = ws_nw_left_hud_packet_hi = 0;
  gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
  gpu_ws_set_local_viewport_state_gate(0, nullptr, 0);
  const uint32_t w[2] = {320, 321}, h[2] = {224, 241};
  // The defaults are passed explicitly because null lists would leave the present immediates in
  // force.
  gpu_ws_set_cull_imms(w, 2, h, 2);
  s_ws_world_scene_predicate = s_ws_retained_scene_predicate = s_ws_native_scene_predicate = nullptr;
  // Also ends the manual view and the bounds override, which therefore need no lines of their own
  // here.
  gpu_ws_set_view_anchor(0, 0, 0, 0);
  for (SortedList* l : kAllSorted) l->n = 0;
  // Brings s_any_interp_site down to 0. The pages rebuilt by this call can still include the lists
  // whose counts are cleared just below.
  refresh_any_site();
  ws_masked_reject_n = ws_packed_x_n = ws_keep_n = ws_scale_n = ws_angle_n = ws_signed_bound_n = 0;
  ws_nclip_n = ws_nclip_zero_n = 0;
  ws_nclip_rescues = 0;
  s_backdrop_n = s_viewport_width_n = 0;
  // This second rebuild is needed because the remaining counts reached 0 only after the first one;
  // without it their pages would stay marked.
  ws_site_pages_rebuild();
  ws_tags_reset();
  g_dbg_mode = 0;
  g_dbg_lo = g_dbg_hi = 0;
  g_dbg_clut = 0;
  g_dbg_matched = g_dbg_matched_tagged = 0;
  g_ws_bd_stretch_on = 1;
  g_ws_bd_stretch_pct = 0;
  ws_ui_prepass_clear();
  ws_shared_ui_copy = -1;
  ws_view_reset();
  ws_bg2d_reset();
}

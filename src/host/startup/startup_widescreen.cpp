/*
 * Hands the widescreen part of a GameConfig to the run-time through two globals-and-setters
 * passes, a head and a tail, so that a caller can place other setters between them. Plain address
 * lists go over as a pointer and a count. Tables of site structs are first split by column() into
 * parallel lists, one per field, and a shared index ties a site's values together. Values pass on
 * as configured, apart from the clip-edge width's fallback, the zero padding of the four-slot
 * lists, and the two setters the tail skips when their lists are empty.
 */
#include "host/startup/startup_widescreen.h"

#include <vector>

#include "exec/gte.h"
#include "render/gl/gl_renderer.h"
#include "widescreen/ws_cone.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_state.h"

using KestralonV4::GameConfig;

namespace {

// The setters take their counts as int while size() is a size_t, so the narrowing is made explicit
// in one place.
int count(const std::vector<uint32_t>& v) { return static_cast<int>(v.size()); }

// Parallel lists of one site table.
template <typename Site, typename Field>
std::vector<uint32_t> column(const std::vector<Site>& sites, Field field) {
  // Sites keep their order and none is dropped, so entry i of every column taken from one table
  // belongs to the same site. Filtering here would shift one list against the others.
  std::vector<uint32_t> out;
  out.reserve(sites.size());
  // The field is a pointer to member, so one template serves every site struct. The cast gives all
  // columns one element type; a negative value in a signed integer field would arrive as its
  // 32-bit pattern, -1 as 0xFFFFFFFF.
  for (const Site& s : sites) out.push_back(static_cast<uint32_t>(s.*field));
  return out;
}

}  // namespace

void apply_widescreen_head(const GameConfig& cfg) {
  g_ws_anchor_addr = cfg.ws_sprite_anchor_addr;
  g_ws_hud_sprt = cfg.ws_hud_sprt_squash ? 1 : 0;
  gpu_ws_set_auto_ui_squash(cfg.ws_auto_ui_squash);
  gpu_ws_set_auto_ui_in_place(cfg.ws_auto_ui_in_place);
  gpu_ws_set_auto_ui_proportional_configured(cfg.ws_auto_ui_proportional);
  gpu_ws_set_full_2d(cfg.ws_full_2d);
  gpu_ws_bg2d_configure(cfg.ws_bg2d_layer_base, cfg.ws_bg2d_ring_base, cfg.ws_bg2d_map_size_addr,
                        cfg.ws_bg2d_layer_stride_addr, cfg.ws_bg2d_ring_cols, cfg.ws_bg2d_layer_count,
                        cfg.ws_bg2d_layer_struct_stride, cfg.ws_bg2d_packet_cap);
  gpu_ws_set_gte_game_mode(cfg.ws_gte_game_mode);
  gpu_ws_set_precise_nclip(cfg.ws_precise_nclip);
  // The address and the list of values belong to one gate and go over in one call. With no values
  // listed the count is 0, and data() may then be null.
  gpu_ws_set_gameplay_state_gate(cfg.ws_gameplay_state_addr, cfg.ws_gameplay_state_values.data(),
                                 count(cfg.ws_gameplay_state_values));
  g_ws_native_wide = cfg.ws_native_wide ? 1 : 0;
  gpu_ws_set_nw_hud_corners(cfg.ws_nw_hud_corners);
  gpu_ws_set_nw_left_hud_packet_range(cfg.ws_nw_left_hud_packet_lo, cfg.ws_nw_left_hud_packet_hi);
  gpu_ws_set_nw_backdrop(cfg.ws_nw_backdrop);
  gpu_ws_set_nw_flat_backdrop(cfg.ws_nw_flat_backdrop);
  gpu_ws_set_nw_phase_backdrop(cfg.ws_nw_phase_backdrop);
  gpu_ws_set_nw_textured_edges(cfg.ws_nw_textured_edges, static_cast<int>(cfg.ws_nw_textured_edge_scale));
  // Mirroring the whole picture into the sides means the fast path is off.
  gl_renderer_set_wide_fast(cfg.ws_nw_full_mirror ? 0 : 1);
  // These columns are locals, so the pointers passed below are valid only until this function
  // returns. The same holds for each column list further down.
  const auto sx_addr = column(cfg.ws_signed_x_bounds, &KestralonV4::WidescreenSignedBoundSite::address);
  const auto sx_word = column(cfg.ws_signed_x_bounds, &KestralonV4::WidescreenSignedBoundSite::expected);
  gpu_ws_set_signed_x_bound_sites(sx_addr.data(), sx_word.data(), count(sx_addr));
  gpu_ws_set_clear_reveal(cfg.ws_clear_reveal);
  gpu_ws_set_cull_guard_pixels(static_cast<int>(cfg.ws_cull_guard_pixels));
  gpu_ws_set_activation_guard_pixels(static_cast<int>(cfg.ws_cull_activation_guard_pixels));
  // Three separate lists share this call, each followed by its own count, so their lengths may
  // differ. The branch sites below are passed the same way.
  gpu_ws_set_explicit_cull_sites(cfg.ws_cull_bias_sites.data(), count(cfg.ws_cull_bias_sites),
                                 cfg.ws_cull_slti_sites.data(), count(cfg.ws_cull_slti_sites),
                                 cfg.ws_cull_range_sites.data(), count(cfg.ws_cull_range_sites));
  gpu_ws_set_slti_lower_cull_sites(cfg.ws_cull_slti_lower_sites.data(), count(cfg.ws_cull_slti_lower_sites));
  gpu_ws_set_bias_lower_cull_sites(cfg.ws_cull_bias_lower_sites.data(), count(cfg.ws_cull_bias_lower_sites));
  gpu_ws_set_negsub_cull_sites(cfg.ws_cull_negsub_sites.data(), count(cfg.ws_cull_negsub_sites));
  gpu_ws_set_vxrange_cull_sites(cfg.ws_cull_vxrange_sites.data(), count(cfg.ws_cull_vxrange_sites));
  gpu_ws_set_depth_cull_sites(cfg.ws_cull_depth_sites.data(), count(cfg.ws_cull_depth_sites));
  gpu_ws_set_plane_nx_sites(cfg.ws_cull_plane_nx_sites.data(), count(cfg.ws_cull_plane_nx_sites));
  gpu_ws_set_xclip_load_sites(cfg.ws_cull_xclip_load_sites.data(), count(cfg.ws_cull_xclip_load_sites));
  gpu_ws_set_branch_cull_sites(cfg.ws_cull_bltz_sites.data(), count(cfg.ws_cull_bltz_sites),
                               cfg.ws_cull_bgez_sites.data(), count(cfg.ws_cull_bgez_sites),
                               cfg.ws_cull_branch_keep_sites.data(), count(cfg.ws_cull_branch_keep_sites));
  // A configured width wins. Otherwise the first screen-width immediate is used, and 320 when
  // there is none: a width of 0 with immediates {384, 320} gives 384, with an empty list 320. The
  // empty() test must come first, since front() on an empty vector is undefined.
  uint32_t width = cfg.ws_cull_clip_edge_width;
  if (width == 0) width = cfg.ws_cull_screen_w_imms.empty() ? 320u : cfg.ws_cull_screen_w_imms.front();
  gpu_ws_set_clip_edge_x_load_sites(cfg.ws_cull_clip_edge_x_load_sites.data(),
                                    count(cfg.ws_cull_clip_edge_x_load_sites), static_cast<int>(width));
  using Keep = KestralonV4::WidescreenCullKeepSite;
  // Three columns of one table share a single count, taken from the addresses; this is sound
  // because column() returns one entry per site.
  const auto k_addr = column(cfg.ws_cull_keep, &Keep::address);
  const auto k_word = column(cfg.ws_cull_keep, &Keep::expected);
  const auto k_res = column(cfg.ws_cull_keep, &Keep::result);
  gpu_ws_set_cull_keep_sites(k_addr.data(), k_word.data(), k_res.data(), count(k_addr));
  // Four slots per AND-fold site; those past its vertex count stay 0.
  std::vector<uint32_t> x_kind, x_fold, x_word, x_reg, x_cons, x_cons_word;
  // The lists built here have two strides: kind and consumer get one entry per site, while fold,
  // word and register get four. Vertex k of site i is therefore at 4 * i + k. A second site with
  // three vertices fills slots 4, 5 and 6 and leaves slot 7 at 0.
  for (const auto& site : cfg.ws_cull_sxy) {
    x_kind.push_back(site.kind);
    // Each list is checked against its own length, so a short one is padded with 0 without reading
    // past its end or moving the next site's slots. Entries beyond the fourth are not passed on.
    for (size_t k = 0; k < 4; ++k) {
      x_fold.push_back(k < site.fold_addresses.size() ? site.fold_addresses[k] : 0);
      x_word.push_back(k < site.fold_expected.size() ? site.fold_expected[k] : 0);
      x_reg.push_back(k < site.vertex_regs.size() ? site.vertex_regs[k] : 0);
    }
    x_cons.push_back(site.consumer_address);
    x_cons_word.push_back(site.consumer_expected);
  }
  // The count is the number of sites, not of slots: two sites give 2 here although x_fold holds
  // eight entries.
  gpu_ws_set_sxy_cull_sites(x_kind.data(), x_fold.data(), x_word.data(), x_reg.data(), x_cons.data(),
                            x_cons_word.data(), count(x_kind));
  using Packed = KestralonV4::WidescreenPackedXSite;
  const auto p_addr = column(cfg.ws_cull_packed_x, &Packed::address);
  const auto p_word = column(cfg.ws_cull_packed_x, &Packed::expected);
  gpu_ws_set_packed_x_sites(p_addr.data(), p_word.data(), count(p_addr));
  using Masked = KestralonV4::WidescreenMaskedRejectSite;
  const auto m_addr = column(cfg.ws_cull_masked_reject, &Masked::address);
  const auto m_word = column(cfg.ws_cull_masked_reject, &Masked::expected);
  const auto m_mask = column(cfg.ws_cull_masked_reject, &Masked::reject_mask);
  // This setter's count is cast to unsigned rather than going through count(), which returns int.
  gpu_ws_set_masked_reject_sites(m_addr.data(), m_word.data(), m_mask.data(), static_cast<unsigned>(m_addr.size()));
  using Scale = KestralonV4::WidescreenCullScaleSite;
  const auto s_addr = column(cfg.ws_cull_scale, &Scale::address);
  const auto s_word = column(cfg.ws_cull_scale, &Scale::expected);
  const auto s_op = column(cfg.ws_cull_scale, &Scale::operand);
  const auto s_half = column(cfg.ws_cull_scale, &Scale::half_extent);
  gpu_ws_set_cull_scale_sites(s_addr.data(), s_word.data(), s_op.data(), s_half.data(), count(s_addr));
  using Angle = KestralonV4::WidescreenAngleSite;
  const auto a_addr = column(cfg.ws_cull_angle, &Angle::address);
  const auto a_word = column(cfg.ws_cull_angle, &Angle::expected);
  gpu_ws_set_angle_sites(a_addr.data(), a_word.data(), count(a_addr));
}

void apply_widescreen_tail(const GameConfig& cfg) {
  using Cone = KestralonV4::WidescreenAspectConeSite;
  const auto& cone = cfg.ws_aspect_cone_sites;
  // Eight columns describe each cone site, all of the same length, so the count of the addresses
  // covers them all.
  const auto c_addr = column(cone, &Cone::address), c_word = column(cone, &Cone::expected);
  const auto c_th = column(cone, &Cone::cosine_threshold), c_obj = column(cone, &Cone::object_reg);
  // The z column comes before y here and in the call below. All the columns have the same type, so
  // the compiler would not notice two of them swapped.
  const auto c_x = column(cone, &Cone::x_reg), c_z = column(cone, &Cone::z_reg), c_y = column(cone, &Cone::y_reg);
  const auto c_guard = column(cone, &Cone::queue_guard);
  gpu_ws_set_aspect_cone(c_addr.data(), c_word.data(), c_th.data(), c_obj.data(), c_x.data(), c_z.data(),
                         c_y.data(), c_guard.data(), count(c_addr), cfg.ws_aspect_cone_forward_addr,
                         cfg.ws_aspect_cone_forward_offsets, cfg.ws_aspect_cone_object_type_offset,
                         cfg.ws_aspect_cone_hysteresis_pixels, cfg.ws_aspect_cone_queue_reserve,
                         cfg.ws_aspect_cone_queue_count_addrs, cfg.ws_aspect_cone_queue_capacities,
                         cfg.ws_aspect_cone_queue_type_masks);
  gte_ws_configure_dome_sites(cfg.ws_dome_call_sites.data(), count(cfg.ws_dome_call_sites));
  gpu_ws_set_auto_hooks(cfg.ws_cull_auto_screen_x, cfg.ws_cull_auto_backdrop);
  // This call is made even for an empty list, which then goes over with a count of 0, unlike the
  // two guarded calls below.
  gpu_ws_set_cull_screen_x_sites(cfg.ws_cull_screen_x_sites.data(), count(cfg.ws_cull_screen_x_sites));
  // Either list is enough for the call, and the other then goes over with a count of 0. With both
  // empty the setter is not called at all, so the run-time keeps whatever immediates it already
  // holds.
  if (!cfg.ws_cull_screen_w_imms.empty() || !cfg.ws_cull_screen_h_imms.empty())
    gpu_ws_set_cull_imms(cfg.ws_cull_screen_w_imms.data(), count(cfg.ws_cull_screen_w_imms),
                         cfg.ws_cull_screen_h_imms.data(), count(cfg.ws_cull_screen_h_imms));
  // An empty list likewise leaves the run-time's backdrop sites as they were instead of passing on
  // a count of 0.
  if (!cfg.ws_backdrop_x_sites.empty())
    psx_ws_set_backdrop_sites(cfg.ws_backdrop_x_sites.data(), count(cfg.ws_backdrop_x_sites));
}

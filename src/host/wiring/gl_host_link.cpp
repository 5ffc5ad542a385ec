// The host's side of the OpenGL presentation's link table: the overlays it
// composes, the screenshot hand-shake and the screenshot writer, the
// telemetry, the vsync cadence and flags, and the debug rings.
#include "render/gl/gl_host_link.h"

#include <string_view>

#include "debug/debug_server.h"
#include "debug/gpu_timeline.h"
#include "debug/latency_ring.h"
#include "host/session/host_hooks_hud_relaunch.h"
#include "host/wiring/host_menu_hooks.h"
#include "host/present/host_present.h"
#include "host/present/host_time.h"
#include "host/present/present_cadence.h"
#include "host/present/sw_present.h"
#include "menu/host_osd.h"
#include "menu/psx_runtime_menu.h"
#include "menu/video_telemetry.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_texture_banks.h"
#include "widescreen/local_viewport.h"
#include "render/pass/render_transaction.h"
#include "widescreen/vr_facade.h"
#include "widescreen/ws_host.h"
#include "widescreen/ws_tags.h"
#include "state/psx_rewind.h"
#include "state/rewind_panel.h"

namespace {

// Screenshots are written as the software presenter writes them: a path
// in the data folder (every path the debug server resolves) beneath it,
// following no link; any path whole or not at all.
bool write_file(const char* path, const void* data, std::size_t size) {
  return path && debug_server_write_file(path, std::string_view(static_cast<const char*>(data), size), nullptr);
}

const GlHostLink kLink = {
    host_osd_image,
    host_osd_volume_image,
    host_osd_rec_image,
    psx_host_menu_overlay_image,
    psx_rewind_overlay_image,
    psx_rewind_slide,
    host_osd_needs_present,
    host_osd_present_done,
    psx_host_hud_draw,
    psx_host_overlay_draw,
    [] { psx_host_set_hud_draw_cb(nullptr, nullptr); },
    present_shot_take,
    present_shot_done,
    write_file,
    psx_video_telemetry_compose,
    psx_video_telemetry_present,
    psx_present_vsync_owns_cadence,
    &g_present_vsync_disabled,
    &g_present_slow_count,
    gpu_timeline_note,
    latency_ring_mark,
    mod_texture_bank_pixels,
    psx_mod_netplay_is_active,
    psx_mod_netplay_requires_texture_banks,
    psx_openxr_session_active,
    // The flat-backdrop switch and the full-composite request stay neutral:
    // the OpenGL back end has no flat backdrop or composite pass of its own.
    [] { return 0; },
    gpu_ws_netplay_local_viewport_width_published,
    [] { return 0; },
    psx_ws_prim_is_tagged,
    psx_ws_prim_in_backdrop,
    [] { (void)psx_ws_dbg_gate_frame_snapshot(); },
    psx_host_wait_until,
    mod_texture_bank_batchable,
    render_pass_netplay_enabled,
};

}  // namespace

void host_install_gl_link() { gl_host_link_install(&kLink); }

/*
 * Turns what the console's GPU displays into a picture in the window. One step settles the aspect
 * ratio and the widescreen projection; a later one reads the display state and picks a black
 * frame, a direct present by the GL or Vulkan renderer, or a picture composed in sdl_pixel_buf. A
 * composed picture may be cropped to one player's view and blended with the previous frame before
 * it goes to GL, Vulkan or an SDL texture. Static flags remember between frames whether a blank
 * was already shown, whether a movie just began and whether the start-up text is still up, so the
 * calls have to follow frame order.
 */
#include "host/present/host_present.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "core/psx_cycles.h"
#include "debug/gpu_timeline.h"
#include "debug/latency_ring.h"
#include "exec/fntrace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "cdrom/cdrom.h"
#include "gpu/mdec.h"
#include "host/session/host_frame.h"
#include "host/present/host_pace.h"
#include "host/present/host_time.h"
#include "host/present/present_cadence.h"
#include "host/present/present_ring.h"
#include "host/present/sw_present.h"
#include "video/host_video_settings.h"
#include "host/present/widescreen_projection.h"
#include "host/present/video_output.h"
#include "menu/host_osd.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/psx_netplay.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "widescreen/local_viewport.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_host.h"

int s_sw_hold_valid = 0;
PsxSdlRect s_sw_hold_src = {0, 0, 0, 0};
PsxSdlRect s_sw_hold_dst = {0, 0, 0, 0};
uint32_t g_present_slow_count = 0;

namespace {

// Set once a blank has been shown, so that a console sitting with its display off does not present
// the same black frame again and again; a visible picture clears it.
int s_disabled_frame_presented = 0;
int s_force_present_after_load = 0;
int s_d24_prev_mdec = 0;
int s_d24_saw_gap = 0;
// -1 matches neither scale mode, which makes the first software present set the mode explicitly.
int s_sw_scale_nearest = -1;
// -1 means PSX_FRAME_BLEND has not been read yet; afterwards 0 or 1 is kept for the rest of the
// run.
int blend_cfg = -1;
constexpr uint32_t kBlendMaxPixels = 327680;  // 640 x 512
uint32_t prev_buf[kBlendMaxPixels];
// Pixel count of the picture held in prev_buf; 0 means there is no history to blend with.
uint32_t prev_px = 0;
uint32_t black_pad[640 * 4 * 4];

bool netplay_modes() {
  return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale;
}

int gcd(int a, int b) { return std::gcd(a, b); }

// The software path: upload the composed picture and present it.
void software_present(int out_w, int out_h, int lines, bool pillarbox, bool depth24) {
  // Both checks come before any SDL call below, so a failure drops this present and leaves the
  // hold rectangles at the last picture that was drawn.
  if (ensure_sw_sdl_present() != 0) return;
  if (ensure_sdl_present_texture(std::max(out_w, 1), std::max(out_h, 1)) != 0) return;
  const PsxSdlRect src{0, 0, out_w, out_h};
  psx_sdl_update_texture(sdl_texture, &src, sdl_pixel_buf, out_w * 4);
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  gpu_timeline_note(6, 3,
                    static_cast<uint32_t>(info.display_y) * 65536u + static_cast<uint32_t>(info.display_x));
  const int S = netplay_modes() ? 1 : std::max(g_video_scale, 1);
  // The pad row needs a texture row below the picture, hence the height test. Linear filtering at
  // the bottom edge samples that row, which may still hold pixels of an earlier, taller picture.
  // The pad buffer starts as zeros and is filled with opaque black on first use.
  if (out_h < 576 * S && out_h < sdl_texture_height && out_w > 0) {
    // One black row under the picture keeps smooth scaling off stale texels.
    if (black_pad[0] != 0xFF000000u) std::fill(std::begin(black_pad), std::end(black_pad), 0xFF000000u);
    const int pad_w = std::min<int>(out_w, static_cast<int>(std::size(black_pad)));
    const PsxSdlRect pad{0, out_h, pad_w, 1};
    psx_sdl_update_texture(sdl_texture, &pad, black_pad, pad_w * 4);
  }
  const PsxSdlRect dst = host_present_software_dst(g_logical_w, S, pillarbox, lines);
  const int nearest = depth24 ? 1 : (g_video_aa ? 0 : 1);
  if (nearest != s_sw_scale_nearest) {
    psx_sdl_set_texture_scale_nearest(sdl_texture, nearest != 0);
    s_sw_scale_nearest = nearest;
  }
  psx_sdl_render_clear_black(sdl_renderer);
  psx_sdl_render_texture(sdl_renderer, sdl_texture, &src, &dst);
  host_osd_draw_sdl(sdl_renderer);
  // Recorded before the present so that the hold can draw the same texture area again without
  // composing anything.
  s_sw_hold_src = src;
  s_sw_hold_dst = dst;
  s_sw_hold_valid = 1;
  latency_ring_mark(2);
  const uint64_t t0 = psx_host_counter();
  software_present_with_telemetry(sdl_renderer);
  const uint64_t t1 = psx_host_counter();
  latency_ring_mark(3);
  netplay_note_present();
  const uint64_t freq = psx_host_frequency();
  // Multiplying both sides avoids a division: with a 1,000,000 Hz counter, a present counts as
  // slow above 250,000 ticks. A quick present does not reset the count here, so the three slow
  // ones need not be consecutive. If vsync cannot be turned off, the next slow present tries
  // again.
  if (freq > 0 && (t1 - t0) * 1000 > 250 * freq && !g_present_vsync_disabled) {
    ++g_present_slow_count;
    if (g_present_slow_count >= 3 && psx_sdl_set_render_vsync(sdl_renderer, 0))
      g_present_vsync_disabled = 1;
  }
}

// A black frame with the on-screen overlays, by whichever renderer is on.
void present_black() {
  if (g_gl_active) {
    gl_renderer_present_blank();
  } else if (g_vk_active) {
    vk_renderer_present_blank();
  } else if (ensure_sw_sdl_present() == 0) {
    psx_sdl_render_clear_black(sdl_renderer);
    host_osd_draw_sdl(sdl_renderer);
    software_present_with_telemetry(sdl_renderer);
  }
}

void present_blank(const GpuDisplayInfo& info) {
  smooth_60_present(nullptr, 0, 0, 0);
  present_ring_commit(kPresentPathBlank, static_cast<uint16_t>(std::max(info.width, 0)),
                      static_cast<uint16_t>(std::max(info.height, 0)), 0);
  // The ring entry above is committed even when this return skips the present, so repeated blanks
  // still show up in the ring.
  if (s_disabled_frame_presented && !s_force_present_after_load) return;
  s_disabled_frame_presented = 1;
  s_force_present_after_load = 0;
  present_black();
}

// The start-up picture: from the moment the window opens until the console
// shows a picture of its own, the window says that the game is starting (a
// console boots and reads its disc for seconds with its screen off).
char s_startup_text[192];
bool s_startup_up = false;
uint64_t s_startup_display_ms = 0;  // when the console first turned its display on

// Whether the displayed part of VRAM holds anything but black (every fourth
// pixel of every fourth line is enough to see a picture).
bool display_shows_something(const GpuDisplayInfo& info) {
  const uint16_t* vram = gpu_get_vram();
  if (!vram) return false;
  // VRAM is addressed in 16-bit words and a 24-bit pixel takes three bytes: 320 pixels span (960 +
  // 1) / 2 = 480 words.
  const int words = info.depth24 ? (info.width * 3 + 1) / 2 : info.width;
  // The masks 511 and 1023 wrap a display area that runs over the edge of the 1024 x 512 VRAM.
  // 0x7FFF drops bit 15, which is not part of a 15-bit colour, so a black pixel with that bit set
  // still counts as black.
  for (int y = 0; y < info.height; y += 4)
    for (int x = 0; x < words; x += 4)
      if (vram[((info.display_y + y) & 511) * 1024 + ((info.display_x + x) & 1023)] & 0x7FFF) return true;
  return false;
}

// Ends the start-up picture once the console shows something, or 3 s after
// it turned its display on (a picture drawn by the graphics card alone is
// not in the VRAM copy this looks at).
void startup_picture_watch(const GpuDisplayInfo& info) {
  if (info.disabled || info.width <= 0 || info.height <= 0) return;
  const uint64_t now = psx_host_mono_ms();
  // 0 is reserved for "display not on yet", so a clock reading of 0 is stored as 1. Frames with
  // the display off return earlier and do not start the 3 s period.
  if (!s_startup_display_ms) s_startup_display_ms = now ? now : 1;
  if (!display_shows_something(info) && now - s_startup_display_ms < 3000) return;
  // The message is withdrawn by its text, so s_startup_text must stay unchanged from the push
  // until here.
  host_osd_withdraw(s_startup_text);
  s_startup_up = false;
}

}  // namespace

void host_present_startup_picture(const char* title) {
  // The 160-byte limit on the title keeps the ending intact: 9 bytes of "Starting ", 160 of title,
  // 3 for the UTF-8 ellipsis and the terminator make 173 of the 192 available.
  std::snprintf(s_startup_text, sizeof s_startup_text, "Starting %.160s\xE2\x80\xA6",
                title && *title ? title : "the game");
  // Pushed before the black frame below, which draws the overlays and so puts the text on screen
  // at once.
  host_osd_push(s_startup_text, 60000);
  s_startup_up = true;
  s_startup_display_ms = 0;
  // At once: the console's first frame is still to come.
  present_black();
}

PsxSdlRect host_present_software_dst(int logical_w, int scale, bool pillarbox, int lines) {
  PsxSdlRect dst{0, 0, logical_w, 480 * scale};
  if (!pillarbox) return dst;
  dst.w = 640 * scale;
  dst.x = (logical_w - dst.w) / 2;
  // For example, logical_w 1706 at scale 2 gives w = 1280 and x = 213. A picture of 224 lines then
  // gets h = 224 * 960 / 240 = 896 and y = 32. With 240 lines or more, as in interlaced modes, the
  // full height is used.
  if (lines >= 1 && lines <= 239) {
    dst.h = std::max(1, lines * 480 * scale / 240);
    dst.y = (480 * scale - dst.h) / 2;
  }
  return dst;
}

uint32_t host_present_blend_pixel(uint32_t now, uint32_t old) {
  // Halving before adding keeps each channel at 127 + 127 = 254 at most, so nothing carries into
  // its neighbour; the mask removes the bit that the shift moves in from the channel above. White
  // over black gives 0x7F per channel, white over white 0xFE.
  return 0xFF000000u | (((now >> 1) & 0x7F7F7Fu) + ((old >> 1) & 0x7F7F7Fu));
}

void host_present_session_reset() {
  s_disabled_frame_presented = 0;
  s_force_present_after_load = 0;
  s_sw_hold_valid = 0;
}

void host_present_depth24_reset() {
  s_d24_prev_mdec = 0;
  s_d24_saw_gap = 0;
  s_d24_cutover_blank = 0;
}

void host_present_force_after_load() { s_force_present_after_load = 1; }

namespace {
// Handed to the GL renderer with every composed picture; a new value tells frames after a load
// from those before it.
uint32_t s_fmv_epoch = 0;
}  // namespace

void host_present_advance_fmv_epoch() { ++s_fmv_epoch; }

void host_display_aspect_step() {
  if (g_ws_adaptive_view && sdl_window) {
    int w = 0, h = 0;
    psx_sdl_window_size(sdl_window, &w, &h);
    if (w > 0 && h > 0) {
      int num = 4, den = 3;
      // The one-pixel tolerance keeps a nearly 4:3 window at 4:3: 641x480 compares 1920 < 1920 and
      // stays, 642x480 compares 1920 < 1923 and is followed. Windows narrower than 4:3 also keep
      // 4:3.
      if (4 * h < 3 * (w - 1)) {
        // Compares the window's ratio with the widest allowed one by cross-multiplication in 64
        // bits. With a limit of 21:9, a 2560x1080 window gives 23040 >= 22680 and is held to 21:9.
        // A limit of 0 means none.
        if (g_ws_adaptive_max_num > 0 && g_ws_adaptive_max_den > 0 &&
            static_cast<int64_t>(w) * g_ws_adaptive_max_den >= static_cast<int64_t>(h) * g_ws_adaptive_max_num) {
          num = g_ws_adaptive_max_num;
          den = g_ws_adaptive_max_den;
        } else {
          // Reducing the fraction makes equal shapes compare equal below: 1920x1080 and 1280x720
          // both become 16:9, so such a resize does not reconfigure the renderers.
          const int g = gcd(w, h);
          num = w / g;
          den = h / g;
        }
        if (g_ws_native_wide && num * 3 > den * 4) gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
      }
      if (num != g_video_aspect_num || den != g_video_aspect_den) {
        g_video_aspect_num = num;
        g_video_aspect_den = den;
        gl_renderer_set_display_aspect(num, den);
        vk_renderer_set_display_aspect(num, den);
        if (sdl_renderer) {
          const int sc = std::max(g_video_scale, 1);
          // The logical canvas is 480 * scale high; 16:9 at scale 1 gives 16 * 480 / 9 = 853 after
          // truncation.
          g_logical_w = num * sc * 480 / den;
          psx_sdl_set_render_logical_letterbox(sdl_renderer, g_logical_w, sc * 480);
        }
        refresh_widescreen_projection();
      }
    }
  }
  // Until the game has started this block leaves the projection alone. The first call after that
  // engages widescreen, and each later call refreshes the projection.
  if (!g_ws_engaged) {
    if (fntrace_is_game_started()) {
      g_ws_engaged = 1;
      g_ws_projection_mode = -1;
      refresh_widescreen_projection();
    }
  } else {
    refresh_widescreen_projection();
  }
}

void host_present_frame() {
  netplay_present_watermark_raise();
  // Has to run while the after-load flag is still set, since both the blank path and the visible
  // path clear it.
  if (s_force_present_after_load && g_gl_active) gl_renderer_flush_cpu_uploads();
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  if (s_startup_up) startup_picture_watch(info);

  // A movie that starts after a gap gets two black frames first.
  if (info.depth24) {
    // A short stall inside a movie must not count as a new start. If decoding pauses past the
    // window of 3 but not past that of 30, s_d24_prev_mdec drops to 0 while s_d24_saw_gap stays 0,
    // so resuming causes no blanking. A 15-bit frame counts as a gap at once. The blank count is
    // set here but not counted down here.
    const int recent = mdec_recently_active(3) ? 1 : 0;
    if (!mdec_recently_active(30)) s_d24_saw_gap = 1;
    if (recent && s_d24_saw_gap && !s_d24_prev_mdec) {
      s_d24_cutover_blank = 2;
      s_d24_saw_gap = 0;
    }
    s_d24_prev_mdec = recent;
  } else {
    s_d24_prev_mdec = 0;
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = 1;
  }

  if (info.disabled || info.width <= 0 || info.height <= 0) {
    present_blank(info);
    return;
  }
  s_disabled_frame_presented = 0;
  s_force_present_after_load = 0;

  const bool netplay = psx_netplay_active() != 0;
  const bool depth24 = info.depth24 != 0;
  // Placed pictures have their own size and are drawn by the stage function; during netplay the
  // plain display area is used instead.
  const bool staged = info.placed && !depth24 && !netplay;
  int pic_w = info.width, pic_h = info.height;
  if (staged) {
    pic_w = info.placed_width;
    pic_h = info.placed_height;
  } else if (depth24) {
    pic_h = info.screen_height ? info.screen_height : info.height;
  }
  // Content that must keep its 4:3 shape: movies, placed pictures, anything before widescreen
  // engages, and whatever the widescreen code marks as such. It rules out the wide path and forces
  // the pillarbox.
  const bool native43 = depth24 || staged || !g_ws_engaged || gpu_ws_present_native_43();
  if (g_gl_active) gl_renderer_set_interpolation_suspended(native43 ? 1 : (mdec_recently_active(2) ? 1 : 0));

  int lv_x = 0, lv_y = 0, lv_w = 0, lv_h = 0;
  const bool local_view =
      !depth24 && psx_netplay_local_view(info.width, info.height, &lv_x, &lv_y, &lv_w, &lv_h) != 0;
  const int port = psx_netplay_local_port();
  // True when this player should see only their own half of a vertically split screen. An explicit
  // local view takes precedence.
  auto split_now = [&] {
    return !local_view && g_netplay_local_viewport == 1 && psx_netplay_active() &&
           gpu_last_frame_vertical_split_screen() && (port == 0 || port == 1);
  };
  const bool split = split_now();
  const bool wide_capable = gr_wide_supported() != 0;
  const bool wide_split = split && g_ws_engaged && g_ws_native_wide && wide_capable &&
                          gpu_ws_netplay_local_viewport_width() > 0;
  bool wide = !native43 && g_ws_engaged && ws_native_wide_active() && wide_capable && !local_view &&
              (!split || wide_split);
  const int present_w =
      wide ? (wide_split ? gpu_ws_netplay_local_viewport_width() : info.width + ws_nw_extra()) : pic_w;
  const bool wide_output =
      g_ws_engaged && ((g_netplay_local_viewport == 1 && !g_netplay_local_viewport_projection)
                           ? g_ws_projection_mode == 2
                           : g_ws_native_wide != 0);
  bool pillarbox = native43 || wide_output;

  const int s_buf = std::clamp(std::max(gr_scale(), g_video_scale), 1, 4);
  // Both dimensions grow with the scale, hence the square: 320x240 at scale 4 needs 1,228,800
  // pixels. The wider widescreen picture is not covered by this figure and is checked separately
  // before it is rendered.
  const uint64_t need = static_cast<uint64_t>(std::max(pic_h, info.height)) *
                        static_cast<uint64_t>(pic_w) * static_cast<uint64_t>(s_buf * s_buf);
  if (!ensure_sdl_pixel_buf_capacity(need)) return;

  PresentRingEntry* entry = present_ring_commit(
      native43 ? kPresentPathNative43 : (wide ? kPresentPathWide : kPresentPathCanonical),
      static_cast<uint16_t>(info.width), static_cast<uint16_t>(pic_h), static_cast<uint16_t>(present_w));
  const int wide_x = wide_split ? gpu_ws_netplay_local_viewport_base_x() : info.display_x;

  // Stays true when the picture still has to be built in sdl_pixel_buf; a direct present by the
  // renderer clears it.
  bool compose = true;
  if (g_gl_active && g_gl_fbo_present) {
    if (local_view) {
      gl_renderer_present_vram(info.display_x + lv_x, info.display_y + lv_y, lv_w, lv_h, g_video_aa, 1);
      compose = false;
    } else if (depth24) {
      compose = true;
    } else if (split && !wide_split) {
      // Port 0 sees the left half and port 1 the right. Subtracting width / 2 from the right edge
      // keeps the right half inside the picture for odd widths too: 321 gives an offset of 161 and
      // a width of 160.
      const int x = port == 0 ? info.display_x : info.display_x + info.width - info.width / 2;
      gl_renderer_present_vram(x, info.display_y, info.width / 2, info.height, g_video_aa, 0);
      compose = false;
    } else if (staged) {
      gl_renderer_sync_cpu();
    } else if (wide) {
      if (gl_renderer_present_wide_fbo(wide_x, info.display_y, info.height, g_video_aa)) {
        compose = false;
      } else {
        // The renderer could not present the wide picture itself, so VRAM is synced to the CPU
        // side before the composed path reads it.
        gl_renderer_sync_cpu();
      }
    } else {
      gl_renderer_present_vram(info.display_x, info.display_y, pic_w, info.height, g_video_aa,
                               pillarbox ? 1 : 0);
      compose = false;
    }
  } else if (g_gl_active) {
    if (!depth24) gl_renderer_sync_cpu();
  } else if (g_vk_active && !split) {
    if (staged) {
      vk_renderer_sync_cpu();
      gpu_display_stage_placed(&info, sdl_pixel_buf);
      vk_renderer_present_cpu(sdl_pixel_buf, pic_w, pic_h, g_video_aa, 1);
    } else if (depth24) {
      if (sdl_pixel_buf && pic_w) depth24_stage_scanout(&info, sdl_pixel_buf, pic_w);
      vk_renderer_present_cpu(sdl_pixel_buf, pic_w, pic_h, 0, native43 ? 1 : 0);
    } else if (!(wide && vk_renderer_present_wide(info.display_x, info.display_y, info.height, g_video_aa))) {
      vk_renderer_present_vram(info.display_x, info.display_y, pic_w, info.height, g_video_aa,
                               pillarbox ? 1 : 0);
    }
    compose = false;
  }
  if (!compose) {
    if (g_gl_active || g_vk_active) netplay_note_present();
    return;
  }

  // The composed path.
  const int s = (netplay_modes() || g_gl_active || g_video_scale < 2 || depth24 || staged) ? 1 : g_video_scale;
  uint32_t* buf = sdl_pixel_buf;
  // `lines` stays in console lines while out_h may be scaled, because the software letterbox is
  // computed from the unscaled count.
  int out_w = pic_w, out_h = pic_h, lines = pic_h;
  bool composed = false;
  if (wide) {
    const int gs = std::max(gr_scale(), 1);
    const uint64_t fits = static_cast<uint64_t>(info.height) * gs * gs * static_cast<uint64_t>(present_w);
    // The capacity test must come first: the short circuit keeps the renderer from writing past
    // the buffer. For 428x240 at scale 2 it asks for 410,880 pixels.
    if (sdl_pixel_buf_capacity >= fits &&
        gr_render_wide_display(buf, gs * present_w * 4, wide_x, info.display_y, info.height) >= 1) {
      out_w = present_w * gs;
      out_h = info.height * gs;
      lines = info.height;
      pillarbox = false;
      composed = true;
    } else {
      // The entry was committed as wide before the attempt, so it is corrected to what is really
      // shown.
      entry->path = kPresentPathCanonical;
      entry->fallback = 1;
      entry->present_width = static_cast<uint16_t>(info.width);
      wide = false;
    }
  }
  if (!composed) {
    if (s > 1 && !netplay_modes()) {
      gr_render_display_hires(buf, pic_w * s * 4, info.display_x, info.display_y, pic_w, pic_h);
      out_w = pic_w * s;
      out_h = pic_h * s;
    } else if (depth24) {
      depth24_stage_scanout(&info, buf, pic_w);
    } else if (staged) {
      gpu_display_stage_placed(&info, buf);
    } else {
      for (int row = 0; row < pic_h; ++row)
        for (int col = 0; col < pic_w; ++col)
          buf[static_cast<size_t>(row) * pic_w + col] = gpu_display_pixel_argb(&info, col, row);
    }
    if (local_view) {
      // Crops in place. With the view inside the picture, no row's destination lies beyond its
      // source, so going from the top down does not overwrite rows still to be read; memmove
      // covers overlap within a row.
      const int vw = lv_w * s, vh = lv_h * s;
      for (int r = 0; r < vh; ++r)
        std::memmove(buf + static_cast<size_t>(r) * vw,
                     buf + static_cast<size_t>(lv_y * s + r) * out_w + lv_x * s,
                     static_cast<size_t>(vw) * sizeof(uint32_t));
      out_w = vw;
      out_h = vh;
      lines = lv_h;
      pillarbox = true;
    } else if (split_now() && !wide_split && pic_w >= 2 && pic_h >= 1) {
      // At scale 2 a 320-pixel picture is 640 wide, so half is 320 and port 1 copies from column
      // 320.
      const int half = s * info.width / 2;
      const int from = port == 0 ? 0 : out_w - half;
      for (int r = 0; r < out_h; ++r)
        std::memmove(buf + static_cast<size_t>(r) * half, buf + static_cast<size_t>(r) * out_w + from,
                     static_cast<size_t>(half) * sizeof(uint32_t));
      out_w = half;
      pillarbox = false;
    }
  }

  smooth_60_present(buf, out_w, out_h, (!g_gl_active && !g_vk_active && !depth24 && !native43) ? 1 : 0);

  const bool software = !g_gl_active && !g_vk_active;
  if (software && !wide && !staged && !depth24 && s == 1 && !g_smooth_60fps) {
    if (blend_cfg < 0) {
      const char* v = std::getenv("PSX_FRAME_BLEND");
      blend_cfg = (v && v[0] == '1') ? 1 : 0;
    }
    if (blend_cfg == 1) {
      const uint32_t n = static_cast<uint32_t>(out_w) * static_cast<uint32_t>(out_h);
      // History is usable only for the same pixel count. Otherwise this frame is shown unblended
      // and becomes the new history.
      if (n <= kBlendMaxPixels && n == prev_px) {
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t now = buf[i];
          buf[i] = host_present_blend_pixel(now, prev_buf[i]);
          // Stores the unblended pixel, so a picture affects only one following frame. For FF, 00,
          // 00 the last two outputs are 7F and 00; storing the blend would leave a fading trail.
          prev_buf[i] = now;
        }
      } else if (n <= kBlendMaxPixels) {
        std::memcpy(prev_buf, buf, n * sizeof(uint32_t));
        prev_px = n;
      }
    }
  }

  if (g_gl_active) {
    gl_renderer_set_fmv_filter(g_video_fmv_filter);
    gl_renderer_note_present_depth24(depth24 ? 1 : 0);
    // The guest's timeline and the CD stream identify a replaced movie frame.
    gl_renderer_present(buf, out_w, out_h, g_video_aa, (pillarbox && !composed) ? 1 : 0, 0,
                        psx_get_cycle_count(), s_frame_count, s_fmv_epoch,
                        static_cast<uint32_t>(cdrom_get_stream_generation()), cdrom_get_stream_start_lba(),
                        cdrom_get_delivered_lba(), mdec_get_decode_count());
    netplay_note_present();
    return;
  }
  // With Vulkan only split-screen pictures get this far; the others were presented above.
  if (g_vk_active) {
    vk_renderer_present_cpu(buf, out_w, out_h, g_video_aa, pillarbox ? 1 : 0);
    netplay_note_present();
    return;
  }
  software_present(out_w, out_h, lines, pillarbox, depth24);
}

// Picture captures written through the server's own PNG writer. Paths named
// in requests are confined to the data directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/atomic_write.h"
#include "debug/commands/debug_commands.h"
#include "debug/commands/debug_families.h"
#include "base/png_stored.h"
#include "debug/debug_json.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "menu/host_osd.h"
#include "menu/psx_savestate_menu.h"
#include "render/gl/gl_renderer.h"
#include "render/vk/vk_renderer.h"
#include "widescreen/ws_host.h"
#include "state/rewind_panel.h"

namespace {

constexpr int kAbsent = -0x7FFFFFFF;

// Zero sizes count as off too, so handlers that pass this test do not build an empty picture.
bool display_off(const GpuDisplayInfo& d) { return d.disabled || d.width == 0 || d.height == 0; }

// The request's path resolved under the data directory; false after
// answering the error.
bool resolve(int id, const char* request, const char* def, std::string* path) {
  char text[512];
  // Without a "path" given is null and def names the file. Callers that pass a null def have
  // already made sure the request has a path.
  const char* given = json_get_str(request, "path", text, sizeof text);
  std::string error;
  if (!debug_server_resolve_path(given, def, path, &error)) {
    debug_server_send_error(id, error.c_str());
    return false;
  }
  return true;
}

std::string escaped(const std::string& s) {
  std::vector<char> buf(s.size() * 6 + 1);
  json_escape_string(buf.data(), buf.size(), s.c_str());
  return buf.data();
}

// Writes packed RGB to path (one the server resolved): nullptr on success,
// else the failure text. The file is written beneath the data directory
// without following links, through a temporary file renamed into place, so a
// killed run never leaves a truncated picture.
const char* write_png_file(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h) {
  std::string png;
  // The picture is encoded in memory first, so an encoding failure leaves an existing file alone.
  if (!png_encode_rgb(rgb.data(), w, h, &png)) return "png encode failed";
  if (!debug_server_write_file(path, png, nullptr)) return "cannot open file";
  return nullptr;
}

// Packs 0xAARRGGBB pixels into three bytes each, red first, and drops the top byte: 0xFF102030
// becomes 10 20 30. px must hold n pixels; rgb is resized here.
void to_rgb(const uint32_t* px, size_t n, std::vector<uint8_t>* rgb) {
  rgb->resize(n * 3);
  for (size_t i = 0; i < n; ++i) {
    (*rgb)[3 * i] = static_cast<uint8_t>(px[i] >> 16);
    (*rgb)[3 * i + 1] = static_cast<uint8_t>(px[i] >> 8);
    (*rgb)[3 * i + 2] = static_cast<uint8_t>(px[i]);
  }
}

void handle_screenshot_file(int id, const char* request) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (display_off(d)) return debug_server_send_error(id, "display disabled");
  // The pixels below are read through gpu_display_pixel_rgb, not from a renderer's surface, so
  // both back ends are synced first; a 24-bit display skips this.
  if (!d.depth24) {
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
  }
  std::string path;
  if (!resolve(id, request, "psx_screenshot.png", &path)) return;
  // The picture is cropped, not scaled: a display 700 wide keeps its left 640 columns.
  const int w = d.width < 640 ? d.width : 640;
  const int h = d.height < 512 ? d.height : 512;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are packed without padding: at w = 320, pixel (5, 2) starts at byte (2 * 320 + 5) * 3
      // = 1935.
      uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
      gpu_display_pixel_rgb(&d, x, y, p, p + 1, p + 2);
    }
  if (const char* err = write_png_file(path, rgb, w, h)) return debug_server_send_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id,
                        escaped(path).c_str(), static_cast<unsigned>(w), static_cast<unsigned>(h));
}

// The native-wide picture at the internal scale; nullptr on success.
const char* write_wide_png(const std::string& path, int* out_w, int* out_h) {
  // Failures are returned as text rather than sent, because this function also serves callers
  // outside the command table that have no request to answer.
  const int extra = ws_nw_extra();
  if (extra <= 0) return "native-wide not engaged (extra=0; need a wide game frame)";
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (d.disabled || d.height == 0) return "display disabled";
  // A scale of 1 or less counts as 1.
  const int s = gr_scale() > 1 ? gr_scale() : 1;
  int base = d.display_x;
  int pic_w = d.width + extra;
  // A netplay viewport replaces both the width and the left edge, so the extra columns no longer
  // count towards the picture's size.
  if (gpu_ws_netplay_local_viewport_width() > 0) {
    pic_w = gpu_ws_netplay_local_viewport_width();
    base = gpu_ws_netplay_local_viewport_base_x();
  }
  // For a display of 320 by 240 with extra 106 at scale 2 this gives 852 by 480.
  const int w = s * pic_w, h = s * d.height;
  std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
  // The stride is in bytes, four per pixel, while px is sized in pixels.
  if (gr_render_wide_display(px.data(), w * 4, base, d.display_y, d.height) <= 0)
    return "no wide surface for displayed buffer";
  std::vector<uint8_t> rgb;
  to_rgb(px.data(), px.size(), &rgb);
  // The caller's sizes are set only after the file has been written, so a failure leaves them
  // untouched.
  if (const char* err = write_png_file(path, rgb, w, h)) return err;
  *out_w = w;
  *out_h = h;
  return nullptr;
}

void handle_wide_shot(int id, const char* request) {
  gl_renderer_sync_cpu();
  if (!gr_wide_supported()) return debug_server_send_error(id, "active backend has no wide compositor");
  std::string path;
  // The path is settled before drawing, so a refused one costs no rendering.
  if (!resolve(id, request, "psx_wide.png", &path)) return;
  int w = 0, h = 0;
  if (const char* err = write_wide_png(path, &w, &h)) return debug_server_send_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
                        escaped(path).c_str(), w, h);
}

void handle_present_screenshot(int id, const char* request) {
  // The same width test opens write_wide_png, so a game without extra columns gets the plain
  // picture instead of an error. The chosen handler sends the reply and uses its own default file
  // name.
  if (gr_wide_supported() && ws_nw_extra() > 0) return handle_wide_shot(id, request);
  handle_screenshot_file(id, request);
}

void handle_screenshot_hires(int id, const char* request) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (display_off(d)) return debug_server_send_error(id, "display disabled");
  if (d.depth24) return debug_server_send_error(id, "24bpp scanout (unsupported)");
  // Not const: the last fallback lowers it to 1, and the reply reports the scale the picture
  // really has.
  int s = gr_scale() > 1 ? gr_scale() : 1;
  const int w = d.width < 640 ? d.width : 640;
  const int h = d.height < 512 ? d.height : 512;
  // Sized for the largest of the three attempts below, which share it: 320 by 240 at scale 4 takes
  // 1,228,800 pixels.
  std::vector<uint32_t> px(static_cast<size_t>(s * w) * static_cast<size_t>(s * h), 0);
  int cw = s * w, ch = s * h;
  // The OpenGL back end reads its surface at the internal scale; the others
  // (or a refused readback) render the display from VRAM.
  int gw = 0, gh = 0;
  // The readback counts only if the pixel total and both sides match; a partial one is discarded
  // and drawn again below.
  const bool gl = gl_renderer_read_display_hires(d.display_x, d.display_y, w, h, px.data(), cw * ch, &gw, &gh) ==
                      cw * ch && gw == cw && gh == ch;
  // This attempt must also deliver the full number of pixels; otherwise the display is drawn once
  // more at its native size, with rows of w pixels.
  if (!gl && gr_render_display_hires(px.data(), cw * 4, d.display_x, d.display_y, w, h) < cw * ch) {
    s = 1;
    cw = w;
    ch = h;
    if (gr_render_display(px.data(), w * 4, d.display_x, d.display_y, w, h) < w * h)
      return debug_server_send_error(id, "no display surface");
  }
  // After the fallback to scale 1 the buffer is larger than the picture; cutting it keeps to_rgb
  // from converting the unused tail.
  px.resize(static_cast<size_t>(cw) * static_cast<size_t>(ch));
  std::string path;
  if (!resolve(id, request, "psx_screenshot_hires.png", &path)) return;
  std::vector<uint8_t> rgb;
  to_rgb(px.data(), px.size(), &rgb);
  if (const char* err = write_png_file(path, rgb, cw, ch)) return debug_server_send_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"scale\":%d}",
                        id, escaped(path).c_str(), static_cast<unsigned>(cw),
                        static_cast<unsigned>(ch), s);
}

void handle_wide_full(int id, const char* request) {
  gl_renderer_sync_cpu();
  const int base = json_get_int(request, "base_x", 0);
  const int alpha = json_get_int(request, "alpha", 0);
  // The capacity is in pixels (16 MiB of memory) and must equal the number passed to
  // gr_wide_dump_full below.
  std::vector<uint32_t> px(4194304);
  int w = 0, h = 0;
  if (gr_wide_dump_full(px.data(), 4194304, &w, &h, base) <= 0 || w <= 0 || h <= 0)
    return debug_server_send_error(id, "no wide surface (SW backend? native-wide engaged?)");
  // The dump fills w * h pixels from the start of the buffer; the rest is cut off before the
  // conversion.
  px.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  std::vector<uint8_t> rgb;
  to_rgb(px.data(), px.size(), &rgb);
  // With a nonzero "alpha" the colours are overwritten by the top byte as grey: 0x80FF0000 becomes
  // 80 80 80.
  if (alpha)
    for (size_t i = 0; i < px.size(); ++i)
      rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = static_cast<uint8_t>(px[i] >> 24);
  std::string path;
  if (!resolve(id, request, "psx_wide_full.png", &path)) return;
  if (const char* err = write_png_file(path, rgb, w, h)) return debug_server_send_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
                        escaped(path).c_str(), w, h);
}

void handle_screenshot_wide_hires(int id, const char* request) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  // The display's width is not tested because the picture is as wide as the dumped surface.
  if (d.disabled || d.height == 0) return debug_server_send_error(id, "display disabled");
  const int s = gr_scale() > 1 ? gr_scale() : 1;
  // Without "base_x" the surface is looked up by the left edge of the picture now on display.
  const int base = json_get_int(request, "base_x", d.display_x);
  const size_t cap = 67108864;
  std::vector<uint32_t> px;
  try {
    // cap is in bytes, so this makes 16,777,216 pixels, and the call below passes px.size() as its
    // limit.
    px.resize(cap / 4);  // a 64 MiB window is plenty for the surfaces built here
  } catch (...) {
    return debug_server_send_error(id, "alloc failed");
  }
  int w = 0, h = 0;
  if (gr_wide_dump_full(px.data(), static_cast<int>(px.size()), &w, &h, base) <= 0 || w <= 0 || h <= 0)
    return debug_server_send_error(id, "no wide surface (native-wide not engaged?)");
  // The dump covers the whole surface and only the displayed rows are kept. At scale 2, display_y
  // 240 and height 240 give top 480 and 480 rows.
  const int top = s * d.display_y > 0 ? s * d.display_y : 0;
  int rows = s * d.height;
  // Rows past the bottom are left out: with h = 900 and top = 480, 420 remain. A top at or beyond
  // h gives zero or less and is refused next.
  if (rows > h - top) rows = h - top;
  if (rows <= 0) return debug_server_send_error(id, "display band outside the surface");
  std::vector<uint8_t> rgb;
  // Surface rows lie one after another, w pixels each, so skipping top * w pixels crops the
  // picture without a copy.
  to_rgb(px.data() + static_cast<size_t>(top) * static_cast<size_t>(w),
         static_cast<size_t>(rows) * static_cast<size_t>(w), &rgb);
  std::string path;
  if (!resolve(id, request, "psx_screenshot_wide_hires.png", &path)) return;
  if (const char* err = write_png_file(path, rgb, w, rows)) return debug_server_send_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}",
                        id, escaped(path).c_str(), w, rows, s);
}

void handle_dump_buffer(int id, const char* request) {
  // Both back ends are synced before the pixel reads below, which go through the GPU's display
  // reader.
  gl_renderer_sync_cpu();
  vk_renderer_sync_cpu();
  const int y = json_get_int(request, "y", 0);
  std::string path;
  if (!resolve(id, request, "psx_buffer.png", &path)) return;
  // A made-up display of 512 by 240 at column 0; the empty braces leave its depth24 clear, so the
  // lines are read as 16-bit pixels whatever the game shows.
  GpuDisplayInfo d{};
  d.display_x = 0;
  d.display_y = y;
  d.width = 512;
  d.height = 240;
  std::vector<uint8_t> rgb(512 * 240 * 3);
  for (int row = 0; row < 240; ++row) {
    GpuDisplayInfo line = d;
    // Lines past 511 wrap to 0 (summed wide: y may be any integer).
    line.display_y = static_cast<int>(((static_cast<int64_t>(y) + row) % 512 + 512) % 512);
    for (int x = 0; x < 512; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(row) * 512 + static_cast<size_t>(x)) * 3];
      gpu_display_pixel_rgb(&line, x, 0, p, p + 1, p + 2);
    }
  }
  if (const char* err = write_png_file(path, rgb, 512, 240)) return debug_server_send_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, escaped(path).c_str(), y);
}

// The display ring the frame recorder fills (debug_cmd_frame.cpp).
void handle_display_ring_stats(int id, const char*) {
  int valid = 0;
  uint32_t oldest = 0, newest = 0;
  // With no ring allocated the loop body does not run, and the reply is a valid count of 0 with
  // both frames 0.
  for (uint32_t i = 0; s_disp_ring_px && i < kDisplayRingSlots; ++i) {
    if (!s_disp_ring[i].valid) continue;
    const uint32_t f = s_disp_ring[i].frame;
    // The first valid slot sets both ends; taking the minimum with the initial 0 would leave
    // oldest at 0.
    oldest = valid ? std::min(oldest, f) : f;
    newest = valid ? std::max(newest, f) : f;
    ++valid;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capacity\":%d,\"valid\":%d,\"oldest_frame\":%u,"
                        "\"newest_frame\":%u}",
                        id, static_cast<int>(kDisplayRingSlots), valid, oldest, newest);
}

// The slot of a display_ring_get/_aux request, or null after answering.
const DisplayRingSlot* ring_slot(int id, const char* request, int* frame, std::string* path) {
  *frame = json_get_int(request, "frame", -1);
  // The comma sends the error and then yields the null that tells the caller to stop.
  if (*frame < 0) return debug_server_send_error(id, "missing frame"), nullptr;
  char given[512];
  // Only presence is tested here; resolve reads the path from the request again, once the frame is
  // known to be held.
  if (!json_get_str(request, "path", given, sizeof given) || !given[0])
    return debug_server_send_error(id, "missing path"), nullptr;
  if (!s_disp_ring_px) return debug_server_send_error(id, "display ring not started"), nullptr;
  const DisplayRingSlot& slot = s_disp_ring[static_cast<uint32_t>(*frame) % kDisplayRingSlots];
  // Frames that differ by a multiple of kDisplayRingSlots share a slot, so the stored number must
  // be compared: a newer frame may have replaced the one asked for.
  if (!slot.valid || slot.frame != static_cast<uint32_t>(*frame))
    return debug_server_send_error(id, "frame not in display ring"), nullptr;
  if (!resolve(id, request, nullptr, path)) return nullptr;
  return &slot;
}

void handle_display_ring_get(int id, const char* request) {
  int frame = 0;
  std::string path;
  const DisplayRingSlot* slot = ring_slot(id, request, &frame, &path);
  // ring_slot has already sent the error, so a second reply here would answer the request twice.
  if (!slot) return;
  // The size comes from the display settings stored with the frame, not the current ones, and is
  // cropped like a plain screenshot.
  const int w = std::min(slot->info.width, 640);
  const int h = std::min(slot->info.height, 512);
  std::vector<uint8_t> rgb;
  try {
    rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  } catch (const std::bad_alloc&) {
    return debug_server_send_error(id, "alloc failed");
  }
  const uint16_t* px = display_ring_pixels(static_cast<uint32_t>(frame));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
      // Reads from the ring's copy of the pixels, so no renderer needs syncing and the live
      // picture has no influence.
      gpu_display_pixel_rgb_in(px, &slot->info, x, y, p, p + 1, p + 2);
    }
  if (const char* err = write_png_file(path, rgb, w, h)) return debug_server_send_error(id, err);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"width\":%u,\"height\":%u,\"depth24\":%d}",
                        id, frame, escaped(path).c_str(), static_cast<unsigned>(w), static_cast<unsigned>(h),
                        slot->info.depth24 ? 1 : 0);
}

void handle_display_ring_aux(int id, const char* request) {
  int frame = 0;
  std::string path;
  // The slot itself is not used; the call checks the request and proves that the frame is still
  // held.
  if (!ring_slot(id, request, &frame, &path)) return;
  const uint16_t* px = display_ring_pixels(static_cast<uint32_t>(frame));
  // Little-endian halfwords, as the host keeps them.
  const std::string_view bytes(reinterpret_cast<const char*>(px), kDisplayRingSlotWords * sizeof(uint16_t));
  // Writes the whole slot as it is, without cropping to the display, so each file has
  // kDisplayRingSlotWords * 2 bytes.
  if (!debug_server_write_file(path, bytes, nullptr)) return debug_server_send_error(id, "cannot open file");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"path\":\"%s\",\"vram_words\":%u}", id, frame,
                        escaped(path).c_str(), static_cast<unsigned>(kDisplayRingSlotWords));
}

// The on-screen display's text image, written whole under a temporary name
// and moved over the file, so a failed write leaves no half file.
void handle_host_osd_shot(int id, const char* request) {
  char given[512];
  if (!json_get_str(request, "path", given, sizeof given) || !given[0])
    return debug_server_send_error(id, "need path");
  std::string path;
  if (!resolve(id, request, nullptr, &path)) return;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  // The flag, the pointer and both sizes are checked, so to_rgb gets a real, non-empty image.
  if (!host_osd_image(&px, &w, &h) || !px || w <= 0 || h <= 0)
    return debug_server_send_error(id, "no host OSD text image");
  std::vector<uint8_t> rgb;
  to_rgb(px, static_cast<size_t>(w) * static_cast<size_t>(h), &rgb);
  char* data = nullptr;
  size_t size = 0;
  // open_memstream allocates the buffer as the encoder writes, and leaves freeing it to this
  // function.
  std::FILE* mem = open_memstream(&data, &size);
  if (!mem) return debug_server_send_error(id, "alloc failed");
  const int ok = png_write_channels(mem, rgb.data(), w, h);
  // data and size are dependable only after the stream is flushed or closed, so the close must
  // come before the file write, and its failure counts as a failed picture.
  const bool closed = std::fclose(mem) == 0;
  // The tests run from left to right, so no file is touched unless both the encoding and the close
  // succeeded.
  const bool written = ok && closed && psx::atomic_write_file(path, data, size, nullptr);
  // Freed before the result is looked at, so the failure reply does not leak the buffer.
  std::free(data);
  if (!written) return debug_server_send_error(id, "png write failed");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void handle_overlay_image(int id, const char* request) {
  char panel[32], path[1024];
  if (!json_get_str(request, "panel", panel, sizeof panel) ||
      !json_get_str(request, "path", path, sizeof path))
    return debug_server_send_error(id, "panel and path required");
  // Other names stop here, so the choice below can take anything that is not "rewind" as
  // "save_states".
  if (std::strcmp(panel, "save_states") != 0 && std::strcmp(panel, "rewind") != 0)
    return debug_server_send_error(id, "panel must be save_states or rewind");
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  const int open = std::strcmp(panel, "rewind") == 0 ? psx_rewind_overlay_image(&px, &w, &h)
                                                     : psx_savestate_menu_overlay_image(&px, &w, &h);
  // The limit of 2,048 a side keeps the RGB copy at or under 12,582,912 bytes. An image outside it
  // gets the same answer as a closed panel.
  if (!open || !px || w < 1 || w > 2048 || h < 1 || h > 2048)
    return debug_server_send_error(id, "overlay is not open");
  std::string resolved;
  if (!resolve(id, request, nullptr, &resolved)) return;
  std::vector<uint8_t> rgb;
  try {
    to_rgb(px, static_cast<size_t>(w) * static_cast<size_t>(h), &rgb);
  } catch (const std::bad_alloc&) {
    return debug_server_send_error(id, "overlay allocation failed");
  }
  std::string png;
  // Encoding and writing share one message; the file is not touched when the encoding fails.
  if (!png_encode_rgb(rgb.data(), w, h, &png) || !debug_server_write_file(resolved, png, nullptr))
    return debug_server_send_error(id, "overlay PNG write failed");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, h);
}

void handle_present_shot(int id, const char* request) {
  const DebugHostLink& host = debug_host_link();
  std::string path;
  if (!resolve(id, request, "psx_present_shot.png", &path)) return;
  // Read before the request is made, so the reply carries the number from before this shot, which
  // a client can compare with later present_shot_seq answers.
  const int seq = host.present_shot_seq ? static_cast<int>(host.present_shot_seq()) : 0;
  // The host may leave the hook unset or refuse the request; both get the same error. An accepted
  // request is reported as staged, with the path it was given.
  if (!host.present_shot_request || !host.present_shot_request(path.c_str()))
    return debug_server_send_error(
        id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id,
                        escaped(path).c_str(), seq);
}

void handle_present_shot_seq(int id, const char*) {
  const DebugHostLink& host = debug_host_link();
  // Each hook is tested on its own, and a missing one reads as 0.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id,
                        host.present_shot_seq ? static_cast<int>(host.present_shot_seq()) : 0,
                        host.present_shot_ok ? host.present_shot_ok() : 0);
}

}  // namespace

// Makes the wide capture available outside this file's unnamed namespace. path must already be
// resolved by the server; the result is null on success, and otherwise the message, with both
// sizes left alone.
const char* debug_write_wide_png(const std::string& path, int* out_w, int* out_h) {
  return write_wide_png(path, out_w, out_h);
}

// "screenshot" may choose the wide picture, while "screenshot_file" stays with the plain one. The
// null pair ends the table.
const DebugCommand kCaptureCommands[] = {{"screenshot", handle_present_screenshot},
                                         {"screenshot_file", handle_screenshot_file},
                                         {"screenshot_hires", handle_screenshot_hires},
                                         {"screenshot_wide_hires", handle_screenshot_wide_hires},
                                         {"wide_shot", handle_wide_shot},
                                         {"wide_full", handle_wide_full},
                                         {"dump_buffer", handle_dump_buffer},
                                         {"display_ring_stats", handle_display_ring_stats},
                                         {"display_ring_get", handle_display_ring_get},
                                         {"display_ring_aux", handle_display_ring_aux},
                                         {"host_osd_shot", handle_host_osd_shot},
                                         {"overlay_image", handle_overlay_image},
                                         {"present_shot", handle_present_shot},
                                         {"present_shot_seq", handle_present_shot_seq},
                                         {nullptr, nullptr}};

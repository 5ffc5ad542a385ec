#include "host/present/sw_present.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "base/atomic_write.h"
#include "base/fnv64.h"
#include "debug/debug_server.h"
#include "gpu/gpu_render.h"
#include "host/present/present_cadence.h"
#include "host/startup/start_choices.h"
#include "video/host_video_settings.h"
#include "host/present/video_output.h"
#include "menu/host_osd.h"
#include "sdl/psx_sdl.h"

int s_d24_cutover_blank = 0;
Smooth60State g_smooth_60_state = {{}, 0, 0, 0, 0, 0, 0};

namespace {

std::mutex s_present_shot_mtx;
char s_present_shot_path[512] = {};
int32_t s_present_shot_pending = 0;
std::atomic<int32_t> s_present_shot_ok{0};
std::atomic<uint32_t> s_present_shot_seq{0};

uint32_t s_png_crc_tbl[256];
bool s_png_crc_init = false;

// The presentation scale: 1 under the netplay software lock.
int present_scale() { return s_netplay_sw_gpu_locked ? 1 : (g_video_scale > 0 ? g_video_scale : 1); }

void png_crc_build() {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    s_png_crc_tbl[n] = c;
  }
  s_png_crc_init = true;
}

uint32_t png_crc(const uint8_t* data, size_t len, uint32_t crc = 0xFFFFFFFFu) {
  for (size_t i = 0; i < len; ++i) crc = s_png_crc_tbl[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put_chunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data) {
  put_be32(file, static_cast<uint32_t>(data.size()));
  const size_t type_at = file.size();
  file.insert(file.end(), type, type + 4);
  file.insert(file.end(), data.begin(), data.end());
  const uint32_t crc = png_crc(file.data() + type_at, 4 + data.size()) ^ 0xFFFFFFFFu;
  put_be32(file, crc);
}

}  // namespace

int ensure_sdl_pixel_buf_capacity(uint64_t pixels) {
  if (sdl_pixel_buf && sdl_pixel_buf_capacity >= pixels) return 1;
  void* grown = std::realloc(sdl_pixel_buf, static_cast<size_t>(pixels) * sizeof(uint32_t));
  if (!grown) {
    std::printf("kestralon: failed to allocate %zu present pixels\n", static_cast<size_t>(pixels));
    std::fflush(stdout);
    return 0;
  }
  sdl_pixel_buf = static_cast<uint32_t*>(grown);
  sdl_pixel_buf_capacity = pixels;
  return 1;
}

int32_t ensure_sdl_present_texture(int min_w, int min_h) {
  if (sdl_texture && sdl_texture_width >= min_w && sdl_texture_height >= min_h) return 0;
  const int w = sdl_texture && sdl_texture_width > min_w ? sdl_texture_width : min_w;
  const int h = sdl_texture && sdl_texture_height > min_h ? sdl_texture_height : min_h;
  PsxSdlTexture* t = psx_sdl_create_streaming_texture(sdl_renderer, w, h);
  if (!t) {
    std::printf("kestralon: SDL_CreateTexture %dx%d failed: %s\n", w, h, psx_sdl_error());
    std::fflush(stdout);
    return -1;
  }
  psx_sdl_set_texture_scale_nearest(t, g_video_aa == 0);
  if (sdl_texture) psx_sdl_destroy_texture(sdl_texture);
  sdl_texture = t;
  sdl_texture_width = w;
  sdl_texture_height = h;
  return 0;
}

int32_t ensure_sw_sdl_present() {
  if (!sdl_window) return -1;
  const int scale = present_scale();
  if (!sdl_renderer) {
    PsxSdlRenderer* r = psx_sdl_create_renderer(sdl_window);
    if (!r) r = psx_sdl_create_renderer(sdl_window);
    if (!r) {
      std::printf("kestralon: netplay SW present: SDL_CreateRenderer failed: %s\n", psx_sdl_error());
      std::fflush(stdout);
      return -1;
    }
    // Also a renderer made at the second try swaps in step with the panel
    // when the cadence asks for it.
    if (present_effective_swap_interval() != 0) psx_sdl_set_render_vsync(r, 1);
    sdl_renderer = r;
    const int w = (g_video_aspect_num > 0 && g_video_aspect_den > 0)
                      ? scale * 480 * g_video_aspect_num / g_video_aspect_den
                      : 640;
    g_logical_w = w;
    psx_sdl_set_render_logical_letterbox(sdl_renderer, w, 480 * scale);
  }
  if (!sdl_texture && ensure_sdl_present_texture(640 * scale, 576 * scale) != 0) {
    std::printf("kestralon: netplay SW present: SDL_CreateTexture failed: %s\n", psx_sdl_error());
    std::fflush(stdout);
    return -1;
  }
  if (!sdl_pixel_buf) {
    const uint64_t k = static_cast<uint64_t>(scale < 4 ? scale : 4);
    if (!ensure_sdl_pixel_buf_capacity(640ull * 576ull * k * k)) {
      std::printf("kestralon: netplay SW present: staging alloc failed\n");
      std::fflush(stdout);
      return -1;
    }
  }
  return 0;
}

void depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* buf, int row_width) {
  if (!info || !buf || row_width <= 0) return;
  int margin = g_video_tuning.depth24_trailing_margin;
  if (gpu_depth24_crop_to_picture() && !g_video_tuning.depth24_trailing_margin_set) margin = 0;
  const int staged = gpu_depth24_stage_scanout(info, buf, row_width, margin);
  if (staged > 0 && row_width > 7 && s_d24_cutover_blank >= 1) {
    --s_d24_cutover_blank;
    const size_t n = static_cast<size_t>(row_width) * static_cast<size_t>(info->screen_height);
    for (size_t i = 0; i < n; ++i) buf[i] = 0xFF000000u;
  }
}

uint64_t smooth_60_hash(const uint32_t* pixels, uint32_t n) {
  const uint32_t step = n / 4096 > 1 ? n / 4096 : 1;
  uint64_t hash = kPsxFnv64Basis;
  for (uint32_t i = 0; i < n; i += step) hash = psx_fnv64_mix(hash, pixels[i]);
  return psx_fnv64_mix(hash, n);
}

void smooth_60_reset_counters() {
  Smooth60State& s = g_smooth_60_state;
  s.previous.clear();
  s.hash = 0;
  s.width = s.height = 0;
  s.valid = 0;
  s.repeat_seen = 0;
  s.announced = 0;
}

void smooth_60_present(uint32_t* pixels, int width, int height, int eligible) {
  Smooth60State& s = g_smooth_60_state;
  if (!eligible || !pixels || width <= 0 || height <= 0 || !g_smooth_60fps) {
    if (s.valid) {
      s.previous.clear();
      s.hash = 0;
      s.width = s.height = 0;
      s.valid = 0;
      s.repeat_seen = 0;
    }
    return;
  }
  const uint32_t n = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
  const uint32_t step = n / 4096 > 1 ? n / 4096 : 1;
  const uint64_t hash = smooth_60_hash(pixels, n);
  auto store = [&] {
    s.previous.assign(pixels, pixels + n);
    s.hash = hash;
    s.width = static_cast<uint32_t>(width);
    s.height = static_cast<uint32_t>(height);
    s.valid = 1;
  };
  if (!s.valid || s.width != static_cast<uint32_t>(width) || s.height != static_cast<uint32_t>(height)) {
    store();
    return;
  }
  if (hash == s.hash && std::memcmp(s.previous.data(), pixels, n * sizeof(uint32_t)) == 0) {
    s.repeat_seen = 1;
    return;
  }
  if (!s.repeat_seen) {
    store();
    return;
  }
  // The first new frame after a repeat: blend it with the repeated one unless
  // the picture changed almost everywhere (a scene cut).
  uint64_t samples = 0, sum = 0, big = 0;
  for (uint32_t i = 0; i < n; i += step) {
    const uint32_t a = s.previous[i], b = pixels[i];
    const int db = std::abs(static_cast<int>(a & 0xFF) - static_cast<int>(b & 0xFF));
    const int dg = std::abs(static_cast<int>((a >> 8) & 0xFF) - static_cast<int>((b >> 8) & 0xFF));
    const int dr = std::abs(static_cast<int>((a >> 16) & 0xFF) - static_cast<int>((b >> 16) & 0xFF));
    const int d = db + dg + dr;
    ++samples;
    sum += static_cast<uint64_t>(d);
    if (d > 320) ++big;
  }
  s.repeat_seen = 0;
  if (samples > 0 && big * 4 > samples * 3 && sum > 360 * samples) {
    store();
    return;
  }
  s.hash = hash;
  if (!s.announced) {
    s.announced = 1;
    std::printf("kestralon: 60 FPS smoothing active (guest timing preserved)\n");
    std::fflush(stdout);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t old = s.previous[i], now = pixels[i];
    s.previous[i] = now;
    const uint32_t r = ((old >> 16) & 0xFF) / 2 + ((now >> 16) & 0xFF) / 2;
    const uint32_t g = ((old >> 8) & 0xFF) / 2 + ((now >> 8) & 0xFF) / 2;
    const uint32_t b = (old & 0xFF) / 2 + (now & 0xFF) / 2;
    pixels[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
  }
}

// ---- Screenshots ----

int present_shot_request(const char* path) {
  if (!path || !*path || g_headless || g_vk_active) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  std::strncpy(s_present_shot_path, path, sizeof s_present_shot_path - 1);
  s_present_shot_path[sizeof s_present_shot_path - 1] = '\0';
  s_present_shot_pending = 1;
  return 1;
}

int psx_video_telemetry_capture(const char* path) {
  if (!path || std::strlen(path) >= sizeof s_present_shot_path) return 0;
  return present_shot_request(path);
}

int present_shot_take(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  if (!s_present_shot_pending || !buffer || size <= 0) return 0;
  std::strncpy(buffer, s_present_shot_path, static_cast<size_t>(size) - 1);
  buffer[size - 1] = '\0';
  s_present_shot_pending = 0;
  return 1;
}

int present_shot_pending() {
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  return s_present_shot_pending ? 1 : 0;
}

void present_shot_done(int ok) {
  s_present_shot_ok.store(ok ? 1 : 0, std::memory_order_release);
  s_present_shot_seq.fetch_add(1, std::memory_order_acq_rel);
}

uint32_t present_shot_seq() { return s_present_shot_seq.load(std::memory_order_acquire); }
int present_shot_ok() { return s_present_shot_ok.load(std::memory_order_acquire); }

std::vector<uint8_t> psx_png_zlib_stored(const std::vector<uint8_t>& filtered) {
  std::vector<uint8_t> z;
  z.reserve(filtered.size() + filtered.size() / 65535 * 5 + 16);
  z.push_back(0x78);
  z.push_back(0x01);
  size_t at = 0;
  do {
    const size_t len = filtered.size() - at > 65535 ? 65535 : filtered.size() - at;
    const bool last = at + len == filtered.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(len & 0xFF));
    z.push_back(static_cast<uint8_t>(len >> 8));
    z.push_back(static_cast<uint8_t>(~len & 0xFF));
    z.push_back(static_cast<uint8_t>((~len >> 8) & 0xFF));
    z.insert(z.end(), filtered.begin() + static_cast<long>(at), filtered.begin() + static_cast<long>(at + len));
    at += len;
  } while (at < filtered.size());
  uint32_t a = 1, b = 0;
  size_t i = 0;
  while (i < filtered.size()) {
    const size_t run = filtered.size() - i > 5552 ? 5552 : filtered.size() - i;
    for (size_t k = 0; k < run; ++k) {
      a += filtered[i + k];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    i += run;
  }
  put_be32(z, (b << 16) | a);
  return z;
}

std::vector<uint8_t> psx_png_encode_rgb(const uint8_t* rgb, int width, int height) {
  if (!rgb || width <= 0 || height <= 0) return {};
  if (!s_png_crc_init) png_crc_build();
  std::vector<uint8_t> filtered;
  const size_t row = static_cast<size_t>(width) * 3;
  filtered.reserve((row + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    filtered.push_back(0);
    filtered.insert(filtered.end(), rgb + row * y, rgb + row * (y + 1));
  }
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  put_be32(ihdr, static_cast<uint32_t>(width));
  put_be32(ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  put_chunk(file, "IHDR", ihdr);
  put_chunk(file, "IDAT", psx_png_zlib_stored(filtered));
  put_chunk(file, "IEND", {});
  return file;
}

bool psx_png_write_rgb(const char* path, const uint8_t* rgb, int width, int height) {
  if (!path) return false;
  const std::vector<uint8_t> file = psx_png_encode_rgb(rgb, width, height);
  return !file.empty() && psx::atomic_write_file(path, file.data(), file.size(), nullptr);
}

void software_present_capture(PsxSdlRenderer* renderer) {
  char path[512];
  if (!present_shot_take(path, sizeof path)) return;
  std::vector<uint32_t> argb;
  int w = 0, h = 0;
  bool ok = renderer && psx_sdl_render_read_pixels(renderer, &argb, &w, &h) && w > 0 && h > 0;
  if (ok) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    for (size_t i = 0; i < argb.size(); ++i) {
      rgb[i * 3 + 0] = static_cast<uint8_t>(argb[i] >> 16);
      rgb[i * 3 + 1] = static_cast<uint8_t>(argb[i] >> 8);
      rgb[i * 3 + 2] = static_cast<uint8_t>(argb[i]);
    }
    // The path came from the debug server: written beneath its data
    // directory, following no link, never left half written.
    const std::vector<uint8_t> file = psx_png_encode_rgb(rgb.data(), w, h);
    ok = !file.empty() &&
         debug_server_write_file(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                                 nullptr);
  }
  present_shot_done(ok ? 1 : 0);
}

void software_present_with_telemetry(PsxSdlRenderer* renderer) {
  software_present_capture(renderer);
  int ow = 0, oh = 0;
  psx_sdl_render_output_size(renderer, &ow, &oh);
  psx_video_telemetry_compose(1, gr_scale(), 0, 0, ow, oh, 0, 0);
  psx_video_telemetry_present(psx_sdl_render_present(renderer) ? 1 : 0);
}

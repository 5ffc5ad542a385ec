// The display description, pixel scan-out in 15-bit and 24-bit modes, the
// staging of whole pictures, the screen colour model and the 24-bit movie
// bookkeeping.
#include <algorithm>
#include <cstring>

#include "base/env_switch.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/mdec.h"

namespace {

// Opaque black, which also serves as the alpha byte that argb() ORs into its result.
constexpr uint32_t kBlack = 0xFF000000u;

int32_t s_screen_kind_cfg = 0;
int32_t s_screen_lut_init = 0;
ColorLut* s_screen_lut = nullptr;

// Builds the colour table on first use and returns null when the plain 5-to-8-bit expansion is to
// be used. A name in PSX_SCREEN wins over the configured kind.
const ColorLut* screen_lut() {
  if (!s_screen_lut_init) {
    // Set before the build, so a failed creation is not tried again for every pixel;
    // gpu_set_screen_kind clears it to force a rebuild.
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    int32_t model = s_screen_kind_cfg;
    int32_t named = 0;
    if (screen_kind_from_name(psx::env_get("PSX_SCREEN"), &named)) model = named;
    if (model != 0) {
      const ColorLutConfig config{model, -1.0, 0};
      s_screen_lut = color_lut_create(&config);
      // A table that changes nothing is dropped, which sends pixel_from down its cheaper shift
      // path.
      if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
      }
    }
  }
  return s_screen_lut;
}

// Repeats the top three bits at the bottom so the full range is reached: 31 gives 248 | 7 = 255,
// 16 gives 128 | 4 = 132.
uint8_t expand5(uint32_t v) { return static_cast<uint8_t>(v << 3 | v >> 2); }

void pixel_from(const uint16_t* image, const GpuDisplayInfo* info, int column, int row,
                uint8_t* r, uint8_t* g, uint8_t* b) {
  const uint32_t y = static_cast<uint32_t>(info->display_y + row) & 511;
  const uint16_t* line = image + y * 1024;
  if (info->depth24) {
    // Byte offset in a 2048-byte line, at two bytes per VRAM column and three per pixel. From
    // display_x 0, column 681 ends at byte 2045 and column 682 would pass the end, so it is black.
    // The column is tested for a negative value separately because the sum is unsigned.
    const uint32_t p = 2 * (static_cast<uint32_t>(info->display_x) & 1023) + 3u * column;
    if (column < 0 || p + 2 > 2047) {
      *r = *g = *b = 0;
      return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(line);
    *r = bytes[p];
    *g = bytes[p + 1];
    *b = bytes[p + 2];
    return;
  }
  // Unlike 24-bit pixels, 15-bit columns wrap round to the left edge of VRAM.
  const uint16_t px = line[static_cast<uint32_t>(info->display_x + column) & 1023];
  if (const ColorLut* lut = screen_lut()) {
    color_lut_map555(lut, px, r, g, b);
    return;
  }
  *r = expand5(px & 31);
  *g = expand5((px >> 5) & 31);
  *b = expand5((px >> 10) & 31);
}

uint32_t argb(uint8_t r, uint8_t g, uint8_t b) {
  return kBlack | static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | b;
}

}  // namespace

int32_t gpu_display_width() {
  const uint32_t x1 = static_cast<uint32_t>(h_display_x1), x2 = static_cast<uint32_t>(h_display_x2);
  static const int32_t kDivider[4] = {10, 8, 5, 4};
  static const int32_t kTableWidth[4] = {256, 320, 512, 640};
  const int32_t d = hres2 ? 7 : kDivider[hres1 & 3];
  const int32_t table_width = hres2 ? 368 : kTableWidth[hres1 & 3];
  // The range is in video clocks, d clocks to a pixel, rounded to a multiple of four: 608 to 3168
  // at d = 8 gives (320 + 2) & ~3 = 320. An empty or reversed range falls through to the nominal
  // width.
  if (x1 < x2) return std::clamp(static_cast<int32_t>(((x2 - x1) / d + 2) & ~3u), 4, 640);
  return std::min(table_width, 640);
}

void gpu_get_display_info(GpuDisplayInfo* info) {
  if (!info) return;
  *info = GpuDisplayInfo{};
  info->display_x = display_area_x;
  info->display_y = display_area_y;
  info->depth24 = display_depth;
  info->disabled = display_disabled;
  info->width = gpu_display_width();
  const uint32_t x1 = static_cast<uint32_t>(h_display_x1), x2 = static_cast<uint32_t>(h_display_x2);
  static const int32_t kDivider[4] = {10, 8, 5, 4};
  const int32_t d = hres2 ? 7 : kDivider[hres1 & 3];

  const bool pal = video_mode & 1;
  // Visible scan lines, last excluded: 288 lines for PAL and 240 otherwise. The value centre is
  // compared with a + b, so it is on a doubled scale; 16 + 256 - 272 gives offset 0.
  const int32_t first = pal ? 20 : 16, last = pal ? 308 : 256;
  const int32_t frame_h = pal ? 288 : 240, centre = pal ? 326 : 272;
  const uint32_t y1 = static_cast<uint32_t>(v_display_y1), y2 = static_cast<uint32_t>(v_display_y2);
  int32_t lines = 0, start = 0, clip_top = 0, offset_y = 0, screen_h = frame_h, a = first;
  bool valid = false;
  if (y2 <= y1) {
    lines = 240;
    screen_h = 240;
  } else {
    a = std::clamp(static_cast<int32_t>(y1), first, last);
    const int32_t b = std::clamp(static_cast<int32_t>(y2), first, last);
    // A range wholly outside the window clamps to a == b and leaves lines at 0, so the height
    // becomes 0.
    if (a < b) {
      valid = true;
      lines = b - a;
      start = a - first;
      // Lines lost above the window: with first 16 and y1 10, the picture starts six rows into its
      // VRAM area.
      clip_top = static_cast<int32_t>(y1) < first ? first - static_cast<int32_t>(y1) : 0;
      offset_y = (a + b - centre) / 2;
    }
  }
  // Kept undoubled, because the placement test compares it with frame_h, which vres does not
  // change.
  const int32_t plain_lines = lines;
  if (vres) {
    lines *= 2;
    start *= 2;
    clip_top *= 2;
    offset_y *= 2;
    screen_h *= 2;
  }
  info->screen_offset_y = valid ? offset_y : 0;

  if (!display_depth) {
    info->height = std::min(lines, 512);
    info->screen_height = info->height;
    const int32_t p = static_cast<int32_t>((2560 / d + 2) & ~3);
    // Placement is for small pictures, under half the full line width p or under half the frame
    // height. At d = 8, p is 320, so a width of 156 qualifies by width and 160 does not.
    if (valid && x1 < x2 && info->width != 0 && p != 0 && info->width <= p &&
        plain_lines <= frame_h && (p > 2 * info->width || frame_h > 2 * plain_lines)) {
      const int32_t scale = vres ? 2 : 1;
      info->placed = 1;
      info->placed_width = p;
      info->placed_x =
          x1 <= 608 ? 0 : std::min(static_cast<int32_t>((x1 - 608) / d), p - info->width);
      info->placed_height = frame_h * scale;
      // Capped so that the picture's last line stays inside the frame.
      info->placed_y = std::min(a - first, frame_h - plain_lines) * scale;
    }
  } else {
    info->screen_height = screen_h;
    info->screen_clip_top = clip_top;
    info->screen_origin_y = std::min(start, screen_h);
    info->height = start < screen_h ? std::min(screen_h - start, lines) : 0;
    // Cropping shrinks the screen to the picture itself; screen_clip_top stays, since those rows
    // must still be skipped.
    if (s_d24_crop && info->height != 0) {
      info->screen_height = info->height;
      info->screen_origin_y = 0;
    }
  }
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int column, int row, uint8_t* r,
                           uint8_t* g, uint8_t* b) {
  pixel_from(vram, info, column, row, r, g, b);
}

void gpu_display_pixel_rgb_in(const uint16_t* vram_image, const GpuDisplayInfo* info, int column,
                              int row, uint8_t* r, uint8_t* g, uint8_t* b) {
  pixel_from(vram_image, info, column, row, r, g, b);
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int column, int row) {
  uint8_t r, g, b;
  if (info->depth24) {
    const uint32_t p = 2 * (static_cast<uint32_t>(info->display_x) & 1023) + 3u * column;
    if (column < 0 || p + 2 > 2047) return kBlack;
  }
  pixel_from(vram, info, column, row, &r, &g, &b);
  return argb(r, g, b);
}

// Writes exactly count pixels. While movie decoding is active, a row without an upload or copy
// mark since streaming began comes out black, which hides stale VRAM.
void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* dst, int count) {
  if (!info || !dst || count <= 0) return;
  const uint32_t vram_row = static_cast<uint32_t>(info->display_y + row) & 511;
  if (mdec_recently_active(10)) {
    // The marks are cleared where streaming begins; gp0_commit_cpu_to_vram and depth24_note_copy
    // make the same transition, so whichever runs first does it.
    if (!s_d24_streaming) std::memset(s_d24_rows, 0, sizeof s_d24_rows);
    s_d24_streaming = 1;
    if (!s_d24_rows[vram_row]) {
      std::fill(dst, dst + count, kBlack);
      return;
    }
  } else {
    s_d24_streaming = 0;
  }
  const int32_t dx = info->display_x & 1023;
  // Number of whole pixels before the line ends, 682 for dx 0. Column 1023 holds two bytes, and -1
  // / 3 + 1 would give 1, hence its own case.
  const int n = dx == 1023 ? 0 : std::min(count, (2045 - 2 * dx) / 3 + 1);
  const auto* bytes = reinterpret_cast<const uint8_t*>(vram + vram_row * 1024);
  for (int c = 0; c < n; ++c) {
    const int p = 2 * dx + 3 * c;
    dst[c] = argb(bytes[p], bytes[p + 1], bytes[p + 2]);
  }
  std::fill(dst + n, dst + count, kBlack);
}

// Needs room for width * screen_height pixels in dst and returns the picture rows drawn. The last
// band columns of those rows are blackened.
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* dst, int width, int band) {
  if (!dst || width <= 0 || !info || info->screen_height <= 0) return 0;
  std::fill(dst, dst + static_cast<size_t>(width) * info->screen_height, kBlack);
  int n = 0;
  if (info->screen_origin_y < info->screen_height) {
    n = std::min(info->height, info->screen_height - info->screen_origin_y);
    for (int i = 0; i < n; ++i)
      gpu_depth24_present_row(info, info->screen_clip_top + i,
                              dst + static_cast<size_t>(info->screen_origin_y + i) * width, width);
  }
  if ((band == 0 && !s_d24_crop) || std::max(band, 7) >= width) return n;
  int s = width - band;
  const int32_t dx = info->display_x & 1023;
  if (display_depth && s_d24_upload_x1 > dx) {
    const int limit = gpu_depth24_rgb_limit(info->display_x, width);
    // The upload's right edge can move the black margin left but not right. With display_x 0,
    // uploads up to column 480 and width 640, the limit is 960 / 3 = 320.
    if (limit != 0 && limit < width && limit < s) s = limit;
  }
  for (int i = 0; i < n; ++i) {
    uint32_t* row = dst + static_cast<size_t>(info->screen_origin_y + i) * width;
    std::fill(row + s, row + width, kBlack);
  }
  return n;
}

// Needs placed_width * placed_height pixels in dst. Returns 0 without touching it when the picture
// is not placed or is 24-bit.
int gpu_display_stage_placed(const GpuDisplayInfo* info, uint32_t* dst) {
  if (!info || !dst || info->placed != 1 || info->depth24 || info->placed_width == 0 ||
      info->placed_height == 0 || info->placed_width < info->placed_x ||
      info->placed_height < info->placed_y)
    return 0;
  std::fill(dst, dst + static_cast<size_t>(info->placed_width) * info->placed_height, kBlack);
  const int rows = std::min(info->height, info->placed_height - info->placed_y);
  const int cols = std::min(info->width, info->placed_width - info->placed_x);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      dst[static_cast<size_t>(info->placed_y + r) * info->placed_width + info->placed_x + c] =
          gpu_display_pixel_argb(info, c, r);
  return std::max(rows, 0);
}

int gpu_depth24_rgb_limit(int x, int width) {
  if (!display_depth || width == 0) return width;
  const int32_t column = x & 1023;
  if (s_d24_upload_x1 == 0 || s_d24_upload_x1 <= column) return 0;
  const int32_t span = 2 * (s_d24_upload_x1 - column);
  // One VRAM column is two bytes, less than a pixel.
  if (span <= 2) return 0;
  return std::min(width, span / 3);
}

void gpu_set_screen_kind(uint32_t kind) {
  const int32_t k = kind > 3 ? 0 : static_cast<int32_t>(kind);
  // An unchanged kind keeps the table; a new one takes effect at the next 15-bit pixel read.
  if (k == s_screen_kind_cfg) return;
  s_screen_kind_cfg = k;
  s_screen_lut_init = 0;
}

int gpu_display_is_depth24() { return display_depth & 1; }
void gpu_set_depth24_crop_to_picture(int on) { s_d24_crop = on != 0; }
int gpu_depth24_crop_to_picture() { return s_d24_crop; }
// Commits only raise this right edge, so it has to be reset here before a narrower movie can lower
// it.
void gpu_depth24_upload_span_reset() { s_d24_upload_x1 = 0; }
int gpu_depth24_present_hold_tick() { return s_d24_present_skip; }

void gpu_depth24_on_savestate_loaded() {
  s_d24_present_hold = 0;
  s_d24_present_skip = 0;
  // The marks describe uploads made before the load, so they must not vouch for rows of the
  // restored VRAM.
  std::memset(s_d24_rows, 0, sizeof s_d24_rows);
  s_d24_streaming = 0;
}

// The Vulkan back end's rules: the pure ones directly, the rest on a real
// Vulkan context (a hidden window on the tests' private X server, Mesa's
// lavapipe), skipped without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"
#include "render/sw/sw_renderer.h"
#include "render/vk/vk_internal.h"
#include "render/vk/vk_renderer.h"
#include "sdl/psx_sdl.h"

using namespace vkr;

namespace {

// The reference leads to one back end whose state sits in shared vkr variables (s_scale-like
// settings, batches, counters), so whatever a test sets through it is still there for the next.
// Tests here therefore put back what they change, or rely on the fixture's SetUp to do it.
const RendererBackend& table() { return *vk_backend_get(); }

// ---- Pure rules ----

TEST(VkPipelineKey, KindBlendStencilColour) {
  // The key is a mixed-radix number: kind * 60 + blend * 6 + stencil * 2 + colour. Here 60 + 12 +
  // 2 + 0 = 74.
  EXPECT_EQ(vk_pipeline_key(1, 2, 1, 0), 74);
  EXPECT_EQ(vk_pipeline_key(2, 0, 0, 0), 120);
  EXPECT_EQ(vk_pipeline_key(0, 0, 0, 1), 1);
  // The largest blend, stencil and colour digits together: 120 + 54 + 4 + 1 = 179, one below 180
  // where the next kind starts. A blend of 10 or a stencil of 3 would run into a neighbour's key.
  EXPECT_EQ(vk_pipeline_key(2, 9, 2, 1), 179);
}

// The wanted rectangle is given by its edges, with x1 and y1 one past the last pixel. 4:3 in 1920
// x 1080 is 1440 wide, so (1920 - 1440) / 2 = 240 is the left edge and 1680 the right one.
TEST(VkPresentFit, AspectAndShortPictures) {
  struct Case {
    int W, H, num, den, lines;
    VkFitRect want;
  };
  // A line count below 240 shrinks the picture's height and keeps its width: 224 lines in 1280 x
  // 960 take 960 * 224 / 240 = 896 rows, leaving 32 above and below. Counts of 0, 240 and 480 all
  // leave the full height, and an aspect with a 0 in it gives the whole window instead of dividing
  // by it.
  const Case cases[] = {
      {1920, 1080, 4, 3, 0, {240, 0, 1680, 1080}},
      {1280, 1024, 4, 3, 0, {0, 32, 1280, 992}},
      {1280, 960, 4, 3, 224, {0, 32, 1280, 928}},
      {1280, 960, 4, 3, 240, {0, 0, 1280, 960}},
      {1280, 960, 4, 3, 480, {0, 0, 1280, 960}},
      {640, 480, 16, 9, 0, {0, 60, 640, 420}},
      {640, 480, 0, 3, 0, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    const VkFitRect r = vk_present_fit(c.W, c.H, c.num, c.den, c.lines);
    EXPECT_EQ(r.x0, c.want.x0) << c.W << "x" << c.H << " lines " << c.lines;
    EXPECT_EQ(r.y0, c.want.y0) << c.W << "x" << c.H << " lines " << c.lines;
    EXPECT_EQ(r.x1, c.want.x1) << c.W << "x" << c.H << " lines " << c.lines;
    EXPECT_EQ(r.y1, c.want.y1) << c.W << "x" << c.H << " lines " << c.lines;
  }
}

// The overlays where the OpenGL presenter puts them: an open menu over the
// whole window (a 640 x 480 picture in 960 x 720 fills it), messages, the
// volume bar and the recording mark at a whole scale of 480 lines, the
// rewind strip across the width.
TEST(VkOverlays, PlacedAndScaledAsTheOpenGLPresenterShowsThem) {
  // The whole scale is H / 480 rounded down but at least 1: 1080 gives 2, 720 gives 1, and 400
  // gives 1 instead of 0. The margin of 8 grows with it, so at 1080 the volume bar starts at 1920
  // - 16 - 64. The rewind strip is not held to whole scales: its 180 rows become 180 * 1080 / 480
  // = 405.
  struct Case {
    int kind, w, h, W, H;
    // How far the rewind strip has slid in, 1 being fully shown. At 0.5 it shows 202.5 rows,
    // rounded to 203, so y moves down to 1080 - 203 while the height stays 405 and the rest hangs
    // below the window.
    float slide;
    VkOverlayPlace want;
  } cases[] = {
      {kVkOverlayMenu, 640, 480, 960, 720, 1, {0, 0, 960, 720}},
      {kVkOverlayMenu, 640, 480, 1920, 1080, 1, {0, 0, 1920, 1080}},
      {kVkOverlayMessages, 296, 24, 960, 720, 1, {8, 8, 296, 24}},
      {kVkOverlayMessages, 296, 24, 1920, 1080, 1, {16, 16, 592, 48}},
      {kVkOverlayMessages, 296, 24, 640, 400, 1, {8, 8, 296, 24}},
      {kVkOverlayVolume, 32, 240, 1920, 1080, 1, {1920 - 16 - 64, (1080 - 480) / 2, 64, 480}},
      {kVkOverlayRecording, 72, 16, 1920, 1080, 1, {1920 - 16 - 144, 16, 144, 32}},
      {kVkOverlayRewind, 640, 180, 1920, 1080, 1, {0, 1080 - 405, 1920, 405}},
      {kVkOverlayRewind, 640, 180, 1920, 1080, 0.5f, {0, 1080 - 203, 1920, 405}},
      {kVkOverlayRewind, 640, 10, 320, 240, 1, {0, 230, 320, 10}},
  };
  for (const Case& c : cases) {
    const VkOverlayPlace p = vk_overlay_place(c.kind, c.w, c.h, c.W, c.H, c.slide);
    EXPECT_EQ(p.x, c.want.x) << c.kind << " in " << c.W << "x" << c.H;
    EXPECT_EQ(p.y, c.want.y) << c.kind << " in " << c.W << "x" << c.H;
    EXPECT_EQ(p.w, c.want.w) << c.kind << " in " << c.W << "x" << c.H;
    EXPECT_EQ(p.h, c.want.h) << c.kind << " in " << c.W << "x" << c.H;
  }
}

// The paused window's composition: the picture fitted, the overlays blended
// over it at their places; the same picture and overlays again give the kept
// composition (not blended anew), and any change in one of them (a pixel, a
// place, the window, the picture) is blended anew, equal to what a fresh
// composer makes of it.
TEST(VkHeldComposer, KeepsOnlyWhatItWasMadeOf) {
  const std::vector<uint32_t> pic = {0x00102030u, 0x00405060u};  // 2 x 1, fitted 4:3
  const std::vector<uint32_t> menu = {0x80FF0000u, 0xFF00FF00u, 0x000000FFu, 0x40FFFFFFu};
  // A 2 x 2 overlay at window position (1, 0), so it straddles the border between the two picture
  // pixels, which lies at x 2.
  const ComposeOverlay over = {menu.data(), 2, 2, 1, 0};
  HeldComposer c;
  bool blended = false;
  const std::vector<uint32_t> first = c.compose(4, 3, pic, 2, 1, 4, 3, 0, &over, 1, &blended);
  EXPECT_TRUE(blended);
  // The picture fills the 4 x 3 window, two columns each; the overlay's
  // column 0 at x 1, column 1 at x 2, rows 0 and 1.
  auto mix = [](uint32_t src, uint32_t dst) {
    const uint32_t a = src >> 24;
    uint32_t m = 0;
    for (int s = 0; s <= 16; s += 8)
      m |= ((((src >> s) & 0xFFu) * a + ((dst >> s) & 0xFFu) * (255u - a) + 127u) / 255u) << s;
    return m;
  };
  const std::vector<uint32_t> want = {
      pic[0], mix(menu[0], pic[0]), mix(menu[1], pic[1]), pic[1],
      pic[0], mix(menu[2], pic[0]), mix(menu[3], pic[1]), pic[1],
      pic[0], pic[0], pic[1], pic[1]};
  EXPECT_EQ(first, want);
  // The returned picture must match as well as the flag, since a kept composition that was
  // overwritten or emptied would also report no blending.
  EXPECT_EQ(c.compose(4, 3, pic, 2, 1, 4, 3, 0, &over, 1, &blended), first);
  EXPECT_FALSE(blended) << "the same picture and overlay are kept";

  // One step of a sequence run on the same composer, so each entry has to differ from the one
  // before it, not just from the first composition. Reordering the entries can put two equal ones
  // side by side and make the blended check fail.
  struct Change {
    const char* what;
    int W, H;
    std::vector<uint32_t> pic, menu;
    // Position of the overlay, then how many overlays are passed. With n 0 the overlay pointer is
    // still given but must not count.
    int x, y, n;
  } changes[] = {
      {"an overlay pixel", 4, 3, pic, {0x80FF0000u, 0xFF00FF00u, 0x000000FFu, 0x41FFFFFFu}, 1, 0, 1},
      {"the overlay's place", 4, 3, pic, menu, 0, 1, 1},
      {"a picture pixel", 4, 3, {0x00102030u, 0x00405061u}, menu, 1, 0, 1},
      {"the window", 6, 3, pic, menu, 1, 0, 1},
      {"no overlay", 4, 3, pic, menu, 1, 0, 0},
      {"back to the first", 4, 3, pic, menu, 1, 0, 1},
  };
  for (const Change& ch : changes) {
    const ComposeOverlay o = {ch.menu.data(), 2, 2, ch.x, ch.y};
    // A composer with nothing kept has to blend, which makes its result the reference for the one
    // that may reuse. It also shows that the blended pointer may be left out.
    HeldComposer fresh;
    const std::vector<uint32_t> anew = fresh.compose(ch.W, ch.H, ch.pic, 2, 1, 4, 3, 0, &o, ch.n);
    EXPECT_EQ(c.compose(ch.W, ch.H, ch.pic, 2, 1, 4, 3, 0, &o, ch.n, &blended), anew) << ch.what;
    EXPECT_TRUE(blended) << ch.what;
  }
  // The last change left the same pixels and place as the first composition, but in the vectors of
  // the Change entry. Being kept here means the contents are compared, not the addresses they are
  // passed at.
  EXPECT_EQ(c.compose(4, 3, pic, 2, 1, 4, 3, 0, &over, 1, &blended), first);
  EXPECT_FALSE(blended);
}

// Collects the frame numbers by searching for the text that opens each record, in the order they
// stand. The + 5 skips the five characters of that opening, and strtoul stops at the comma after
// the number.
std::vector<unsigned> frames_in(const std::string& json) {
  std::vector<unsigned> f;
  for (size_t p = json.find("{\"f\":"); p != std::string::npos; p = json.find("{\"f\":", p + 1))
    f.push_back(static_cast<unsigned>(std::strtoul(json.c_str() + p + 5, nullptr, 10)));
  return f;
}

// Runs the writer into a buffer of the given size and cuts the string to the returned length,
// which leaves out the terminating zero: an empty ring returns 2 for "[]". The default size is too
// small for a full ring, which the end of the ring test depends on.
std::string perf(unsigned count, int size = 49152) {
  std::string buf(static_cast<size_t>(size), '\0');
  const int n = vk_perf_json(buf.data(), size, count);
  buf.resize(static_cast<size_t>(n));
  return buf;
}

TEST(VkPerfRing, NewestRecordsOldestFirst) {
  // The ring and its frame number are shared state, so they start from zero here; the numbers
  // expected below count from this point.
  s_perf_head = 0;
  s_present_idx = 0;
  s_perf_cur = VkPerfFrame{};
  char tiny[8];
  EXPECT_EQ(vk_perf_json(tiny, sizeof tiny, 60), 2);
  EXPECT_STREQ(tiny, "[]");
  for (int i = 0; i < 10; ++i) perf_record_frame();
  std::vector<unsigned> want10;
  for (unsigned i = 0; i < 10; ++i) want10.push_back(i);
  EXPECT_EQ(frames_in(perf(60)), want10);
  // The counters of a frame whose present stopped early go into the next record.
  s_perf_cur.acquire_us = 77;
  s_perf_cur.geo = 3;
  perf_record_frame();
  const std::string tenth = perf(1);
  EXPECT_NE(tenth.find("{\"f\":10,\"qpc\":"), std::string::npos) << tenth;
  EXPECT_NE(tenth.find("\"acquire_us\":77,"), std::string::npos) << tenth;
  EXPECT_NE(tenth.find("\"geo\":3,"), std::string::npos) << tenth;
  // Brings the total to 300 records, numbers 0 to 299, more than the ring holds. The newest 60 are
  // then 240 to 299.
  for (int i = 11; i < 300; ++i) perf_record_frame();
  const std::string text = perf(60);
  const std::vector<unsigned> f = frames_in(text);
  ASSERT_EQ(f.size(), 60u);
  EXPECT_EQ(f.front(), 240u);
  EXPECT_EQ(f.back(), 299u);
  EXPECT_EQ(text.substr(0, 2), "[{");
  EXPECT_NE(text.find("\"wide\":0,\"wclr\":0}]"), std::string::npos);
  EXPECT_EQ(perf(0), "[]");
  // The -1 becomes the largest unsigned count, so the ring's 256 places are the limit and the
  // oldest surviving record is 300 - 256 = 44. The larger buffer is needed for all of them to fit.
  const std::vector<unsigned> all = frames_in(perf(static_cast<unsigned>(-1), 1 << 17));
  ASSERT_EQ(all.size(), 256u) << "-1 limits nothing";
  EXPECT_EQ(all.front(), 44u);
  // A buffer too small for all ends the array early, whole.
  const std::string cut = perf(256);
  EXPECT_EQ(cut.back(), ']');
  EXPECT_LT(cut.size(), 49152u);
  EXPECT_GE(frames_in(cut).size(), 200u);
  EXPECT_LT(frames_in(cut).size(), 256u);
  EXPECT_EQ(frames_in(cut).front(), 44u) << "oldest first, whatever fits";
}

TEST(VkDrawState, SettersStoreWhatTheyMayHold) {
  const RendererBackend& b = table();
  b.set_scale(1);
  // Scales 0 and 5 are refused and leave the 1 in place; they are not clamped, or 5 would have
  // given 4. The setter works here because no context exists yet.
  b.set_scale(0);
  b.set_scale(5);
  EXPECT_EQ(b.scale(), 1);
  b.set_scale(4);
  EXPECT_EQ(b.scale(), 4);
  b.set_scale(1);
  // The mode keeps its low two bits: 6 is binary 110, so 2 is stored.
  b.set_semi_transparency(1, 6);
  EXPECT_EQ(s_semi_en, 1);
  EXPECT_EQ(s_semi_mode, 2);
  b.set_semi_transparency(0, 0);
  // The word carries four fields of five bits each, 20 bits in all. The second word adds the 12
  // bits above them, which must not change the fields.
  for (uint32_t word : {0x000FFFFFu, 0xFFFFFFFFu}) {
    b.set_texture_window(word);
    EXPECT_EQ(s_tw_mask_x, 31);
    EXPECT_EQ(s_tw_mask_y, 31);
    EXPECT_EQ(s_tw_off_x, 31);
    EXPECT_EQ(s_tw_off_y, 31);
  }
  b.set_texture_window(0);
  // One depth factor of 0 makes the whole triangle's set invalid, yet the three values are stored
  // all the same.
  b.set_perspective_triangle(1, 1.0f, 0.0f, 1.0f);
  EXPECT_EQ(s_pq_valid, 0);
  EXPECT_EQ(s_pq[1], 0.0f);
  EXPECT_EQ(s_pq[2], 1.0f);
  // Positions come in as 16.16 fixed point: 0x18000 / 65536 = 1.5 and 0x28000 / 65536 = 2.5.
  b.set_precise_triangle(1, 0x18000, 0x28000, 0, 0, 0, 0);
  EXPECT_EQ(s_pc_x[0], 1.5f);
  EXPECT_EQ(s_pc_y[0], 2.5f);
  b.set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(s_pc_x[0], 1.5f) << "an invalid call keeps the positions";
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  // The draw area is handed back as it was given, even outside the 1024 x 512 VRAM. Code that uses
  // it has to clip for itself.
  b.set_draw_area(-5, -5, 2000, 2000);
  b.get_draw_area(&x1, &y1, &x2, &y2);
  EXPECT_EQ(x1, -5);
  EXPECT_EQ(y2, 2000);
  b.set_draw_area(0, 0, 1023, 511);
}

// A copy of a queued rectangle that can be compared and printed. Both corners are inclusive, so
// {0, 0, 9, 19} is 10 x 20 pixels.
struct R {
  int x1, y1, x2, y2;
  bool operator==(const R& o) const { return x1 == o.x1 && y1 == o.y1 && x2 == o.x2 && y2 == o.y2; }
};

std::vector<R> queued() {
  std::vector<R> out;
  for (int i = 0; i < s_up_nrects; ++i) out.push_back({s_up_rects[i].x1, s_up_rects[i].y1, s_up_rects[i].x2, s_up_rects[i].y2});
  return out;
}

// Found by googletest through the argument's type and used to print a rectangle when a comparison
// fails; without it the message shows raw bytes.
void PrintTo(const R& r, std::ostream* os) { *os << "(" << r.x1 << "," << r.y1 << ")-(" << r.x2 << "," << r.y2 << ")"; }

TEST(VkUploadQueue, MergesSplitsAndCollapses) {
  const int ready = s_ready;
  // The queue is tested as it behaves before the back end is ready, so filling it needs no device.
  // The old value goes back at the end.
  s_ready = 0;
  s_up_nrects = 0;
  up_add(0, 0, 9, 9);
  // Two rectangles become one when they share the same columns and touch: rows 0-9 and 10-19 give
  // 0-19. One that lies inside a queued rectangle adds nothing, and one that covers a queued
  // rectangle takes its place.
  up_add(0, 10, 9, 19);
  EXPECT_EQ(queued(), (std::vector<R>{{0, 0, 9, 19}}));
  up_add(5, 5, 6, 6);
  EXPECT_EQ(queued(), (std::vector<R>{{0, 0, 9, 19}}));
  up_add(0, 0, 20, 20);
  EXPECT_EQ(queued(), (std::vector<R>{{0, 0, 20, 20}}));
  s_up_nrects = 0;
  up_add(0, 0, 9, 9);
  // The columns touch at 9 and 10, but rows 5-9 against 0-9 would make a union that also covers
  // pixels neither rectangle has, so both stay.
  up_add(10, 5, 19, 9);
  EXPECT_EQ(queued().size(), 2u) << "the rows differ";
  s_up_nrects = 0;
  up_add(-3, -3, 2000, 2000);
  EXPECT_EQ(queued(), (std::vector<R>{{0, 0, 1023, 511}}));

  s_up_nrects = 0;
  // A transfer wraps at both VRAM edges, while up_add clips. 16 columns from 1016 are 8 up to 1023
  // and 8 from 0; 16 rows from 508 are 4 up to 511 and 12 from 0, which makes four rectangles.
  up_add_transfer(1016, 508, 16, 16);
  EXPECT_EQ(queued(), (std::vector<R>{{1016, 508, 1023, 511}, {0, 508, 7, 511}, {1016, 0, 1023, 11}, {0, 0, 7, 11}}));
  s_up_nrects = 0;
  // The start is brought into range first: 2032 becomes 1008. The split then gives 16 + 16 columns
  // and 12 + 4 rows.
  up_add_transfer(1008 + 1024, 500, 32, 16);
  EXPECT_EQ(queued(), (std::vector<R>{{1008, 500, 1023, 511}, {0, 500, 15, 511}, {1008, 0, 1023, 3}, {0, 0, 15, 3}}));
  s_up_nrects = 0;
  up_add_transfer(0, 0, 0, 5);
  EXPECT_TRUE(queued().empty());

  // Before the back end is ready the 65th rectangle folds all into one box.
  s_up_nrects = 0;
  // The rectangles are 2 x 2 with gaps of 8 columns and alternate between rows 0 and 100, so no
  // two can merge and the count reaches exactly 64.
  for (int i = 0; i < 64; ++i) up_add(i * 10, i % 2 ? 100 : 0, i * 10 + 1, (i % 2 ? 100 : 0) + 1);
  EXPECT_EQ(s_up_nrects, 64);
  up_add(1000, 400, 1001, 401);
  EXPECT_EQ(queued(), (std::vector<R>{{0, 0, 1001, 401}}));
  s_up_nrects = 0;
  s_ready = ready;
}

// ---- On a Vulkan context ----

class VkContext : public ::testing::Test {
 protected:
  // Each early return leaves s_ok false, and SetUp then skips every test of the suite. The order
  // matters: VRAM and scale are set before the context is made, because the scale can no longer
  // change while it lives.
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY") || !psx_sdl_init_video()) return;
    s_window = psx_sdl_create_window("render_vk_tests", 320, 240, PSX_SDL_WINDOW_VULKAN | PSX_SDL_WINDOW_HIDDEN);
    if (!s_window) return;
    s_vram_copy.assign(1024 * 512, 0);
    table().init(s_vram_copy.data());
    table().set_scale(1);
    // The messages of the start-up are caught here, since it happens once for the suite; a later
    // test looks at the kept text.
    testing::internal::CaptureStdout();
    s_ok = vk_renderer_init_context(s_window) != 0;
    s_init_out = testing::internal::GetCapturedStdout();
  }
  static void TearDownTestSuite() {
    // The context goes before its window, because the Vulkan surface it presents to was made from
    // that window.
    vk_renderer_shutdown();
    if (s_window) psx_sdl_destroy_window(s_window);
    s_window = nullptr;
  }
  // Puts the draw state back to neutral and brings finished drawing into the CPU's words, so a
  // test does not inherit a batch key or a pending read-back. The texture filter, the wide
  // surfaces and s_ready are not reset here; a test that changes those has to restore them itself.
  void SetUp() override {
    if (!s_ok) GTEST_SKIP() << "needs an X server and a Vulkan device (make test runs Xvfb; lavapipe)";
    const RendererBackend& b = table();
    b.set_draw_area(0, 0, 1023, 511);
    b.set_semi_transparency(0, 0);
    b.set_mask_bits(0, 0);
    b.set_texture_window(0);
    b.set_color_modulation(128, 128, 128, 0);
    vk_renderer_sync_cpu();
    // Cleared after the synchronisation, so work that it did is not counted for the test.
    s_perf_cur = VkPerfFrame{};
  }

  // Bytes R, G, B, A of the VRAM image at scaled pixel (x, y).
  static std::vector<uint8_t> image_pixel(int x, int y) {
    // Queued uploads and both kinds of batches are still on the CPU side; without these flushes
    // the copy would show the image as it was before them.
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    VkBuffer buf;
    VkDeviceMemory mem;
    void* map = nullptr;
    EXPECT_TRUE(make_staging(4, &buf, &mem, &map));
    VkCommandBuffer cb = get_work_cb();
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // The zeroed buffer row length and image height mean tightly packed rows, so the one pixel
    // fills exactly the 4 bytes.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {x, y, 0};
    region.imageExtent = {1, 1, 1};
    p_vkCmdCopyImageToBuffer(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buf, 1, &region);
    // Tells the synchronisation that the command buffer holds something to run. The mapped bytes
    // may be read only after it has returned.
    s_work_pending = 1;
    vk_gpu_sync_internal();
    const auto* p = static_cast<const uint8_t*>(map);
    // Copied out before the release, since the cache may hand the same buffer to the next caller.
    std::vector<uint8_t> out(p, p + 4);
    staging_release(buf, mem);
    return out;
  }

  static uint16_t cpu_word(int x, int y) { return s_vram_copy[static_cast<size_t>(y) * 1024 + x]; }

  static inline PsxSdlWindow* s_window = nullptr;
  static inline bool s_ok = false;
  static inline std::string s_init_out;
  // The back end works on this memory directly after init, so the vector must not be resized or
  // reassigned while the context lives.
  static inline std::vector<uint16_t> s_vram_copy;
};

TEST_F(VkContext, MadeWithItsMessages) {
  // Only the start of the line is compared, because the device's name depends on the machine.
  EXPECT_NE(s_init_out.find("kestralon: vulkan: device = "), std::string::npos) << s_init_out;
  EXPECT_NE(s_init_out.find("kestralon: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
            std::string::npos)
      << s_init_out;
  EXPECT_EQ(s_ctx_ok, 1);
  EXPECT_EQ(s_ready, 1);
  EXPECT_NE(s_pipe_pack, VK_NULL_HANDLE);
  EXPECT_GE(s_sc_count, 1u);
  EXPECT_LE(s_sc_count, kMaxSwapImages);
}

TEST_F(VkContext, StagingCacheBestFitAndOverflow) {
  // The test works on an empty cache: the buffers other parts of the back
  // end hold in it (a CPU picture's upload buffer, the messages' buffers)
  // are set aside and put back at the end, never destroyed under them.
  StagingSlot kept[kStagingSlots];
  std::copy(std::begin(s_staging_cache), std::end(s_staging_cache), kept);
  std::fill(std::begin(s_staging_cache), std::end(s_staging_cache), StagingSlot{});
  VkBuffer b[17];
  VkDeviceMemory m[17];
  void* p[17];
  ASSERT_TRUE(make_staging(4u << 20, &b[0], &m[0], &p[0]));
  ASSERT_TRUE(make_staging(1u << 20, &b[1], &m[1], &p[1]));
  staging_release(b[0], m[0]);
  staging_release(b[1], m[1]);
  VkBuffer got;
  VkDeviceMemory got_mem;
  void* got_map;
  const uint32_t allocs = s_perf_cur.alloc;
  // Free slots of 4 MiB and 1 MiB both hold 600 KiB; the smallest that fits is taken, not the
  // first. The second request of the same size then has to take the 4 MiB slot, as the other is
  // held.
  ASSERT_TRUE(make_staging(600u << 10, &got, &got_mem, &got_map));
  EXPECT_EQ(got, b[1]) << "the 1 MiB slot fits best";
  EXPECT_EQ(s_perf_cur.alloc, allocs) << "reuse is not an allocation";
  VkBuffer again;
  VkDeviceMemory again_mem;
  void* again_map;
  ASSERT_TRUE(make_staging(600u << 10, &again, &again_mem, &again_map));
  EXPECT_EQ(again, b[0]) << "a held slot is never handed out twice";
  staging_release(got, got_mem);
  staging_release(again, again_mem);
  staging_cache_free();
  // Equal sizes: the lower slot.
  ASSERT_TRUE(make_staging(4096, &b[0], &m[0], &p[0]));
  ASSERT_TRUE(make_staging(4096, &b[1], &m[1], &p[1]));
  staging_release(b[1], m[1]);
  staging_release(b[0], m[0]);
  // Both slots are free and equal, so the size cannot decide. A 100-byte request is content with
  // 4096 bytes.
  ASSERT_TRUE(make_staging(100, &got, &got_mem, &got_map));
  EXPECT_EQ(got, b[0]);
  staging_release(got, got_mem);
  staging_cache_free();
  // A 17th buffer while all 16 slots hold buffers: uncached, counted, destroyed.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(make_staging(256, &b[i], &m[i], &p[i]));
  const uint32_t before = s_perf_cur.alloc;
  ASSERT_TRUE(make_staging(256, &b[16], &m[16], &p[16]));
  EXPECT_EQ(s_perf_cur.alloc, before + 1);
  bool cached = false;
  for (const StagingSlot& s : s_staging_cache) cached = cached || s.buffer == b[16];
  EXPECT_FALSE(cached);
  staging_release(b[16], m[16]);
  for (int i = 0; i < 16; ++i) staging_release(b[i], m[i]);
  staging_cache_free();
  // A buffer handed back with memory that is not its slot's is destroyed
  // with that memory; the slot stays held.
  VkBuffer x;
  VkDeviceMemory xm;
  void* xp;
  ASSERT_TRUE(make_staging(256, &x, &xm, &xp));
  // A second, unrelated allocation to hand back with x. The mask ~0u accepts any memory type that
  // the CPU can see coherently.
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, 256,
                          static_cast<uint32_t>(find_memory_type(
                              ~0u, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))};
  VkDeviceMemory other = VK_NULL_HANDLE;
  ASSERT_EQ(p_vkAllocateMemory(s_dev, &ai, nullptr, &other), VK_SUCCESS);
  void* om = nullptr;
  p_vkMapMemory(s_dev, other, 0, 256, 0, &om);
  staging_release(x, other);
  EXPECT_EQ(s_staging_cache[0].buffer, x);
  EXPECT_EQ(s_staging_cache[0].in_use, 1);
  // The slot's buffer is gone: its memory is freed here and the slot emptied.
  p_vkUnmapMemory(s_dev, xm);
  p_vkFreeMemory(s_dev, xm, nullptr);
  // The slot still names the buffer that was destroyed above. Emptying it by hand keeps
  // staging_cache_free from destroying that buffer and freeing its memory a second time.
  s_staging_cache[0] = StagingSlot{};
  staging_cache_free();
  std::copy(std::begin(kept), std::end(kept), s_staging_cache);
}

TEST_F(VkContext, ScaleStaysWhileTheContextLives) {
  // The setter returns the scale in force, not the one asked for, so a caller can tell that the
  // change was refused.
  EXPECT_EQ(table().set_scale(4), 1);
  EXPECT_EQ(table().scale(), 1);
}

TEST_F(VkContext, LayoutTrackerRecordsOnlyChanges) {
  // A tracker of the test's own, so the real layout record of the VRAM image stays as it is
  // whatever this call does.
  VkImageLayout tracker = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  img_to(VK_NULL_HANDLE, s_vram_img, &tracker, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);  // no barrier: no buffer needed
  EXPECT_EQ(tracker, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}

TEST_F(VkContext, UploadColoursAndPackWords) {
  // Bit 15 set and red 31. The upload shifts each 5-bit channel up by three, 31 * 8 = 248, and bit
  // 15 becomes alpha 255.
  const uint16_t w = 0x801F;
  table().vram_transfer_in(40, 40, 1, 1, &w);
  EXPECT_EQ(image_pixel(40, 40), (std::vector<uint8_t>{248, 0, 0, 255}));
  // The pack turns (248, 8, 0, 255) into 0x803F.
  VkCommandBuffer cb = get_work_cb();
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  // Each channel gives its top five bits: 248 is 31, 8 is 1 and lands at bit 5, and full alpha
  // sets bit 15. That is 0x1F + 0x20 + 0x8000 = 0x803F.
  const VkClearColorValue c{{248.0f / 255.0f, 8.0f / 255.0f, 0.0f, 1.0f}};
  const VkImageSubresourceRange range = kColourRange;
  p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &c, 1, &range);
  img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
  // The clear went around the back end's drawing calls, so the flags they would leave are set by
  // hand: commands are waiting, and the image is newer than the CPU's words. Without them the
  // read-back would have nothing to do.
  s_work_pending = 1;
  s_gpu_dirty = 1;
  vk_renderer_sync_cpu();
  EXPECT_EQ(cpu_word(0, 0), 0x803F);
  EXPECT_EQ(cpu_word(1023, 511), 0x803F);
  // Back to a clean VRAM for the other tests.
  table().fill_rect(0, 0, 1024, 512, 0);
  vk_renderer_sync_cpu();
  flush_cpu_upload();
}

TEST_F(VkContext, ReadsBackOncePerChange) {
  // On a clean area, whatever earlier tests drew.
  table().fill_rect(0, 0, 32, 32, 0);
  table().draw_flat_rect(10, 10, 4, 4, 0x7FFF);
  // The counter is read after the drawing and before the first read, so just the read-backs caused
  // by vram_read are counted.
  const uint32_t packs = s_perf_cur.pack;
  EXPECT_EQ(table().vram_read(11, 11), 0x7FFF);
  EXPECT_EQ(s_perf_cur.pack, packs + 1);
  EXPECT_EQ(table().vram_read(12, 12), 0x7FFF);
  EXPECT_EQ(s_perf_cur.pack, packs + 1) << "nothing drawn since: no second read-back";
  EXPECT_EQ(table().vram_read(14, 11), 0) << "the rectangle ends before x + w";
}

TEST_F(VkContext, CopiesReadTheSourceAsRowsGo) {
  const uint16_t row[4] = {0x0001, 0x0002, 0x0003, 0x0004};
  table().vram_transfer_in(0, 100, 4, 1, row);
  // Source and destination overlap by three pixels in one row. The row is read whole before it is
  // written, so the result is 1, 1, 2, 3, 4; pixel by pixel it would have been 1 throughout.
  table().copy_rect(0, 100, 1, 100, 4, 1);
  EXPECT_EQ(table().vram_read(0, 100), 1);
  EXPECT_EQ(table().vram_read(1, 100), 1);
  EXPECT_EQ(table().vram_read(2, 100), 2);
  EXPECT_EQ(table().vram_read(4, 100), 4);
  // A destination one row below an overlapping source reads the rows the
  // copy already wrote: every row becomes the first.
  const uint16_t col[3] = {0x0011, 0x0022, 0x0033};
  for (int y = 0; y < 3; ++y) table().vram_transfer_in(50, 200 + y, 1, 1, &col[y]);
  table().copy_rect(50, 200, 50, 201, 1, 3);
  for (int y = 200; y < 204; ++y) EXPECT_EQ(table().vram_read(50, y), 0x0011) << "row " << y;
  // Across the right edge.
  const uint16_t edge[2] = {0x0155, 0x02AA};
  table().vram_transfer_in(1023, 300, 2, 1, edge);
  // Both the transfer and the copy's source wrap, so the second word is stored at and read from x
  // 0 of the same row.
  table().copy_rect(1023, 300, 500, 300, 2, 1);
  EXPECT_EQ(table().vram_read(500, 300), 0x0155);
  EXPECT_EQ(table().vram_read(501, 300), 0x02AA);
  // With the mask check a destination pixel with bit 15 keeps its word.
  const uint16_t masked = 0x8123;
  table().vram_transfer_in(600, 300, 1, 1, &masked);
  table().set_mask_bits(0, 1);
  // The check is made per pixel: the first destination holds 0x8123 and keeps it, while the second
  // has bit 15 clear and takes 0x02AA.
  table().copy_rect(500, 300, 600, 300, 2, 1);
  table().set_mask_bits(0, 0);
  EXPECT_EQ(table().vram_read(600, 300), 0x8123);
  EXPECT_EQ(table().vram_read(601, 300), 0x02AA);
}

TEST_F(VkContext, GeometryBatchesByKey) {
  const RendererBackend& b = table();
  // Starts from an empty batch, so the draws counted below belong to this test's triangles alone.
  flush_geometry();
  const uint32_t geo = s_perf_cur.geo;
  b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  b.draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x1F);
  flush_geometry();
  EXPECT_EQ(s_perf_cur.geo, geo + 1) << "one draw for one key";
  b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  b.set_mask_bits(0, 1);
  b.draw_flat_triangle(20, 0, 30, 0, 20, 10, 0x1F);
  flush_geometry();
  // The changed mask check splits the two triangles into two draws, on top of the earlier one: 1 +
  // 2 = 3.
  EXPECT_EQ(s_perf_cur.geo, geo + 3);
  b.set_mask_bits(0, 0);
  // Semi mode 2 with mask check and set: stencil mode 2, blend type 3.
  b.set_semi_transparency(1, 2);
  b.set_mask_bits(1, 1);
  b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  // Read before the flush: these hold the key of the batch that is still open.
  EXPECT_EQ(s_geo_semi, 2);
  EXPECT_EQ(s_geo_check, 1);
  EXPECT_EQ(s_geo_mask, 1);
  flush_geometry();
  // The blend type is the mode plus one, so the key is 0 * 60 + 3 * 6 + 2 * 2 + 0 = 22. The flush
  // must have made that pipeline.
  EXPECT_NE(s_pipe_cache[vk_pipeline_key(0, 3, 2, 0)], VK_NULL_HANDLE);
  b.set_semi_transparency(0, 0);
  b.set_mask_bits(0, 0);
  // Not ready: nothing written, the one-shot vertex data still cleared.
  s_ready = 0;
  const int pending = s_vcount;
  b.set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
  b.set_perspective_triangle(1, 1.0f, 1.0f, 1.0f);
  b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  s_ready = 1;
  EXPECT_EQ(s_vcount, pending);
  EXPECT_EQ(s_pc_valid, 0);
  EXPECT_EQ(s_pq_valid, 0);
}

TEST_F(VkContext, LinesAreQuadsAndOnlyTrianglesTakePreciseData) {
  const RendererBackend& b = table();
  flush_geometry();
  b.set_precise_triangle(1, 100 << 16, 100 << 16, 110 << 16, 100 << 16, 100 << 16, 110 << 16);
  b.draw_line(10, 10, 20, 10, 0x7FFF);
  constexpr int kF = kGeoVertexBytes / 4;
  // Points at the first vertex of the open batch. It stays right for the vertices added below
  // because nothing is flushed until the end, and the line and the triangles share one key.
  const float* v = static_cast<const float*>(s_vmap) + static_cast<size_t>(s_vbase) * kF;
  // The line is two triangles, half a pixel to each side of its row: y 10 gives 10.5 and 9.5. The
  // following triangles therefore start at vertices 6 and 9.
  ASSERT_EQ(s_vcount, 6);
  EXPECT_FLOAT_EQ(v[0 * kF + 1], 10.5f);
  EXPECT_FLOAT_EQ(v[2 * kF + 1], 9.5f);
  EXPECT_FLOAT_EQ(v[0 * kF + 0], 10.0f);
  EXPECT_EQ(s_pc_valid, 1) << "a line leaves the precise positions";
  b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  EXPECT_FLOAT_EQ(v[6 * kF + 0], 100.0f) << "the triangle uses them";
  EXPECT_EQ(s_pc_valid, 0);
  b.draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
  EXPECT_FLOAT_EQ(v[9 * kF + 0], 0.0f) << "the next one does not";
  flush_geometry();
}

TEST_F(VkContext, DrawnBoxClippedToTheAreaIsWaitingForThePack) {
  const RendererBackend& b = table();
  vk_renderer_sync_cpu();
  s_pack_dirty.valid = 0;
  b.set_draw_area(0, 0, 19, 19);
  // The rectangle covers 5 to 29, the area ends at 19 inclusive, so the waiting box is 5 to 19 in
  // both directions.
  b.draw_flat_rect(5, 5, 25, 25, 0x1F);
  flush_geometry();
  ASSERT_EQ(s_pack_dirty.valid, 1);
  EXPECT_EQ(s_pack_dirty.x1, 5);
  EXPECT_EQ(s_pack_dirty.y1, 5);
  EXPECT_EQ(s_pack_dirty.x2, 19);
  EXPECT_EQ(s_pack_dirty.y2, 19);
  b.set_draw_area(0, 0, 1023, 511);
  EXPECT_EQ(b.vram_read(19, 19), 0x1F);
  EXPECT_EQ(b.vram_read(20, 20), 0) << "the scissor stops at the area";
}

TEST_F(VkContext, TexturesPackWhatTheySample) {
  const RendererBackend& b = table();
  struct Case {
    // The order is valid, x1, y1, x2, y2. Writing it into s_pack_dirty stands for drawing that has
    // not been packed into words yet.
    Rect5 dirty;
    int page, cx, cy;
    bool packs;
  };
  // The low bits of the page count in steps of 64 words, 10 * 64 = 640 and 12 * 64 = 768, and 2 <<
  // 7 selects 15-bit texels. 256 texels of 4 bits are 64 words, but of 15 bits 256 words.
  const Case cases[] = {
      {{1, 700, 0, 710, 10}, 10, 0, 500, true},           // 4-bit page at x 640 spans 640-703
      {{1, 704, 0, 710, 10}, 10, 704, 5, true},           // the palette row is hit
      {{1, 704, 0, 710, 10}, 10, 0, 500, false},          // neither
      {{1, 900, 5, 910, 5}, 12 | 2 << 7, 0, 500, true},   // a 15-bit page spans 768-1023
  };
  for (const Case& c : cases) {
    // Settles what the previous case left, so the box set next is the single reason for a pack.
    vk_renderer_sync_cpu();
    s_pack_dirty = c.dirty;
    const uint32_t packs = s_perf_cur.pack;
    b.draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, c.cx, c.cy, c.page);
    EXPECT_EQ(s_perf_cur.pack != packs, c.packs) << c.dirty.x1 << " page " << c.page;
    flush_tex_batch();
  }
  // A 15-bit page that does not cover the dirty box never looks at a palette row.
  vk_renderer_sync_cpu();
  s_pack_dirty = {1, 100, 300, 110, 300};
  const uint32_t packs = s_perf_cur.pack;
  // The palette position (100, 300) lies inside the waiting box, so packing here would show that
  // it was looked at.
  b.draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 100, 300, 12 | 2 << 7);
  EXPECT_EQ(s_perf_cur.pack, packs);
  flush_tex_batch();
}

// The clamp limits and coordinates of the pending textured vertices.
struct TexV {
  float u, v, umin, vmin, umax, vmax;
};
// Reads vertex i of the open textured batch from the mapped buffer, so it has to be called before
// that batch is flushed. Floats 2 and 3 are the coordinates, 14 to 17 the limits.
TexV tex_vertex(int i) {
  const float* f = static_cast<const float*>(s_tmap) + static_cast<size_t>(s_tbase + i) * (kTexVertexBytes / 4);
  return {f[2], f[3], f[14], f[15], f[16], f[17]};
}

TEST_F(VkContext, SpriteAndTriangleClampRectangles) {
  const RendererBackend& b = table();
  flush_tex_batch();
  // 32 texels from 10 are 10 to 41, and these are the limits; the right edge's coordinate is one
  // past, 42.
  b.draw_textured_rect(0, 0, 32, 8, 10, 0, 0, 500, 10);
  EXPECT_EQ(tex_vertex(0).umin, 10.0f);
  EXPECT_EQ(tex_vertex(0).umax, 41.0f);
  EXPECT_EQ(tex_vertex(0).u, 10.0f);
  EXPECT_EQ(tex_vertex(1).u, 42.0f);
  flush_tex_batch();
  // Coordinates running down from 42 to 10 mirror the sprite. Both ends move up by one, to 43 and
  // 11, so that the pixels take texels 42 down to 11, again 32 of them.
  b.draw_textured_rect_scaled(0, 0, 32, 8, 42, 0, 10, 8, 0, 500, 10);
  EXPECT_EQ(tex_vertex(0).umin, 11.0f);
  EXPECT_EQ(tex_vertex(0).umax, 42.0f);
  EXPECT_EQ(tex_vertex(0).u, 43.0f);
  EXPECT_EQ(tex_vertex(1).u, 11.0f);
  flush_tex_batch();
  // A triangle is limited to the whole page of 0 to 255, not to the range its corners span, even
  // with a corner at 260.
  b.draw_textured_triangle(0, 0, 250, 0, 10, 0, 260, 0, 0, 10, 255, 10, 0, 500, 10);
  EXPECT_EQ(tex_vertex(0).umin, 0.0f);
  EXPECT_EQ(tex_vertex(0).umax, 255.0f);
  flush_tex_batch();
  const int before = s_tcount;
  b.draw_textured_rect(0, 0, 0, 8, 0, 0, 0, 500, 10);
  EXPECT_EQ(s_tcount, before) << "w 0 queues nothing";
}

TEST_F(VkContext, TexturedBatchesSplitOnKeyAndSemiTransparency) {
  const RendererBackend& b = table();
  flush_tex_batch();
  const uint32_t tex = s_perf_cur.tex;
  b.draw_textured_triangle(0, 0, 0, 0, 10, 0, 10, 0, 0, 10, 0, 10, 0, 500, 10);
  b.set_color_modulation(60, 70, 80, 0);
  b.draw_textured_triangle(20, 0, 0, 0, 30, 0, 10, 0, 20, 10, 0, 10, 0, 500, 10);
  EXPECT_EQ(s_tcount, 6) << "modulation travels in the vertices";
  b.set_texture_window(0x21);
  b.draw_textured_triangle(40, 0, 0, 0, 50, 0, 10, 0, 40, 10, 0, 10, 0, 500, 10);
  // The change itself draws nothing that this test counts; the first batch of two triangles goes
  // out by the time the third is queued.
  EXPECT_EQ(s_perf_cur.tex, tex + 1) << "a new texture window draws the batch";
  b.set_texture_window(0);
  b.set_semi_transparency(1, 1);
  b.draw_textured_triangle(60, 0, 0, 0, 70, 0, 10, 0, 60, 10, 0, 10, 0, 500, 10);
  b.draw_textured_triangle(80, 0, 0, 0, 90, 0, 10, 0, 80, 10, 0, 10, 0, 500, 10);
  // The fourth triangle sends out the third one's batch and the fifth sends out the fourth's. The
  // fifth is still waiting until the flush below.
  EXPECT_EQ(s_perf_cur.tex, tex + 3) << "two semi-transparent triangles are two batches";
  b.set_semi_transparency(0, 0);
  flush_tex_batch();
}

TEST_F(VkContext, WideSurfacesBySlot) {
  const RendererBackend& b = table();
  b.wide_configure(424, 52);
  b.wide_set_target(0);
  const int first = s_wide_cur;
  EXPECT_EQ(first, 0);
  b.wide_configure(424, 52);
  EXPECT_EQ(s_wide_cur, 0) << "the same geometry frees nothing";
  b.wide_configure(424, 60);
  EXPECT_NE(s_wide_img[0], VK_NULL_HANDLE) << "a new offset keeps the surfaces";
  b.wide_configure(424, 52);
  const int bases[] = {0, 320, 640, 960};
  // Base 0 already has slot 0 from above and keeps it; the others take the next free slots in
  // turn, which uses up all four.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(vkb_wide_set_target(bases[i]), i);
  EXPECT_EQ(vkb_wide_set_target(100), -1) << "a fifth base gets no surface";
  b.wide_disable_target();
  // A vertex at VRAM x 320 lands at surface x 52 of base 320.
  vkb_wide_set_target(320);
  // Surface x is VRAM x minus the base plus the offset: 320 - 320 + 52 = 52. Four columns fill 52
  // to 55, so 51 and 56 stay black.
  b.draw_flat_rect(320, 10, 4, 4, 0x7FFF);
  b.wide_disable_target();
  std::vector<uint32_t> px(424 * 20);
  // The second argument is the row pitch in bytes, and the result is the number of pixels written,
  // 0 if there was nothing to show.
  EXPECT_EQ(b.render_wide_display(px.data(), 424 * 4, 320, 0, 20), 424 * 20);
  EXPECT_EQ(px[10 * 424 + 52], 0xFFFFFFFFu);
  EXPECT_EQ(px[10 * 424 + 51], 0xFF000000u);
  EXPECT_EQ(px[10 * 424 + 56], 0xFF000000u);
  // Margins: width 424 with offset 212 leaves none.
  const uint32_t clears = s_perf_cur.wclr;
  b.wide_configure(424, 212);
  b.wide_clear_margins(320, 0, 10, 0x1F, 3);
  EXPECT_EQ(s_perf_cur.wclr, clears);
  b.wide_configure(424, 52);
  // The margins are 52 columns on each side, 0 to 51 and 372 to 423; column 100 lies between them
  // and must stay black. Red 31 comes out as 0xFF here, with bit 15 not affecting the colour.
  b.wide_clear_margins(320, 0, 10, 0x801F, 3);
  EXPECT_EQ(s_perf_cur.wclr, clears + 1);
  EXPECT_EQ(b.render_wide_display(px.data(), 424 * 4, 320, 0, 20), 424 * 20);
  EXPECT_EQ(px[5 * 424 + 0], 0xFFFF0000u);
  EXPECT_EQ(px[5 * 424 + 51], 0xFFFF0000u);
  EXPECT_EQ(px[5 * 424 + 100], 0xFF000000u);
  EXPECT_EQ(px[5 * 424 + 372], 0xFFFF0000u);
  EXPECT_EQ(b.render_wide_display(px.data(), 424 * 4, 777, 0, 20), 0) << "no surface has that base";
  // A new width frees them all: the same base starts at slot 0 again.
  b.wide_configure(400, 40);
  EXPECT_EQ(s_wide_img[1], VK_NULL_HANDLE);
  EXPECT_EQ(vkb_wide_set_target(960), 0);
  b.wide_disable_target();
  b.wide_configure(0, 0);
  EXPECT_EQ(s_wide_w, 0);
  EXPECT_EQ(s_wide_img[0], VK_NULL_HANDLE);
}

TEST_F(VkContext, PresentsRecordTheirFrames) {
  // The ring's position is not reset by SetUp, so only its growth can be tested.
  const uint32_t head = s_perf_head;
  EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0, 1), 1);
  vk_renderer_present_blank();
  std::vector<uint32_t> pic(320 * 224, 0x00FF8040u);
  vk_renderer_present_cpu(pic.data(), 320, 224, 0, 1);
  vk_renderer_present_cpu(nullptr, 0, 0, 0, 0);
  EXPECT_EQ(vk_renderer_present_wide(123, 0, 240, 0), 0) << "no wide surface has that base";
  EXPECT_EQ(vk_renderer_present_vram(2000, 900, 320, 240, 1, 0), 1) << "an area outside VRAM shows black";
  // Six present calls but five records: the wide one returned 0 and presented nothing.
  EXPECT_EQ(s_perf_head, head + 5);
  const VkPipeline p = get_pipeline(1, 2, 1, 0);
  EXPECT_NE(p, VK_NULL_HANDLE);
  EXPECT_EQ(get_pipeline(1, 2, 1, 0), p) << "one pipeline per key";
  EXPECT_NE(get_pipeline(3, 0, 0, 0), VK_NULL_HANDLE) << "the bilinear filter's own pipeline";
  // A filtered sprite draws and reads back.
  const uint16_t texel = 0x7FFF;
  table().vram_transfer_in(640, 0, 1, 1, &texel);
  table().set_texture_filter(1);
  table().set_color_modulation(128, 128, 128, 1);
  table().draw_textured_rect(100, 400, 4, 4, 0, 0, 0, 0, 10 | 2 << 7);
  // SetUp does not touch the filter, so it is switched off here for the tests that follow. The
  // read below still sees the filtered sprite, because the setting counts when the sprite is
  // drawn.
  table().set_texture_filter(0);
  EXPECT_EQ(table().vram_read(100, 400), 0x7FFF);
}

// A missing driver: one line of the failure table, and no context.
TEST(VkContextFailure, MissingDriverSaysWhy) {
  if (!std::getenv("DISPLAY") || !psx_sdl_init_video()) GTEST_SKIP() << "needs an X server";
  // The Vulkan loader takes its driver list from this variable, so a path that does not exist
  // leaves it without a driver.
  setenv("VK_ICD_FILENAMES", "/nonexistent/kestralon_icd.json", 1);
  PsxSdlWindow* w = psx_sdl_create_window("render_vk_tests", 320, 240, PSX_SDL_WINDOW_VULKAN | PSX_SDL_WINDOW_HIDDEN);
  // SDL may refuse a Vulkan window when no driver loads. A plain one still lets the start-up run
  // and report its own reason.
  if (!w) w = psx_sdl_create_window("render_vk_tests", 320, 240, PSX_SDL_WINDOW_HIDDEN);
  ASSERT_NE(w, nullptr);
  testing::internal::CaptureStdout();
  EXPECT_EQ(vk_renderer_init_context(w), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  unsetenv("VK_ICD_FILENAMES");
  psx_sdl_destroy_window(w);
  size_t lines = 0;
  for (size_t p = out.find("kestralon: vulkan: "); p != std::string::npos; p = out.find("kestralon: vulkan: ", p + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << out;
  // Capturing took the message away from the terminal, so it is printed again for whoever reads
  // the test's output.
  std::printf("%s", out.c_str());
  // Which step fails first depends on the loader and SDL present on the machine, so any one of
  // these reasons is accepted.
  const char* table_lines[] = {"SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)", "vkCreateInstance failed",
                               "no Vulkan physical devices", "no graphics+present queue family",
                               "SDL_Vulkan_CreateSurface failed"};
  bool known = false;
  for (const char* t : table_lines) known = known || out.find(t) != std::string::npos;
  EXPECT_TRUE(known) << out;
  EXPECT_EQ(s_ctx_ok, 0);
  EXPECT_EQ(s_dev, VK_NULL_HANDLE);
  EXPECT_EQ(s_instance, VK_NULL_HANDLE) << "nothing of the failed context stays behind";
}

}  // namespace

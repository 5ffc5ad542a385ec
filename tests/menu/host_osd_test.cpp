// The on-screen display: message layout read back from its image, timing on
// a clock the test drives, the volume bar, the present decision, drawing
// through SDL and fetching from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "menu/host_osd.h"
#include "menu/menu_fonts.h"
#include "sdl/psx_sdl.h"

namespace {

uint32_t s_now = 1000;
uint32_t test_clock() { return s_now; }

struct Image {
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  int ok = 0;
  uint32_t at(int x, int y) const { return px[y * w + x]; }
};

Image text_image() {
  Image i;
  i.ok = host_osd_image(&i.px, &i.w, &i.h);
  return i;
}

// Reads line `k` of a text image back with the 8 x 8 font (pixels doubled),
// `pitch` pixels between lines. A bar across the whole cell reads as an em
// dash; any other shape the font does not hold as '#'.
std::string read_line(const Image& img, int k, int pitch) {
  std::string out;
  const int y = 4 + pitch * k;
  for (int x = 4; x + 16 <= img.w; x += 16) {
    uint8_t rows[8] = {};
    for (int r = 0; r < 8; ++r)
      for (int b = 0; b < 8; ++b)
        if (img.at(x + 2 * b, y + 2 * r) == 0xFFFFFFFFu) rows[r] |= static_cast<uint8_t>(1u << b);
    std::string got = "#";
    for (int c = 32; c < 127; ++c)
      if (std::memcmp(rows, psx_font8x8_glyph(static_cast<unsigned char>(c)), 8) == 0) {
        got = std::string(1, static_cast<char>(c));
        break;
      }
    static const uint8_t kEmDash[8] = {0, 0, 0, 0xFF, 0, 0, 0, 0};
    if (std::memcmp(rows, kEmDash, 8) == 0) got = "\xE2\x80\x94";
    out += got;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

class HostOsd : public ::testing::Test {
 protected:
  void SetUp() override {
    s_now = 1000;
    host_osd_set_clock(test_clock);
    reset();
  }
  void TearDown() override {
    reset();
    host_osd_set_clock(nullptr);
  }
  // Hides everything and lets the last clearing present happen.
  static void reset() {
    host_osd_set_status(nullptr);
    host_osd_set_diagnostics(nullptr, nullptr);
    host_osd_set_rec(0);
    s_now += 100000;
    host_osd_needs_present();
    host_osd_present_done();
    host_volume_set(100);
  }
};

TEST_F(HostOsd, MessagesAreWrappedWholeIntoLinesOf38) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"Saved slot 3", {"Saved slot 3"}},
      {std::string(38, 'a'), {std::string(38, 'a')}},
      // A first word with ": " keeps its line; the rest wraps below.
      {"Netplay: the other player left the match and the session is now over for everyone",
       {"Netplay:", "the other player left the match and", "the session is now over for everyone"}},
      // Without ": ", plain word wrap, as many lines as the text needs.
      {"one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
       "fifteen sixteen seventeen eighteen nineteen twenty twentyone twentytwo twentythree",
       {"one two three four five six seven", "eight nine ten eleven twelve thirteen",
        "fourteen fifteen sixteen seventeen", "eighteen nineteen twenty twentyone", "twentytwo twentythree"}},
      // A word longer than a line is split after 38 characters.
      {std::string(50, 'x') + " y", {std::string(38, 'x'), std::string(12, 'x') + " y"}},
      // Nothing but spaces after ": ": the whole text on one line, cut at the image.
      {"Label: " + std::string(40, ' '), {"Label:"}},
      // The em dash is a character of its own: 37 cells, one line.
      {"Rewind is off \xE2\x80\x94 enable it in Settings", {"Rewind is off \xE2\x80\x94 enable it in Settings"}},
  };
  for (const Case& c : cases) {
    host_osd_push(c.text.c_str(), 1000);
    const Image img = text_image();
    ASSERT_EQ(img.ok, 1) << c.text;
    const int lines = static_cast<int>(c.lines.size());
    EXPECT_EQ(img.h, 4 + 20 * lines) << c.text;
    size_t longest = 0;
    for (const auto& l : c.lines) longest = std::max(longest, l.size());
    if (c.text.rfind("Label", 0) == 0)
      EXPECT_EQ(img.w, 616);
    else if (c.text.rfind("Rewind", 0) == 0)
      EXPECT_EQ(img.w, 16 * 37 + 8);
    else
      EXPECT_EQ(img.w, static_cast<int>(16 * longest + 8)) << c.text;
    for (int k = 0; k < lines; ++k) EXPECT_EQ(read_line(img, k, 20), c.lines[k]) << c.text;
    EXPECT_EQ(img.at(0, 0), 0xFF202020u);
  }
  // The longest messages are drawn whole: 150 characters, and 255 in words
  // of 19 that put one word on each line.
  for (const std::string word : {"message", "abcdefghijklmnopqrs"}) {
    std::string text;
    while (text.size() < (word.size() == 7 ? 150u : 255u)) text += word + " ";
    text.resize(word.size() == 7 ? 150 : 255);
    host_osd_push(text.c_str(), 1000);
    const Image img = text_image();
    ASSERT_EQ(img.ok, 1);
    const int lines = (img.h - 4) / 20;
    std::string joined;
    for (int k = 0; k < lines; ++k) joined += (k ? " " : "") + read_line(img, k, 20);
    EXPECT_EQ(joined, text);
    EXPECT_EQ(std::string(host_osd_last_message()), text);
  }
  // A message cut to its 255 bytes is cut before a character, not inside it.
  const std::string dashes = std::string(254, 'a') + "\xE2\x80\x94";
  host_osd_push(dashes.c_str(), 1000);
  EXPECT_EQ(std::string(host_osd_last_message()), std::string(254, 'a'));
}

TEST_F(HostOsd, MessageTimingAndTheStatusLine) {
  host_osd_push("", 10);  // ignored
  host_osd_push(nullptr, 10);
  EXPECT_EQ(text_image().ok, 0);
  host_osd_set_status("Recording");
  EXPECT_EQ(host_osd_message(), nullptr) << "the status line is no message";
  host_osd_push("Hello", 0);  // 0 means 2000 ms
  EXPECT_EQ(read_line(text_image(), 0, 20), "Hello");
  s_now += 1999;
  EXPECT_EQ(read_line(text_image(), 0, 20), "Hello");
  EXPECT_STREQ(host_osd_message(), "Hello");
  s_now += 1;
  // The message has ended, also for a reader that draws nothing: the status
  // line shows again.
  EXPECT_EQ(host_osd_message(), nullptr);
  EXPECT_EQ(read_line(text_image(), 0, 20), "Recording");
  EXPECT_STREQ(host_osd_status(), "Recording");
  host_osd_set_status("");
  EXPECT_EQ(text_image().ok, 0);
  // A negative duration is 2000 ms too, counted across the clock's wrap.
  s_now = 0xFFFFFF00u;
  host_osd_push("Wrap", -5);
  s_now += 1999;
  EXPECT_EQ(text_image().ok, 1);
  s_now += 1;
  EXPECT_EQ(text_image().ok, 0);
}

TEST_F(HostOsd, DiagnosticsJoinTheSourceText) {
  host_osd_set_diagnostics("fps 60.0", std::string(50, 'd').c_str());
  host_osd_push("Saved", 1000);
  Image img = text_image();
  EXPECT_EQ(img.h, 16 * 3 + 8);
  EXPECT_EQ(img.w, 16 * 37 + 8);  // the second line was cut to 37
  EXPECT_EQ(read_line(img, 0, 16), "Saved");
  EXPECT_EQ(read_line(img, 1, 16), "fps 60.0");
  EXPECT_EQ(read_line(img, 2, 16), std::string(37, 'd'));
  host_osd_set_diagnostics("", "only two");
  img = text_image();
  EXPECT_EQ(img.h, 16 * 2 + 8);
  EXPECT_EQ(read_line(img, 1, 16), "only two");
  s_now += 5000;  // the message ends: the diagnostics stay
  img = text_image();
  EXPECT_EQ(img.h, 24);
  EXPECT_EQ(read_line(img, 0, 16), "only two");
}

TEST_F(HostOsd, NeedsPresentUntilTheClearingPresent) {
  EXPECT_EQ(host_osd_needs_present(), 0);
  host_osd_push("Hi", 500);
  EXPECT_EQ(host_osd_needs_present(), 1);
  EXPECT_EQ(host_osd_present_done(), 1);
  s_now += 500;
  // The message is gone, but one more present must erase it.
  EXPECT_EQ(host_osd_needs_present(), 1);
  EXPECT_EQ(host_osd_needs_present(), 1);
  EXPECT_EQ(host_osd_present_done(), 0);
  EXPECT_EQ(host_osd_needs_present(), 0);
  // The same for the badge, the status and the diagnostics.
  for (int kind = 0; kind < 3; ++kind) {
    if (kind == 0) host_osd_set_rec(1);
    if (kind == 1) host_osd_set_status("S");
    if (kind == 2) host_osd_set_diagnostics("D", nullptr);
    EXPECT_EQ(host_osd_needs_present(), 1) << kind;
    if (kind == 0) host_osd_set_rec(0);
    if (kind == 1) host_osd_set_status(nullptr);
    if (kind == 2) host_osd_set_diagnostics(nullptr, nullptr);
    EXPECT_EQ(host_osd_needs_present(), 1) << kind;
    EXPECT_EQ(host_osd_present_done(), 0) << kind;
    EXPECT_EQ(host_osd_needs_present(), 0) << kind;
  }
}

TEST_F(HostOsd, VolumeBar) {
  host_volume_set(95);
  EXPECT_EQ(host_volume_adjust(10), 100);
  EXPECT_EQ(host_volume_get(), 100);
  Image v;
  ASSERT_EQ(host_osd_volume_image(&v.px, &v.w, &v.h), 1);
  ASSERT_EQ(v.w, 32);
  ASSERT_EQ(v.h, 240);
  // Full: the whole inner area is white inside the light frame.
  for (int y = 4; y < 236; ++y)
    for (int x = 4; x < 28; ++x) ASSERT_EQ(v.at(x, y), 0xFFFFFFFFu) << x << "," << y;
  EXPECT_EQ(v.at(0, 0), 0xFFE0E0E0u);
  EXPECT_EQ(v.at(31, 239), 0xFFE0E0E0u);
  EXPECT_EQ(host_volume_adjust(-1000), 0);
  ASSERT_EQ(host_osd_volume_image(&v.px, &v.w, &v.h), 1);
  for (int y = 4; y < 236; ++y) ASSERT_EQ(v.at(10, y), 0xFF202020u) << y;
  // Half: (50 * 232 + 50) / 100 = 116 rows from the bottom.
  host_osd_show_volume(50, 100);
  ASSERT_EQ(host_osd_volume_image(&v.px, &v.w, &v.h), 1);
  EXPECT_EQ(v.at(10, 235 - 115), 0xFFFFFFFFu);
  EXPECT_EQ(v.at(10, 235 - 116), 0xFF202020u);
  s_now += 100;
  EXPECT_EQ(host_osd_volume_image(&v.px, &v.w, &v.h), 0);
  EXPECT_EQ(v.px, nullptr);
  host_volume_set(250);
  EXPECT_EQ(host_volume_get(), 100);
}

TEST_F(HostOsd, RecBadge) {
  Image r;
  EXPECT_EQ(host_osd_rec_image(&r.px, &r.w, &r.h), 0);
  host_osd_set_rec(1);
  ASSERT_EQ(host_osd_rec_image(&r.px, &r.w, &r.h), 1);
  EXPECT_EQ(r.w, 72);
  EXPECT_EQ(r.h, 16);
  EXPECT_EQ(r.at(8, 8), 0xFFE8262Au);    // the disc's centre
  EXPECT_EQ(r.at(0, 0), 0u);             // its corner lies outside
  EXPECT_EQ(r.at(20, 8), 0u);            // the gap before the text
  int red = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 24; x < 72; ++x) red += r.at(x, y) == 0xFFE8262Au;
  EXPECT_GT(red, 100);  // "REC"
}

// Another thread fetching the images while the main thread rebuilds them
// only ever sees finished images.
TEST_F(HostOsd, OtherThreadsFetchFinishedImages) {
  const std::string a = "Short", b = "A rather longer message";
  host_osd_push(a.c_str(), 100000);
  ASSERT_EQ(text_image().ok, 1);
  std::atomic<bool> stop{false};
  std::atomic<int> fetched{0}, bad{0};
  std::thread render([&] {
    while (!stop) {
      Image img;
      img.ok = host_osd_image(&img.px, &img.w, &img.h);
      if (!img.ok) continue;
      const std::string text = read_line(img, 0, 20);
      const bool whole = (img.w == 16 * 5 + 8 && text == a) || (img.w == 16 * 23 + 8 && text == b);
      if (!whole) ++bad;
      ++fetched;
    }
  });
  for (int i = 0; i < 2000 || (fetched < 200 && i < 2000000); ++i) {
    host_osd_push((i & 1 ? a : b).c_str(), 100000);
    text_image();
  }
  stop = true;
  render.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(fetched, 0);
}

// Drawn through SDL into a real window: at 1920 x 1080 the overlays are
// twice their size with a 16-pixel margin.
TEST_F(HostOsd, DrawnWithTheSdlRendererAtTwiceTheSize) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (make test runs one)";
  ASSERT_TRUE(psx_sdl_init_video());
  PsxSdlWindow* window = psx_sdl_create_window("osd", 960, 540, 0);
  ASSERT_NE(window, nullptr) << psx_sdl_error();
  PsxSdlRenderer* renderer = psx_sdl_create_renderer(window);
  ASSERT_NE(renderer, nullptr) << psx_sdl_error();
  // A logical canvas of 1920 x 1080 over a 960 x 540 window: drawn at half.
  ASSERT_TRUE(psx_sdl_set_render_logical_letterbox(renderer, 1920, 1080));
  host_osd_push("Hi", 10000);
  host_volume_adjust(0);
  host_osd_set_rec(1);
  psx_sdl_render_clear_black(renderer);
  host_osd_draw_sdl(renderer);
  std::vector<uint32_t> px;
  int w = 0, h = 0;
  ASSERT_TRUE(psx_sdl_render_read_pixels(renderer, &px, &w, &h));
  ASSERT_EQ(w, 960);
  ASSERT_EQ(h, 540);
  auto at = [&](int lx, int ly) { return px[(ly / 2) * w + lx / 2] & 0xFFFFFFu; };
  // Text: 40 x 24 at S 2 from (16, 16), so logical 16..95 by 16..63.
  EXPECT_EQ(at(18, 18), 0x202020u);
  EXPECT_EQ(at(92, 60), 0x202020u);
  EXPECT_EQ(at(12, 18), 0u);
  EXPECT_EQ(at(98, 18), 0u);
  EXPECT_EQ(at(18, 66), 0u);
  // Volume bar: 64 x 480 at x 1920 - 64 - 16, centred: y 300..779.
  EXPECT_EQ(at(1842, 302), 0xE0E0E0u);
  EXPECT_EQ(at(1836, 302), 0u);
  EXPECT_EQ(at(1842, 296), 0u);
  EXPECT_EQ(at(1860, 500), 0xFFFFFFu);
  // REC: 144 x 32 at the top right, x 1760..1903, y 16..47.
  EXPECT_EQ(at(1776, 32), 0xE8262Au);
  EXPECT_EQ(at(1756, 32), 0u);
  psx_sdl_destroy_renderer(renderer);
  psx_sdl_destroy_window(window);
}

}  // namespace

// Frame generation's bookkeeping at real presents, its holds and its
// statistics document (no context: none of it draws).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "render/gl/fg_capture.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_renderer.h"

namespace glr {
// What counts down on the clock: a hold, the breaker and the ceiling (the
// last two start again when their init flags are clear).
extern std::atomic<uint64_t> s_fg_hold_until;
extern int s_fg_brk_init, s_fg_ceil_init;
}  // namespace glr

using namespace glr;

namespace {

void feed(int type, const std::vector<uint32_t>& w) {
  fg_capture_record(type, 0, w.data(), static_cast<uint32_t>(w.size() * 4));
}

// A present record of the displayed area (13 header words, then x, y, w, h).
void present(int x, int y, int w, int h) {
  std::vector<uint32_t> p(22, 0);
  p[13] = static_cast<uint32_t>(x);
  p[14] = static_cast<uint32_t>(y);
  p[15] = static_cast<uint32_t>(w);
  p[16] = static_cast<uint32_t>(h);
  fg_present_note(31, p.data(), static_cast<uint32_t>(p.size() * 4), false);
}

void draw_frame(int y, int h) {
  s_area_x1 = 0;
  s_area_y1 = y;
  s_area_x2 = 319;
  s_area_y2 = y + h - 1;
  feed(7, {0, static_cast<uint32_t>(y), 320, static_cast<uint32_t>(h), 0});
  feed(9, {10, static_cast<uint32_t>(y + 10), 50, static_cast<uint32_t>(y + 10), 10,
           static_cast<uint32_t>(y + 40), 1});
}

std::string run_jq(const std::string& json, const char* filter) {
  char path[] = "/tmp/fg_driver_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp";
  FILE* f = fdopen(fd, "w");
  std::fputs(json.c_str(), f);
  std::fclose(f);
  const std::string cmd = std::string("jq -e -r '") + filter + "' " + path + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) out += line;
    if (pclose(p) != 0) out = "jq failed: " + out;
  }
  std::remove(path);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string document() {
  std::vector<char> buf(8192);
  const int n = gl_renderer_frame_gen_json(buf.data(), static_cast<int>(buf.size()));
  return "{" + std::string(buf.data(), static_cast<size_t>(n)) + "}";
}

class FgDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    s_fg_on = 1;
    s_fg_cur = 2;
    s_fg_newer = 1;
    s_fg_older = 0;
    s_fg_nbuf = 0;
    g_wide_w = g_wide_off = 0;
    s_out_scale = 1;
    s_fg_fit = FgFit{};  // no camera fit yet, whatever earlier tests planned
    s_fg_last_gen_ns = 0;  // nothing generated lately
    // Not forced: a window test that enabled generation with
    // PSX_FRAME_GEN_FORCE set leaves the switch as it read it.
    s_fg_force = 0;
    // Nothing left counting down by an earlier test (a hold, an open
    // breaker, a lowered ceiling): the document would change as it ran.
    s_fg_hold_until.store(0);
    s_fg_brk_init = 0;
    s_fg_ceil_init = 0;
    fg_invalidate();
  }
  void TearDown() override {
    s_fg_on = 0;
    gl_renderer_set_frame_generation_method(0);
  }
};

TEST_F(FgDriver, ADisplaySizeChangeIsWhyNothingIsPlanned) {
  // Two display buffers drawn and shown in turn. A frame drawn before its
  // buffer was known makes no list: the first whole lists are the third and
  // the fourth frame.
  draw_frame(0, 240);
  present(0, 0, 320, 240);
  draw_frame(240, 240);
  present(0, 240, 320, 240);
  draw_frame(0, 240);
  present(0, 0, 320, 240);
  EXPECT_STREQ(s_fg_noplan_why, "older list invalid");
  draw_frame(240, 240);
  present(0, 240, 320, 240);
  EXPECT_STREQ(s_fg_noplan_why, "") << "two lists of one size: nothing stands in the way";
  draw_frame(0, 224);
  present(0, 0, 320, 224);
  EXPECT_STREQ(s_fg_noplan_why, "display size changed 320x240@0,240 -> 320x224@0,0");
  EXPECT_EQ(s_fg_last_n, 0);
  // The same buffer shown again is no new frame: nothing is planned from it.
  const uint64_t dups = s_fg_dups;
  s_fg_noplan_why[0] = '\0';
  draw_frame(0, 224);
  present(0, 0, 320, 224);
  EXPECT_EQ(s_fg_dups, dups + 1);
  EXPECT_STREQ(s_fg_noplan_why, "");
  // A list shown from another buffer is not the newer frame of this one.
  const int32_t other[4] = {0, 480, 320, 224};
  fg_buffers_note(other);
  present(0, 480, 320, 224);
  EXPECT_STREQ(s_fg_noplan_why, "newer list is another buffer");
}

TEST_F(FgDriver, HoldsFollowTheKindAndMethod) {
  if (std::system("jq --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no jq";
  gl_renderer_set_frame_generation_method(1);
  gl_renderer_frame_gen_hold(1, 5.0);  // over budget: ignored with reprojection
  EXPECT_EQ(run_jq(document(), ".held_s"), "0");
  gl_renderer_frame_gen_hold(0, 0.25);  // stepped down: at most 0.05 s with reprojection
  const double held = std::atof(run_jq(document(), ".held_s").c_str());
  EXPECT_LE(held, 0.05);
  gl_renderer_set_frame_generation_method(0);
  gl_renderer_frame_gen_hold(0, 0.0);  // no length: 0.1 s
  const double again = std::atof(run_jq(document(), ".held_s").c_str());
  EXPECT_GT(again, 0.05);
  EXPECT_LE(again, 0.1);
  // Off, nothing is held.
  s_fg_on = 0;
  gl_renderer_frame_gen_hold(0, 9.0);
  s_fg_on = 1;
  EXPECT_LE(std::atof(run_jq(document(), ".held_s").c_str()), 0.1);
  EXPECT_EQ(gl_renderer_frame_gen_real_share(), 1.0) << "no render thread: all of it is the real frames'";
}

TEST_F(FgDriver, ALateGuestFrameIsIgnoredWhileNothingIsGenerated) {
  if (std::system("jq --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no jq";
  gl_renderer_frame_gen_configure(120.0, 100.0);  // 10 ms frames, late after 20 ms more
  fg_boundary_note();
  present(0, 0, 320, 240);  // takes whatever the first note said
  // Both counters are the process's: an earlier test may have tripped on a
  // late guest while it generated frames.
  const long before = std::atol(run_jq(document(), ".ignored_late").c_str());
  const std::string trips = run_jq(document(), ".trips_late");
  ASSERT_FALSE(trips.empty());
  ASSERT_EQ(trips.find_first_not_of("0123456789"), std::string::npos) << trips;
  struct timespec ts = {0, 80 * 1000 * 1000};
  nanosleep(&ts, nullptr);
  fg_boundary_note();  // 80 ms after the last: late
  present(0, 240, 320, 240);
  EXPECT_EQ(std::atol(run_jq(document(), ".ignored_late").c_str()), before + 1);
  EXPECT_EQ(run_jq(document(), ".trips_late"), trips);
  gl_renderer_frame_gen_configure(120.0, 59.94);
}

TEST_F(FgDriver, StatisticsAreOneJsonObjectWithItsTextsEscaped) {
  if (std::system("jq --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no jq";
  const uint64_t flips = s_fg_flips;
  present(0, 0, 320, 240);
  present(0, 240, 320, 240);
  const char* nasty = "say \"no\"\\ then\nstop";
  const char* kept = s_fg_reject_why;
  s_fg_reject_why = nasty;
  const std::string doc = document();
  s_fg_reject_why = kept;
  EXPECT_EQ(run_jq(doc, "(keys_unsorted|length), .enabled, .cam_angle_deg, (.np|length), (.rp_ms|length)"),
            "65\n1\n0\n4\n3");
  EXPECT_EQ(run_jq(doc, ".flips"), std::to_string(flips + 2));
  EXPECT_EQ(run_jq(doc, ".reject_why == \"say \\\"no\\\"\\\\ then\\nstop\""), "true");
  EXPECT_EQ(run_jq(doc, "keys_unsorted[0:3] == [\"enabled\",\"active\",\"forced\"] and keys_unsorted[-1] == "
                        "\"end_phase\""),
            "true");
}

TEST_F(FgDriver, AShortBufferGetsWholeMembersAndTheirLength) {
  std::vector<char> full(8192);
  const int n = gl_renderer_frame_gen_json(full.data(), static_cast<int>(full.size()));
  ASSERT_GT(n, 100);
  ASSERT_EQ(static_cast<size_t>(n), std::strlen(full.data()));
  for (int size = 1; size <= n + 1; size += 7) {
    std::vector<char> buf(static_cast<size_t>(size) + 16, 'x');
    const int got = gl_renderer_frame_gen_json(buf.data(), size);
    ASSERT_GE(got, 0);
    ASSERT_LT(got, size) << "never past the buffer";
    EXPECT_EQ(static_cast<size_t>(got), std::strlen(buf.data()));
    EXPECT_EQ(buf[static_cast<size_t>(size)], 'x');
    EXPECT_EQ(std::strncmp(buf.data(), full.data(), static_cast<size_t>(got)), 0);
    // It stops where a member ends.
    if (got > 0 && got < n) EXPECT_EQ(full[static_cast<size_t>(got)], ',') << size;
  }
  EXPECT_EQ(gl_renderer_frame_gen_json(nullptr, 10), 0);
  // Off, the document still says so (and everything it counted).
  s_fg_on = 0;
  EXPECT_GT(gl_renderer_frame_gen_json(full.data(), static_cast<int>(full.size())), 100);
  EXPECT_EQ(std::strncmp(full.data(), "\"enabled\":0,\"active\":0,", 23), 0) << full.data();
  EXPECT_EQ(gl_renderer_frame_gen_json(full.data(), 0), 0);
}

}  // namespace

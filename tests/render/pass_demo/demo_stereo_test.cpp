// Stereo pairs and a 2x2 grid of the demo's frame on OpenGL (llvmpipe), each
// eye or view drawn by re-running the demo's scene routine inside a verified
// render pass: both sets are published, the eyes show parallax, the pictures
// equal their goldens, and the guest sees nothing (RAM, 1x VRAM and cycles
// as before, at frame 600 and at the end). The debug server's statistics
// report the real pairs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/png_stored.h"
#include "debug/commands/debug_commands.h"
#include "debug/debug_server.h"
#include "demo_stereo.h"
#include "render/gl/gl_internal.h"
#include "render/gl/gl_pass.h"
#include "render/gl/gl_renderer.h"
#include "render/pass/render_stereo.h"
#include "render/pass/render_transaction.h"
#include "sdl/psx_sdl.h"

namespace {

// The front set's view as RGB rows top-down (the eye textures hold VRAM
// rows bottom-up in GL terms, i.e. the picture's top first).
std::vector<uint8_t> read_view(int view, int* w, int* h) {
  uint32_t fbo = 0, tex = 0;
  if (!glr::stereo_front_view(view, &fbo, &tex, w, h)) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(*w) * *h * 3);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, *w, *h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return rgb;
}

// The front set's views laid out `cols` across (view 0 top left) as one
// picture.
std::vector<uint8_t> layout(int views, int cols, int* out_w, int* out_h) {
  int w = 0, h = 0;
  std::vector<std::vector<uint8_t>> v;
  for (int i = 0; i < views; ++i) v.push_back(read_view(i, &w, &h));
  const int rows = (views + cols - 1) / cols;
  *out_w = w * cols;
  *out_h = h * rows;
  std::vector<uint8_t> all(static_cast<size_t>(*out_w) * *out_h * 3);
  for (int i = 0; i < views; ++i)
    for (int r = 0; r < h; ++r)
      std::copy_n(&v[i][static_cast<size_t>(r) * w * 3], w * 3,
                  &all[((static_cast<size_t>(i / cols) * h + r) * *out_w + static_cast<size_t>(i % cols) * w) * 3]);
  return all;
}

// Equal to the golden (ImageMagick's compare -metric AE 0); with
// KESTRALON_UPDATE_GOLDEN=1 the golden is written instead.
void expect_golden(const std::vector<uint8_t>& rgb, int w, int h, const std::string& name) {
  const std::string golden = std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/render/pass_demo/golden/" + name;
  const std::string got = ::testing::TempDir() + "/" + name;
  std::string png;
  ASSERT_EQ(png_encode_rgb(rgb.data(), w, h, &png), 1);
  const char* update = std::getenv("KESTRALON_UPDATE_GOLDEN");
  const std::string out = update && update[0] == '1' ? golden : got;
  std::ofstream(out, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
  if (out == golden) return;
  const std::string cmd = "compare -metric AE '" + got + "' '" + golden + "' null: 2>" + got + ".ae";
  const int rc = std::system(cmd.c_str());
  std::ifstream ae(got + ".ae");
  std::string pixels;
  std::getline(ae, pixels);
  EXPECT_EQ(rc, 0) << name << ": " << pixels << " pixels differ (" << got << ")";
}

}  // namespace

class DemoStereo : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    // Every pair is drawn: which frames a time budget sheds would depend on
    // the machine's speed, and the pictures must not.
    setenv("PSX_STEREO_SHED", "0", 1);
    if (!psx_sdl_init_video()) GTEST_SKIP() << "no X server";
    psx_sdl_gl_set_core_attributes(3, 3, true, 8);
    window_ = psx_sdl_create_window("demo stereo", 640, 480, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
    if (!window_) GTEST_SKIP() << "no OpenGL window";
  }
  void TearDown() override {
    if (window_) {
      gl_renderer_shutdown();
      psx_sdl_destroy_window(window_);
    }
  }
  std::string run(demo_stereo::Driver driver, int seconds = 20, double drive_from = 18.0, uint64_t view_at = 0) {
    demo_stereo::Run r;
    r.seconds = seconds;
    r.drive_from_seconds = drive_from;
    r.driver = driver;
    r.window = window_;
    r.view_at_frame = view_at;
    return demo_stereo::run_demo(r);
  }
  void expect_clean_passes() {
    RenderStereoStats st{};
    render_stereo_get_stats(&st);
    EXPECT_EQ(st.failed, 0u) << demo_stereo::failure_text();
    EXPECT_GT(st.pairs, 50u);
    EXPECT_EQ(demo_stereo::sets_published(), demo_stereo::sets_tried()) << demo_stereo::failure_text();
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    EXPECT_EQ(d.valid, 1) << d.mode << " " << d.view_w;
    RenderPassStats ps{};
    render_pass_get_stats(&ps);
    EXPECT_GT(ps.verify_checks, 0u);
    EXPECT_EQ(ps.verify_mismatch, 0u);
    EXPECT_EQ(ps.vram_leaks, 0u);
  }
  PsxSdlWindow* window_ = nullptr;
};

// Both eyes of the last pair: parallax, and the pair equals its golden.
TEST_F(DemoStereo, EyesSideBySideWithParallax) {
  ASSERT_EQ(run(demo_stereo::Driver::kStereo), "");
  expect_clean_passes();
  int w = 0, h = 0;
  const std::vector<uint8_t> left = read_view(0, &w, &h), right = read_view(1, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  EXPECT_NE(left, right) << "the eyes show parallax";
  int pw = 0, ph = 0;
  const std::vector<uint8_t> pair = layout(2, 2, &pw, &ph);
  EXPECT_EQ(pw, 640);
  expect_golden(pair, pw, ph, "demo_stereo_pair.png");

  // The debug server's view of the same pairs.
  debug_commands_install(nullptr);
  const auto ask = [](const std::string& line) {
    const std::string reply = debug_server_run_request(line.data(), line.size());
    return nlohmann::json::parse(reply, nullptr, false);
  };
  const nlohmann::json st = ask(R"({"cmd":"stereo_stats","id":1})");
  ASSERT_TRUE(st.is_object() && st.value("ok", false)) << st.dump();
  EXPECT_EQ(st["failed"], 0);
  EXPECT_GT(st["pairs"].get<uint64_t>(), 50u);
  EXPECT_GT(st["last_pair_id"].get<uint64_t>(), 0u);
  EXPECT_EQ(st["eye_view"], nlohmann::json::parse("[[-30,0,0],[30,0,0]]"));
  // Verified eyes start from one machine state.
  EXPECT_EQ(st["eye_hashes"][0], st["eye_hashes"][1]);
  EXPECT_NE(st["eye_hashes"][0], "0000000000000000");
  const nlohmann::json& pub = st["published"];
  EXPECT_EQ(pub["valid"], 1) << pub.dump();
  EXPECT_EQ(pub["width"], 320);
  EXPECT_EQ(pub["height"], 240);
  EXPECT_EQ(pub["mode"], 1);
  const nlohmann::json ps = ask(R"({"cmd":"render_pass_stats","id":2})");
  ASSERT_TRUE(ps.is_object() && ps.value("ok", false)) << ps.dump();
  EXPECT_GT(ps["verify_checks"].get<uint64_t>(), 0u);
  EXPECT_EQ(ps["verify_mismatch"], 0);
  EXPECT_EQ(ps["vram_leaks"], 0);
  EXPECT_EQ(ps["last_failure"], nullptr);
}

TEST_F(DemoStereo, GridOfFourViews) {
  ASSERT_EQ(run(demo_stereo::Driver::kGrid), "");
  expect_clean_passes();
  int pw = 0, ph = 0;
  const std::vector<uint8_t> grid = layout(4, 2, &pw, &ph);
  EXPECT_EQ(pw, 640);
  EXPECT_EQ(ph, 480);
  expect_golden(grid, pw, ph, "demo_local_grid.png");
}

// The guest sees nothing: RAM, the 1x VRAM and the cycle count at frame 600
// (pairs drawn from about frame 360 on) and at the end of the run equal a
// run without the driver.
TEST_F(DemoStereo, TheGuestSeesNothing) {
  ASSERT_EQ(run(demo_stereo::Driver::kOff, 12, 6.0, 600), "");
  EXPECT_EQ(demo_stereo::sets_tried(), 0u);
  const demo_stereo::GuestView off600 = demo_stereo::frame_view(), off = demo_stereo::guest_view();
  gl_renderer_shutdown();
  ASSERT_EQ(run(demo_stereo::Driver::kStereo, 12, 6.0, 600), "");
  EXPECT_GT(demo_stereo::sets_published(), 200u);
  const demo_stereo::GuestView on600 = demo_stereo::frame_view(), on = demo_stereo::guest_view();
  EXPECT_NE(off600.cycles, 0u) << "frame 600 was reached";
  EXPECT_EQ(on600.ram_hash, off600.ram_hash);
  EXPECT_EQ(on600.vram_hash, off600.vram_hash);
  EXPECT_EQ(on600.cycles, off600.cycles);
  EXPECT_EQ(on.ram_hash, off.ram_hash);
  EXPECT_EQ(on.vram_hash, off.vram_hash);
  EXPECT_EQ(on.cycles, off.cycles);
}

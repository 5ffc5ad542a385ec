// The GTE's projection hooks: field-of-view scale, widescreen squeeze and
// dome expansion, the render pose's view offset, and the fov_scale reader.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/guest_trace.h"
#include "exec/exec_sites.h"
#include "exec/gte.h"
#include "exec/pgxp.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_state.h"
#include "exec_fixture.h"

namespace exec_test {
namespace {

constexpr uint32_t RTPS = 0x01;
constexpr uint32_t kSf = 1u << 19;

class GteProjection : public ExecFixture {
 protected:
  void TearDown() override {
    gte_set_fov_scale(1, 1);
    gte_set_display_aspect(4, 3);
    gte_ws_set_dome_expand(0, 1, 1);
    gte_ws_set_suppress(0);
    gte_render_pose_set(&kNoPose);
    pgxp_set_enabled(0);
    ws_state_reset();
    ExecFixture::TearDown();
  }
  void wd(uint8_t r, uint32_t v) { gte_write_data(&cpu, r, v); }
  void wc(uint8_t r, uint32_t v) { gte_write_ctrl(&cpu, r, v); }
  // Identity camera, translation (0, 0, tz), H, offsets 0; projects (vx, 0, 0).
  uint32_t project(int16_t vx, int32_t tz, uint32_t h) {
    wc(0, 0x1000);
    wc(1, 0);
    wc(2, 0x1000);
    wc(3, 0);
    wc(4, 0x1000);
    wc(5, 0);
    wc(6, 0);
    wc(7, static_cast<uint32_t>(tz));
    wc(24, 0);
    wc(25, 0);
    wc(26, h);
    wd(0, static_cast<uint16_t>(vx));
    wd(1, 0);
    gte_execute(&cpu, RTPS | kSf);
    return gte_read_data(&cpu, 14);
  }
  static constexpr PsxRenderPose kNoPose{};
};

TEST_F(GteProjection, RatiosFromTheirSetters) {
  struct Case {
    int num, den, want_num, want_den;
  } aspects[] = {{16, 9, 3, 4}, {4, 3, 1, 1}, {0, 9, 1, 1}, {-16, 9, 1, 1}};
  for (const Case& c : aspects) {
    gte_set_display_aspect(c.num, c.den);
    int n = 0, d = 0;
    gte_get_display_ratio(&n, &d);
    EXPECT_EQ(n, c.want_num) << c.num << ":" << c.den;
    EXPECT_EQ(d, c.want_den) << c.num << ":" << c.den;
  }
  Case domes[] = {{16, 9, 48, 36}, {4, 3, 1, 1}};
  for (const Case& c : domes) {
    gte_ws_set_dome_expand(1, c.num, c.den);
    int n = 0, d = 0;
    gte_ws_get_dome_ratio(&n, &d);
    EXPECT_EQ(n, c.want_num);
    EXPECT_EQ(d, c.want_den);
  }
}

TEST_F(GteProjection, FieldOfViewScalesTheProjectionDistance) {
  gte_set_fov_scale(1000, 1250);
  EXPECT_EQ(gte_effective_h(0x200), 0x199u);
  EXPECT_EQ(gte_effective_h(0), 0u);
  // A scaled RTPS projects as an unscaled one with H' does.
  const uint32_t scaled = project(300, 1000, 0x200);
  gte_set_fov_scale(1, 1);
  EXPECT_EQ(project(300, 1000, 0x199), scaled);
  EXPECT_NE(project(300, 1000, 0x200), scaled);
  // H = 0: the quotient of every vertex is 0.
  gte_set_fov_scale(1000, 1250);
  EXPECT_EQ(project(300, 1000, 0) & 0xFFFFu, 0u);

  // While netplay is active the scale is ignored, and that is said once.
  static const PsxNetplayLink* previous = nullptr;
  previous = g_psx_links.netplay;
  static PsxNetplayLink active = *previous;
  active.psx_netplay_active = [] { return 1; };
  active.session_attached = nullptr;
  psx_link_install_netplay(&active);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gte_effective_h(0x200), 0x200u);
  EXPECT_EQ(gte_effective_h(0x200), 0x200u);
  const std::string err = testing::internal::GetCapturedStderr();
  psx_link_install_netplay(previous);
  const std::string line = "kestralon: fov_scale ignored while netplay is active\n";
  EXPECT_LE(err.size(), line.size());  // once per process: said here or never again
  if (!err.empty()) {
    EXPECT_EQ(err, line);
  }
}

TEST_F(GteProjection, NativeFramesAreNeverScaled) {
  // Widescreen on at 16:9 but no game scene seen yet: the frame is native
  // 4:3, so the squeeze and the dome leave projected X alone and sample no
  // depth.
  gpu_ws_configure(16, 9, 0, 0, 1);
  ASSERT_NE(gpu_ws_present_native_43(), 0);
  gte_set_display_aspect(16, 9);
  gte_ws_set_dome_expand(1, 16, 9);
  const int16_t vx = 400;
  const auto sx = [&] { return static_cast<int16_t>(project(vx, 900, 900) & 0xFFFFu); };
  const int16_t native = sx();
  EXPECT_NEAR(native, 400, 1);
  gte_ws_set_suppress(1);
  EXPECT_EQ(sx(), native);
  int mn = -1, mx = -1, n = -1, far = -1;
  gte_ws_get_sz_stats(&mn, &mx, &n, &far);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(mn, 0);
}

// A wide frame at 16:9 (the widescreen ratio 3:4, the dome 48:36): near
// vertices are squeezed; far ones (SZ3 at or beyond the threshold, 900) are
// squeezed too unless far suppression is on, which hands them to the dome
// (or leaves them alone with the dome off); a projection from a dome call
// site takes the dome whatever the suppression. PGXP's precise position and
// its projection record follow the ratio actually applied, not the native
// projection.
TEST_F(GteProjection, WideFramesSqueezeAndFarVerticesFollowTheDome) {
  gpu_ws_configure(16, 9, 0, 0, 1);
  gpu_ws_set_gte_game_mode(1);
  psx_ws_note_gte_project(512);  // a 3D scene this frame
  ASSERT_EQ(gpu_ws_present_native_43(), 0);
  gte_set_display_aspect(16, 9);
  pgxp_set_enabled(1);
  pgxp_set_projection_tracking(1);
  constexpr uint32_t kDomeCall = 0x80012340u;  // a call site's JAL
  const uint32_t dome_sites[] = {kDomeCall};
  gte_ws_configure_dome_sites(dome_sites, 1);
  // project(400, z, z) lands at X = 400 unscaled for every depth z.
  struct Case {
    const char* what;
    int suppress, dome, depth;
    bool from_dome_site;
    double ratio;  // expected scale of X
    int sampled;   // depth statistics samples
  } cases[] = {
      {"near, no suppression", 0, 1, 600, false, 0.75, 0},
      {"far, no suppression: squeezed", 0, 1, 900, false, 0.75, 0},
      {"near, suppression: squeezed", 1, 1, 600, false, 0.75, 1},
      {"far, suppression, dome on: the dome", 1, 1, 900, false, 48.0 / 36.0, 2},
      {"far, suppression, dome off: unscaled", 1, 0, 900, false, 1.0, 1},
      {"near at a dome site: unscaled", 0, 1, 600, true, 1.0, 1},
      {"far at a dome site: the dome", 0, 1, 1200, true, 48.0 / 36.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gte_ws_set_suppress(c.suppress);
    gte_ws_set_dome_expand(c.dome, 16, 9);
    cpu.gpr[31] = c.from_dome_site ? kDomeCall + 8 : 0x80010000u;
    int mn = 0, mx = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);  // reading resets them
    const uint32_t word = project(400, c.depth, static_cast<uint32_t>(c.depth));
    const double want = 400.0 * c.ratio;
    EXPECT_NEAR(static_cast<int16_t>(word & 0xFFFFu), want, 1.0);
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ(n, c.sampled);
    int32_t px = 0, py = 0;
    ASSERT_EQ(pgxp_get_gte_sxy(2, &px, &py), 1);
    EXPECT_NEAR(px / 65536.0, want, 0.05);
    float rec[4] = {};
    ASSERT_NE(pgxp_get_gte_projection(2, word, rec), 0);
    EXPECT_FLOAT_EQ(rec[2], static_cast<float>(c.depth));
    EXPECT_NEAR(rec[0] / rec[2], want, 0.05);
  }
  gte_ws_configure_dome_sites(nullptr, 0);
  pgxp_set_projection_tracking(0);
}

TEST_F(GteProjection, IdentityPoseAddsItsViewToTheTranslation) {
  PsxRenderPose pose{};
  pose.size = sizeof pose;
  for (int i = 0; i < 3; ++i) pose.rotation[i][i] = 4096;
  pose.view[2] = 100;
  gte_render_pose_set(&pose);
  project(0, 1000, 300);
  EXPECT_EQ(gte_read_data(&cpu, 19), 1100u);  // SZ3
  int32_t view[3] = {};
  gte_render_view_get(view);
  EXPECT_EQ(view[2], 100);
  gte_render_view_set(0, 0, 0);
  project(0, 1000, 300);
  EXPECT_EQ(gte_read_data(&cpu, 19), 1000u);
}

// The FNV-1a 32 of a source address and a vertex (0 components as 1).
uint32_t source_hash(uint32_t source, int16_t x, int16_t y, int16_t z) {
  uint32_t h = 0x811C9DC5u;
  const uint32_t words[4] = {source, static_cast<uint16_t>(x) ? static_cast<uint16_t>(x) : 1u,
                             static_cast<uint16_t>(y) ? static_cast<uint16_t>(y) : 1u,
                             static_cast<uint16_t>(z) ? static_cast<uint16_t>(z) : 1u};
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) h = (h ^ ((w >> (8 * b)) & 0xFF)) * 0x01000193u;
  return h;
}

// With the frame-generation table on, a projection notes which guest
// vertex (the issuing code's return address and V) landed on its screen
// point, with its camera position and projection distance.
TEST_F(GteProjection, FrameGenerationSourcesNoteEachProjectedVertex) {
  uint32_t out[2][6];
  cpu.gpr[31] = 0x80012345u;
  project(0, 1000, 300);
  EXPECT_EQ(gte_fg_source_lookup(0, out), 0) << "off: nothing noted";
  gte_fg_source_set(1);
  ASSERT_EQ(gte_fg_source_enabled(), 1);
  project(0, 1000, 300);
  ASSERT_EQ(gte_fg_source_lookup(gte_read_data(&cpu, 14), out), 1);
  EXPECT_EQ(out[0][0], source_hash(0x00012345u, 0, 0, 0));
  EXPECT_EQ(out[0][1], 0x00012345u);
  EXPECT_EQ(out[0][2], 0u);
  EXPECT_EQ(out[0][3], 0u);
  EXPECT_EQ(out[0][4], 1000u);
  EXPECT_EQ(out[0][5], 300u);
  gte_fg_source_set(0);
  EXPECT_EQ(gte_fg_source_enabled(), 0);
  EXPECT_EQ(gte_fg_source_lookup(gte_read_data(&cpu, 14), out), 0);
}

// One screen point: two vertices more than 2 units apart are both kept, a
// third makes the point ambiguous; a near vertex with a smaller hash takes
// its note's place; notes older than four frames are gone.
TEST_F(GteProjection, FrameGenerationSourcesPerScreenPoint) {
  gte_fg_source_set(1);
  const int32_t none[3] = {0, 0, 0};
  const int16_t identity[3][3] = {{4096, 0, 0}, {0, 4096, 0}, {0, 0, 4096}};
  const uint32_t word = (static_cast<uint32_t>(static_cast<uint16_t>(-20)) << 16) | 30u;  // (30, -20)
  const auto note = [&](uint32_t src, int16_t x, int16_t y, int16_t z) {
    const int16_t v[3] = {x, y, z};
    gte_fg_source_note(word, src, v, none, identity, 256);
  };
  uint32_t out[2][6];
  s_frame_count = 100;
  note(0x100, 10, 10, 500);
  note(0x200, 10, 13, 500);  // 3 units away: a second note
  ASSERT_EQ(gte_fg_source_lookup(word, out), 2);
  EXPECT_EQ(out[0][1], 0x100u);
  EXPECT_EQ(out[1][1], 0x200u);
  // Within 2 units of the first: replaces it only with a smaller hash.
  const uint32_t h1 = source_hash(0x100, 10, 10, 500), h3 = source_hash(0x300, 11, 10, 500);
  note(0x300, 11, 10, 500);
  ASSERT_EQ(gte_fg_source_lookup(word, out), 2);
  EXPECT_EQ(out[0][1], h3 < h1 ? 0x300u : 0x100u);
  // A third place: ambiguous.
  note(0x400, 40, 10, 500);
  EXPECT_EQ(gte_fg_source_lookup(word, out), 0);
  // A new frame starts the point afresh; it is kept for four frames.
  s_frame_count = 101;
  note(0x500, 1, 2, 300);
  s_frame_count = 105;
  ASSERT_EQ(gte_fg_source_lookup(word, out), 1);
  EXPECT_EQ(out[0][1], 0x500u);
  EXPECT_EQ(out[0][4], 300u);
  s_frame_count = 106;
  EXPECT_EQ(gte_fg_source_lookup(word, out), 0);
  // Outside the screen range.
  EXPECT_EQ(gte_fg_source_lookup(1024u, out), 0);
  gte_fg_source_set(0);
  s_frame_count = 0;
}

TEST_F(GteProjection, FovScaleReader) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kestralon_fov_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* text;
    double want;
    const char* message;
  } cases[] = {
      {"[video]\nfov_scale = 1.25\n", 1.25, ""},
      {"[video]\nfov_scale = 2\n", 2.0, ""},
      {"[game]\nname = \"x\"\n", 1.0, ""},
      {"[video]\nfov_scale = 8.5\n",
       1.0, "kestralon: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"},
      {"[video]\nfov_scale = \"wide\"\n",
       1.0, "kestralon: [video] fov_scale ignored (must be a number); using 1.0 (faithful)\n"},
      {"[video]\nfov_scale = nan\n",
       1.0, "kestralon: [video] fov_scale ignored (must be > 0 and <= 8); using 1.0 (faithful)\n"},
  };
  const std::filesystem::path file = dir / "game.toml";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(file) << c.text;
    testing::internal::CaptureStderr();
    EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(file.c_str()), c.want);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // A game without a configuration file keeps the faithful projection.
  testing::internal::CaptureStderr();
  EXPECT_DOUBLE_EQ(psx_projection_scale_load_config((dir / "missing.toml").c_str()), 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A folder is refused with its reason.
  testing::internal::CaptureStderr();
  EXPECT_DOUBLE_EQ(psx_projection_scale_load_config(dir.c_str()), 1.0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("fov_scale ignored ("), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace exec_test

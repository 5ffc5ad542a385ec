// The VR facade without a back end, and the pose maths behind it.
#include <gtest/gtest.h>

#include <cstdlib>

#include <cmath>
#include <cstring>

#include "support/fresh_process.h"
#include "widescreen/vr_facade.h"
#include "widescreen/vr_pose.h"

namespace {

// Quaternions are in x, y, z, w order, so the identity has its 1 last.
const double kIdentity[4] = {0, 0, 0, 1};
const double kOrigin[3] = {0, 0, 0};
// The angles are left, right, up and down in radians, with left and down negative.
const double kFov45[4] = {-M_PI / 4, M_PI / 4, M_PI / 4, -M_PI / 4};

// Returns a surface that passes the validity check for sizes in range, so a test can spoil one
// field at a time. The pixels are static because the surface keeps only a pointer to them, and
// there are just four bytes whatever size is asked for.
PsxOpenxrSurface surface(uint32_t w, uint32_t h) {
  static const uint8_t px[4] = {1, 2, 3, 4};
  PsxOpenxrSurface s{};
  s.size = sizeof(s);
  s.width = w;
  s.height = h;
  s.orientation_xyzw[3] = 1.0f;
  s.width_m = s.height_m = 1.0f;
  s.pixels = px;
  return s;
}

}  // namespace

TEST(VrFacade, EnablingAnswersNotCompiled) {
  {
    // Before anything asked in a process, the stage reads "off" (nullptr):
    // a fresh process, whatever the other tests asked.
    test_files::FreshProcessDeathTests fresh;
    // The child reports through its exit code, since nothing it stores in memory reaches the
    // parent. _Exit ends it without running exit handlers.
    EXPECT_EXIT(
        {
          PsxOpenxrStats first{};
          psx_openxr_stats(&first);
          std::_Exit(first.stage == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  PsxOpenxrStats st{};
  // Enabling fails but still records why, which is what fills the stage. Disabling succeeds,
  // because off is a state that can be reached.
  EXPECT_EQ(psx_openxr_enable(1), 0);
  psx_openxr_stats(&st);
  ASSERT_NE(st.stage, nullptr);
  EXPECT_STREQ(st.stage, "not_compiled");
  EXPECT_EQ(st.enabled, 0u);
  EXPECT_EQ(st.compiled, 0u);
  EXPECT_EQ(psx_openxr_enable(0), 1);
  EXPECT_EQ(psx_openxr_session_active(), 0);
  EXPECT_EQ(psx_openxr_begin(512, 240, 1000.0), 0);
  EXPECT_EQ(psx_openxr_quad(2.0, 1.0, 1.0), 0);
  EXPECT_EQ(psx_openxr_end(0, nullptr), 0);
  EXPECT_EQ(psx_openxr_view(0), 0);
  // No frame is ever open, so a valid surface is not accepted or handed out.
  const PsxOpenxrSurface s = surface(1, 1);
  EXPECT_EQ(psx_openxr_surface(&s), 0);
  PsxOpenxrSurface out{};
  EXPECT_EQ(psx_openxr_surface_get(0, &out), 0);
}

TEST(VrFacade, InputSequencesAndInjection) {
  psx_openxr_enable(0);
  PsxOpenxrInput a{}, b{};
  // The caller fills in size before each call, and a structure with a different size is refused.
  a.size = b.size = sizeof(PsxOpenxrInput);
  PsxOpenxrHands h1{}, h2{};
  h1.size = h2.size = sizeof(PsxOpenxrHands);
  ASSERT_EQ(psx_openxr_input(&a), 1);
  ASSERT_EQ(psx_openxr_hands(&h1), 1);
  ASSERT_EQ(psx_openxr_input(&b), 1);
  ASSERT_EQ(psx_openxr_hands(&h2), 1);
  // A hands call came between the two input calls, so the step of exactly 1 shows that it does not
  // advance the input sequence.
  EXPECT_EQ(b.sequence, a.sequence + 1);
  EXPECT_EQ(b.synthetic, 0u);
  EXPECT_EQ(b.stick[0][0], 0.0f);
  EXPECT_NE(h2.sequence, h1.sequence);
  // All bits set marks an age that is not known, as no hand pose has been supplied.
  EXPECT_EQ(h2.age_ms, 0xFFFFFFFFu);
  PsxOpenxrInput wrong{};
  wrong.size = 95;
  EXPECT_EQ(psx_openxr_input(&wrong), 0);

  PsxOpenxrInput inj{};
  inj.size = sizeof(inj);
  inj.focused = 1;
  inj.active[0] = 1;
  inj.stick[0][0] = 0.5f;
  inj.stick[1][1] = -0.75f;  // controller 1 is not active
  inj.trigger[0] = 0.25f;    // trigger not active: dropped
  inj.buttons[0] = 5;
  inj.buttons_active[0] = 4;
  // An injection is accepted as a whole and then filtered when read: whatever is not marked active
  // reads as 0. For the buttons that is 5 & 4 = 4.
  ASSERT_EQ(psx_openxr_input_override(&inj), 1);
  PsxOpenxrInput out{};
  out.size = sizeof(out);
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.synthetic, 1u);
  EXPECT_EQ(out.stick[0][0], 0.5f);
  EXPECT_EQ(out.stick[1][1], 0.0f);
  EXPECT_EQ(out.trigger[0], 0.0f);
  EXPECT_EQ(out.buttons[0], 4u);
  // Losing focus is a valid injection, but every control then reads as released, even the active
  // ones.
  inj.focused = 0;
  ASSERT_EQ(psx_openxr_input_override(&inj), 1);
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.stick[0][0], 0.0f);
  EXPECT_EQ(out.buttons[0], 0u);

  // Out-of-range injections change nothing.
  const struct {
    const char* what;
    // Each function spoils one thing in a record that is otherwise acceptable. The stick is judged
    // by its length: 0.8 on both axes is within 1 each, yet together gives about 1.13.
    void (*spoil)(PsxOpenxrInput&);
  } bad[] = {
      {"stick magnitude", [](PsxOpenxrInput& r) { r.stick[0][0] = r.stick[0][1] = 0.8f; }},
      {"trigger above 1", [](PsxOpenxrInput& r) { r.trigger[1] = 1.5f; }},
      {"NaN squeeze", [](PsxOpenxrInput& r) { r.squeeze[0] = NAN; }},
      {"button 16", [](PsxOpenxrInput& r) { r.buttons[1] = 16; }},
      {"focused 2", [](PsxOpenxrInput& r) { r.focused = 2; }},
  };
  for (const auto& c : bad) {
    PsxOpenxrInput r{};
    r.size = sizeof(r);
    c.spoil(r);
    EXPECT_EQ(psx_openxr_input_override(&r), 0) << c.what;
  }
  // Null removes the injection. It also keeps the synthetic input from reaching later tests.
  ASSERT_EQ(psx_openxr_input_override(nullptr), 1);
  ASSERT_EQ(psx_openxr_input(&out), 1);
  EXPECT_EQ(out.synthetic, 0u);
}

TEST(VrFacade, InjectedHands) {
  psx_openxr_enable(0);
  PsxOpenxrHands h{};
  // The size is checked by the setter and the getter alike, before anything else in the structure
  // counts.
  h.size = 239;
  EXPECT_EQ(psx_openxr_hands_override(&h), 0);
  EXPECT_EQ(psx_openxr_hands(&h), 0);
  h.size = sizeof(h);
  h.focused = 1;
  h.origin_valid = 0;
  h.pose[0][0].active = 1;
  h.pose[0][0].flags = 1;
  h.pose[0][0].orientation_xyzw[3] = 1.0f;
  h.pose[0][0].position_m[0] = 0.3f;
  ASSERT_EQ(psx_openxr_hands_override(&h), 1);
  PsxOpenxrHands out{};
  out.size = sizeof(out);
  ASSERT_EQ(psx_openxr_hands(&out), 1);
  EXPECT_EQ(out.synthetic, 1u);
  EXPECT_EQ(out.pose[0][0].position_m[0], 0.0f);  // no origin: poses zeroed
  // Hand poses are given relative to an origin, so they come through only once it is valid and has
  // a unit orientation of its own.
  h.origin_valid = 1;
  h.origin_orientation_xyzw[3] = 1.0;
  ASSERT_EQ(psx_openxr_hands_override(&h), 1);
  ASSERT_EQ(psx_openxr_hands(&out), 1);
  EXPECT_EQ(out.pose[0][0].position_m[0], 0.3f);
  EXPECT_EQ(out.pose[1][0].active, 0u);
  // An active pose needs a unit quaternion, and a bad one makes the whole injection fail.
  h.pose[0][0].orientation_xyzw[3] = 2.0f;  // squared norm 4
  EXPECT_EQ(psx_openxr_hands_override(&h), 0);
}

TEST(VrFacade, SurfaceChecks) {
  // Each row changes a valid surface in one respect. The check looks at the squared length of the
  // quaternion, so the rows take square roots to land close to the limit: 1.005 passes and 1.02
  // does not.
  const struct {
    const char* what;
    uint32_t w, h;
    float qw;
    float width_m;
    int valid;
  } cases[] = {
      {"1024 x 1", 1024, 1, 1.0f, 1.0f, 1},
      {"width 1025", 1025, 1, 1.0f, 1.0f, 0},
      {"height 0", 1, 0, 1.0f, 1.0f, 0},
      {"squared norm 1.02", 4, 4, std::sqrt(1.02f), 1.0f, 0},
      {"squared norm 1.005", 4, 4, std::sqrt(1.005f), 1.0f, 1},
      {"2.5 m wide", 4, 4, 1.0f, 2.5f, 0},
  };
  for (const auto& c : cases) {
    PsxOpenxrSurface s = surface(c.w, c.h);
    s.orientation_xyzw[3] = c.qw;
    s.width_m = c.width_m;
    EXPECT_EQ(psx_openxr_surface_valid(&s), c.valid) << c.what;
  }
  PsxOpenxrSurface s = surface(1, 1);
  s.pixels = nullptr;
  EXPECT_EQ(psx_openxr_surface_valid(&s), 0);
  EXPECT_EQ(psx_openxr_surface_valid(nullptr), 0);
  // The gate opens with all four arguments set; a 0 in the first or the last closes it.
  EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 1), 1);
  EXPECT_EQ(psx_openxr_interp_gate(1, 1, 1, 0), 0);
  EXPECT_EQ(psx_openxr_interp_gate(0, 1, 1, 1), 0);
}

TEST(VrFacade, PoseOffsetAndPitch) {
  // The offset and pitch belong to the process, so they are cleared here and again at the end.
  psx_openxr_pose_clear();
  double q[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  double p[2][3] = {{0, 0, 0}, {0.1, 0, 0}};
  psx_openxr_pose_bob(q, p);  // not armed
  EXPECT_EQ(p[1][0], 0.1);
  // Both limits refuse the value instead of clamping it. A pitch of exactly 90 degrees is still
  // accepted below.
  EXPECT_EQ(psx_openxr_pose_pitch_override(90.5), 0);
  EXPECT_EQ(psx_openxr_pose_override(0, 10.5, 0), 0);
  EXPECT_EQ(psx_openxr_pose_override(0, 0.25, 0), 1);
  EXPECT_EQ(psx_openxr_pose_pitch_override(90.0), 1);
  // The offset is added to the height of the eyes and leaves the 0.1 between them alone. A pitch
  // of 90 degrees is a turn about x, whose quaternion holds the sine and cosine of half the angle,
  // 45 degrees.
  psx_openxr_pose_bob(q, p);
  EXPECT_DOUBLE_EQ(p[0][1], 0.25);
  EXPECT_DOUBLE_EQ(p[1][0], 0.1);
  EXPECT_NEAR(q[0][0], std::sin(M_PI / 4), 1e-12);
  EXPECT_NEAR(q[0][3], std::cos(M_PI / 4), 1e-12);
  EXPECT_EQ(q[0][1], 0.0);
  psx_openxr_pose_clear();
}

TEST(VrPose, QuaternionsAndViews) {
  double m[9];
  const double twice[4] = {0, 0, 0, 2};
  // A length of 2 is too far from 1 and is refused, while 1.1 is close enough to be normalised and
  // gives the exact identity.
  EXPECT_FALSE(vr::matrix(twice, m));
  const double longer[4] = {0, 0, 0, 1.1};
  ASSERT_TRUE(vr::matrix(longer, m));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15);

  PsxVrView v{};
  ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov45, 512, 1000.0, 240, &v), 1);
  EXPECT_EQ(v.size, 176u);
  // Rotation entries are in units of 1/4096, and i % 4 == 0 picks the diagonal at 0, 4 and 8.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(v.rotation_q12[i], i % 4 == 0 ? 4096 : 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.translation[i], 0);
  // The field of view spans tan 45 + tan 45 = 2, so the focal length is 512 / 2 = 256, stored
  // times 65536.
  EXPECT_EQ(v.projection_q16[0], 16777216);  // focal x 256
  EXPECT_EQ(v.projection_q16[2], 0);         // centre x 0
  EXPECT_EQ(v.translation_valid, 1u);
  EXPECT_EQ(v.projection_valid, 1u);

  // Eye B 3 cm to the right and 2 cm up: the engine's Y points down.
  const double pb[3] = {0.03, 0.02, 0};
  ASSERT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, pb, kFov45, 512, 1000.0, 240, &v), 1);
  // The scale is 1000 units per metre, so 0.03 m becomes 30, and 0.02 m up becomes -20.
  EXPECT_EQ(v.translation[0], 30);
  EXPECT_EQ(v.translation[1], -20);

  // r - l of exactly 0.05 is refused, and the output stays untouched.
  const double narrow_r = std::atan(0.025);
  const double narrow[4] = {-narrow_r, narrow_r, M_PI / 4, -M_PI / 4};
  PsxVrView untouched{};
  // The 7 is only a marker: a call that fails must not have written to the view.
  untouched.size = 7;
  EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, narrow, 512, 1000.0, 240, &untouched), 0);
  EXPECT_EQ(untouched.size, 7u);
  EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov45, 1025, 1000.0, 240, &v), 0);
  EXPECT_EQ(vr_pose_to_view(kIdentity, kOrigin, kIdentity, kOrigin, kFov45, 512, 0.5, 240, &v), 0);

  // The transform is the pose of A seen from B: opposite translation.
  double r[9], t[3];
  ASSERT_EQ(vr_pose_to_transform(kIdentity, kOrigin, kIdentity, pb, r, t, 1000.0), 1);
  // Compared with the view above, both signs are reversed, since the same offset is seen from the
  // other eye.
  EXPECT_DOUBLE_EQ(t[0], -30.0);
  EXPECT_DOUBLE_EQ(t[1], 20.0);
}

TEST(VrPose, InverseBoxAndRay) {
  const double limits[3] = {0.0, 1e9, 1e9};
  const double diag[9] = {2, 0, 0, 0, 4, 0, 0, 0, 8};
  double inv[9] = {};
  ASSERT_EQ(psx_vr_inverse3x3(diag, limits, inv), 1);
  EXPECT_DOUBLE_EQ(inv[0], 0.5);
  EXPECT_DOUBLE_EQ(inv[8], 0.125);
  // The second row is twice the first, so the determinant is 0 and there is no inverse. The nines
  // show that a refused call leaves the output alone.
  const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 0, 1};
  double keep[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(psx_vr_inverse3x3(singular, limits, keep), 0);
  EXPECT_EQ(keep[0], 9.0);
  const double tight[3] = {0.0, 1e9, 0.2};  // inverse entry 0.5 above the limit
  EXPECT_EQ(psx_vr_inverse3x3(diag, tight, keep), 0);

  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const double zero[3] = {0, 0, 0};
  // A box lists its three minimums and then its three maximums. The answer is 1 for visible, 0 for
  // not visible and -1 when no answer can be given. The box far to the side starts at column 160 +
  // 160 x 3000 / 120 = 4160 at best, well past a 320 wide picture.
  const struct {
    const char* what;
    int16_t box[6];
    int expect;
  } boxes[] = {
      {"in front", {-10, -10, 100, 10, 10, 120}, 1},
      {"behind", {-10, -10, -50, 10, 10, -2}, 0},
      {"straddling the near plane", {-10, -10, -20, 10, 10, 20}, 1},
      {"far to the side", {3000, -10, 100, 3100, 10, 120}, 0},
      {"inverted", {10, -10, 100, -10, 10, 120}, -1},
      {"beyond the range", {-10, -10, 100, 10, 10, 30000}, 1},
  };
  for (const auto& c : boxes)
    EXPECT_EQ(psx_vr_box_visible(c.box, id, zero, id, zero, 320, 160, 160, 160, 120, 240), c.expect) << c.what;
  const int16_t deep[6] = {-10, -10, 100, 10, 10, 32767};
  const double far_t[3] = {0, 0, 40000};
  // The translation moves the far side to 32767 + 40000 = 72767, which gives -1 and not a plain
  // "not visible". Callers must therefore not treat the result as a simple yes or no.
  EXPECT_EQ(psx_vr_box_visible(deep, id, zero, id, far_t, 320, 160, 160, 160, 120, 240), -1);

  const int16_t box[6] = {-1, -1, 5, 1, 1, 7};
  const double o[3] = {0, 0, 0}, fwd[3] = {0, 0, 1}, side[3] = {1, 0, 0};
  double dist = -1;
  ASSERT_EQ(psx_vr_ray_box(o, fwd, box, &dist, 0.0, 100.0), 1);
  // The box spans z from 5 to 7, so a ray from the origin enters at 5.
  EXPECT_DOUBLE_EQ(dist, 5.0);
  const double outside[3] = {5, 0, 0};
  EXPECT_EQ(psx_vr_ray_box(outside, fwd, box, &dist, 0.0, 100.0), 0);  // parallel, outside the slab
  const double inside[3] = {0, 0, 6};
  ASSERT_EQ(psx_vr_ray_box(inside, side, box, &dist, 0.5, 100.0), 1);
  // The ray starts inside the box, so there is no entry point ahead of it, and the distance
  // becomes the near limit of 0.5.
  EXPECT_DOUBLE_EQ(dist, 0.5);
  EXPECT_EQ(psx_vr_ray_box(o, fwd, box, &dist, 0.0, 4.0), 0);  // too far
  EXPECT_EQ(psx_vr_ray_box(o, fwd, box, &dist, 5.0, 4.0), 0);  // limits crossed
}

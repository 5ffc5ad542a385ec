// Motion sets on guest memory: values tracked in two frames are paired,
// checked and blended back into guest memory.
#include "render/pass/motion_set.h"

#include <gtest/gtest.h>

#include "exec/exec_fixture.h"
#include "mods/runtime/mod_services.h"

namespace {

// Guest addresses 0x100 bytes apart, so the 32 bytes put_matrix writes cannot run into the angles
// or the single word.
constexpr uint32_t kMat = 0x80020000u;
constexpr uint32_t kAngles = 0x80020100u;
constexpr uint32_t kWord = 0x80020200u;

// Lays a matrix out in guest memory: the rotation halfwords from offset 0, x translation at 20, y
// and z zeroed at 24 and 28. Nine values fill bytes 0 to 17, and bytes 18 and 19 are left
// untouched. 4096 stands for 1.0; the mask turns -4096 into 0xF000.
void put_matrix(uint32_t a, std::initializer_list<int> rot, int tx) {
  int i = 0;
  for (int v : rot) psx_mod_write_half(a + 2 * i++, static_cast<uint32_t>(v) & 0xFFFFu);
  psx_mod_write_word(a + 20, static_cast<uint32_t>(tx));
  psx_mod_write_word(a + 24, 0);
  psx_mod_write_word(a + 28, 0);
}

class MotionSet : public exec_test::ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    // Created after the base fixture is up and destroyed before it goes down. A null set fails
    // fatally, so the test body does not run.
    set_ = psx_motion_set_create(16);
    ASSERT_NE(set_, nullptr);
  }
  void TearDown() override {
    psx_motion_set_destroy(set_);
    ExecFixture::TearDown();
  }
  PsxMotionSet* set_ = nullptr;
};

TEST_F(MotionSet, RotationsNinetyDegreesApartBlendToFortyFive) {
  put_matrix(kMat, {4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, 0);
  psx_motion_begin(set_, 10);
  ASSERT_EQ(psx_motion_track(set_, 1, kMat, 7), 1);
  put_matrix(kMat, {0, -4096, 0, 4096, 0, 0, 0, 0, 4096}, 100);  // 90 degrees about z
  psx_motion_begin(set_, 11);
  ASSERT_EQ(psx_motion_track(set_, 1, kMat, 7), 1);
  PsxMotionStats st{};
  ASSERT_EQ(psx_motion_prepare(set_, nullptr, &st), 1u);
  EXPECT_EQ(st.frame_delta, 1u);
  // The blend overwrites the matrix in guest memory, so the result is read back from kMat.
  psx_motion_apply(set_, 0.5);
  PsxMotionMatrix m{};
  psx_motion_read_matrix(kMat, &m);
  // 4096 * cos 45° = 2896.3, stored as 2896. Averaging the entries instead would give 2048 and
  // shrink the rotation.
  EXPECT_EQ(m.m[0], 2896);
  EXPECT_EQ(m.m[1], -2896);
  EXPECT_EQ(m.m[3], 2896);
  EXPECT_EQ(m.m[4], 2896);
  EXPECT_EQ(m.m[8], 4096);
  EXPECT_EQ(m.t[0], 50);

  // Identical rotations blend to themselves; a proper and an improper one
  // never blend and the current value stands.
  const PsxMotionMatrix id{{4096, 0, 0, 0, 4096, 0, 0, 0, 4096}, 0, {0, 0, 0}};
  const PsxMotionMatrix mirror{{4096, 0, 0, 0, 4096, 0, 0, 0, -4096}, 0, {8, 0, 0}};
  PsxMotionMatrix out{};
  EXPECT_EQ(psx_motion_blend_matrix(&id, &id, &out, 0.3, 0), 1);
  EXPECT_EQ(out.m[0], 4096);
  EXPECT_EQ(out.m[4], 4096);
  // The determinants are +1 and -1, so the call returns 0, yet out is still filled with the second
  // matrix.
  EXPECT_EQ(psx_motion_blend_matrix(&id, &mirror, &out, 0.5, 0), 0);
  EXPECT_EQ(out.m[8], -4096);
  EXPECT_EQ(out.t[0], 8);
}

TEST_F(MotionSet, CapturesPairOnlyWithinEightFrames) {
  psx_mod_write_word(kWord, 10);
  psx_motion_begin(set_, 1);
  ASSERT_EQ(psx_motion_track(set_, 6, kWord, 1), 1);
  psx_mod_write_word(kWord, 30);
  psx_motion_begin(set_, 10);  // nine frames later
  // Unpaired here, this capture of 30 still serves as the earlier value for frame 11.
  psx_motion_track(set_, 6, kWord, 1);
  PsxMotionStats st{};
  EXPECT_EQ(psx_motion_prepare(set_, nullptr, &st), 0u);
  EXPECT_EQ(st.unmatched, 1u);
  EXPECT_EQ(st.frame_delta, 0u);

  // The same address tracked twice keeps the later value; another key does
  // not pair; a distance limit rejects a jump.
  psx_mod_write_word(kWord, 40);
  psx_motion_begin(set_, 11);
  psx_motion_track(set_, 6, kWord, 1);
  psx_mod_write_word(kWord, 50);
  psx_motion_track(set_, 6, kWord, 1);
  ASSERT_EQ(psx_motion_prepare(set_, nullptr, &st), 1u);
  EXPECT_EQ(st.entries, 1u);
  uint32_t v = 0;
  EXPECT_EQ(psx_motion_blend_at(set_, 6, kWord, &v, 0.5), 1u);
  // Had the first capture of 40 been kept, the halfway value would be 35.
  EXPECT_EQ(v, 40u);  // 30 -> 50
  EXPECT_EQ(psx_motion_blend_at(set_, 3, kWord, &v, 0.5), 0xFFFFFFFFu);
  // The jump from 30 to 50 is 20, over the limit of 5, so the same pair now counts as rejected.
  const PsxMotionLimits tight{5, 0};
  EXPECT_EQ(psx_motion_prepare(set_, &tight, &st), 0u);
  EXPECT_EQ(st.rejected, 1u);

  EXPECT_EQ(psx_motion_track(set_, 0, kWord, 1), 0);
  EXPECT_EQ(psx_motion_track(set_, 8, kWord, 1), 0);
  EXPECT_EQ(psx_motion_identity(0, 0, 0), 0xE23C62B5u);
}

TEST_F(MotionSet, AnglesBlendTheShortWayAroundTheWrap) {
  psx_mod_write_half(kAngles, 4000);
  psx_mod_write_half(kAngles + 2, 0);
  psx_mod_write_half(kAngles + 4, 1000);
  psx_motion_begin(set_, 1);
  psx_motion_track(set_, 5, kAngles, 0);
  psx_mod_write_half(kAngles, 100);
  psx_mod_write_half(kAngles + 4, 1200);
  psx_motion_begin(set_, 2);
  psx_motion_track(set_, 5, kAngles, 0);
  ASSERT_EQ(psx_motion_prepare(set_, nullptr, nullptr), 1u);
  psx_motion_apply(set_, 0.5);
  // From 4000 to 100 the short way is +196 through 4096; half of it gives 4098, which wraps to 2.
  // The long way would end at 2050.
  EXPECT_EQ(psx_mod_read_half(kAngles), 2u);  // 4098 masked to 12 bits
  EXPECT_EQ(psx_mod_read_half(kAngles + 4), 1100u);
}

}  // namespace

// Projection capture and replay through the GTE hook: transforms recorded in
// two frames are paired; inside a render pass a replayed transform gets the
// blended matrix.
#include "render/pass/projection_capture.h"

#include <gtest/gtest.h>

#include "exec/exec_fixture.h"
#include "exec/gte.h"
#include "widescreen/ws_mod.h"

namespace {

class ProjectionCapture : public exec_test::ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    h_ = psx_projection_create(4);
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    psx_projection_destroy(h_);
    g_psx_render_pass_active = 0;
    ExecFixture::TearDown();
  }
  // An identity rotation with translation x, and one vertex.
  void load(int32_t tx, uint32_t vertex = 0x00100020u) {
    cpu.gte_ctrl[0] = 0x1000;  // RT11 4096, RT12 0
    cpu.gte_ctrl[1] = 0;
    cpu.gte_ctrl[2] = 0x1000;  // RT22
    cpu.gte_ctrl[3] = 0;
    cpu.gte_ctrl[4] = 0x1000;  // RT33
    cpu.gte_ctrl[5] = static_cast<uint32_t>(tx);
    cpu.gte_ctrl[6] = 0;
    cpu.gte_ctrl[7] = 0;
    cpu.gte_data[0] = vertex;
    cpu.gte_data[1] = 0x40;
    cpu.gpr[31] = 0x80012340u;
  }
  // One RTPS through the hook the GTE calls.
  int rtps() { return g_psx_projection_command ? g_psx_projection_command(&cpu, 0x00180001u, 0) : 0; }
  void frame(int32_t tx, int commands = 1) {
    psx_projection_capture_begin(h_);
    load(tx);
    for (int i = 0; i < commands; ++i) rtps();
    psx_projection_capture_end(h_, 1, 1000.0);
  }
  PsxProjectionHistory* h_ = nullptr;
};

TEST_F(ProjectionCapture, AReplayedTransformGetsTheBlendedMatrix) {
  frame(0);
  frame(100);
  PsxProjectionStats st{};
  psx_projection_stats(h_, &st);
  EXPECT_EQ(st.captured, 1u);
  EXPECT_EQ(st.matched, 1u);
  EXPECT_EQ(st.changed, 1u);
  const struct {
    uint32_t alpha;
    int32_t tx;
  } cases[] = {{32768, 50}, {0, 0}, {70000, 100}};
  for (const auto& c : cases) {
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h_, c.alpha);
    load(100);
    EXPECT_EQ(rtps(), 1) << c.alpha;
    EXPECT_EQ(static_cast<int32_t>(cpu.gte_ctrl[5]), c.tx) << c.alpha;
    EXPECT_EQ(cpu.gte_ctrl[0], 0x1000u);
    psx_projection_replay_end(h_);
    g_psx_render_pass_active = 0;
  }
  // A transform the frame never made is left alone.
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h_, 32768);
  load(100, 0x00200020u);
  EXPECT_EQ(rtps(), 0);
  psx_projection_replay_end(h_);
}

TEST_F(ProjectionCapture, TwinCommandsAreConsumedInOrderAndJumpsRejected) {
  frame(0, 2);
  frame(10, 2);
  PsxProjectionStats st{};
  psx_projection_stats(h_, &st);
  EXPECT_EQ(st.matched, 2u);
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h_, 32768);
  load(10);
  EXPECT_EQ(rtps(), 1);
  load(10);
  EXPECT_EQ(rtps(), 1);
  load(10);
  EXPECT_EQ(rtps(), 0);  // both records consumed
  psx_projection_replay_end(h_);
  g_psx_render_pass_active = 0;

  // A translation that moved more than the limit is rejected.
  psx_projection_capture_begin(h_);
  load(5000);
  rtps();
  psx_projection_capture_end(h_, 1, 1000.0);
  psx_projection_stats(h_, &st);
  EXPECT_EQ(st.rejected, 1u);
  EXPECT_EQ(st.matched, 0u);
}

TEST_F(ProjectionCapture, OverflowAndReplayOutsideAPass) {
  EXPECT_EQ(psx_projection_create(0), nullptr);
  EXPECT_EQ(psx_projection_create(262145), nullptr);
  frame(0);
  frame(0, 6);  // four fit
  PsxProjectionStats st{};
  psx_projection_stats(h_, &st);
  EXPECT_EQ(st.dropped, 2u);
  EXPECT_EQ(st.unmatched, 4u);
  frame(0);  // the overflowing frame left the history not ready
  psx_projection_stats(h_, &st);
  EXPECT_EQ(st.matched, 0u);
  EXPECT_EQ(st.unmatched, 1u);

  // Replay outside a pass: refused, and a replaying history found outside a
  // pass is deactivated at the next transform.
  EXPECT_EQ(psx_projection_replay_begin(h_, 32768), 0.0);
  g_psx_render_pass_active = 1;
  psx_projection_replay_begin(h_, 32768);
  g_psx_render_pass_active = 0;
  load(0);
  EXPECT_EQ(rtps(), 0);
  EXPECT_EQ(g_psx_projection_command, nullptr);
  psx_projection_reset_session();
  psx_projection_stats(h_, &st);
  EXPECT_EQ(st.captured, 0u);
}

}  // namespace

// Frame generation's capture, fed records the way the render thread's
// executor does (no context needed: capture only copies and keys them).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/gl/fg_capture.h"
#include "render/gl/gl_internal.h"

using namespace glr;

namespace {

constexpr uint32_t kBasis = 0x811C9DC5u;

std::vector<uint32_t> words(std::initializer_list<int64_t> v) {
  std::vector<uint32_t> out;
  for (int64_t x : v) out.push_back(static_cast<uint32_t>(x));
  return out;
}

bool feed(int type, const std::vector<uint32_t>& payload, int flags = 0) {
  return fg_capture_record(type, flags, payload.data(), static_cast<uint32_t>(payload.size() * 4));
}

void area(int x1, int y1, int x2, int y2) {
  s_area_x1 = x1;
  s_area_y1 = y1;
  s_area_x2 = x2;
  s_area_y2 = y2;
}

// A source record: identities, screen positions, view-space positions and
// projection distances.
std::vector<uint32_t> source(uint32_t id, const int xy[6]) {
  std::vector<uint32_t> w = {id, id + 1, id + 2};
  for (int k = 0; k < 6; ++k) w.push_back(static_cast<uint32_t>(xy[k]));
  for (int k = 0; k < 9; ++k) w.push_back(static_cast<uint32_t>(100 + k));
  for (int k = 0; k < 3; ++k) w.push_back(static_cast<uint32_t>(200 + k));
  return w;
}

std::vector<uint32_t> flat(int x0, int y0, int x1, int y1, int x2, int y2, int colour) {
  return words({x0, y0, x1, y1, x2, y2, colour});
}

class FgCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    s_fg_cur = 2;
    s_fg_newer = 1;
    s_fg_older = 0;
    s_fg_pa = s_fg_pb = -1;
    s_fg_pending = 0;
    s_fg_nbuf = 0;
    s_fg_dz_valid = 0;
    g_wide_cur = 0;
    area(0, 0, 319, 239);
    fg_invalidate();
    // Two display buffers stacked in VRAM, as double-buffered games use.
    const int32_t a[4] = {0, 0, 320, 240}, b[4] = {0, 240, 320, 240};
    fg_buffers_note(a);
    fg_buffers_note(b);
  }
  void TearDown() override { fg_end_plan_hook = nullptr; }

  // Draws one flat triangle into buffer A, then moves to buffer B, which
  // finishes A's list.
  const FgFrameList& finish_a() {
    area(0, 240, 319, 479);
    feed(7, words({0, 240, 320, 240, 0}));
    return s_fg_l[s_fg_newer];
  }
};

TEST_F(FgCapture, SourceAttachesWithinOneAndAHalfPixels) {
  struct Case {
    float off;
    bool attached;
  } cases[] = {{0.0f, true}, {1.5f, true}, {1.6f, false}};
  for (const Case& c : cases) {
    SetUp();
    feed(7, words({0, 0, 320, 240, 0}));  // starts buffer A's list
    const int at[6] = {10, 10, 60, 10, 10, 50};
    EXPECT_FALSE(feed(kFgSourceRecord, source(7, at))) << "a source record is not executed";
    // The triangle's precise position is 16.16 fixed point.
    const int32_t fx = static_cast<int32_t>((10.0f + c.off) * 65536.0f);
    feed(5, words({1, fx, 10 << 16, 60 << 16, 10 << 16, 10 << 16, 50 << 16}));
    EXPECT_TRUE(feed(9, flat(10, 10, 60, 10, 10, 50, 0x1234)));
    // A second triangle never sees the source again.
    EXPECT_TRUE(feed(9, flat(10, 10, 60, 10, 10, 50, 0x1234)));
    const FgFrameList& l = finish_a();
    ASSERT_TRUE(l.valid);
    ASSERT_EQ(l.prims.count, 2u);
    const FgPrim& p = l.prims.items[0];
    EXPECT_NEAR(p.sx[0], 10.0f + c.off, 1e-4);
    EXPECT_EQ(p.src[0], c.attached ? 7u : 0u) << c.off;
    EXPECT_EQ(p.src[2], c.attached ? 9u : 0u);
    EXPECT_FLOAT_EQ(p.pos[8], c.attached ? 108.0f : 0.0f);
    EXPECT_FLOAT_EQ(p.proj[1], c.attached ? 201.0f : 0.0f);
    EXPECT_EQ(l.prims.items[1].src[0], 0u);
    EXPECT_FLOAT_EQ(l.prims.items[1].sx[0], 10.0f) << "the precise position was for one triangle";
  }
  EXPECT_GE(s_fg_src_seen, 3u);
}

TEST_F(FgCapture, ListsFollowTheDisplayBuffers) {
  area(0, 0, 319, 239);
  feed(7, words({0, 0, 320, 240, 0}));
  EXPECT_EQ(s_fg_cur_buf, 0);
  feed(1, words({1, 2}));  // semi-transparency: state, captured
  feed(18, words({5, 5, 0x7FFF}));  // a VRAM poke: not part of the frame
  feed(9, flat(1, 2, 30, 2, 1, 40, 0x001F));
  const int cur = s_fg_cur;
  EXPECT_EQ(s_fg_l[cur].count, 3u);
  // The records are copied with their type and flags in the header.
  uint32_t head[2];
  std::memcpy(head, s_fg_l[cur].bytes + s_fg_l[cur].offsets[2], 8);
  EXPECT_EQ(head[0], 9u);
  EXPECT_EQ(head[1], 28u);

  // A draw whose area lies in no known buffer stays in the current list.
  area(640, 0, 700, 100);
  feed(9, flat(650, 10, 660, 10, 650, 20, 0));
  EXPECT_EQ(s_fg_cur, cur);
  EXPECT_EQ(s_fg_l[cur].count, 4u);

  const FgFrameList& l = finish_a();
  EXPECT_EQ(&l, &s_fg_l[cur]);
  EXPECT_NE(s_fg_cur, cur);
  EXPECT_EQ(s_fg_cur_buf, 1);
  EXPECT_EQ(l.rect[1], 0);
  EXPECT_EQ(l.rect[2], 320);
  // Only the triangle drawn inside the shown area is a primitive; its key
  // extends the attribute hash (type and colour) with the relative area.
  ASSERT_EQ(l.prims.count, 1u);
  const FgPrim& p = l.prims.items[0];
  EXPECT_EQ(p.index, 2);
  EXPECT_EQ(l.map[2], 0);
  EXPECT_EQ(l.map[3], -1);
  const uint32_t attr[2] = {9, 0x001F};
  const uint32_t rel[4] = {0, 0, 319, 239};
  EXPECT_EQ(p.key, fg_hash(fg_hash(kBasis, attr, 2), rel, 4));
  EXPECT_EQ(p.view, fg_hash(kBasis, rel, 4));
  EXPECT_FLOAT_EQ(p.sy[2], 40.0f);

  // Buffer B's list, made relative to its own origin.
  feed(9, flat(0, 250, 10, 250, 0, 260, 0));
  area(0, 0, 319, 239);
  feed(7, words({0, 0, 320, 240, 0}));
  const FgFrameList& b = s_fg_l[s_fg_newer];
  EXPECT_EQ(s_fg_older, cur);
  ASSERT_EQ(b.prims.count, 1u);
  EXPECT_FLOAT_EQ(b.prims.items[0].sy[0], 10.0f);
  EXPECT_FLOAT_EQ(b.prims.items[0].rect[3], 239.0f);
}

TEST_F(FgCapture, DepthsBelowOneAreStoredAsZero) {
  feed(7, words({0, 0, 320, 240, 0}));
  float z[3] = {0.5f, 1.0f, 300.0f};
  std::vector<uint32_t> d(4);
  d[0] = 1;
  std::memcpy(&d[1], z, 12);
  feed(39, d);
  feed(10, words({0, 0, 0, 10, 0, 0, 0, 10, 0}));
  const FgFrameList& l = finish_a();
  ASSERT_EQ(l.prims.count, 1u);
  EXPECT_FLOAT_EQ(l.prims.items[0].depth[0], 0.0f);
  EXPECT_FLOAT_EQ(l.prims.items[0].depth[1], 1.0f);
  EXPECT_FLOAT_EQ(l.prims.items[0].depth[2], 300.0f);
}

TEST_F(FgCapture, UnknownTypesAreNeitherCapturedNorRun) {
  feed(7, words({0, 0, 320, 240, 0}));
  const uint32_t before = s_fg_l[s_fg_cur].count;
  EXPECT_FALSE(feed(45, words({1})));
  EXPECT_TRUE(feed(31, words({0})));
  EXPECT_EQ(s_fg_l[s_fg_cur].count, before);
}

TEST_F(FgCapture, AFifthDisplayBufferDropsTheOldest) {
  feed(7, words({0, 0, 320, 240, 0}));
  EXPECT_EQ(s_fg_cur_buf, 0);
  // The same rectangle again, then one with the same origin: no new entry.
  const int32_t same[4] = {0, 0, 320, 240}, taller[4] = {0, 0, 320, 256};
  fg_buffers_note(same);
  fg_buffers_note(taller);
  EXPECT_EQ(s_fg_nbuf, 2);
  EXPECT_EQ(s_fg_buf[0][3], 256);
  const int32_t c[4] = {320, 0, 320, 240}, d[4] = {320, 240, 320, 240}, e[4] = {640, 0, 320, 240};
  fg_buffers_note(c);
  fg_buffers_note(d);
  EXPECT_EQ(s_fg_nbuf, 4);
  EXPECT_EQ(s_fg_cur_buf, 0);
  fg_buffers_note(e);
  EXPECT_EQ(s_fg_nbuf, 4);
  EXPECT_EQ(s_fg_cur_buf, -1);
  EXPECT_EQ(s_fg_buf[0][1], 240);
  EXPECT_EQ(s_fg_buf[3][0], 640);
}

TEST_F(FgCapture, AListBegunAfterABreakIsNotUsed) {
  feed(7, words({0, 0, 320, 240, 0}));
  EXPECT_TRUE(finish_a().valid);
  s_fg_broken = 1;  // the context went to another thread
  fg_take_break();
  EXPECT_EQ(s_fg_broken, 0);
  EXPECT_FALSE(s_fg_l[s_fg_newer].valid);
  area(0, 0, 319, 239);
  feed(7, words({0, 0, 320, 240, 0}));
  EXPECT_FALSE(s_fg_l[s_fg_newer].valid) << "buffer B's list began after the break";
  finish_a();
  EXPECT_TRUE(s_fg_l[s_fg_newer].valid);
}

TEST_F(FgCapture, RotatingIntoAPendingPlanEndsIt) {
  static int ended = 0;
  ended = 0;
  fg_end_plan_hook = [] { ++ended; };
  feed(7, words({0, 0, 320, 240, 0}));
  finish_a();
  // A plan holds the older list and the spare one: once the list being
  // filled becomes the newer and the newer the older, none is free.
  s_fg_pending = 1;
  s_fg_pa = s_fg_older;
  s_fg_pb = 6 - s_fg_cur - s_fg_older - s_fg_newer;
  s_fg_n = 2;
  s_fg_k = 1;
  const uint64_t flushed = s_fg_flushed;
  fg_rotate();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(s_fg_pending, 0);
  EXPECT_EQ(s_fg_flushed, flushed + 1);
  EXPECT_NE(s_fg_cur, s_fg_newer);
  EXPECT_NE(s_fg_cur, s_fg_older);
}

TEST_F(FgCapture, DrawingStateRoundTripsAndClearsPendingInputs) {
  s_semi_en = 1;
  s_semi_mode = 3;
  s_mod_raw = 1;
  s_off_x = -12;
  g_wide_cur_base = 5;
  area(4, 5, 6, 7);
  glb_wide_set_view(1, -160, 53, 0);
  FgDrawState st;
  fg_state_capture(&st);
  EXPECT_EQ(st.w[20], 1);
  EXPECT_EQ(st.w[21], -160);
  EXPECT_EQ(st.w[22], 53);
  EXPECT_EQ(st.w[23], 0);
  s_semi_mode = 0;
  s_off_x = 0;
  area(0, 0, 0, 0);
  glb_wide_set_view(0, 0, 0, 0);
  s_pc_valid = s_pq_valid = s_projected_uv_valid = s_pz_valid = 1;
  fg_state_apply(&st, 0);
  int32_t view[4];
  glb_wide_get_view(view);
  EXPECT_EQ(view[0], 1);
  EXPECT_EQ(view[1], -160);
  EXPECT_EQ(view[2], 53);
  glb_wide_set_view(0, 0, 0, 0);
  EXPECT_EQ(s_semi_mode, 3);
  EXPECT_EQ(s_off_x, -12);
  EXPECT_EQ(s_area_y2, 7);
  EXPECT_EQ(g_wide_cur_base, 5);
  EXPECT_EQ(s_pc_valid + s_pq_valid + s_projected_uv_valid + s_pz_valid, 0);
  s_semi_en = 0;
  s_mod_raw = 0;
  g_wide_cur_base = 0;
}

}  // namespace

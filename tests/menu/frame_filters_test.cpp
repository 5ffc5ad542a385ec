// The frame blend and the flash guard on small frames.
#include <gtest/gtest.h>

#include <vector>

#include "menu/zelvar_flash_guard.h"
#include "menu/zelvar_frame_blend.h"

namespace {

std::vector<uint32_t> frame(int w, int h, uint32_t px) {
  return std::vector<uint32_t>(static_cast<size_t>(w) * h, px);
}

constexpr uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu;
uint32_t grey(uint32_t v) { return 0xFF000000u | v << 16 | v << 8 | v; }

TEST(FrameBlend, BlendsWithThePreviousFrame) {
  ZelvarFrameBlend* b = zelvar_frame_blend_create();
  auto f = frame(8, 4, 0x80FF0000u);
  EXPECT_EQ(zelvar_frame_blend_apply(b, f.data(), 8, 4, 32), 0);
  EXPECT_EQ(f[0], 0x80FF0000u);  // only stored
  f = frame(8, 4, 0x0000FF01u);
  EXPECT_EQ(zelvar_frame_blend_apply(b, f.data(), 8, 4, 32), 1);
  // Each byte: the truncated average, alpha included.
  EXPECT_EQ(f[5], 0x407F7F00u);
  // A held frame blends with the stored (unblended) one, the same every time.
  auto held = frame(8, 4, 0xFF000000u);
  EXPECT_EQ(zelvar_frame_blend_apply_holding(b, held.data(), 8, 4, 32), 1);
  const uint32_t once = held[3];
  held = frame(8, 4, 0xFF000000u);
  zelvar_frame_blend_apply_holding(b, held.data(), 8, 4, 32);
  EXPECT_EQ(held[3], once);
  EXPECT_EQ(once, 0x7F007F00u);
  // A new size starts over.
  auto g = frame(4, 4, kWhite);
  EXPECT_EQ(zelvar_frame_blend_apply(b, g.data(), 4, 4, 16), 0);
  EXPECT_EQ(zelvar_frame_blend_apply(b, g.data(), 4, 4, 16), 1);
  auto h = frame(2, 2, kWhite);
  EXPECT_EQ(zelvar_frame_blend_apply_holding(b, h.data(), 2, 2, 8), 0);
  zelvar_frame_blend_reset(b);
  EXPECT_EQ(zelvar_frame_blend_apply(b, g.data(), 4, 4, 16), 0);
  // Invalid arguments: untouched, 0.
  EXPECT_EQ(zelvar_frame_blend_apply(b, g.data(), 4, 4, 15), 0);
  EXPECT_EQ(zelvar_frame_blend_apply(b, g.data(), 0, 4, 16), 0);
  EXPECT_EQ(zelvar_frame_blend_apply(b, nullptr, 4, 4, 16), 0);
  EXPECT_EQ(zelvar_frame_blend_apply(nullptr, g.data(), 4, 4, 16), 0);
  zelvar_frame_blend_destroy(b);
}

TEST(FrameBlend, HonoursTheStride) {
  ZelvarFrameBlend* b = zelvar_frame_blend_create();
  std::vector<uint32_t> f(3 * 6, 0xDEADBEEFu);  // 2 x 3 frame, 6 words a row
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) f[y * 6 + x] = 0;
  zelvar_frame_blend_apply(b, f.data(), 2, 3, 24);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) f[y * 6 + x] = 0x02020202u;
  zelvar_frame_blend_apply(b, f.data(), 2, 3, 24);
  EXPECT_EQ(f[2 * 6 + 1], 0x01010101u);
  EXPECT_EQ(f[2 * 6 + 2], 0xDEADBEEFu);  // padding untouched
  zelvar_frame_blend_destroy(b);
}

TEST(FlashGuard, AnIsolatedJumpIsEasedOverTwoFrames) {
  ZelvarFlashGuard* g = zelvar_flash_guard_create();
  EXPECT_EQ(zelvar_flash_guard_get_limit(g), 12);
  auto f = frame(16, 8, kBlack);
  EXPECT_EQ(zelvar_flash_guard_apply(g, f.data(), 16, 8, 64), 0);
  // White after black: f = 3072 / 255 = 12, so 0 + (255 * 12 >> 8) = 11.
  f = frame(16, 8, kWhite);
  EXPECT_EQ(zelvar_flash_guard_apply(g, f.data(), 16, 8, 64), 1);
  EXPECT_EQ(f[7], grey(11));
  // Again from 11: f = 3072 / 244 = 12, 11 + (244 * 12 >> 8) = 22.
  f = frame(16, 8, kWhite);
  EXPECT_EQ(zelvar_flash_guard_apply(g, f.data(), 16, 8, 64), 1);
  EXPECT_EQ(f[7], grey(22));
  // The third white frame passes.
  f = frame(16, 8, kWhite);
  EXPECT_EQ(zelvar_flash_guard_apply(g, f.data(), 16, 8, 64), 0);
  EXPECT_EQ(f[7], kWhite);
  ZelvarFlashGuardStats st;
  zelvar_flash_guard_get_stats(g, &st);
  EXPECT_EQ(st.frames, 4u);
  EXPECT_EQ(st.limited_frames, 2u);
  EXPECT_EQ(st.flash_events, 0u);
  EXPECT_EQ(st.peak_delta, 255);
  EXPECT_EQ(st.holding, 0);
  zelvar_flash_guard_destroy(g);
}

TEST(FlashGuard, AFlickerStartsAHold) {
  ZelvarFlashGuard* g = zelvar_flash_guard_create();
  auto f = frame(16, 8, kWhite);
  zelvar_flash_guard_apply(g, f.data(), 16, 8, 64);
  f = frame(16, 8, kBlack);
  EXPECT_EQ(zelvar_flash_guard_apply(g, f.data(), 16, 8, 64), 1);
  EXPECT_EQ(f[0], grey(243));  // 255 + (-3060 >> 8) = 255 - 12
  // White again: a reversal, one flash event, and it passes (243 is within 12).
  f = frame(16, 8, kWhite);
  EXPECT_EQ(zelvar_flash_guard_apply(g, f.data(), 16, 8, 64), 0);
  ZelvarFlashGuardStats st;
  zelvar_flash_guard_get_stats(g, &st);
  EXPECT_EQ(st.flash_events, 1u);
  EXPECT_EQ(st.holding, 1);
  EXPECT_EQ(g->hold, 44);
  // Black again: a reversal inside the hold restarts it without a new event,
  // and while it runs every frame that differs from what was shown by more
  // than 12 is limited, however long the run: the picture darkens by about 12
  // a frame (an isolated jump would pass after two frames).
  int limited = 0;
  uint32_t last = kWhite;
  for (int i = 0; i < 30; ++i) {
    f = frame(16, 8, kBlack);
    if (zelvar_flash_guard_apply(g, f.data(), 16, 8, 64)) {
      ++limited;
      EXPECT_LE((last & 0xFF) - (f[0] & 0xFF), 12u);
      EXPECT_LT(f[0] & 0xFF, last & 0xFF);
    }
    last = f[0];
  }
  EXPECT_EQ(limited, 21);
  EXPECT_EQ(last, kBlack);
  zelvar_flash_guard_get_stats(g, &st);
  EXPECT_EQ(st.flash_events, 1u);
  EXPECT_EQ(st.holding, 1);
  EXPECT_EQ(g->hold, 44 - 29);  // restarted by the first black frame
  // Reset keeps the statistics and ends the hold.
  zelvar_flash_guard_reset(g);
  zelvar_flash_guard_get_stats(g, &st);
  EXPECT_EQ(st.frames, 33u);
  EXPECT_EQ(st.limited_frames, 22u);
  EXPECT_EQ(st.holding, 0);
  zelvar_flash_guard_destroy(g);
}

TEST(FlashGuard, LimitsAndInvalidArguments) {
  ZelvarFlashGuard* g = zelvar_flash_guard_create();
  zelvar_flash_guard_set_limit(g, 300);
  EXPECT_EQ(zelvar_flash_guard_get_limit(g), 255);
  zelvar_flash_guard_set_limit(g, -4);
  EXPECT_EQ(zelvar_flash_guard_get_limit(g), 0);
  auto f = frame(4, 4, kBlack);
  EXPECT_EQ(zelvar_flash_guard_apply(g, f.data(), 4, 4, 16), 0);
  f = frame(4, 4, kWhite);
  EXPECT_EQ(zelvar_flash_guard_apply(g, f.data(), 4, 4, 16), 0);  // limit 0: off
  EXPECT_EQ(f[0], kWhite);
  zelvar_flash_guard_set_limit(g, 12);
  EXPECT_EQ(zelvar_flash_guard_apply(g, f.data(), 4, 4, 8), 0);
  EXPECT_EQ(zelvar_flash_guard_apply(nullptr, f.data(), 4, 4, 16), 0);
  EXPECT_EQ(zelvar_flash_guard_get_limit(nullptr), 0);
  ZelvarFlashGuardStats st;
  st.frames = 9;
  zelvar_flash_guard_get_stats(nullptr, &st);
  EXPECT_EQ(st.frames, 0u);
  // Alpha is kept from the input; a size change starts over.
  auto a = frame(4, 4, 0x10000000u);
  zelvar_flash_guard_apply(g, a.data(), 4, 4, 16);
  a = frame(4, 4, 0x20FFFFFFu);
  EXPECT_EQ(zelvar_flash_guard_apply(g, a.data(), 4, 4, 16), 1);
  EXPECT_EQ(a[0] >> 24, 0x20u);
  auto b = frame(8, 2, kWhite);
  EXPECT_EQ(zelvar_flash_guard_apply(g, b.data(), 8, 2, 32), 0);
  zelvar_flash_guard_destroy(g);
}

// Every pixel, also those of a row's tail that does not fill a group of
// four, follows the per-channel rules.
TEST(FrameFilters, MatchThePerChannelRulesOnOddWidths) {
  constexpr int w = 7, h = 3;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  std::vector<uint32_t> a(w * h), b(w * h);
  for (auto& p : a) p = next();
  for (auto& p : b) p = next();

  ZelvarFrameBlend* blend = zelvar_frame_blend_create();
  std::vector<uint32_t> first = a, second = b;
  zelvar_frame_blend_apply(blend, first.data(), w, h, w * 4);
  zelvar_frame_blend_apply(blend, second.data(), w, h, w * 4);
  for (int i = 0; i < w * h; ++i)
    for (int shift = 0; shift < 32; shift += 8) {
      const uint32_t x = (a[i] >> shift) & 0xFF, y = (b[i] >> shift) & 0xFF;
      ASSERT_EQ((second[i] >> shift) & 0xFF, (x + y) / 2) << i;
    }
  zelvar_frame_blend_destroy(blend);

  // The guard at its largest limit eases with f = 255 * 256 / d2.
  ZelvarFlashGuard* guard = zelvar_flash_guard_create();
  zelvar_flash_guard_set_limit(guard, 1);
  std::vector<uint32_t> shown(w * h, 0xFF000000u), in(w * h);
  for (auto& p : in) p = next() | 0x00808080u;  // brighter than black everywhere
  zelvar_flash_guard_apply(guard, shown.data(), w, h, w * 4);
  std::vector<uint32_t> out = in;
  ASSERT_EQ(zelvar_flash_guard_apply(guard, out.data(), w, h, w * 4), 1);
  int avg[3] = {0, 0, 0}, n = 0;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 4, ++n)
      for (int c = 0; c < 3; ++c) avg[c] += (in[y * w + x] >> (8 * c)) & 0xFF;
  int d2 = 0;
  for (int c = 0; c < 3; ++c) d2 = std::max(d2, avg[c] / n);
  const int f = std::max(1, std::min(255, 256 / d2));
  for (int i = 0; i < w * h; ++i) {
    ASSERT_EQ(out[i] >> 24, in[i] >> 24) << i;
    for (int c = 0; c < 3; ++c) {
      const int x = static_cast<int>((in[i] >> (8 * c)) & 0xFF);
      ASSERT_EQ(static_cast<int>((out[i] >> (8 * c)) & 0xFF), (x * f) >> 8) << i << " " << c;
    }
  }
  zelvar_flash_guard_destroy(guard);
}

}  // namespace

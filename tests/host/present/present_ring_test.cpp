// The recent-presents and load-transition rings.
#include <gtest/gtest.h>

#include "host/session/host_frame.h"
#include "host/present/present_ring.h"
#include "support/fresh_process.h"

namespace {

TEST(PresentRing, KeepsTheLast4096Entries) {
  const uint64_t base = present_ring_total();
  const uint64_t frame = s_frame_count;
  for (int i = 0; i < 5000; ++i) {
    s_frame_count = static_cast<uint64_t>(i);
    present_ring_commit(kPresentPathNative43, 320, 240, static_cast<uint16_t>(i & 0xFFFF));
  }
  s_frame_count = frame;
  ASSERT_EQ(present_ring_total(), base + 5000);
  PresentRingEntry e{};
  EXPECT_EQ(present_ring_get(base + 903, &e), 0);
  ASSERT_EQ(present_ring_get(base + 904, &e), 1);
  EXPECT_EQ(e.frame, 904u);
  ASSERT_EQ(present_ring_get(base + 4999, &e), 1);
  EXPECT_EQ(e.frame, 4999u);
  EXPECT_EQ(e.width, 320);
  EXPECT_EQ(e.height, 240);
  EXPECT_EQ(e.path, kPresentPathNative43);
  EXPECT_EQ(present_ring_get(base + 5000, &e), 0);
}

TEST(PresentRing, ThePresenterMayMarkAFallbackOnItsEntry) {
  PresentRingEntry* entry = present_ring_commit(kPresentPathWide, 320, 240, 426);
  entry->path = kPresentPathCanonical;
  entry->fallback = 1;
  entry->present_width = 320;
  PresentRingEntry e{};
  ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
  EXPECT_EQ(e.path, kPresentPathCanonical);
  EXPECT_EQ(e.fallback, 1);
  EXPECT_EQ(e.present_width, 320);
}

TEST(PresentRing, PathNames) {
  EXPECT_STREQ(present_ring_path_name(0), "blank");
  EXPECT_STREQ(present_ring_path_name(1), "native43");
  EXPECT_STREQ(present_ring_path_name(2), "wide");
  EXPECT_STREQ(present_ring_path_name(3), "canonical");
  EXPECT_STREQ(present_ring_path_name(4), "?");
}

// The first note of a process records whatever it says: the test runs in a
// fresh process, where no other test has noted a frame yet. Its exit code
// names the first check that failed.
TEST(LoadTransitions, FirstFrameAlwaysRecordsThenOnlyChanges) {
  test_files::FreshProcessDeathTests fresh;
  EXPECT_EXIT(
      {
        const uint64_t base = load_transition_total();
        load_transition_note(0, 0, 0, 0);
        if (load_transition_total() != base + 1) std::_Exit(3);  // the first note records even when nothing reads
        load_transition_note(0, 0, 0, 3);  // the read count alone is no transition
        if (load_transition_total() != base + 1) std::_Exit(4);
        load_transition_note(1, 1, 0, 70000);
        if (load_transition_total() != base + 2) std::_Exit(5);
        LoadTransitionEntry e{};
        if (load_transition_get(base + 1, &e) != 1) std::_Exit(6);
        if (e.read != 1 || e.load != 1) std::_Exit(7);
        if (e.load_run != 65535) std::_Exit(8);  // saturated
        for (int i = 0; i < 600; ++i) load_transition_note(i & 1, 0, 0, 0);
        if (load_transition_get(base, &e) != 0) std::_Exit(9);  // only 512 are held
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PresentSessionReset, RestartsThePacer) {
  s_frame_pacer = 12345;
  present_session_reset();
  EXPECT_EQ(s_frame_pacer, 0u);
}

}  // namespace

// The debug read-outs: display aspect control, window size refusal, movie
// skip configuration and the stack profile.
#include <gtest/gtest.h>

#include <string>

#include "debug/frame_stamp.h"
#include "host/diagnostics/stack_profile.h"
#include "video/host_video_settings.h"
#include "host/present/video_readouts.h"

namespace {

TEST(VideoReadouts, DisplayAspectFollowsTheFixedRules) {
  // An accepted aspect overwrites these process-wide settings, so they are saved here and put back
  // below for later tests.
  const int32_t num = g_video_aspect_num, den = g_video_aspect_den;
  // The order matters: 16:9 is the last accepted pair and 0:3 is refused after it, so the checks
  // after the loop also show that a refusal leaves the stored aspect alone.
  const struct {
    int num, den, ok;
  } cases[] = {{5, 4, 0}, {4, 3, 1}, {99, 1, 1}, {100, 9, 0}, {16, 9, 1}, {0, 3, 0}};
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_debug_display_aspect(c.num, c.den, 0), c.ok) << c.num << ":" << c.den;
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
  }
  EXPECT_EQ(g_video_aspect_num, 16);
  EXPECT_EQ(g_video_aspect_den, 9);
  PsxVideoConfigTelemetry t{};
  psx_video_config_telemetry(&t);
  EXPECT_EQ(t.aspect_num, 16);
  g_video_aspect_num = num;
  g_video_aspect_den = den;
  // Without a window no size is set; a size below 64 is refused.
  EXPECT_EQ(psx_debug_window_size(63, 480), 0);
  EXPECT_EQ(psx_debug_window_size(640, 480), 0);
  const char* path = nullptr;
  int32_t hold = 0;
  // Null is passed for the outputs not wanted here, so the call has to tolerate it.
  debug_get_fmv_config(nullptr, nullptr, nullptr, &hold, &path);
  ASSERT_NE(path, nullptr);
}

TEST(StackProfile, ListsTheNewestSamplesOldestFirst) {
  const uint32_t seq = g_stack_prof_seq;
  char buf[65536];
  g_stack_prof_seq = 0;
  for (uint32_t i = 0; i < 3; ++i) g_stack_prof[i] = {128 * (i + 1), 0};
  g_stack_prof_seq = 3;
  stack_profile_json(buf, sizeof buf);
  EXPECT_NE(std::string(buf).find("\"count\":3,\"samples\":[{\"f\":128,\"kb\":0},{\"f\":256,\"kb\":0},{\"f\":384,"),
            std::string::npos)
      << buf;
  // The slot index wraps: with 512 slots, samples 512 to 599 overwrite slots 0 to 87, so the
  // oldest survivor is 600 - 512 = 88.
  for (uint32_t i = 0; i < 600; ++i) g_stack_prof[i % kStackProfSamples] = {i, 0};
  g_stack_prof_seq = 600;
  const int len = stack_profile_json(buf, sizeof buf);
  const std::string j(buf, static_cast<size_t>(len));
  EXPECT_NE(j.find("\"count\":512,\"samples\":[{\"f\":88,"), std::string::npos) << j.substr(0, 200);
  // The expected tail is 18 characters long and shows that the newest sample comes last, with the
  // JSON closed after it.
  EXPECT_EQ(j.substr(j.size() - 18), "{\"f\":599,\"kb\":0}]}");
  g_stack_prof_seq = seq;
}

}  // namespace

// The debug server's input routes over the real server on loopback: the
// commands' answers and refusals, and the words the ports' accessors (read
// once per frame by the host frame) take from a running route.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/guest_trace.h"
#include "debug/commands/debug_commands.h"
#include "debug/debug_input_route.h"
#include "debug/debug_server.h"
#include "debug_test_util.h"

using dbgtest::restart_with;
using dbgtest::run_cases;

namespace {

class InputRoute : public testing::Test {
 protected:
  void SetUp() override {
    restart_with({});
    saved_frame_ = s_frame_count;
    s_frame_count = 0;
    run_cases({{R"({"cmd":"input_route_clear","id":90})", R"(.ok)"}, {R"({"cmd":"clear_input","id":91})", R"(.ok)"}});
  }
  void TearDown() override {
    debug_input_route_clear();
    s_frame_count = saved_frame_;
  }
  // The port's word of each of `frames` frames (the host frame's reads),
  // the frame counter advancing after each.
  static std::vector<int> play(int frames, int port = 1) {
    std::vector<int> words;
    for (int i = 0; i < frames; ++i) {
      words.push_back(port == 1 ? debug_server_get_input_override() : debug_server_get_input_override_port2());
      ++s_frame_count;
    }
    return words;
  }
  uint64_t saved_frame_ = 0;
};

TEST_F(InputRoute, StepsPlayForTheirFramesThenTheOverrideAnswers) {
  run_cases({
      {R"({"cmd":"input_route_status","id":1})",
       R"(.=={"id":1,"ok":true,"active":false,"steps":0,"port":1,"waiting_for_load":false,"index":0,"remaining":0})"},
      {R"({"cmd":"input_route_start","id":2})", R"(.ok==false and .error=="input route is empty")"},
      {R"({"cmd":"input_route_append","id":3,"frames":3,"buttons":65471})", R"(.=={"id":3,"ok":true,"steps":1})"},
      {R"({"cmd":"input_route_append","id":4,"frames":1,"buttons":65535})", R"(.steps==2)"},
      {R"({"cmd":"input_route_append","id":5,"frames":0,"buttons":1})", R"(.error=="frames must be positive")"},
      {R"({"cmd":"input_route_append","id":6,"buttons":1})", R"(.error=="frames must be positive")"},
      {R"({"cmd":"input_route_append","id":7,"frames":1,"buttons":65536})", R"(.error=="buttons must be a 16-bit pad word")"},
      {R"({"cmd":"input_route_append","id":8,"frames":1})", R"(.error=="buttons must be a 16-bit pad word")"},
      {R"({"cmd":"input_route_start","id":9,"port":3})", R"(.error=="port must be 1 or 2")"},
      {R"({"cmd":"input_route_start","id":10,"after_load":1,"at_frame":10})",
       R"(.error=="after_load must be 0 or 1 and cannot combine with at_frame")"},
      {R"({"cmd":"input_route_start","id":11,"after_load":2})",
       R"(.error=="after_load must be 0 or 1 and cannot combine with at_frame")"},
      {R"({"cmd":"input_route_start","id":12,"port":1})",
       R"(.=={"id":12,"ok":true,"steps":2,"port":1,"waiting_for_load":false,"start_frame":0})"},
      {R"({"cmd":"input_route_append","id":13,"frames":1,"buttons":1})", R"(.error=="input route is active")"},
      {R"({"cmd":"input_route_status","id":14})", R"(.active==true and .index==0 and .remaining==3)"},
      // The ordinary override answers once the route has ended.
      {R"({"cmd":"set_input","id":15,"buttons":"0xFFFE"})", R"(.ok)"},
  });
  EXPECT_EQ(play(6), (std::vector<int>{0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF, 0xFFFE, 0xFFFE}));
  EXPECT_EQ(play(2, 2), (std::vector<int>{-1, -1}));
  run_cases({
      {R"({"cmd":"input_route_status","id":16})", R"(.active==false and .steps==2 and .index==2)"},
      // Started again: from its first step.
      {R"({"cmd":"input_route_start","id":17,"port":2})", R"(.ok and .port==2)"},
  });
  EXPECT_EQ(play(1, 1), (std::vector<int>{0xFFFE}));  // port 1 keeps its override
  EXPECT_EQ(play(4, 2), (std::vector<int>{0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF}));
}

TEST_F(InputRoute, StartFrameLoadWaitStopAndClear) {
  s_frame_count = 50;
  run_cases({
      {R"({"cmd":"input_route_append","id":1,"frames":2,"buttons":4660})", R"(.steps==1)"},
      {R"({"cmd":"input_route_start","id":2,"at_frame":100})", R"(.ok and .start_frame==100 and .waiting_for_load==false)"},
  });
  const std::vector<int> before = play(50);
  EXPECT_EQ(before, std::vector<int>(50, -1));
  EXPECT_EQ(play(3), (std::vector<int>{0x1234, 0x1234, -1}));
  // A start frame already passed: the route runs at once.
  run_cases({{R"({"cmd":"input_route_start","id":3,"at_frame":20})", R"(.start_frame==103)"}});
  EXPECT_EQ(play(1), (std::vector<int>{0x1234}));
  // Waiting for a savestate load: nothing until one is noted.
  run_cases({
      {R"({"cmd":"input_route_start","id":4,"after_load":1})", R"(.ok and .waiting_for_load==true and .start_frame==0)"},
      {R"({"cmd":"input_route_status","id":5})", R"(.active==true and .waiting_for_load==true)"},
  });
  EXPECT_EQ(play(3), (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
  EXPECT_EQ(play(3), (std::vector<int>{0x1234, 0x1234, -1}));
  // Stop keeps the steps; clearing the route's port stops it; clear empties it.
  run_cases({
      {R"({"cmd":"input_route_start","id":6})", R"(.ok)"},
      {R"({"cmd":"input_route_stop","id":7})", R"(.=={"id":7,"ok":true})"},
      {R"({"cmd":"input_route_status","id":8})", R"(.active==false and .steps==1 and .remaining==0)"},
      {R"({"cmd":"input_route_start","id":9})", R"(.ok)"},
      {R"({"cmd":"clear_input","id":10,"port":2})", R"(.ok)"},
      {R"({"cmd":"input_route_status","id":11})", R"(.active==true)"},
      {R"({"cmd":"clear_input","id":12,"port":1})", R"(.ok)"},
      {R"({"cmd":"input_route_status","id":13})", R"(.active==false)"},
      {R"({"cmd":"input_route_clear","id":14})", R"(.=={"id":14,"ok":true})"},
      {R"({"cmd":"input_route_status","id":15})", R"(.steps==0 and .index==0)"},
  });
  EXPECT_EQ(play(1), (std::vector<int>{-1}));
}

TEST_F(InputRoute, HoldsAtMost4096Steps) {
  for (uint32_t i = 0; i < kInputRouteCommandSteps; ++i) ASSERT_EQ(debug_input_route_append(1, 0xFFFF), 1);
  run_cases({{R"({"cmd":"input_route_append","id":1,"frames":1,"buttons":0})", R"(.ok==false and .error=="input route is full")"},
             {R"({"cmd":"input_route_status","id":2})", R"(.steps==4096)"}});
}

// The frame recorder keeps a fingerprint per frame (the accumulators' start
// values with the frame and cycle); an armed reset empties the ring at the
// next savestate load.
TEST_F(InputRoute, FrameFingerprints) {
  s_frame_count = 1000;
  for (int i = 0; i < 3; ++i) debug_server_record_frame();
  run_cases({
      {R"({"cmd":"frame_fingerprint","id":1,"frame_lo":1001,"frame_hi":1002})",
       R"(.ok and .total>=3 and .available>=3 and (.entries|map(.frame))==[1001,1002] and .entries[0].wr=="0x14650fb0739d0383" and .entries[0].wc==0 and .entries[0].sp==.entries[0].pc and (.entries[0]|keys_unsorted)==["frame","wr","pc","wc","ws","mmio","mc","sp","sc","qc","cyc"])"},
      {R"({"cmd":"frame_fingerprint","id":2,"count":1,"frame_lo":1000})", R"((.entries|length)==1 and .entries[0].frame==1000)"},
      {R"({"cmd":"frame_fingerprint","id":3,"reset_on_load":1})", R"(.=={"id":3,"ok":true,"armed":1})"},
  });
  EXPECT_EQ(debug_server_note_savestate_loaded(), 1);
  EXPECT_EQ(debug_server_note_savestate_loaded(), 0);
  run_cases({{R"({"cmd":"frame_fingerprint","id":4})", R"(.total==0 and .available==0 and .entries==[])"}});
}

}  // namespace

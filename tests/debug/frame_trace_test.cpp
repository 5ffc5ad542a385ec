// The frame trace: capacity from the environment, records opened, filled and
// committed, the no-telemetry count, publish ages, and the exports (plain
// JSON, Chrome trace, CSV) measured and written, read back with jq.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug/frame_trace.h"
#include "debug_test_util.h"

namespace {

uint64_t s_now_ms = 0;
uint64_t test_clock() { return s_now_ms; }

std::string export_json(int n, bool chrome = false) {
  const long need = chrome ? psx_frame_trace_to_chrome_json(nullptr, 0, n) : psx_frame_trace_to_json(nullptr, 0, n);
  std::string text(static_cast<size_t>(need) + 1, '\0');
  const long wrote = chrome ? psx_frame_trace_to_chrome_json(&text[0], need + 1, n)
                            : psx_frame_trace_to_json(&text[0], need + 1, n);
  EXPECT_EQ(wrote, need);
  text.resize(static_cast<size_t>(need));
  return text;
}

TEST(FrameTrace, CapacityFromTheEnvironment) {
  unsetenv("PSX_FRAME_TRACE");
  // A refused capacity keeps the one in force: start from the default,
  // whatever an earlier test configured, and end there again.
  const auto default_capacity = [] {
    setenv("PSX_FRAME_TRACE_CAP", "2048", 1);
    psx_frame_trace_configure_from_env();
  };
  default_capacity();
  struct Case {
    const char* cap;
    uint32_t expect;
  };
  for (const Case& c : {Case{"63", 2048}, Case{"64", 64}, Case{"100", 128}, Case{"100000", 4096},
                        Case{"0x80", 128}, Case{"", 128}}) {
    setenv("PSX_FRAME_TRACE_CAP", c.cap, 1);
    psx_frame_trace_configure_from_env();
    EXPECT_EQ(psx_frame_trace_capacity(), c.expect) << c.cap;
  }
  unsetenv("PSX_FRAME_TRACE_CAP");
  for (const char* off : {"0", ""}) {
    setenv("PSX_FRAME_TRACE", off, 1);
    psx_frame_trace_configure_from_env();
    EXPECT_EQ(psx_frame_trace_enabled(), 0) << off;
    EXPECT_EQ(psx_frame_trace_open(), 0);
  }
  default_capacity();
  unsetenv("PSX_FRAME_TRACE_CAP");
  unsetenv("PSX_FRAME_TRACE");
}

TEST(FrameTrace, RecordsAndExports) {
  setenv("PSX_FRAME_TRACE", "1", 1);
  setenv("PSX_FRAME_TRACE_CAP", "64", 1);
  psx_frame_trace_configure_from_env();
  unsetenv("PSX_FRAME_TRACE");
  unsetenv("PSX_FRAME_TRACE_CAP");
  psx_frame_trace_reset();
  psx_frame_trace_set_clock(test_clock);
  ASSERT_EQ(psx_frame_trace_capacity(), 64u);
  // A published frame with two stages.
  s_now_ms = 100;
  ASSERT_EQ(psx_frame_trace_open(), 1);
  EXPECT_EQ(psx_frame_trace_open(), 0);  // one open record at a time
  psx_frame_trace_add(0, 1500);
  psx_frame_trace_add(1, 0xFFFFFFF0u);
  psx_frame_trace_add(1, 0x100);  // saturates
  psx_frame_trace_add(40, 7);     // no such stage
  psx_frame_trace_draw(1, 300, 120);
  psx_frame_trace_result(1, 9, -5, nullptr);
  psx_frame_trace_note("line\n\"q\"");
  psx_frame_trace_commit();
  // A stale frame without telemetry, opened before the clock moved back.
  s_now_ms = 90;
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_result(0, 10, 1, "eye lost");
  psx_frame_trace_commit();
  // A shed frame without stages is not missing telemetry.
  s_now_ms = 130;
  ASSERT_EQ(psx_frame_trace_open(), 1);
  psx_frame_trace_attempt(3, 1, 20);
  psx_frame_trace_commit();
  psx_frame_trace_add(0, 5);  // no open record: nothing
  EXPECT_EQ(psx_frame_trace_committed(), 3u);
  EXPECT_EQ(psx_frame_trace_missing(), 1u);
  EXPECT_EQ(psx_frame_trace_dropped(), 0u);

  const std::string json = export_json(0);
  EXPECT_EQ(dbgtest::jq(json,
                        R"(.enabled==1 and .capacity==64 and .count==3 and .missing==1 and (.records|length)==3 and )"
                        R"(.records[0].seq==1 and .records[0].open_ms==100 and .records[0].stages_us.guest_sim==1500 and )"
                        R"(.records[0].stages_us.pair_total==4294967295 and (.records[0].stages_us|length)==33 and )"
                        R"(.records[0].flags==1 and .records[0].source==1 and .records[0].eye_failed==-1 and )"
                        R"(.records[0].prims_r==300 and .records[0].prims==300 and .records[0].note=="line\n\"q\"" and )"
                        R"(.records[1].open_ms==100 and .records[1].flags==(2+8+128) and .records[1].failure=="eye lost" and )"
                        R"(.records[1].pair_age_ms==0 and .records[2].pair_age_ms==30 and .records[2].flags==4 and )"
                        R"(.records[2].shed_ms==20)"),
            0)
      << json;
  EXPECT_EQ(dbgtest::jq(export_json(1), R"(.records|length==1 and .[0].seq==3)"), 0);
  const std::string chrome = export_json(0, true);
  EXPECT_EQ(dbgtest::jq(chrome,
                        R"((.traceEvents|length)==2 and .traceEvents[0]=={"name":"guest_sim","ph":"X","ts":100000,"dur":1500,"pid":1,"tid":1,"args":{"seq":1,"attempt":0,"pair_id":9,"flags":"published"}} and .traceEvents[1].ts==101500)"),
            0)
      << chrome;
  const long csv_need = psx_frame_trace_to_csv(nullptr, 0, 0);
  std::string csv(static_cast<size_t>(csv_need) + 1, '\0');
  psx_frame_trace_to_csv(&csv[0], csv_need + 1, 0);
  EXPECT_EQ(csv.substr(0, 20), "seq,open_ms,guest_fr");
  EXPECT_NE(csv.find("\n3,130,0,0,3,0,30,0,-1,\"shed\",1,20,"), std::string::npos) << csv;
  // A small buffer gets what fits, and the length still tells the whole.
  char small[16];
  EXPECT_EQ(psx_frame_trace_to_json(small, sizeof small, 0), static_cast<long>(json.size()));
  EXPECT_EQ(std::string(small), json.substr(0, 15));
  EXPECT_EQ(psx_frame_trace_to_json(small, 0, 0), 0);
  EXPECT_EQ(psx_frame_trace_to_json(small, -1, 0), 0);

  // Over the debug port: plain JSON for any format but "chrome".
  dbgtest::run_cases({
      {R"({"cmd":"frame_trace","id":1,"max":2,"format":"xml"})",
       R"(.ok and .enabled==1 and .capacity==64 and .count==3 and .format=="xml" and .max==2 and (.trace.records|length)==2)"},
      {R"({"cmd":"frame_trace","id":2,"format":"chrome","max":-4})", R"(.ok and .max==0 and (.trace.traceEvents|length)==2)"},
  });
  // Past the capacity the oldest are dropped.
  for (int i = 0; i < 70; ++i) {
    psx_frame_trace_open();
    psx_frame_trace_add(2, 1);
    psx_frame_trace_commit();
  }
  EXPECT_EQ(psx_frame_trace_dropped(), 73u - 64u);
  EXPECT_EQ(dbgtest::jq(export_json(0), R"((.records|length)==64 and .records[0].seq==10)"), 0);
  psx_frame_trace_set_enabled(0);
  psx_frame_trace_reset();
}

}  // namespace

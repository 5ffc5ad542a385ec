// Execution probes of the dispatch: the boundary-crossing probe, the
// per-site dispatch counters, the precise-boundary watch and the
// instruction-log marker.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "debug/debug_server.h"
#include "exec/insn_log.h"
#include "exec/dirty_ram_probes.h"
#include "exec_fixture.h"
#include "fatal_report.h"

namespace exec_test {
namespace {

// Calls the dispatch probes on the fixture's CPU state and compares their JSON, counters and
// printed lines. The probes group events by the global frame counter, which the tests set by hand;
// a frame's figures close when an event arrives in a later frame or, for the crossing summary,
// when the report is made. Probe state, frame counter and log freeze are global, so they are put
// back after each test. Cases that halt the program or need an environment variable read afresh
// run in a child process.
class Probes : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    dirty_ram_probes_reset_for_tests();
    s_frame_count = 0;
  }
  void TearDown() override {
    dirty_ram_probes_reset_for_tests();
    s_frame_count = 0;
    g_insn_log_frozen = 0;
    ExecFixture::TearDown();
  }
  static std::vector<uint32_t> watch_list() {
    std::vector<uint32_t> out;
    uint32_t a = 0;
    for (int i = 0; dirty_ram_xprobe_watch_get(i, &a); ++i) out.push_back(a);
    EXPECT_EQ(static_cast<int>(out.size()), dirty_ram_xprobe_watch_count());
    return out;
  }
  // The per-site members as one JSON object.
  static nlohmann::json sites() {
    char buf[8192];
    const int n = dirty_ram_re954_json(buf, sizeof buf);
    std::string text(buf, static_cast<std::size_t>(n));
    // The function writes members to be placed inside a larger object, ending in a comma and a
    // line feed. Both are cut and braces added, since the parser would reject the trailing comma.
    EXPECT_EQ(text.substr(text.size() - 2), ",\n");
    return nlohmann::json::parse("{" + text.substr(0, text.size() - 2) + "}");
  }
};

TEST_F(Probes, TheWatchListTakesNumbersUntilTheFirstThatIsNone) {
  struct Case {
    const char* list;
    std::vector<uint32_t> watched;
  };
  std::string many;
  for (int i = 0; i < 40; ++i) many += std::to_string(4 * i + 4) + " ";
  // Entries lose their segment bits, so 0x8001A954 is watched as 0x0001A954 and 0xA0000100 as
  // 0x00000100. A leading zero means octal: 010 gives 8. Reading stops at the first word that is
  // no number, so junk at the start leaves the list empty even though an address follows.
  const Case cases[] = {
      {"0x8001A954, 0x80046264;junk", {0x0001A954u, 0x00046264u}},
      {"\t 010 ,,; 0xA0000100", {8u, 0x00000100u}},
      {"junk 0x80010000", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    dirty_ram_xprobe_watch_set(c.list);
    EXPECT_EQ(watch_list(), c.watched);
  }
  dirty_ram_xprobe_watch_set(many.c_str());
  // Forty numbers were given; those past the 32nd are dropped.
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 32);
  dirty_ram_xprobe_watch_set(nullptr);
  EXPECT_EQ(dirty_ram_xprobe_watch_count(), 0);
  EXPECT_EQ(dirty_ram_xprobe_watch_get(-1, nullptr), 0);
}

TEST_F(Probes, PerSiteCountersKeepOneEntryPerFinishedFrame) {
  nlohmann::json j = sites();
  for (const char* name : {"reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264"}) {
    SCOPED_TRACE(name);
    // The largest 32-bit value marks a site that has not been hit in any frame yet.
    EXPECT_EQ(j[name]["cur_frame"], 4294967295u);
    EXPECT_TRUE(j[name]["history"].empty());
  }
  char raw[8192];
  dirty_ram_re954_json(raw, sizeof raw);
  EXPECT_NE(std::string(raw).find("\"cur_frame\":4294967295,\"cur_count\":0,\"history\":[]}"), std::string::npos);

  // Dispatches of the site address, three in frame 5 and one in frame 6.
  s_frame_count = 5;
  for (int i = 0; i < 3; ++i) dirty_ram_dispatch(&cpu, 0x8001A954u, 0);
  s_frame_count = 6;
  // The same site through another segment: it counts for 8001A954, and being in a new frame it
  // moves the three hits of frame 5 into the history.
  dirty_ram_dispatch(&cpu, 0xA001A954u, 0);
  j = sites();
  const nlohmann::json& s = j["dispatch_8001A954"];
  EXPECT_EQ(s["max_per_frame"], 3);
  EXPECT_EQ(s["cur_frame"], 6);
  EXPECT_EQ(s["cur_count"], 1);
  ASSERT_EQ(s["history"].size(), 1u);
  EXPECT_EQ(s["history"][0]["f"], 5);
  EXPECT_EQ(s["history"][0]["n"], 3);
  EXPECT_TRUE(j["dispatch_80046264"]["history"].empty());
  EXPECT_EQ(j["reentry_interp_8001A954"]["cur_frame"], 4294967295u);
}

TEST_F(Probes, CrossingsIntoWatchedAddressesAreRecordedPerFrame) {
  dirty_ram_xprobe_watch_set("0x80020000");
  // Two different values show which register each kind of note records: a last argument of 0
  // reports r4 as ds, 1 reports r2.
  cpu.gpr[2] = 0x22;
  cpu.gpr[4] = 0x44;
  s_frame_count = 1;
  dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0x80030008u, 0);
  dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0x80030008u, 1);
  dirty_ram_xprobe_call_note(&cpu, 0x80021000u, 0x80030008u, 0);  // not watched
  s_frame_count = 2;
  dirty_ram_xprobe_call_note(&cpu, 0xA0020000u, 0x80030010u, 0);
  std::vector<char> buf(1 << 20);
  const int n = dirty_ram_xprobe_json(buf.data(), static_cast<int>(buf.size()));
  ASSERT_GT(n, 0);
  const nlohmann::json j = nlohmann::json::parse(std::string(buf.data(), static_cast<std::size_t>(n)));
  EXPECT_EQ(j["tripped"], 0);
  EXPECT_EQ(j["trip_frame"], 2);
  ASSERT_EQ(j["watched"].size(), 3u);
  EXPECT_EQ(j["watched"][0]["op"], "RES");
  EXPECT_EQ(j["watched"][0]["site"], 20);
  EXPECT_EQ(j["watched"][0]["ds"], "0x00000044");
  EXPECT_EQ(j["watched"][1]["site"], 21);
  EXPECT_EQ(j["watched"][1]["ds"], "0x00000022");
  // Frame 1 is summed up when frame 2 begins, frame 2 when the report is made.
  ASSERT_EQ(j["summary"].size(), 2u);
  EXPECT_EQ(j["summary"][0]["f"], 1);
  EXPECT_EQ(j["summary"][0]["cr"], 2);
  EXPECT_EQ(j["summary"][1]["cr"], 1);
  ASSERT_EQ(j["detail"].size(), 3u);
  EXPECT_EQ(j["detail"][0]["op"], "?");
}

// The trip halts the run, so each case runs in a child that halts into a
// private folder.
TEST_F(Probes, TheFrameTripHaltsOnceAtTheFirstCrossingOverItAfterWarmUp) {
  fatal_report::Dir dir;
  // With the limit at 3, the fourth crossing in frame 2 halts. The message printed before it shows
  // that ten crossings in the warm-up frame and three in this one passed; without a halt the child
  // would exit with 0 and fail the expectation of 1.
  EXPECT_EXIT(
      {
        dir.enter();
        dirty_ram_xprobe_watch_set("0x80020000");
        dirty_ram_xprobe_arm(3, 0, 2);
        s_frame_count = 1;  // warming up: no limit
        for (int i = 0; i < 10; ++i) dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0, 0);
        s_frame_count = 2;
        for (int i = 0; i < 3; ++i) dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0, 0);
        std::fprintf(stderr, "three crossings passed\n");
        dirty_ram_xprobe_call_note(&cpu, 0x80020000u, 0, 0);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "three crossings passed");
  EXPECT_EQ(dir.reason(),
            "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed "
            "threshold \xE2\x80\x94 see xprobe rings)");
}

TEST_F(Probes, TheInstructionLogMarkerUnlessFrozen) {
  const uint64_t seq = g_dirty_ram_insn_log_seq;
  s_frame_count = 12;
  dirty_ram_log_marker(0x80010000u, 0xDEADBEEFu, 60);
  EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 1);
  // The record carries the number from before the increment.
  EXPECT_EQ(g_dirty_ram_insn_log.seq, seq);
  EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80010000u);
  EXPECT_EQ(g_dirty_ram_insn_log.insn, 0xDEADBEEFu);
  EXPECT_EQ(g_dirty_ram_insn_log.frame, 12u);
  EXPECT_EQ(g_dirty_ram_insn_log.transferred, 4u);
  EXPECT_EQ(g_dirty_ram_insn_log.sp, 0u);
  // A frozen log takes neither the record nor a new sequence number.
  g_insn_log_frozen = 1;
  dirty_ram_log_marker(0x80020000u, 1, 56);
  EXPECT_EQ(g_dirty_ram_insn_log.pc, 0x80010000u);
  EXPECT_EQ(g_dirty_ram_insn_log_seq, seq + 1);
}

// SD_WATCH_PC is read once per process: checked in a fresh one.
TEST_F(Probes, ThePreciseBoundaryWatchPrintsItsFirstEightCalls) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  // This style starts the test program again for the child, where the default forks the parent
  // together with what it has already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Each call in the loop passes its index as the result, so output that ends in result=7 shows
  // that calls 8 and 9 printed nothing, and neither did the call for the other address.
  EXPECT_EXIT(
      {
        setenv("SD_WATCH_PC", "80010040", 1);
        psx::env_cache_reset_for_tests();
        for (int i = 0; i < 10; ++i) dirty_ram_sd_watch("exec_ctx", 0x401, 0x80010040u, i);
        dirty_ram_sd_watch("exec_ctx_slot", 0x401, 0x80010044u, 0);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[sd-watch\\] exec_ctx pc=80010040 cycle=[0-9]+ precise=0 istat=[0-9A-F]{8} imask=[0-9A-F]{8} "
      "sr=00000401 inexc=0 cooldown=0 result=7\n$");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace exec_test

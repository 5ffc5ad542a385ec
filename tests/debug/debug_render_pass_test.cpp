// The render-pass and OpenXR commands over the real server on loopback
// (each reply checked by jq). This build has no OpenXR back end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "debug_test_util.h"

using dbgtest::restart_with;
using dbgtest::run_cases;

namespace {

// Holds replies to jq filters in three situations: counters before any pass has run, dump requests
// with bad or good arguments, and a build without OpenXR. Each test calls restart_with before its
// first request. The eye views are fetched raw instead, because their reply spans several lines
// that are counted first, then joined and parsed.
TEST(DebugRenderPass, StatsBeforeAnyPass) {
  restart_with({});
  run_cases({
      {R"({"cmd":"render_pass_stats","id":1})",
       R"(.ok and .last_failure==null and .passes==0 and .last_device_read=="0x00000000" and (.dropped|keys_unsorted)==["spu","cd","timer","dma","gpu","other"] and (.admission|type)=="object" and (.span_fail|keys_unsorted)==["reason","pc","start","stop","ra","after","insns"] and .last_abort_detail=="")"},
      {R"({"cmd":"stereo_stats","id":2})",
       R"(.ok and .failed==0 and .pairs==0 and .captures==[] and .last_failure=="" and .eye_hashes==["0000000000000000","0000000000000000"] and (.published|keys_unsorted|length)==8)"},
  });
}

TEST(DebugRenderPass, DumpsTakeABareFolderName) {
  if (!dbgtest::in_fresh_process()) return;
  restart_with({});
  // The entries also fix the order of the checks. A count of 0 without a path is answered with the
  // missing path, so the path is looked for before the count is judged. The plain name "gens"
  // passes the folder check and only then meets the missing renderer. render_pass_refuse without
  // "on" means 1, so the last request sets it back to 0.
  run_cases({
      {R"({"cmd":"stereo_dump","id":1,"count":0})", R"(.ok==false and .error=="missing path")"},
      {R"({"cmd":"stereo_dump","id":2,"count":101,"path":"pairs"})", R"(.ok==false and .error=="count must be 1..100")"},
      {R"({"cmd":"render_pass_dump","id":3})", R"(.ok==false and .error=="missing path")"},
      {R"({"cmd":"render_pass_dump","id":4,"path":"../out"})",
       R"(.ok==false and .error=="path must be a folder name in the data folder")"},
      {R"({"cmd":"stereo_dump","id":5,"path":"/tmp/pairs"})",
       R"(.ok==false and .error=="path must be a folder name in the data folder")"},
      {R"({"cmd":"stereo_dump","id":6,"path":".."})",
       R"(.ok==false and .error=="path must be a folder name in the data folder")"},
      // Without the OpenGL side nothing can be dumped, and the reply says so.
      {R"({"cmd":"render_pass_dump","id":7,"path":"gens","count":2})",
       R"(.ok==false and .error=="render pass dumps need the OpenGL renderer")"},
      {R"({"cmd":"render_pass_refuse","id":8})", R"(.ok and .on==1 and (.status|type)=="number")"},
      {R"({"cmd":"render_pass_refuse","id":9,"on":0})", R"(.ok and .on==0)"},
  });
}

TEST(DebugRenderPass, OpenxrIsNotCompiledIn) {
  restart_with({});
  // Only enabling is refused: enable 0 and recenter succeed and report the stage not_compiled,
  // while the statistics asked for first say off. The hands' age_ms of 4294967295 is the largest
  // 32-bit value, not a measured age.
  run_cases({
      {R"({"cmd":"openxr_stats","id":1})", R"(.ok and .stage=="off" and .compiled==0 and .runtime=="" and .last_failure=="")"},
      {R"({"cmd":"openxr_control","id":2,"enable":1})",
       R"jq(.ok==false and .error=="OpenXR enable refused (not compiled or rendering)")jq"},
      {R"({"cmd":"openxr_control","id":3,"enable":0})", R"(.ok and .stage=="not_compiled" and .enabled==0)"},
      {R"({"cmd":"openxr_control","id":4,"recenter":1})", R"(.ok and .stage=="not_compiled")"},
      {R"({"cmd":"openxr_input","id":5})",
       R"(.ok and .synthetic==0 and .stick==[[0,0],[0,0]] and .p1_source==0 and (keys_unsorted|length)==14)"},
      {R"({"cmd":"openxr_hands","id":6})",
       R"(.ok and .age_ms==4294967295 and (.pose|length)==2 and (.pose[1]|length)==2 and .pose[0][0].active==0)"},
  });
  // The eye views come as four lines that together make one object.
  const std::string reply = dbgtest::ask_raw(R"({"cmd":"openxr_views","id":7})");
  int lines = 0;
  // The comparison adds 1 for each line feed, so a last line without one would not be counted.
  for (char c : reply) lines += c == '\n';
  EXPECT_EQ(lines, 4) << reply;
  const auto j = nlohmann::json::parse(dbgtest::joined(reply));
  EXPECT_EQ(j["eyes"].size(), 2u);
  // The array is ordered by eye number: entry 1 carries eye 1.
  EXPECT_EQ(j["eyes"][1]["eye"], 1);
  EXPECT_EQ(j["eyes"][0]["projection_q16"].size(), 4u);
}

}  // namespace

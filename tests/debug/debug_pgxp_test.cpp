// The precise-geometry commands over the real server on loopback: their
// reply formats, switches and ring filters (each reply checked by jq).
#include <gtest/gtest.h>

#include <string>

#include "debug_test_util.h"
#include "exec/gte.h"
#include "exec/pgxp.h"
#include "gpu/gpu.h"

using dbgtest::restart_with;
using dbgtest::run_cases;

namespace {

// Sends the precise-geometry requests to one server in a fixed order, since several leave state
// that later ones read back. Each entry pairs a raw request line with a jq filter that its reply
// must satisfy. The first batch runs before anything has armed the engine; the second starts from
// both corrections switched off.
TEST(DebugPgxp, CommandsAnswerWithTheirFormats) {
  // The first request expects an engine that was never armed, which any earlier test in the same
  // process could have spoiled.
  if (!dbgtest::in_fresh_process()) return;
  restart_with({});
  // Nothing has armed PGXP in this process yet: the store ring does not exist.
  run_cases({
      {R"({"cmd":"pgxp_store_ring","id":1})",
       R"jq(.ok==false and .error=="pgxp store ring not allocated (engine never armed)")jq"},
  });
  // With both corrections at 0 the next reply shows enabled 0 and active 0; request 5 then
  // switches on geometry alone, and both become 1.
  gte_geometry_correction_set(0);
  gpu_texture_correction_set(0);
  // The string ".5" is read as 0.5, while "x" keeps that 0.5, and culling 2 comes back as 1.
  // Shadow counts are clamped: ten slots from gpr index 30 give four, and a count of 0 gives one.
  // nclip_stats answers with the setting from before the request, so sending 0 shows 1 and then
  // sending 1 shows 0.
  run_cases({
      {R"({"cmd":"pgxp","id":2,"tolerance":".5"})",
       R"(.ok and .tolerance==0.5 and .enabled==0 and .active==0 and .suppress==0 and (.depth_clear_reasons|keys_unsorted)==["config","area","fill","threshold","present"])"},
      {R"({"cmd":"pgxp","id":3,"tolerance":"x","cpu_mode":1,"culling":2})", R"(.tolerance==0.5 and .cpu_mode==1 and .culling==1)"},
      {R"({"cmd":"pgxp","id":4,"tolerance":-1,"cpu_mode":0,"culling":0})", R"(.tolerance==-1 and .cpu_mode==0)"},
      // Geometry correction on without texture: PGXP is worked out again.
      {R"({"cmd":"pgxp","id":5,"geometry":1})", R"(.enabled==1 and .active==1)"},
      {R"({"cmd":"geom_correction","id":6})",
       R"(.geometry_correction==1 and .texture_correction==0 and (.texcorr|keys_unsorted)==["attempts","armed","no_correction","no_source","no_depth"] and (.pgxp|keys_unsorted|length)==28 and (.pgxp.word|keys_unsorted)==["lookups","hit","untracked","mismatch","partial","no_z"])"},
      {R"({"cmd":"pgxp_store_ring","id":7,"count":0})", R"(.ok and .count==0 and .stores==[] and (.total|type)=="number")"},
      {R"({"cmd":"pgxp_shadow","id":8,"space":"gpr","index":30,"count":10})",
       R"((.slots|length)==4 and ([.slots[].key]==["0x0000001E","0x0000001F","0x00000020","0x00000021"]))"},
      {R"({"cmd":"pgxp_shadow","id":9,"space":"gte","index":12,"count":0})", R"((.slots|length)==1 and .slots[0].key=="0x0000000C")"},
      {R"({"cmd":"pgxp_shadow","id":10,"addr":"0x80010000","count":3})",
       R"((.slots|length)==3 and .slots[2].key=="0x80010008" and (.slots[0]|keys_unsorted)==["key","live","value","flags","x16","y16","z"])"},
      {R"({"cmd":"pgxp_shadow","id":11,"addr":"0x1F801070"})", R"(.slots==[])"},
      {R"({"cmd":"pgxp_tri_ring","id":12,"frame":7,"x1":5})", R"(.ok and .count==0 and .tris==[])"},
      {R"({"cmd":"pgxp_miss_ring","id":13,"count":-5})", R"(.ok and .entries==[] and (.total|type)=="number")"},
      {R"({"cmd":"nclip_stats","id":14,"exact":0})", R"(.ok and .exact==1 and .funcs==[] and .sites==[])"},
      {R"({"cmd":"nclip_stats","id":15,"exact":1,"reset":1})", R"(.exact==0)"},
      {R"({"cmd":"pgxp","id":16,"geometry":0,"texture":0,"tolerance":0.5})", R"(.enabled==0 and .tolerance==0.5)"},
  });
}

}  // namespace

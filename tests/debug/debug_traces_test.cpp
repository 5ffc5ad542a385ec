// The trace and probe commands over the real server on loopback: every
// command with good and bad arguments (each reply, lines joined, must pass
// a jq filter), and what a start of the server reads from the environment.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "debug/commands/debug_commands.h"
#include "debug_test_util.h"

using dbgtest::Server;

namespace {

using dbgtest::ask_raw;
using dbgtest::joined;
using dbgtest::jq;
using dbgtest::restart_with;
using dbgtest::run_cases;

}  // namespace

// The rows are one conversation, not separate checks: they run in order against a single server,
// and later rows depend on the state earlier ones leave. Row 2 sets the lockstep window to 10..20,
// and row 3, which sends lo without hi, must still find [10,20]. Likewise the probe and watch
// dumps show what the arm rows just before them set up, so moving or inserting a row can break the
// ones after it.
TEST(DebugTraces, CommandsAnswerWithTheirFormats) {
  restart_with({});
  // Limits are tested at their edges. frame_range 10..210 covers 201 frames and is refused, while
  // the timeseries request 10..209 covers exactly 200 and passes. For the PC probe, nd_intro 4
  // plus one address in pcs gives 9 entries, n=0 is raised to 1 and n=100 is cut to 64. nd_intro 7
  // lies outside 1..5 and leaves the 9 entries as they were. Addresses come back physical:
  // 0x80044580 is answered as 0x00044580.
  run_cases({
      // Session: lockstep checkers, warm CD route.
      {R"({"cmd":"lockstep","id":1})", R"(.id==1 and .ok and .lockstep.found==0 and .lockstep.kind=="none" and .lockstep.trace==[])"},
      {R"({"cmd":"lockstep","id":2,"lo":10,"hi":20,"record_only":1})", R"(.lockstep.window==[10,20] and .lockstep.blocks_checked==0)"},
      {R"({"cmd":"lockstep","id":3,"lo":30})", R"(.lockstep.window==[10,20])"},
      {R"({"cmd":"lockstep_func","id":4,"lo":1,"hi":2})", R"(.lockstep_func.window==[1,2] and .lockstep_func.kind=="none" and .lockstep_func.skipped_irq==0)"},
      {R"({"cmd":"warm_cd_route","id":5})", R"(.ok and has("enabled") and has("routes"))"},
      // Recorded frame.
      {R"({"cmd":"record_frame","id":6,"frame":-5})", R"(.armed_frame==-1 and (.cur_frame|type)=="number")"},
      {R"({"cmd":"record_frame_dump","id":7,"count":0})", R"(.frame==-1 and .total==0 and .overflow==0 and .entries==[])"},
      {R"({"cmd":"record_reads_dump","id":8})", R"(.total==0 and .offset==0 and .entries==[])"},
      {R"({"cmd":"frame_range","id":9,"start":10,"end":5})", R"(.ok and .frames==[])"},
      {R"({"cmd":"frame_range","id":10,"start":10,"end":210})", R"(.ok==false and .error=="max 200 frames per request")"},
      {R"({"cmd":"frame_timeseries","id":11,"start":10,"end":209})", R"(.ok and (.ts|length)==200)"},
      // Write traces.
      {R"({"cmd":"wtrace_stats","id":12})", R"(.total==0 and .capacity==262144 and .oldest_seq==0 and .newest_seq==0 and .ranges==22)"},
      {R"({"cmd":"wtrace_dump","id":13,"count":5000})", R"(.total==0 and .available==0 and .pc_lo=="0x00000000" and .pc_hi=="0xFFFFFFFF" and .entries==[] and .emitted==0)"},
      {R"({"cmd":"wtrace_all_stats","id":14})", R"(.capacity==4194304 and .total==0)"},
      {R"({"cmd":"wtrace_all_dump","id":15})", R"(.entries==[] and .emitted==0)"},
      {R"({"cmd":"wtrace_boot_stats","id":16})", R"(.total==0 and .stored==0 and .capacity==262144 and .ranges==1 and .full==false and .env_ranges==0 and .env_error=="")"},
      {R"({"cmd":"wtrace_boot_dump","id":17})", R"(.stored==0 and .entries==[])"},
      {R"({"cmd":"wtrace_boot_summary","id":18})", R"(.distinct==0 and .overflow==false and .entries==[])"},
      {R"({"cmd":"wtrace_trans_stats","id":19})", R"(.capacity==1048576 and .ranges==1 and .env_ranges==0)"},
      {R"({"cmd":"wtrace_trans_dump","id":20,"seq_lo":"0x9999"})", R"(.total==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"wtrace_boot_reset","id":21})", R"(.ok)"},
      {R"({"cmd":"wtrace_trans_reset","id":22})", R"(.ok)"},
      {R"({"cmd":"wtrace_all_reset","id":23})", R"(.ok)"},
      {R"({"cmd":"wtrace_reset","id":24})", R"(.ok)"},
      {R"({"cmd":"wtrace_add","id":25,"lo":"0x100"})", R"(.ok==false and .error=="missing hi")"},
      {R"({"cmd":"wtrace_del","id":26,"slot":-1})", R"(.error=="invalid slot")"},
      // Read watch, I/O traces.
      {R"({"cmd":"rtrace_stats","id":27})", R"(.capacity==262144 and .ranges==2 and .total==0)"},
      {R"({"cmd":"rtrace_ranges","id":28})", R"(.count==2 and .ranges[0].lo=="0x1F801800" and .ranges[0].hi=="0x1F801804" and .ranges[1].lo=="0x1F801070" and .ranges[1].hi=="0x1F801078")"},
      {R"({"cmd":"rtrace_dump","id":29})", R"(.total==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"mmio_dump","id":30,"count":0})", R"(.total==0 and .available==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"mmio_clear","id":31})", R"(.ok)"},
      {R"({"cmd":"rtrace_clear","id":32})", R"(.ok)"},
      {R"({"cmd":"rtrace_arm","id":33,"hi":"0x10"})", R"(.error=="missing lo")"},
      // PC probe and cycle watch.
      {R"({"cmd":"pc_probe_arm","id":34})", R"(.ok==false and .error=="pc_probe_arm needs pcs=... and/or nd_intro=1..5")"},
      {R"({"cmd":"pc_probe_arm","id":35,"nd_intro":2})", R"(.armed==1 and .n_pcs==8 and .sample_max==32 and .nd_intro==2)"},
      {R"({"cmd":"pc_probe_arm","id":36,"nd_intro":4,"pcs":"0x80044580","n":0})", R"(.n_pcs==9 and .sample_max==1)"},
      {R"({"cmd":"pc_probe_arm","id":37,"nd_intro":7,"n":100})", R"(.n_pcs==9 and .sample_max==64)"},
      {R"({"cmd":"pc_probe_dump","id":38})", R"(.armed==1 and (.slots|length)==9 and .slots[0].pc=="0x00044580" and .samples==[])"},
      {R"({"cmd":"pc_probe_clear","id":39})", R"(.ok)"},
      {R"({"cmd":"pc_probe_dump","id":40})", R"(.armed==0 and .slots==[] and .samples==[])"},
      {R"({"cmd":"cyc_watch","id":41})", R"(.error=="cyc_watch requires pc")"},
      {R"({"cmd":"cyc_watch","id":42,"pc":"0x80010000","n":5000})", R"(.max_hits==1024 and .region==0 and .end_phys=="0x00000000" and .anchor_phys=="0x00010000")"},
      {R"({"cmd":"cyc_watch_dump","id":43})", R"(.armed==1 and .hits==0 and .entries==[])"},
      {R"({"cmd":"cyc_watch_clear","id":44})", R"(.ok)"},
      // Call-return watch, cross-call probe, store ring.
      {R"({"cmd":"callret_watch","id":45,"lo":"0x80010000","hi":"0x80010000"})", R"(.armed==false and (.note|test("empty window")))"},
      {R"({"cmd":"callret_watch","id":46,"lo":"0x80010000"})", R"(.ok==false and .error=="lo without hi")"},
      {R"({"cmd":"callret_watch","id":47,"lo":"0"})", R"(.ok and .armed==false and (.note|test("legacy")))"},
      {R"({"cmd":"callret_watch","id":48})", R"(.ok and .total==0 and .entries==[])"},
      {R"({"cmd":"xprobe_watch","id":49})", R"(.ok and (.count|type)=="number")"},
      {R"({"cmd":"xprobe_arm","id":50,"frame_trip":3})", R"(.frame_trip==3 and .stk_kb==0 and .warmup==0)"},
      {R"({"cmd":"xprobe","id":51})", R"(.ok and (.xprobe|type)=="object")"},
      {R"({"cmd":"d44_ring","id":52})", R"(.ok and (.entries|type)=="array")"},
      // Register probes.
      {R"({"cmd":"ra_load_watch","id":53})", R"(.watch=="0x00000000" and .valid==0 and (.regs|keys|length)==32 and .regs.zero=="0x00000000" and .regs.ra=="0x00000000")"},
      {R"({"cmd":"s3_smear_watch","id":54,"lo":"0x80010000"})", R"(.armed==false and .lo=="0x80010000")"},
      {R"({"cmd":"probe_trace","id":55,"count":-5})", R"(.total==0 and .entries==[])"},
      {R"({"cmd":"probe_clear","id":56})", R"(.ok)"},
      {R"({"cmd":"sreg_trace_stats","id":57})", R"(.total==0 and .available==0 and .capacity==262144)"},
      {R"({"cmd":"sreg_trace_dump","id":58,"count":10000})", R"(.total==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"sreg_trace_find","id":59})", R"(.found==false and .total==0 and .entries==[])"},
      {R"({"cmd":"sreg_trace_clear","id":60})", R"(.ok)"},
  });
}

// The range lists: 22 built-in write ranges and 42 more fill the 64 slots;
// 2 built-in read ranges and 6 more fill the 8.
TEST(DebugTraces, RangeListsFillUp) {
  // The counts below are absolute, so the test has to begin from the built-in lists; a range added
  // by an earlier test would shift each expected slot.
  restart_with({});
  const std::string ranges = joined(ask_raw(R"({"cmd":"wtrace_ranges","id":1})"));
  // A jq result of 0 means the filter held. Checking both slot 0 and slot 21 pins the two ends of
  // the built-in list, so the first range added below must land in slot 22.
  EXPECT_EQ(jq(ranges, R"(.count==22 and (.ranges|length)==22 and .ranges[0]=={"slot":0,"lo":"0x00079EB0","hi":"0x00079EC0"} and .ranges[21]=={"slot":21,"lo":"0x00007260","hi":"0x00007270"})"), 0) << ranges;
  // 22 + 42 = 64, so the loop uses slots 22 to 63. The same range is sent each time: duplicates
  // are not merged, each takes a slot of its own.
  for (int i = 0; i < 42; ++i) {
    const std::string r = joined(ask_raw(R"({"cmd":"wtrace_add","id":2,"lo":"0x80001000","hi":"0x80002000"})"));
    // The assertion ends the test at the first failure, because the steps after the loop mean
    // nothing unless the list is really full. The lo sent as 0x80001000 must come back as
    // 0x00001000, its physical address.
    ASSERT_EQ(jq(r, ".ok and .slot==" + std::to_string(22 + i) + R"( and .lo=="0x00001000")"), 0) << r;
  }
  // The range itself is valid, since hi exceeds lo, so the refusal can only come from the full
  // list.
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"wtrace_add","id":3,"lo":"0x1","hi":"0x2"})")),
               R"j(.ok==false and .error=="max ranges reached (8)")j"), 0);
  // Slots count from 0, which makes 64 the first number past the end.
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"wtrace_del","id":4,"slot":64})")), R"(.error=="invalid slot")"), 0);
  // A delete closes the gap instead of leaving an empty slot: the next query finds 63 ranges, and
  // slot 0 holds another built-in range in place of 0x00079EB0. Slot numbers noted before a delete
  // may therefore no longer fit.
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"wtrace_del","id":5,"slot":0})")), ".ok"), 0);
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"wtrace_ranges","id":6})")),
               R"(.count==63 and .ranges[0].lo=="0x00079DF0")"), 0);
  // wtrace_range replaces the whole list where wtrace_add extends it, so the 63 ranges become one.
  // The lo is sent without a 0x prefix and is still read as hex.
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"wtrace_range","id":7,"lo":"80010000","hi":"0x80080000"})")),
               R"(.lo=="0x00010000" and .hi=="0x00080000")"), 0);
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"wtrace_stats","id":8})")), ".ranges==1"), 0);
  // An empty window, with lo equal to hi, is the way to clear the list: no range is left
  // afterwards.
  ask_raw(R"({"cmd":"wtrace_range","id":9,"lo":"0x10","hi":"0x10"})");
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"wtrace_stats","id":10})")), ".ranges==0"), 0);

  // The read list starts with two built-in ranges, so the six added here must answer slots 2 to 7
  // and leave none free.
  for (int i = 0; i < 6; ++i)
    ASSERT_EQ(jq(joined(ask_raw(R"({"cmd":"rtrace_arm","id":11,"lo":"0x1F801040","hi":"0x1F801050"})")),
                 ".ok and .slot==" + std::to_string(2 + i)), 0);
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"rtrace_arm","id":12,"lo":"0x1F801040","hi":"0x1F801050"})")),
               R"(.ok==false and .error=="max ranges reached")"), 0);
  // A restart puts the built-in lists back.
  restart_with({});
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"rtrace_stats","id":13})")), ".ranges==2"), 0);
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"wtrace_stats","id":14})")), ".ranges==22"), 0);
}

// Each case starts the server anew with its own variables, then checks the outcome twice: in what
// the start printed and in the reply to one request.
TEST(DebugTraces, StartReadsTheEnvironment) {
  // One start of the server: the variables to set, the text to look for, and the request whose
  // reply must pass the filter.
  struct EnvCase {
    std::vector<std::pair<const char*, const char*>> env;
    const char* printed;  // a line the start prints ("" for none)
    const char* request;
    const char* filter;
  };
  // A bad range list is refused as a whole: with nine ranges none of the first eight is kept, and
  // only the built-in one remains. In "100-200;" the first range parses and the rest counts as
  // range 2. 0x80001000-0x00001000 is refused because both ends are the same physical address.
  // Counts are clamped, 5000 to 1024 and -3 to 1. PSX_PC_PROBE splits at commas and spaces and
  // takes a repeated address once, so three entries give two.
  const std::vector<EnvCase> cases = {
      {{{"PSX_WTRACE_BOOT_RANGES", "200-100"}},
       "kestralon: PSX_WTRACE_BOOT_RANGES refused (range 1: hi must exceed lo (physical)); no extra write-ring ranges armed\n",
       R"({"cmd":"wtrace_boot_stats","id":1})", R"j(.ranges==1 and .env_ranges==0 and .env_error=="range 1: hi must exceed lo (physical)")j"},
      {{{"PSX_WTRACE_BOOT_RANGES", "100-200,300-400"}}, "", R"({"cmd":"wtrace_boot_stats","id":2})",
       ".ranges==3 and .env_ranges==2"},
      {{{"PSX_WTRACE_BOOT_RANGES", " 100 - 200 ,\t300-400"}}, "", R"({"cmd":"wtrace_trans_stats","id":3})",
       ".ranges==3 and .env_ranges==2"},
      {{{"PSX_WTRACE_BOOT_RANGES", "1-2,3-4,5-6,7-8,9-a,b-c,d-e,f-10,11-12"}},
       "kestralon: PSX_WTRACE_BOOT_RANGES refused (more than 8 ranges); no extra write-ring ranges armed\n",
       R"({"cmd":"wtrace_trans_stats","id":4})", R"(.ranges==1 and .env_error=="more than 8 ranges")"},
      {{{"PSX_WTRACE_BOOT_RANGES", "100-200;"}},
       "kestralon: PSX_WTRACE_BOOT_RANGES refused (range 2: expected hex lo-hi); no extra write-ring ranges armed\n",
       R"({"cmd":"wtrace_boot_stats","id":5})", R"(.env_error=="range 2: expected hex lo-hi")"},
      {{{"PSX_WTRACE_BOOT_RANGES", "0x80001000-0x00001000"}},
       "kestralon: PSX_WTRACE_BOOT_RANGES refused (range 1: hi must exceed lo (physical)); no extra write-ring ranges armed\n",
       R"({"cmd":"wtrace_boot_stats","id":6})", ".env_ranges==0"},
      {{{"PSX_CYC_WATCH", "0x80010000-0x80010100"}, {"PSX_CYC_WATCH_N", "5000"}},
       "kestralon: cyc_watch armed from boot pc=0x80010000 end=0x80010100 n=1024\n",
       R"({"cmd":"cyc_watch_dump","id":7})", R"(.armed==1 and .region==1 and .max_hits==1024 and .end_phys=="0x00010100")"},
      {{{"PSX_CYC_WATCH", "0x80010000"}, {"PSX_CYC_WATCH_N", "-3"}},
       "kestralon: cyc_watch armed from boot pc=0x80010000 end=0x00000000 n=1\n", R"({"cmd":"cyc_watch_dump","id":8})",
       ".max_hits==1 and .region==0"},
      {{{"ZER_OD_INTRO_PROBE", "3"}}, "kestralon: pc_probe armed (8 pcs)\n", R"({"cmd":"pc_probe_dump","id":9})",
       R"(.armed==1 and .n_pcs==8 and .sample_max==48 and .slots[0].pc=="0x0006A52C")"},
      {{{"ZER_OD_INTRO_PROBE", "0"}, {"PSX_PC_PROBE", "0x80010000,0x80010000 0x80020000"}},
       "kestralon: pc_probe armed (2 pcs)\n", R"({"cmd":"pc_probe_dump","id":10})", ".n_pcs==2"},
      {{{"PSX_RECORD_FRAME", "0x20"}}, "", R"({"cmd":"record_frame_dump","id":11})", ".frame==32 and .total==0"},
  };
  for (const EnvCase& c : cases) {
    // Adds the request to a failure message, as the assertions in the loop are the same for all
    // cases.
    SCOPED_TRACE(c.request);
    // The watch and the probe are cleared before the restart, so that an armed state in the reply
    // comes from this case's variables and not from the case before.
    ask_raw(R"({"cmd":"cyc_watch_clear","id":0})");
    ask_raw(R"({"cmd":"pc_probe_clear","id":0})");
    const std::string printed = restart_with(c.env);
    // The start may print other text too, so the expected line is searched for within the output
    // and not compared with all of it.
    if (*c.printed) {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
    } else {
      // A case without an expected line only demands that nothing was refused; other output is
      // allowed.
      EXPECT_EQ(printed.find("refused"), std::string::npos) << printed;
    }
    const std::string reply = joined(ask_raw(c.request));
    EXPECT_EQ(jq(reply, c.filter), 0) << reply;
  }
  // After any of these starts the built-in write ranges are in force.
  EXPECT_EQ(jq(joined(ask_raw(R"({"cmd":"wtrace_ranges","id":12})")), ".count==22"), 0);
  // The last case leaves frame 32 armed for recording. The watch, the probe and the recorded frame
  // are reset by command before a plain restart, so later tests do not inherit them.
  ask_raw(R"({"cmd":"cyc_watch_clear","id":0})");
  ask_raw(R"({"cmd":"pc_probe_clear","id":0})");
  ask_raw(R"({"cmd":"record_frame","id":0,"frame":-1})");
  restart_with({});
}

// The function-trace, dispatch, overlay, dirty-RAM and thread-trace command
// families over the real server on loopback: every command with good and
// bad arguments (each reply, lines joined, must pass a jq filter and none
// may say it is not available), the limits of the rings filled through their
// recorders, and the files the commands write into the data folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bios_hle.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug/commands/debug_commands.h"
#include "debug/dispatch_trace.h"
#include "debug/segment_miss.h"
#include "debug/thread_trace.h"
#include "debug_booted.h"
#include "debug_test_util.h"
#include "exec/fntrace.h"
#include "exec/insn_log.h"
#include "gpu/gpu.h"
#include "headless_driver.h"

using dbgtest::ask_raw;
using dbgtest::jq;
using dbgtest::joined;
using dbgtest::run_cases;
using dbgtest::Server;
namespace fs = std::filesystem;

namespace {

// Sends one request on its own connection and parses the reply with its line feeds removed. A
// reply that is not valid JSON makes the parse throw, which fails the calling test. Used where a
// test needs the values themselves; a plain yes or no goes through run_cases and a jq filter.
nlohmann::json ask(const std::string& line) { return nlohmann::json::parse(joined(ask_raw(line))); }

std::string run(const std::string& cmd) { return dbgtest::run_command(cmd); }

// Reads in binary so the bytes compare exactly with RAM. A file that is absent gives an empty
// string instead of an error, so the comparisons below fail with a visible difference.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Adds nothing to its base, from which the tests take dir_, the data folder. The server is one
// static object for the whole process, so rings, filters and armed addresses outlive a test; that
// is why the tests reset the recorders they count on and undo their own settings.
class DebugTraceFamilies : public dbgtest::BootedServer {};

// Arming the same address twice leaves one entry, and 0xFFFFFFFF is echoed but not added. A target
// that does not parse ("zz") empties the list and answers with id and ok alone. The decimal
// 2147549184 is 0x80010000 as a plain number.
TEST_F(DebugTraceFamilies, FunctionTraceCommands) {
  // The cases expect exact totals and an exact target list, so they must start from an empty ring
  // with nothing armed.
  fntrace_reset_for_tests();
  // run_cases sends the requests in list order before it checks the first reply, so a case sees
  // the state left by those above it. Case 14 sets lo to 0x100, case 15 gives just hi and still
  // reads lo back as 0x100, and case 17 finds hi at 0x200 although case 16 switched the filter
  // off. Moving a case changes what later ones must expect.
  run_cases({
      {R"({"cmd":"fntrace_arm","id":1})", R"(.id==1 and .ok==false and .error=="missing target")"},
      {R"({"cmd":"fntrace_arm","id":2,"target":"0x80010000"})", R"(.target=="0x80010000" and .armed==1)"},
      {R"({"cmd":"fntrace_arm","id":3,"target":"0x80010000"})", R"(.armed==1)"},
      {R"({"cmd":"fntrace_arm","id":4,"target":"0xFFFFFFFF"})", R"(.target=="0xFFFFFFFF" and .armed==1)"},
      {R"({"cmd":"fntrace_armed","id":5})", R"(.count==1 and .targets==["0x80010000"])"},
      {R"({"cmd":"fntrace_arm","id":6,"target":"zz"})", R"((keys|sort)==["id","ok"] and .ok)"},
      {R"({"cmd":"fntrace_armed","id":7})", R"(.count==0 and .targets==[])"},
      {R"({"cmd":"fntrace_arm","id":8,"target":2147549184})", R"(.target=="0x80010000")"},
      {R"({"cmd":"fntrace_arm_clear","id":9})", R"(.ok and .id==9)"},
      {R"({"cmd":"fntrace_clear","id":10})", R"(.ok)"},
      {R"({"cmd":"fntrace_dump","id":11,"count":0})",
       R"(.total==0 and .available==0 and .seq_lo==0 and .seq_hi==0 and .target_lo=="0x00000000" and .target_hi=="0xFFFFFFFF" and .armed==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"fntrace_dump","id":12,"seq_lo":5,"seq_hi":0,"target_lo":"0x10"})",
       R"(.seq_lo==0 and .seq_hi==0 and .target_lo=="0x00000010")"},
      {R"({"cmd":"fn_stats","id":13})",
       R"(.entry_total==0 and .exit_total==0 and .stack_top==0 and .entry_capacity==262144 and .exit_capacity==262144 and .active==0 and .filter_lo=="0x00000000" and .filter_hi=="0xFFFFFFFF")"},
      {R"({"cmd":"fn_filter","id":14,"lo":"0x100"})", R"(.lo=="0x00000100" and .hi=="0xFFFFFFFF" and .active==1)"},
      {R"({"cmd":"fn_filter","id":15,"hi":"0x200"})", R"(.lo=="0x00000100" and .hi=="0x00000200")"},
      {R"({"cmd":"fn_disable","id":16})", R"(.active==0)"},
      {R"({"cmd":"fn_stats","id":17})", R"(.active==0 and .filter_hi=="0x00000200")"},
      {R"({"cmd":"fn_clear","id":18})", R"(.ok)"},
      {R"({"cmd":"fn_entry_tail","id":19,"count":5000})", R"(.total==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"fn_entry_dump","id":20,"count":5000,"seq_lo":10,"seq_hi":5})",
       R"(.total==0 and .oldest==0 and .seq_lo==10 and .seq_hi==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"fn_exit_dump","id":21,"addr_lo":"0x80000000"})", R"(.total==0 and .seq_lo==0 and .entries==[])"},
      {R"({"cmd":"call_focus_reset","id":22})", R"(.ok)"},
      {R"({"cmd":"call_focus_stats","id":23})",
       R"(.total==0 and .capacity==1048576 and .oldest_seq==0 and .newest_seq==0)"},
      {R"({"cmd":"call_focus_dump","id":24,"func":"0x80010000","func_lo":"0x1","newest":1,"count":0})",
       R"(.total==0 and .available==0 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"func_override","id":25})", R"((.count|type)=="number" and (.overrides|length)==.count)"},
      {R"({"cmd":"chain_trace","id":26,"count":5})", R"(.total==0 and .available==0 and .entries==[])"},
      {R"({"cmd":"ce_profile","id":27})", R"(.ce.cur_frame==4294967295 and .ce.trip.base=="0x0" and .ce.frames==[])"},
      {R"({"cmd":"stack_profile","id":28})", R"(.sp.stride==128 and (.sp.samples|type)=="array")"},
  });
  // A 33rd armed address is not kept.
  for (uint32_t i = 0; i < 33; ++i) {
    char req[96];
    // Steps of 4 make the 33 addresses distinct, since a repeated address would not add to the
    // count.
    std::snprintf(req, sizeof req, R"({"cmd":"fntrace_arm","id":1,"target":"0x%08X"})", 0x80020000u + 4 * i);
    ask_raw(req);
  }
  const auto armed = ask(R"({"cmd":"fntrace_armed","id":2})");
  // Must stop the test on a shorter list: armed is const, and indexing a const JSON array past its
  // end is undefined.
  ASSERT_EQ(armed["count"], 32);
  // Index 31 is the 32nd address, 0x80020000 + 4 * 31 = 0x8002007C. Finding it last shows that the
  // 33rd was turned away and did not push out an older one.
  EXPECT_EQ(armed["targets"][31], "0x8002007C");
  ask_raw(R"({"cmd":"fntrace_arm_clear","id":3})");
}

// Five dispatches of an armed function: listed newest first without
// sequence keys, oldest first from seq_lo; a dispatch below physical 0x40
// is recorded and freezes the ring until the freeze is released.
TEST_F(DebugTraceFamilies, FunctionTraceRingRecordsArmedDispatches) {
  fntrace_reset_for_tests();
  // A freeze left by an earlier test would stop fntrace_record from adding entries, as the second
  // half of this test shows.
  g_insn_log_frozen = 0;
  // Works on a copy, so setting registers here leaves the machine's own state alone.
  CPUState cpu = *ktb_cpu();
  ask_raw(R"({"cmd":"fntrace_arm","id":1,"target":"0x80011000"})");
  for (uint32_t i = 0; i < 5; ++i) {
    // Register 4 is a0, so the a0 of an entry equals its sequence number and the two can be
    // checked against each other.
    cpu.gpr[4] = i;
    fntrace_record(&cpu, 0x80011000u);
    fntrace_record(&cpu, 0x80011100u);  // not armed
  }
  auto dump = ask(R"({"cmd":"fntrace_dump","id":2})");
  ASSERT_EQ(dump["entries"].size(), 5u) << dump.dump();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(dump["entries"][i]["seq"], 4 - i);
    // Seven zeros and one digit make the eight-digit form. This holds just because the values stay
    // below 10.
    EXPECT_EQ(dump["entries"][i]["a0"], (std::string("0x0000000") + std::to_string(4 - i)));
  }
  EXPECT_EQ(dump["seq_lo"], 0);
  EXPECT_EQ(dump["seq_hi"], 0);
  // With seq_lo given and seq_hi left out, the upper end becomes 5, the number recorded so far and
  // one past the newest entry. The range 2 to 5 therefore yields entries 2, 3 and 4, oldest first.
  dump = ask(R"({"cmd":"fntrace_dump","id":3,"seq_lo":2})");
  EXPECT_EQ(dump["seq_lo"], 2);
  EXPECT_EQ(dump["seq_hi"], 5);
  ASSERT_EQ(dump["entries"].size(), 3u);
  EXPECT_EQ(dump["entries"][0]["seq"], 2);
  EXPECT_EQ(dump["entries"][2]["seq"], 4);
  // A negative count is raised to one entry; it neither fails nor means unlimited.
  EXPECT_EQ(ask(R"({"cmd":"fntrace_dump","id":4,"count":-3})")["emitted"], 1);
  // The upper target bound is exclusive: the five entries have target 0x80011000, so a target_hi
  // of that same value matches none of them.
  EXPECT_EQ(ask(R"({"cmd":"fntrace_dump","id":5,"target_hi":"0x80011000"})")["emitted"], 0);

  // 0x80000010 is physical 0x10, below the 0x40 limit. It has to be armed too, or the dispatch
  // would not be recorded.
  ask_raw(R"({"cmd":"fntrace_arm","id":6,"target":"0x80000010"})");
  fntrace_record(&cpu, 0x80000010u);  // recorded, then the ring freezes
  fntrace_record(&cpu, 0x80011000u);
  // Five earlier entries plus the low dispatch make 6. The call after it adds nothing although its
  // address is still armed.
  EXPECT_EQ(ask(R"({"cmd":"fntrace_dump","id":7})")["total"], 6);
  EXPECT_EQ(ask(R"({"cmd":"insn_freeze_status","id":8})")["frozen"], 1);
  // Sent without a target, this request releases the freeze, so the next armed dispatch is
  // recorded as the seventh.
  ask_raw(R"({"cmd":"insn_freeze_target","id":9})");
  fntrace_record(&cpu, 0x80011000u);
  EXPECT_EQ(ask(R"({"cmd":"fntrace_dump","id":10})")["total"], 7);
  // Drops the two armed addresses and the entries so that they do not reach later tests.
  fntrace_reset_for_tests();
}

// Runs the unknown-dispatch and segment-miss logs first empty, then with three equal misses.
// dispatch_stats reports totals from both logs, so both are reset before the first batch.
TEST_F(DebugTraceFamilies, DispatchCommands) {
  dispatch_trace_reset_for_tests();
  psx_segment_miss_reset();
  run_cases({
      {R"({"cmd":"unknown_dispatch_log","id":1})", R"(.total==0 and .unique==0 and .summary==[])"},
      {R"({"cmd":"unknown_dispatch_log","id":2,"tail":10})", R"(.tail==0 and .entries==[])"},
      {R"({"cmd":"segment_misses","id":3})", R"(.total==0 and .unique==0 and .summary==[])"},
      {R"({"cmd":"segment_misses","id":4,"tail":-1})", R"(has("summary"))"},
      {R"({"cmd":"dispatch_stats","id":5})",
       R"((.static_hits|type)=="number" and .miss_total==0 and .miss_unique==0 and .segment_miss_total==0 and .segment_miss_unique==0)"},
      {R"({"cmd":"dispatch_tail","id":6,"count":5})", R"(.total==0 and .count==0 and .addrs==[])"},
      {R"({"cmd":"dispatch_check","id":7,"addr":"0x80010000"})",
       R"(.addr=="0x80010000" and .found==false and .total==0)"},
      {R"({"cmd":"dispatch_check","id":8})", R"(.addr=="0x00000000" and .found==false)"},
  });
  // Three misses at one pc, the first with kind 1 and the others with kind 0. They share one
  // summary row with count 3, and that row still reads "bios" after the two later records.
  for (uint32_t i = 0; i < 3; ++i) psx_segment_miss_record_kind(0x80012000u, 0x00012000u, 1, 2, 3, i == 0 ? 1 : 0);
  // A tail of 10 is cut to the 3 entries held. They come oldest first with sequence numbers from
  // 0, so entries[2] has seq 2.
  run_cases({
      {R"({"cmd":"segment_misses","id":9,"tail":10})",
       R"(.total==3 and .unique==1 and .tail==3 and (.entries|length)==3 and .entries[0].kind=="bios" and .entries[2].seq==2)"},
      {R"({"cmd":"segment_misses","id":10})",
       R"(.summary==[{"pc":"0x80012000","home":"0x00012000","count":3,"kind":"bios"}])"},
  });
}

// The rings' limits, filled through their recorders.
TEST_F(DebugTraceFamilies, RingLimits) {
  // 70,000 unknown dispatches: the ring keeps the newest 65,536.
  dispatch_trace_reset_for_tests();
  // The addresses repeat after 100 steps, so 70,000 records give 100 unique addresses with 700
  // records apiece. The third argument, i, differs for each record.
  for (uint32_t i = 0; i < 70000; ++i) psx_unknown_dispatch_record(0x80100000u + 4 * (i % 100), 0x100000u + 4 * (i % 100), i, 0, 0);
  auto r = ask(R"({"cmd":"unknown_dispatch_log","id":1,"tail":100000})");
  // The requested 100,000 is cut to the ring's capacity.
  EXPECT_EQ(r["tail"], 65536);
  ASSERT_EQ(r["entries"].size(), 65536u);
  // The oldest entry kept is 70,000 - 65,536 = 4464, and the newest is 69,999.
  EXPECT_EQ(r["entries"][0]["seq"], 4464);
  EXPECT_EQ(r["entries"][65535]["seq"], 69999);
  // The summary counts since start, then the table holds the ring's window.
  r = ask(R"({"cmd":"unknown_dispatch_log","id":2})");
  EXPECT_EQ(r["unique"], 100);
  ASSERT_EQ(r["summary"].size(), 100u);
  // 70,000 / 100 = 700, more than the ring's window alone could show. This answer depends on being
  // the first summary request since the reset; the tail request above does not use it up.
  EXPECT_EQ(r["summary"][0]["count"], 700);
  // The same request again with nothing recorded in between, yet the counts differ. The window
  // opens at 4464, which is address index 64; entries 4464 to 4499 cover indexes 64 to 99 once,
  // and 655 full rounds follow, giving those 36 addresses 656 and the rest 655.
  r = ask(R"({"cmd":"unknown_dispatch_log","id":3})");
  EXPECT_EQ(r["summary"][0]["count"], 656);  // 65,536 entries: the first 36 addresses 656 times

  // Segment misses 7, 5 and 5: the 7 first, then the fives lower pc first.
  psx_segment_miss_reset();
  // The fives are fed with the higher pc first and the lowest pc last, so the expected order
  // cannot come from order of arrival.
  for (int i = 0; i < 5; ++i) psx_segment_miss_record(0x80030000u, 0x30000u, 0, 0, 0);
  for (int i = 0; i < 7; ++i) psx_segment_miss_record(0x80040000u, 0x40000u, 0, 0, 0);
  for (int i = 0; i < 5; ++i) psx_segment_miss_record(0x80020000u, 0x20000u, 0, 0, 0);
  r = ask(R"({"cmd":"segment_misses","id":4})");
  ASSERT_EQ(r["summary"].size(), 3u);
  EXPECT_EQ(r["summary"][0]["pc"], "0x80040000");
  EXPECT_EQ(r["summary"][1]["pc"], "0x80020000");
  EXPECT_EQ(r["summary"][2]["pc"], "0x80030000");
  EXPECT_EQ(r["summary"][1]["count"], 5);
  psx_segment_miss_reset();

  // 100,000 high-level BIOS calls: since 0 starts 16,384 behind the newest.
  psx_bios_hle_reset_for_tests();
  CPUState cpu = *ktb_cpu();
  // 100,000 - 16,384 = 83,616, the start that the first dump must report.
  for (uint32_t i = 0; i < 100000; ++i) {
    cpu.gpr[4] = i;  // no two alike: none folds into the one before
    bios_hle_dispatch(&cpu, 0xA0);
  }
  // since takes precedence over tail: the reply holds 16,384 entries, not 5. A since of 0 counts
  // as given, and the start moves up to the oldest call that can still be returned.
  r = ask(R"({"cmd":"hle_dump","id":5,"tail":5,"since":0})");
  EXPECT_EQ(r["total"], 100000);
  EXPECT_EQ(r["start"], 83616);
  EXPECT_EQ(r["entries"].size(), 16384u);
  // Older calls that lie outside the window do not count as truncation.
  EXPECT_EQ(r["truncated"], 0);
  r = ask(R"({"cmd":"hle_dump","id":6,"tail":5})");
  ASSERT_EQ(r["entries"].size(), 5u);
  // Entries run oldest first, so the last of five is the newest call, with a0 = 99,999 = 0x1869F.
  EXPECT_EQ(r["entries"][4]["a0"], "0x0001869F");
  EXPECT_EQ(r["entries"][4]["vec"], "0xA0");
  psx_bios_hle_reset_for_tests();

  // 300 VRAM-to-CPU copies: the newest 256 kept, the first kept is the 45th.
  const uint64_t c0_before = ask(R"({"cmd":"c0_history","id":7})")["total"];
  // A copy takes three GP0 words: the command, the position and the size. A single pixel comes
  // back as one word, and reading it completes the copy before the next command is written.
  for (uint32_t i = 0; i < 300; ++i) {
    gpu_write_gp0(0xC0000000u);
    gpu_write_gp0(i);            // x = i, y = 0
    gpu_write_gp0(0x00010001u);  // 1 x 1
    gpu_read_gpuread();
  }
  r = ask(R"({"cmd":"c0_history","id":8})");
  EXPECT_EQ(r["count"], 256);
  EXPECT_EQ(r["total"], c0_before + 300);
  ASSERT_EQ(r["reads"].size(), 256u);
  // 300 - 256 = 44 copies have been pushed out, and x counts from 0, so the first one kept has x =
  // 44.
  EXPECT_EQ(r["reads"][0]["x"], 44);
  EXPECT_EQ(r["reads"][255]["x"], 299);

  // The instruction freeze at the third dispatch of its address.
  ask_raw(R"({"cmd":"insn_freeze","id":9,"addr":"0x80012340","nth":3})");
  // The freeze was set for 0x80012340 but is compared by physical address, so dispatches of
  // 0x00012340 count towards it. Two of them stay one short of nth.
  for (int i = 0; i < 2; ++i) insn_freeze_note_dispatch(0x00012340u);
  // A dispatch of the next instruction must not count. If it did, the ring would be frozen at the
  // check below.
  insn_freeze_note_dispatch(0x00012344u);
  EXPECT_EQ(ask(R"({"cmd":"insn_freeze_status","id":10})")["frozen"], 0);
  insn_freeze_note_dispatch(0x00012340u);
  r = ask(R"({"cmd":"insn_freeze_status","id":11})");
  EXPECT_EQ(r["frozen"], 1);
  EXPECT_EQ(r["count"], 3);
  EXPECT_EQ(r["nth"], 3);
  EXPECT_EQ(r["freeze_addr"], "0x00012340");
  // Without addr the address stays 0x00012340, so the five dispatches below do match it. Setting
  // the freeze again also lifts the one just reached, which is why frozen can read 0 afterwards.
  ask_raw(R"({"cmd":"insn_freeze","id":12,"nth":0})");
  for (int i = 0; i < 5; ++i) insn_freeze_note_dispatch(0x00012340u);
  EXPECT_EQ(ask(R"({"cmd":"insn_freeze_status","id":13})")["frozen"], 0) << "nth 0 never freezes";
  ask_raw(R"({"cmd":"insn_freeze","id":14,"addr":"0"})");

  // The native block list holds 64 addresses.
  ask_raw(R"({"cmd":"overlay_native_block","id":15,"clear":1})");
  for (uint32_t i = 0; i < 65; ++i) {
    char req[96];
    // 65 distinct addresses, one more than fit; the last one must not raise the count.
    std::snprintf(req, sizeof req, R"({"cmd":"overlay_native_block","id":16,"addr":"0x%08X"})", 0x80050000u + 4 * i);
    ask_raw(req);
  }
  // Without addr or clear the request changes nothing and just lists the addresses.
  r = ask(R"({"cmd":"overlay_native_block","id":17})");
  EXPECT_EQ(r["count"], 64);
  EXPECT_EQ(r["blocked"].size(), 64u);
  // With both keys the clear happens first and the address is then added, so one entry remains. It
  // is stored as a physical address: 0x80060000 is listed as 0x00060000.
  r = ask(R"({"cmd":"overlay_native_block","id":18,"clear":1,"addr":"0x80060000"})");
  EXPECT_EQ(r["blocked"], nlohmann::json::parse(R"(["0x00060000"])"));
  ask_raw(R"({"cmd":"overlay_native_block","id":19,"clear":1})");
}

// The switches are checked through later replies: native_exec is turned on, then off, and the ring
// dump must report 0. The granularity mode is matched exactly, so the upper-case spelling gives
// "normal". A rate limit of 0 or -5 becomes 1, and setting a limit also turns suppression on until
// the off request.
TEST_F(DebugTraceFamilies, OverlayCommands) {
  // Filters that contain a closing parenthesis followed by a quote use the R"j( delimiter, because
  // a plain raw string would end at that point.
  run_cases({
      {R"({"cmd":"overlay_loader_status","id":1})",
       R"((.loads|type)=="number" and (.dispatch_native|type)=="number" and (.cache_dir|type)=="string" and (.last_msg|type)=="string" and .image_warm_loaded==0 and .image_warm_pending==0 and (.ci_enter|type)=="number")"},
      {R"({"cmd":"overlay_candidates","id":2})", R"((.candidates|type)=="array")"},
      {R"({"cmd":"overlay_candidates","id":3,"lazy":1})", R"((.candidates|type)=="array")"},
      {R"({"cmd":"overlay_candidates","id":4,"pc":"0x80100000"})", R"((.candidates|type)=="array")"},
      {R"({"cmd":"overlay_candidates","id":5,"pc":"0x80100000","lazy":1})",
       R"((.candidates.recovered_region|type)=="string" and (.candidates.entries|type)=="array")"},
      {R"({"cmd":"overlay_rescan","id":6})", R"(.ok and .id==6)"},
      {R"({"cmd":"overlay_native_on","id":7})", R"(.native_exec==1)"},
      {R"({"cmd":"overlay_native_off","id":8})", R"(.native_exec==0)"},
      {R"({"cmd":"overlay_native_ring","id":9})", R"(.ring.native_exec==0 and (.ring.recent|type)=="array")"},
      {R"({"cmd":"overlay_native_event_granularity","id":10})",
       R"j(.ok==false and .error=="missing mode (conservative|normal)")j"},
      {R"({"cmd":"overlay_native_event_granularity","id":11,"mode":"conservative"})",
       R"(.event_granularity=="conservative")"},
      {R"({"cmd":"overlay_native_event_granularity","id":12,"mode":"CONSERVATIVE"})",
       R"(.event_granularity=="normal")"},
      {R"({"cmd":"overlay_native_event_granularity","id":13,"mode":"normal"})", R"(.event_granularity=="normal")"},
      {R"({"cmd":"overlay_diff_on","id":14})", R"(.diff_mode==1)"},
      {R"({"cmd":"overlay_diff_off","id":15})", R"(.diff_mode==0)"},
      {R"({"cmd":"overlay_shadow_dump","id":16})", R"(.shadow.diff_mode==0 and (.shadow.records|type)=="array")"},
      {R"({"cmd":"overlay_shadow_detail","id":17})", R"((.detail.regs|type)=="array")"},
      {R"({"cmd":"overlay_fp_dump","id":18})", R"(.file=="overlay_fp.json" and .entries>=0)"},
      {R"({"cmd":"overlay_fp_dump","id":19,"path":"../fp.json"})",
       R"(.ok==false and .error=="path must stay inside the data directory")"},
      {R"({"cmd":"overlay_cps_probe","id":20,"addr":"0x80010000"})",
       R"(.probe_pc=="0x00010000" and .count==0 and .chosen_addr=="0x00000000" and .ci==-2 and .chosen_nranges==-1 and .crc_matched==-1 and .outcome==-1 and .cands_in_range==0)"},
      {R"({"cmd":"overlay_cps_probe","id":21})", R"(.probe_pc=="0x00010000")"},
      {R"({"cmd":"overlay_irq_suppress_on","id":22})", R"(.irq_suppress==1)"},
      {R"({"cmd":"overlay_irq_suppress_off","id":23})", R"(.irq_suppress==0 and .was_suppressed==0)"},
      {R"({"cmd":"overlay_irq_ratelimit","id":24,"n":0})", R"(.irq_suppress==1 and .ratelimit==1)"},
      {R"({"cmd":"overlay_irq_ratelimit","id":25,"n":-5})", R"(.ratelimit==1)"},
      {R"({"cmd":"overlay_irq_ratelimit","id":26,"n":7})", R"(.ratelimit==7)"},
      {R"({"cmd":"overlay_irq_suppress_off","id":27})", R"(.irq_suppress==0)"},
      {R"({"cmd":"overlay_capture_dump","id":28})", R"((.capture_entries|type)=="number")"},
      {R"({"cmd":"overlay_dump","id":29,"lo":"0x10000000","dir":"beyond"})", R"(.regions==[])"},
      {R"({"cmd":"overlay_dump","id":30,"dir":"../out"})",
       R"(.ok==false and .error=="path must stay inside the data directory")"},
      {R"({"cmd":"overlay_static_entries","id":31})",
       R"j(.ok==false and .error=="no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)")j"},
      {R"({"cmd":"overlay_status","id":32})",
       R"(.save_menu_open==false and (.save_slot|type)=="number" and (.rewind_open|type)=="boolean" and (.rewind_blocked|type)=="boolean")"},
      {R"({"cmd":"autocompile_run","id":33})", R"(.started==0 and .backend=="gcc")"},
      {R"({"cmd":"autocompile_status","id":34})",
       R"((.compile|type)=="object" and .autocapture.wedged==0 and (.autocapture.gate|type)=="string" and (.triggers|type)=="number")"},
  });
  // A region-free dump still makes its folder.
  EXPECT_TRUE(fs::is_directory(dir_ / "beyond"));
  // The lower bound 0x10000000 lies beyond RAM, so no region qualifies and the folder stays empty.
  EXPECT_TRUE(fs::is_empty(dir_ / "beyond"));
  // Checks the disk as well as the reply: the refused "../fp.json" would have landed beside the
  // data folder.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "fp.json"));
  // Case 18 gave no path, so the file takes its default name inside the data folder.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "overlay_fp.json"));
}

// Settings persist across requests: the gate keeps lo when just hi is sent, and insn_freeze
// without addr keeps the address but puts nth back to 1. An equal lo and hi matches no pc in
// dirty_ram_stats and is refused as a break range. Any non-zero changed_only is reported as 1.
TEST_F(DebugTraceFamilies, DirtyRamCommands) {
  run_cases({
      {R"({"cmd":"dirty_ram_stats","id":1,"skip":100000000})",
       R"(.per_pc_emitted==0 and .per_pc_skipped==.per_pc_matching and .per_pc==[] and (.dirty_bitmap_words|length)==16 and (.text_modified_bitmap_words|length)==16 and (.text_diverged_bitmap_words|length)==16)"},
      {R"({"cmd":"dirty_ram_stats","id":2,"lo":"0x80000000","hi":"0x80000000"})",
       R"(.per_pc_matching==0 and (.dirty_bitmap|test("^0x[0-9A-F]{8}$")))"},
      {R"({"cmd":"dirty_ram_stats","id":3})", R"(.per_pc_emitted==(.per_pc|length) and (.blocks_run|type)=="number")"},
      {R"({"cmd":"dirty_ram_unsupported","id":4})", R"((.aborts|type)=="number" and (.reason|type)=="string")"},
      {R"({"cmd":"dirty_insn_log","id":5,"changed_only":7,"count":3})",
       R"(.total==0 and .available==0 and .changed_only==1 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"dirty_flow_log","id":6,"target_lo":"0x10"})",
       R"(.total==0 and .target_lo=="0x00000010" and .target_hi=="0xFFFFFFFF" and .entries==[])"},
      {R"({"cmd":"dirty_block_log","id":7})", R"(.total==0 and .available==0 and .emitted==0)"},
      {R"({"cmd":"dirty_insn_dump_file","id":8,"path":"logs_insn.json"})",
       R"(.file=="logs_insn.json" and .entries==0)"},
      {R"({"cmd":"dirty_insn_dump_file","id":9,"path":"/etc/x.json"})",
       R"(.ok==false and .error=="path must stay inside the data directory")"},
      {R"({"cmd":"dirty_block_dump_file","id":10})", R"(.file=="dirty_block_log.json" and .entries==0)"},
      {R"({"cmd":"dirty_insn_gate","id":11,"lo":"0x10"})", R"(.gate_lo=="0x00000010")"},
      {R"({"cmd":"dirty_insn_gate","id":12,"hi":"0x20"})", R"(.gate_lo=="0x00000010" and .gate_hi=="0x00000020")"},
      {R"({"cmd":"insn_freeze","id":13,"addr":"0x80012340","nth":0})", R"(.freeze_addr=="0x00012340" and .nth==0)"},
      {R"({"cmd":"insn_freeze","id":14})", R"(.freeze_addr=="0x00012340" and .nth==1)"},
      {R"({"cmd":"insn_freeze_status","id":15})", R"(.count==0 and .frozen==0 and .insn_log_seq==0)"},
      {R"({"cmd":"insn_freeze_target","id":16,"target":"0x80010000"})", R"(.freeze_on_target=="0x80010000")"},
      {R"({"cmd":"insn_freeze_target","id":17})", R"(.freeze_on_target=="0x80010000")"},
      {R"({"cmd":"insn_freeze_snapshot","id":18})",
       R"(.valid==0 and .target=="0x80010000" and (.regs|keys|length)==32 and .regs.ra=="0x00000000" and .regs.fp=="0x00000000")"},
      {R"({"cmd":"insn_freeze","id":19,"addr":"0"})", R"(.freeze_addr=="0x00000000")"},
      {R"({"cmd":"dirty_break_range","id":20})", R"(.ok==false and .error=="missing lo")"},
      {R"({"cmd":"dirty_break_range","id":21,"hi":"0x10"})", R"(.error=="missing lo")"},
      {R"({"cmd":"dirty_break_range","id":22,"lo":"0x10"})", R"(.error=="missing hi")"},
      {R"({"cmd":"dirty_break_range","id":23,"lo":"0x10","hi":"0x10"})", R"(.error=="invalid range")"},
      {R"({"cmd":"dirty_break_range","id":24,"lo":"0x80010000","hi":"0x80020000"})",
       R"(.active==true and .lo=="0x80010000" and .hi=="0x80020000")"},
      {R"({"cmd":"dirty_break_state","id":25})",
       R"(.active==true and .target=="0x00000000" and .sp=="0x00000000" and .paused==false and (.hits|type)=="number")"},
      {R"({"cmd":"dirty_break_clear","id":26})", R"(.ok)"},
      {R"({"cmd":"dirty_break_state","id":27})", R"(.active==false)"},
  });
  // An empty log is still written, as an empty JSON array with a line feed. This is the default
  // name used when case 10 gives no path.
  EXPECT_EQ(read_file(dir_ / "dirty_block_log.json"), "[]\n");
  EXPECT_EQ(read_file(dir_ / "logs_insn.json"), "[]\n");
}

// The first batch checks empty rings and argument limits; later batches feed the hooks directly
// and check how entries are named, filtered and ordered. Rings that are not cleared here are
// checked by type and by relations between fields, not by exact totals.
TEST_F(DebugTraceFamilies, ThreadTraceCommands) {
  thread_trace_clear();
  restore_trace_clear();
  // A byte_seq of -1 is answered like a missing one. A count of 1000 on the context ring is cut to
  // 256, and the hex text must have two digits for each byte that tail reports.
  run_cases({
      {R"({"cmd":"thread_trace","id":1,"count":0})",
       R"(.total==0 and .available==0 and .entries==[] and .emitted==0 and .oldest_seq==0)"},
      {R"({"cmd":"thread_trace","id":2,"frame_hi":5,"kind":8})", R"(.entries==[])"},
      {R"({"cmd":"thread_trace_clear","id":3})", R"(.ok)"},
      {R"({"cmd":"thread_ctx_ring","id":4,"count":-5})", R"(.entries==[] and (.total|type)=="number")"},
      {R"({"cmd":"thread_ctx_ring","id":5,"count":1000})", R"((.entries|length)==([.available,256]|min))"},
      {R"({"cmd":"restore_trace","id":6,"count":70000})", R"(.total==0 and .available==0 and .entries==[])"},
      {R"({"cmd":"restore_trace_window","id":7})", R"(.ok==false and .error=="missing byte_seq")"},
      {R"({"cmd":"restore_trace_window","id":8,"byte_seq":-1})", R"(.error=="missing byte_seq")"},
      {R"({"cmd":"restore_trace_window","id":9,"byte_seq":5,"before":8,"after":-1})",
       R"(.byte_seq==5 and .entries==[] and .emitted==0)"},
      {R"({"cmd":"restore_trace_clear","id":10})", R"(.ok)"},
      {R"({"cmd":"bioscall_dump","id":11})", R"((.counts|type)=="array" and (.unique|type)=="number")"},
      {R"({"cmd":"bioscall_dump","id":12,"tail":5,"table":"0xA0","index":-1})", R"((.entries|type)=="array")"},
      {R"({"cmd":"hle_dump","id":13})",
       R"((.backend|type)=="string" and (.boot_skip|type)=="number" and (.total|type)=="number")"},
      {R"({"cmd":"hle_dump","id":14,"tail":5,"fn":63,"route":0})", R"((.entries|type)=="array" and .truncated==0)"},
      {R"({"cmd":"guest_tty_dump","id":15,"tail":0})", R"(.tail==0 and .hex=="")"},
      {R"({"cmd":"guest_tty_dump","id":16,"tail":100000})",
       R"((.hex|length)==2*.tail and .tail<=65536 and (.hex|test("^[0-9a-f]*$")))"},
      {R"({"cmd":"c0_history","id":17})", R"(.count<=256 and (.reads|length)==.count)"},
      {R"({"cmd":"a0_history","id":18})", R"(.count<=128 and (.uploads|type)=="array")"},
  });

  // Events fed through the hooks while the server listens.
  CPUState cpu = *ktb_cpu();
  // The arguments after the CPU are the current TCB, the target TCB and the target pc. The tcb
  // filter matches either side: 0x800100C0 is the target in event 0 and the current one in events
  // 1 and 2, so all three are found. Adding target_tcb 0x80010000 leaves event 2.
  debug_server_log_thread_event(8, &cpu, 0x80010000u, 0x800100C0u, 0);
  debug_server_log_thread_event(9, &cpu, 0x800100C0u, 0, 0);
  debug_server_log_thread_event(8, &cpu, 0x800100C0u, 0x80010000u, 0);
  // Kind 77 has no name, so the event is kept and listed as "unknown". Its last argument comes
  // back as target_pc.
  debug_server_log_thread_event(77, &cpu, 0, 0, 0x1234);
  run_cases({
      {R"({"cmd":"thread_trace","id":19})",
       R"(.total==4 and [.entries[].name]==["switch_to","switch_back","switch_to","unknown"] and .entries[3].target_pc=="0x00001234")"},
      {R"({"cmd":"thread_trace","id":20,"newest":1,"count":2})", R"([.entries[].seq]==[3,2])"},
      {R"({"cmd":"thread_trace","id":21,"tcb":"0x800100C0"})", R"([.entries[].seq]==[0,1,2])"},
      {R"({"cmd":"thread_trace","id":22,"tcb":"0x800100C0","target_tcb":"0x80010000"})", R"([.entries[].seq]==[2])"},
      {R"({"cmd":"thread_trace","id":23,"seq_lo":1,"count":2})", R"([.entries[].seq]==[1,2])"},
      {R"({"cmd":"thread_trace","id":24,"kind":9})", R"([.entries[].seq]==[1] and .entries[0].current_tcb=="0x800100C0")"},
  });
  // The arguments are the kind, the target and the value reported as jmp.
  debug_server_log_restore_event(1, 0x80010040u, 2);
  debug_server_log_restore_event(4, 0x80010080u, 1);
  // The window request uses the largest 32-bit signed value for after; the end of the range must
  // still cover both events.
  run_cases({
      {R"({"cmd":"restore_trace","id":25})",
       R"(.total==2 and [.entries[].name]==["restore_escape","rfe_resume"] and [.entries[].jmp]==[2,1] and .entries[1].target=="0x80010080")"},
      {R"({"cmd":"restore_trace_window","id":26,"byte_seq":0,"after":2147483647})", R"(.emitted==2)"},
  });
  thread_trace_clear();
  restore_trace_clear();
  EXPECT_EQ(ask(R"({"cmd":"thread_trace","id":27})")["total"], 0);

  // BIOS calls counted by (table, index).
  for (int i = 0; i < 3; ++i) psx_bioscall_record(0xA0, 0x3F, 0xBFC01000u, i, 0, 0, 0, 0x80010000u);
  // Index 0x3F again but in another table, so it gets its own row: filtering by index 63 gives two
  // rows, filtering by table 0xA0 gives one row with count 3.
  psx_bioscall_record(0xB0, 0x3F, 0xBFC02000u, 0, 0, 0, 0, 0x80010000u);
  psx_bioscall_record(0xB0, 0x07, 0xBFC03000u, 0, 0, 0, 0, 0x80010000u);
  // In the last case tail reports 5, the 3 + 1 + 1 calls looked at, while entries holds the single
  // call that passes the table and index filters.
  run_cases({
      {R"({"cmd":"bioscall_dump","id":28,"table":"0xA0"})",
       R"(.counts==[{"table":"0x000000A0","index":63,"count":3}])"},
      {R"({"cmd":"bioscall_dump","id":29,"index":63})", R"((.counts|length)==2)"},
      {R"({"cmd":"bioscall_dump","id":30,"tail":10,"table":"0xB0","index":7})",
       R"(.tail==5 and (.entries|length)==1 and .entries[0].func=="0xBFC03000")"},
  });
}

// overlay_dump writes each run of dirty pages from the start page on into a
// file named by its CRC-32 (as Python's zlib gives it for the same bytes);
// a dump without a path lands in the data folder.
TEST_F(DebugTraceFamilies, OverlayDumpWritesDirtyPageRuns) {
  uint8_t* ram = memory_get_ram_ptr();
  // Fills pages 152 to 154. Page 154 is left out of the bitmap below, so the first run must end
  // where the dirty bits end, not where the data does. Page 160 is written three times with the
  // same bytes, since 4096 * 13 is a multiple of 256.
  for (uint32_t i = 0; i < 3 * 4096; ++i) {
    ram[152 * 4096 + i] = static_cast<uint8_t>(i * 7 + 1);
    ram[160 * 4096 + (i % 4096)] = static_cast<uint8_t>(i * 13 + 5);
  }
  uint32_t words[16] = {};
  words[0] = 0xFFFFFFFFu;     // pages below the start page are not dumped
  // A word covers 32 pages, so word 4 starts at page 128 and bits 24 and 25 stand for 152 and 153.
  // They are neighbours and must come out as one run.
  words[4] = 3u << 24;        // pages 152 and 153
  words[5] = 1u;              // page 160
  dirty_ram_set_bitmap_words(words, 16);
  const auto r = ask(R"({"cmd":"overlay_dump","id":1})");
  ASSERT_EQ(r["regions"].size(), 2u) << r.dump();
  // A page is 4096 bytes: 152 * 4096 = 0x98000 with two pages, and 160 * 4096 = 0xA0000 with one.
  const struct {
    const char* addr;
    uint32_t size;
  } expected[] = {{"0x00098000", 8192}, {"0x000A0000", 4096}};
  for (int i = 0; i < 2; ++i) {
    const auto& region = r["regions"][i];
    SCOPED_TRACE(region.dump());
    EXPECT_EQ(region["addr"], expected[i].addr);
    EXPECT_EQ(region["size"], expected[i].size);
    const std::string file = region["file"];
    // Without a dir key the files go into "overlays" beneath the data folder.
    const fs::path path = dir_ / "overlays" / file;
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(fs::file_size(path), expected[i].size);
    // The same RAM as read_ram gives it, through Python's zlib.
    const auto bytes = ask(std::string(R"({"cmd":"read_ram","id":2,"addr":")") + expected[i].addr +
                           "\",\"len\":" + std::to_string(expected[i].size) + "}");
    // The checksum is worked out outside the program, so an error in its own CRC code cannot hide
    // by appearing on both sides. Python prints the whole file name, followed by the line feed
    // that the comparison adds.
    const std::string crc =
        run("python3 -c 'import sys,zlib; print(\"%08X.bin\" % zlib.crc32(bytes.fromhex(sys.argv[1])))' " +
            bytes["hex"].get<std::string>());
    EXPECT_EQ(crc, file + "\n");
    EXPECT_EQ(region["crc32"], "0x" + file.substr(0, 8));
    EXPECT_EQ(read_file(path), std::string(reinterpret_cast<const char*>(ram) + std::stoul(expected[i].addr, nullptr, 16),
                                           expected[i].size));
  }
  // The bitmap is shared by the whole process; left set, these pages would show up in the dumps of
  // later tests.
  uint32_t none[16] = {};
  dirty_ram_set_bitmap_words(none, 16);
}

// With 8 MiB of RAM every other page dirty (948 runs) the list stops before
// the reply outgrows 65,536 bytes, still one JSON document, and each listed
// run has its file.
TEST_F(DebugTraceFamilies, OverlayDumpStopsBeforeItsReplyOverflows) {
  // Hundreds of files, each synced: in memory when the machine has it.
  std::error_code ec;
  // The process id in the name keeps test runs at the same time out of each other's folder.
  const fs::path data = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") / ("kestralon_dump_" + std::to_string(getpid()))
                                                          : dir_ / "shm";
  fs::create_directories(data);
  debug_server_set_data_dir(data.string());
  const uint32_t size_before = g_psx_ram_size;
  // 0x800000 bytes are 2048 pages, which is what the 64 bitmap words below describe.
  g_psx_ram_size = 0x800000;
  uint8_t* ram = memory_get_ram_ptr();
  // Puts the page number at the start of each page so that the contents differ. Files are named by
  // checksum, and equal pages would share one file, leaving fewer files than listed regions.
  for (uint32_t page = 152; page < 2048; ++page) std::memcpy(ram + page * 4096, &page, sizeof page);
  uint32_t words[64];
  // 0x55555555 sets the even bits, so no two dirty pages touch and each is a run of its own. Even
  // pages from 152 to 2046 make (2046 - 152) / 2 + 1 = 948 runs.
  for (uint32_t& w : words) w = 0x55555555u;
  dirty_ram_set_bitmap_words(words, 64);
  const std::string reply = joined(ask_raw(R"({"cmd":"overlay_dump","id":1,"dir":"many"})"));
  // The size and the bitmap are put back before the first assertion, because a failing ASSERT
  // leaves the test at once.
  g_psx_ram_size = size_before;
  uint32_t none[16] = {};
  dirty_ram_set_bitmap_words(none, 16);
  // The added one stands for the line feed that joined() removed.
  EXPECT_LE(reply.size() + 1, 65536u);
  // The last argument turns exceptions off: a reply cut in the middle gives a discarded value, and
  // the test can then print its tail.
  const auto r = nlohmann::json::parse(reply, nullptr, false);
  ASSERT_FALSE(r.is_discarded()) << reply.substr(reply.size() - 200);
  const size_t listed = r["regions"].size();
  // The list has to stop short of the 948 runs, but it must also make good use of the reply and
  // not give up early.
  EXPECT_GT(listed, 500u);
  EXPECT_LT(listed, 948u);
  EXPECT_EQ(r["regions"][0]["addr"], "0x00098000");
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(data / "many")) files += e.is_regular_file() ? 1 : 0;
  // A run left out of the list must not have been written either, so the two counts agree.
  EXPECT_EQ(files, listed);
  // Points the server back at the fixture's folder before the temporary one is deleted.
  debug_server_set_data_dir(dir_.string());
  fs::remove_all(data, ec);
}

// Files and folders are made beneath the data folder without following a
// link planted in it.
TEST_F(DebugTraceFamilies, DumpsNeverFollowLinksOutOfTheDataFolder) {
  // A sibling of the data folder, so reaching it through the link really does leave that folder.
  const fs::path outside = dir_.parent_path() / ("kestralon_families_out_" + std::to_string(getpid()));
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, dir_ / "linked");
  uint32_t words[16] = {};
  // Marks page 160 dirty so that overlay_dump has a region to write if it gets through the link.
  words[5] = 1u;
  dirty_ram_set_bitmap_words(words, 16);
  // Covers the link as the dump folder itself, as the parent of a folder still to be made, and as
  // the parent of a file for two different writers.
  for (const char* request : {R"({"cmd":"overlay_dump","id":1,"dir":"linked"})",
                              R"({"cmd":"overlay_dump","id":2,"dir":"linked/deeper"})",
                              R"({"cmd":"dirty_block_dump_file","id":3,"path":"linked/b.json"})",
                              R"({"cmd":"overlay_fp_dump","id":4,"path":"linked/fp.json"})"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(ask(request)["error"], "path must stay inside the data directory");
  }
  // A dangling link (which the path check cannot see through) is never
  // walked through either: nothing is made at its target.
  fs::create_directory_symlink(outside / "made", dir_ / "dangling");
  // The replies of these two requests are just parsed and not compared. What counts is the disk
  // state checked below.
  ask(R"({"cmd":"overlay_dump","id":5,"dir":"dangling"})");
  ask(R"({"cmd":"dirty_block_dump_file","id":6,"path":"dangling/b.json"})");
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_TRUE(fs::is_empty(outside));
  uint32_t none[16] = {};
  dirty_ram_set_bitmap_words(none, 16);
  fs::remove_all(outside);
}

}  // namespace

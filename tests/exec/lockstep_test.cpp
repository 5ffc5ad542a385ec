// The load/store trace's capacity and the lockstep checkers: a compiled
// block that stores a wrong value and a compiled function that leaves a
// wrong register, each caught by replaying the interpreter against the
// recording, with their JSON reports.
#include <cstdio>
#include <string>

#include "core/guest_trace.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "exec/dirty_ram_ls_shadow.h"
#include "exec/lockstep.h"
#include "exec_fixture.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

using namespace enc;

class Lockstep : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    ls_checkers_reset_for_tests();
    s_frame_count = 5;
  }
  void TearDown() override {
    ls_checkers_reset_for_tests();
    s_frame_count = 0;
    ExecFixture::TearDown();
  }
};

// jq -e over a report: true when the filter holds.
bool jq_holds(const std::string& json, const std::string& filter, std::string* out) {
  const std::string cmd = "printf '%s' '" + json + "' | jq -e '" + filter + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char line[512];
  out->clear();
  while (std::fgets(line, sizeof line, p)) *out += line;
  return pclose(p) == 0;
}

std::string block_json() {
  std::string s(4096, '\0');
  s.resize(static_cast<size_t>(ls_get_diverge_json(s.data(), 4096)));
  return s;
}

std::string func_json() {
  std::string s(8192, '\0');
  s.resize(static_cast<size_t>(ls_get_func_json(s.data(), 8192)));
  return s;
}

TEST_F(Lockstep, ARecordingHolds65536OperationsAndOneMoreOverflows) {
  for (uint32_t n : {kLsTraceCap, kLsTraceCap + 1}) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    for (uint32_t i = 0; i < n; ++i) ls_write_hook(0x80100000u + 4 * (i & 255), 4, i);
    uint32_t count = 0;
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), n == kLsTraceCap ? 1 : 0) << n;
    EXPECT_EQ(count, kLsTraceCap);
  }
  EXPECT_EQ(ls_shadow_replay_begin(), 0) << "an overflowed recording is not replayed";
}

// The recording holds the guest code's accesses: a read or store made while
// a device service runs (a device model or the host frame reading and
// writing guest RAM for itself) is not one, and a replay of the code would
// never make it.
TEST_F(Lockstep, ARecordingLeavesOutWhatADeviceServiceReadsAndStores) {
  const int outside = psx_in_device_service;
  for (const int in_service : {0, 1}) {
    SCOPED_TRACE(in_service);
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    psx_in_device_service = in_service;
    (void)psx_read_word(kCode + 0x700);
    psx_write_word(kCode + 0x704, 5);
    psx_in_device_service = outside;
    uint32_t count = 0;
    EXPECT_EQ(ls_shadow_record_end(&count, nullptr), 1);
    EXPECT_EQ(count, in_service ? 0u : 2u);
  }
}

TEST_F(Lockstep, ABlockThatStoresAWrongValueIsAWriteValueDivergence) {
  constexpr uint32_t kNext = kCode + 0x40;
  // t1 = 0x80100000; t0 = 7; [t1 + 0x700] = t0; j next
  put(kCode, {lui(9, 0x8010), addiu(8, 0, 7), sw(8, 9, 0x700), j(kNext), nop()});
  ls_set_window(0, 100);
  EXPECT_EQ(block_json().find("\"found\":0"), 1u);
  ls_at_leader(kCode, &cpu);
  // The compiled block, wrong by one in the stored value.
  psx_write_word(kCode + 0x700, 8);
  cpu.gpr[8] = 7;
  cpu.gpr[9] = 0x80100000u;
  ls_at_leader(kNext, &cpu);
  const std::string json = block_json();
  std::string out;
  EXPECT_TRUE(jq_holds(json,
                       ".found==1 and .kind==\"write-val\" and .block==\"0x80100000\" and .pc==\"0x80100008\" and "
                       ".addr==\"0x80100700\" and .interp_expected==\"0x00000007\" and "
                       ".compiled_actual==\"0x00000008\" and .blocks_checked==1 and .window==[0,100] and "
                       ".trace==[\"W4:80100700=00000008\"]",
                       &out))
      << json << "\n" << out;
  // A divergence found stops the block checks.
  ls_at_leader(kCode, &cpu);
  EXPECT_EQ(block_json(), json);
}

TEST_F(Lockstep, AMatchingBlockIsCheckedWithoutADivergence) {
  constexpr uint32_t kNext = kCode + 0x40;
  put(kCode, {lui(9, 0x8010), addiu(8, 0, 7), sw(8, 9, 0x700), j(kNext), nop()});
  ls_set_window(0, 100);
  ls_at_leader(kCode, &cpu);
  psx_write_word(kCode + 0x700, 7);
  cpu.gpr[8] = 7;
  cpu.gpr[9] = 0x80100000u;
  ls_at_leader(kNext, &cpu);
  std::string out;
  const std::string json = block_json();
  EXPECT_TRUE(jq_holds(json, ".found==0 and .kind==\"none\" and .blocks_checked==1", &out)) << json;
}

// What the compiled block left at the next leader against the replay: its
// registers, HI and LO, and an operation the interpreter needed that the
// compiled block never made. A stretch that entered an exception is not
// replayed (the replay would not take the interrupt; a handler leaves k0
// and k1 changed), and nothing is recorded while the recorder is held back.
TEST_F(Lockstep, TheCompiledBlocksStateAtTheNextLeaderIsComparedWithTheReplay) {
  constexpr uint32_t kNext = kCode + 0x40;
  // t1 = 0x80100000; t0 = 7; [t1 + 0x700] = t0; HI:LO = t0 * t0; j next
  put(kCode, {lui(9, 0x8010), addiu(8, 0, 7), sw(8, 9, 0x700), r(0x18, 8, 8, 0), j(kNext), nop()});
  struct Case {
    const char* what;
    bool store;        // the compiled block stored t0
    uint32_t t0, hi, lo;
    bool exception;    // the stretch entered an exception that changed k0
    bool held;         // the recorder was held back at the next leader
    int mode_after;    // 1: the next block is being recorded
    const char* holds;
  };
  const Case cases[] = {
      {"the interpreter's state", true, 7, 0, 49, false, false, 1, ".found==0 and .blocks_checked==1"},
      {"a wrong t0", true, 6, 0, 49, false, false, 0,
       ".found==1 and .kind==\"reg\" and .reg==8 and .interp_expected==\"0x00000007\" and "
       ".compiled_actual==\"0x00000006\" and .pc==\"0x80100040\""},
      {"a wrong HI", true, 7, 1, 49, false, false, 0,
       ".found==1 and .kind==\"hi\" and .interp_expected==\"0x00000000\" and .compiled_actual==\"0x00000001\""},
      {"a wrong LO", true, 7, 0, 48, false, false, 0,
       ".found==1 and .kind==\"lo\" and .interp_expected==\"0x00000031\" and .compiled_actual==\"0x00000030\""},
      {"no store", false, 7, 0, 49, false, false, 0,
       ".found==1 and .kind==\"trace-exhausted\" and .pc==\"0x80100008\" and .interp_expected==\"0x00000000\" "
       "and .compiled_actual==\"0x00000000\" and .trace==[]"},
      {"an exception entered", true, 7, 0, 49, true, false, 1, ".found==0 and .blocks_checked==0"},
      {"the recorder held back", true, 6, 0, 49, false, true, 0, ".found==0 and .blocks_checked==0"},
  };
  for (const Case& c : cases) {
    ls_checkers_reset_for_tests();
    cpu.gpr[8] = cpu.gpr[9] = cpu.gpr[26] = 0;
    cpu.hi = cpu.lo = 0;
    ls_set_window(0, 100);
    ls_at_leader(kCode, &cpu);
    if (c.store) psx_write_word(kCode + 0x700, 7);
    if (c.exception) {
      ls_note_exception_entry();
      cpu.gpr[26] = 0x1234u;
    }
    cpu.gpr[8] = c.t0;
    cpu.gpr[9] = 0x80100000u;
    cpu.hi = c.hi;
    cpu.lo = c.lo;
    if (c.held) ls_suppress_begin();
    ls_at_leader(kNext, &cpu);
    if (c.held) ls_suppress_end();
    std::string out;
    const std::string json = block_json();
    EXPECT_TRUE(jq_holds(json, c.holds, &out)) << c.what << "\n" << json << "\n" << out;
    EXPECT_EQ(g_ls_mode, c.mode_after) << c.what;
  }
}

// While the interpreter observes dirty pages itself no block recording
// starts at a leader; a block recorded before it is still checked at the
// next leader.
TEST_F(Lockstep, NoBlockIsRecordedWhileTheInterpreterObservesDirtyPages) {
  constexpr uint32_t kNext = kCode + 0x40;
  put(kCode, {lui(9, 0x8010), addiu(8, 0, 7), sw(8, 9, 0x700), j(kNext), nop()});
  struct Case {
    const char* what;
    bool observing_first, observing_next;
    const char* holds;
  };
  const Case cases[] = {
      {"observing at the block's leader", true, false, ".found==0 and .blocks_checked==0"},
      {"observing from the next leader on", false, true, ".found==0 and .blocks_checked==1"},
      {"not observing", false, false, ".found==0 and .blocks_checked==1"},
  };
  for (const Case& c : cases) {
    ls_checkers_reset_for_tests();
    cpu.gpr[8] = cpu.gpr[9] = 0;
    ls_set_window(0, 100);
    g_dirty_ram_page_observation = c.observing_first;
    ls_at_leader(kCode, &cpu);
    EXPECT_EQ(g_ls_mode, c.observing_first ? 0 : 1) << c.what;
    // The block as the interpreter runs it, but a wrong value stored: only
    // a recorded block can tell.
    psx_write_word(kCode + 0x700, c.observing_first ? 8 : 7);
    cpu.gpr[8] = 7;
    cpu.gpr[9] = 0x80100000u;
    g_dirty_ram_page_observation = c.observing_next;
    ls_at_leader(kNext, &cpu);
    EXPECT_EQ(g_ls_mode, c.observing_next ? 0 : 1) << c.what;
    g_dirty_ram_page_observation = 0;
    std::string out;
    const std::string json = block_json();
    EXPECT_TRUE(jq_holds(json, c.holds, &out)) << c.what << "\n" << json << "\n" << out;
  }
}

TEST_F(Lockstep, AFunctionThatLeavesAWrongRegisterIsAGprDivergence) {
  constexpr uint32_t kFunc = kCode + 0x200;
  constexpr uint32_t kReturn = kCode + 0x100;
  // v0 = [0x80100700] + 5; return
  put(kFunc, {lui(9, 0x8010), lw(2, 9, 0x700), nop(), addiu(2, 2, 5), jr(31), nop()});
  psx_write_word(kCode + 0x700, 30);
  cpu.gpr[31] = kReturn;
  ls_func_set_window(0, 100);
  // Outside the window: counted, not armed.
  s_frame_count = 200;
  ls_func_enter(kFunc, 1);
  s_frame_count = 5;
  ls_func_enter(kFunc, 1);
  ls_at_leader(kFunc, &cpu);
  // The compiled function: the load recorded, v0 off by one.
  EXPECT_EQ(psx_read_word(kCode + 0x700), 30u);
  cpu.gpr[2] = 36;
  cpu.gpr[9] = 0x80100000u;
  cpu.pc = kReturn;
  ls_func_exit(kFunc, &cpu, 1);
  const std::string json = func_json();
  std::string out;
  EXPECT_TRUE(jq_holds(json,
                       ".found==1 and .kind==\"gpr\" and .reg==2 and .entry==\"0x80100200\" and "
                       ".interp_expected==\"0x00000023\" and .compiled_actual==\"0x00000024\" and "
                       ".segments_checked==1 and .skipped_disabled==1 and .trace_ops==1 and .replay_ops==1 and "
                       ".steps==5 and .trace==[\"R4:80100700=0000001E\"]",
                       &out))
      << json << "\n" << out;
}

TEST_F(Lockstep, FunctionCallsThatCannotBeCheckedAreCounted) {
  constexpr uint32_t kFunc = kCode + 0x200;
  ls_func_set_window(0, 100);
  // Exited without a recording (no leader ran), then a mismatched exit.
  ls_func_enter(kFunc, 1);
  ls_func_exit(kFunc, &cpu, 1);
  ls_func_enter(kFunc, 1);
  ls_at_leader(kFunc, &cpu);
  ls_func_exit(kFunc + 4, &cpu, 1);
  // Record-only: counted as checked.
  ls_func_set_record_only(1);
  ls_func_enter(kFunc, 1);
  ls_at_leader(kFunc, &cpu);
  ls_func_exit(kFunc, &cpu, 1);
  std::string out;
  const std::string json = func_json();
  EXPECT_TRUE(jq_holds(json,
                       ".found==0 and .skipped_unhandled==1 and .skipped_conflict==1 and .segments_checked==1",
                       &out))
      << json;
  EXPECT_EQ(g_ls_mode, 0);
}

TEST_F(Lockstep, ABlockWhoseCompiledCodeMadeMoreOperationsIsCompiledExtraOps) {
  constexpr uint32_t kNext = kCode + 0x40;
  put(kCode, {lui(9, 0x8010), addiu(8, 0, 7), sw(8, 9, 0x700), j(kNext), nop()});
  ls_set_window(0, 100);
  ls_at_leader(kCode, &cpu);
  // The compiled block stores the right value, then reads a word the
  // interpreter's block never reads.
  psx_write_word(kCode + 0x700, 7);
  (void)psx_read_word(kCode + 0x704);
  ls_at_leader(kNext, &cpu);
  const std::string json = block_json();
  std::string out;
  EXPECT_TRUE(jq_holds(json,
                       ".found==1 and .kind==\"compiled-extra-ops\" and .block==\"0x80100000\" and "
                       ".pc==\"0x80100040\" and .interp_expected==\"0x00000001\" and "
                       ".compiled_actual==\"0x00000002\" and .div_idx==1 and "
                       ".trace==[\"W4:80100700=00000007\",\"R4:80100704=00000000\"]",
                       &out))
      << json << "\n" << out;
}

// A compiled block that branched to the next leader where the code in
// memory now runs straight on (the branch it was translated from has been
// overwritten with NOPs): the interpreter, from the same state, runs past the
// replay's limit without a control transfer. Another path, reported only
// when the compiled stretch is known to have run straight through a block no
// longer than the limit (a call out or a native entry between the leaders,
// or a block of unknown or greater length, may take any number of
// instructions, so the replay proves nothing there).
TEST_F(Lockstep, ABlockWhoseReplayRunsPastTheLimitIsAPathCapOnlyWhenTheStretchRanStraight) {
  constexpr uint32_t kNext = kCode + 0x1000;
  // Where the compiled block's "beq r0, r0, next; nop" was: NOPs on and on.
  put(kCode, {nop(), nop()});
  struct Case {
    const char* what;
    uint32_t length;    // the gate's straight length of the block (0 unknown)
    bool native_first;  // the native call's entry stepped the leader before the gate
    bool left;          // guest code ran outside the compiled body in between
    const char* holds;
  };
  const char* const kCap =
      ".found==1 and .kind==\"path-cap\" and .block==\"0x80100000\" and .pc==\"0x80100800\" and "
      ".interp_expected==\"0x80101000\" and .compiled_actual==\"0x80100800\" and .blocks_checked==1 and "
      ".trace==[]";
  const char* const kClean = ".found==0 and .blocks_checked==1";
  const Case cases[] = {
      {"a straight block", 2, false, false, kCap},
      {"a straight block as long as the limit", 512, false, false, kCap},
      {"the native entry, then the gate at the same leader", 2, true, false, kCap},
      {"a call out in between", 2, false, true, kClean},
      {"a block longer than the limit", 513, false, false, kClean},
      {"a leader of unknown length", 0, false, false, kClean},
  };
  for (const Case& c : cases) {
    ls_checkers_reset_for_tests();
    ls_set_window(0, 100);
    if (c.native_first) ls_at_leader(kCode, &cpu);
    ls_at_leader(kCode, &cpu, c.length);
    if (c.left) ls_note_leave();
    ls_at_leader(kNext, &cpu, 4);
    std::string out;
    const std::string json = block_json();
    EXPECT_TRUE(jq_holds(json, c.holds, &out)) << c.what << "\n" << json << "\n" << out;
  }
}

// A function that calls a leaf (whose own return must not end the replay),
// then loads v0 and returns: the compiled call's return address and its
// recorded operations against the interpreter's.
TEST_F(Lockstep, AFunctionReturningElsewhereOrWithOperationsLeftIsCaughtAtItsReturn) {
  constexpr uint32_t kFunc = kCode + 0x200;
  constexpr uint32_t kLeaf = kCode + 0x280;
  constexpr uint32_t kReturn = kCode + 0x100;
  const uint32_t jal_leaf = (3u << 26) | ((kLeaf >> 2) & 0x3FFFFFFu);
  // t2 = ra; jal leaf; t1 = 0x80100000; v0 = [t1 + 0x700] + 5; ra = t2; return
  put(kFunc, {add(10, 31, 0), jal_leaf, nop(), lui(9, 0x8010), lw(2, 9, 0x700), nop(), addiu(2, 2, 5),
              add(31, 10, 0), jr(31), nop()});
  put(kLeaf, {jr(31), nop()});
  psx_write_word(kCode + 0x700, 30);
  struct Case {
    const char* what;
    uint32_t compiled_pc;  // where the compiled call returned
    bool extra_read;       // the compiled call read one more word
    const char* holds;
  };
  const Case cases[] = {
      {"the same return and operations", kReturn, false, ".found==0 and .segments_checked==1"},
      {"a return elsewhere", kReturn + 8, false,
       ".found==1 and .kind==\"pc\" and .pc==\"0x80100100\" and .interp_expected==\"0x80100100\" and "
       ".compiled_actual==\"0x80100108\" and .steps==9 and .replay_ops==1 and .trace_ops==1"},
      {"a recorded read the interpreter never made", kReturn, true,
       ".found==1 and .kind==\"trace-leftover\" and .pc==\"0x80100100\" and .interp_expected==\"0x00000001\" and "
       ".compiled_actual==\"0x00000002\" and .steps==9 and .replay_ops==1 and .trace_ops==2 and .div_idx==1"},
  };
  for (const Case& c : cases) {
    ls_checkers_reset_for_tests();
    ls_func_set_window(0, 100);
    cpu.gpr[31] = kReturn;
    ls_func_enter(kFunc, 1);
    ls_at_leader(kFunc, &cpu);
    EXPECT_EQ(psx_read_word(kCode + 0x700), 30u);
    if (c.extra_read) (void)psx_read_word(kCode + 0x704);
    cpu.gpr[2] = 35;
    cpu.gpr[9] = 0x80100000u;
    cpu.gpr[10] = kReturn;
    cpu.pc = c.compiled_pc;
    ls_func_exit(kFunc, &cpu, 1);
    const std::string json = func_json();
    std::string out;
    EXPECT_TRUE(jq_holds(json, c.holds, &out)) << c.what << "\n" << json << "\n" << out;
    EXPECT_EQ(g_ls_mode, 0) << c.what;
  }
}

// A delivered interrupt holds the recorder back until its handler returns;
// a machine started afresh records whatever the last one left unfinished.
TEST_F(Lockstep, ANewMachineRecordsWhateverSuppressionTheLastOneLeft) {
  ls_suppress_begin();
  ls_suppress_begin();
  interrupts_init();
  EXPECT_EQ(g_ls_suppress_record, 0);
  constexpr uint32_t kNext = kCode + 0x40;
  put(kCode, {lui(9, 0x8010), addiu(8, 0, 7), sw(8, 9, 0x700), j(kNext), nop()});
  ls_set_window(0, 100);
  ls_at_leader(kCode, &cpu);
  psx_write_word(kCode + 0x700, 7);
  EXPECT_EQ(ls_trace_count(), 1u);
  cpu.gpr[8] = 7;
  cpu.gpr[9] = 0x80100000u;
  ls_at_leader(kNext, &cpu);
  std::string out;
  const std::string json = block_json();
  EXPECT_TRUE(jq_holds(json, ".found==0 and .blocks_checked==1", &out)) << json;
}

// A compiled overlay whose v0 is wrong by one, caught by the function check
// around its native call.
class LockstepOverlay : public OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    ls_checkers_reset_for_tests();
    s_frame_count = 5;
    cpu.gpr[4] = 1;
    cpu.gpr[5] = 20;
    cpu.gpr[6] = 300;
    cpu.gpr[31] = 0x80100800u;
  }
  void TearDown() override {
    ls_checkers_reset_for_tests();
    s_frame_count = 0;
    OverlayFixture::TearDown();
  }
};

TEST_F(LockstepOverlay, AWrongRegisterOfACompiledFunctionIsAGprDivergence) {
  ASSERT_EQ(load_fixture("wrongv0", sum3()), 1);
  ls_func_set_window(0, 100);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  EXPECT_EQ(cpu.gpr[2], 322u);  // the compiled result ran
  const std::string json = func_json();
  std::string out;
  EXPECT_TRUE(jq_holds(json,
                       ".found==1 and .kind==\"gpr\" and .reg==2 and .entry==\"0x80100000\" and "
                       ".interp_expected==\"0x00000141\" and .compiled_actual==\"0x00000142\" and "
                       ".segments_checked==1 and .trace_ops==0 and .steps==3 and .pc==\"0x80100800\"",
                       &out))
      << json << "\n" << out;
  EXPECT_EQ(g_ls_mode, 0);
}

// A compiled block (a fixture library's entry) that stores a wrong value:
// the native call's entry starts the block's recording, the next leader (the
// return address) replays it and finds the store.
TEST_F(LockstepOverlay, AWrongStoreOfACompiledBlockIsAWriteValDivergence) {
  constexpr uint32_t kStore = 0x801000A0u;  // sw a0, 0(a1); jr ra; nop
  put(kStore, {sw(4, 5, 0), 0x03E00008u, nop()});
  struct Case {
    const char* fixture;
    const char* holds;
  } cases[] = {
      {"gcc", ".found==0 and .blocks_checked==1"},
      {"wrongstore",
       ".found==1 and .kind==\"write-val\" and .block==\"0x801000A0\" and .pc==\"0x801000A0\" and "
       ".addr==\"0x80100700\" and .interp_expected==\"0x00000007\" and .compiled_actual==\"0x00000008\" and "
       ".blocks_checked==1 and .trace==[\"W4:80100700=00000008\"]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    overlay_loader_reset_for_tests();
    overlay_loader_set_cache_identity(cache.root().c_str(), "testgame", 0);
    overlay_loader_set_active(1);
    ls_checkers_reset_for_tests();
    ASSERT_EQ(load_fixture(c.fixture, manifest_entry(kStore, {{kStore, 12}})), 1);
    ls_set_window(0, 100);
    cpu.gpr[4] = 7;
    cpu.gpr[5] = 0x80100700u;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kStore), 1);
    ls_at_leader(cpu.gpr[31], &cpu);
    const std::string json = block_json();
    std::string out;
    EXPECT_TRUE(jq_holds(json, c.holds, &out)) << json << "\n" << out;
    // Read after the check: the recording would take the test's own read.
    EXPECT_EQ(psx_read_word(0x80100700u), std::string(c.fixture) == "gcc" ? 7u : 8u);
  }
}

TEST_F(LockstepOverlay, ACorrectCompiledFunctionIsCheckedClean) {
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  ls_func_set_window(0, 100);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  EXPECT_EQ(cpu.gpr[2], 321u);
  std::string out;
  const std::string json = func_json();
  EXPECT_TRUE(jq_holds(json, ".found==0 and .segments_checked==1", &out)) << json;
}

}  // namespace
}  // namespace exec_test

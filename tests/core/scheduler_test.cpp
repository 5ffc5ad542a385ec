/*
 * Runs the guest thread loop with a scripted dispatcher and checks which PCs it dispatched and in
 * what order. A test sets up TCBs or cpu.pc, calls psx_scheduler_run, then reads the escape code,
 * the escape ring and the scheduler globals that the run left behind. Calls that abandon the
 * current dispatch are made from the script, because they act on a running loop. Fatal cases run
 * in a child process and are judged by its exit code and its message.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/crash_trace.h"
#include "guest_fixture.h"

namespace {

using namespace core_test;

class Scheduler : public GuestFixture {};

TEST_F(Scheduler, TopLevelReturnResumesTheReturnThread) {
  make_threads(kTcb0);
  make_tcb(kTcb0, 0x4000, 0x80020000u, 0xA0);
  make_tcb(kTcb1, 0x4000, 0x80030000u, 0xA1);
  // The first dispatch runs kTcb0 from 0x80020000. When it returns, the loop switches to this TCB
  // at 0x80030000 and zeroes the variable, so the second return ends the run.
  g_sched_return_tcb = kTcb1;
  psx_scheduler_run(&cpu);

  ASSERT_EQ(guest().dispatched, (std::vector<uint32_t>{0x80020000u, 0x80030000u}));
  EXPECT_EQ(r(kPcb), kTcb1);  // the return thread became current
  EXPECT_EQ(g_sched_return_tcb, 0u);
  EXPECT_EQ(cpu.gpr[4], 0xA1u);          // its context was loaded
  EXPECT_EQ(cpu.gpr[26], 0x80030000u);   // k0 holds the resume PC
  // The pop moves SR bits 5-2 down to bits 3-0, so saved low bits of 000100 become 000001.
  EXPECT_EQ(cpu.cop0[12] & 0x3Fu, 0x1u); // SR through the TCB pop
  EXPECT_EQ(g_sched_escape.code, 3u);
  EXPECT_EQ(g_in_scheduler_run, 0);
  // The sequence number counts one past the newest record, and the mask wraps it: at 256 the
  // newest is in slot 255.
  const PsxSchedEscapeRecord& rec = g_sched_escape_ring[(g_sched_escape_seq - 1) & 255];
  EXPECT_EQ(rec.kind, 1u);
  EXPECT_EQ(rec.a, kTcb1);
  EXPECT_EQ(rec.b, kTcb1);
}

TEST_F(Scheduler, ReturnTcbEqualToTheCurrentOneEndsTheRun) {
  make_threads(kTcb0);
  make_tcb(kTcb0, 0x4000, 0x80020000u, 0);
  for (uint32_t ret : {kTcb0, kTcb0 + 4 /* not on a TCB boundary */, 0u}) {
    // The list grows across runs, so without this the later passes would count earlier dispatches
    // too.
    guest().dispatched.clear();
    g_sched_return_tcb = ret;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(guest().dispatched.size(), 1u) << std::hex << ret;
    EXPECT_EQ(g_sched_escape.code, 3u);
  }
}

TEST_F(Scheduler, WithoutThreadsTheLoopRunsFromThePc) {
  cpu.pc = 0xBFC00000u;
  psx_scheduler_run(&cpu);
  EXPECT_EQ(guest().dispatched, (std::vector<uint32_t>{0xBFC00000u}));
}

TEST_F(Scheduler, ResumeAtLeavesTheStackAndDropsTheOpenBatch) {
  cpu.pc = 0x80010000u;
  guest().script = [](CPUState*, uint32_t, int call) {
    if (call == 0) {
      g_psx_cyc_batch = 17;
      // Control goes back to the loop from here, which then dispatches 0x80040000 as call 1, where
      // the script does nothing and the run ends.
      psx_scheduler_resume_at(0x80040000u);
      ADD_FAILURE() << "resume_at returned inside the loop";
    }
  };
  psx_scheduler_run(&cpu);
  EXPECT_EQ(guest().dispatched, (std::vector<uint32_t>{0x80010000u, 0x80040000u}));
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80040000u);
  // The resume mark outlives the run and stays set until it is cleared explicitly.
  psx_scheduler_top_level_resume_clear();
  EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);
}

TEST_F(Scheduler, ArmedResumeTakesEffectAtEntry) {
  cpu.pc = 0x80010000u;
  // A refused PC returns 0. Only the accepted one, 0x80050000, replaces cpu.pc at entry.
  EXPECT_EQ(psx_scheduler_arm_resume(0), 0);
  EXPECT_EQ(psx_scheduler_arm_resume(kPsxExceptionSentinel), 0);
  EXPECT_EQ(psx_scheduler_arm_resume(0x80050000u), 1);
  psx_scheduler_run(&cpu);
  EXPECT_EQ(guest().dispatched, (std::vector<uint32_t>{0x80050000u}));
  EXPECT_EQ(psx_scheduler_can_resume_at(0x80050000u), 0);  // not running any more
}

TEST_F(Scheduler, ReturnToTheLobby) {
  psx_request_return_to_lobby();  // outside the loop: only the flag
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);
  // Cleared so that the flag checked at the end can only come from the request made inside the
  // loop.
  psx_clear_return_to_lobby();

  cpu.pc = 0x80010000u;
  guest().script = [](CPUState*, uint32_t, int) {
    EXPECT_EQ(psx_scheduler_can_resume_at(0x80010000u), 1);
    psx_request_return_to_lobby();
    ADD_FAILURE() << "the lobby request returned inside the loop";
  };
  psx_scheduler_run(&cpu);
  EXPECT_EQ(guest().dispatched.size(), 1u);
  EXPECT_EQ(g_sched_escape.code, 4u);
  EXPECT_EQ(psx_return_to_lobby_requested(), 1);
}

TEST_F(Scheduler, RfeResumeEscapesToThePcAndRecordsIt) {
  make_threads(kTcb0);
  make_tcb(kTcb0, 0x4000, 0x80020000u, 0);
  guest().script = [](CPUState* c, uint32_t, int call) {
    // Limited to call 0, since the dispatch at 0x80060000 runs this script again and would escape
    // once more.
    if (call == 0) psx_scheduler_rfe_resume(c, 0x80060000u, 0x80020010u);
  };
  psx_scheduler_run(&cpu);
  EXPECT_EQ(guest().dispatched, (std::vector<uint32_t>{0x80020000u, 0x80060000u}));
  const PsxSchedEscapeRecord& rec = g_sched_escape_ring[(g_sched_escape_seq - 1) & 255];
  EXPECT_EQ(rec.kind, 2u);
  EXPECT_EQ(rec.a, kTcb0);
  EXPECT_EQ(rec.c, 0x80060000u);
  const auto notes = calls_named("publish_note");
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back(), (Call{"publish_note", 7, 0x80060000u, 0x80020010u}));
}

TEST_F(Scheduler, SnapshotSectionRoundTripsAndRejectsBadWords) {
  make_threads(kTcb0);
  g_sched_return_tcb = kTcb1;
  uint8_t buf[16];
  uint8_t small[15];
  EXPECT_EQ(psx_scheduler_snapshot_write(small, sizeof small), 0);
  ASSERT_EQ(psx_scheduler_snapshot_write(buf, sizeof buf), 1);
  // The first word is little-endian. The top byte is widened before the shift because 0x80 << 24
  // would not fit a signed int.
  EXPECT_EQ(buf[0] | (buf[1] << 8) | (buf[2] << 16) | (static_cast<uint32_t>(buf[3]) << 24), kTcb1);

  // The snapshot's own RAM image tells the TCB table.
  std::vector<uint8_t> ram(0x200, 0);
  auto put = [&](uint32_t off, uint32_t v) { std::memcpy(&ram[off], &v, 4); };
  // The validator takes the table's base from 0x110 and its size in bytes from 0x114: 4 * 192 =
  // 768, room for four TCBs.
  put(0x110, kTcbBase);
  put(0x114, 4 * 192);
  EXPECT_EQ(psx_scheduler_snapshot_validate(buf, 16, ram.data(), ram.size()), 1);
  EXPECT_EQ(psx_scheduler_snapshot_validate(buf, 15, ram.data(), ram.size()), 0);

  // These globals are made wrong on purpose, so the checks below pass only if the read restores or
  // resets them.
  g_sched_return_tcb = 0;
  g_sched_escape = {1, 2, 3};
  g_sched_top_level_resume = 1;
  ASSERT_EQ(psx_scheduler_snapshot_read(buf, 16, &cpu), 1);
  EXPECT_EQ(g_sched_return_tcb, kTcb1);
  EXPECT_EQ(g_sched_escape.code, 0u);
  EXPECT_EQ(g_sched_escape.pc, 0u);
  EXPECT_EQ(psx_scheduler_top_level_resume_active(), 0);

  uint8_t bad[16];
  std::memcpy(bad, buf, 16);
  bad[12] = 1;  // a reserved word that is not 0
  EXPECT_EQ(psx_scheduler_snapshot_validate(bad, 16, ram.data(), ram.size()), 0);
  g_sched_return_tcb = 0x1234;
  EXPECT_EQ(psx_scheduler_snapshot_read(bad, 16, &cpu), 0);
  EXPECT_EQ(g_sched_return_tcb, 0x1234u);  // a refused read changes nothing

  // Starts again from the good bytes, so the misaligned TCB address is the only reason left to
  // refuse.
  std::memcpy(bad, buf, 16);
  bad[0] = static_cast<uint8_t>(bad[0] + 4);  // off the 192-byte grid
  EXPECT_EQ(psx_scheduler_snapshot_validate(bad, 16, ram.data(), ram.size()), 0);
  EXPECT_EQ(psx_scheduler_snapshot_read(bad, 16, &cpu), 0);
  std::memset(bad, 0, 16);  // no return thread is always fine
  EXPECT_EQ(psx_scheduler_snapshot_validate(bad, 16, ram.data(), ram.size()), 1);
}

using SchedulerDeath = Scheduler;

TEST_F(SchedulerDeath, ResumeAtZeroWritesTheCrashLineAndHalts) {
  const std::string dir = temp_dir("resume0");
  // The child changes directory, so the relative crash file lands in the temporary one and the
  // parent's directory stays put. Exit code 9 keeps a failed chdir apart from the expected 1.
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::exit(9);
        psx_scheduler_resume_at(0);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir + "/psx_crash.txt"),
            "savestate restore: non-dispatchable resume PC 0x00000000\n");
}

TEST_F(SchedulerDeath, ASentinelResumePcInTheCurrentTcbHalts) {
  const std::string dir = temp_dir("tcbsentinel");
  make_threads(kTcb0);
  // The zero third argument is the saved resume PC, which the loop refuses before dispatching
  // anything.
  make_tcb(kTcb0, 0x4000, 0, 0);
  EXPECT_EXIT(
      {
        if (::chdir(dir.c_str()) != 0) std::exit(9);
        psx_scheduler_run(&cpu);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file(dir + "/psx_crash.txt"),
            "scheduler: TCB 0x80002000 has non-dispatchable resume PC 0x00000000\n");
}

TEST_F(SchedulerDeath, NoActiveBackEndIsRefusedNotAnOrdinaryEnd) {
  static const PsxBiosImage im = {};
  static PsxBiosBackend no_dispatch = {};
  // Only the image is filled in and all other members stay zero, so the run must exit with an
  // error instead of returning as if the thread had ended.
  no_dispatch.image = &im;
  psx_bios_activate(&no_dispatch);
  EXPECT_EXIT(psx_scheduler_run(&cpu), ::testing::ExitedWithCode(1),
              "no BIOS back end is active");
}

}  // namespace

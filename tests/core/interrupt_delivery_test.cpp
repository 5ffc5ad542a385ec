#include <gtest/gtest.h>

#include <cstdlib>

#include "support/fresh_process.h"
#include "core/psx_idle_skip.h"
#include "guest_fixture.h"

namespace {

using namespace core_test;

constexpr uint32_t kHandler = 0x80012000u;
constexpr uint32_t kResume = 0x80010000u;

// What the scripted guest handler does.
struct HandlerPlan {
  uint32_t ack = 0;           // I_STAT bits it acknowledges
  bool return_to_epc = true;  // ends with pc = EPC (as the RFE path would)
  uint32_t switch_to = 0;     // makes this TCB current
  uint32_t seen_epc = 0, seen_sr = 0, seen_cause = 0, seen_sentinel_word = 0, seen_k0 = 0;
};
HandlerPlan s_plan;

void handler_script(CPUState* cpu, uint32_t pc, int) {
  if (pc != kHandler) return;
  s_plan.seen_epc = cpu->cop0[14];
  s_plan.seen_sr = cpu->cop0[12];
  s_plan.seen_cause = cpu->cop0[13];
  s_plan.seen_sentinel_word = psx_read_word(kPsxExceptionSentinel);
  s_plan.seen_k0 = cpu->gpr[26];
  i_stat &= ~s_plan.ack;
  cpu->gpr[8] = 0xBADBAD;  // the handler clobbers a register
  if (s_plan.switch_to) psx_write_word(kPcb, s_plan.switch_to);
  if (s_plan.return_to_epc) cpu->pc = cpu->cop0[14];
}

class Delivery : public GuestFixture {
 protected:
  void SetUp() override {
    GuestFixture::SetUp();
    s_plan = HandlerPlan{};
    guest().script = handler_script;
    // The exception vector stub: LUI k0, 0x8001; ADDIU k0, k0, 0x2000.
    w(0x80000080u, 0x3C1A8001u);
    w(0x80000084u, 0x275A2000u);
    cpu.cop0[12] = 0x401u;  // IEc and IM2
    cpu.gpr[8] = 0x1111;
    i_stat = 1;
    i_mask = 1;
    psx_irq_refresh_cause_ip2();
  }
  void check_at(uint32_t pc) {
    psx_irq_arm_compiled_resume_pc(pc);
    cpu.pc = pc;
    psx_check_interrupts(&cpu);
  }
};

TEST_F(Delivery, NothingIsDeliveredWithIEcOrIM2Clear) {
  for (uint32_t sr : {0x400u, 0x001u, 0x000u}) {
    cpu.cop0[12] = sr;
    check_at(kResume);
    EXPECT_TRUE(guest().dispatched.empty()) << std::hex << sr;
    EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), 0);
  }
  // The other services are polled only every 16384th such check.
  calls().clear();
  for (int i = 0; i < 16384 * 2; ++i) psx_check_interrupts(&cpu);
  EXPECT_EQ(calls_named("debug_server_poll").size(), 2u);
  EXPECT_TRUE(guest().dispatched.empty());
}

TEST_F(Delivery, EntersTheHandlerAsTheCpuWouldAndRestoresTheInterruptedContext) {
  s_plan.ack = 1;
  check_at(kResume);
  ASSERT_EQ(guest().dispatched, (std::vector<uint32_t>{kHandler}));
  EXPECT_EQ(s_plan.seen_epc, kResume);
  EXPECT_EQ(s_plan.seen_sr & 0x3Fu, 0x04u);       // pushed: IEc now in IEp
  EXPECT_EQ(s_plan.seen_cause & 0x7Cu, 0u);       // ExcCode 0: interrupt
  EXPECT_EQ(s_plan.seen_cause & 0x400u, 0x400u);  // IP2
  EXPECT_EQ(s_plan.seen_k0, kHandler);            // the stub's register holds H
  // Back at the interrupted PC with the interrupted registers.
  EXPECT_EQ(cpu.pc, kResume);
  EXPECT_EQ(cpu.gpr[8], 0x1111u);
  EXPECT_EQ(cpu.cop0[12] & 0x3Fu, 0x01u);
  EXPECT_EQ(psx_get_in_exception(), 0);
  EXPECT_EQ(psx_exception_entries_total(), 1u);
  const PsxIrqCtx& rec = g_irqctx_ring[(g_irqctx_seq - 1) & (kIrqCtxRingSize - 1)];
  EXPECT_EQ(rec.real_epc, kResume);
  EXPECT_EQ(rec.restored, 1u);
  EXPECT_EQ(rec.vblank, 1u);
}

// The switch is read once per process: the run that reads it as 0 is a
// process of its own, so the other tests keep the default.
TEST_F(Delivery, ReturnModeZeroRestoresNothing) {
  test_files::FreshProcessDeathTests fresh;
  ScopedEnv mode("PSX_SAME_THREAD_RESTORE", "0");
  EXPECT_EXIT(
      {
        s_plan.ack = 1;
        check_at(kResume);
        std::_Exit(cpu.gpr[8] == 0xBADBADu ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Delivery, CooldownAfterTheHandler) {
  struct Case {
    uint32_t stat, mask, ack;
    uint64_t cooldown;  // 0 none, else cycles from now
  } cases[] = {
      {0x01, 0x01, 0x00, 8192},  // I_STAT left unchanged
      {0x01, 0x01, 0x01, 128},   // the pending line acknowledged
      {0x81, 0x81, 0x01, 0},     // line 7 still pending and enabled
      {0x80, 0x80, 0x80, 0},     // line 7 acknowledged in the handler
  };
  for (const Case& c : cases) {
    psx_interrupt_set_cooldown_until(0);
    guest().dispatched.clear();
    i_stat = c.stat;
    i_mask = c.mask;
    s_plan.ack = c.ack;
    check_at(kResume);
    ASSERT_EQ(guest().dispatched.size(), 1u) << std::hex << c.stat;
    EXPECT_EQ(psx_interrupt_cooldown_until(), c.cooldown ? psx_cycle_count + c.cooldown : 0)
        << std::hex << c.stat << " ack " << c.ack;
  }
  // While the cooldown lasts, a pending line waits.
  i_stat = 1;
  i_mask = 1;
  psx_interrupt_set_cooldown_until(psx_cycle_count + 50);
  guest().dispatched.clear();
  check_at(kResume);
  EXPECT_TRUE(guest().dispatched.empty());
  EXPECT_EQ(psx_interrupt_cooldown_active(), 1);
}

TEST_F(Delivery, AResumePcOutsideRamAndDispatchableRomUsesTheSentinelEpc) {
  struct Case {
    uint32_t resume, epc;
  } cases[] = {
      {0x1F801000u, kPsxExceptionSentinel},  // I/O space
      {0x80010002u, kPsxExceptionSentinel},  // not aligned
      {0xBFC00100u, 0xBFC00100u},            // ROM, dispatchable
      {0xA0010000u, 0xA0010000u},            // RAM through KSEG1
  };
  for (const Case& c : cases) {
    guest().dispatched.clear();
    psx_interrupt_set_cooldown_until(0);
    i_stat = 1;
    w(kPsxExceptionSentinel, 0xDEADBEEFu);
    s_plan.ack = 1;
    // The latch takes only aligned PCs: an unaligned one is published as the
    // interpreter's safe resume PC.
    if (c.resume & 3) {
      psx_irq_clear_resume_latches();
      *g_psx_links.exec->g_dirty_safe_resume_pc = c.resume;
      cpu.pc = c.resume;
      psx_check_interrupts(&cpu);
      *g_psx_links.exec->g_dirty_safe_resume_pc = 0;
    } else {
      check_at(c.resume);
    }
    ASSERT_EQ(guest().dispatched.size(), 1u) << std::hex << c.resume;
    EXPECT_EQ(s_plan.seen_epc, c.epc) << std::hex << c.resume;
    EXPECT_EQ(s_plan.seen_sentinel_word, c.epc == kPsxExceptionSentinel ? 0u : 0xDEADBEEFu);
  }
}

TEST_F(Delivery, TheDelaySlotCheckRestoresBothLatches) {
  i_stat = 0;  // nothing to deliver
  *g_psx_links.exec->g_dirty_safe_resume_pc = 0x80015000u;
  psx_irq_arm_compiled_resume_pc(0x80016000u);
  EXPECT_EQ(psx_check_interrupts_delay_slot(&cpu, 0x80017004u, 0x80018000u, 1, 0), 0);
  EXPECT_EQ(*g_psx_links.exec->g_dirty_safe_resume_pc, 0x80015000u);
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80016000u);
  EXPECT_EQ(cpu.pc, 0x80017000u);
  *g_psx_links.exec->g_dirty_safe_resume_pc = 0;

  // With a line pending the interrupt lands at the branch, in the delay slot.
  i_stat = 1;
  s_plan.ack = 1;
  EXPECT_EQ(psx_check_interrupts_delay_slot(&cpu, 0x80017004u, 0x80018000u, 1, 0), 1);
  EXPECT_EQ(s_plan.seen_epc, 0x80017000u);
  EXPECT_EQ(s_plan.seen_cause & 0xC0000000u, 0xC0000000u);  // BD and BT
  EXPECT_EQ(cpu.cop0[6], 0x80018000u);
  uint32_t slot[3];
  psx_irq_source_slot_get(slot);
  EXPECT_EQ(slot[0], 0u);
}

// A handler that leaves another active thread current: at the outermost level
// the check long-jumps into the scheduler, which resumes that thread; inside
// nested compiled code the switch waits for the next outermost check.
int s_nested_depth = 0;
void thread_script(CPUState* cpu, uint32_t pc, int call) {
  if (pc == 0x80020000u && call == 0) {
    i_stat = 1;
    i_mask = 1;
    cpu->cop0[12] = 0x401u;
    cpu->gpr[8] = 0x1111;
    *g_psx_links.exec->g_psx_dispatch_depth = s_nested_depth;
    psx_irq_arm_compiled_resume_pc(0x80020010u);
    cpu->pc = 0x80020010u;
    psx_check_interrupts(cpu);
    if (s_nested_depth) {
      // Deferred: back in the interrupted thread at the interrupted PC.
      EXPECT_EQ(psx_defer_switch_pending(), 1);
      EXPECT_EQ(cpu->pc, 0x80020010u);
      EXPECT_EQ(psx_read_word(kPcb), kTcb0);
      EXPECT_EQ(cpu->gpr[8], 0x1111u);
      // The next outermost check performs it.
      *g_psx_links.exec->g_psx_dispatch_depth = 0;
      psx_interrupt_set_cooldown_until(0);
      psx_irq_arm_compiled_resume_pc(0x80020020u);
      cpu->pc = 0x80020020u;
      psx_check_interrupts(cpu);
    }
    ADD_FAILURE() << "the thread switch did not leave the interrupted code";
    return;
  }
  handler_script(cpu, pc, call);
}

TEST_F(Delivery, AThreadSwitchInTheHandlerEscapesOrIsDeferred) {
  for (int nested : {0, 1}) {
    SCOPED_TRACE(nested);
    guest().dispatched.clear();
    guest().script = thread_script;
    s_nested_depth = nested;
    s_plan = HandlerPlan{};
    s_plan.ack = 1;
    s_plan.switch_to = kTcb1;
    psx_interrupt_set_cooldown_until(0);
    make_threads(kTcb0);
    make_tcb(kTcb0, 0x4000, 0x80020000u, 0);
    make_tcb(kTcb1, 0x4000, 0x80030000u, 0);
    cpu.gpr[8] = 0x1111;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(guest().dispatched,
              (std::vector<uint32_t>{0x80020000u, kHandler, 0x80030000u}));
    EXPECT_EQ(r(kPcb), kTcb1);
    EXPECT_EQ(psx_defer_switch_pending(), 0);
    if (nested) {
      EXPECT_EQ(r(kTcb0 + 136), 0x80020020u);  // saved at the outermost check
    }
    const auto events = calls_named("thread_event");
    ASSERT_FALSE(events.empty());
    bool saw = false;
    for (const Call& e : events) saw |= e.a == (nested ? 32u : 30u);
    EXPECT_TRUE(saw);
  }
}

TEST_F(Delivery, RfeMarksAndEscapeChecks) {
  EXPECT_EQ(psx_rfe_mark_escape(), 0);  // outside a handler
  // Outside a handler, at the top dispatch level, the RFE completes in place.
  psx_rfe_escape_check(&cpu);
  EXPECT_EQ(psx_rfe_mark_escape(), 0);
  psx_irq_clear_resume_latches();
  EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull);
  psx_irq_arm_compiled_resume_pc(0x80010002u);  // unaligned: ignored
  EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
  psx_snapshot_host_call_begin();
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(kResume), 0);
  psx_snapshot_host_call_end();
  psx_snapshot_host_call_end();  // never below 0
  EXPECT_EQ(psx_snapshot_host_call_depth(), 0);
  EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(kResume), 1);
}

// The quiet check at a taken branch asks the netplay and state links only
// while the flags they name allow a non-zero answer; a link naming no flag is
// always asked.
int s_net_asks = 0, s_net_answer = 0, s_state_asks = 0, s_state_answer = 0;
int counted_netplay_active() {
  ++s_net_asks;
  return s_net_answer;
}
int counted_savestate_pending() {
  ++s_state_asks;
  return s_state_answer;
}

TEST_F(Delivery, TheBranchCheckAsksTheNetplayAndStateLinksOnlyWhileTheirFlagsAllow) {
  struct Case {
    const char* what;
    bool named;  // the links name their flags
    int attached, requested, armed;
    int net_answer, state_answer;
    int net_asks, state_asks, quiet;
  };
  const Case cases[] = {
      {"flags clear: not asked", true, 0, 0, 0, 1, 1, 0, 0, 1},
      {"session attached: quiet too (the check's place recorded)", true, 1, 0, 0, 1, 0, 1, 0, 1},
      {"save or load requested", true, 0, 1, 0, 0, 1, 0, 1, 0},
      {"rewind armed, nothing due", true, 0, 0, 1, 0, 0, 0, 1, 1},
      {"no flags named: always asked", false, 0, 0, 0, 0, 0, 1, 1, 1},
  };
  // Nothing deliverable and the idle skip off: the quiet path applies.
  cpu.cop0[12] = 0;
  i_stat = 0;
  const int idle_skip = g_idle_skip_enabled;
  g_idle_skip_enabled = 0;
  for (const Case& c : cases) {
    int attached = c.attached, requested = c.requested, armed = c.armed;
    PsxNetplayLink net = kPsxAbsentNetplayLink;
    net.psx_netplay_active = counted_netplay_active;
    PsxStateLink state = kPsxAbsentStateLink;
    state.savestate_pending = counted_savestate_pending;
    if (c.named) {
      net.session_attached = &attached;
      state.save_or_load_requested = &requested;
      state.rewind_armed = &armed;
    }
    psx_link_install_netplay(&net);
    psx_link_install_state(&state);
    s_net_asks = s_state_asks = 0;
    s_net_answer = c.net_answer;
    s_state_answer = c.state_answer;
    EXPECT_EQ(psx_check_interrupts_pump_quiet(&cpu, kResume), c.quiet) << c.what;
    EXPECT_EQ(s_net_asks, c.net_asks) << c.what;
    EXPECT_EQ(s_state_asks, c.state_asks) << c.what;
  }
  psx_link_install_netplay(nullptr);
  psx_link_install_state(nullptr);
  g_idle_skip_enabled = idle_skip;
}

// Under netplay every check records where it was made before its quiet
// path counts it, and one at the game's vertical-blank waits with only the
// vertical blank pending takes the whole rule (which finishes it there).
TEST_F(Delivery, UnderNetplayAQuietCheckRecordsItsPlaceAndLeavesTheVblankWaitsToTheWholeRule) {
  constexpr uint32_t kWait = 0x8006CD54u;
  PsxNetplayLink net = kPsxAbsentNetplayLink;
  net.psx_netplay_active = [] { return 1; };
  psx_link_install_netplay(&net);
  const int idle_skip = g_idle_skip_enabled;
  g_idle_skip_enabled = 0;
  cpu.cop0[12] = 0;  // the vertical blank pending but masked by SR: the fast SR path
  EXPECT_EQ(psx_check_interrupts_pump_quiet(&cpu, kResume), 1);
  EXPECT_EQ(psx_last_irq_check_pc(), kResume);
  EXPECT_GT(psx_check_interrupts_quiet_room(&cpu), 0u);
  EXPECT_EQ(g_psx_quiet_lease_records, 1);
  EXPECT_EQ(psx_check_interrupts_lease_record(kResume + 8), 1);
  EXPECT_EQ(psx_last_irq_check_pc(), kResume + 8);
  // At a vertical-blank wait: the whole rule.
  EXPECT_EQ(psx_check_interrupts_lease_record(kWait), 0);
  EXPECT_EQ(psx_check_interrupts_pump_quiet(&cpu, kWait), 0);
  const uint64_t entries = psx_interrupt_fast_maintenance();
  check_at(kWait);
  EXPECT_EQ(psx_last_irq_check_pc(), kWait);
  EXPECT_EQ(psx_interrupt_fast_maintenance(), entries);  // finished there, uncounted
  // Another line pending as well: quiet again.
  i_mask = 3;
  i_stat = 3;
  EXPECT_EQ(psx_check_interrupts_lease_record(kWait), 1);
  psx_link_install_netplay(nullptr);
  EXPECT_GT(psx_check_interrupts_quiet_room(&cpu), 0u);
  EXPECT_EQ(g_psx_quiet_lease_records, 0);  // offline nothing is recorded
  g_idle_skip_enabled = idle_skip;
}

}  // namespace

namespace {

std::vector<uint32_t> s_selfcheck_poll_pcs;
int s_savestate_answer = 0;

// Every poll hands the services the PC the guest resumes at after the check,
// whichever path the check takes: interpreted code gives it as the safe
// resume PC with no compiled one, and a service snapshotting with none took
// an older latch (the PC of a check made long before), so the restored copy
// ran from somewhere the guest was not.
TEST_F(Delivery, EveryPollIsGivenTheResumePcOfTheCheck) {
  struct Case {
    const char* what;
    uint32_t sr, istat;
    int savestate;  // a save or load waits: the quiet check declines, the polls run every check
  };
  const Case cases[] = {
      {"nothing pending (quiet)", 0x401u, 0, 0},
      {"pending, masked by SR (quiet)", 0x000u, 1, 0},
      {"nothing pending, a state waiting (fast none)", 0x401u, 0, 1},
      {"pending, masked by SR, a state waiting (fast SR)", 0x000u, 1, 1},
  };
  const int idle_skip = g_idle_skip_enabled;
  g_idle_skip_enabled = 0;
  PsxNetplayLink net = kPsxAbsentNetplayLink;
  net.psx_selfcheck_poll = [](CPUState*, uint32_t pc) { s_selfcheck_poll_pcs.push_back(pc); };
  PsxStateLink state = kPsxAbsentStateLink;
  state.savestate_pending = [] { return s_savestate_answer; };
  psx_link_install_netplay(&net);
  psx_link_install_state(&state);
  for (const Case& c : cases) {
    psx_irq_clear_resume_latches();  // interpreted: no compiled resume PC
    cpu.cop0[12] = c.sr;
    i_stat = c.istat;
    s_savestate_answer = c.savestate;
    s_selfcheck_poll_pcs.clear();
    *g_psx_links.exec->g_dirty_safe_resume_pc = kResume;
    cpu.pc = kResume;
    for (int i = 0; i < 16384 && s_selfcheck_poll_pcs.empty(); ++i) psx_check_interrupts(&cpu);
    *g_psx_links.exec->g_dirty_safe_resume_pc = 0;
    ASSERT_FALSE(s_selfcheck_poll_pcs.empty()) << c.what;
    for (const uint32_t pc : s_selfcheck_poll_pcs) EXPECT_EQ(pc, kResume) << c.what;
    EXPECT_TRUE(guest().dispatched.empty()) << c.what;
  }
  psx_link_install_netplay(nullptr);
  psx_link_install_state(nullptr);
  g_idle_skip_enabled = idle_skip;
}

}  // namespace

namespace {

bool s_snap_wanted = false;
std::vector<uint32_t> s_snap_poll_pcs;

// A rollback snapshot asked for at a frame end is taken at the next check
// that can poll, wherever the check counters stand. Left to the periodic
// polls, its instant followed the counters, which restart at every load: a
// player that had loaded (the follower of an aborted episode) saved the same
// tick at another instant than its peer that had not, and since a save
// brings the devices to its instant the two machines' later runs parted
// while their frame-end digests still agreed.
TEST_F(Delivery, ARollbackSnapshotIsPolledAtTheNextCheckWhereverTheCountersStand) {
  struct Case {
    const char* what;
    uint32_t sr, istat;
  };
  const Case cases[] = {
      {"nothing pending (quiet)", 0x401u, 0},
      {"pending, masked by SR (fast SR)", 0x000u, 1},
  };
  const int idle_skip = g_idle_skip_enabled;
  g_idle_skip_enabled = 0;
  PsxNetplayLink net = kPsxAbsentNetplayLink;
  net.psx_netplay_active = [] { return 1; };
  net.psx_netplay_poll_snap = [](CPUState*, uint32_t pc) {
    if (!s_snap_wanted) return;
    s_snap_poll_pcs.push_back(pc);
    s_snap_wanted = false;  // taken
  };
  net.snap_wanted = &s_snap_wanted;
  psx_link_install_netplay(&net);
  for (const Case& c : cases) {
    for (const int checks_before : {0, 1, 7, 5000}) {  // the counters' phase since the last load
      interrupts_delivery_resync();                    // what a load does to them
      cpu.cop0[12] = c.sr;
      i_stat = c.istat;
      s_snap_wanted = false;
      s_snap_poll_pcs.clear();
      for (int i = 0; i < checks_before; ++i) check_at(kResume);
      ASSERT_TRUE(s_snap_poll_pcs.empty()) << c.what;
      s_snap_wanted = true;
      check_at(kResume);
      EXPECT_EQ(s_snap_poll_pcs, (std::vector<uint32_t>{kResume})) << c.what << " after " << checks_before;
      EXPECT_FALSE(s_snap_wanted) << c.what << " after " << checks_before;
      for (int i = 0; i < 100; ++i) check_at(kResume);
      EXPECT_EQ(s_snap_poll_pcs.size(), 1u) << c.what << " after " << checks_before;
      EXPECT_TRUE(guest().dispatched.empty()) << c.what;
    }
  }
  psx_link_install_netplay(nullptr);
  g_idle_skip_enabled = idle_skip;
}

}  // namespace

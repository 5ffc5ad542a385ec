// High-level BIOS event calls and the boot-shell skip: the hook the BIOS back
// end calls at the kernel's call vectors and the shell's entry, against a
// kernel event table in guest RAM.
#include <gtest/gtest.h>

#include <vector>

#include "core/bios_hle.h"
#include "core/psx_links.h"
#include "guest_fixture.h"

namespace {

using core_test::calls_named;
using core_test::fake;
using core_test::guest;

// Passed to the hook as its vector argument when the guest reaches the shell; it must equal the
// image's shell_entry_phys for the skip to apply.
constexpr uint32_t kShellEntry = 0x00030000u;
// The return address an event handler is given while the hook runs it.
constexpr uint32_t kDeliverRet = 0xBFC0FF00u;
constexpr uint32_t kTable = 0x80004000u;  // the event control blocks
// Size of one block in bytes, seven words. The tests fill the first five and leave the rest zero.
constexpr uint32_t kEvcb = 28;

// Starts from the fixture's image and replaces the id and the two anchors. An anchor of 0 means
// the image lacks it: without the shell entry the skip stays off, without the deliver address HLE
// does.
PsxBiosImage image_with(const char* id, uint32_t shell, uint32_t deliver) {
  PsxBiosImage im = core_test::kGuestImage;
  im.image_id = id;
  im.shell_entry_phys = shell;
  im.deliver_event_ret = deliver;
  return im;
}

// At file scope because activation keeps the back end's address, and the back end in turn points
// at the image; locals of activate() would be gone by the time the hook runs.
PsxBiosImage s_image;
PsxBiosBackend s_backend;

// A handler run by DeliverEvent: what it saw and what it leaves behind.
uint32_t s_handler_ra = 0;
int s_handler_phase = -1;
// Notes the return address and execution phase it runs under, then overwrites ra and a0. The
// damage lets the test see that the hook restores ra and that the ring logged a0 before the
// handler ran.
void handler_script(CPUState* cpu, uint32_t, int) {
  s_handler_ra = cpu->gpr[31];
  s_handler_phase = *g_psx_links.exec->g_exec_phase;
  cpu->gpr[31] = 0xDEAD0000u;  // clobbered by the handler; the hook restores it
  cpu->gpr[4] = 0x1234u;
}

// Each test begins with fresh hook state, a game that has not started and an image with both
// anchors. Activation leaves HLE and the skip off, so a test has to call psx_bios_hle_configure
// before it can expect the hook to act.
class BiosHle : public core_test::GuestFixture {
 protected:
  void SetUp() override {
    GuestFixture::SetUp();
    psx_bios_hle_reset_for_tests();
    activate("SCPH-1001", kShellEntry, kDeliverRet);
    s_handler_ra = 0;
    s_handler_phase = -1;
    fake().game_started = 0;
  }
  void TearDown() override {
    psx_bios_hle_reset_for_tests();
    GuestFixture::TearDown();
  }
  // Rewrites the shared image and back end in place and activates them again. This also switches
  // HLE and the skip off, so configuration has to follow it, not precede it.
  void activate(const char* id, uint32_t shell, uint32_t deliver) {
    s_image = image_with(id, shell, deliver);
    s_backend = core_test::kGuestBackend;
    s_backend.image = &s_image;
    psx_bios_activate(&s_backend);
  }
  // An event table of `blocks` blocks, all free.
  void make_table(uint32_t blocks, uint32_t size_bytes = 0) {
    // The hook finds the table through two words in low guest RAM: the base address here and the
    // size at the next word. The size is in bytes, so four blocks are 112.
    w(0xA0000120u, kTable);
    w(0xA0000124u, size_bytes ? size_bytes : blocks * kEvcb);
    for (uint32_t i = 0; i < blocks * kEvcb; i += 4) w(kTable + i, 0);
  }
  // Status 0 is a free block, 0x1000 disabled, 0x2000 enabled and 0x4000 ready. Mode 0x1000 has a
  // delivery call the handler, and 0x2000 has it mark the block ready.
  void set_block(uint32_t i, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t handler) {
    const uint32_t b = kTable + kEvcb * i;
    w(b, cls);
    w(b + 4, status);
    w(b + 8, spec);
    w(b + 12, mode);
    w(b + 16, handler);
  }
  uint32_t status_of(uint32_t i) { return r(kTable + kEvcb * i + 4); }
  std::vector<uint32_t> table_words(uint32_t blocks) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < blocks * kEvcb; i += 4) out.push_back(r(kTable + i));
    return out;
  }
  // A B0 call: t1 = fn, a0..a3, ra; the hook's result, with v0 and the
  // cycles it charged.
  struct Result {
    int handled;
    uint32_t v0;
    uint64_t cycles;
  };
  Result b0(uint32_t fn, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    cpu.gpr[9] = fn;
    cpu.gpr[4] = a0;
    cpu.gpr[5] = a1;
    cpu.gpr[6] = a2;
    cpu.gpr[7] = a3;
    cpu.gpr[31] = 0x80010100u;
    // A marker in v0, so that a result written by the hook can be told from a register it left
    // alone.
    cpu.gpr[2] = 0x5A5A5A5Au;
    const uint64_t before = psx_get_cycle_count();
    const int handled = bios_hle_dispatch(&cpu, 0xB0);
    return {handled, cpu.gpr[2], psx_get_cycle_count() - before};
  }
  // The sequence counter is the number the next entry will get, so the newest entry is one below
  // it. At least one call must have been logged. A repeat that folds into an older entry does not
  // make that entry the newest.
  PsxHleRingEntry newest() {
    PsxHleRingEntry e{};
    EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq() - 1, &e), 1);
    return e;
  }
};

TEST_F(BiosHle, ConfigureFollowsTheImagesAnchorsAndPublishesTheHook) {
  struct Case {
    uint32_t shell, deliver;
    int hle, skip;
    int want_hle, want_skip;
  };
  // Each feature needs its own anchor as well as the request. With no shell entry, asking for both
  // gives HLE alone; with no deliver address, it gives the skip alone.
  const Case cases[] = {
      {kShellEntry, kDeliverRet, 1, 1, 1, 1}, {kShellEntry, kDeliverRet, 1, 0, 1, 0},
      {kShellEntry, kDeliverRet, 0, 1, 0, 1}, {kShellEntry, kDeliverRet, 0, 0, 0, 0},
      {0, kDeliverRet, 1, 1, 1, 0},           {kShellEntry, 0, 1, 1, 0, 1},
      {0, 0, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shell << " " << c.deliver << " " << c.hle << c.skip);
    activate("SCPH-1001", c.shell, c.deliver);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);  // activation switches both off
    psx_bios_hle_configure(c.hle, c.skip);
    EXPECT_EQ(psx_bios_hle_enabled(), c.want_hle);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), c.want_skip);
    // One hook serves both features, so it is published when either is on and null only when both
    // are off.
    EXPECT_EQ(g_psx_bios_hle_hook, (c.want_hle || c.want_skip) ? &bios_hle_dispatch : nullptr);
    EXPECT_STREQ(psx_bios_hle_backend_name(), c.want_hle ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)");
  }
}

TEST_F(BiosHle, OpenEventTakesTheFirstFreeBlockAndAFullTableIsLeftAlone) {
  psx_bios_hle_configure(1, 0);
  make_table(4);
  // Occupies block 0, so the search has to step over it and settle on block 1.
  set_block(0, 1, 0x2000, 0, 0, 0);
  const Result open = b0(0x08, 0xF0000003u, 0x20, 0x2000, 0x80012345u);
  EXPECT_EQ(open.handled, 1);
  // The event id is 0xF1000000 plus the block index; the other calls take this id back to find the
  // block.
  EXPECT_EQ(open.v0, 0xF1000001u);
  // The charge grows with the index of the block found: 46 + 6 * 1 = 52 cycles. A search that
  // fails pays 40 + 6 * 4 = 64 for the four blocks it looked at.
  EXPECT_EQ(open.cycles, 46u + 6u * 1u);
  EXPECT_EQ(r(kTable + kEvcb), 0xF0000003u);
  // A new event starts out disabled, so deliveries pass it by until EnableEvent is called.
  EXPECT_EQ(r(kTable + kEvcb + 4), 0x1000u);
  EXPECT_EQ(r(kTable + kEvcb + 8), 0x20u);
  EXPECT_EQ(r(kTable + kEvcb + 12), 0x2000u);
  EXPECT_EQ(r(kTable + kEvcb + 16), 0x80012345u);

  // Any status other than 0 makes a block taken, which with blocks 0 and 1 fills the table.
  for (uint32_t i = 2; i < 4; ++i) set_block(i, 7, 0x4000, 7, 0x2000, 0);
  const std::vector<uint32_t> full = table_words(4);
  const Result none = b0(0x08, 1, 2, 0x2000, 0);
  // A full table still counts as handled: the guest gets 0xFFFFFFFF in v0 and the BIOS code is not
  // run for the call.
  EXPECT_EQ(none.handled, 1);
  EXPECT_EQ(none.v0, 0xFFFFFFFFu);
  EXPECT_EQ(none.cycles, 40u + 6u * 4u);
  EXPECT_EQ(table_words(4), full);
  EXPECT_EQ(newest().route, kPsxHleRouteHandled);
  EXPECT_EQ(newest().v0, 0xFFFFFFFFu);
}

TEST_F(BiosHle, TestEnableDisableAndCloseChangeTheStatusAsTheKernelDoes) {
  psx_bios_hle_configure(1, 0);
  make_table(3);
  set_block(2, 1, 0x4000, 0, 0x2000, 0);
  // A ready block: 1 and enabled again; the second test finds nothing.
  Result t = b0(0x0B, 0xF1000002u);
  EXPECT_EQ(t.v0, 1u);
  EXPECT_EQ(t.cycles, 40u);
  // Testing consumes the ready state: 0x4000 falls back to 0x2000, so one delivery is reported
  // once.
  EXPECT_EQ(status_of(2), 0x2000u);
  t = b0(0x0B, 0xF1000002u);
  EXPECT_EQ(t.v0, 0u);
  EXPECT_EQ(status_of(2), 0x2000u);

  struct Step {
    uint32_t fn, status_before, status_after, v0, cycles;
  };
  const Step steps[] = {
      {0x0D, 0x2000, 0x1000, 1, 40},  // DisableEvent
      {0x0C, 0x1000, 0x2000, 1, 40},  // EnableEvent
      {0x0C, 0x0000, 0x0000, 1, 40},  // EnableEvent of a free block: stays free
      {0x0D, 0x0000, 0x0000, 1, 40},  // DisableEvent likewise
      {0x09, 0x2000, 0x0000, 1, 36},  // CloseEvent
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.fn);
    // The block is set up anew for each row, so the steps do not depend on one another or on their
    // order.
    set_block(1, 1, s.status_before, 0, 0x2000, 0);
    const Result res = b0(s.fn, 0xF1000001u);
    EXPECT_EQ(res.handled, 1);
    EXPECT_EQ(res.v0, s.v0);
    EXPECT_EQ(res.cycles, s.cycles);
    EXPECT_EQ(status_of(1), s.status_after);
  }
}

// Five blocks that differ in one respect each: a delivery has to match class and spec and find the
// block enabled, and then the mode decides between marking and calling.
TEST_F(BiosHle, DeliverEventMarksOrCallsMatchingEnabledBlocks) {
  psx_bios_hle_configure(1, 0);
  make_table(5);
  set_block(0, 0xF0000003u, 0x2000, 0x20, 0x2000, 0);           // marked ready
  set_block(1, 0xF0000003u, 0x2000, 0x20, 0x1000, 0);           // call mode, no handler: nothing
  set_block(2, 0xF0000003u, 0x2000, 0x20, 0x1000, 0x80011000u); // the handler runs
  set_block(3, 0xF0000003u, 0x1000, 0x20, 0x2000, 0);           // disabled: untouched
  set_block(4, 0xF0000003u, 0x2000, 0x40, 0x2000, 0);           // other spec: untouched
  // Runs when the hook dispatches into guest code, standing for the handler of block 2.
  guest().script = handler_script;
  *g_psx_links.exec->g_exec_phase = 1;
  const Result res = b0(0x07, 0xF0000003u, 0x20);
  EXPECT_EQ(res.handled, 1);
  EXPECT_EQ(res.v0, 0u);
  // Every block in the table is paid for, whether it matched or not: 36 + 12 * 5 = 96 cycles.
  EXPECT_EQ(res.cycles, 36u + 12u * 5u);
  EXPECT_EQ(status_of(0), 0x4000u);
  EXPECT_EQ(status_of(1), 0x2000u);
  // A block whose handler was called stays enabled and does not become ready, so the next delivery
  // calls it again.
  EXPECT_EQ(status_of(2), 0x2000u);
  EXPECT_EQ(status_of(3), 0x1000u);
  EXPECT_EQ(status_of(4), 0x2000u);
  ASSERT_EQ(guest().dispatched.size(), 1u);
  EXPECT_EQ(guest().dispatched[0], 0x80011000u);
  EXPECT_EQ(s_handler_ra, kDeliverRet);  // the handler returns to the image's anchor
  EXPECT_EQ(s_handler_phase, 3);         // as a nested guest call
  EXPECT_EQ(cpu.gpr[31], 0x80010100u);   // the caller's ra is back
  // The phase was 1 before the call and 3 inside the handler; the hook has to put the old value
  // back.
  EXPECT_EQ(*g_psx_links.exec->g_exec_phase, 1);
  // The ring keeps the call's own arguments.
  const PsxHleRingEntry e = newest();
  EXPECT_EQ(e.a0, 0xF0000003u);
  EXPECT_EQ(e.fn, 0x07u);
  EXPECT_EQ(e.route, kPsxHleRouteHandled);
}

// In each row the hook returns 0, which leaves the call to the BIOS code. It must then have
// charged no cycles and changed no block, or the work would be done twice, yet the call is still
// logged with the BIOS route.
TEST_F(BiosHle, CallsTheHookDoesNotCarryOutRunTheBiosCode) {
  struct Case {
    const char* what;
    int hle;
    uint32_t base, size_bytes;
    uint32_t vector, fn;
  };
  const Case cases[] = {
      {"HLE off", 0, kTable, 4 * kEvcb, 0xB0, 0x0B},
      {"no table", 1, 0, 4 * kEvcb, 0xB0, 0x0B},
      {"table under one block", 1, kTable, kEvcb - 1, 0xB0, 0x0B},
      {"table of 4097 blocks", 1, kTable, 4097 * kEvcb, 0xB0, 0x0B},
      {"not an event call", 1, kTable, 4 * kEvcb, 0xB0, 0x0A},
      {"A0 vector", 1, kTable, 4 * kEvcb, 0xA0, 0x0B},
      {"C0 vector", 1, kTable, 4 * kEvcb, 0xC0, 0x0B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The skip is requested in every row, so the hook stays published even where HLE is off.
    psx_bios_hle_configure(c.hle, 1);
    w(0xA0000120u, c.base);
    w(0xA0000124u, c.size_bytes);
    // A ready block is the bait: had TestEvent been carried out, its status would have dropped
    // from 0x4000 to 0x2000. It is written at kTable even in the row whose base word is 0.
    set_block(0, 1, 0x4000, 0, 0x2000, 0);
    cpu.gpr[9] = c.fn;
    cpu.gpr[4] = 0xF1000000u;
    const uint64_t before = psx_get_cycle_count();
    EXPECT_EQ(bios_hle_dispatch(&cpu, c.vector), 0);
    EXPECT_EQ(psx_get_cycle_count(), before);
    EXPECT_EQ(status_of(0), 0x4000u);
    const PsxHleRingEntry e = newest();
    EXPECT_EQ(e.vec, c.vector);
    EXPECT_EQ(e.fn, c.fn);
    EXPECT_EQ(e.route, kPsxHleRouteBios);
  }
  // 4096 blocks is the largest table still used.
  psx_bios_hle_configure(1, 0);
  make_table(4096);
  // 4096 blocks are 114688 bytes; one block more was left to the BIOS above.
  EXPECT_EQ(b0(0x0B, 0xF1000000u).handled, 1);
}

TEST_F(BiosHle, APollingLoopIsOneRingEntryWithAGrowingRepeatCount) {
  psx_bios_hle_configure(1, 0);
  make_table(2);
  w(0xA0000108u, 0x80001000u);  // the process block points at the TCB word
  w(0x80001000u, 0x80002000u);
  set_block(0, 1, 0x2000, 0, 0x2000, 0);
  // The number the first poll's entry will get, from which the later counts are measured.
  const uint64_t first = psx_hle_ring_seq();
  for (int i = 0; i < 5; ++i) {
    b0(0x0B, 0xF1000000u);
    // Lets time pass between polls, so the entry's last cycle moves on while its first cycle is
    // kept.
    psx_cyc_charge(100);
  }
  EXPECT_EQ(psx_hle_ring_seq(), first + 1);
  const PsxHleRingEntry e = newest();
  EXPECT_EQ(e.repeat, 5u);
  EXPECT_EQ(e.tcb, 0x80002000u);
  EXPECT_GT(e.cycle_last, e.cycle);
  EXPECT_EQ(e.v0, 0u);

  // Another call in between still folds: the last 8 entries are searched.
  b0(0x0C, 0xF1000001u);
  // EnableEvent took a new entry, and this poll folds into the older one behind it. The counter
  // therefore stops at first + 2 and the newest entry is still the EnableEvent.
  b0(0x0B, 0xF1000000u);
  EXPECT_EQ(psx_hle_ring_seq(), first + 2);
  EXPECT_EQ(newest().fn, 0x0Cu);
  // A different result is a new entry.
  set_block(0, 1, 0x4000, 0, 0x2000, 0);
  // Same call and arguments, but v0 is now 1 rather than 0. Folding it would hide the one poll
  // that succeeded.
  b0(0x0B, 0xF1000000u);
  EXPECT_EQ(psx_hle_ring_seq(), first + 3);
  EXPECT_EQ(newest().v0, 1u);
}

TEST_F(BiosHle, TheRingAnswersOnlyForEntriesItStillHolds) {
  psx_bios_hle_configure(1, 0);
  PsxHleRingEntry e{};
  // Nothing has been logged yet, so even number 0 is refused.
  EXPECT_EQ(psx_hle_ring_entry(0, &e), 0);
  // Distinct calls (a0 counts up) never fold.
  for (uint32_t i = 0; i < kPsxHleRingSize + 3; ++i) {
    // Calls at the A0 vector are not carried out by the hook but are logged, which fills the ring
    // without an event table.
    cpu.gpr[9] = 0x01;
    cpu.gpr[4] = i;
    bios_hle_dispatch(&cpu, 0xA0);
  }
  const uint64_t seq = psx_hle_ring_seq();
  EXPECT_EQ(seq, kPsxHleRingSize + 3u);
  // Valid numbers run from seq - kPsxHleRingSize to seq - 1. After kPsxHleRingSize + 3 calls,
  // entries 0 to 2 have been overwritten and seq itself is not yet written.
  EXPECT_EQ(psx_hle_ring_entry(seq, &e), 0);
  EXPECT_EQ(psx_hle_ring_entry(2, &e), 0);  // overwritten
  ASSERT_EQ(psx_hle_ring_entry(3, &e), 1);  // the oldest still held
  EXPECT_EQ(e.seq, 3u);
  EXPECT_EQ(e.a0, 3u);
  ASSERT_EQ(psx_hle_ring_entry(seq - 1, &e), 1);
  EXPECT_EQ(e.a0, kPsxHleRingSize + 2u);
}

TEST_F(BiosHle, TheShellSkipLeavesTheShellsDisplayStateOnce) {
  psx_bios_hle_configure(0, 1);
  // Boot turbo is active while a skip is waiting and the game has not started.
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 1);
  // Drops whatever was recorded during setup, so the lists below hold only the hook's own writes.
  core_test::calls().clear();
  // A nonzero value, so the 0 expected in v0 must have been written by the hook.
  cpu.gpr[2] = 77;
  EXPECT_EQ(bios_hle_dispatch(&cpu, kShellEntry), 1);
  EXPECT_EQ(cpu.gpr[2], 0u);
  std::vector<uint32_t> gp0, gp1;
  for (const auto& c : calls_named("gpu_write_gp0")) gp0.push_back(c.a);
  for (const auto& c : calls_named("gpu_write_gp1")) gp1.push_back(c.a);
  // The order within each port is part of the check. The order between the two ports is not, since
  // the writes are collected separately.
  EXPECT_EQ(gp1, (std::vector<uint32_t>{0x08000027u, 0x05000800u, 0x06C60260u, 0x0703FC10u, 0x03000000u}));
  EXPECT_EQ(gp0, (std::vector<uint32_t>{0xE100060Bu, 0xE3000800u, 0xE4077E7Fu, 0xE5001000u}));
  const PsxHleRingEntry e = newest();
  EXPECT_EQ(e.vec, kShellEntry);
  EXPECT_EQ(e.fn, 0u);
  EXPECT_EQ(e.route, kPsxHleRouteShellSkip);
  // Once per configuration; configuring again re-arms it.
  const uint64_t seq = psx_hle_ring_seq();
  // The skip is used up by its first run. The second arrival returns 0, so the shell's own code
  // runs, and it leaves no ring entry.
  EXPECT_EQ(bios_hle_dispatch(&cpu, kShellEntry), 0);
  EXPECT_EQ(psx_hle_ring_seq(), seq);
  psx_bios_hle_configure(0, 1);
  EXPECT_EQ(bios_hle_dispatch(&cpu, kShellEntry), 1);
  // Other addresses are not the hook's business.
  EXPECT_EQ(bios_hle_dispatch(&cpu, 0x00030004u), 0);
}

// The display state is chosen by image id. An id without one, such as OTHER, still has its shell
// skipped but gets no GPU writes.
TEST_F(BiosHle, TheShellSkipOfEachImage) {
  struct Case {
    const char* id;
    std::vector<uint32_t> gp1;  // empty: nothing written
  };
  const Case cases[] = {
      {"SCPH-5500", {0x08000027u, 0x05000800u, 0x06C60260u, 0x0703FC10u, 0x03000000u}},
      {"SCPH-5552", {0x0800002Fu, 0x05000800u, 0x06C7E27Eu, 0x0704682Bu, 0x03000000u}},
      {"SCPH-5501", {}},
      {"OTHER", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    activate(c.id, kShellEntry, kDeliverRet);
    // Has to come after activate, which switched the skip off; it also re-arms the skip used up by
    // the previous image.
    psx_bios_hle_configure(0, 1);
    core_test::calls().clear();
    EXPECT_EQ(bios_hle_dispatch(&cpu, kShellEntry), 1);  // skipped either way
    std::vector<uint32_t> gp1;
    for (const auto& call : calls_named("gpu_write_gp1")) gp1.push_back(call.a);
    EXPECT_EQ(gp1, c.gp1);
    // The GP0 writes go with the GP1 ones: all four or none.
    EXPECT_EQ(calls_named("gpu_write_gp0").size(), c.gp1.empty() ? 0u : 4u);
  }
}

// Covers the two reasons for declining at the shell entry: the skip not requested, and a game
// already running.
TEST_F(BiosHle, NoShellSkipOnceTheGameStartedOrWithTheSkipOff) {
  psx_bios_hle_configure(1, 0);
  EXPECT_EQ(bios_hle_dispatch(&cpu, kShellEntry), 0);
  psx_bios_hle_configure(1, 1);
  // Set after configuring, so the hook must look at the flag when it is called rather than rely on
  // what held at configuration.
  fake().game_started = 1;
  EXPECT_EQ(psx_bios_hle_boot_turbo_active(), 0);
  const uint64_t seq = psx_hle_ring_seq();
  EXPECT_EQ(bios_hle_dispatch(&cpu, kShellEntry), 0);
  EXPECT_EQ(psx_hle_ring_seq(), seq);
}

}  // namespace

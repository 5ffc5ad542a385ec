// The game-start marker, the dispatch hook's rings and the function trace,
// and the comparison of the game's text with its compiled source image.
#include <cstdlib>
#include <vector>

#include "base/env_switch.h"
#include "core/crc32.h"
#include "core/dirty_ram.h"
#include "core/interp_report.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "exec/insn_log.h"
#include "exec/fntrace.h"
#include "exec/text_source_guard.h"
#include "exec_fixture.h"

namespace exec_test {
namespace {

// Feeds chosen addresses to fntrace_record() as a dispatcher would and checks what each call
// leaves behind: the game-start flag, the dispatch and stack rings, the armed trace and the bail
// ledger. The start actions are observed through a hook that appends to a global list. Those
// globals outlive a test, so the fixture resets the trace state on both sides of it. The last
// tests turn to the game's text, comparing it page by page with the CRCs of the image it was
// compiled from.
struct EntryCall {
  uint32_t pc;
  uint32_t phys;
};
// The hook is a plain function pointer without a context argument, so its calls are collected in a
// global.
std::vector<EntryCall> g_entry_calls;
void note_entry(CPUState*, uint32_t pc, uint32_t phys) { g_entry_calls.push_back({pc, phys}); }

class Fntrace : public ExecFixture {
 protected:
  void SetUp() override {
    // The base comes first: it resets cpu, which would wipe the stack and return registers set
    // below.
    ExecFixture::SetUp();
    fntrace_reset_for_tests();
    dirty_ram_pc_table_reset_for_tests();
    g_entry_calls.clear();
    g_fntrace_game_entry_hook = note_entry;
    g_insn_log_frozen = 0;
    // Text starts at 0x10000 and the overlay region at 0x98000. An address between them, such as
    // 0x20000, is dirty only when marked.
    g_text_image_lo = 0x10000;
    g_overlay_region_floor = 0x98000;
    // Known sp and ra values, which the records are later compared with.
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80012345u;
  }
  void TearDown() override {
    // The hook goes first, so nothing during the rest of the teardown can still call note_entry.
    g_fntrace_game_entry_hook = nullptr;
    fntrace_reset_for_tests();
    dirty_ram_pc_table_reset_for_tests();
    g_insn_log_frozen = 0;
    dirty_ram_text_guard_reset_for_tests();
    ExecFixture::TearDown();
  }
  static bool game_start_closed() {
    PsxInterpGameStart r{};
    dirty_ram_pc_table_game_start(&r);
    return r.closed != 0;
  }
};

TEST_F(Fntrace, TheGameStartsAtItsEntryComparedPhysicallyAndOnlyOnce) {
  fntrace_set_game_range(0x80010000u, 0);
  dirty_ram_mark_executable_range(0x20000, 4);  // the loaded text, written at boot
  ASSERT_EQ(dirty_ram_is_dirty(0x80020000u), 1);
  // One word past the entry: only the exact address starts the game.
  fntrace_record(&cpu, 0x80010004u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  EXPECT_FALSE(game_start_closed());

  // The uncached mirror of the entry. Both 0xA0010000 and 0x80010000 are physical 0x10000, so this
  // counts as the start; the hook gets the address as dispatched and its physical form.
  fntrace_record(&cpu, 0xA0010000u);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  ASSERT_EQ(g_entry_calls.size(), 1u);
  EXPECT_EQ(g_entry_calls[0].pc, 0xA0010000u);
  EXPECT_EQ(g_entry_calls[0].phys, 0x00010000u);
  EXPECT_EQ(dirty_ram_is_dirty(0x80020000u), 0) << "the text image's baseline is clean";
  EXPECT_TRUE(game_start_closed());

  // Neither reaching the entry again nor marking the start directly may repeat the actions.
  fntrace_record(&cpu, 0x80010000u);
  fntrace_mark_game_started(&cpu);
  EXPECT_EQ(g_entry_calls.size(), 1u) << "the start actions run once";

  // The next boot arms the marker again; the interpreter's dispatcher marks
  // it too.
  fntrace_set_game_range(0x80010000u, 0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  dirty_ram_dispatch(&cpu, 0x80010000u, 0);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  EXPECT_EQ(g_entry_calls.size(), 2u);
}

TEST_F(Fntrace, ARestoredFlagRunsNoStartActions) {
  fntrace_set_game_range(0x80010000u, 0);
  fntrace_restore_game_started(1);
  EXPECT_EQ(fntrace_is_game_started(), 1);
  // Restoring sets the flag without calling the hook, unlike reaching the entry.
  EXPECT_TRUE(g_entry_calls.empty());
  EXPECT_TRUE(game_start_closed()) << "the game proper is measured from the restore";
  fntrace_restore_game_started(0);
  EXPECT_EQ(fntrace_is_game_started(), 0);
  // Without an entry nothing marks the start.
  fntrace_set_game_range(0, 0);
  // Physical address 0 would equal the entry of 0 if that value were not taken as no entry.
  fntrace_record(&cpu, 0x80000000u);
  EXPECT_EQ(fntrace_is_game_started(), 0);
}

TEST_F(Fntrace, TheDispatchTailAndTheStackDomains) {
  // The thread is found through two pointers: the word at 0x108 leads to 0x200, whose first word
  // is the value expected in the record.
  psx_write_word(0x80000108u, 0x80000200u);  // the kernel's process block pointer
  psx_write_word(0x80000200u, 0xA000E35Cu);  // ... and its current thread
  fntrace_record(&cpu, 0x80050000u);
  ASSERT_EQ(g_disp_tail_seq, 1u);
  EXPECT_EQ(g_disp_tail[0].pc, 0x80050000u);
  EXPECT_EQ(g_disp_tail[0].ra, 0x80012345u);
  EXPECT_EQ(g_disp_tail[0].sp, 0x801FFF00u);
  EXPECT_EQ(g_spdom_seq, 0u) << "the first stack seen is no change";
  // A stack domain is the upper 16 bits of sp: 0x801FFE00 stays in 0x801F, while 0x800F0000 below
  // is a change.
  cpu.gpr[29] = 0x801FFE00u;  // same upper half
  fntrace_record(&cpu, 0x80050010u);
  EXPECT_EQ(g_spdom_seq, 0u);
  cpu.gpr[29] = 0x800F0000u;
  s_frame_count = 9;
  fntrace_record(&cpu, 0x80050020u);
  ASSERT_EQ(g_spdom_seq, 1u);
  const SpdomRecord& r = g_spdom_ring[0];
  // The previous sp is the one that opened the old domain, not 0x801FFE00, which was seen last.
  EXPECT_EQ(r.prev_sp, 0x801FFF00u);
  EXPECT_EQ(r.new_sp, 0x800F0000u);
  EXPECT_EQ(r.pc, 0x80050020u);
  EXPECT_EQ(r.thread, 0xA000E35Cu);
  EXPECT_EQ(r.frame, 9u);
  s_frame_count = 0;
  for (int i = 0; i < 200; ++i) fntrace_record(&cpu, 0x80060000u + 4u * static_cast<uint32_t>(i));
  // The sequence number counts all records, so the newest one sits at (seq - 1) modulo the ring
  // size, wrapped or not.
  EXPECT_EQ(g_disp_tail[(g_disp_tail_seq - 1) % kDispTailSize].pc, 0x80060000u + 4u * 199u);
}

TEST_F(Fntrace, TheFunctionTraceRecordsArmedCallsUntilTheLogFreezes) {
  cpu.gpr[4] = 4;
  cpu.gpr[5] = 5;
  cpu.gpr[6] = 6;
  cpu.gpr[7] = 7;
  cpu.gpr[19] = 19;
  fntrace_arm(0x80050000u);
  fntrace_arm(0x80050000u);  // armed once
  fntrace_arm(0x80000020u);
  EXPECT_EQ(fntrace_arm_count(), 2u);
  fntrace_record(&cpu, 0x80050000u);
  fntrace_record(&cpu, 0x80060000u);  // not armed
  ASSERT_EQ(g_fntrace_seq, 1u);
  ASSERT_NE(g_fntrace_ring, nullptr);
  const FntraceRecord& r = g_fntrace_ring[0];
  EXPECT_EQ(r.target, 0x80050000u);
  EXPECT_EQ(r.ra, 0x80012345u);
  // The four arguments were set to 4, 5, 6 and 7, which add up to 22.
  EXPECT_EQ(r.a0 + r.a1 + r.a2 + r.a3, 22u);
  EXPECT_EQ(r.s3, 19u);
  EXPECT_EQ(r.sp, 0x801FFF00u);
  // A dispatch into the first 64 bytes is still recorded, then freezes the
  // instruction log, which stops the trace.
  fntrace_record(&cpu, 0x80000020u);
  EXPECT_EQ(g_fntrace_seq, 2u);
  EXPECT_EQ(g_insn_log_frozen, 1);
  fntrace_record(&cpu, 0x80050000u);
  EXPECT_EQ(g_fntrace_seq, 2u);
  // The freeze lasts until it is lifted by hand; without this the checks below would record
  // nothing.
  g_insn_log_frozen = 0;
  // Record-all, then a clear of the table.
  fntrace_arm(0xFFFFFFFFu);
  fntrace_record(&cpu, 0x80070000u);
  EXPECT_EQ(g_fntrace_seq, 3u);
  // Arming 0 empties the table and also ends record-all, or the next call would still be traced.
  fntrace_arm(0);
  EXPECT_EQ(fntrace_arm_count(), 0u);
  fntrace_record(&cpu, 0x80070000u);
  EXPECT_EQ(g_fntrace_seq, 3u);
  // The table has 32 slots. The first 32 addresses stay and the last eight are dropped; reading
  // past the end gives 0.
  for (uint32_t i = 0; i < 40; ++i) fntrace_arm(0x80080000u + 4 * i);
  EXPECT_EQ(fntrace_arm_count(), 32u);
  EXPECT_EQ(fntrace_arm_get(31), 0x80080000u + 4 * 31);
  EXPECT_EQ(fntrace_arm_get(32), 0u);
  fntrace_clear();
  EXPECT_EQ(g_fntrace_seq, 0u);
}

TEST_F(Fntrace, ArmingFromTheEnvironment) {
  // Commas, semicolons, blanks and tabs separate the items, and numbers may be hexadecimal or
  // decimal. Only 0x80010000 and 12 take a slot: "all" switches on record-all, and neither "junk"
  // nor "-1" adds an address.
  setenv("KESTRALON_TEST_FNTRACE_ARM", "0x80010000, all;12 junk\t-1", 1);
  // Environment values are cached, so the cache is dropped after setting the variable and again
  // after removing it.
  psx::env_cache_reset_for_tests();
  fntrace_arm_from_env("KESTRALON_TEST_FNTRACE_ARM");
  unsetenv("KESTRALON_TEST_FNTRACE_ARM");
  psx::env_cache_reset_for_tests();
  EXPECT_EQ(fntrace_arm_count(), 2u);
  EXPECT_EQ(fntrace_arm_get(0), 0x80010000u);
  EXPECT_EQ(fntrace_arm_get(1), 12u);
  fntrace_record(&cpu, 0x80099990u);
  EXPECT_EQ(g_fntrace_seq, 1u) << "ALL records everything";
  // An unset variable leaves the table as it is rather than clearing it.
  fntrace_arm_from_env("KESTRALON_TEST_UNSET_VARIABLE");
  EXPECT_EQ(fntrace_arm_count(), 2u);
}

// The 144 MiB ring exists only once tracing was armed: checked in a fresh
// process, where nothing armed it before.
TEST_F(Fntrace, TheTraceRingIsReservedOnlyWhenArmed) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code names the failed check: 3 if the ring existed from the start, 4 if an unarmed
  // call reserved it, 5 if an armed call did not reserve it or record exactly once.
  EXPECT_EXIT(
      {
        unsetenv("PSX_FNTRACE_ALL");
        psx::env_cache_reset_for_tests();
        if (g_fntrace_ring) std::_Exit(3);
        fntrace_record(&cpu, 0x80050000u);
        if (g_fntrace_ring) std::_Exit(4);
        fntrace_arm(0x80050000u);
        fntrace_record(&cpu, 0x80050000u);
        std::_Exit(g_fntrace_ring && g_fntrace_seq == 1 ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(Fntrace, AFlattenedBailIsEnteredInTheLedger) {
  // The ledger's site is the function current at the time of the bail; its wild address is the one
  // dispatched next.
  g_debug_current_func_addr = 0x80077700u;
  for (int i = 0; i < 5; ++i) {
    // fntrace_record() notices a bail by the change in this counter, so six calls with five
    // increments give a count of 5.
    ++g_psx_bail_flattened;
    fntrace_record(&cpu, 0x80077777u);
  }
  fntrace_record(&cpu, 0x80077777u);  // no change: nothing recorded
  uint32_t site = 0, wild = 0;
  uint64_t count = 0;
  psx_bail_ledger_top(&site, &wild, nullptr, nullptr, &count, nullptr);
  EXPECT_EQ(site, 0x80077700u);
  EXPECT_EQ(wild, 0x80077777u);
  EXPECT_EQ(count, 5u);
  g_debug_current_func_addr = 0;
}

// ---- Source page comparison ---------------------------------------------------------

TEST(TextSourceMismatch, PagesThatDifferFromTheSourceImage) {
  // Three identical pages of 4 KiB, with one CRC for each.
  std::vector<uint8_t> image(0x3000, 0x11);
  std::vector<uint32_t> crcs;
  for (uint32_t off = 0; off < 0x3000; off += 0x1000) crcs.push_back(crc32_compute(image.data() + off, 0x1000));
  // One bit per 4 KiB page of guest memory: four words cover 128 pages, and address 0x10000 is bit
  // 0x10.
  uint32_t bits[4] = {};
  uint32_t first = 0xFFFFFFFFu;

  // Another base than the source's: every page the image covers.
  EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x10800, 0x1800, crcs.data(), 3, 0x10000, 0x3000,
                                     bits, 4, &first),
            2u);
  // The image runs from 0x10800 to 0x11FFF and so touches pages 0x10 and 0x11, although it starts
  // in the middle of the first.
  EXPECT_EQ(bits[0], (1u << 0x10) | (1u << 0x11));
  EXPECT_EQ(first, 0x10000u);
  // Marked pages are not counted again.
  EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x10800, 0x1800, crcs.data(), 3, 0x10000, 0x3000,
                                     bits, 4, &first),
            0u);
  // With no newly marked page the output is set to 0, not left at its former value.
  EXPECT_EQ(first, 0u);

  // Same base: matching pages mark nothing, a changed page is marked, and a
  // source longer than the image marks its tail.
  std::fill(std::begin(bits), std::end(bits), 0u);
  EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x10000, 0x3000, crcs.data(), 3, 0x10000, 0x3000,
                                     bits, 4, &first),
            0u);
  // Offset 0x1234 lies in the second page, so only 0x11000 differs.
  image[0x1234] ^= 1;
  EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x10000, 0x3000, crcs.data(), 3, 0x10000, 0x3000,
                                     bits, 4, &first),
            1u);
  EXPECT_EQ(first, 0x11000u);
  std::fill(std::begin(bits), std::end(bits), 0u);
  crcs.push_back(0);
  // The image has two pages, the source four. The first still matches, the second was changed
  // above, and the two beyond the image count as different: three in all.
  EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x10000, 0x2000, crcs.data(), 4, 0x10000, 0x4000,
                                     bits, 4, &first),
            3u);
  EXPECT_EQ(bits[0], (1u << 0x11) | (1u << 0x12) | (1u << 0x13));

  // Nothing to compare: nothing marked.
  EXPECT_EQ(psx_text_source_mismatch(nullptr, 0x10000, 0x3000, crcs.data(), 3, 0x10000, 0x3000, bits,
                                     4, &first),
            0u);
  // A source of size 0 is as good as no image.
  EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x10000, 0x3000, crcs.data(), 3, 0x10000, 0, bits,
                                     4, &first),
            0u);
  // Pages beyond the bitmap are not marked.
  uint32_t one[1] = {};
  // Address 0x100000 is page 256, while one word covers only pages 0 to 31. The output for the
  // first page may be null.
  EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x100000, 0x1000, crcs.data(), 1, 0, 0x1000, one, 1,
                                     nullptr),
            0u);
}

TEST_F(Fntrace, ForeignPagesAreRefusedByTheTextGuard) {
  // Static storage keeps the registered pointer valid until TearDown resets the guard.
  static uint8_t reference[0x2000];
  // Copied from RAM, so the text matches its reference and the guard accepts it at first.
  std::memcpy(reference, g_psx_ram + 0x10000, sizeof reference);
  dirty_ram_register_text_image(0x10000, reference, sizeof reference);
  EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 1);
  const uint32_t crc = crc32_compute(reference, 0x1000);
  uint32_t first = 0;
  // The source was compiled for another place: both pages are foreign.
  EXPECT_EQ(dirty_ram_text_note_source_image(reference, 0x10000, 0x2000, &crc, 1, 0x20000, 0x2000, &first),
            2u);
  EXPECT_EQ(dirty_ram_text_foreign_pages(), 2u);
  EXPECT_EQ(first, 0x10000u);
  EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 0);
  EXPECT_EQ(dirty_ram_text_note_source_image(reference, 0x10000, 0x1000, &crc, 1, 0x10000, 0x1000, &first),
            0u);
  // The second comparison, with the right base and a matching CRC, replaces the earlier verdict:
  // page 0x10000 may run natively again.
  EXPECT_EQ(dirty_ram_text_native_ok(0x10000), 1);
}

}  // namespace
}  // namespace exec_test

// The overlay candidate table and the dispatch decision, with the fixture
// libraries: which candidate runs, when bytes count as changed, and why an
// address is left to the interpreter.
#include <string>

#include "core/interrupts.h"
#include "core/psx_cycles_scale.h"
#include "debug/debug_server.h"
#include "exec/exec_links.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_tier.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

using ovl::kMissBadEntry;
using ovl::kMissCached;
using ovl::kMissNativeOff;
using ovl::kMissNoUnit;
using ovl::kMissOutsideWindow;
using ovl::kMissStaleBytes;

class OverlayDispatch : public OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    cpu.gpr[31] = 0x80100800u;
    cpu.gpr[29] = 0x801FFF00u;
  }
  uint64_t native_dispatches() {
    uint64_t n = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    return n;
  }
};

TEST_F(OverlayDispatch, AValidCandidateRunsNatively) {
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "loaded " + (tag_folder(cache.root(), "gcc") / "00100000_00000001.so").string() +
                " -> 1 manifest candidates");
  EXPECT_EQ(overlay_loader_is_candidate(kSum3), 1);
  EXPECT_EQ(overlay_loader_is_candidate(kSum3 + 4), 0);
  cpu.gpr[4] = 1;
  cpu.gpr[5] = 20;
  cpu.gpr[6] = 300;
  cpu.pc = 0x1234;
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  EXPECT_EQ(cpu.gpr[2], 321u);
  EXPECT_EQ(cpu.pc, 0u);
  EXPECT_EQ(native_dispatches(), 1u);
  // The page generations did not move: the next use skips the CRC.
  const uint64_t fast = overlay_loader_gen_fastpath();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  EXPECT_EQ(overlay_loader_gen_fastpath(), fast + 1);
}

TEST_F(OverlayDispatch, GccIsTriedFirstAndAStaleGccEntryFallsToTcc) {
  const std::string good = leaf(kTierEntry);
  std::string stale = good;
  stale.replace(stale.find(' ', 2) + 1, 8, "DEADBEEF");  // the CRC of the F line
  struct Case {
    const char* what;
    std::string gcc, tcc;
    uint32_t tier;  // which build ran it
  } cases[] = {
      {"both valid", good, good, 2},
      {"gcc stale", stale, good, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    overlay_loader_reset_for_tests();
    overlay_loader_set_active(1);
    // The tcc library registers first: order of loading does not matter.
    ASSERT_EQ(load_fixture("tcc", c.tcc, "tcc"), 1);
    ASSERT_EQ(load_fixture("gcc", c.gcc, "gcc"), 1);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
    EXPECT_EQ(cpu.gpr[2], c.tier);
  }
}

TEST_F(OverlayDispatch, OverwrittenBytesAreStaleUntilTheyAreWrittenBack) {
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  int32_t revalidations = 0, invalidations = 0;
  put(kSum3 + 4, {0x00461023u});  // subu instead of addu
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 0);
  EXPECT_EQ(misses(kMissStaleBytes), 1u);
  EXPECT_EQ(overlay_loader_registered_count(), 0u);
  put(kSum3 + 4, {kSum3Words[1]});
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  overlay_loader_get_counters(nullptr, &invalidations, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &revalidations);
  EXPECT_EQ(invalidations, 1);
  EXPECT_EQ(revalidations, 1);
  EXPECT_EQ(overlay_loader_registered_count(), 1u);
  // A restore of guest RAM makes every candidate rehash on its next use.
  int32_t rehashes = 0, rehash_misses = 0;
  overlay_loader_get_rehash_counts(&rehashes, &rehash_misses);
  overlay_loader_resync_validation_after_restore();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  int32_t after = 0;
  overlay_loader_get_rehash_counts(&after, nullptr);
  EXPECT_EQ(after, rehashes + 1);
}

TEST_F(OverlayDispatch, AStoreIntoTheRunningFunctionBlacklistsIt) {
  put(kSelfMod, {0x03E00008u, 0x24020001u});  // jr ra; li v0, 1
  ASSERT_EQ(load_fixture("gcc", manifest_entry(kSelfMod, {{kSelfMod, 8}})), 1);
  g_debug_last_store_pc = 0x80123450u;
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kSelfMod), 1);
  EXPECT_EQ(cpu.gpr[2], 1u);
  EXPECT_STREQ(overlay_loader_last_msg(), "blacklist self-mod entry 0x00100020 (write 0x00100024)");
  int32_t self_mod = 0;
  overlay_loader_get_reload_debug(nullptr, &self_mod, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(self_mod, 1);
  uint32_t pc = 0, addr = 0, size = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &pc, &addr, &size,
                              nullptr, nullptr);
  EXPECT_EQ(addr, 0x00100024u);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(pc, 0x80123450u);
  // Blacklisting is final: even the original bytes do not bring it back.
  put(kSelfMod + 4, {0x24020001u});
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSelfMod), 0);
  EXPECT_EQ(misses(kMissStaleBytes), 1u);
}

TEST_F(OverlayDispatch, ALibraryThatDoesNotFitIsRefusedWholeAndNotRetried) {
  std::string manifest;
  for (uint32_t i = 0; i < 20; ++i) manifest += leaf(kMany + 16 * i);
  const std::filesystem::path lib =
      cache.add(cache.folder("gcc"), "00101000_00000001", fixture_library("gcc"), "S 80000000\n" + manifest);
  scan_cache_dir();
  ASSERT_NE(overlay_cache_find(lib.c_str()), nullptr);
  const int32_t saved = ovl::s_cand_count;
  ovl::s_cand_count = ovl::kCandCap - 10;
  EXPECT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 0);
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "*** CANDIDATE TABLE SHORTFALL (32768): suppressing " + lib.string() +
                " (20 manifest candidates, 10 slots remain); native coverage is falling back to the "
                "interpreter");
  EXPECT_EQ(overlay_cache_find(lib.c_str())->shortfall_warned, 1);
  EXPECT_EQ(overlay_loader_candidate_overflow(), 20u);
  // Not tried again, even with room.
  ovl::s_cand_count = saved;
  EXPECT_EQ(load_one_dll_impl(lib.c_str(), nullptr), 0);
  EXPECT_EQ(overlay_loader_registered_count(), 0u);

  // Outside the cache index the whole library is refused too, after it was
  // checked, without marking anything.
  const std::filesystem::path other =
      cache.add(cache.folder("gcc"), "00101000_00000002", fixture_library("gcc"), "S 80000000\n" + manifest);
  ovl::s_cand_count = ovl::kCandCap - 10;
  EXPECT_EQ(load_one_dll_impl(other.c_str(), nullptr), 0);
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "*** CANDIDATE TABLE SHORTFALL (32768): rejecting complete " + other.string() +
                " pair (20 manifest candidates); native coverage is falling back to the interpreter");
  ovl::s_cand_count = saved;
  EXPECT_EQ(load_one_dll_impl(other.c_str(), nullptr), 20);
}

TEST_F(OverlayDispatch, MissReasons) {
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  // KSEG2 is no segment of compiled code: nothing is looked up.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0xC0000000u), 0);
  EXPECT_EQ(misses(kMissOutsideWindow, 0xC0000000u), 1u);  // counted in the kernel-window row
  // An address without a candidate, then the same miss remembered.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80100100u), 0);
  EXPECT_EQ(misses(kMissNoUnit), 1u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80100100u), 0);
  EXPECT_EQ(misses(kMissCached), 1u);
  // A store beside the compiled code, on its page, changes nothing the
  // lookup reads: the miss stays remembered.
  put(kSum3 + 0x200, {0});
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80100100u), 0);
  EXPECT_EQ(misses(kMissCached), 2u);
  // A store into the compiled code's words (here the word it holds) forgets
  // every remembered miss.
  put(kSum3, {psx_read_word(kSum3)});
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80100100u), 0);
  EXPECT_EQ(misses(kMissNoUnit), 2u);
  // Native execution off: the valid candidate would have run.
  overlay_loader_set_native_exec(0);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 0);
  EXPECT_EQ(misses(kMissNativeOff), 1u);
  overlay_loader_set_native_exec(1);
  // A blocked address likewise.
  EXPECT_EQ(overlay_loader_native_block_add(kSum3), 1);
  EXPECT_EQ(overlay_loader_native_block_add(kSum3 & 0x1FFFFFFFu), 1);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 0);
  EXPECT_EQ(misses(kMissNativeOff), 2u);
  EXPECT_EQ(overlay_loader_native_block_hits(), 1u);
  overlay_loader_native_block_clear();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
  // The KSEG1 alias of a KSEG0 entry is no candidate of it.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3 | 0xA0000000u), 0);
  EXPECT_EQ(overlay_loader_segment_alias_interp(), 2u);  // KSEG2 and KSEG1
  // An inactive loader answers nothing and counts nothing.
  overlay_loader_set_active(0);
  uint64_t misses_before = 0, misses_after = 0;
  overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, &misses_before, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 0);
  overlay_loader_get_counters(nullptr, nullptr, nullptr, nullptr, &misses_after, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(misses_after, misses_before);
}

// A decision that ran compiled code is remembered for the address, and taken
// again without asking while nothing it read has changed. Each input that
// can flip the answer, changed after the decision was remembered, makes the
// very next dispatch ask again (no remembered decision is used) and answer as
// the input demands; put back, the address runs natively again.
uint64_t remembered() {
  uint64_t n = 0;
  overlay_direct_call_detail(nullptr, &n);
  return n;
}
int hooked_everywhere(uint32_t) { return 1; }
CPUState* s_case_cpu = nullptr;

TEST_F(OverlayDispatch, ARememberedDecisionIsAskedAgainWhenAnInputChanges) {
  static ExecModLink hooks = kExecAbsentModLink;
  hooks.psx_mod_function_entry_has_hook = hooked_everywhere;
  struct Case {
    const char* what;
    void (*change)();
    void (*undo)();
    int ran;     // the answer with the input changed
    int reason;  // its miss, when it did not run
  };
  const Case cases[] = {
      {"native execution off", [] { overlay_loader_set_native_exec(0); },
       [] { overlay_loader_set_native_exec(1); }, 0, kMissNativeOff},
      {"address blocked", [] { overlay_loader_native_block_add(kSum3); }, [] { overlay_loader_native_block_clear(); },
       0, kMissNativeOff},
      {"tier held", [] { overlay_loader_tier_hold(kOverlayTierHolderReplay); },
       [] { overlay_loader_tier_release(kOverlayTierHolderReplay); }, 0, kMissNativeOff},
      {"mod entry hook",
       [] {
         exec_link_install_mod(&hooks);
         g_psx_mod_function_entry_hooks = 1;
         psx_mod_hook_page_mark_entry(kSum3);
       },
       [] {
         psx_mod_hook_pages_clear();
         g_psx_mod_function_entry_hooks = 0;
         exec_link_install_mod(nullptr);
       },
       0, kMissNativeOff},
      {"bytes changed", [] { psx_write_word(kSum3 + 4, 0x00461023u); },
       [] { psx_write_word(kSum3 + 4, kSum3Words[1]); }, 0, kMissStaleBytes},
      // The shadow diff runs instead of the native call (and answers 1).
      {"diff gate", [] { overlay_loader_set_diff_mode(1); }, [] { overlay_loader_set_diff_mode(0); }, 1, -1},
      // Inputs that leave the answer as it is but may change it elsewhere:
      // the decision is asked again all the same.
      {"a miss remembered", [] { overlay_loader_dispatch(s_case_cpu, 0x80100100u); }, [] {}, 1, -1},
      {"a restore", [] { overlay_loader_resync_validation_after_restore(); }, [] {}, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    overlay_loader_reset_for_tests();
    overlay_loader_set_active(1);
    ASSERT_EQ(load_fixture("gcc", sum3()), 1);
    s_case_cpu = &cpu;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
    ASSERT_EQ(remembered(), 1u);
    const uint64_t native = native_dispatches();
    uint64_t shadows = 0;
    overlay_loader_get_shadow_summary(&shadows, nullptr, nullptr);
    c.change();
    const uint64_t missed = c.reason >= 0 ? misses(c.reason) : 0;
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), c.ran);
    EXPECT_EQ(remembered(), 1u);
    if (c.reason >= 0) {
      EXPECT_EQ(misses(c.reason), missed + 1);
    }
    if (std::string(c.what) == "diff gate") {
      uint64_t after = 0;
      overlay_loader_get_shadow_summary(&after, nullptr, nullptr);
      EXPECT_EQ(after, shadows + 1);
      EXPECT_EQ(native_dispatches(), native);
    } else if (c.ran) {
      EXPECT_EQ(native_dispatches(), native + 1);
    }
    c.undo();
    cpu.gpr[4] = 1;
    cpu.gpr[5] = 20;
    cpu.gpr[6] = 300;
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
    EXPECT_EQ(cpu.gpr[2], 321u);
    // Asked once more after the change, then remembered again.
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
    EXPECT_GT(remembered(), 1u);
  }
}

// A library registered later with a higher tier wins the address at once,
// although the lower tier's decision was remembered.
TEST_F(OverlayDispatch, ARegistrationForgetsTheRememberedDecisions) {
  ASSERT_EQ(load_fixture("tcc", leaf(kTierEntry), "tcc"), 1);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
  EXPECT_EQ(cpu.gpr[2], 1u);
  ASSERT_EQ(remembered(), 1u);
  ASSERT_EQ(load_fixture("gcc", leaf(kTierEntry), "gcc"), 1);
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
  EXPECT_EQ(cpu.gpr[2], 2u);
  EXPECT_EQ(remembered(), 1u);
}

TEST_F(OverlayDispatch, TheNativeBlockListHoldsSixtyFour) {
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(overlay_loader_native_block_add(0x80010000u + 4 * i), static_cast<int>(i + 1));
  EXPECT_EQ(overlay_loader_native_block_add(0x80020000u), -1);
  uint32_t list[2];
  EXPECT_EQ(overlay_loader_native_block_list(list, 2), 64);
  EXPECT_EQ(list[1], 0x00010004u);
}

TEST_F(OverlayDispatch, TheSamePairTwiceIsAnAlias) {
  const std::string manifest = "# kestralon overlay provenance hosted-v1\nP 1122334455667788\n" + sum3();
  ASSERT_EQ(load_fixture("pair", manifest, "gcc", "00100000_00000001"), 1);
  EXPECT_EQ(load_fixture("pair", manifest, "gcc", "00100000_00000002"), -1);
  EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
  EXPECT_EQ(std::string(overlay_loader_last_msg()),
            "validated duplicate overlay pair in " +
                (tag_folder(cache.root(), "gcc") / "00100000_00000002.so").string() +
                " -- reusing canonical candidate bundle");
  int32_t libraries = 0;
  overlay_loader_get_counters(&libraries, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
  EXPECT_EQ(libraries, 1);
  // A manifest of unknown provenance never joins a pair.
  EXPECT_EQ(load_fixture("pair", "# kestralon overlay provenance other\nP 1122334455667788\n" + sum3(),
                         "gcc", "00100000_00000003"),
            1);
}

TEST_F(OverlayDispatch, ABadEntryTakesItsCountersBack) {
  put(kBadEntry, {0x03E00008u, 0});
  ASSERT_EQ(load_fixture("gcc", manifest_entry(kBadEntry, {{kBadEntry, 8}})), 1);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kBadEntry), 0);
  EXPECT_EQ(misses(kMissBadEntry), 1u);
  EXPECT_EQ(native_dispatches(), 0u);
  int32_t owner = -1;
  uint32_t pc = 0;
  uint64_t count = 0;
  overlay_loader_bad_entry_stats(&owner, &pc, &count);
  EXPECT_EQ(owner, 0);
  EXPECT_EQ(pc, kBadEntry);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(g_native_bad_entry, 0);
}

TEST_F(OverlayDispatch, InterpretedCallsOfferTheCalleeToCompiledCode) {
  using namespace enc;
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  // jal sum3; addiu a2, zero, 3; addu s0, v0, zero; j 0x80100800; nop
  constexpr uint32_t caller = 0x80102000u;
  put(caller, {(3u << 26) | ((kSum3 >> 2) & 0x3FFFFFFu), addiu(6, 0, 3), r(0x21, 2, 0, 16),
               j(0x80100800u), nop()});
  cpu.gpr[4] = 10;
  cpu.gpr[5] = 20;
  cpu.gpr[31] = 0x80100800u;
  const uint64_t insns = g_dirty_ram_insns_run;
  ASSERT_EQ(dirty_ram_dispatch(&cpu, caller, 0x80100800u), 1);
  EXPECT_EQ(g_dirty_ram_insns_run - insns, 5u);  // the callee's four ran natively
  EXPECT_EQ(cpu.gpr[16], 33u);
  EXPECT_EQ(native_dispatches(), 1u);
  EXPECT_EQ(overlay_loader_call_unit_depth(), 0);
}

// Interrupt checks from compiled code, and the cycles it charges.
TEST_F(OverlayDispatch, SuppressionWithARateLimitLetsEveryFourthCheckThrough) {
  overlay_loader_set_irq_suppress(1, 4);
  i_stat = 0;
  i_mask = 0;
  for (int i = 0; i < 8; ++i) overlay_ci_wrapper(&cpu);
  uint64_t none = 0, supp = 0;
  overlay_loader_get_ci_skip_diag(nullptr, &supp, &none, nullptr, nullptr, nullptr);
  EXPECT_EQ(supp, 6u);
  EXPECT_EQ(none, 2u);
  int32_t on = 0, limit = 0;
  uint64_t suppressed = 0;
  overlay_loader_get_irq_suppress(&on, &limit, &suppressed);
  EXPECT_EQ(on, 1);
  EXPECT_EQ(limit, 4);
  EXPECT_EQ(suppressed, 6u);
  // Without a rate limit every check is suppressed.
  overlay_loader_set_irq_suppress(1, 0);
  for (int i = 0; i < 8; ++i) overlay_ci_at_wrapper(&cpu, 0x80100000u);
  overlay_loader_get_irq_suppress(nullptr, nullptr, &suppressed);
  EXPECT_EQ(suppressed, 8u);
}

TEST_F(OverlayDispatch, ChargesFollowTheGuestCycleScale) {
  psx_guest_cycle_scale_set(2);
  ASSERT_EQ(g_psx_gcs_recip_q16, 0x8000u);
  g_psx_gcs_frac = 0;
  psx_advance_cycles(0);
  const uint64_t start = psx_get_cycle_count();
  overlay_cpu_charge(3);
  EXPECT_EQ(psx_get_cycle_count(), start + 1);
  overlay_cpu_charge(3);
  EXPECT_EQ(psx_get_cycle_count(), start + 3);
  psx_guest_cycle_scale_set(1);
  overlay_cpu_charge(5);
  EXPECT_EQ(psx_get_cycle_count(), start + 8);
}

}  // namespace
}  // namespace exec_test

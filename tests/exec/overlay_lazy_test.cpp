// Lazy overlay loading: which addresses may load a library from the cache on
// a miss, which library is chosen, the memory of misses, and the budget of
// loads into modified text pages.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dirty_ram.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_tier.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

using ovl::kMissCached;
using ovl::kMissModifiedTextLoadBound;
using ovl::kMissNoUnit;
using ovl::kMissOutsideWindow;

constexpr uint32_t kText = 0x80020000u;  // a page of the game's text image
constexpr uint32_t kTextLo = 0x10000u;
constexpr uint32_t kFloor = 0x98000u;

class OverlayLazy : public OverlayFixture {
 protected:
  void SetUp() override {
    OverlayFixture::SetUp();
    g_text_image_lo = kTextLo;
    g_overlay_region_floor = kFloor;
    marker_ = cache.root() / "constructor-ran";
    setenv("OV_FIXTURE_CTOR_MARKER", marker_.c_str(), 1);
    cpu.gpr[31] = 0x80100800u;
    cpu.gpr[29] = 0x801FFF00u;
  }
  void TearDown() override {
    unsetenv("OV_FIXTURE_CTOR_MARKER");
    dirty_ram_text_guard_reset_for_tests();
    OverlayFixture::TearDown();
  }
  // A library copied into a back end's folder of the test cache.
  std::filesystem::path add(const std::string& backend, const std::string& name,
                            const std::string& fixture, const std::string& manifest) {
    return cache.add(cache.folder(backend), name, fixture_library(fixture), "S 80000000\n" + manifest);
  }
  // A fresh loader over the same cache, as after a restart.
  void restart() {
    overlay_loader_reset_for_tests();
    overlay_loader_set_cache_identity(cache.root().c_str(), "testgame", 0);
    overlay_loader_set_active(1);
    scan_cache_dir();
  }
  int libraries() {
    int32_t n = 0;
    overlay_loader_get_counters(&n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    return n;
  }
  bool opened() const { return std::filesystem::exists(marker_); }
  void forget_opened() { std::filesystem::remove(marker_); }

  std::filesystem::path marker_;
};

TEST_F(OverlayLazy, ACleanTextPageIsOutsideTheWindowAndNothingIsOpened) {
  put(kText, {0x03E00008u, 0});
  add("gcc", "00020000_00000001", "ctor", manifest_entry(kText, {{kText, 8}}));
  scan_cache_dir();
  forget_opened();  // the interface-tag sweep of the new folder opened it once
  ASSERT_EQ(overlay_loader_lazy_manifest_count(), 1);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kText), 0);
  EXPECT_EQ(misses(kMissOutsideWindow, kText), 1u);
  EXPECT_FALSE(opened());
  EXPECT_EQ(libraries(), 0);
  // Once the page holds code found at run time (dirty), the same miss loads
  // the library and runs it.
  dirty_ram_mark_executable_range(kText & 0x1FFFFFFFu, 4);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kText), 1);
  EXPECT_TRUE(opened());
  EXPECT_EQ(libraries(), 1);
}

TEST_F(OverlayLazy, GccIsChosenOverTcc) {
  const std::string m = leaf(kTierEntry);
  add("tcc", "00098000_00000001", "tcc", m);
  add("gcc", "00098000_00000001", "gcc", m);
  scan_cache_dir();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
  EXPECT_EQ(cpu.gpr[2], 2u);
  EXPECT_NE(std::string(overlay_loader_last_msg()).find("/gcc/"), std::string::npos);
  EXPECT_EQ(libraries(), 1);
}

TEST_F(OverlayLazy, TheNewerFileWinsAndOnEqualTimesThePathSortingLast) {
  const std::string m = leaf(kTierEntry);
  // Both in the gcc folder (same tier); the builds answer 1 and 2.
  const auto older_name = add("gcc", "00098000_00000002", "gcc", m);
  const auto newer_name = add("gcc", "00098000_00000001", "tcc", m);
  const auto now = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(older_name, now - std::chrono::hours(1));
  std::filesystem::last_write_time(newer_name, now);
  restart();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
  EXPECT_EQ(cpu.gpr[2], 1u) << "the newer file";

  std::filesystem::last_write_time(older_name, now);
  restart();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
  EXPECT_EQ(cpu.gpr[2], 2u) << "..._00000002 sorts after ..._00000001";
}

TEST_F(OverlayLazy, AWholeFileMatchBeatsARegionMatchOfTheSameTier) {
  const std::string tier_entry = leaf(kTierEntry);
  std::string stale = leaf(kMany);
  stale.replace(stale.find(' ') + 10, 8, "00000000");  // a CRC its bytes do not have
  // The region's own library (named after the region base, the overlay
  // floor), one of whose entries no longer matches RAM ...
  add("gcc", "00098000_00000001", "gcc", tier_entry + stale);
  // ... and a library of another region whose every entry matches.
  add("gcc", "00100000_00000001", "tcc", tier_entry);
  scan_cache_dir();
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
  EXPECT_EQ(cpu.gpr[2], 1u) << "the whole-file match";
}

TEST_F(OverlayLazy, ModifiedTextPagesTakeEightLoadsThenRefuse) {
  // The text image's reference as the executable loaded it; the code written
  // afterwards modifies the page without making it dirty.
  static uint8_t reference[kFloor - kTextLo];
  std::memcpy(reference, g_psx_ram + kTextLo, sizeof reference);
  dirty_ram_register_text_image(kTextLo, reference, sizeof reference);
  for (uint32_t i = 0; i < 10; ++i) put(kText + 16 * i, {0x03E00008u, 0});
  ASSERT_EQ(dirty_ram_is_dirty(kText), 0);
  for (uint32_t i = 0; i < 9; ++i)
    add("gcc", "00020000_0000000" + std::to_string(i + 1), "gcc",
        manifest_entry(kText + 16 * i, {{kText + 16 * i, 8}}));
  scan_cache_dir();

  for (uint32_t i = 0; i < 8; ++i) {
    ASSERT_EQ(overlay_loader_dispatch(&cpu, kText + 16 * i), 1) << i;
    EXPECT_EQ(cpu.gpr[2], 0x200u + i);
  }
  uint64_t loads = 0;
  overlay_loader_get_modified_text(&loads, nullptr, nullptr, nullptr);
  int32_t at_limit = 0, limit = 0;
  overlay_loader_get_modified_text_loads(nullptr, &at_limit, &limit);
  EXPECT_EQ(loads, 8u);
  EXPECT_EQ(at_limit, 1);
  EXPECT_EQ(limit, 8);
  // The page has had its eight: an address the lazy index names exactly is
  // refused for the budget, any other address of the page is simply
  // outside the window.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kText + 0x80), 0);
  EXPECT_EQ(misses(kMissModifiedTextLoadBound, kText), 1u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kText + 0x90), 0);
  EXPECT_EQ(misses(kMissOutsideWindow, kText), 1u);
  EXPECT_EQ(libraries(), 8);
}

TEST_F(OverlayLazy, AModifiedTextPageWhoseCodeKeepsChangingIsBackedOff) {
  static uint8_t reference[kFloor - kTextLo];
  std::memcpy(reference, g_psx_ram + kTextLo, sizeof reference);
  dirty_ram_register_text_image(kTextLo, reference, sizeof reference);
  ASSERT_EQ(load_fixture("gcc", leaf(kText), "gcc", "00020000_00000001"), 1);
  for (int i = 0; i < 32; ++i) {
    if (i > 0) { ASSERT_EQ(overlay_loader_dispatch(&cpu, kText), 1) << i; }
    put(kText + 4, {0x24020001u});  // the bytes change: the valid candidate is taken out
    EXPECT_EQ(overlay_loader_dispatch(&cpu, kText), 0) << i;
    put(kText + 4, {0});  // and are written back
  }
  uint64_t take_outs = 0;
  int32_t backed_off = 0, limit = 0;
  overlay_loader_get_modified_text(nullptr, &take_outs, &backed_off, &limit);
  EXPECT_EQ(take_outs, 32u);
  EXPECT_EQ(backed_off, 1);
  EXPECT_EQ(limit, 32);
  // Valid or not, the page's code is left to the interpreter from now on.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kText), 0);
  EXPECT_EQ(misses(ovl::kMissModifiedTextBackoff, kText), 1u);
  // Unless the page turns dirty.
  dirty_ram_mark_executable_range(kText & 0x1FFFFFFFu, 4);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kText), 1);
}

TEST_F(OverlayLazy, AStoreIntoAnIndexedUnloadedRangeForgetsEveryRememberedMiss) {
  add("gcc", "00098000_00000001", "gcc", leaf(kMany));  // indexed, never dispatched
  scan_cache_dir();
  const uint32_t elsewhere = 0x80104000u;
  EXPECT_EQ(overlay_loader_dispatch(&cpu, elsewhere), 0);
  EXPECT_EQ(misses(kMissNoUnit), 1u);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, elsewhere), 0);
  EXPECT_EQ(misses(kMissCached), 1u);
  // A store into a page without indexed code leaves the miss remembered ...
  put(0x80106000u, {1});
  EXPECT_EQ(overlay_loader_dispatch(&cpu, elsewhere), 0);
  EXPECT_EQ(misses(kMissCached), 2u);
  // ... one into the indexed range forgets it.
  put(kMany + 4, {0});
  EXPECT_EQ(overlay_loader_dispatch(&cpu, elsewhere), 0);
  EXPECT_EQ(misses(kMissNoUnit), 2u);
  EXPECT_EQ(libraries(), 0);
}

// The answer to a transfer the interpreter goes on past is remembered per
// target only while the reason the target lies in the window lasts: a dirty
// page turning clean, or the floor moving above the target, takes it out of
// the window, and the loader must then leave the transfer to the whole rule
// (nothing counted) as the dispatch would.
TEST_F(OverlayLazy, ARememberedMissAnswerEndsWhenTheTargetLeavesTheWindow) {
  struct Case {
    const char* name;
    uint32_t addr;
    bool dirty;              // the target's page holds code found at run time
    void (*leave_window)();  // what takes the target out of the window
  };
  const Case cases[] = {
      {"a dirty text page turns clean", kText, true, [] { dirty_ram_clear_image_baseline(); }},
      {"the floor rises above the target", 0x800A0000u, false,
       [] { g_overlay_region_floor = 0x100000u; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    g_overlay_region_floor = kFloor;
    if (c.dirty) dirty_ram_mark_executable_range(c.addr & 0x1FFFFFFFu, 4);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, c.addr), 0);
    ASSERT_EQ(misses(kMissNoUnit, c.addr), 1u);
    // Asked again and again, the remembered miss is counted each time, as
    // that many dispatches would count it, and a pass of such misses repeats.
    OverlayPassDecisions log;
    overlay_loader_pass_log(&log);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(overlay_loader_count_remembered_miss(c.addr), 1);
    overlay_loader_pass_log(nullptr);
    EXPECT_EQ(misses(kMissCached, c.addr), 3u);
    EXPECT_EQ(overlay_loader_pass_still_missed(log), 1);

    c.leave_window();
    EXPECT_EQ(overlay_loader_pass_still_missed(log), 0);
    EXPECT_EQ(overlay_loader_count_remembered_miss(c.addr), 0);
    EXPECT_EQ(misses(kMissCached, c.addr), 3u);
    EXPECT_EQ(overlay_loader_dispatch(&cpu, c.addr), 0);
    EXPECT_EQ(misses(kMissOutsideWindow, c.addr), 1u);
    g_overlay_region_floor = kFloor;
  }
}

TEST_F(OverlayLazy, AFileThatFailsToLoadIsNeverOpenedAgain) {
  // The manifest names an entry the library does not export.
  const uint32_t missing = 0x80100080u;
  add("gcc", "00098000_00000001", "ctor", leaf(missing));
  scan_cache_dir();
  forget_opened();  // the interface-tag sweep of the new folder opened it once
  EXPECT_EQ(overlay_loader_dispatch(&cpu, missing), 0);
  EXPECT_TRUE(opened());
  EXPECT_NE(std::string(overlay_loader_last_msg()).find("missing func_80100080"), std::string::npos);
  forget_opened();
  overlay_loader_clear_lazy_miss();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, missing), 0);
  EXPECT_FALSE(opened());
  // Not even after a rescan.
  overlay_loader_rescan();
  overlay_loader_clear_lazy_miss();
  EXPECT_EQ(overlay_loader_dispatch(&cpu, missing), 0);
  EXPECT_FALSE(opened());
}

TEST_F(OverlayLazy, ARescanIndexesNewLibrariesUnlessHeldOrFrozen) {
  scan_cache_dir();
  const std::string m = leaf(kTierEntry);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 0);
  add("gcc", "00098000_00000001", "gcc", m);

  // Pinned to the interpreter, or frozen: nothing is scanned.
  ASSERT_EQ(overlay_loader_tier_hold(kOverlayTierHolderReplay), 1);
  overlay_loader_rescan();
  overlay_loader_tier_release(kOverlayTierHolderReplay);
  OverlayTierWitness w{};
  overlay_loader_tier_witness(&w);
  EXPECT_EQ(w.admission_checks, 1u);
  EXPECT_EQ(w.blocked_admissions, 1u);
  overlay_loader_set_load_freeze(1);
  overlay_loader_rescan();
  overlay_loader_set_load_freeze(0);
  EXPECT_EQ(overlay_loader_lazy_manifest_count(), 0);

  overlay_loader_rescan();
  EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1);
  // The rescan forgot the remembered miss: the new library serves it.
  ASSERT_EQ(overlay_loader_dispatch(&cpu, kTierEntry), 1);
  EXPECT_EQ(cpu.gpr[2], 2u);
}

TEST_F(OverlayLazy, ReportsAndChecks) {
  const std::string m = leaf(kTierEntry);
  add("gcc", "00100000_00000007", "gcc", m);
  // A manifest that names another segment than its folder is left out.
  cache.add(cache.folder("gcc"), "00100000_00000008", fixture_library("gcc"),
            "S 00000000\n" + manifest_entry(0x00100060u, {{0x80100060u, 8}}));
  scan_cache_dir();
  EXPECT_EQ(overlay_loader_lazy_manifest_count(), 1);
  EXPECT_EQ(overlay_loader_lazy_manifest_overflow(), 0);
  EXPECT_NE(std::string(overlay_loader_last_msg())
                .find("names segment 0x00000000, its directory 0x80000000 -- left to the interpreter"),
            std::string::npos);
  EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 7), 1);
  EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 8), 0);
  EXPECT_EQ(overlay_loader_is_candidate(kTierEntry), 1) << "the lazy index marks exact entries";

  char buf[2048];
  ASSERT_GT(overlay_loader_dump_lazy_at(kTierEntry, buf, sizeof buf), 0);
  nlohmann::json j = nlohmann::json::parse(buf);
  EXPECT_EQ(j["recovered_region"], "0x00098000");
  ASSERT_EQ(j["entries"].size(), 1u);
  EXPECT_EQ(j["entries"][0]["file"], "00100000_00000007.so");
  EXPECT_EQ(j["entries"][0]["match"], 1);
  EXPECT_EQ(j["entries"][0]["contains"], 1);
  EXPECT_EQ(j["entries"][0]["loaded"], 0);

  // Bytes that changed no longer match.
  put(kTierEntry + 4, {0x24020001u});
  EXPECT_EQ(overlay_loader_has_cached_crc(0x00100000u, 7), 0);

  // A lazy load attempt records the region base it looked at.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, 0x80105000u), 0);
  uint32_t regions = 0, checked[4] = {};
  int32_t count = 0;
  overlay_loader_get_status(nullptr, nullptr, &regions, nullptr, 0, nullptr, 0, checked, 4, &count,
                            nullptr, nullptr);
  EXPECT_EQ(regions, 1u);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(checked[0], 0x00098000u);
  overlay_loader_clear_lazy_miss();
  overlay_loader_get_status(nullptr, nullptr, &regions, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                            nullptr, nullptr);
  EXPECT_EQ(regions, 0u);
}

}  // namespace
}  // namespace exec_test

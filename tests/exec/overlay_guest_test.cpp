// The overlay test program (tests/guest/overlay) run with its test overlays:
// compiled code takes over its functions and the program still passes, as it
// does interpreted.
#include <string>

#include "core/memory.h"
#include "headless_driver.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

const std::string kRom = std::string(KESTRALON_TEST_BINARY_DIR) + "/guest/overlay.rom";
constexpr uint32_t kMarks = 0x1F800100u;  // one word per function: the tier that ran it
constexpr int kFunctions = 5;             // checksum, helper, caller, spin, critical

struct Setup {
  TestCache* cache;  // null: no overlays
};

void prepare_loader(CPUState*, void* user) {
  auto* setup = static_cast<Setup*>(user);
  overlay_loader_reset_for_tests();
  for (uint32_t i = 0; i < kFunctions; ++i) psx_write_word(kMarks + 4 * i, 0);
  if (!setup->cache) return;
  overlay_loader_set_cache_identity(setup->cache->root().c_str(), "testgame", 0);
  scan_cache_dir();
  for (const CacheIndexEntry& e : overlay_cache_index()) load_one_dll_impl(e.path, nullptr);
  overlay_loader_set_active(1);
}

struct GuestRun {
  KtbRunResult result;
  uint64_t native = 0;
  uint32_t marks[kFunctions] = {};
};

GuestRun run_guest(TestCache* cache) {
  Setup setup{cache};
  KtbRunOptions opt;
  opt.rom_path = kRom;
  opt.after_init = prepare_loader;
  opt.user = &setup;
  GuestRun r;
  r.result = ktb_run_rom(opt);
  overlay_loader_get_counters(nullptr, nullptr, nullptr, &r.native, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr);
  for (uint32_t i = 0; i < kFunctions; ++i) psx_peek_word(kMarks + 4 * i, &r.marks[i]);
  overlay_loader_reset_for_tests();
  return r;
}

TEST(OverlayGuest, ThePassCodeIsTheSameInterpretedAndNative) {
  const GuestRun interpreted = run_guest(nullptr);
  ASSERT_EQ(interpreted.result.outcome, KtbOutcome::kBreak) << interpreted.result.reason;
  EXPECT_EQ(interpreted.result.break_code, 1);
  EXPECT_EQ(interpreted.native, 0u);

  TestCache cache;
  cache.copy_build_cache();
  const GuestRun native = run_guest(&cache);
  ASSERT_EQ(native.result.outcome, KtbOutcome::kBreak) << native.result.reason;
  EXPECT_EQ(native.result.break_code, 1);
  EXPECT_GT(native.native, 0u);
  // The test data is still made by interpreted code; the functions are not.
  EXPECT_LT(native.result.interpreted_instructions, interpreted.result.interpreted_instructions / 2);
  // Every function ran from the gcc library: it is tried first.
  for (int i = 0; i < kFunctions; ++i) EXPECT_EQ(native.marks[i], 2u) << "function " << i;
}

TEST(OverlayGuest, AStaleGccEntryFallsToTheTccLibrary) {
  TestCache cache;
  cache.copy_build_cache();
  // The gcc manifest's checksum entry names a CRC its bytes do not have.
  const std::filesystem::path manifest = tag_folder(cache.root(), "gcc") / "00100000_00000001.ranges";
  std::string text = test_files::read_file(manifest);
  const std::size_t at = text.find("F 80100540 ");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at + 11, 8, "00000000");
  cache.write(manifest, text);
  const GuestRun r = run_guest(&cache);
  ASSERT_EQ(r.result.outcome, KtbOutcome::kBreak) << r.result.reason;
  EXPECT_EQ(r.result.break_code, 1);
  EXPECT_EQ(r.marks[0], 1u);  // checksum: tcc
  for (int i = 1; i < kFunctions; ++i) EXPECT_EQ(r.marks[i], 2u) << "function " << i;
}

}  // namespace
}  // namespace exec_test

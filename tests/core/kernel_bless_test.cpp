#include <gtest/gtest.h>

#include <cstring>

#include "base/env_switch.h"
#include "core/kernel_bless.h"
#include "core_fixture.h"
#include "fake_links.h"

namespace {

// Window: RAM 0x500-0x1500 copied from ROM offset 0x10000. Two bodies, the
// second with a patch range in its middle.
const uint32_t kBodies[] = {
    0x600, 0x600, 0x640,  // key, start, end
    0x800, 0x800, 0x900,
};
const uint32_t kPatches[] = {0x840, 0x850};

class KernelBless : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    psx_bios_image.kbless_ram_lo = 0x500;
    psx_bios_image.kbless_ram_hi = 0x1500;
    psx_bios_image.kbless_rom_off = 0x10000;
    psx_bios_kernel_bodies = kBodies;
    psx_bios_kernel_body_count = 2;
    psx_bios_kernel_patch_ranges = kPatches;
    psx_bios_kernel_patch_range_count = 1;
    // The kernel as the BIOS copies it.
    std::memcpy(g_psx_ram + 0x500, memory_get_bios_rom() + 0x10000, 0x1000);
    stats_before();
  }
  void TearDown() override {
    psx_bios_kernel_bodies = nullptr;
    psx_bios_kernel_body_count = 0;
    psx_bios_kernel_patch_ranges = nullptr;
    psx_bios_kernel_patch_range_count = 0;
    psx::env_cache_reset_for_tests();
    CoreFixture::TearDown();
  }
  void stats_before() { psx_kernel_bless_stats(base_); }
  uint64_t delta(int i) {
    uint64_t now[8];
    psx_kernel_bless_stats(now);
    return now[i] - base_[i];
  }
  uint64_t base_[8];
};

TEST_F(KernelBless, VerdictsAreComputedOnceAndDroppedByStores) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestralon: kernel bless: on\n");
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 1);
  EXPECT_EQ(delta(4), 1u);  // one comparison
  EXPECT_EQ(delta(3), 2u);  // two native hits

  EXPECT_EQ(psx_kernel_bless_dispatchable(0x1500), 0);  // window end: outside
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x700), 0);   // not a routine

  // A store into the patch range drops the verdict; the next dispatch
  // compares again, skips the patch and blesses again.
  ASSERT_EQ(psx_kernel_bless_dispatchable(0x800), 1);
  psx_write_word(0x80000844u, 0x12345678u);
  EXPECT_EQ(delta(5), 1u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x800), 1);
  EXPECT_GE(delta(7), 2u);

  // A store between the bodies drops nothing.
  psx_write_word(0x80000700u, 1);
  EXPECT_EQ(delta(5), 1u);

  // A patched body is refused.
  psx_write_word(0x80000610u, 0xFFFFFFFFu);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);

  // A bulk write of one byte in the window drops every verdict.
  const uint64_t before = delta(5);
  psx_kernel_bless_note_range(0x1400, 1);
  EXPECT_EQ(delta(5), before + 2);

  EXPECT_EQ(psx_kernel_patch_range_overlaps(0x84F, 1), 1);
  EXPECT_EQ(psx_kernel_patch_range_overlaps(0x850, 4), 0);
  EXPECT_EQ(psx_kernel_patch_range_ends_at(0x850), 1);
}

TEST_F(KernelBless, SwitchedOffByTheEnvironment) {
  setenv("PSX_KERNEL_BLESS", "0", 1);
  psx::env_cache_reset_for_tests();
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "kestralon: kernel bless: off (PSX_KERNEL_BLESS=0)\n");
  EXPECT_EQ(psx_kernel_bless_state(), 0);
  EXPECT_STREQ(psx_kernel_bless_off_reason(), "PSX_KERNEL_BLESS=0");
  unsetenv("PSX_KERNEL_BLESS");
}

TEST_F(KernelBless, EmptyWindowAndOversizedTables) {
  psx_bios_image.kbless_ram_hi = psx_bios_image.kbless_ram_lo;
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: kernel bless: off (image has no bless window)\n");

  uint32_t rows = 0, limit = 0;
  psx_bios_kernel_body_count = 16385;
  EXPECT_EQ(psx_kernel_bless_table_fits(&rows, &limit), 0);
  EXPECT_EQ(rows, 16385u);
  EXPECT_EQ(limit, 16384u);
  psx_kernel_bless_reset_for_boot();
  EXPECT_EXIT(psx_kernel_bless_dispatchable(0x600), ::testing::ExitedWithCode(1),
              "FATAL: kernel-bless table has 16385 rows; the runtime holds 16384");
  psx_bios_kernel_body_count = 2;
  psx_bios_image.kbless_ram_hi = 0x500 + 0x80000;
  EXPECT_EXIT(psx_kernel_bless_dispatchable(0x600), ::testing::ExitedWithCode(1),
              "FATAL: psx_bios_image kbless window \\[0x10000,\\+0x80000\\) exceeds the 524288-byte ROM");
}

// Paranoid mode compares a cached verdict's body again on every dispatch. A
// body that changed behind the store path's back (no verdict dropped) is
// found stale; the findings are all counted, the first 16 printed.
TEST_F(KernelBless, ParanoidModeCountsEveryStaleCleanBodyAndPrintsSixteen) {
  setenv("PSX_KERNEL_BLESS_PARANOID", "1", 1);
  psx::env_cache_reset_for_tests();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 17; ++i) {
    psx_kernel_bless_note_range(0x600, 1);  // a bulk write: every verdict dropped
    ASSERT_EQ(psx_kernel_bless_dispatchable(0x600), 1) << i;
    g_psx_ram[0x610] ^= 0xFF;  // bypasses the store path
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0) << i;
    g_psx_ram[0x610] ^= 0xFF;
  }
  // Back as the ROM has it, a refused verdict is found to match again (and
  // stays refused).
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x600), 0);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("PSX_KERNEL_BLESS_PARANOID");
  std::size_t printed = 0;
  for (std::size_t at = err.find("KBLESS PARANOID: "); at != std::string::npos;
       at = err.find("KBLESS PARANOID: ", at + 1))
    ++printed;
  EXPECT_EQ(printed, 16u);
  EXPECT_NE(err.find("kestralon: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch "
                     "re-compares its body)\n"),
            std::string::npos);
  EXPECT_NE(err.find("KBLESS PARANOID: key 00000600 body [00000600,00000640) is marked clean but "
                     "differs from the ROM\n"),
            std::string::npos);
  uint64_t p[5];
  psx_kernel_bless_paranoid_stats(p);
  EXPECT_EQ(p[0], 1u);
  EXPECT_EQ(p[1], 18u);         // re-comparisons: one per dispatch of a cached verdict
  EXPECT_EQ(p[2], 18u * 0x40);  // bytes re-compared
  EXPECT_EQ(p[3], 17u);         // stale clean
  EXPECT_EQ(p[4], 1u);          // stale mismatch
}

TEST(KernelPatchRanges, BodyComparisonSkipsPatchRanges) {
  uint8_t ram[64] = {};
  uint8_t rom[64] = {};
  const uint32_t ranges[] = {8, 12, 20, 24};
  uint64_t skips = 0;
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 0, 32, &skips), 0);
  EXPECT_EQ(skips, 2u);
  ram[10] = 1;  // inside a patch range
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 0, 32, nullptr), 0);
  ram[13] = 1;
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 0, 32, nullptr), 1);
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 14, 32, nullptr), 0);
  EXPECT_EQ(psx_kernel_patch_cmp(ranges, 2, ram, rom, 0, 0, 5, 5, nullptr), 0);
  EXPECT_EQ(psx_kernel_patch_overlaps(ranges, 2, 0xFFFFFFF0u, 0x100), 0);
  EXPECT_EQ(psx_kernel_patch_overlaps(ranges, 2, 0, 0), 0);
  EXPECT_EQ(psx_kernel_patch_overlaps(ranges, 2, 23, 1), 1);
}

}  // namespace

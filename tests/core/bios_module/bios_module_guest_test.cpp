// Guest programs booted through a BIOS module built from an image of
// SCPH-1001's CRC-32, whose anchors allow both shortcuts: the kernel's event
// calls give the same results at high level as through the program's own
// kernel, and the boot shell's entry is skipped with the shell's display
// state left behind.
#include <gtest/gtest.h>

#include "bios_module_fixture.h"
#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/bios_hle.h"
#include "debug/debug_test_util.h"
#include "disc/bios_validation.h"
#include "disc/disc_player.h"
#include "gpu/gpu.h"
#include "support/headless_driver.h"

using namespace bios_module_test;

namespace {

class BiosModuleGuest : public BiosModule {
 protected:
  const PsxBiosBackend* module_for(const std::string& rom_name) {
    const auto [b, err] = acquire(rom(rom_name), 1);
    EXPECT_NE(b, nullptr) << err;
    return b;
  }
  KtbRunResult run(const std::string& rom_name, const PsxBiosBackend* b, int hle, int skip) {
    KtbRunOptions opt;
    opt.rom_path = rom(rom_name);
    opt.backend = b;
    opt.bios_hle = hle;
    opt.boot_skip = skip;
    return ktb_run_rom(opt);
  }
  // The ring entries added since `from`.
  static std::vector<PsxHleRingEntry> ring_since(uint64_t from) {
    std::vector<PsxHleRingEntry> out;
    for (uint64_t s = from; s < psx_hle_ring_seq(); ++s) {
      PsxHleRingEntry e{};
      if (psx_hle_ring_entry(s, &e)) out.push_back(e);
    }
    return out;
  }
};

TEST_F(BiosModuleGuest, EventCallsPassWithAndWithoutHighLevelCalls) {
  const PsxBiosBackend* b = module_for("events.crc37157331.rom");
  ASSERT_NE(b, nullptr);

  // The program's own kernel runs every call: nothing goes through the hook.
  uint64_t from = psx_hle_ring_seq();
  KtbRunResult r = run("events.crc37157331.rom", b, 0, 0);
  EXPECT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(r.break_code, 1) << "failed check " << r.break_code;
  EXPECT_TRUE(ring_since(from).empty());
  EXPECT_EQ(psx_bios_hle_enabled(), 0);

  // At high level: the same results, and every event call handled by the hook.
  from = psx_hle_ring_seq();
  r = run("events.crc37157331.rom", b, 1, 0);
  EXPECT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(r.break_code, 1) << "failed check " << r.break_code;
  EXPECT_EQ(psx_bios_hle_enabled(), 1);
  const std::vector<PsxHleRingEntry> calls = ring_since(from);
  int handled = 0, by_bios = 0;
  uint32_t poll_repeat = 0;
  for (const PsxHleRingEntry& e : calls) {
    EXPECT_EQ(e.vec, 0xB0u);
    if (e.route == kPsxHleRouteHandled) handled += static_cast<int>(e.repeat);
    if (e.route == kPsxHleRouteBios) {
      ++by_bios;
      EXPECT_EQ(e.fn, 0x3Fu);  // the one call that is no event call
    }
    if (e.fn == 0x0B && e.v0 == 0 && e.a0 == 0xF1000000u) poll_repeat = std::max(poll_repeat, e.repeat);
  }
  EXPECT_EQ(handled, 30);  // every event call of the program
  EXPECT_EQ(by_bios, 1);
  EXPECT_EQ(poll_repeat, 12u);  // the polling loop is one entry
}

// Over the debug server: hle_dump lists the program's event calls (B0 07h
// to 0Dh) with its numbers, arguments and results in the order of its
// source (events.c, main); the polling loop's twelve identical calls (one
// call site) are one entry repeated twelve times.
TEST_F(BiosModuleGuest, HleDumpListsTheEventCallsOfTheSource) {
  const PsxBiosBackend* b = module_for("events.crc37157331.rom");
  ASSERT_NE(b, nullptr);
  dbgtest::Server::get();
  const uint64_t from = psx_hle_ring_seq();
  const KtbRunResult r = run("events.crc37157331.rom", b, 1, 0);
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  ASSERT_EQ(r.break_code, 1);
  const std::string reply = dbgtest::joined(
      dbgtest::ask_raw(R"({"cmd":"hle_dump","id":7,"tail":1,"since":)" + std::to_string(from) + "}"));
  ASSERT_EQ(dbgtest::jq(reply, ".id==7 and .ok and .truncated==0"), 0) << reply;
  const nlohmann::json dump = nlohmann::json::parse(reply);
  EXPECT_EQ(dump["start"], from);
  struct Call {
    const char* fn;
    const char* a0;
    const char* v0;
    unsigned repeat;
  };
  const Call expected[] = {
      {"0x08", "0xF0000001", "0xF1000000", 1}, {"0x08", "0xF0000001", "0xF1000001", 1},
      {"0x08", "0xF0000002", "0xF1000002", 1}, {"0x08", "0xF0000002", "0xF1000003", 1},
      {"0x08", "0xF0000003", "0xFFFFFFFF", 1}, {"0x07", "0xF0000001", "0x00000000", 1},
      {"0x0C", "0xF1000000", "0x00000001", 1}, {"0x0C", "0xF1000001", "0x00000001", 1},
      {"0x07", "0xF0000001", "0x00000000", 1}, {"0x0B", "0xF1000000", "0x00000001", 1},
      {"0x0B", "0xF1000000", "0x00000000", 12}, {"0x0C", "0xF1000002", "0x00000001", 1},
      {"0x0C", "0xF1000003", "0x00000001", 1}, {"0x07", "0xF0000002", "0x00000000", 1},
      {"0x0D", "0xF1000002", "0x00000001", 1}, {"0x07", "0xF0000002", "0x00000000", 1},
      {"0x09", "0xF1000001", "0x00000001", 1}, {"0x0C", "0xF1000001", "0x00000001", 1},
      {"0x08", "0xF0000004", "0xF1000001", 1}, {"0x3F", "0x00000000", "0x00000000", 1}};
  const auto& entries = dump["entries"];
  ASSERT_EQ(entries.size(), std::size(expected)) << reply;
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(entries[i].dump());
    EXPECT_EQ(entries[i]["vec"], "0xB0");
    EXPECT_EQ(entries[i]["fn"], expected[i].fn);
    EXPECT_EQ(entries[i]["a0"], expected[i].a0);
    EXPECT_EQ(entries[i]["v0"], expected[i].v0);
    EXPECT_EQ(entries[i]["repeat"], expected[i].repeat);
    EXPECT_EQ(entries[i]["route"].get<int>(),
              static_cast<int>(i + 1 < std::size(expected) ? kPsxHleRouteHandled : kPsxHleRouteBios));
  }
}

TEST_F(BiosModuleGuest, TheShellSkipLeavesTheShellsDisplay) {
  const PsxBiosBackend* b = module_for("shell_skip.crc37157331.rom");
  ASSERT_NE(b, nullptr);
  const uint64_t from = psx_hle_ring_seq();
  const KtbRunResult r = run("shell_skip.crc37157331.rom", b, 0, 1);
  ASSERT_EQ(r.outcome, KtbOutcome::kBreak) << r.reason;
  EXPECT_EQ(r.break_code, 1);
  int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
  EXPECT_EQ(x1, 0x260);
  EXPECT_EQ(x2, 0xC60);
  EXPECT_EQ(y1, 0x10);
  EXPECT_EQ(y2, 0xFF);
  EXPECT_EQ(gpu_display_is_interlaced(), 1);
  EXPECT_EQ(gpu_video_standard_is_pal(), 0);
  const std::vector<PsxHleRingEntry> calls = ring_since(from);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].vec, 0x00030000u);
  EXPECT_EQ(calls[0].route, kPsxHleRouteShellSkip);
}

// ---- The launch check builds the module -----------------------------------------------

std::vector<std::pair<std::string, std::string>> s_messages;
std::vector<std::pair<std::string, std::string>> s_infos;

class BiosLaunch : public BiosModule {
 protected:
  void SetUp() override {
    BiosModule::SetUp();
    s_messages.clear();
    s_infos.clear();
    // Player messages are warnings; the notice before a build is an
    // information box (the run has a visible window here).
    static const DiscPlayerLink link{
        [](const char* t, const char* x) { s_messages.emplace_back(t, x); },
        [](const char*, const char*) {},
        [](int information, const char* t, const char* x) {
          (information ? s_infos : s_messages).emplace_back(t, x);
        },
        [] { return 0; },
        [] { return 0; },
        [] { return 0; }};
    disc_set_player_link(&link);
    s_bios_exe_dir = base();
  }
  void TearDown() override {
    disc_set_player_link(nullptr);
    s_bios_exe_dir.clear();
    BiosModule::TearDown();
  }
};

TEST_F(BiosLaunch, AKnownImageIsPreparedOnceAndMadeActive) {
  const std::string bios = rom("selftest.crc37157331.rom");
  EXPECT_EQ(bios_accepted_images(),
            "SCPH-1001 (512 KB, built on first use), SCPH-5500 (512 KB, built on first use), SCPH-5501 (512 KB, "
            "built on first use), SCPH-5552 (512 KB, built on first use)");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(validate_bios_for_launch(bios));
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(psx_bios_image.image_id, "SCPH-1001");
  ASSERT_EQ(s_infos.size(), 1u);
  EXPECT_EQ(s_infos[0].first, "Preparing your BIOS");
  EXPECT_EQ(s_infos[0].second,
            "SCPH-1001 is not part of this build, so it will be compiled from your own image now. This happens "
            "once and can take a minute; the game starts when it finishes.");
  EXPECT_TRUE(s_messages.empty());
  // Now registered: the accepted list names it once, as a registered image.
  EXPECT_EQ(bios_accepted_images(),
            "SCPH-1001 (512 KB), SCPH-5500 (512 KB, built on first use), SCPH-5501 (512 KB, built on first use), "
            "SCPH-5552 (512 KB, built on first use)");

  // The next start finds it cached: no notice.
  psx_bios_registry_reset_for_tests();
  kestralon_test_bios_install();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(validate_bios_for_launch(bios));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(s_infos.size(), 1u);
}

TEST_F(BiosLaunch, AFailedBuildIsNotPreparedAndTheSetupHostSaysWhy) {
  // No toolchain: a known image is a mismatch, as any other unknown image.
  fs::remove(base_.path() / "overlay_toolchain");
  const std::string bios = rom("selftest.crc37157331.rom");
  EXPECT_FALSE(validate_bios_for_launch(bios));
  ASSERT_EQ(s_messages.size(), 1u);
  EXPECT_EQ(s_messages[0].first, "BIOS Mismatch");
  EXPECT_NE(s_messages[0].second.find("(524288 bytes, CRC32 37157331)"), std::string::npos);
  EXPECT_TRUE(s_infos.empty());

  // A builder that fails: "BIOS Not Prepared" with its message.
  host_test::TempDir tc;
  for (const char* name : {"python", "tcc", "compiler.txt", "kestralon-bios"})
    fs::create_symlink(fs::path(kToolchain) / name, tc.path() / name);
  write_file(tc / "bios_module_build.py", "import sys\nsys.exit(3)\n");
  fs::create_symlink(tc.path(), base_.path() / "overlay_toolchain");
  s_messages.clear();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(validate_bios_for_launch(bios));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(s_messages.size(), 1u);
  EXPECT_EQ(s_messages[0].first, "BIOS Not Prepared");
  EXPECT_EQ(s_messages[0].second,
            "Could not build a backend for this BIOS: bios_module_build.py exited 3 (see log above)\n\nSee the log "
            "beside the executable. Clear the BIOS field to play on the bundled Open BIOS.");
  EXPECT_EQ(s_infos.size(), 1u);

  // The first-run setup host (no bundled back end) builds nothing and says so.
  psx_bios_registry_reset_for_tests();
  s_messages.clear();
  s_infos.clear();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(validate_bios_for_launch(bios));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(s_messages.size(), 1u);
  EXPECT_EQ(s_messages[0].first, "BIOS Not Prepared");
  EXPECT_EQ(s_messages[0].second.rfind("Could not build a backend for this BIOS: no bundled backend (setup host)\n", 0),
            0u);
  EXPECT_TRUE(s_infos.empty());
}

}  // namespace

// Tier holds, the load freeze and the witness that nothing changed during a
// hold.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/env_switch.h"
#include "debug/debug_server.h"
#include "exec/overlay_loader_internal.h"
#include "exec/overlay_tier.h"
#include "overlay_test_support.h"

namespace exec_test {
namespace {

constexpr uint32_t kReplay = kOverlayTierHolderReplay;
constexpr uint32_t kNetplay = kOverlayTierHolderNetplay;

// Reads the witness as a struct or as JSON. Both helpers return a copy of the moment, so a test
// must call them again after each step it wants to observe.
class OverlayTier : public OverlayFixture {
 protected:
  void TearDown() override {
    // The measurement id is read through the cached environment, so both the variable and the
    // cache are cleared to keep it out of later tests.
    unsetenv("PSX_TIER_WITNESS_ID");
    psx::env_cache_reset_for_tests();
    OverlayFixture::TearDown();
  }
  static OverlayTierWitness witness() {
    OverlayTierWitness w{};
    overlay_loader_tier_witness(&w);
    return w;
  }
  static std::string witness_json() {
    char buf[4096];
    const int n = overlay_loader_tier_witness_json(buf, sizeof buf);
    // The return value is the length of the text; zero or less becomes an empty string.
    return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
};

// A hold forces native execution to 0 and remembers what it was. With 0 before, the release must
// leave 0 and not simply switch it on.
TEST_F(OverlayTier, TheLastReleaseRestoresWhatNativeExecutionWas) {
  struct Case {
    int native_before;
  };
  for (const Case c : {Case{0}, Case{1}}) {
    // Drops the holders and the remembered state of the previous case.
    overlay_tier_reset_for_tests();
    overlay_loader_set_native_exec(c.native_before);
    ASSERT_EQ(overlay_loader_tier_hold(kReplay), 1);
    EXPECT_EQ(overlay_loader_get_native_exec(), 0);
    overlay_loader_tier_release(kReplay);
    EXPECT_EQ(overlay_loader_get_native_exec(), c.native_before);
  }
}

// Holds are counted per holder, here one for replay and two for netplay. Together they form one
// interval, which runs from the first hold to the last release.
TEST_F(OverlayTier, HoldersNestAndEachReleasesOnlyItsOwn) {
  ASSERT_EQ(overlay_loader_tier_hold(kReplay), 1);
  ASSERT_EQ(overlay_loader_tier_hold(kNetplay), 1);
  ASSERT_EQ(overlay_loader_tier_hold(kNetplay), 1);
  EXPECT_EQ(overlay_loader_tier_hold(2), 0) << "no such holder";
  EXPECT_EQ(witness().intervals, 1u);
  overlay_loader_tier_release(kReplay);
  // A release of a holder that holds nothing changes nothing.
  overlay_loader_tier_release(kReplay);
  OverlayTierWitness w = witness();
  EXPECT_EQ(w.holders_replay, 0u);
  EXPECT_EQ(w.holders_netplay, 2u);
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  EXPECT_EQ(overlay_loader_load_frozen(), 1);
  overlay_loader_tier_release(kNetplay);
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  overlay_loader_tier_release(kNetplay);
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  EXPECT_EQ(overlay_loader_load_frozen(), 0);
  w = witness();
  EXPECT_EQ(w.intervals, 1u);
  EXPECT_EQ(w.violations, 0u);
}

TEST_F(OverlayTier, DuringAHoldNothingRunsNativelyOrIsAdmitted) {
  // Loaded before the hold, since admission is refused once it begins.
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  ASSERT_EQ(overlay_loader_tier_hold(kNetplay), 1);
  // Taken as a baseline, so that the check below counts just the dispatch made under the hold.
  const uint64_t native_off = misses(ovl::kMissNativeOff);
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 0);
  EXPECT_EQ(misses(ovl::kMissNativeOff), native_off + 1);
  OverlayTierWitness w = witness();
  EXPECT_EQ(w.dispatch_checks, 1u);
  EXPECT_EQ(w.blocked_dispatches, 1u);
  EXPECT_EQ(w.violations, 0u);
  // A library, and turning native execution back on, are refused.
  EXPECT_EQ(load_fixture("tcc", leaf(kTierEntry), "tcc"), 0);
  overlay_loader_set_native_exec(1);
  EXPECT_EQ(overlay_loader_get_native_exec(), 0);
  overlay_loader_set_native_exec(0);  // already off: not counted
  overlay_loader_set_load_freeze(0);  // lifting the freeze during a hold is counted
  w = witness();
  EXPECT_EQ(w.admission_checks, 1u);
  EXPECT_EQ(w.blocked_admissions, 1u);
  // The two are the attempt to switch native execution on and the attempt to lift the freeze.
  EXPECT_EQ(w.blocked_flag_changes, 2u);
  // Still the one candidate and one library from before the hold; the refused tcc library added
  // neither.
  EXPECT_EQ(w.candidates, 1u);
  EXPECT_EQ(w.dlls, 1u);
  EXPECT_EQ(w.load_frozen, 1u);
  EXPECT_EQ(w.violations, 0u);
  overlay_loader_tier_release(kNetplay);
  // The candidate survived the hold and runs again without being reloaded.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 1);
}

TEST_F(OverlayTier, AViolationIsRecordedWhereItWasFirstSeen) {
  ASSERT_EQ(load_fixture("gcc", sum3()), 1);
  s_frame_count = 40;
  ASSERT_EQ(overlay_loader_tier_hold(kReplay), 1);
  // Something switched native execution on behind the hold's back.
  ovl::s_native_exec = 1;
  // The hold began at frame 40. Moving to 41 before the dispatch tells the frame of the violation
  // apart from the frame of the beginning.
  s_frame_count = 41;
  // Still refused although the flag is on: the hold itself blocks the dispatch, and the changed
  // flag is recorded as a violation.
  EXPECT_EQ(overlay_loader_dispatch(&cpu, kSum3), 0);
  const OverlayTierWitness w = witness();
  EXPECT_EQ(w.violations, kTierViolationNativeOn);
  EXPECT_EQ(w.first_violation_frame, 41u);
  EXPECT_EQ(w.first_violation_pc, kSum3 & 0x1FFFFFFFu);
  EXPECT_EQ(w.begin.frame, 40u);
  overlay_loader_tier_release(kReplay);
  // The frame count is a global, so it is put back for the tests that follow.
  s_frame_count = 0;
}

TEST_F(OverlayTier, TheLoadFreezeStopsAdmissionOnly) {
  overlay_loader_set_load_freeze(1);
  EXPECT_EQ(overlay_loader_load_frozen(), 1);
  // Unlike a hold, the freeze leaves native execution on.
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  EXPECT_EQ(witness().load_frozen, 1u);
  overlay_loader_set_load_freeze(0);
  EXPECT_EQ(overlay_loader_load_frozen(), 0);
  EXPECT_EQ(witness().blocked_flag_changes, 0u) << "no hold: nothing to count";
}

TEST_F(OverlayTier, TheWitnessIsOneJsonObjectWithAMeasurementIdOfSafeCharacters) {
  struct Case {
    const char* id;  // null: unset
    const char* measurement;
  };
  // Made of a character that is accepted in the "run-1.a:b_c" case, so its length is what empties
  // the measurement.
  const std::string long_id(97, 'a');
  // An id that is not accepted gives an empty measurement, not an error, and the rest of the
  // object is still written.
  const Case cases[] = {{nullptr, ""},
                        {"run/1", ""},
                        {"run-1.a:b_c", "run-1.a:b_c"},
                        {long_id.c_str(), ""},
                        {"quote\"", ""}};
  // Held throughout the loop, which is why the last field read back is 1.
  ASSERT_EQ(overlay_loader_tier_hold(kReplay), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id ? c.id : "(unset)");
    if (c.id)
      setenv("PSX_TIER_WITNESS_ID", c.id, 1);
    else
      unsetenv("PSX_TIER_WITNESS_ID");
    psx::env_cache_reset_for_tests();
    const std::string json = witness_json();
    ASSERT_FALSE(json.empty());
    test_files::TempDir dir("witness");
    const std::filesystem::path file = dir.path() / "w.json";
    test_files::write_file(file, json);
    // jq parses it and reads the fields back.
    const std::string cmd = "jq -r '.schema + \"|\" + .measurement + \"|\" + (.holders.replay|tostring)' '" +
                            file.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512] = {};
    // The result is kept and checked after pclose(), so that a parse error in jq is reported
    // first, together with the JSON.
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ASSERT_EQ(pclose(p), 0) << json;
    ASSERT_TRUE(got);
    // For the third case the whole line is "overlay-tier-witness-v1|run-1.a:b_c|1" and a newline.
    EXPECT_EQ(std::string(line), std::string("overlay-tier-witness-v1|") + c.measurement + "|1\n");
  }
  overlay_loader_tier_release(kReplay);
  char small[16];
  // Text that does not fit is not cut short: the result is 0 and the buffer holds an empty string.
  EXPECT_EQ(overlay_loader_tier_witness_json(small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(overlay_loader_tier_witness_json(nullptr, 100), 0);
}

}  // namespace
}  // namespace exec_test

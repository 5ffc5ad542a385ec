// Tool-assisted state sets: a snapshot, the cards and a manifest at the
// chosen returns, deferred to an instruction boundary the interpreter can
// resume from, never over an existing manifest; and the configuration
// digest over the machine-relevant PSX_ variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/env_switch.h"
#include "core/memory.h"
#include "exec/dirty_ram_interp.h"
#include "input/memcard.h"
#include "state/input_route.h"
#include "state/input_route_v3.h"
#include "state/source_stateio.h"
#include "state/state_test_util.h"
#include "test_files.h"

using namespace state_test;

namespace {

// Returns what a shell command prints, without its trailing newlines, or nothing if it can't
// start. The digests come from sha256sum this way, so the code under test isn't checked against
// its own hashing.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The quoted EOF keeps the shell from expanding anything inside the JSON. With -r, jq prints
// strings without quotes, so numbers and strings are compared alike as text.
std::string member(const std::string& json, const std::string& key) {
  return run("jq -r ." + key + " <<'EOF'\n" + json + "\nEOF");
}

class TasStateio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { boot("selftest.rom", 0); }
  void SetUp() override {
    tas_stateio_reset_for_tests();
    test_files::write_file(dir_ / "route.psxrti", "route bytes");
    setenv("PSX_INPUT_ROUTE_FILE", (dir_ / "route.psxrti").c_str(), 1);
    // Has to follow the setenv above: an answer cached by an earlier test would hide this test's
    // route file.
    psx::env_cache_reset_for_tests();
    const std::string card1 = (dir_ / "card1.mcd").string();
    // Only the first slot has a card. The manifest therefore gives a digest for card 1 and "none"
    // for card 2.
    const MemcardSlotPaths binds{{{card1.c_str(), 1}, {nullptr, 0}}};
    memcard_init_slots(dir_.path().c_str(), &binds);
    // Gives the interpreter an instruction to resume from. Without it a listed return is put off,
    // as the deferral test shows.
    dirty_ram_checkpoint_enter(0x80010000u, 0, 0, 0);
  }
  void TearDown() override {
    dirty_ram_checkpoint_leave();
    for (const char* v : {"PSX_TAS_SAVE_STATE_AT", "PSX_TAS_SAVE_STATE_PATH", "PSX_INPUT_ROUTE_CAPTURE_DIR",
                          "PSX_INPUT_ROUTE_FILE", "PSX_TEST_KNOB"})
      unsetenv(v);
    psx::env_cache_reset_for_tests();
  }
  std::string save(uint32_t n) {
    testing::internal::CaptureStdout();
    // The cycle is derived from the return, so return 100 must appear with cycle 1100 in the log
    // and the manifest.
    tas_stateio_save(ktb_cpu(), n, 1000u + n);
    return testing::internal::GetCapturedStdout();
  }
  test_files::TempDir dir_{"tas"};
};

TEST_F(TasStateio, SavesAtTheListedReturnsOnlyWithAManifestThatBindsThem) {
  setenv("PSX_TAS_SAVE_STATE_AT", "100,250", 1);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir_.path().c_str(), 1);
  // 99 and 101 are the neighbours of a listed return. 101 stays silent although 100 has not been
  // served yet, so a return has to match the list exactly unless a capture was deferred.
  for (uint32_t n : {1u, 99u, 101u}) EXPECT_EQ(save(n), "") << n;
  const std::string out = save(100);
  const std::string state = (dir_ / "tas-state-000100.pst").string();
  EXPECT_NE(out.find("[tas-stateio] saved return 100 cycle 1100 RAM "), std::string::npos) << out;
  EXPECT_NE(out.find(" -> " + state + "\n"), std::string::npos) << out;
  const std::string json = test_files::read_file(state + ".json");
  EXPECT_EQ(member(json, "schema"), "psx-tas-stateio-v3");
  EXPECT_EQ(member(json, "frame"), "100");
  EXPECT_EQ(member(json, "requested_frame"), "100");
  EXPECT_EQ(member(json, "cycle"), "1100");
  EXPECT_EQ(member(json, "state_sha256"), run("sha256sum " + state + " | cut -c1-64"));
  EXPECT_EQ(member(json, "state_bytes"), std::to_string(std::filesystem::file_size(state)));
  EXPECT_EQ(member(json, "route_sha256"), run("sha256sum " + (dir_ / "route.psxrti").string() + " | cut -c1-64"));
  // The process is named by its number because /proc/self would be sha256sum itself inside the
  // command.
  EXPECT_EQ(member(json, "exe_sha256"), run("sha256sum /proc/" + std::to_string(getpid()) + "/exe | cut -c1-64"));
  EXPECT_EQ(member(json, "card1_sha256"), run("sha256sum " + state + ".card1.mcd | cut -c1-64"));
  EXPECT_EQ(member(json, "card2_sha256"), "none");
  EXPECT_EQ(member(json, "input_observer_sha256"), "none");
  EXPECT_EQ(member(json, "compatibility"), "psx-tas-v16-memory-control");
  // The RAM digest is the standard FNV-1a 64 over the first 2 MiB.
  char ram[17];
  std::snprintf(ram, sizeof ram, "%016llX",
                static_cast<unsigned long long>(input_route_fnv1a64(memory_get_ram_ptr(), 2097152)));
  EXPECT_EQ(member(json, "ram_digest"), ram);
  // One member per line, indented by two spaces.
  EXPECT_EQ(json.rfind("{\n  \"schema\": \"psx-tas-stateio-v3\",\n  \"frame\": 100,\n", 0), 0u) << json;
  // The list is not finished after its first entry, and the return number in the file name keeps
  // the two sets apart.
  EXPECT_NE(save(250), "");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "tas-state-000250.pst.json"));
}

TEST_F(TasStateio, TheSameFixedPathTwiceFailsAtTheManifest) {
  setenv("PSX_TAS_SAVE_STATE_AT", "100,250", 1);
  setenv("PSX_TAS_SAVE_STATE_PATH", (dir_ / "fixed.pst").c_str(), 1);
  EXPECT_NE(save(100).find("[tas-stateio] saved return 100"), std::string::npos);
  const std::string manifest = test_files::read_file(dir_ / "fixed.pst.json");
  // Both returns lead to the same file name. The first manifest is kept byte for byte, so it goes
  // on describing the set of return 100.
  EXPECT_EQ(save(250), "[tas-stateio] save manifest failed at return 250\n");
  EXPECT_EQ(test_files::read_file(dir_ / "fixed.pst.json"), manifest);
  unsetenv("PSX_TAS_SAVE_STATE_PATH");
  // Neither a fixed path nor a capture directory is set now. Return 100 was saved before and is
  // still tried again, so serving an entry doesn't use it up.
  EXPECT_EQ(save(100), "[tas-stateio] save refused: no state path or capture dir at return 100\n");
}

TEST_F(TasStateio, AReturnWithoutAContinuationDefersToTheNextOne) {
  setenv("PSX_TAS_SAVE_STATE_AT", "100", 1);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir_.path().c_str(), 1);
  // Undoes the entry made in SetUp, so return 100 arrives with nothing to resume from.
  dirty_ram_checkpoint_leave();
  EXPECT_EQ(save(100),
            "[tas-stateio] return 100 has no represented instruction continuation; capture deferred to the next "
            "return\n");
  dirty_ram_checkpoint_enter(0x80010000u, 0, 0, 0);
  // 103 is not in the list. It is saved because the request of return 100 is still open, and the
  // manifest keeps both numbers: the frame it was taken at and the one asked for.
  EXPECT_NE(save(103).find("[tas-stateio] saved return 103"), std::string::npos);
  const std::string json = test_files::read_file(dir_ / "tas-state-000103.pst.json");
  EXPECT_EQ(member(json, "frame"), "103");
  EXPECT_EQ(member(json, "requested_frame"), "100");
}

TEST_F(TasStateio, TheConfigurationDigestFollowsOnlyMachineRelevantVariables) {
  char base[65], other[65];
  ASSERT_TRUE(source_stateio_config_digest_hex(base));
  // These two say where output goes, not how the machine runs. If they counted, the same run saved
  // to another folder would get another digest.
  setenv("PSX_TAS_SAVE_STATE_PATH", "/somewhere/else.pst", 1);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", "/elsewhere", 1);
  ASSERT_TRUE(source_stateio_config_digest_hex(other));
  EXPECT_STREQ(other, base);
  setenv("PSX_TEST_KNOB", "1", 1);
  ASSERT_TRUE(source_stateio_config_digest_hex(other));
  EXPECT_STRNE(other, base);
  int kind = -1;
  // The digest is checked against the environment as it is now: with PSX_TEST_KNOB set, the new
  // one is accepted as kind 0 and the one from before is refused.
  EXPECT_EQ(source_stateio_config_digest_accepts(other, &kind), 1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(source_stateio_config_digest_accepts(base, &kind), 0);
  unsetenv("PSX_TEST_KNOB");

  // A clock tape moved elsewhere: the current digest binds its contents, the
  // legacy digest its path.
  test_files::write_file(dir_ / "a" / "tape.bin", "clock");
  test_files::write_file(dir_ / "b" / "tape.bin", "clock");
  char current_a[65], legacy_a[65], current_b[65], legacy_b[65];
  setenv("PSX_CD_SOURCE_CLOCK_TAPE", (dir_ / "a" / "tape.bin").c_str(), 1);
  source_stateio_config_digest_hex(current_a);
  ASSERT_TRUE(source_stateio_config_digest_legacy_hex(legacy_a));
  setenv("PSX_CD_SOURCE_CLOCK_TAPE", (dir_ / "b" / "tape.bin").c_str(), 1);
  source_stateio_config_digest_hex(current_b);
  ASSERT_TRUE(source_stateio_config_digest_legacy_hex(legacy_b));
  unsetenv("PSX_CD_SOURCE_CLOCK_TAPE");
  EXPECT_STREQ(current_a, current_b);
  EXPECT_STRNE(legacy_a, legacy_b);
  char binding[128];
  ASSERT_TRUE(source_stateio_content_binding((dir_ / "a" / "tape.bin").c_str(), binding, sizeof binding));
  // "content:", 64 hex digits and the size in bytes, 5 for "clock", make 74 characters. They fit
  // in 128 bytes but not in the 20 offered next, where the call fails instead of cutting the
  // binding short.
  EXPECT_EQ(std::string(binding),
            "content:" + run("sha256sum " + (dir_ / "a" / "tape.bin").string() + " | cut -c1-64") + ":5");
  EXPECT_FALSE(source_stateio_content_binding((dir_ / "a" / "tape.bin").c_str(), binding, 20));
  // Without the key-off resume switches there is no key-off form.
  EXPECT_FALSE(source_stateio_config_digest_spu_keyoff_legacy_hex(other, 0));
  char file[65];
  // A folder has no contents to hash. The result is emptied as well, so a caller can't pick up an
  // old digest.
  EXPECT_FALSE(source_stateio_file_sha256(dir_.path().c_str(), file));
  EXPECT_STREQ(file, "");
}

}  // namespace

// With an observed route the state set keeps the observer's checkpoint
// beside the snapshot, and the manifest binds its digest.
TEST_F(TasStateio, AnObservedRouteAddsTheObserverCheckpoint) {
  const auto capture = dir_ / "capture";
  std::filesystem::create_directories(capture);
  setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
  setenv("PSX_TAS_SAVE_STATE_AT", "7", 1);
  // A capture directory is set too, but the fixed path wins: the manifest and the observer's file
  // are found beside obs.pst.
  setenv("PSX_TAS_SAVE_STATE_PATH", (dir_ / "obs.pst").c_str(), 1);
  ASSERT_EQ(input_route_observer_init(10), 1);
  input_route_observer_input(0xFFBF);  // a delivery waiting for its check
  EXPECT_NE(save(7).find("[tas-stateio] saved return 7"), std::string::npos);
  const std::string json = test_files::read_file(dir_ / "obs.pst.json");
  const std::string observer = (dir_ / "obs.pst.input-observer").string();
  EXPECT_EQ(member(json, "input_observer_sha256"), run("sha256sum " + observer + " | cut -c1-64"));
  // The size is fixed for this observer: 8 + 28 + 560 = 596 bytes.
  EXPECT_EQ(std::filesystem::file_size(observer), 8u + 28u + 5u * 112u);
  // TearDown doesn't reset the observer. Left running, it would add a checkpoint to later sets,
  // and the first test expects "none".
  input_route_observer_reset_for_tests();
}

// The replay session against a host of the tests' own: recordings from an
// anchor and from power-on, playback with its digest checks, end checks and
// verdict, the player taking over, and the messages on the way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include <cstdio>
#include <memory>
#include <string>

#include "fake_replay_host.h"
#include "state/replay_session.h"
#include "support/killed_writer.h"
#include "support/test_files.h"

namespace {

const uint8_t kNeutral[4] = {0x80, 0x80, 0x80, 0x80};

struct Frame {
  int result;
  uint16_t buttons;
  uint8_t sticks[4];
};

Frame boundary(uint16_t buttons = 0xFFFF, const uint8_t* sticks = kNeutral) {
  Frame f{};
  f.result = replay_session_boundary(buttons, sticks, &f.buttons, f.sticks);
  return f;
}

class ReplaySession : public ::testing::Test {
 protected:
  void SetUp() override {
    replay_session_shutdown();
    g_fake_host.reset();
    g_fake_host.slot_folder = (dir_ / "slots").string();
    g_fake_host.export_dir = (dir_ / "exports").string();
    std::filesystem::create_directories(g_fake_host.slot_folder);
    replay_session_set_verdict_path(nullptr);
  }
  void TearDown() override { replay_session_shutdown(); }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  // Records `frames` frames from power-on into `file` (each frame's input
  // from `input`), stops and finishes; true when the file was saved.
  template <typename Input>
  bool record(const std::string& file, uint32_t frames, Input input) {
    if (!replay_session_record_power_on(file.c_str())) return false;
    for (uint32_t f = 0; f < frames; ++f) {
      uint16_t buttons = 0xFFFF;
      uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
      input(f, &buttons, sticks);
      if (boundary(buttons, sticks).result != 1) return false;
    }
    replay_session_toggle_record();
    boundary();
    return replay_session_state() == kReplayIdle && access(file.c_str(), F_OK) == 0;
  }
  bool record_idle(const std::string& file, uint32_t frames) {
    return record(file, frames, [](uint32_t, uint16_t*, uint8_t*) {});
  }

  test_files::TempDir dir_{"replay"};
};

TEST_F(ReplaySession, APowerOnRecordingPlaysBackInSyncWithTheSticksRestored) {
  const std::string file = path("sticks.psxrpl");
  ASSERT_TRUE(record(file, 90, [](uint32_t f, uint16_t* b, uint8_t* s) {
    *b = f < 45 ? 0xFFFF : 0xFFEF;
    s[0] = 0x10, s[1] = 0x20, s[2] = 0x30, s[3] = 0x40;
  }));
  EXPECT_TRUE(g_fake_host.showed("Recording replay from power-on"));
  EXPECT_TRUE(g_fake_host.showed("Replay saved: sticks"));

  const std::string verdict = path("v.json");
  replay_session_set_verdict_path(verdict.c_str());
  ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
  EXPECT_TRUE(g_fake_host.cards_installed);
  EXPECT_EQ(g_fake_host.applied_settings, "cd_speed=2\n");
  EXPECT_TRUE(g_fake_host.showed("Replay playing"));
  EXPECT_TRUE(replay_session_owns_p1());
  for (uint32_t f = 0; f < 90; ++f) {
    const Frame out = boundary();
    ASSERT_EQ(out.result, 1) << f;
    EXPECT_EQ(out.buttons, f < 45 ? 0xFFFF : 0xFFEF) << f;
    EXPECT_EQ(out.sticks[0], 0x10);
    EXPECT_EQ(out.sticks[1], 0x20);
    EXPECT_EQ(out.sticks[2], 0x30);
    EXPECT_EQ(out.sticks[3], 0x40);
  }
  EXPECT_EQ(boundary().result, 0);  // the end
  EXPECT_EQ(replay_session_state(), kReplayIdle);
  EXPECT_EQ(replay_session_last_result(), kReplayInSync);
  EXPECT_EQ(replay_session_digests_checked(), 2u);  // frames 0 and 60
  EXPECT_TRUE(g_fake_host.showed("Replay finished (in sync)"));
  EXPECT_EQ(g_fake_host.restores, 1);
  EXPECT_EQ(g_fake_host.card_restores, 1);
  const std::string json = test_files::read_file(verdict);
  EXPECT_NE(json.find("\"schema\": \"kestralon-replay-verdict/1\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"result\": \"in_sync\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"first_divergence_frame\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"end_cycle\": 1000"), std::string::npos) << json;
  EXPECT_NE(json.find("\"power_on\": true"), std::string::npos) << json;
}

// A verdict that cannot be written (its folder is missing) is told; the
// refusal itself goes on as before.
TEST_F(ReplaySession, AVerdictThatCannotBeWrittenIsTold) {
  const std::string verdict = path("missing/v.json");
  replay_session_set_verdict_path(verdict.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay_session_play_file(path("none.psxrpl").c_str()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("replay: Replay not played: cannot open the file\n"), std::string::npos) << err;
  EXPECT_NE(err.find("replay: verdict not written to " + verdict + ": "), std::string::npos) << err;
  EXPECT_EQ(replay_session_last_result(), kReplayFailed);
  // With its folder there, the same refusal writes it and says nothing more.
  std::filesystem::create_directories(path("missing"));
  testing::internal::CaptureStderr();
  replay_session_play_file(path("none.psxrpl").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("verdict not written"), std::string::npos);
  EXPECT_NE(test_files::read_file(verdict).find("\"result\": \"failed\""), std::string::npos);
}

TEST_F(ReplaySession, DigestsAreTakenEverySixtyFrames) {
  // 59 frames carry the digest of frame 0 only; 61 frames those of 0 and 60.
  for (auto [frames, digests] : {std::pair{59u, 1}, {61u, 2}}) {
    g_fake_host.digest_calls = 0;
    const std::string file = path(("d" + std::to_string(frames) + ".psxrpl").c_str());
    ASSERT_TRUE(record_idle(file, frames));
    EXPECT_EQ(g_fake_host.digest_calls, digests) << frames;
  }
}

TEST_F(ReplaySession, ADivergenceIsLocatedAndOnlyAnAvDifferenceStaysInSync) {
  const std::string file = path("d.psxrpl");
  ASSERT_TRUE(record_idle(file, 130));
  const std::string verdict = path("v.json");
  replay_session_set_verdict_path(verdict.c_str());

  // Only the picture digest differs: still in sync when RAM and cycles match.
  g_fake_host.av ^= 1;
  ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
  while (boundary().result == 1) {
  }
  EXPECT_EQ(replay_session_last_result(), kReplayInSync);
  uint32_t frame = 0, parts = 0;
  EXPECT_TRUE(replay_session_first_divergence(&frame, &parts));
  EXPECT_EQ(parts, 2u);

  // The core differs from frame 60 on: out of sync, located at 60.
  g_fake_host.av ^= 1;
  ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
  for (int f = 0; f < 60; ++f) boundary();
  g_fake_host.core ^= 1;
  g_fake_host.cycle += 5;
  while (boundary().result == 1) {
  }
  EXPECT_EQ(replay_session_last_result(), kReplayDiverged);
  ASSERT_TRUE(replay_session_first_divergence(&frame, &parts));
  EXPECT_EQ(frame, 60u);
  EXPECT_EQ(parts, 1u);
  EXPECT_TRUE(g_fake_host.showed("Replay finished (out of sync: 0 RAM pages, cycle +5)"));
  const std::string json = test_files::read_file(verdict);
  EXPECT_NE(json.find("\"result\": \"diverged\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"divergence_parts\": \"core\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"first_divergence_frame\": 60"), std::string::npos) << json;
}

TEST_F(ReplaySession, ThePlayerTakesOverOnlyAfterLettingGo) {
  const std::string file = path("t.psxrpl");
  ASSERT_TRUE(record_idle(file, 100));
  ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
  // A button held when playback starts does not stop it.
  EXPECT_EQ(boundary(0xFFBF).result, 1);
  EXPECT_EQ(boundary(0xFFBF).result, 1);
  // Everything released: armed; a stick within 48 of the centre is still
  // released.
  const uint8_t near[4] = {176, 80, 128, 128};
  EXPECT_EQ(boundary(0xFFFF, near).result, 1);
  const uint8_t far[4] = {177, 128, 128, 128};
  EXPECT_EQ(boundary(0xFFFF, far).result, 0);
  EXPECT_EQ(replay_session_last_result(), kReplayStoppedByInput);
  EXPECT_TRUE(g_fake_host.showed("Playback stopped: you have control"));
  EXPECT_EQ(g_fake_host.restores, 1);
}

TEST_F(ReplaySession, RecordingRefusalsAndEnds) {
  // From power-on only at boot.
  g_fake_host.at_power_on = false;
  EXPECT_EQ(replay_session_record_power_on(path("a.psxrpl").c_str()), 0);
  EXPECT_TRUE(g_fake_host.showed("Replay not recorded: a replay from power-on must start at boot"));
  g_fake_host.at_power_on = true;

  // A shutdown after one recorded frame has nothing to save (the file's
  // frame count is the last boundary's).
  const std::string one = path("one.psxrpl");
  ASSERT_EQ(replay_session_record_power_on(one.c_str()), 1);
  ASSERT_EQ(boundary().result, 1);
  replay_session_shutdown();
  EXPECT_TRUE(g_fake_host.showed("Replay not saved: frame count"));
  EXPECT_NE(access(one.c_str(), F_OK), 0);

  // A stop after one recorded frame saves a replay of one frame.
  ASSERT_TRUE(record_idle(one, 1));

  // An existing target is refused without a word; the file is untouched.
  const std::string before = test_files::read_file(one);
  g_fake_host.osd.clear();
  EXPECT_EQ(replay_session_record_to(one.c_str()), 0);
  EXPECT_TRUE(g_fake_host.osd.empty());
  EXPECT_EQ(test_files::read_file(one), before);

  // The writer itself refuses to write over an existing file.
  ASSERT_EQ(replay_session_record_power_on(path("w.psxrpl").c_str()), 1);
  boundary();
  boundary();
  EXPECT_STREQ(write_recording(one.c_str()), "the file already exists or cannot be created");
  EXPECT_EQ(test_files::read_file(one), before);

  // The record key during playback.
  replay_session_shutdown();
  ASSERT_EQ(replay_session_play_file(one.c_str()), 1);
  EXPECT_EQ(replay_session_toggle_record(), 0);
  EXPECT_TRUE(g_fake_host.showed("Replay playing: take over to record"));
}

TEST_F(ReplaySession, AnAnchoredRecordingGoesIntoTheFirstFreeSlot) {
  g_fake_host.anchor_delay = 2;
  g_fake_host.anchor_blob.assign(1000, 0x5A);
  ASSERT_EQ(replay_session_toggle_record(), 1);
  EXPECT_EQ(replay_session_state(), kReplayRecordArmed);
  EXPECT_EQ(boundary().result, 0);
  EXPECT_EQ(boundary().result, 0);
  EXPECT_EQ(boundary().result, 1);  // the anchor arrived: recording from here
  EXPECT_TRUE(g_fake_host.showed("Recording replay"));
  for (int f = 0; f < 30; ++f) boundary();
  replay_session_toggle_record();
  boundary();
  EXPECT_TRUE(g_fake_host.showed("Replay saved: slot 1"));
  ASSERT_TRUE(replay_session_slot_exists(0));
  EXPECT_EQ(replay_session_next_free_slot(), 1);
  char name[128];
  auto thumb = std::make_unique<uint32_t[]>(kReplayThumbWidth * kReplayThumbHeight);
  ASSERT_TRUE(replay_session_slot_info(0, name, sizeof name, thumb.get()));
  EXPECT_EQ(std::string(name).rfind("Marathon \xC2\xB7 0:00 \xC2\xB7 ", 0), 0u) << name;
  EXPECT_EQ(thumb[5], 0xFF000005u);

  // Played back: the anchor goes to the host, playback starts once it loaded.
  ASSERT_EQ(replay_session_play_slot(0), 1);
  EXPECT_EQ(replay_session_state(), kReplayPlayArmed);
  EXPECT_EQ(g_fake_host.loaded_anchor.size(), 1000u);
  EXPECT_EQ(boundary().result, 1);
  EXPECT_EQ(replay_session_state(), kReplayPlaying);
  replay_session_shutdown();
  EXPECT_EQ(replay_session_last_result(), kReplayIncomplete);

  // An anchor that does not load in this build.
  g_fake_host.load_result = -1;
  ASSERT_EQ(replay_session_play_slot(0), 1);
  EXPECT_EQ(boundary().result, 0);
  EXPECT_EQ(replay_session_last_result(), kReplayFailed);
  EXPECT_TRUE(g_fake_host.showed("Replay not played: its anchor state does not load in this build"));

  // A stop while the anchor is on its way cancels the recording.
  g_fake_host.anchor_delay = 1;
  ASSERT_EQ(replay_session_toggle_record(), 1);
  replay_session_toggle_record();
  boundary();
  boundary();
  EXPECT_TRUE(g_fake_host.showed("Replay cancelled"));
  EXPECT_FALSE(replay_session_slot_exists(1));

  // No slots at all.
  g_fake_host.slot_folder.clear();
  EXPECT_EQ(replay_session_toggle_record(), 0);
  EXPECT_TRUE(g_fake_host.showed("Replay not recorded: save states are not available"));
}

TEST_F(ReplaySession, PlaybackRefusesAnotherProduct) {
  const std::string file = path("p.psxrpl");
  ASSERT_TRUE(record_idle(file, 10));
  const struct {
    void (*change)(InputRouteDescription&);
    const char* text;
  } cases[] = {
      {[](InputRouteDescription& d) { d.disc_digest[0] ^= 1; },
       "Replay not played: it was recorded on a different game or disc image"},
      {[](InputRouteDescription& d) { std::snprintf(d.bios, sizeof d.bios, "scph1001"); },
       "Replay not played: it was recorded with a different BIOS"},
      {[](InputRouteDescription& d) { std::snprintf(d.boot_mode, sizeof d.boot_mode, "lle"); },
       "Replay not played: it was recorded with a different boot mode"},
  };
  for (const auto& c : cases) {
    const InputRouteDescription saved = g_fake_host.identity;
    c.change(g_fake_host.identity);
    EXPECT_EQ(replay_session_play_file(file.c_str()), 0) << c.text;
    EXPECT_TRUE(g_fake_host.showed(c.text)) << c.text;
    EXPECT_EQ(replay_session_last_result(), kReplayFailed);
    g_fake_host.identity = saved;
  }
  // The BIOS stem differs but both products carry the same BIOS CRC.
  g_fake_host.product = "bios_crc32=ABCD1234\nplatform=linux-x64\n";
  const std::string with_crc = path("crc.psxrpl");
  ASSERT_TRUE(record_idle(with_crc, 10));
  std::snprintf(g_fake_host.identity.bios, sizeof g_fake_host.identity.bios, "other");
  g_fake_host.product = "bios_crc32=abcd1234\nplatform=linux-x64\n";
  EXPECT_EQ(replay_session_play_file(with_crc.c_str()), 1);
  replay_session_shutdown();
  // A power-on replay needs the start of the run.
  g_fake_host.at_power_on = false;
  EXPECT_EQ(replay_session_play_file(file.c_str()), 0);
  EXPECT_TRUE(g_fake_host.showed("Replay not played: it starts at power-on: play it from startup (--replay FILE)"));
  EXPECT_EQ(replay_session_play_file(path("missing.psxrpl").c_str()), 0);
  EXPECT_TRUE(g_fake_host.showed("Replay not played: cannot open the file"));
  EXPECT_EQ(replay_session_play_slot(5), 0);
  EXPECT_TRUE(g_fake_host.showed("Replay not played: that slot is empty"));
}

TEST_F(ReplaySession, BuildMessagesSayWhatDiffers) {
  g_fake_host.product = "exe_sha256=" + std::string(64, 'a') + "\nplatform=linux-x64\n";
  const std::string file = path("b.psxrpl");
  ASSERT_TRUE(record_idle(file, 10));
  // Same pin, another platform (and another executable): cross-platform.
  g_fake_host.product = "exe_sha256=" + std::string(64, 'b') + "\nplatform=linux-arm64\n";
  ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
  EXPECT_TRUE(g_fake_host.showed("Replay from the same build on another platform (linux-x64)"));
  replay_session_shutdown();
  // Another pin.
  g_fake_host.identity.pin[0] = 'f';
  ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
  EXPECT_TRUE(g_fake_host.showed("Replay from a different build: it may go out of sync"));
  replay_session_shutdown();
  // Same build, settings it cannot match.
  g_fake_host.identity.pin[0] = '0';
  g_fake_host.product = "exe_sha256=" + std::string(64, 'a') + "\nplatform=linux-x64\n";
  g_fake_host.settings_report = "foo, enabled mods";
  ASSERT_EQ(replay_session_play_file(file.c_str()), 1);
  EXPECT_TRUE(g_fake_host.showed("Replay may go out of sync: different foo, enabled mods"));
}

TEST_F(ReplaySession, APowerOnRecordingKeepsAPartialCopyUntilItIsSaved) {
  const std::string file = path("long.psxrpl");
  char partial[1024];
  ASSERT_TRUE(replay_session_partial_path(file.c_str(), partial, sizeof partial));
  EXPECT_EQ(std::string(partial), path("long.partial.psxrpl"));
  ASSERT_EQ(replay_session_record_power_on(file.c_str()), 1);
  for (int f = 0; f < 1801; ++f) ASSERT_EQ(boundary().result, 1);
  EXPECT_EQ(access(partial, F_OK), 0);
  replay_session_toggle_record();
  boundary();
  EXPECT_NE(access(partial, F_OK), 0);
  EXPECT_EQ(access(file.c_str(), F_OK), 0);
}

// A recording killed between writing its file and naming it leaves no
// replay under the name (the slot stays free, nothing truncated to read),
// and the temporary goes at the next start.
TEST_F(ReplaySession, ARecordingKilledBeforeItsRenameLeavesNoReplay) {
  const std::string file = path("killed.psxrpl");
  ASSERT_TRUE(test_files::killed_before_publish([&] { record_idle(file, 20); }));
  EXPECT_NE(access(file.c_str(), F_OK), 0) << "no replay under its name";
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().filename().string().rfind("killed.psxrpl.", 0) == 0) ++left;
  EXPECT_EQ(left, 1);
  EXPECT_EQ(psx::remove_stale_temporaries(dir_.path()), 1);
  // Recorded again, it is saved whole.
  ASSERT_TRUE(record_idle(file, 20));
  EXPECT_EQ(replay_session_play_file(file.c_str()), 1);
}

TEST_F(ReplaySession, ALongTitleIsCutWithoutSplittingACharacter) {
  // 98 bytes of two-byte characters: the cut must land between characters.
  g_fake_host.title.clear();
  for (int i = 0; i < 49; ++i) g_fake_host.title += "\xC3\xA9";
  const std::string file = path("title.psxrpl");
  ASSERT_TRUE(record_idle(file, 10));
  auto extras = std::make_unique<ReplayExtras>();
  std::FILE* f = std::fopen(file.c_str(), "rb");
  auto meta = std::make_unique<InputRouteDescription>();
  std::unique_ptr<ReplayStep[]> steps(new ReplayStep[kReplayStepCapacity]);
  std::unique_ptr<InputRouteMarker[]> markers(new InputRouteMarker[kRouteMarkerCapacity]);
  std::unique_ptr<InputRouteCheckpoint[]> checkpoints(new InputRouteCheckpoint[kRouteCheckpointCapacity]);
  ASSERT_EQ(input_route_v3_read_impl_capacity(f, meta.get(), steps.get(), markers.get(), checkpoints.get(),
                                              extras.get()),
            nullptr);
  std::fclose(f);
  const std::string name = extras->name;
  EXPECT_LE(name.size(), 96u);
  const std::size_t dot = name.find(" \xC2\xB7 0:00 \xC2\xB7 ");
  ASSERT_NE(dot, std::string::npos) << name;
  EXPECT_EQ(dot % 2, 0u);  // whole two-byte characters before the suffix
}

}  // namespace

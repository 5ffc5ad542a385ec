// The host frame's input stages as host input drives them: rumble and JogCon
// force feedback to the seats' pads, the shortcut claims, controller
// recovery, and the replay boundary's exits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/crash_trace.h"
#include "host/session/host_input_frame.h"
#include "host/session/session_video.h"
#include "host/startup/start_choices.h"
#include "input/host_input.h"
#include "input/host_input_test_util.h"
#include "input/sio_internal.h"
#include "menu/host_menu.h"
#include "support/test_files.h"

namespace {

using host_input_test::HostInputTest;

// ---- A haptic device that records what is asked of it ----

struct HapticLog {
  // Both effects are offered by default; a test narrows this before opening the device.
  uint32_t features = kPsxSdlHapticConstant | kPsxSdlHapticSpring;
  int opened = 0;
  std::vector<std::string> calls;
  std::vector<PsxSdlHapticEffect> updates;
};
// The ops are plain functions with no context argument, so they find the running test's log
// through this pointer. It is valid only between SetUp and TearDown.
HapticLog* s_log = nullptr;
// A marker address that the fakes never dereference; it only has to differ from null.
PsxSdlHaptic* const kDevice = reinterpret_cast<PsxSdlHaptic*>(0x1234);

bool fake_ready() { return true; }
// Counts every attempt, including one with a null joystick, which fails.
PsxSdlHaptic* fake_open(PsxSdlJoystick* j) {
  ++s_log->opened;
  return j ? kDevice : nullptr;
}
uint32_t fake_features(PsxSdlHaptic*) { return s_log->features; }
// The id tells the effects apart in the recorded calls: 0 is the constant force and 1 the spring,
// so "stop 1" means the spring was stopped.
int fake_create(PsxSdlHaptic*, const PsxSdlHapticEffect* e) { return e->type == kPsxSdlHapticConstant ? 0 : 1; }
// Keeps a copy of the effect, so a test can look at it after the caller's own is gone.
int fake_update(PsxSdlHaptic*, int id, const PsxSdlHapticEffect* e) {
  s_log->calls.push_back("update " + std::to_string(id));
  s_log->updates.push_back(*e);
  return 0;
}
int fake_run(PsxSdlHaptic*, int id, uint32_t n) {
  s_log->calls.push_back("run " + std::to_string(id) + " x" + std::to_string(n));
  return 0;
}
int fake_stop(PsxSdlHaptic*, int id) {
  s_log->calls.push_back("stop " + std::to_string(id));
  return 0;
}
int fake_stop_all(PsxSdlHaptic*) {
  s_log->calls.push_back("stop all");
  return 0;
}
void fake_close(PsxSdlHaptic*) { s_log->calls.push_back("close"); }
// Filled by position, so the order must follow the fields of PsxSdlHapticOps.
const PsxSdlHapticOps kFakeHaptics = {fake_ready, fake_open,     fake_features,  fake_create, fake_update,
                                      fake_run,   fake_stop,     fake_stop_all,  fake_close};

class Haptics : public HostInputTest {
 protected:
  void SetUp() override {
    HostInputTest::SetUp();
    // Set before the ops are installed, so that no fake can run without a log.
    s_log = &log;
    psx_sdl_haptic_set_ops(&kFakeHaptics);
  }
  void TearDown() override {
    // The base class tears down first, while s_log still points to the log, so fakes called during
    // that step have somewhere to write.
    HostInputTest::TearDown();
    g_jogcon_ffb = false;
    g_jogcon_ffb_invert = false;
    s_log = nullptr;
  }
  HapticLog log;
};

TEST_F(Haptics, ASpringOnlyWheel) {
  log.features = kPsxSdlHapticSpring;
  PsxJogconHaptic h;
  // The joystick pointer is a dummy too: fake_open only tests it for null.
  ASSERT_EQ(psx_jogcon_haptic_open(&h, reinterpret_cast<PsxSdlJoystick*>(8)), 1);
  // An id of -1 marks an effect the device doesn't have. The constant force of 1000 asked for
  // below is therefore dropped without even a stop call, and only the spring is updated and run.
  EXPECT_EQ(h.constant_effect, -1);
  EXPECT_EQ(h.spring_effect, 1);
  const PsxJogconFfb f{1000, 2000};
  ffb_play(&h, &f, 120);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"update 1", "run 1 x1"}));
  EXPECT_EQ(log.updates[0].type, kPsxSdlHapticSpring);
  EXPECT_EQ(log.updates[0].right_coeff, 2000);
  EXPECT_EQ(log.updates[0].left_sat, 0xFFFF);
  // No features at all: nothing is kept open.
  log.features = 0;
  EXPECT_EQ(psx_jogcon_haptic_open(&h, reinterpret_cast<PsxSdlJoystick*>(8)), 0);
  EXPECT_EQ(h.device, nullptr);
  EXPECT_EQ(psx_jogcon_haptic_open(&h, nullptr), 0);
}

TEST_F(Haptics, PlayAndStop) {
  PsxJogconHaptic h;
  ASSERT_EQ(psx_jogcon_haptic_open(&h, reinterpret_cast<PsxSdlJoystick*>(8)), 1);
  const PsxJogconFfb full_left{-32767, 0};
  ffb_play(&h, &full_left, 120);
  // A zero strength stops its effect rather than playing it at level 0, hence "stop 1" for the
  // absent spring.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"update 0", "run 0 x1", "stop 1"}));
  EXPECT_EQ(log.updates[0].level, -32767);
  EXPECT_EQ(log.updates[0].length, 120u);
  // The direction stays fixed at 1 even for a push to the left; the sign of the level carries the
  // side.
  EXPECT_EQ(log.updates[0].dir[0], 1);
  log.calls.clear();
  const PsxJogconFfb none{0, 0};
  ffb_play(&h, &none, 120);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"stop 0", "stop 1"}));
  log.calls.clear();
  psx_jogcon_haptic_close(&h);
  // Everything is stopped before the device is closed, and the ids go back to -1, which makes
  // later plays do nothing.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"stop all", "close"}));
  EXPECT_EQ(h.constant_effect, -1);
  ffb_play(&h, &full_left, 120);  // closed: nothing
  EXPECT_EQ(log.calls.size(), 2u);
}

TEST_F(Haptics, ThePlayerSwitch) {
  testing::internal::CaptureStdout();
  // Switched on twice but announced once: only a change of the setting prints the line.
  psx_jogcon_ffb_set_player_enabled(1);
  psx_jogcon_ffb_set_player_enabled(1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: EXPERIMENTAL JogCon wheel force feedback on (player setting)\n");
  EXPECT_EQ(psx_jogcon_ffb_player_enabled(), 1);
  ASSERT_EQ(psx_jogcon_haptic_open(&g_players[1].haptic, reinterpret_cast<PsxSdlJoystick*>(8)), 1);
  // The playing state is planted by hand, so that switching off has something to stop. It must
  // silence the device and also clear the remembered forces, or the seat would still count as
  // playing.
  g_players[1].ffb_playing = 1;
  g_players[1].ffb_constant = 500;
  testing::internal::CaptureStdout();
  psx_jogcon_ffb_set_player_enabled(0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "kestralon: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
  EXPECT_EQ(log.calls.back(), "stop all");
  EXPECT_EQ(g_players[1].ffb_playing, 0);
  EXPECT_EQ(g_players[1].ffb_constant, 0);
}

TEST_F(Haptics, TheHostFramePlaysTheJogconMotor) {
  attach("Logitech G29 Racing Wheel", 0x046D, 0xC24F);
  set_player_device(&g_players[0], "gamepad", 1);
  refresh_player_devices();
  // The motor commands below only make sense if the seat presents itself as a JogCon, so the test
  // stops here if the wheel wasn't recognised as one.
  ASSERT_EQ(sio_get_pad_analog(0), static_cast<int>(SioPadType::jogcon));
  g_jogcon_ffb = true;
  pad_jogcon_motor_command[0] = 1;
  // Strength runs up to 15, which maps to the full level: 15 * 32767 / 15 = 32767.
  pad_jogcon_motor_strength[0] = 15;
  // The device is opened by the first frame that needs it, and that is when the message is
  // printed, so the capture surrounds this call.
  testing::internal::CaptureStdout();
  update_controller_rumble();
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "kestralon runtime: EXPERIMENTAL JogCon force feedback on slot 1 (constant yes, spring yes)\n"),
            std::string::npos);
  ASSERT_EQ(log.updates.size(), 1u);
  EXPECT_EQ(log.updates[0].level, 32767);
  EXPECT_EQ(log.updates[0].length, 120u);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"update 0", "run 0 x1", "stop 1"}));
  EXPECT_EQ(g_players[0].ffb_constant, 32767);
  EXPECT_EQ(g_players[0].ffb_spring, 0);
  EXPECT_EQ(log.opened, 1);
  // Inverted, the same command pushes the other way.
  g_jogcon_ffb_invert = true;
  update_controller_rumble();
  EXPECT_EQ(log.updates.back().level, -32767);
  EXPECT_EQ(log.opened, 1);  // opened once per pad
  // Command 3 and above: a spring of that strength.
  g_jogcon_ffb_invert = false;
  pad_jogcon_motor_command[0] = 3;
  pad_jogcon_motor_strength[0] = 5;
  update_controller_rumble();
  // Multiplied before dividing: 5 * 32767 / 15 is 10922, while dividing first would give 2184 * 5
  // = 10920.
  EXPECT_EQ(log.updates.back().right_coeff, 5 * 32767 / 15);
  EXPECT_EQ(g_players[0].ffb_constant, 0);
  // Command 0 stops what plays.
  log.calls.clear();
  pad_jogcon_motor_command[0] = 0;
  update_controller_rumble();
  // One "stop all" rather than a stop for each effect. It also clears ffb_playing, so the next
  // frame with command 0 sends nothing.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"stop all"}));
  EXPECT_EQ(g_players[0].ffb_playing, 0);
  log.calls.clear();
  update_controller_rumble();
  EXPECT_TRUE(log.calls.empty());
}

// ---- Rumble on a virtual pad ----

struct RumbleLog {
  // Each pair is (low, high) as the pad receives it: the guest's large motor drives the low one
  // and its small motor the high one.
  std::vector<std::pair<uint16_t, uint16_t>> calls;
};
void on_rumble(void* ctx, uint16_t low, uint16_t high) {
  static_cast<RumbleLog*>(ctx)->calls.emplace_back(low, high);
}

class Rumble : public HostInputTest {};

TEST_F(Rumble, TheGuestsMotorsDriveTheSeatsPad) {
  RumbleLog log;
  attach("Rumble Pad", 0x045E, 0x028E, on_rumble, &log);
  set_player_device(&g_players[0], "gamepad", 1);
  refresh_player_devices();
  ASSERT_NE(g_players[0].gamepad, nullptr);
  sio_set_pad_connected(0, 1);
  pad_rumble_small[0] = 1;
  pad_rumble_large[0] = 0x80;
  update_controller_rumble();
  ASSERT_EQ(log.calls.size(), 1u);
  // The large motor's byte is widened by 257, so that 0xFF would become exactly 0xFFFF; 0x80 gives
  // 0x8080. The small motor is only on or off, so 1 becomes full strength.
  EXPECT_EQ(log.calls[0].first, 0x80 * 257);
  EXPECT_EQ(log.calls[0].second, 0xFFFF);
  // Still on: renewed every frame (SDL passes on only changed levels).
  update_controller_rumble();
  EXPECT_EQ(log.calls.size(), 1u);
  pad_rumble_small[0] = 0;
  update_controller_rumble();
  EXPECT_EQ(log.calls.back(), std::make_pair(uint16_t(0x80 * 257), uint16_t(0)));
  pad_rumble_large[0] = 0;
  update_controller_rumble();
  EXPECT_EQ(log.calls.back(), std::make_pair(uint16_t(0), uint16_t(0)));
  const size_t n = log.calls.size();
  update_controller_rumble();  // silent and unchanged: nothing sent
  EXPECT_EQ(log.calls.size(), n);
  // A mod's request holds a silent small motor full for 8 blanks.
  g_mod_rumble[0] = {1, 0, 1, g_rumble_vblank};
  update_controller_rumble();
  EXPECT_EQ(log.calls.back().second, 0xFFFF);
  for (int i = 0; i < 8; ++i) update_controller_rumble();
  EXPECT_EQ(log.calls.back(), std::make_pair(uint16_t(0), uint16_t(0)));
  g_mod_rumble[0] = {};
}

// ---- Shortcut claims and recovery ----

class FrameInput : public HostInputTest {
 protected:
  // These are globals shared with the other tests, so each is put back. In the 1000 + mask coding,
  // 1272 is buttons 8 and 4: 1000 + 256 + 16.
  void TearDown() override {
    g_direct_shortcut_allowed = 0;
    g_hotkey_pad_rewind = 1272;
    g_rewind_enabled = 0;
    g_p1_claim_latched = 0;
    HostInputTest::TearDown();
  }
};

TEST_F(FrameInput, ADirectShortcutButtonIsClaimedFromTheGuest) {
  const int32_t pad = attach("Claim Pad");
  set_player_device(&g_players[0], "gamepad", 1);
  open_player(&g_players[0], 0);
  g_rewind_enabled = 1;
  g_direct_shortcut_allowed = 1;
  // The code is 1000 plus a mask of buttons, here button 9 alone: 1512. Bit 0 of the allowed mask
  // lets this action work without Back, which is what makes the lone button a shortcut.
  g_hotkey_pad_rewind = 1000 + (1u << 9);
  button(pad, 9, true);
  host_input_claim_pad_shortcuts();
  EXPECT_EQ(g_p1_claimed_buttons, 1u << 9);
  // Pad words are active low, so 0xFFFF means nothing is pressed: the guest doesn't see button 9
  // although it is physically held.
  EXPECT_EQ(pad_buttons_for(g_players[0], 1, true), 0xFFFF);
  // A two-button binding claims nothing.
  g_hotkey_pad_rewind = 1000 + (1u << 9) + (1u << 4);
  // Button 9 is still down from the first half, so the latched claim is cleared by hand; otherwise
  // it could carry over into this case.
  g_p1_claim_latched = 0;
  host_input_claim_pad_shortcuts();
  EXPECT_EQ(g_p1_claimed_buttons, 0u);
  // With no claim the held shoulder button reaches the guest, as bit 10 pulled low.
  EXPECT_EQ(pad_buttons_for(g_players[0], 1, true), 0xFBFF);
}

TEST_F(FrameInput, ADetachedControllerIsRecovered) {
  const int32_t pad = attach("Detached Pad");
  set_player_device(&g_players[0], "gamepad", 1);
  open_player(&g_players[0], 0);
  ASSERT_TRUE(psx_sdl_test_detach_pad(pad));
  // Lets SDL notice the detached pad before recovery looks at the seat.
  psx_sdl_update_gamepads();
  testing::internal::CaptureStderr();
  recover_disconnected_controllers();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon input: detached controller slot=1 instance=" + std::to_string(pad) + "; recovering\n");
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  // Only the handle is dropped. The seat stays a gamepad seat, so that a later try can fill it
  // again.
  EXPECT_EQ(g_players[0].kind, kPlayerGamepad);
  const int32_t again = attach("Returned Pad");
  recover_disconnected_controllers();  // within 500 ms of the last try: waits
  EXPECT_EQ(g_players[0].gamepad, nullptr);
  (void)again;
}

// ---- The replay boundary ----

void print_frame_and_origin() {
  // Written to stderr because that is the stream the death test matches its pattern against.
  std::fprintf(stderr, "exit_origin=%s vblank=%lld\n", psx_crash_trace_exit_origin(),
               static_cast<long long>(s_replay_vblank));
}

// The folder doesn't exist, so the recording due at frame 10 can't be created, and the run must
// end there with code 5. The body runs in a child process, so its environment and globals don't
// leak into other tests. If no step exits, _Exit(3) ends the child with another code and skips the
// exit handler.
TEST_F(FrameInput, AReplayThatCannotBeRecordedEndsTheRunAtItsFrame) {
  test_files::TempDir dir("replay");
  const std::string path = (dir / "missing-folder" / "run.psxrpl").string();
  EXPECT_EXIT(
      {
        setenv("PSX_REPLAY_EXIT_AT_END", "1", 1);
        setenv("PSX_REPLAY_RECORD_FILE", path.c_str(), 1);
        setenv("PSX_REPLAY_RECORD_AT", "10", 1);
        psx::env_cache_reset_for_tests();
        replay_frame_host_reset();
        g_headless = 1;
        std::atexit(print_frame_and_origin);
        for (int frame = 0; frame < 20; ++frame) host_offline_input_step(-1, -1);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(5), "exit_origin=replay_not_recorded vblank=10");
}

TEST_F(FrameInput, HeadlessSamplingReleasesBothPorts) {
  g_headless = 1;
  replay_frame_host_reset();
  // Both ports start with buttons pressed, so reading 0xFFFF afterwards proves that the step
  // released them. An argument of -1 means no override for that port.
  sio_set_pad_state_slot(0, 0x1234);
  sio_set_pad_state_slot(1, 0x5678);
  host_offline_input_step(-1, -1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
  EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFFu);
  // Clears bit 4 only, which is Up on the D-pad; the guest must get the override word unchanged.
  host_offline_input_step(0xFFEF, -1);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFEFu);
  // An override's D-pad moves an analog seat's left stick; once the override
  // ends, the released pad has its sticks centred again, not left at the edge.
  const int mode = g_players[0].pad_mode;
  // Puts the seat in analog mode, as the stick check needs; the saved mode is restored at the end.
  g_players[0].pad_mode = 1;
  // 0xFFDF has bit 5 low, which drives the stick's horizontal byte from its centre, 0x80, to the
  // edge, 255.
  host_offline_input_step(0xFFDF, -1);  // Right
  uint8_t sticks[4];
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sticks[0], 255);
  // The step without an override has to rewrite the sticks as well as the buttons, or the 255 from
  // the step before would remain.
  host_offline_input_step(-1, -1);
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFFu);
  EXPECT_EQ(std::vector<int>(sticks, sticks + 4), (std::vector<int>{0x80, 0x80, 0x80, 0x80}));
  g_players[0].pad_mode = mode;
  g_headless = 0;
}

}  // namespace

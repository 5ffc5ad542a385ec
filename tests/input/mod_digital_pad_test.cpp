// A mod's digital-pad read of port 1: every press the serial port counted
// shows for at least one frame with a released frame between two presses,
// continuity breaks reseed, and anything but the plain local pad clears the
// state.
#include <cstring>

#include "core/guest_trace.h"
#include "input/input_host_link.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "sio_test_util.h"

using namespace sio_test;

namespace {

constexpr uint32_t kCross = 1u << 14;

class ModDigitalPad : public SioTest {
 protected:
  void SetUp() override {
    SioTest::SetUp();
    connect_pad(0, SioPadType::digital);
    saved_pad_count_ = g_offline_pad_count;
    g_offline_pad_count = 1;
    mod_input_reset();
    state_.struct_size = sizeof state_;
    saved_frame_count_ = s_frame_count;
    s_frame_count = 100;
  }
  void TearDown() override {
    mod_input_reset();
    s_frame_count = saved_frame_count_;
    g_offline_pad_count = saved_pad_count_;
    input_host_link_install(nullptr);
    SioTest::TearDown();
  }
  // The player's presses this frame: `taps` press-and-release pairs, then
  // held down when `hold`.
  static void play(int taps, bool hold) {
    for (int i = 0; i < taps; ++i) {
      sio_set_pad_state_slot(0, static_cast<uint16_t>(~kCross));
      sio_set_pad_state_slot(0, 0xFFFF);
    }
    sio_set_pad_state_slot(0, hold ? static_cast<uint16_t>(~kCross) : 0xFFFF);
  }
  // Reads the next frame: -1 when no word was written, else the Cross bit.
  int next_frame() {
    ++s_frame_count;
    int out = -7;
    if (!psx_mod_read_digital_pad(0, &state_, 0, &out)) return -1;
    return (static_cast<uint32_t>(out) & kCross) ? 1 : 0;
  }
  void seed() {
    int out = -7;
    ASSERT_EQ(psx_mod_read_digital_pad(0, &state_, 0x20, &out), 0) << "the first read seeds";
    EXPECT_EQ(out, -7) << "seeding leaves the caller's word alone";
    ASSERT_EQ(psx_mod_read_digital_pad(0, &state_, 0, &out), 1) << "the same frame answers";
    EXPECT_EQ(out, 0x20) << "with the fallback word it was seeded with";
  }

  RODIdeDigitalPadState state_{};
  int saved_pad_count_ = 0;
  uint64_t saved_frame_count_ = 0;
};

TEST_F(ModDigitalPad, EveryCountedPressShowsWithAReleasedFrameBetween) {
  struct Frame {
    int taps;
    bool hold;
    int shown;  // Cross as the mod sees it this frame
  };
  const Frame frames[] = {
      {2, false, 1},  // two quick taps in one frame: the first shows now
      {0, false, 0},  // a released frame
      {0, false, 1},  // the second tap
      {0, false, 0},
      {0, true, 1},  // pressed and held
      {0, true, 1},  // stays while held and nothing newer is owed
      {1, true, 0},  // released and pressed again within a frame: a gap first
      {0, true, 1},
      {0, false, 0},
  };
  seed();
  int n = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(n++);
    play(f.taps, f.hold);
    EXPECT_EQ(next_frame(), f.shown);
  }
}

TEST_F(ModDigitalPad, ContinuityBreaksReseed) {
  struct Case {
    const char* what;
    void (*breaks)();
  };
  const Case cases[] = {
      {"a missed frame", [] { ++s_frame_count; }},
      {"more than four presses at once", [] { play(5, false); }},
      {"the history restarting", [] { pad_history_reset(0); }},
      {"the clock going back", [] { s_frame_count -= 3; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_ = RODIdeDigitalPadState{};
    state_.struct_size = sizeof state_;
    seed();
    c.breaks();
    EXPECT_EQ(next_frame(), -1);
    EXPECT_EQ(state_.valid, 1u) << "seeded again";
    EXPECT_EQ(state_.frame_number, s_frame_count);
  }
}

TEST_F(ModDigitalPad, AnythingButThePlainLocalPadClearsTheState) {
  static int injected = 0;
  static const InputHostLink kInjected = [] {
    InputHostLink l{};
    l.digital_pad_injected_frame = &injected;
    return l;
  }();
  struct Case {
    const char* what;
    void (*set)();
    void (*undo)();
  };
  const Case cases[] = {
      {"an override word this frame",
       [] {
         injected = 1;
         input_host_link_install(&kInjected);
       },
       [] {
         injected = 0;
         input_host_link_install(nullptr);
       }},
      {"two local pads", [] { g_offline_pad_count = 2; }, [] { g_offline_pad_count = 1; }},
      {"a mode override", [] { psx_mod_set_controller_mode_override(0, 2); }, [] { mod_input_reset(); }},
      {"a controller source", [] { psx_mod_set_controller_source(0, [](RODIdeControllerState*) { return 0; }); },
       [] { mod_input_reset(); }},
      {"an analog pad", [] { sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80); },
       [] { sio_set_pad_analog(0, 0, 0x80, 0x80, 0x80, 0x80); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_ = RODIdeDigitalPadState{};
    state_.struct_size = sizeof state_;
    seed();
    c.set();
    int out = -7;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &state_, 0, &out), 0);
    EXPECT_EQ(out, -7);
    RODIdeDigitalPadState cleared{};
    cleared.struct_size = sizeof cleared;
    EXPECT_EQ(std::memcmp(&state_, &cleared, sizeof cleared), 0);
    c.undo();
  }
  int out = -7;
  EXPECT_EQ(psx_mod_read_digital_pad(1, &state_, 0, &out), 0) << "reset asked for";
  EXPECT_EQ(state_.valid, 0u);
  RODIdeDigitalPadState wrong{};
  wrong.struct_size = 148;
  wrong.word = 9;
  EXPECT_EQ(psx_mod_read_digital_pad(0, &wrong, 0, &out), 0);
  EXPECT_EQ(wrong.struct_size, 148u) << "a record of another size is not touched";
  EXPECT_EQ(wrong.word, 9u);
}

}  // namespace

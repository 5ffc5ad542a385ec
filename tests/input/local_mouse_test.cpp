// The local mouse policy with a fake mod policy, fake host functions and a
// clock in the test's hands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/host_input_test_util.h"
#include "input/local_mouse_policy.h"

namespace {

using psx::LocalMouseEvent;
using psx::LocalMouseHost;
using psx::LocalMousePolicy;
using psx::LocalMouseSample;

// The policy's times are in nanoseconds, so 16 * kMs is a step of 16 ms.
constexpr uint64_t kMs = 1000000ull;

// What the fakes saw and what they answer. Three of the callbacks carry no context pointer, so all
// the fakes reach the current test's recorder through rec.
struct Recorder {
  std::vector<LocalMouseEvent> events;
  std::vector<std::string> notices;
  std::vector<uint32_t> suppressed;
  std::vector<bool> captures;
  bool capture_ok = true;
  // The fields are the struct's size, the use flag, and the stick x and y. Size 16 is accepted,
  // while Sampling passes 12 to get a refusal.
  LocalMouseSample sample{16, 1, 200, 50};
  bool allowed = true;
};
// The fakes use this without a null check, so it must be set before the policy can call any of
// them.
Recorder* rec = nullptr;

int fake_allowed(uint32_t) { return rec->allowed ? 1 : 0; }
void fake_event(const LocalMouseEvent* e) { rec->events.push_back(*e); }
void fake_sample(uint64_t, LocalMouseSample* s) { *s = rec->sample; }
bool fake_capture(void*, bool on) {
  rec->captures.push_back(on);
  // Only taking the mouse can be made to fail; letting go succeeds whatever capture_ok says.
  return on ? rec->capture_ok : true;
}
void fake_suppress(void*, uint32_t control) { rec->suppressed.push_back(control); }
void fake_notice(void*, const char* text) { rec->notices.push_back(text); }

class LocalMouse : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &r;
    p.capture_fn = fake_capture;
    p.suppress_fn = fake_suppress;
    p.notice_fn = fake_notice;
    // 32 is the struct size install accepts. Hold value 1 makes the right button the hold control,
    // as TheHoldNoticeShowsOncePerBinding relies on.
    const RODIdeMousePolicy policy{32, 1, fake_allowed, fake_event, fake_sample};
    ASSERT_EQ(p.install(&policy), 1);
    host.enabled = host.focused = host.pad_valid = host.pad_analog = 1;
    host.buttons = 0xFFFF;
    // The first update gives the policy its host state and a starting time. Events recorded up to
    // here are dropped, so a test sees only what it causes itself.
    p.update(now, host);
    r.events.clear();
  }
  void TearDown() override { rec = nullptr; }

  // The clock moves before the update, so ms is the gap the policy sees between two updates. A gap
  // above 250 ms ends a capture.
  void tick(uint64_t ms = 16) {
    now += ms * kMs;
    p.update(now, host);
  }
  // Event time and current time are equal, so the click has no age. The result tells whether the
  // policy consumed it.
  bool click() { return p.control(now, now, psx::kMouseControlLeft, true, false); }
  bool unclick() { return p.control(now, now, psx::kMouseControlLeft, false, false); }
  // 99 stands for no event yet. The kinds seen in these tests are 0 capture ended, 1 capture
  // begun, 2 motion, 3 hold begun, 4 hold ended and 5 wheel.
  uint32_t last_kind() const { return r.events.empty() ? 99u : r.events.back().kind; }

  Recorder r;
  LocalMousePolicy p;
  LocalMouseHost host;
  uint64_t now = 1000 * kMs;
};

TEST_F(LocalMouse, InstallRefusals) {
  LocalMousePolicy other;
  const RODIdeMousePolicy good{32, 2, fake_allowed, fake_event, fake_sample};
  const RODIdeMousePolicy bad_size{24, 0, fake_allowed, fake_event, fake_sample};
  const RODIdeMousePolicy bad_hold{32, 3, fake_allowed, fake_event, fake_sample};
  const RODIdeMousePolicy no_sample{32, 0, fake_allowed, fake_event, nullptr};
  EXPECT_EQ(other.install(nullptr), 0);
  EXPECT_EQ(other.install(&bad_size), 0);
  EXPECT_EQ(other.install(&bad_hold), 0);
  EXPECT_EQ(other.install(&no_sample), 0);
  EXPECT_EQ(other.install(&good), 1);
  EXPECT_EQ(other.install(&good), 0);  // one at a time
  EXPECT_EQ(other.hold_control(), psx::kMouseControlLeftAlt);
  // The fixture's own policy is still installed: the limit of one counts per LocalMousePolicy
  // object.
  EXPECT_EQ(p.persistent_capture(true), 1);
  other.clear();
  EXPECT_EQ(other.persistent_capture(true), 0);
}

TEST_F(LocalMouse, AClickWithStartHeldOrTheStickMovedIsNotCaptured) {
  host.start_held = 1;
  // control() takes no host state, so a changed host field counts only after an update has passed
  // it on.
  tick();
  EXPECT_FALSE(click());
  EXPECT_FALSE(p.captured);
  unclick();
  host.start_held = 0;
  host.stick_moved = 1;
  tick();
  EXPECT_FALSE(click());
  EXPECT_FALSE(p.captured);
  unclick();
  host.stick_moved = 0;
  tick();
  EXPECT_TRUE(click());
  EXPECT_TRUE(p.captured);
  EXPECT_EQ(last_kind(), 1u);
  // The two refused clicks left no entry; only the click that captured was suppressed.
  EXPECT_EQ(r.suppressed, (std::vector<uint32_t>{psx::kMouseControlLeft}));
}

TEST_F(LocalMouse, ReleasingTheButtonEndsCaptureUnlessPersistent) {
  ASSERT_TRUE(click());
  EXPECT_TRUE(unclick());  // the release of a consumed click is consumed too
  EXPECT_FALSE(p.captured);
  EXPECT_EQ(last_kind(), 0u);
  EXPECT_EQ(r.captures.back(), false);
  ASSERT_EQ(p.persistent_capture(true), 1);
  tick();
  ASSERT_TRUE(click());
  unclick();
  EXPECT_TRUE(p.captured);
  host.focused = 0;  // a condition fails: the capture ends
  tick();
  EXPECT_FALSE(p.captured);
  EXPECT_EQ(last_kind(), 0u);
}

TEST_F(LocalMouse, MotionIsFilteredByTime) {
  ASSERT_TRUE(click());
  tick();
  p.motion(now - 5 * kMs, now, 3.0, -2.0);
  ASSERT_EQ(last_kind(), 2u);
  EXPECT_EQ(r.events.back().x, 3.0);
  EXPECT_EQ(r.events.back().y, -2.0);
  p.motion(now, now, 0.0, 0.0);  // accepted, nothing to report
  EXPECT_EQ(last_kind(), 2u);
  // Three gaps of 100 ms keep the capture, though they add up to 300 ms. They also bring the clock
  // to 1316 ms, so the stale motion below dates from 1065 ms, after the click at 1000 ms: its age
  // alone ends the capture.
  for (int i = 0; i < 3; ++i) tick(100);
  ASSERT_TRUE(p.captured);
  p.motion(now - 251 * kMs, now, 1.0, 1.0);  // more than 250 ms old
  EXPECT_FALSE(p.captured);
  EXPECT_EQ(last_kind(), 0u);
  // A stale update (more than 250 ms since the last one) also ends it.
  unclick();
  tick();
  ASSERT_TRUE(click());
  unclick();
  ASSERT_EQ(p.persistent_capture(true), 1);
  ASSERT_TRUE(click());
  tick(400);
  EXPECT_FALSE(p.captured);
}

TEST_F(LocalMouse, TheHoldNoticeShowsOncePerBinding) {
  host.hold_bound = 1;
  tick();
  tick();
  EXPECT_EQ(r.notices, (std::vector<std::string>{"Mouse hold disabled: control is bound to P1"}));
  // An update with the control unbound arms the notice again, so the next binding shows a second
  // one.
  host.hold_bound = 0;
  tick();
  host.hold_bound = 1;
  tick();
  EXPECT_EQ(r.notices.size(), 2u);
  // While bound, the hold control does nothing.
  ASSERT_TRUE(click());
  EXPECT_FALSE(p.control(now, now, psx::kMouseControlRight, true, false));
  EXPECT_FALSE(p.hold_active);
  host.hold_bound = 0;
  tick();
  // The right button went down while it was bound; it is released first so that the hold starts
  // from a new press.
  p.control(now, now, psx::kMouseControlRight, false, false);
  p.control(now, now, psx::kMouseControlRight, true, false);
  EXPECT_TRUE(p.hold_active);
  EXPECT_EQ(last_kind(), 3u);
  p.control(now, now, psx::kMouseControlRight, false, false);
  EXPECT_EQ(last_kind(), 4u);
}

TEST_F(LocalMouse, AFailedCaptureShowsItsNoticeOnceAndStillConsumesTheClick) {
  r.capture_ok = false;
  EXPECT_TRUE(click());
  EXPECT_FALSE(p.captured);
  unclick();
  tick();
  // The second failure consumes its click as well but adds no notice.
  EXPECT_TRUE(click());
  EXPECT_EQ(r.notices, (std::vector<std::string>{"Mouse capture failed; native controls remain active"}));
}

TEST_F(LocalMouse, EscapeEndsTheCaptureAndIsConsumed) {
  EXPECT_FALSE(p.control(now, now, psx::kMouseControlEscape, true, false));  // not captured: the host's
  ASSERT_TRUE(click());
  EXPECT_TRUE(p.control(now, now, psx::kMouseControlEscape, true, false));
  EXPECT_FALSE(p.captured);
  EXPECT_EQ(r.suppressed.back(), psx::kMouseControlEscape);
}

TEST_F(LocalMouse, Sampling) {
  uint8_t x = 0x80, y = 0x80;
  p.sample(now, &x, &y);  // not captured: nothing
  EXPECT_EQ(x, 0x80);
  ASSERT_TRUE(click());
  p.sample(now, &x, &y);
  EXPECT_EQ(x, 200);
  EXPECT_EQ(y, 50);
  // With 10 in both axes, a sample wrongly applied would show against the 200 and 50 already
  // written.
  r.sample = {16, 0, 10, 10};
  p.sample(now, &x, &y);  // use 0 leaves the sticks
  EXPECT_EQ(x, 200);
  EXPECT_TRUE(p.captured);
  // Unlike use 0, a wrong size ends the capture, and x still keeps its 200.
  r.sample = {12, 1, 10, 10};
  p.sample(now, &x, &y);  // malformed: the capture ends
  EXPECT_FALSE(p.captured);
  EXPECT_EQ(x, 200);
}

TEST_F(LocalMouse, WheelNeedsCaptureAndSaneValues) {
  EXPECT_FALSE(p.wheel(now, now, 0.0, 1.0));
  ASSERT_TRUE(click());
  EXPECT_FALSE(p.wheel(now, now, 0.0, 0.0));
  EXPECT_FALSE(p.wheel(now, now, 0.0, 2e6));
  EXPECT_TRUE(p.wheel(now, now, 0.0, -1.0));
  EXPECT_EQ(last_kind(), 5u);
  // The refused wheel values did not cost the capture, as a malformed sample would.
  EXPECT_TRUE(p.captured);
}

// Without a policy the glue only honours the keybind suppression.
class LocalMouseGlue : public host_input_test::HostInputTest {};

TEST_F(LocalMouseGlue, WithoutAPolicyOnlySuppressedControlsAreConsumed) {
  EXPECT_FALSE(psx_local_mouse_installed());
  PsxSdlInputEvent e;
  e.kind = PSX_SDL_INPUT_MOUSE_BUTTON_DOWN;
  e.button = 1;
  EXPECT_EQ(psx_local_mouse_event(e), 0);
  // Kind 1 with code 513 names the same control as the event's button 1, so the very event that
  // passed above is now consumed.
  psx_keybinds_suppress_control(1, 513);
  EXPECT_EQ(psx_local_mouse_event(e), 1);
  e.kind = PSX_SDL_INPUT_MOUSE_BUTTON_UP;
  EXPECT_EQ(psx_local_mouse_event(e), 1);  // the release ends the suppression
  EXPECT_FALSE(psx_keybinds_control_suppressed(1, 513));
  EXPECT_EQ(psx_local_mouse_event(e), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
  // A null policy is reported with struct_size 0, as there is no struct to read a size from.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kestralon: local mouse policy rejected (null/invalid, struct_size 0 expected 32, or one is already "
            "registered)\n");
  EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
}

}  // namespace

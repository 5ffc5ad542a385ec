// The pad-extension resolver over a callback table of the test's own: a
// controller source with the local player's buttons added, its release
// frame, a pad transform with the host's raw sticks for a digital pad, the
// post-savestate guard neutralising the transform's answer, the output's
// axes by pad type, and the local mouse folded into port 1 only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/pad_external_input.h"

namespace {

constexpr uint16_t kCross = 1u << 14;
constexpr uint16_t kCircle = 1u << 13;
constexpr uint16_t kStart = 1u << 3;

// What the table answers, and every call it saw.
struct Table {
  int guarded = 0;
  bool capture_ok = true;
  PsxNetPad local{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
  bool has_source = false;
  int source_answer = 1;
  int released = 0;
  RODIdeControllerState state{28, 0xFFFF, 128, 128, 128, 128, 1};
  bool has_transform = false;
  int transform_answer = 1;
  RODIdePadOutput output{40, 0xFFFF, 1, 1, 2, 3, 4, 5, 6, 7};
  bool has_host_pad = false;
  uint16_t host_buttons = 0xFFFF;
  uint8_t host_sticks[4] = {10, 20, 30, 40};
  uint32_t extras_flags = 0, extras_left = 0, extras_right = 0;
  bool has_extras = false;

  std::vector<std::string> calls;
  RODIdePadFrame seen_frame{};
  RODIdePadOutput seen_base{};
  int fold_type = -1;
  uint8_t fold_rx = 0, fold_ry = 0;
};
Table* g = nullptr;

int guard_active(void*) { return g->guarded; }
int capture_local(void*, int port, PsxNetPad* out, int guarded) {
  g->calls.push_back("capture " + std::to_string(port) + (guarded ? " guarded" : ""));
  if (!g->capture_ok) return 0;
  *out = g->local;
  return 1;
}
int source_sample(void*, int port, RODIdeControllerState* state, int* released) {
  g->calls.push_back("sample " + std::to_string(port));
  if (!g->has_source) return 0;
  *state = g->state;
  *released = g->released;
  return g->source_answer;
}
void source_release(void*, int port, PsxNetPad* pad) {
  g->calls.push_back("release " + std::to_string(port));
  *pad = psx_net_pad_neutral(1, 1);
}
void source_resolve(void*, int port, const RODIdeControllerState* state, int, PsxNetPad* pad) {
  g->calls.push_back("resolve " + std::to_string(port));
  pad->axes[0] = static_cast<uint8_t>(state->lx);
  pad->axes[1] = static_cast<uint8_t>(state->ly);
  pad->axes[2] = static_cast<uint8_t>(state->rx);
  pad->axes[3] = static_cast<uint8_t>(state->ry);
  pad->type = state->analog ? 1 : 0;
  pad->valid = 1;
}
void mouse_reset(void*) { g->calls.push_back("mouse reset"); }
void mouse_fold(void*, int, int type, uint16_t, uint8_t* rx, uint8_t* ry) {
  g->calls.push_back("mouse fold");
  g->fold_type = type;
  g->fold_rx = *rx;
  g->fold_ry = *ry;
}
void host_extras(void*, int, uint32_t* flags, uint32_t* left, uint32_t* right) {
  *flags = g->extras_flags;
  *left = g->extras_left;
  *right = g->extras_right;
}
int pad_transform(void*, int port, const RODIdePadFrame* frame, const RODIdePadOutput* base, RODIdePadOutput* out) {
  g->calls.push_back("transform " + std::to_string(port));
  g->seen_frame = *frame;
  g->seen_base = *base;
  *out = g->output;
  return g->transform_answer;
}
int host_pad(void*, int, uint16_t* buttons, uint8_t sticks[4]) {
  *buttons = g->host_buttons;
  for (int i = 0; i < 4; ++i) sticks[i] = g->host_sticks[i];
  return 1;
}

class PadExtResolve : public ::testing::Test {
 protected:
  void SetUp() override { g = &t; }
  void TearDown() override { g = nullptr; }
  PadExtOps ops() const {
    return PadExtOps{nullptr,
                     guard_active,
                     capture_local,
                     t.has_source ? source_sample : nullptr,
                     source_release,
                     source_resolve,
                     mouse_reset,
                     mouse_fold,
                     t.has_extras ? host_extras : nullptr,
                     t.has_transform ? pad_transform : nullptr,
                     t.has_host_pad ? host_pad : nullptr};
  }
  int resolve(int port, PsxNetPad* pad) {
    const PadExtOps o = ops();
    return pad_ext_resolve(&o, port, pad);
  }
  Table t;
};

TEST_F(PadExtResolve, WithoutACaptureThereIsNoPadAndOnlyPortOneLetsTheMouseGo) {
  t.capture_ok = false;
  for (int port : {0, 1}) {
    t.calls.clear();
    PsxNetPad pad{};
    EXPECT_EQ(resolve(port, &pad), 0) << port;
    const std::vector<std::string> want =
        port == 0 ? std::vector<std::string>{"capture 0", "mouse reset"} : std::vector<std::string>{"capture 1"};
    EXPECT_EQ(t.calls, want) << port;
  }
}

TEST_F(PadExtResolve, ASourceAnswersWithTheLocalPlayersButtonsAddedToIt) {
  t.has_source = true;
  t.state = RODIdeControllerState{28, 0xFFFFu & ~kCircle, 10, 20, 30, 40, 1};
  struct Case {
    bool capture_ok;
    uint16_t local;
    uint16_t want;
  } cases[] = {
      {true, static_cast<uint16_t>(0xFFFF & ~kCross), static_cast<uint16_t>(0xFFFF & ~(kCross | kCircle))},
      {true, 0xFFFF, static_cast<uint16_t>(0xFFFF & ~kCircle)},
      // Without a local pad the source's buttons stand alone.
      {false, static_cast<uint16_t>(0xFFFF & ~kStart), static_cast<uint16_t>(0xFFFF & ~kCircle)},
  };
  for (const Case& c : cases) {
    t.capture_ok = c.capture_ok;
    t.local.buttons = c.local;
    PsxNetPad pad{};
    ASSERT_EQ(resolve(1, &pad), 1);
    EXPECT_EQ(pad.buttons, c.want) << std::hex << c.local << " captured " << c.capture_ok;
    EXPECT_EQ(pad.axes[0], 10);
    EXPECT_EQ(pad.axes[3], 40);
  }
}

TEST_F(PadExtResolve, ASourcesReleaseFrameIsNeutralAndRunsNoTransform) {
  t.has_source = true;
  t.released = 1;
  t.has_transform = true;
  PsxNetPad pad{};
  EXPECT_EQ(resolve(0, &pad), 1);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"sample 0", "release 0", "mouse reset"}));
  EXPECT_EQ(pad.buttons, 0xFFFF);
  EXPECT_EQ(pad.axes[0], 0x80);
  // A source that answers 0 leaves the port to the local player.
  t.calls.clear();
  t.source_answer = 0;
  t.released = 0;
  t.has_transform = false;
  t.local.buttons = static_cast<uint16_t>(0xFFFF & ~kCross);
  ASSERT_EQ(resolve(1, &pad), 1);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"sample 1", "capture 1"}));
  EXPECT_EQ(pad.buttons, 0xFFFF & ~kCross);
}

TEST_F(PadExtResolve, TheTransformSeesTheHostsSticksOnlyOfAnUnguardedLocalDigitalPad) {
  t.has_transform = true;
  t.has_host_pad = true;
  t.host_buttons = static_cast<uint16_t>(0xFFFF & ~kStart);
  t.transform_answer = 0;  // the pad stays as it was
  struct Case {
    const char* what;
    uint8_t type;
    int guarded;
    bool source;
    bool host_values;
  } cases[] = {
      {"digital, local", 0, 0, false, true},
      {"analog", 1, 0, false, false},
      {"digital, guarded", 0, 1, false, false},
      {"digital, from a source", 0, 0, true, false},
  };
  for (const Case& c : cases) {
    t.local = PsxNetPad{static_cast<uint16_t>(0xFFFF & ~kCross), {1, 2, 3, 4}, c.type, 1};
    t.guarded = c.guarded;
    t.has_source = c.source;
    t.state = RODIdeControllerState{28, static_cast<uint32_t>(0xFFFF & ~kCross), 1, 2, 3, 4, 0};
    PsxNetPad pad{};
    ASSERT_EQ(resolve(1, &pad), 1) << c.what;
    const RODIdePadFrame& f = t.seen_frame;
    EXPECT_EQ(f.struct_size, 44u) << c.what;
    EXPECT_EQ(f.port, 1u);
    EXPECT_EQ(f.buttons, c.host_values ? t.host_buttons : static_cast<uint32_t>(0xFFFF & ~kCross)) << c.what;
    EXPECT_EQ(f.lx, c.host_values ? 10u : 1u) << c.what;
    EXPECT_EQ(f.ry, c.host_values ? 40u : 4u) << c.what;
    EXPECT_EQ(f.host_flags & 8u, c.source ? 8u : 0u) << c.what;
    // The base output carries the pad's own values, whatever the frame shows.
    EXPECT_EQ(t.seen_base.buttons, static_cast<uint32_t>(0xFFFF & ~kCross)) << c.what;
    EXPECT_EQ(t.seen_base.lx, 1u) << c.what;
    EXPECT_EQ(pad.buttons, 0xFFFF & ~kCross) << c.what << ": an answer of 0 changes nothing";
  }
}

TEST_F(PadExtResolve, GuardedTheTransformRunsWithoutTriggersAndItsAnswerIsNeutralised) {
  t.has_transform = true;
  t.has_extras = true;
  t.extras_flags = 7;
  t.extras_left = 200;
  t.extras_right = 90;
  t.output = RODIdePadOutput{40, static_cast<uint32_t>(0xFFFF & ~kCross), 3, 9, 9, 9, 9, 50, 60, 70};
  for (int guarded : {0, 1}) {
    t.guarded = guarded;
    PsxNetPad pad{};
    ASSERT_EQ(resolve(1, &pad), 1);
    EXPECT_EQ(t.seen_frame.host_flags, 7u);
    EXPECT_EQ(t.seen_frame.left_trigger, guarded ? 0u : 200u);
    EXPECT_EQ(t.seen_frame.right_trigger, guarded ? 0u : 90u);
    EXPECT_EQ(pad.type, 3) << "the output's type is kept";
    if (guarded) {
      EXPECT_EQ(pad.buttons, 0xFFFF);
      // A NeGcon's axes: twist, L, I, II from the neutralised output.
      EXPECT_EQ(pad.axes[0], 128);
      EXPECT_EQ(pad.axes[1], 0);
      EXPECT_EQ(pad.axes[2], 0);
      EXPECT_EQ(pad.axes[3], 0);
    } else {
      EXPECT_EQ(pad.buttons, 0xFFFF & ~kCross);
      EXPECT_EQ(pad.axes[0], 9);
      EXPECT_EQ(pad.axes[1], 70) << "NeGcon L";
      EXPECT_EQ(pad.axes[2], 50) << "NeGcon I";
      EXPECT_EQ(pad.axes[3], 60) << "NeGcon II";
    }
  }
}

TEST_F(PadExtResolve, TheOutputsAxesFollowItsPadType) {
  t.has_transform = true;
  struct Case {
    uint32_t type;
    uint8_t axes[4];
  } cases[] = {
      {0, {0x80, 0x80, 0x80, 0x80}},
      {1, {11, 12, 13, 14}},
      {2, {11, 12, 13, 14}},
      {3, {11, 23, 21, 22}},
  };
  for (const Case& c : cases) {
    t.output = RODIdePadOutput{40, 0xFFFF, c.type, 11, 12, 13, 14, 21, 22, 23};
    PsxNetPad pad{};
    ASSERT_EQ(resolve(1, &pad), 1);
    EXPECT_EQ(pad.type, c.type);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pad.axes[i], c.axes[i]) << "type " << c.type << " axis " << i;
  }
}

TEST_F(PadExtResolve, PortOneFoldsTheMouseUnlessGuardedOrANegcon) {
  struct Case {
    int port;
    int guarded;
    uint8_t type;
    const char* last;
  } cases[] = {
      {0, 0, 1, "mouse fold"},
      {0, 1, 1, "mouse reset"},
      {0, 0, 3, "mouse reset"},
      {1, 0, 1, "capture 1"},
  };
  for (const Case& c : cases) {
    t.calls.clear();
    t.guarded = c.guarded;
    t.local = PsxNetPad{0xFFFF, {1, 2, 33, 44}, c.type, 1};
    PsxNetPad pad{};
    ASSERT_EQ(resolve(c.port, &pad), 1);
    ASSERT_FALSE(t.calls.empty());
    EXPECT_EQ(t.calls.back(), c.last) << "port " << c.port << " guarded " << c.guarded << " type " << int(c.type);
    if (std::string(c.last) == "mouse fold") {
      EXPECT_EQ(t.fold_type, c.type);
      EXPECT_EQ(t.fold_rx, 33) << "the right stick's bytes are what the mouse folds into";
      EXPECT_EQ(t.fold_ry, 44);
    }
  }
}

}  // namespace

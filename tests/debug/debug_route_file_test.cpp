// Route files preloaded by the debug server: the readers' refusals, the
// words port 1 takes each frame, seeking, the DualShock frame written to the
// serial port, and an observed run whose completion record holds the digest
// of the words the port received.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "core/guest_trace.h"
#include "core/psx_sha256.h"
#include "debug/debug_input_route.h"
#include "debug/debug_route_file.h"
#include "debug/debug_server.h"
#include "input/sio.h"
#include "state/input_route.h"
#include "state/state_core_link.h"

namespace fs = std::filesystem;

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// PSXRTI1: one 16-bit word per frame.
std::string rti1(const std::vector<uint16_t>& words) {
  std::string s("PSXRTI1\0", 8);
  put32(s, 1);
  put32(s, 8);
  put32(s, static_cast<uint32_t>(words.size()));
  put32(s, 0);
  for (size_t i = 0; i < words.size(); ++i) {
    put32(s, static_cast<uint32_t>(i + 1));
    s.push_back(static_cast<char>(words[i]));
    s.push_back(static_cast<char>(words[i] >> 8));
    s.append(2, '\0');
  }
  return s;
}

struct DsFrame {
  uint16_t buttons;
  uint8_t axis[4];
  uint8_t analog;
};

std::string rti2(const std::vector<DsFrame>& frames) {
  std::string s("PSXRTI2\0", 8);
  put32(s, 2);
  put32(s, 12);
  put32(s, static_cast<uint32_t>(frames.size()));
  put32(s, 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    put32(s, static_cast<uint32_t>(i + 1));
    s.push_back(static_cast<char>(frames[i].buttons));
    s.push_back(static_cast<char>(frames[i].buttons >> 8));
    s.append(reinterpret_cast<const char*>(frames[i].axis), 4);
    s.push_back(static_cast<char>(frames[i].analog));
    s.push_back('\0');
  }
  return s;
}

class RouteFile : public testing::Test {
 protected:
  void SetUp() override {
    state_core_link_install();
    for (const char* v : {"PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_UPDATE_CLOCK", "PSX_INPUT_HISTOGRAM_RANGE",
                          "PSX_INPUT_HISTOGRAM_SITES", "PSX_INPUT_ROUTE_MODE_MODEL", "PSX_INPUT_ROUTE_PAD_ACK_MODEL",
                          "PSX_INPUT_ROUTE_PORT2", "PSX_SOURCE_TERMINAL_RETURN", "PSX_INPUT_ROUTE_AXIS_MODEL"})
      ::unsetenv(v);
    saved_frame_ = s_frame_count;
    s_frame_count = 0;
    dir_ = fs::temp_directory_path() / ("kestralon_route_file_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset();
  }
  void TearDown() override {
    reset();
    s_frame_count = saved_frame_;
    fs::remove_all(dir_);
  }
  static void reset() {
    debug_route_file_reset_for_tests();
    debug_input_route_clear();
    input_route_observer_reset_for_tests();
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Preloads; the line printed on standard output and on standard error.
  int preload(const std::string& path, std::string* out = nullptr, std::string* err = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int ok = debug_server_preload_input_route(path.c_str());
    const std::string o = testing::internal::GetCapturedStdout(), e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    return ok;
  }
  // The host frame: port 1's word, written to the serial port as the pad
  // sampling does, then the frame ends.
  static std::vector<int> play(int frames) {
    std::vector<int> words;
    for (int i = 0; i < frames; ++i) {
      const int w = debug_server_get_input_override();
      words.push_back(w);
      if (w >= 0) sio_set_pad_state_slot(0, static_cast<uint16_t>(w));
      ++s_frame_count;
    }
    return words;
  }
  fs::path dir_;
  uint64_t saved_frame_ = 0;
};

TEST_F(RouteFile, RefusedFilesLeaveNoRoute) {
  std::string gap = rti1({0xFFBF, 0xFFBF});
  gap[24 + 8] = 3;  // the second record's index
  std::vector<uint16_t> changing(70000);
  for (size_t i = 0; i < changing.size(); ++i) changing[i] = static_cast<uint16_t>(i & 1 ? 0xFFBF : 0xFFFF);
  std::string short_header = rti1({1}).substr(0, 20);
  std::string no_frames = rti1({});
  fs::create_directories(dir_ / "folder");
  const struct {
    std::string path, reason;
  } cases[] = {
      {write("gap.rti", gap), "record sequence/reserved"},
      {write("trailing.rti", rti1({0xFFBF}) + "x"), "trailing bytes/read error"},
      {write("changing.rti", rti1(changing)), "step capacity"},
      {write("short.rti", short_header), "short header"},
      {write("empty.rti", no_frames), "frame count"},
      {write("short_record.rti", rti1({1, 2}).substr(0, 24 + 12)), "short record"},
      {write("magic.rti", "PSXRTI9" + std::string(30, '\0')), "unsupported route format"},
      {write("ds_gap.rti", rti2({{0xFFFF, {1, 2, 3, 4}, 2}})), "record sequence/button/reserved"},
      {(dir_ / "folder").string(), "cannot open"},
      {(dir_ / "missing.rti").string(), "cannot open"},
      {"/dev/zero", "cannot open"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(preload(c.path, nullptr, &err), 0) << c.path;
    EXPECT_EQ(err, "input route rejected: " + c.reason + "\n") << c.path;
    EXPECT_EQ(debug_route_file_mode(), 0);
  }
  // Only before the first frame.
  s_frame_count = 1;
  std::string err;
  EXPECT_EQ(preload(write("ok.rti", rti1({0xFFBF})), nullptr, &err), 0);
  EXPECT_EQ(err, "input route rejected: a frame has already run\n");
}

TEST_F(RouteFile, DigitalRoutePlaysItsWordsThenNeutral) {
  std::string out;
  ASSERT_EQ(preload(write("r.rti", rti1({0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF, 0xEFFF})), &out), 1);
  EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=5 steps=3\n");
  DebugInputRouteStatus st{};
  debug_input_route_status(&st);
  EXPECT_EQ(st.active, 1);
  EXPECT_EQ(st.steps, 3u);
  // A second preload while the route is stored.
  std::string err;
  EXPECT_EQ(preload(write("r2.rti", rti1({1})), nullptr, &err), 0);
  EXPECT_EQ(err, "input route rejected: a route is already stored\n");
  EXPECT_EQ(play(7), (std::vector<int>{0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF, 0xEFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(debug_server_get_input_override_port2(), -1);
  EXPECT_EQ(debug_server_input_route_consumed(), 7);
  debug_input_route_status(&st);
  EXPECT_EQ(st.active, 0);
  // Seek back into the first step: two of its three frames are left.
  EXPECT_EQ(debug_server_seek_input_route(1), 1);
  EXPECT_EQ(play(3), (std::vector<int>{0xFFBF, 0xFFBF, 0xFFFF}));
  EXPECT_EQ(debug_server_seek_input_route(100), 1);
  EXPECT_EQ(play(1), (std::vector<int>{0xFFFF}));
  // Stopping (clear_input) hands the port back to the ordinary override.
  debug_input_route_stop();
  EXPECT_EQ(debug_route_file_mode(), 0);
  EXPECT_EQ(debug_server_seek_input_route(0), 0);
  EXPECT_EQ(debug_server_get_input_override(), -1);
}

TEST_F(RouteFile, DualShockRouteWritesSticksAndRefusesRetiming) {
  const std::vector<DsFrame> frames = {{0xFFBF, {0, 255, 129, 128}, 0}, {0xFFBF, {0, 255, 129, 128}, 0},
                                       {0xFFFF, {128, 128, 128, 128}, 0}};
  const std::string path = write("ds.rti", rti2(frames));
  std::string err;
  ::setenv("PSX_INPUT_UPDATE_CLOCK", "1", 1);
  EXPECT_EQ(preload(path, nullptr, &err), 0);
  EXPECT_EQ(err, "input route rejected: DualShock does not admit input retiming\n");
  ::unsetenv("PSX_INPUT_UPDATE_CLOCK");
  const std::string pressed = write("press.rti", rti2({{0xFFFF, {128, 128, 128, 128}, 1}}));
  EXPECT_EQ(preload(pressed, nullptr, &err), 0);
  EXPECT_EQ(err, "input route rejected: physical Analog press is not qualified\n");
  ::setenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL", "refnext-2.8-gamepad", 1);
  EXPECT_EQ(preload(path, nullptr, &err), 0);
  EXPECT_EQ(err, "input route rejected: 2.8 plain-gamepad ACK profile cannot qualify a DualShock route\n");
  ::unsetenv("PSX_INPUT_ROUTE_PAD_ACK_MODEL");

  EXPECT_EQ(debug_server_apply_dualshock_input(0xFFFF), 0);
  std::string out;
  ASSERT_EQ(preload(path, &out), 1);
  EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=3 steps=2 format=PSXRTI2 physical_analog=neutral_only\n");
  EXPECT_EQ(sio_get_pad_connected(0), 1);
  EXPECT_EQ(sio_get_pad_config_capable(0), 1);
  const int w = debug_server_get_input_override();
  EXPECT_EQ(w, 0xFFBF);
  ASSERT_EQ(debug_server_apply_dualshock_input(w), 1);
  uint8_t sticks[4];
  sio_get_pad_sticks(0, sticks);
  // Each pair swapped; 129..255 lowered by one.
  EXPECT_EQ(sticks[0], 254);
  EXPECT_EQ(sticks[1], 0);
  EXPECT_EQ(sticks[2], 128);
  EXPECT_EQ(sticks[3], 128);
  EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBFu);
  ::setenv("PSX_INPUT_ROUTE_AXIS_MODEL", "refcore-byte", 1);
  debug_server_apply_dualshock_input(w);
  sio_get_pad_sticks(0, sticks);
  EXPECT_EQ(sticks[0], 255);
  EXPECT_EQ(sticks[2], 128);
  EXPECT_EQ(sticks[3], 129);
}

// With a capture folder the observer checks each frame's word against the
// serial port one frame later, and the completion record carries the
// digest of the words the port received.
TEST_F(RouteFile, ObservedRunCompletesWithTheWordsDigest) {
  const std::vector<uint16_t> words = {0xFFFF, 0xFFBF, 0xFFBF, 0xFFFF};
  const fs::path capture = dir_ / "capture";
  fs::create_directories(capture);
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
  ::setenv("PSX_SOURCE_TERMINAL_RETURN", "1", 1);
  sio_set_pad_connected(0, 1);
  sio_set_pad_type(0, 0, 128, 128, 128, 128);
  ASSERT_EQ(preload(write("obs.rti", rti1(words))), 1);
  testing::internal::CaptureStdout();
  play(static_cast<int>(words.size()) + 1);
  const std::string out = testing::internal::GetCapturedStdout();
  PsxSha256Context h;
  psx_sha256_init(&h);
  for (uint16_t w : words) {
    const uint8_t b[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
    psx_sha256_update(&h, b, 2);
  }
  uint8_t digest[32];
  psx_sha256_final(&h, digest);
  char hex[65];
  psx::hex_encode(digest, 32, hex);
  EXPECT_NE(out.find("input_route_complete: frames=4 words_sha256=" + std::string(hex)), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(capture / "complete.json"));
  // The route has reached its terminal frame: the port keeps its word.
  EXPECT_EQ(play(1), (std::vector<int>{0xFFFF}));
}

}  // namespace

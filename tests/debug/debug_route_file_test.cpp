// Route files preloaded by the debug server: the readers' refusals, the
// words port 1 takes each frame, seeking, the DualShock frame written to the
// serial port, and an observed run whose completion record holds the digest
// of the words the port received.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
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
#include "debug/input_update_audit.h"
#include "core/memory.h"
#include "core/psx_icache.h"
#include "debug/debug_pad_override.h"
#include "input/sio.h"
#include "state/input_route.h"
#include "state/state_core_link.h"

namespace fs = std::filesystem;

namespace {

// Builds route files byte by byte, numbers low byte first, preloads them through the debug server
// and plays them by asking for port 1's word and advancing s_frame_count. The route, the observer,
// the audit and the pads are process-wide state, so the fixture clears or saves them around each
// test. Settings travel in environment variables and must be in place before the preload, which is
// accepted only at frame 0 and with no route stored. Observed runs leave files in a capture
// folder, which the tests read back.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

// PSXRTI1: one 16-bit word per frame.
std::string rti1(const std::vector<uint16_t>& words) {
  // The explicit length 8 keeps the zero byte after the seven letters. With the four numbers that
  // follow, the header takes 24 bytes; the second number, 8, equals the length of each record
  // below.
  std::string s("PSXRTI1\0", 8);
  put32(s, 1);
  put32(s, 8);
  put32(s, static_cast<uint32_t>(words.size()));
  put32(s, 0);
  for (size_t i = 0; i < words.size(); ++i) {
    // Record indexes start at 1 and rise by one; a file that breaks the sequence is refused.
    put32(s, static_cast<uint32_t>(i + 1));
    s.push_back(static_cast<char>(words[i]));
    s.push_back(static_cast<char>(words[i] >> 8));
    // Fills the record up to 8 bytes: 4 for the index, 2 for the word, 2 zeros.
    s.append(2, '\0');
  }
  return s;
}

struct DsFrame {
  uint16_t buttons;
  uint8_t axis[4];
  // Routes that play hold 0 here. A 1 is refused as a physical Analog press, and a 2 already fails
  // as a malformed record.
  uint8_t analog;
};

std::string rti2(const std::vector<DsFrame>& frames) {
  std::string s("PSXRTI2\0", 8);
  // Records are 12 bytes here: index 4, buttons 2, axes 4, analog 1 and a closing zero.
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
    // A variable left set by an earlier test or by the shell would change what the preload accepts
    // or what it records.
    for (const char* v : {"PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_UPDATE_CLOCK", "PSX_INPUT_HISTOGRAM_RANGE",
                          "PSX_INPUT_HISTOGRAM_SITES", "PSX_INPUT_ROUTE_MODE_MODEL", "PSX_INPUT_ROUTE_PAD_ACK_MODEL",
                          "PSX_INPUT_ROUTE_PORT2", "PSX_SOURCE_TERMINAL_RETURN", "PSX_INPUT_ROUTE_AXIS_MODEL",
                          "PSX_INPUT_UPDATE_CONTEXTS", "PSX_INPUT_UPDATE_PROTECTED_RAW_MASK",
                          "PSX_INPUT_UPDATE_PREDICTOR", "PSX_INPUT_UPDATE_REFRESH_GUARD", "PSX_INPUT_UPDATE_DECISIONS"})
      ::unsetenv(v);
    saved_frame_ = s_frame_count;
    // A preload is refused once a frame has run, so each test starts counting from 0 and TearDown
    // puts the old count back.
    s_frame_count = 0;
    // A route's preload connects its pad; the suites after this one meet
    // the ports as they were.
    for (int port = 0; port < 2; ++port) {
      saved_connected_[port] = sio_get_pad_connected(port);
      saved_capable_[port] = sio_get_pad_config_capable(port);
    }
    // The process id keeps test processes running side by side out of each other's folder.
    dir_ = fs::temp_directory_path() / ("kestralon_route_file_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset();
  }
  void TearDown() override {
    reset();
    for (int port = 0; port < 2; ++port) sio_centre_pad_port(port, saved_connected_[port], saved_capable_[port]);
    s_frame_count = saved_frame_;
    fs::remove_all(dir_);
  }
  // Tests also call this midway, between runs: a route that was accepted stays stored, and the
  // next preload would be refused because of it.
  static void reset() {
    input_update_audit_reset_for_tests();
    debug_route_file_reset_for_tests();
    debug_input_route_clear();
    input_route_observer_reset_for_tests();
    debug_recorders_note_observer(0);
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
    // Both captures must be ended here, as GoogleTest allows one capturer per stream at a time.
    // For the same reason a test must not call preload while it is capturing standard output
    // itself.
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
      // A negative word means no override, and the port then keeps what it had. The write comes
      // before the count moves on because the observer compares the port with this word one frame
      // later.
      if (w >= 0) sio_set_pad_state_slot(0, static_cast<uint16_t>(w));
      ++s_frame_count;
    }
    return words;
  }
  fs::path dir_;
  uint64_t saved_frame_ = 0;
  // Connection and capability of both ports as SetUp found them, indexed by port.
  int saved_connected_[2] = {};
  int saved_capable_[2] = {};
};

TEST_F(RouteFile, RefusedFilesLeaveNoRoute) {
  std::string gap = rti1({0xFFBF, 0xFFBF});
  // The header takes 24 bytes and the first record 8, so byte 32 is the low byte of the second
  // index; it goes from 2 to 3.
  gap[24 + 8] = 3;  // the second record's index
  std::vector<uint16_t> changing(70000);
  // Equal neighbouring words share a step, so alternating two values makes every frame a step of
  // its own: 70000 steps, more than a route can store.
  for (size_t i = 0; i < changing.size(); ++i) changing[i] = static_cast<uint16_t>(i & 1 ? 0xFFBF : 0xFFFF);
  // 20 of the 24 header bytes.
  std::string short_header = rti1({1}).substr(0, 20);
  std::string no_frames = rti1({});
  fs::create_directories(dir_ / "folder");
  // The short record file keeps 12 bytes after its header, one whole record and half of the next.
  // The wrong magic is padded to 37 bytes so that its length is not what refuses it. /dev/zero
  // would never reach an end, and is turned away at opening.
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
    // Nothing is reset between cases, so each expected reason also shows that the case before it
    // stored no route; otherwise the answer would be that a route is already stored.
    EXPECT_EQ(preload(c.path, nullptr, &err), 0) << c.path;
    EXPECT_EQ(err, "input route rejected: " + c.reason + "\n") << c.path;
    EXPECT_EQ(debug_route_file_mode(), 0);
  }
  // Only before the first frame.
  s_frame_count = 1;
  std::string err;
  // The file itself is valid, so only the frame count can refuse it.
  EXPECT_EQ(preload(write("ok.rti", rti1({0xFFBF})), nullptr, &err), 0);
  EXPECT_EQ(err, "input route rejected: a frame has already run\n");
}

TEST_F(RouteFile, DigitalRoutePlaysItsWordsThenNeutral) {
  std::string out;
  // Five frames make three steps: 0xFFBF held for three frames, then 0xFFFF and 0xEFFF for one
  // each.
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
  // Two frames more than the route holds: the sixth and seventh give the neutral 0xFFFF, not -1.
  EXPECT_EQ(play(7), (std::vector<int>{0xFFBF, 0xFFBF, 0xFFBF, 0xFFFF, 0xEFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(debug_server_get_input_override_port2(), -1);
  // The count goes on past the end of the route: five route frames and two neutral ones.
  EXPECT_EQ(debug_server_input_route_consumed(), 7);
  debug_input_route_status(&st);
  EXPECT_EQ(st.active, 0);
  // Seek back into the first step: two of its three frames are left.
  EXPECT_EQ(debug_server_seek_input_route(1), 1);
  EXPECT_EQ(play(3), (std::vector<int>{0xFFBF, 0xFFBF, 0xFFFF}));
  // A position beyond the end is accepted and plays as neutral, while after the stop below even
  // position 0 is refused.
  EXPECT_EQ(debug_server_seek_input_route(100), 1);
  EXPECT_EQ(play(1), (std::vector<int>{0xFFFF}));
  // Stopping (clear_input) hands the port back to the ordinary override.
  debug_input_route_stop();
  EXPECT_EQ(debug_route_file_mode(), 0);
  EXPECT_EQ(debug_server_seek_input_route(0), 0);
  EXPECT_EQ(debug_server_get_input_override(), -1);
}

TEST_F(RouteFile, DualShockRouteWritesSticksAndRefusesRetiming) {
  // The first two frames are equal and share a step, which gives the steps=2 expected below.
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

  // With no route stored there are no stick values to apply, and the call reports 0.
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
  // The axis model takes effect on this call without a new preload. Under it the pairs are still
  // swapped but nothing is lowered, so 255 and 129 stay as they are.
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
  // One frame more than there are words: the fourth word is checked against the port only during
  // the fifth frame, and the completion record needs that check.
  play(static_cast<int>(words.size()) + 1);
  const std::string out = testing::internal::GetCapturedStdout();
  PsxSha256Context h;
  psx_sha256_init(&h);
  for (uint16_t w : words) {
    // The digest covers two bytes per word, low byte first: 0xFFBF is hashed as BF FF.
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

TEST_F(RouteFile, HistogramSettings) {
  const std::string path = write("h.rti", rti1({0xFFFF, 0xFFFF}));
  // A null leaves the variable unset. Frames 10 to 17, eight of them, are accepted and 10 to 18
  // are not; a reversed range or trailing text is refused too. Sites need eight hex digits, an
  // address divisible by 4, no duplicates, and a range to go with them.
  const struct {
    const char* range;
    const char* sites;
    int ok;
  } cases[] = {
      {"10,18", nullptr, 0},          {"10,17", nullptr, 1},           {"17,10", nullptr, 0},
      {"10,17x", nullptr, 0},         {"60001,60001", nullptr, 0},     {"10,17", "8001000", 0},
      {"10,17", "80010002", 0},       {"10,17", "80010000,80010000", 0}, {"10,17", "80010000,8001000C", 1},
      {nullptr, "80010000", 0},
  };
  for (const auto& c : cases) {
    reset();
    c.range ? ::setenv("PSX_INPUT_HISTOGRAM_RANGE", c.range, 1) : ::unsetenv("PSX_INPUT_HISTOGRAM_RANGE");
    // Set or unset every time, so that a value from the case before cannot leak into this one.
    c.sites ? ::setenv("PSX_INPUT_HISTOGRAM_SITES", c.sites, 1) : ::unsetenv("PSX_INPUT_HISTOGRAM_SITES");
    EXPECT_EQ(preload(path), c.ok) << (c.range ? c.range : "-") << " " << (c.sites ? c.sites : "-");
  }
}

// Frames 2 and 3 get their tables: the fetches counted per PC, the selected
// site's rows.
TEST_F(RouteFile, HistogramWritesATablePerFrame) {
  const fs::path capture = dir_ / "capture";
  fs::create_directories(capture);
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
  ::setenv("PSX_SOURCE_TERMINAL_RETURN", "1", 1);
  ::setenv("PSX_INPUT_HISTOGRAM_RANGE", "2,3", 1);
  ::setenv("PSX_INPUT_HISTOGRAM_SITES", "80010004", 1);
  sio_set_pad_connected(0, 1);
  sio_set_pad_type(0, 0, 128, 128, 128, 128);
  ASSERT_EQ(preload(write("h.rti", rti1(std::vector<uint16_t>(6, 0xFFFF)))), 1);
  testing::internal::CaptureStdout();
  // Turn f records into frame f's window, since play has just passed that boundary. Turn 3
  // therefore adds 0x80010000 + 12 = 0x8001000C to the three fixed fetches, and turn 4 is needed
  // to close that window.
  for (int f = 0; f < 5; ++f) {
    play(1);
    // The guest's fetches of this frame.
    if (g_input_instruction_histogram_active)
      for (uint32_t pc : {0x80010000u, 0x80010004u, 0x80010004u, 0x80010000u + 4u * static_cast<uint32_t>(f)})
        input_instruction_histogram_record(pc);
  }
  testing::internal::GetCapturedStdout();
  for (const char* name : {"instructions-000002.tsv", "instructions-000003.tsv", "instruction-first-000002.tsv",
                           "instruction-sites-000003.tsv", "instruction-context-000003.tsv", "dma-at-000002.json",
                           "sio-at-000003.json"})
    EXPECT_TRUE(fs::exists(capture / name)) << name;
  // Frames 1 and 4 lie just outside the range 2 to 3.
  EXPECT_FALSE(fs::exists(capture / "instructions-000001.tsv"));
  EXPECT_FALSE(fs::exists(capture / "instructions-000004.tsv"));
  std::ifstream in(capture / "instructions-000003.tsv");
  std::stringstream text;
  text << in.rdbuf();
  // Frame 3's window holds the fetches recorded after frame 3's boundary:
  // 8001000C once, 80010000 once, 80010004 twice.
  EXPECT_NE(text.str().find("pc\tcount\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("80010004\t2\n"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("8001000C\t1\n"), std::string::npos) << text.str();
  // Searching backwards from position 0 can only match at the very start, so this line must open
  // the file. Four fetches were recorded in the window.
  EXPECT_EQ(text.str().rfind("# retained=4 dropped=0 ", 0), 0u) << text.str();
}

TEST(UpdateDecisions, Readers) {
  // The first column must rise strictly, from at least 1 up to the limit of 100 passed below. The
  // second column takes 0 or 1 under the first header, while the second header also admits 2 and
  // 3. Extra blanks, tabs and empty lines are accepted, but a third word is not.
  const struct {
    const char* text;
    int ok;
  } cases[] = {
      {"PSX-UPDATE-DECISIONS1\n3 1\n5 0\n", 1},
      {"PSX-UPDATE-DECISIONS2\n3 2\n  4\t3  \n\n", 1},
      {"PSX-UPDATE-DECISIONS1\n3 2\n", 0},
      {"PSX-UPDATE-DECISIONS3\n3 1\n", 0},
      {"PSX-UPDATE-DECISIONS1\n0 1\n", 0},
      {"PSX-UPDATE-DECISIONS1\n5 1\n5 0\n", 0},
      {"PSX-UPDATE-DECISIONS1\n101 1\n", 0},
      {"PSX-UPDATE-DECISIONS1\n3 1 x\n", 0},
      {"PSX-UPDATE-DECISIONS1\n-3 1\n", 0},
      {"", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(input_update_decisions_parse(c.text, std::strlen(c.text), 100), c.ok) << c.text;
  std::string lines = "PSX-UPDATE-DECISIONS1\n";
  // All 257 entries are well formed and below the limit of 1000, so it is their number that gets
  // them refused.
  for (int i = 1; i <= 257; ++i) lines += std::to_string(i) + " 1\n";
  EXPECT_EQ(input_update_decisions_parse(lines.data(), lines.size(), 1000), 0);
  // Blanks between the columns are allowed, so only the length of this line, 132 characters, can
  // refuse it.
  std::string long_line = "PSX-UPDATE-DECISIONS1\n3" + std::string(130, ' ') + "1\n";
  EXPECT_EQ(input_update_decisions_parse(long_line.data(), long_line.size(), 1000), 0);

  std::string ctx("PSXCTX1\0", 8);
  // After the eight opening bytes come the entry count and one byte per entry. The count must
  // equal the number the caller passes: 4 is accepted, 5 is not.
  put32(ctx, 4);
  ctx += std::string("\0\0\1\0", 4);
  EXPECT_EQ(input_update_contexts_parse(reinterpret_cast<const uint8_t*>(ctx.data()), ctx.size(), 4), 1);
  EXPECT_EQ(input_update_contexts_parse(reinterpret_cast<const uint8_t*>(ctx.data()), ctx.size(), 5), 0);
  std::string bad = ctx;
  // Byte 12 is the first entry, after 8 + 4 bytes. A 1 is refused there, though the third entry
  // holds one in the accepted data.
  bad[12] = 1;
  EXPECT_EQ(input_update_contexts_parse(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), 4), 0);
  bad = ctx + "x";
  EXPECT_EQ(input_update_contexts_parse(reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), 4), 0);
  // This test does not use the fixture, so it has to clear the audit's state itself.
  input_update_audit_reset_for_tests();
}

// The audit decides at each port-1 poll: with the gate word open each poll
// accepts the next route word, so the route plays to its end; a gate never
// open trips the watchdog, which ends the process with exit code 4.
TEST_F(RouteFile, AuditedPollsAndTheWatchdog) {
  // Filled with a nonzero pattern, so the gate word is open only where the test writes zeros.
  std::vector<uint8_t> ram(0x200000, 0xAA);
  uint8_t* saved_ram = g_psx_ram;
  const uint32_t saved_size = g_psx_ram_size;
  g_psx_ram = ram.data();
  g_psx_ram_size = 0x200000;
  std::memset(ram.data() + 0x1000, 0, 4);  // the gate word: open
  const std::string route = write("a.rti", rti1({0xFFFF, 0xFFFF, 0xFFBF, 0xFFFF}));
  ::setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x1000,0,0,0,30,20,0,0,0x1", 1);
  // Invalid settings refuse the preload.
  ::setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x1002,0,0,0,30,20,0,0,0", 1);
  // The gate address 0x1002 is not divisible by 4. The next two settings fail because the ninth
  // value, 31, exceeds the eighth, 30, and because there are eleven values instead of twelve.
  EXPECT_EQ(preload(route), 0);
  ::setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x1000,0,0,0,30,31,0,0,0", 1);
  EXPECT_EQ(preload(route), 0);
  ::setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x1000,0,0,0,30,20,0,0", 1);
  EXPECT_EQ(preload(route), 0);

  const fs::path capture = dir_ / "capture";
  fs::create_directories(capture);
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
  ::setenv("PSX_SOURCE_TERMINAL_RETURN", "1", 1);
  ::setenv("PSX_INPUT_UPDATE_CLOCK", "0,0,0,0x1000,0,0,0,30,20,0,0,0", 1);
  sio_set_pad_connected(0, 1);
  sio_set_pad_type(0, 0, 128, 128, 128, 128);
  std::string out;
  ASSERT_EQ(preload(route, &out), 1);
  EXPECT_EQ(out, "input_route_preloaded: start_frame=0 frames=4 steps=3\n");
  std::vector<int> seen;
  for (int f = 0; f < 6; ++f) {
    EXPECT_EQ(play(1), std::vector<int>{0xFFFF});  // the delivery leaves the words to the polls
    seen.push_back(debug_server_update_poll(0, 0xFFFF, 0));
  }
  // The first poll gives the route's second word, so the 0xFFBF in third place appears at poll 2.
  // Once the words run out, polls give the neutral word.
  EXPECT_EQ(seen, (std::vector<int>{0xFFFF, 0xFFBF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
  EXPECT_EQ(debug_server_update_poll(1, 0x1234, 0), 0x1234);  // port 2 untouched
  std::ifstream in(capture / "update-clock.jsonl");
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first, R"({"kind":"poll","frame":1,"accepted":1,"gate":0,"word":65535})");
  play(30);  // past the watchdog frame: every word was accepted

  // In this style the death test starts the test program again and repeats this test up to the
  // statement, so the child works in a folder named after its own process id and its resets do not
  // reach this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        reset();
        fs::remove_all(capture);
        fs::create_directories(capture);
        s_frame_count = 0;
        std::memset(ram.data() + 0x1000, 0xAA, 4);  // never open
        preload(route);
        for (int f = 0; f < 25; ++f) {
          play(1);
          debug_server_update_poll(0, 0xFFFF, 0);
        }
      },
      testing::ExitedWithCode(4), "accepted-update replay failed: accepted-update watchdog");
  // The vector ends with this test, so the global pointer must stop referring to it before then.
  g_psx_ram = saved_ram;
  g_psx_ram_size = saved_size;
}

// A state set's observer checkpoint taken midway: a run resumed from it
// (the route repositioned to the delivered count, the checkpoint restored)
// ends with the unbroken run's words digest.
TEST_F(RouteFile, ObserverCheckpointResumesMidway) {
  const std::vector<uint16_t> words = {0xFFFF, 0xFFBF, 0xFFBF, 0xEFFF, 0xFFFF, 0xFFBF, 0xFFFF, 0xFFFF};
  const std::string route = write("cp.rti", rti1(words));
  const std::string checkpoint = (dir_ / "state.pst.input-observer").string();
  ::setenv("PSX_SOURCE_TERMINAL_RETURN", "1", 1);
  sio_set_pad_connected(0, 1);
  sio_set_pad_type(0, 0, 128, 128, 128, 128);
  const auto run = [&](const char* name, bool resume) {
    // Both runs happen in one process; without the reset the second preload would meet the first
    // run's route.
    reset();
    s_frame_count = 0;
    const fs::path capture = dir_ / name;
    fs::create_directories(capture);
    ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", capture.c_str(), 1);
    EXPECT_EQ(preload(route), 1);
    testing::internal::CaptureStdout();
    if (resume) {
      // The preload above has to happen at frame 0, so the jump to frame 4 comes after it. The
      // route and the observer are then each moved to the same point.
      s_frame_count = 4;
      EXPECT_EQ(debug_server_seek_input_route(4), 1);
      EXPECT_EQ(input_route_observer_checkpoint_restore(checkpoint.c_str()), 1);
      // The words already delivered stand in the serial port, as the
      // state set's snapshot holds them.
      sio_set_pad_state_slot(0, words[3]);
    } else {
      play(4);
      EXPECT_EQ(input_route_observer_checkpoint_active(), 1);
      EXPECT_EQ(input_route_observer_checkpoint_save(checkpoint.c_str()), 1);
    }
    // The four remaining words, and one frame more so that the last of them is checked.
    play(static_cast<int>(words.size()) - 4 + 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const size_t at = out.find("words_sha256=");
    // 13 is the length of "words_sha256=" and 64 that of the digest in hex. If the run did not
    // complete, the whole output is returned, so the failure message shows it.
    return at == std::string::npos ? out : out.substr(at, 13 + 64);
  };
  const std::string unbroken = run("a", false);
  // Without this check, two runs that both failed with the same output would compare as equal.
  ASSERT_EQ(unbroken.rfind("words_sha256=", 0), 0u) << unbroken;
  EXPECT_EQ(run("b", true), unbroken);
  // A checkpoint of another interval, or a damaged one, is refused.
  reset();
  s_frame_count = 0;
  fs::create_directories(dir_ / "c");
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", (dir_ / "c").c_str(), 1);
  // The checkpoint was saved during an eight-frame route; this one has two frames.
  ASSERT_EQ(preload(write("short.rti", rti1({0xFFFF, 0xFFFF}))), 1);
  EXPECT_EQ(input_route_observer_checkpoint_restore(checkpoint.c_str()), 0);
  EXPECT_EQ(input_route_observer_checkpoint_restore((dir_ / "missing").c_str()), 0);
}

}  // namespace

// Input routes: admission against files written by Python's struct
// (tests/state/mkroute.py), playback into the serial port, markers against
// checkpoints Python builds from a dumped RAM, the observer's refusals and
// the identity lines. Each test runs in its own process (the route state is
// process-wide and a run admits one route).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/psx_cycles.h"
#include "debug/commands/debug_commands.h"
#include "debug/debug_server.h"
#include "input/memcard.h"
#include "input/pad_sampling.h"
#include "input/sio.h"
#include "state/input_route.h"
#include "state/input_route_v3.h"
#include "state/session_state.h"
#include "state/state_core_link.h"
#include "host/session/host_frame.h"
#include "state_test_util.h"
#include "test_files.h"

// A macro and not a constant, so that the identity test can paste it between two string literals
// and compare one whole output line. It is the pin that the routes built with identity(5) are
// expected to report.
#define PIN_TEXT "0123456789abcdef0123456789abcdef01234567"

namespace {

// mkdtemp writes the folder's final name over the X's, so the pattern has to be a writable local
// array and not a literal. Each call gives a new, empty folder, and the test that asked for it
// removes it at its end. When no folder can be made the answer is an empty string.
std::string temp_dir() {
  char path[] = "/tmp/kestralon-route-XXXXXX";
  const char* made = ::mkdtemp(path);
  return made ? made : "";
}

// The stream is a temporary, closed at the end of the statement, so the bytes are on file before a
// Python script started next reads them. Binary mode and the string's own length let a RAM dump
// with zero bytes through unchanged.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that is missing or cannot be opened reads as an empty string, not as an error. The tests
// count on that: a search in the result fails, and the PNG checks take "not empty" as proof that
// the picture was written.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Admits `path` and answers what standard error received.
std::string admit_err(const std::string& path, bool* admitted) {
  // Google Test allows one capture per stream at a time. A caller may therefore hold a standard
  // output capture around this function, as several tests do, but not a capture of standard error.
  testing::internal::CaptureStderr();
  *admitted = input_route_session_admit(path.c_str());
  return testing::internal::GetCapturedStderr();
}

// A Python route built from an expression of mkroute's helpers.
std::string py_route(const std::string& dir, const std::string& name, const std::string& expr) {
  // The script travels inside double quotes on the command line, so `expr` has to write its Python
  // strings with single quotes. It may use `struct` as well as the helpers, because the star
  // import from mkroute brings that name in.
  const std::string path = dir + "/" + name;
  const std::string script = "import sys; sys.path.insert(0, '" + std::string(KESTRALON_TEST_SOURCE_DIR) +
                             "/tests/state'); from mkroute import *; open('" + path + "', 'wb').write(" + expr + ")";
  test_files::command_output("python3 -c \"" + script + "\"");
  return path;
}

// Called before and after every test of the fixture. A test that sets a switch outside this list
// has to unset it itself, as the tests of the CPU state, video state and trace streams do.
void unset_route_env() {
  for (const char* v : {"PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_INPUT_ROUTE_WATCH_U16", "PSX_INPUT_ROUTE_AXIS_MODEL",
                        "PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "PSX_INPUT_ROUTE_CAPTURE_EVERY",
                        "PSX_INPUT_ROUTE_NEUTRAL_TAIL", "PSX_INPUT_ROUTE_MODE_MODEL", "PSX_INPUT_ROUTE_PORT2",
                        "PSX_INPUT_ROUTE_FULL_AUDIT"})
    ::unsetenv(v);
}

// The route, the serial port, the card slots, the environment and the RAM pointer are all shared
// by the whole process. This fixture puts them in a known state before a test and clears the
// route, switches and cards again after it. Suites below that use plain TEST get none of this, so
// they keep to calls that need no armed route.
class InputRoute : public testing::Test {
 protected:
  void SetUp() override {
    // The switches may also come from the shell that started the tests, and they change what
    // admission accepts: a capture directory set to an empty string, for one, refuses every route.
    unset_route_env();
    // The pad sampling asks the route whether it owns the ports through the
    // input links.
    state_core_link_install();
    sio_init();
    // No cards, whatever another test bound: a route names the cards it
    // starts with.
    memcard_init_slots("", nullptr);
    ram_ = g_psx_ram;
  }
  // Runs after a failed ASSERT too. Without the route reset, the next admission in the same
  // process would be refused because a route is already armed.
  void TearDown() override {
    input_route_reset_for_tests();
    unset_route_env();
    memcard_init_slots("", nullptr);
    // A test that points the machine's RAM at its own buffer must not leave
    // the next test (in the same process) without the machine's RAM.
    g_psx_ram = ram_;
  }

 private:
  // Holds the value of g_psx_ram from before the test; the fixture does not own the memory behind
  // it.
  uint8_t* ram_ = nullptr;
};

}  // namespace

// The Python script writes one route file per case and cases.tsv, whose lines are a name, a tab,
// and either "admit" or the exact reason for the refusal. A new case is added in the script alone,
// as this loop takes whatever the table lists.
TEST_F(InputRoute, FixturesGiveTheirExactReasons) {
  const std::string dir = temp_dir();
  test_files::command_output("python3 " + std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/state/mkroute.py " + dir);
  std::ifstream cases(dir + "/cases.tsv");
  std::string line;
  int seen = 0;
  while (std::getline(cases, line)) {
    const std::size_t tab = line.find('\t');
    const std::string name = line.substr(0, tab), expect = line.substr(tab + 1);
    const std::string path = dir + "/" + name + ".route";
    bool admitted = false;
    const std::string err = admit_err(path, &admitted);
    if (expect == "admit") {
      EXPECT_TRUE(admitted) << name << ": " << err;
      EXPECT_EQ(err, "") << name;
    } else {
      EXPECT_FALSE(admitted) << name;
      // The whole of standard error is compared, line end included, so a second message would fail
      // the case as well as a wrong reason.
      EXPECT_EQ(err, "input route rejected: " + expect + " (" + path + ")\n") << name;
      // An answer of -1 means that there is no word to play. A file refused halfway through must
      // not leave part of a route behind.
      EXPECT_EQ(input_route_session_release_override(), -1) << name << ": nothing armed";
    }
    // Needed on each turn: after the first admitted case, all later ones would otherwise be
    // refused as "already armed" and not for their own reason.
    input_route_reset_for_tests();
    ++seen;
  }
  // If the script failed and left no table, the loop would run no turns and the test would pass
  // without checking anything. The lower bound catches that and still lets the table grow.
  EXPECT_GE(seen, 20);
  test_files::command_output("rm -rf " + dir);
}

TEST_F(InputRoute, SecondAdmissionIsRefused) {
  const std::string dir = temp_dir();
  const std::string path = py_route(dir, "a.route", "route_v3(8, 3, digital([0xFFFF]*3))");
  bool admitted = false;
  // Admission reports success on standard output and refusals on standard error, so both streams
  // are captured here, one by the test and one inside admit_err.
  testing::internal::CaptureStdout();
  EXPECT_EQ(admit_err(path, &admitted), "");
  EXPECT_TRUE(admitted);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("input_route_preloaded: start_frame=0 frames=3 steps=1 format=PSXRTI3 product=release\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("input_route_extension: identity=absent markers=0 checkpoints=0\n"), std::string::npos);
  EXPECT_EQ(admit_err(path, &admitted), "input route rejected: a route is already armed (" + path + ")\n");
  EXPECT_FALSE(admitted);
  // This file does not exist, yet the reason is not "cannot open": whether a route is armed is
  // decided before the file is looked at.
  EXPECT_EQ(admit_err(dir + "/missing.route", &admitted),
            "input route rejected: a route is already armed (" + dir + "/missing.route)\n");
  // The first route still plays its words.
  EXPECT_EQ(input_route_session_release_override(), 0xFFFF);
  EXPECT_TRUE(input_route_session_owns_ports());
  test_files::command_output("rm -rf " + dir);
}

TEST_F(InputRoute, MissingAndFolderRoutesCannotBeOpened) {
  const std::string dir = temp_dir();
  // Starts as true so that the checks below prove that each refusal really wrote false.
  bool admitted = true;
  // The folder is a case of its own because on Linux opening a folder for reading can succeed,
  // with the error coming at the first read. Admission has to give the same reason for both.
  for (const std::string& path : {dir + "/none.route", dir}) {
    EXPECT_EQ(admit_err(path, &admitted), "input route rejected: cannot open (" + path + ")\n");
    EXPECT_FALSE(admitted);
  }
  test_files::command_output("rm -rf " + dir);
}

// Three records played for five frames: the three words, then neutral; each
// reaches port 1 through the pad override step and shows in pad_status.
TEST_F(InputRoute, ThreeRecordsThenNeutral) {
  const std::string dir = temp_dir();
  // 0xFFFF is the neutral word and each record clears one different bit: bit 0, then 1, then 2. As
  // no two words are alike, a record that is skipped, repeated or played out of order shows at
  // once.
  const std::string path = py_route(dir, "three.route", "route_v3(8, 3, digital([0xFFFE, 0xFFFD, 0xFFFB]))");
  bool admitted = false;
  testing::internal::CaptureStdout();
  admit_err(path, &admitted);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(admitted);
  EXPECT_TRUE(input_route_session_owns_ports());
  EXPECT_TRUE(input_route_session_armed());
  // The pad_status request below is answered by the debug commands, so they have to be installed
  // before the loop.
  debug_commands_install(nullptr);
  const int expect[5] = {0xFFFE, 0xFFFD, 0xFFFB, 0xFFFF, 0xFFFF};
  for (int frame = 0; frame < 5; ++frame) {
    // -1 tells the caller to run on. The other answers end the run, as later tests show: 0 when
    // all markers matched, 2 when a console event failed and 3 when a marker did not match.
    EXPECT_EQ(input_route_session_boundary(), -1);
    // Asking for the word also moves the route along; no boundary call is needed for that, as the
    // two-pad test shows by playing its records without one. Call it once per frame, or records
    // are lost.
    const int word = input_route_session_release_override();
    EXPECT_EQ(word, expect[frame]) << "frame " << frame;
    apply_input_override_to_sio(word);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), static_cast<uint32_t>(expect[frame]));
    const std::string reply = debug_server_run_request("{\"cmd\":\"pad_status\",\"id\":1}\n", 32);
    char want[32];
    std::snprintf(want, sizeof want, "\"pad\":\"0x%04X\"", expect[frame]);
    EXPECT_NE(reply.find(want), std::string::npos) << reply;
  }
  test_files::command_output("rm -rf " + dir);
}

TEST_F(InputRoute, TwoPadRouteDrivesBothPorts) {
  const std::string dir = temp_dir();
  const std::string path =
      py_route(dir, "two.route",
               "route_v3(12, 2, two_digital([(0xFFFE, 0xFFFD), (0xFFFF, 0xFFF7)]), "
               "[entry(0x201, struct.pack('<B3xBB', 2, 1, 1))])");
  bool admitted = false;
  testing::internal::CaptureStdout();
  admit_err(path, &admitted);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(admitted);
  EXPECT_EQ(input_route_session_port_count(), 2);
  EXPECT_TRUE(sio_get_pad_connected(1));
  // The second halves of the two pairs, followed by the neutral word: port 2 falls back to neutral
  // when the records run out, just as port 1 does.
  const uint16_t p2[3] = {0xFFFD, 0xFFF7, 0xFFFF};
  for (int frame = 0; frame < 3; ++frame) {
    // The value handed over is a single word, yet port 2 has to change with it. The test sets
    // nothing on the second port itself.
    apply_input_override_to_sio(input_route_session_release_override());
    EXPECT_EQ(sio_get_pad_buttons_slot(1), p2[frame]);
  }
  test_files::command_output("rm -rf " + dir);
}

// Axis bytes (10, 20, 30, 40) in the file reach the port as (20, 10, 40, 30);
// 255 becomes 254 unless the byte model is chosen.
TEST_F(InputRoute, DualShockAxesAreSwappedAndMapped) {
  struct Case {
    const char* model;
    uint8_t expect[4];
  };
  // The file holds (10, 255, 30, 40). Swapping within each pair gives (255, 10, 40, 30); the
  // default model then lowers 255 to 254, while the byte model leaves it as it is. Placing 255
  // second in the file makes one value test both the swap and the mapping.
  const Case cases[] = {{nullptr, {254, 10, 40, 30}}, {"refcore-byte", {255, 10, 40, 30}}};
  for (const Case& c : cases) {
    const std::string dir = temp_dir();
    if (c.model) ::setenv("PSX_INPUT_ROUTE_AXIS_MODEL", c.model, 1);
    const std::string path = py_route(dir, "ds.route", "route_v2([(0xFFBF, (10, 255, 30, 40), 0)])");
    bool admitted = false;
    testing::internal::CaptureStdout();
    admit_err(path, &admitted);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(admitted);
    const int word = input_route_session_release_override();
    EXPECT_EQ(word, 0xFFBF);
    apply_input_override_to_sio(word);
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sticks[i], c.expect[i]) << (c.model ? c.model : "default") << " " << i;
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFBFu);
    // The second model needs an admission of its own, and that is refused while the first route is
    // armed.
    input_route_reset_for_tests();
    ::unsetenv("PSX_INPUT_ROUTE_AXIS_MODEL");
    test_files::command_output("rm -rf " + dir);
  }
  ::unsetenv("PSX_INPUT_ROUTE_AXIS_MODEL");
  // The default mapping, with the model switch unset: 10 and 128 stay as they are, while 129
  // becomes 128 and 200 becomes 199. Two file values therefore share the centre 128, and the top
  // of the range is 254.
  EXPECT_EQ(input_route_axis_byte(10), 10);
  EXPECT_EQ(input_route_axis_byte(128), 128);
  EXPECT_EQ(input_route_axis_byte(129), 128);
  EXPECT_EQ(input_route_axis_byte(200), 199);
}

// A first pass prints "unrecorded" markers; Python turns them and the dumped
// RAM into checkpoints; a second pass matches, one with a changed cycle does
// not (and no page differs).
TEST_F(InputRoute, MarkersAgainstPythonCheckpoints) {
  // The markers need a machine with RAM to hash. Nothing runs the guest between the two passes, so
  // the RAM and the cycle count that the first pass prints still hold when the second pass checks
  // them.
  state_test::boot("machine_busy.rom", 200000);
  ASSERT_NE(g_psx_ram, nullptr);
  const std::string dir = temp_dir();
  ::setenv("PSX_INPUT_ROUTE_EXIT_AFTER_MARKERS", "1", 1);
  // Markers sit at frames 1 and 2. Neither has a checkpoint to compare with, which is why this
  // pass prints "unrecorded" and still counts as a match.
  const std::string first = py_route(dir, "first.route", "route_v3(8, 4, digital([0xFFFF]*4), [marker(1, 1), marker(2)])");
  bool admitted = false;
  testing::internal::CaptureStdout();
  admit_err(first, &admitted);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(input_route_session_boundary(), -1);  // boundary 0: no marker
  EXPECT_EQ(input_route_session_boundary(), -1);  // marker 1 checked, one left
  EXPECT_EQ(input_route_session_boundary(), 0);   // the last marker: all matched
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("input_route_marker: frame=1 kind=menu cycle="), std::string::npos) << out;
  EXPECT_NE(out.find("checkpoint=unrecorded\n"), std::string::npos);
  EXPECT_NE(out.find("input_route_markers_complete: markers=2 result=match\n"), std::string::npos);
  // The whole 2 MiB of RAM, written before the reset and paired with the printed lines: the script
  // needs both to build checkpoints for the second pass.
  write_file(dir + "/ram.bin", std::string(reinterpret_cast<const char*>(g_psx_ram), 2097152));
  write_file(dir + "/lines.txt", out);
  input_route_reset_for_tests();

  const std::string build = std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/state/route_markers.py";
  struct Case {
    const char* name;
    // Passed to the script to shift the recorded cycle. With 0 the checkpoint describes this very
    // machine; with 1 it is off by a single cycle.
    int cycle_delta;
    // What the boundary call must answer once the markers are done: 0 for a match, 3 for a
    // mismatch.
    int status;
  };
  for (const Case c : {Case{"match", 0, 0}, Case{"cycle", 1, 3}}) {
    const std::string route = dir + "/" + c.name + ".route";
    test_files::command_output("python3 " + build + " " + dir + "/lines.txt " + dir + "/ram.bin " + std::to_string(c.cycle_delta) +
                " " + route);
    testing::internal::CaptureStdout();
    admit_err(route, &admitted);
    ASSERT_TRUE(admitted) << c.name;
    int status = -1;
    // The last marker is at frame 2, so boundaries 0, 1 and 2 are enough. The loop stops at the
    // first answer that is not -1, and a route that ended nowhere leaves -1, which neither case
    // expects.
    for (int i = 0; i < 3 && status < 0; ++i) status = input_route_session_boundary();
    const std::string got = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << c.name << got;
    if (c.status == 0) {
      EXPECT_NE(got.find("input_route_markers_complete: markers=2 result=match\n"), std::string::npos) << got;
    } else {
      EXPECT_NE(got.find("checkpoint=mismatch\n"), std::string::npos) << got;
      // The RAM is the same as in the first pass, so the page list is empty and its count is 0:
      // the shifted cycle alone must be enough for a mismatch.
      EXPECT_NE(got.find(" differing_pages= (0)\n"), std::string::npos) << got;
      EXPECT_NE(got.find("input_route_markers_complete: markers=2 result=mismatch\n"), std::string::npos);
    }
    input_route_reset_for_tests();
  }
  test_files::command_output("rm -rf " + dir);
}

TEST_F(InputRoute, WatchListsRefused) {
  const std::string dir = temp_dir();
  std::string many;
  // Builds "0,2,4" and so on up to 64, which is 33 even addresses, one more than the 32 that are
  // accepted.
  for (int i = 0; i < 33; ++i) many += (i ? "," : "") + std::to_string(2 * i);
  // Each list breaks one rule: 0x100 and 256 are the same address written twice, 3 is odd, "16,"
  // ends in an empty entry, and the last list is too long.
  for (const std::string& list : {std::string("0x100,256"), std::string("3"), std::string("16,"), many}) {
    // A new capture folder for each list, so that a refusal can come from the list and not from
    // what an earlier turn left in the folder.
    const std::string cap = temp_dir();
    ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
    ::setenv("PSX_INPUT_ROUTE_WATCH_U16", list.c_str(), 1);
    EXPECT_EQ(input_route_observer_init(10), 0) << list;
    EXPECT_EQ(input_route_observer_on(), 0);
    input_route_observer_reset_for_tests();
    test_files::command_output("rm -rf " + cap);
  }
  // 32 distinct even addresses are fine.
  const std::string cap = temp_dir();
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
  ::setenv("PSX_INPUT_ROUTE_WATCH_U16", many.substr(0, many.rfind(',')).c_str(), 1);
  // Cutting at the last comma drops the 64, so 0 to 62 remain: the longest list that is allowed.
  EXPECT_EQ(input_route_observer_init(10), 1);
  EXPECT_EQ(input_route_observer_on(), 1);
  input_route_observer_reset_for_tests();
  test_files::command_output("rm -rf " + cap + " " + dir);
}

TEST_F(InputRoute, CaptureDirectoryRules) {
  const std::string dir = temp_dir();
  const std::string path = py_route(dir, "r.route", "route_v3(8, 3, digital([0xFFFF]*3))");
  bool admitted = true;
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", "", 1);
  // An empty value is not the same as an unset one. Unset means no capture; set but empty is an
  // error. None of the refusals in this test arms a route, so no reset is needed between them.
  EXPECT_EQ(admit_err(path, &admitted),
            "input route rejected: the capture directory or interval is not valid (" + path + ")\n");
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_INPUT_ROUTE_WATCH_U16", "16", 1);
  // The same switch is accepted when a test starts the observer directly, as the watch list test
  // does. The product check belongs to admission.
  EXPECT_EQ(admit_err(path, &admitted),
            "input route rejected: PSX_INPUT_ROUTE_WATCH_U16 needs the diagnostic product; a release product "
            "honours PSX_INPUT_ROUTE_CAPTURE_DIR and PSX_INPUT_ROUTE_CAPTURE_EVERY only (" +
                path + ")\n");
  ::unsetenv("PSX_INPUT_ROUTE_WATCH_U16");
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_EVERY", "10001", 1);
  EXPECT_EQ(admit_err(path, &admitted),
            "input route rejected: the capture directory or interval is not valid (" + path + ")\n");
  ::unsetenv("PSX_INPUT_ROUTE_CAPTURE_EVERY");
  // The presence of complete.json is what marks a finished capture; here its content is an empty
  // object. Other files do not count: the route itself has been in this folder through all the
  // steps above.
  write_file(dir + "/complete.json", "{}\n");
  EXPECT_EQ(admit_err(path, &admitted),
            "input route rejected: the capture directory already holds a finished capture (" + path + ")\n");
  EXPECT_FALSE(admitted);
  test_files::command_output("rm -rf " + dir);
}

// A supplied word after the last input that is not neutral ends the run.
TEST_F(InputRoute, ObserverRefusesNonNeutralTail) {
  const std::string cap = temp_dir();
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", cap.c_str(), 1);
  ::setenv("PSX_INPUT_ROUTE_NEUTRAL_TAIL", "5", 1);
  // The observer ends the whole process on a failure, so the steps run in a child process that
  // inherits the switches set above. One input is planned, so the word at frame 0 is the last
  // input and frame 1 is already in the tail. There 0xFFFE, with one bit cleared, has to end the
  // run with code 3; falling off the end of the block would fail the test.
  EXPECT_EXIT(
      {
        input_route_observer_init(1);
        input_route_observer_boundary(0, 0);
        input_route_observer_input(0xFFFF);
        input_route_observer_applied(0xFFFF, 1, 0);
        input_route_observer_boundary(1, 1);
        input_route_observer_input(0xFFFE);
      },
      testing::ExitedWithCode(3), "input route observation failed: post-input sample was not neutral");
  test_files::command_output("rm -rf " + cap);
}

TEST_F(InputRoute, IdentityIsRefusedWithItsLines) {
  const std::string dir = temp_dir();
  const std::string path = py_route(dir, "id.route", "route_v3(8, 3, digital([0xFFFF]*3), identity(5))");
  bool admitted = false;
  testing::internal::CaptureStdout();
  admit_err(path, &admitted);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("identity=present"), std::string::npos);
  ASSERT_TRUE(admitted);
  // The answer is the BIOS name used in the comparison: the folder goes, with either kind of
  // slash, and so does the last extension, but ".rev" stays. The disc path names a file that does
  // not exist.
  EXPECT_EQ(input_route_session_set_product("SLUS_999.99", dir + "/no-disc.bin", "folder\\scph1001.rev.bin"),
            "scph1001.rev");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(input_route_session_verify_identity(true, true));
  const std::string err = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match at the start of the text and nowhere else, so
  // this demands that the refusal line comes first.
  EXPECT_EQ(err.rfind("kestralon: input route refused: it was recorded on a different product\n", 0), 0u) << err;
  // One line follows for each field that differs and none for a field that agrees, so a line that
  // is absent is as much a result as one that is there. The product side of this line expects a
  // test build that carries no pin of its own.
  EXPECT_NE(err.find("  pin        route=" PIN_TEXT "  product=(none: built outside a kestralon git checkout)\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("  disc       route="), std::string::npos) << "the serial matches";
  EXPECT_EQ(err.find("  boot "), std::string::npos) << "hle matches";
  EXPECT_NE(err.find("  bios       route=SCPH1001  product=scph1001.rev\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  disc hash  route=(recorded)  product="), std::string::npos) << err;
  input_route_reset_for_tests();
  // The BIOS comparison ignores case: a stem in capitals matches.
  testing::internal::CaptureStdout();
  admit_err(path, &admitted);
  testing::internal::GetCapturedStdout();
  input_route_session_set_product("SLUS_999.99", dir + "/no-disc.bin", "/x/scph1001.bin");
  testing::internal::CaptureStderr();
  // With both flags false the product counts as lle while the route was recorded with hle, so the
  // boot line that was absent above has to appear now.
  EXPECT_FALSE(input_route_session_verify_identity(false, false));
  const std::string err2 = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err2.find("  bios "), std::string::npos) << err2;
  EXPECT_NE(err2.find("  boot       route=hle  product=lle\n"), std::string::npos) << err2;
  test_files::command_output("rm -rf " + dir);
}

TEST(InputRouteIdentity, BiosStems) {
  // Only the last extension is cut, and a dot at the very start belongs to the name, so ".hidden"
  // stays whole and does not become empty.
  const std::pair<const char*, const char*> cases[] = {
      {"folder/name.bin", "name"}, {"folder\\name.rev.bin", "name.rev"}, {"dir/.hidden", ".hidden"}, {"plain", "plain"}};
  for (const auto& c : cases) EXPECT_EQ(input_route_session_set_product("", "", c.first), c.second) << c.first;
}

TEST(InputRouteIdentity, RouteWithoutIdentityIsAccepted) {
  // No route is armed here, so there is no recorded identity to compare with and nothing to
  // refuse.
  EXPECT_TRUE(input_route_session_verify_identity(false, false));
}

TEST(InputRouteRoster, Limits) {
  const std::string long_path(4096, 'a');
  const char* nine[9] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
  // Eight images are the most a roster holds. The names here are not real files and are accepted
  // all the same: the images are read later, when a route with console events is admitted.
  EXPECT_EQ(input_route_session_set_disc_roster(nine, 8), 1);
  EXPECT_EQ(input_route_session_set_disc_roster(nine, 9), 0);
  const char* bad[2] = {"a", long_path.c_str()};
  EXPECT_EQ(input_route_session_set_disc_roster(bad, 2), 0);
  const char* empty[1] = {""};
  EXPECT_EQ(input_route_session_set_disc_roster(empty, 1), 0);
  // A null list is refused even with a count of 0, while a real list with a count of 0 is the way
  // to empty the roster.
  EXPECT_EQ(input_route_session_set_disc_roster(nullptr, 0), 0);
  EXPECT_EQ(input_route_session_set_disc_roster(nine, 0), 1);
  // The session's list without a disc is an empty roster, not a refusal.
  EXPECT_TRUE(input_route_session_set_disc_roster(std::vector<std::string>{""}));
}

TEST(InputRouteRecording, RefusedInThisProduct) {
  EXPECT_FALSE(input_route_session_recording());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(input_route_session_record_begin("/tmp/x.route"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "input route recording refused: recording needs the diagnostic product (/tmp/x.route)\n");
  char buf[64];
  // The answer is the length of the text without its terminating zero: 11 characters for the
  // quoted name, 1 for the colon and 5 for "false" make 17. The text has no braces because it is
  // one member, not a whole JSON object.
  EXPECT_EQ(input_route_session_record_status(buf, sizeof buf), 17);
  EXPECT_STREQ(buf, "\"recording\":false");
}

// A DualShock route observed to its end: every delivery through the pad
// override step is checked, the run ends with 0 and the records say what was
// played (empty card slots, the default controller profile).
TEST_F(InputRoute, DualShockObservationCompletes) {
  const std::string dir = temp_dir();
  const std::string path =
      py_route(dir, "ds.route", "route_v2([(0xFFFF if i % 5 else 0xFFBF, (10 + i % 3, 255, 30, 200), 0) for i in range(7)])");
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_EVERY", "3", 1);
  // The exit code tells what happened in the child: 9 means that the route was refused, 8 that the
  // loop ran out without the observer ending the run, and 0 that the observer finished by itself.
  // The loop's 20 frames are just a bound above the 7 that the route needs.
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        if (!input_route_session_admit(path.c_str())) std::exit(9);
        for (int frame = 0; frame < 20; ++frame) {
          // No machine is running, so the test moves the frame counter on by hand before each
          // delivery.
          ++s_frame_count;
          apply_input_override_to_sio(input_route_session_release_override());
        }
        std::exit(8);
      },
      testing::ExitedWithCode(0), "");
  // Written by the child process. Files in the capture folder are the only results that reach this
  // side, as the child's memory is gone.
  std::string cards = read_file(dir + "/initial-cards.json");
  EXPECT_EQ(cards, "{\"card1_present\":false,\"card2_present\":false,\"card1_sha256\":null,\"bytes\":0}\n");
  const std::string done = read_file(dir + "/complete.json");
  EXPECT_NE(done.find("\"frame\":7,\"input_frames\":7,"), std::string::npos) << done;
  EXPECT_NE(done.find("\"controller_profile\":\"refnext-2.9.1-dualshock-neutral-analog\""), std::string::npos);
  std::ifstream log(dir + "/checkpoints.jsonl");
  std::vector<std::string> frames;
  for (std::string line; std::getline(log, line);) frames.push_back(line.substr(0, line.find(',')));
  // With an interval of 3 the captures fall on 0, 3 and 6. Frame 7, the boundary after the last of
  // the seven records, is added although 3 does not divide it.
  EXPECT_EQ(frames, (std::vector<std::string>{"{\"frame\":0", "{\"frame\":3", "{\"frame\":6", "{\"frame\":7"}));
  for (const char* png : {"frame-000000.png", "frame-000003.png", "frame-000006.png", "frame-000007.png"})
    EXPECT_FALSE(read_file(dir + "/" + png).empty()) << png;
  test_files::command_output("rm -rf " + dir);
}

namespace {

// Keeps its own copy of the path, so that it can be checked after the executor has returned.
struct ExecutorCall {
  uint8_t kind, disc;
  std::string path;
};
std::vector<ExecutorCall> s_calls;
// What the fake executor answers: 1 for success, 0 for failure. The test that changes it sets it
// back.
int s_executor_result = 1;

// Records every call, failed ones included, with a null path stored as an empty string. The reason
// is written on failure alone, and only if the buffer has room for at least its terminating zero.
int fake_executor(uint8_t kind, uint8_t disc, const char* path, char* reason, uint32_t capacity) {
  s_calls.push_back({kind, disc, path ? path : ""});
  if (!s_executor_result && capacity) std::snprintf(reason, capacity, "tray jammed");
  return s_executor_result;
}

std::string hex32(const uint8_t* d) {
  // 32 bytes give 64 digits and a terminating zero. Each step writes two digits and a zero that
  // the next step overwrites; the last zero lands in out[64].
  char out[65];
  for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
  return out;
}

}  // namespace

// Console events need a disc set whose digests match the roster's images
// (hashed at admission); each due event reaches the executor in file order
// before the markers of its boundary; a failing one switches the route off.
TEST_F(InputRoute, ConsoleEventsAgainstTheRoster) {
  const std::string dir = temp_dir();
  const std::string disc = std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/disc.iso";
  const std::string cue = std::string(KESTRALON_TEST_BINARY_DIR) + "/fixtures/disc/basic/disc.cue";
  uint8_t kind = 0, digest[32];
  // The digest is taken with the same function family that admission relies on, so the test needs
  // no fixed digest and goes on working if the disc fixture is built anew. The kind, 2 for this
  // image, is part of the disc set below.
  ASSERT_EQ(input_route_session_asset_digest(disc.c_str(), &kind, digest), 1);
  EXPECT_EQ(kind, 2);
  const std::string set = "entry(0x203, struct.pack('<I', 1) + struct.pack('<B3x', 2) + bytes.fromhex('" +
                          hex32(digest) + "'))";
  // A count of 3, then eight bytes for each event: the frame in four bytes, the kind, the disc and
  // two bytes of padding. Frame 1 opens the tray (kind 2) and closes it (kind 3); frame 2 selects
  // disc 1 (kind 4).
  const std::string events =
      "entry(0x202, struct.pack('<I', 3) + struct.pack('<IBB2x', 1, 2, 0) + struct.pack('<IBB2x', 1, 3, 1)"
      " + struct.pack('<IBB2x', 2, 4, 1))";
  const std::string path =
      py_route(dir, "ev.route", "route_v3(8, 4, digital([0xFFFF]*4), [" + events + ", " + set + "])");
  // Set before the roster cases so that a missing executor cannot be the reason for their refusal.
  input_route_session_set_event_executor(fake_executor);
  struct Case {
    std::vector<std::string> roster;
    const char* reason;
  };
  // The route's disc set names one image. Two images fail on the count, the cue sheet is readable
  // but has another digest, and the last path has no file behind it.
  const Case cases[] = {
      {{disc, disc}, "console event disc roster count"},
      {{cue}, "console event disc roster digest"},
      {{dir + "/gone.iso"}, "console event disc roster unreadable"},
  };
  bool admitted = false;
  for (const Case& c : cases) {
    ASSERT_TRUE(input_route_session_set_disc_roster(c.roster));
    EXPECT_EQ(admit_err(path, &admitted), "input route rejected: " + std::string(c.reason) + " (" + path + ")\n");
  }
  input_route_session_set_event_executor(nullptr);
  ASSERT_TRUE(input_route_session_set_disc_roster(std::vector<std::string>{disc}));
  // The roster is now right and the executor is the one thing missing, so this reason can be told
  // apart from the roster's.
  EXPECT_EQ(admit_err(path, &admitted),
            "input route rejected: console event executor not configured (" + path + ")\n");
  input_route_session_set_event_executor(fake_executor);
  testing::internal::CaptureStdout();
  EXPECT_EQ(admit_err(path, &admitted), "");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(admitted);
  EXPECT_EQ(input_route_session_boundary(), -1);  // boundary 0: nothing due
  EXPECT_TRUE(s_calls.empty());
  uint32_t frame = 0, ordinal = 0;
  EXPECT_EQ(input_route_session_event_position(&frame, &ordinal), 1);
  EXPECT_EQ(frame, 0u);
  EXPECT_EQ(ordinal, 0u);
  EXPECT_EQ(input_route_session_boundary(), -1);  // boundary 1: tray open, tray close
  ASSERT_EQ(s_calls.size(), 2u);
  EXPECT_EQ(s_calls[0].kind, 2);
  EXPECT_EQ(s_calls[1].kind, 3);
  // Closing the tray names disc 1 in the file but passes no path on. The path comes with the disc
  // select, where disc 1 stands for the first roster entry.
  EXPECT_EQ(s_calls[1].path, "");
  s_executor_result = 0;
  testing::internal::CaptureStderr();
  // 2 is the answer for a failed event, distinct from the 3 of a marker mismatch. The executor's
  // own reason text ends up in the printed line.
  EXPECT_EQ(input_route_session_boundary(), 2);  // boundary 2: the disc select fails
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "input route event failed: frame=2 kind=4 disc=1 reason=tray jammed\n");
  ASSERT_EQ(s_calls.size(), 3u);
  EXPECT_EQ(s_calls[2].path, disc);
  EXPECT_FALSE(input_route_session_armed());
  EXPECT_EQ(input_route_session_boundary(), -1);  // switched off
  // The fake executor's answer and its list of calls outlive the test, so both go back to how they
  // began.
  s_executor_result = 1;
  s_calls.clear();
  test_files::command_output("rm -rf " + dir);
}

// The host's executor: an event it does not know fails with its reason.
TEST(InputRouteExecutor, UnknownEventOrDisc) {
  char reason[160] = {};
  // Kind 1 is not an event that the executor knows. Kind 4 is a disc select, but disc 9 lies past
  // the eight that a roster can hold. Both give the same reason.
  EXPECT_EQ(input_route_apply_event(1, 0, nullptr, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "unsupported event or disc index");
  EXPECT_EQ(input_route_apply_event(4, 9, "/nowhere.iso", reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "unsupported event or disc index");
}

// Capture points with a neutral tail: the multiples of 300 and the last
// input, then every 60th boundary of the tail, then its last boundary. A
// route of neutral words never prints the first-non-neutral line.
TEST_F(InputRoute, ObserverCapturePointsWithTail) {
  const std::string dir = temp_dir();
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_INPUT_ROUTE_NEUTRAL_TAIL", "150", 1);
  // The child's standard output goes to a file, because a capture held in its memory would be lost
  // when it exits.
  const std::string out = dir + "/stdout.txt";
  EXPECT_EXIT(
      {
        std::freopen(out.c_str(), "w", stdout);
        if (!input_route_observer_init(1000)) std::exit(9);
        for (uint32_t f = 0; f <= 1150; ++f) {
          // One frame as the observer expects it: the boundary, then the word supplied, then the
          // word that reached the port. The run ends by itself at frame 1150, so reaching the exit
          // with 8 is a failure.
          input_route_observer_boundary(f, f + 1);
          input_route_observer_input(0xFFFF);
          input_route_observer_applied(0xFFFF, 1, 0);
        }
        std::exit(8);
      },
      testing::ExitedWithCode(0), "");
  std::ifstream log(dir + "/checkpoints.jsonl");
  std::vector<int> frames;
  // The text {"frame": is nine characters long, so the number starts at offset 9, and atoi stops
  // at the comma after it.
  for (std::string line; std::getline(log, line);) frames.push_back(std::atoi(line.c_str() + 9));
  // Up to the last input these are 0, 300, 600 and 900, with 1000 added as the end of the input.
  // In the tail the points are frame numbers that 60 divides, so the first is 1020 and not 1060.
  // The end, 1000 + 150 = 1150, is added as well.
  EXPECT_EQ(frames, (std::vector<int>{0, 300, 600, 900, 1000, 1020, 1080, 1140, 1150}));
  const std::string end = read_file(dir + "/input-end.json");
  EXPECT_EQ(end.rfind("{\"frame\":1000,\"applied_words_sha256\":\"", 0), 0u) << end;
  EXPECT_NE(end.find("\"neutral_tail_ticks_planned\":150}"), std::string::npos) << end;
  const std::string printed = read_file(out);
  EXPECT_EQ(printed.find("input_route_first_non_neutral"), std::string::npos) << printed;
  EXPECT_NE(printed.find("input_route_complete: frames=1150 words_sha256="), std::string::npos) << printed;
  test_files::command_output("rm -rf " + dir);
}

TEST_F(InputRoute, ObserverIntervalSwitches) {
  // Zero, a number past the range, a number with text after it and an empty value are all refused;
  // none of them falls back to the default interval.
  for (const char* every : {"0", "10001", "30x", ""}) {
    const std::string dir = temp_dir();
    ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
    ::setenv("PSX_INPUT_ROUTE_CAPTURE_EVERY", every, 1);
    EXPECT_EQ(input_route_observer_init(10), 0) << every;
    input_route_observer_reset_for_tests();
    test_files::command_output("rm -rf " + dir);
  }
}

// The full audit: one 32-byte row per boundary from 1, and its digests in the
// completion record.
TEST_F(InputRoute, FullAuditRows) {
  const std::string dir = temp_dir();
  const std::string path = py_route(dir, "ds.route", "route_v2([(0xFFFF if i % 2 else 0xFFBF, (1, 2, 3, 4), 0) for i in range(5)])");
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_INPUT_ROUTE_FULL_AUDIT", "1", 1);
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        if (!input_route_session_admit(path.c_str())) std::exit(9);
        for (int frame = 0; frame < 20; ++frame) {
          ++s_frame_count;
          apply_input_override_to_sio(input_route_session_release_override());
        }
        std::exit(8);
      },
      testing::ExitedWithCode(0), "");
  ::unsetenv("PSX_INPUT_ROUTE_FULL_AUDIT");
  const std::string rows = read_file(dir + "/applied-input-boundaries.bin");
  // Boundary 0 has no row, since no record has been applied by then. Five records give boundaries
  // 1 to 5, and the row of boundary f starts at byte (f - 1) * 32.
  ASSERT_EQ(rows.size(), 5u * 32u);
  for (uint32_t f = 1; f <= 5; ++f) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(rows.data()) + (f - 1) * 32;
    EXPECT_EQ(row[0], f);
    EXPECT_EQ(row[12], 1);
    EXPECT_EQ(row[13], 2);
    EXPECT_EQ(row[14], 0);  // no declared port 2
    const uint16_t buttons = static_cast<uint16_t>(row[16] | row[17] << 8);
    // Boundary f shows record f - 1. Boundary 1 shows record 0, which is 0xFFBF, boundary 2 shows
    // record 1, which is 0xFFFF, and so on, so odd boundaries have the button bit cleared.
    EXPECT_EQ(buttons, f % 2 ? 0xFFBF : 0xFFFF) << f;  // the record applied before boundary f
    // The route's axes are (1, 2, 3, 4), and bytes 18 to 21 hold them in that order: the swap made
    // for the port is undone before the row is written.
    EXPECT_EQ(row[18], 1);  // axes in route order again
    EXPECT_EQ(row[21], 4);
  }
  const std::string done = read_file(dir + "/complete.json");
  EXPECT_NE(done.find("\"full_applied_input_schema\":\"TAS_SOURCE_CONTROLLER_V1\""), std::string::npos) << done;
  EXPECT_NE(done.find("\"full_applied_original_frames\":5,"), std::string::npos) << done;
  EXPECT_NE(done.find("\"runtime_boundary_rows\":5,"), std::string::npos) << done;
  test_files::command_output("rm -rf " + dir);
}

// The diagnostic streams a debug-server observation switches on: one line
// per boundary in each, the watched halfwords by address, and at the end the
// RAM-write record and the drive histories.
TEST_F(InputRoute, DiagnosticStreams) {
  const std::string dir = temp_dir();
  std::vector<uint8_t> ram(2u << 20, 0);
  // Halfwords are read low byte first: 0x34 and 0x12 make 0x1234, printed below as 4660. The watch
  // list names the two addresses as 0x10 and 32, and the output shows both as six hex digits.
  ram[0x10] = 0x34;
  ram[0x11] = 0x12;
  ram[0x20] = 0x01;
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_INPUT_ROUTE_WATCH_U16", "0x10,32", 1);
  ::setenv("PSX_INPUT_ROUTE_CPU_STATE", "1", 1);
  ::setenv("PSX_INPUT_ROUTE_VIDEO_STATE", "1", 1);
  ::setenv("PSX_INPUT_ROUTE_TRACE", "1", 1);
  // The CPU and RAM pointers are changed inside the child, so the parent's stay as they were. Two
  // inputs give boundaries 0, 1 and 2, which is why each stream has three lines.
  EXPECT_EXIT(
      {
        static CPUState cpu{};
        cpu.pc = 0x80010000u;
        debug_cpu_ptr = &cpu;
        g_psx_ram = ram.data();
        testing::internal::CaptureStdout();
        if (!input_route_observer_init(2)) std::exit(9);
        for (uint32_t f = 0; f <= 2; ++f) {
          // The second number is the runtime's own frame. It is started at 10 so that the two
          // frame numbers in a line cannot be mixed up: frame 1 goes with runtime frame 11.
          input_route_observer_boundary(f, 10 + f);
          input_route_observer_input(0xFFFF);
          input_route_observer_applied(0xFFFF, 1, 0);
        }
        std::exit(8);
      },
      testing::ExitedWithCode(0), "");
  // These switches have to go before the next test: the fixture's own list covers just the first
  // of them.
  for (const char* v : {"PSX_INPUT_ROUTE_WATCH_U16", "PSX_INPUT_ROUTE_CPU_STATE", "PSX_INPUT_ROUTE_VIDEO_STATE",
                        "PSX_INPUT_ROUTE_TRACE"})
    ::unsetenv(v);
  auto lines = [&](const char* name) {
    std::vector<std::string> out;
    std::ifstream f(dir + "/" + name);
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
  };
  const auto watch = lines("ram-u16.jsonl");
  ASSERT_EQ(watch.size(), 3u);
  // 2147549184 is the program counter 0x80010000 in decimal. The order of the fields is part of
  // the comparison.
  EXPECT_EQ(watch[1],
            "{\"frame\":1,\"runtime_frame\":11,\"boundary\":\"before_next_input\",\"cpu_pc\":2147549184,"
            "\"cpu_ra\":0,\"ram_u16\":{\"000010\":4660,\"000020\":1}}");
  const auto cpu = lines("cpu-state.jsonl");
  ASSERT_EQ(cpu.size(), 3u);
  EXPECT_NE(cpu[0].find("\"timers\":[{\"channel\":0,"), std::string::npos) << cpu[0];
  EXPECT_NE(cpu[0].find("{\"channel\":2,"), std::string::npos);
  EXPECT_EQ(lines("video-state.jsonl").size(), 3u);
  EXPECT_TRUE(lines("sio-bytes.jsonl").empty());  // no byte moved: flushed, no line
  // The debug server's record of writes to the watched addresses: its
  // coverage first (nothing in this run stores into the write rings).
  const auto writes = lines("ram-writes.jsonl");
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0], "{\"kind\":\"coverage\",\"total_writes\":0,\"retained_writes\":0}");
  // For these files the check is that they exist, not what they hold, as no drive activity takes
  // place in this run.
  for (const char* name : {"cd-commands.jsonl", "cd-sectors.jsonl", "cd-bursts.jsonl", "cd-dma.jsonl",
                           "cd-timing.jsonl", "device-events.json", "cd-registers.jsonl"}) {
    struct stat st{};
    EXPECT_EQ(::stat((dir + "/" + name).c_str(), &st), 0) << name;
  }
  test_files::command_output("rm -rf " + dir);
}

TEST_F(InputRoute, CpuStateStreamNeedsACpu) {
  const std::string dir = temp_dir();
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_INPUT_ROUTE_CPU_STATE", "1", 1);
  // The CPU stream needs a CPU from the first boundary on, so frame 0 already ends the run with
  // code 3.
  EXPECT_EXIT(
      {
        debug_cpu_ptr = nullptr;
        input_route_observer_init(2);
        input_route_observer_boundary(0, 0);
      },
      testing::ExitedWithCode(3), "input route observation failed: CPU state unavailable");
  ::unsetenv("PSX_INPUT_ROUTE_CPU_STATE");
  test_files::command_output("rm -rf " + dir);
}

// More than 16 differing pages: the first 16 addresses, ",..." and the count.
TEST_F(InputRoute, MismatchListsSixteenPages) {
  const std::string dir = temp_dir();
  std::vector<uint8_t> ram(2u << 20, 0);
  // One byte in every third 4096-byte page, 20 pages in all. The gaps make sure that the list
  // names single pages and does not join neighbours. The last byte set is at 19 * 12288 = 233472,
  // well inside the 2 MiB.
  for (std::size_t page = 0; page < 20; ++page) ram[page * 4096 * 3] = 1;  // 20 pages differ from all-zero
  g_psx_ram = ram.data();
  const std::string path = py_route(dir, "m.route", "route_v3(8, 2, digital([0xFFFF]*2), [marker(1), zero_page_checkpoint(1)])");
  bool admitted = false;
  testing::internal::CaptureStdout();
  admit_err(path, &admitted);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(input_route_session_boundary(), -1);
  EXPECT_EQ(input_route_session_boundary(), -1);  // no exit-after-markers: the run goes on
  const std::string out = testing::internal::GetCapturedStdout();
  std::string pages;
  // The sixteen addresses that have to be listed: 0x000000, 0x003000 and so on up to 15 * 12288,
  // which is 0x02D000. The other four pages show in the total of 20 alone.
  for (int i = 0; i < 16; ++i) {
    char one[16];
    std::snprintf(one, sizeof one, "%s0x%06X", i ? "," : "", i * 3 * 4096);
    pages += one;
  }
  EXPECT_NE(out.find("input_route_marker_expected: frame=1 cycle=0 ram_sha256="), std::string::npos) << out;
  EXPECT_NE(out.find(" differing_pages=" + pages + ",... (20)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("input_route_markers_complete: markers=1 result=mismatch\n"), std::string::npos);
  test_files::command_output("rm -rf " + dir);
}

// A reader told how many leading checkpoints are in use clears only those,
// and leaves the checkpoints exactly as a reader that clears them all: routes
// with two, one and no checkpoints read in turn into one array, each
// compared with a read into an array full of other bytes.
TEST(InputRouteHead, CheckpointsInUseClearOnlyWhatTheLastReadWrote) {
  const std::string dir = temp_dir();
  struct Read {
    const char* name;
    const char* expr;
    bool admitted;
    // How many leading checkpoints the reader must report as written. A refused file may count
    // too: order.route is refused after one checkpoint was stored, and the next read has to clear
    // that one.
    uint32_t in_use;
  } reads[] = {
      {"two.route", "route_v3(8, 3, digital([0xFFFF]*3), [marker(1), zero_page_checkpoint(1), marker(3), "
                    "zero_page_checkpoint(3)])",
       true, 2},
      {"one.route", "route_v3(8, 2, digital([0xFFFF]*2), [marker(1), zero_page_checkpoint(1)])", true, 1},
      {"order.route", "route_v3(8, 3, digital([0xFFFF]*3), [marker(1), zero_page_checkpoint(3), "
                      "zero_page_checkpoint(1)])",
       false, 1},
      {"none.route", "b'PSXRTI9' + bytes(40)", false, 0},
  };
  const std::size_t bytes = sizeof(InputRouteCheckpoint) * kRouteCheckpointCapacity;
  // Plain bytes and not checkpoint objects, so that the comparison at the end covers every byte of
  // the array, any padding included.
  std::vector<uint8_t> kept(bytes, 0xAB), fresh(bytes);
  std::vector<InputRouteMarker> markers(kRouteMarkerCapacity);
  // Starts at the full capacity because the array holds 0xAB throughout, so the first read has to
  // clear all of it. From then on each read takes the count that the one before it left: 2 after
  // two.route, then 1, 1 and 0.
  uint32_t in_use = kRouteCheckpointCapacity;
  for (const Read& r : reads) {
    const std::string path = py_route(dir, r.name, r.expr);
    InputRouteDescription meta{};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << r.name;
    const char* why = input_route_v3_read_route_head(f, &meta, markers.data(),
                                                     reinterpret_cast<InputRouteCheckpoint*>(kept.data()), &in_use);
    std::fclose(f);
    // The reader answers null when it accepts the head, and the reason as text when it does not.
    EXPECT_EQ(why == nullptr, r.admitted) << r.name << ": " << (why ? why : "admitted");
    EXPECT_EQ(in_use, r.in_use) << r.name;
    // Filled with a byte other than the 0xAB of the first array: a place that neither read touches
    // then differs between the two and fails the comparison.
    std::fill(fresh.begin(), fresh.end(), uint8_t{0xCD});
    f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << r.name;
    // Without the count the reader clears the whole array, which makes this the reference for the
    // shorter clearing above. The file is opened anew so that both reads start at its first byte.
    input_route_v3_read_route_head(f, &meta, markers.data(), reinterpret_cast<InputRouteCheckpoint*>(fresh.data()));
    std::fclose(f);
    EXPECT_TRUE(kept == fresh) << r.name;
  }
  test_files::command_output("rm -rf " + dir);
}

// The input-route probes called directly, as the timing model's frame
// returns will call them: page hashes against Python's FNV-1a of the dumped
// RAM image, the refusal of an existing file, switches that stay off, and
// the survey's lines.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "render/sw/source_gpu_probes.h"
#include "support/test_files.h"

namespace {

// mkdtemp replaces the X's in place, so the path has to be a writable array and not a literal.
// Each call makes a new directory, which matters because the probes refuse to overwrite a file
// that exists.
std::string temp_dir() {
  char path[] = "/tmp/kestralon-probe-XXXXXX";
  const char* made = ::mkdtemp(path);
  return made ? made : "";
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// The environment belongs to the whole process, so a switch left set by one test would reach the
// next. Tests call this both first and last; a switch that a new test sets has to be added to the
// list.
void clear_env() {
  for (const char* v : {"PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_SOURCE_RAM_PAGE_PROBE", "PSX_SOURCE_RAM_SNAPSHOT_FRAMES",
                        "PSX_SOURCE_CPU_RETURN_PROBE", "PSX_SOURCE_DEVICE_HISTORY_PROBE", "PSX_SOURCE_CPU_BOUNDARY_WINDOW",
                        "PSX_E_SURVEY"})
    ::unsetenv(v);
}

// Static, because fill_ram leaves g_psx_ram pointing into it after a test has ended. It holds 8
// MiB, while the image expected on disk is 2 MiB.
std::vector<uint8_t> s_ram(8u << 20);

void fill_ram() {
  // A fixed pattern in which neighbouring pages differ, so a hash taken from the wrong page shows
  // up. Byte 0 is 0x00 and byte 1 is 0xBB.
  for (std::size_t i = 0; i < s_ram.size(); ++i) s_ram[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  g_psx_ram = s_ram.data();
}

}  // namespace

TEST(InputRouteProbes, PageHashesMatchPythonOnTheSnapshot) {
  clear_env();
  fill_ram();
  const std::string dir = temp_dir();
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_SOURCE_RAM_PAGE_PROBE", "1", 1);
  ::setenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "3,10", 1);
  for (uint32_t frame = 1; frame <= 4; ++frame) {
    // Offsets 100 to 400 all fall in page 0, so its hash has to be taken anew for each frame. The
    // image of frame 3 must hold the changes of frames 1 to 3 but not that of frame 4.
    s_ram[frame * 100] ^= 0x5A;  // each frame changes one page
    source_ram_page_probe(frame, 1000ull * frame);
  }
  input_route_probes_reset_for_tests();
  ASSERT_TRUE(exists(dir + "/ram-frame-000003.bin"));
  // Frame 10 is in the list, but the loop ends at frame 4, so its image must not appear.
  EXPECT_FALSE(exists(dir + "/ram-frame-000010.bin"));
  // Python reads the image of frame 3 and the table's row for frame 3.
  const std::string script =
      "import struct,sys\n"
      "ram=open(sys.argv[1]+'/ram-frame-000003.bin','rb').read()\n"
      "assert len(ram)==2097152\n"
      "def f(d):\n"
      "  h=0xcbf29ce484222325\n"
      "  for b in d: h=((h^b)*0x100000001b3)&0xFFFFFFFFFFFFFFFF\n"
      "  return h\n"
      "rows=open(sys.argv[1]+'/ram-pages.tsv').read().splitlines()\n"
      "assert rows[0]=='# psx-ram-pages-v1 page_bytes=4096 ram_bytes=2097152 hash=fnv1a64', rows[0]\n"
      "assert rows[1].split('\\t')[:4]==['frame','cycle','000000','001000']\n"
      "row=[r for r in rows[2:] if r.split('\\t')[0]=='3'][0].split('\\t')\n"
      "assert row[1]=='3000'\n"
      "want=['%016X'%f(ram[i*4096:(i+1)*4096]) for i in range(512)]\n"
      "print('same' if row[2:]==want else 'differ')\n";
  const std::string file = dir + "/check.py";
  // The unnamed stream is destroyed at the end of this statement, which closes the file before
  // Python opens it.
  std::ofstream(file) << script;
  // With 2>&1 a failed Python assert puts its traceback into the compared text, so the test's
  // message shows the cause.
  EXPECT_EQ(test_files::command_output("python3 " + file + " " + dir + " 2>&1"), "same\n");
  test_files::command_output("rm -rf " + dir);
  clear_env();
}

TEST(InputRouteProbes, ExistingFileStopsTheRunWithItsLine) {
  clear_env();
  fill_ram();
  const std::string dir = temp_dir();
  std::ofstream(dir + "/ram-pages.tsv") << "old\n";
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_SOURCE_RAM_PAGE_PROBE", "1", 1);
  // The call runs in a child process that is expected to die, so this process goes on to the
  // cleanup below. The pattern is matched against the child's stderr.
  EXPECT_DEATH(source_ram_page_probe(1, 1), "ram-pages.tsv: cannot create .*ram-pages.tsv: File exists");
  test_files::command_output("rm -rf " + dir);
  clear_env();
}

TEST(InputRouteProbes, MalformedSnapshotListStopsAtTheFirstReturn) {
  // A repeated frame, frame 0 and an empty entry. The call below is for frame 1, so the list has
  // to be checked as a whole at the first return and not when a listed frame comes up.
  const char* lists[] = {"5,5", "0", "7,,8"};
  for (const char* list : lists) {
    clear_env();
    fill_ram();
    const std::string dir = temp_dir();
    ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
    ::setenv("PSX_SOURCE_RAM_PAGE_PROBE", "1", 1);
    ::setenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES", list, 1);
    EXPECT_DEATH(source_ram_page_probe(1, 1), "PSX_SOURCE_RAM_SNAPSHOT_FRAMES") << list;
    test_files::command_output("rm -rf " + dir);
  }
  clear_env();
}

TEST(InputRouteProbes, WindowSwitchIsChecked) {
  // In order: equal ends, a very wide window, a missing second number and an end before the start.
  // The CPU pointer passed below is null, so the process has to stop on the text of the window.
  for (const char* window : {"100,100", "0,1000001", "5", "9,3"}) {
    clear_env();
    ::setenv("PSX_SOURCE_CPU_BOUNDARY_WINDOW", window, 1);
    EXPECT_DEATH(source_cpu_boundary_probe(nullptr, 0, 0), "PSX_SOURCE_CPU_BOUNDARY_WINDOW") << window;
  }
  clear_env();
}

// Only exactly "1" switches a probe on.
TEST(InputRouteProbes, OnlyExactlyOneSwitchesOn) {
  // "11" would pass a test of the first character only, and "0" would pass a test for mere
  // presence.
  for (const char* value : {"11", "true", "0"}) {
    clear_env();
    fill_ram();
    // These probe calls run in this process and not in a death-test child, so the state is reset
    // before and after them for each value.
    input_route_probes_reset_for_tests();
    const std::string dir = temp_dir();
    ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
    ::setenv("PSX_SOURCE_CPU_RETURN_PROBE", value, 1);
    ::setenv("PSX_SOURCE_RAM_PAGE_PROBE", value, 1);
    CPUState cpu{};
    source_cpu_return_probe(&cpu, 0x80010000u, 5, 1);
    source_ram_page_probe(1, 5);
    EXPECT_FALSE(exists(dir + "/cpu-return.tsv")) << value;
    EXPECT_FALSE(exists(dir + "/ram-pages.tsv")) << value;
    input_route_probes_reset_for_tests();
    test_files::command_output("rm -rf " + dir);
  }
  clear_env();
}

TEST(InputRouteProbes, CpuReturnTables) {
  clear_env();
  fill_ram();
  input_route_probes_reset_for_tests();
  const std::string dir = temp_dir();
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_SOURCE_CPU_RETURN_PROBE", "1", 1);
  CPUState cpu{};
  // Register n holds 0x100 + n, so a swapped or missing column shows in the row: r5 must print as
  // 00000105.
  for (int i = 0; i < 32; ++i) cpu.gpr[i] = 0x100u + static_cast<uint32_t>(i);
  cpu.hi = 0xAB;
  // The timed-load state of the record fills the pipeline table.
  cpu.last_load_reg = 7;
  cpu.load_latency = 3;
  cpu.load_reg = 32;
  cpu.stall_check_reg = 9;
  // Sets the first, a middle and the last of the 33 entries, to catch a table that stops at 32
  // registers.
  cpu.load_stall[0] = 0x01;
  cpu.load_stall[9] = 0x2A;
  cpu.load_stall[32] = 0xFF;
  source_cpu_return_probe(&cpu, 0x80010000u, 77, 2);
  // The reset comes before the tables are opened for reading, as in the page test.
  input_route_probes_reset_for_tests();
  {
    std::ifstream pipe(dir + "/cpu-pipeline.tsv");
    std::string header, line;
    std::getline(pipe, header);
    std::getline(pipe, line);
    EXPECT_EQ(header, "frame\tread_fudge\tld_absorb\tld_which\tread_absorb_which\tread_absorb_hex");
    // Two digits per entry: 01 for entry 0, 16 zeros for entries 1-8, 2A for entry 9, 44 zeros for
    // entries 10-31 and FF for entry 32, which makes 66.
    std::string hex = "01" + std::string(16, '0') + "2A" + std::string(44, '0') + "FF";
    ASSERT_EQ(hex.size(), 66u);
    // After the frame come last_load_reg, load_latency, load_reg and stall_check_reg, in that
    // order; the column names in the header differ from these field names.
    EXPECT_EQ(line, "2\t7\t3\t32\t9\t" + hex);
  }
  std::ifstream f(dir + "/cpu-return.tsv");
  std::string head, row;
  std::getline(f, head);
  std::getline(f, row);
  EXPECT_EQ(head.substr(0, 30), "frame\tpc\tcycle\tsr\tcause\tepc\tr0");
  // The cycle is printed in decimal and the other values after the frame as eight hex digits. The
  // 49 characters end just after r0.
  EXPECT_EQ(row.substr(0, 49), "2\t80010000\t77\t00000000\t00000000\t00000000\t00000100");
  EXPECT_NE(row.find("\t00000104\t00000105\t00000106"), std::string::npos) << row;
  for (const char* name : {"cpu-extended.tsv", "gpu-clock.tsv", "dma-boundary.tsv", "cpu-pipeline.tsv"})
    EXPECT_TRUE(exists(dir + "/" + name)) << name;
  std::ifstream dma(dir + "/dma-boundary.tsv");
  int lines = 0;
  for (std::string l; std::getline(dma, l);) ++lines;
  EXPECT_EQ(lines, 8);  // header and channels 0-6
  test_files::command_output("rm -rf " + dir);
  clear_env();
}

TEST(InputRouteProbes, SurveyCountsReturns) {
  clear_env();
  input_route_probes_reset_for_tests();
  ::setenv("PSX_E_SURVEY", "1", 1);
  for (int i = 0; i < 3; ++i) e_survey_note_return();
  testing::internal::CaptureStderr();
  e_survey_report();
  const std::string err = testing::internal::GetCapturedStderr();
  // rfind with position 0 matches only at the start of the text, so this must be the first line of
  // the report. The searches below accept their text anywhere.
  EXPECT_EQ(err.rfind("[e-survey] boundaries=3 queue_nonzero=0 words_nonzero=0 words_total=0 budget_nonzero=0\n", 0), 0u)
      << err;
  EXPECT_NE(err.find("[e-survey] source-dma live: upload=0 ll=0 spu=0 (of 3 boundaries)\n"), std::string::npos);
  // Only the label is compared; the sizes that follow it are left open.
  EXPECT_NE(err.find("[e-survey] source-sio sizes: pads="), std::string::npos);
  input_route_probes_reset_for_tests();
  clear_env();
}

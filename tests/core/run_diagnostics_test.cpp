// The pieces the run report is made of: the interpreter and loader miss
// report, the BIOS phase line, and the freeze dump with the freeze
// detector's building blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/bios_phase_report.h"
#include "core/freeze_heartbeat.h"
#include "core/interp_report.h"
#include "core/psx_links.h"
#include "core/report_links.h"
#include "support/fatal_report.h"

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// ---- Interpreter and loader miss report -------------------------------------------------

class InterpReport : public ::testing::Test {
 protected:
  // The miss counters hold two groups of 13 reasons, above the kernel first and the kernel second.
  // Index 0 is therefore miss_cached above the kernel, and 13 + 12 is static_text in the kernel.
  void SetUp() override {
    in_.kernel_end = kPsxInterpKernelEnd;
    in_.text_lo = 0x10000;
    in_.text_hi = 0x98000;
    in_.table = table_.data();
    in_.table_size = static_cast<uint32_t>(table_.size());
    in_.interp[0] = 10;
    in_.interp[1] = 1000;
    in_.miss[0] = 5;
    in_.miss[13 + 12] = 2;
  }
  // Fills the first slot whose PC is 0 and does nothing when the table is full. An equal PC is not
  // merged, so adding one twice makes two entries.
  void add(uint32_t pc, uint64_t hits, uint64_t entries = 1) {
    for (auto& e : table_)
      if (e.pc == 0) {
        e = PsxInterpPcEntry{pc, hits, hits * 10, entries, 0x1234u, 1, 0x80001000u};
        return;
      }
  }
  // Builds the report and parses it back, after checking that the returned length is that of the
  // text without its terminator.
  json object() {
    char buf[16384];
    const int n = psx_interp_report_json(buf, sizeof buf, &in_);
    EXPECT_GT(n, 0);
    EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buf));
    return json::parse(buf);
  }
  // The table keeps its 64 slots for the whole test, because in_ points at its storage.
  std::vector<PsxInterpPcEntry> table_ = std::vector<PsxInterpPcEntry>(64);
  // Zero initialisation leaves the preload record open, which the report reads as a game that has
  // not started.
  PsxInterpReportInput in_{};
};

TEST_F(InterpReport, BeforeTheGameStartsThePreloadRepeatsTheTotals) {
  add(0x80000100u, 3);
  add(0x80050000u, 4);
  const json o = object();
  EXPECT_EQ(o["interpreter"]["insns_run"], 1000);
  // With no game start recorded, the whole run counts as preload. The totals appear there, and the
  // counters after the entry stay 0 instead of repeating them.
  EXPECT_EQ(o["interpreter_after_game_entry"]["insns_run"], 0);
  EXPECT_EQ(o["per_address"]["preload"]["game_started"], 0);
  EXPECT_EQ(o["per_address"]["preload"]["interpreter"]["insns_run"], 1000);
  EXPECT_EQ(o["loader_miss"]["above_kernel"]["miss_cached"], 5);
  EXPECT_EQ(o["loader_miss"]["kernel"]["static_text"], 2);
  EXPECT_EQ(o["loader_miss_after_game_entry"]["kernel"]["static_text"], 0);
  EXPECT_EQ(o["loader_miss_preload"]["kernel"]["static_text"], 2);
  EXPECT_EQ(o["per_address"]["addresses"], 2);
}

TEST_F(InterpReport, AfterTheGameStartsTheReportSplitsBootAndGame) {
  add(0x80000100u, 3);
  add(0x80050000u, 4);
  PsxInterpGameStart& pre = in_.preload;
  // These are the counters at the moment of the game start. The report subtracts them from the
  // totals in in_: 1000 - 400 gives 600 instructions, and 5 - 2 gives 3 misses.
  const uint64_t interp_then[5] = {4, 400, 0, 0, 0};
  uint64_t miss_then[26] = {};
  miss_then[0] = 2;
  // The counters must be stored before the close, since a closed record ignores later ones.
  psx_interp_preload_counters(&pre, interp_then, miss_then);
  // The close sums the table's hits by place into the record, using the kernel end and the text
  // range, and stores frame 77. That is how 3 kernel hits and 4 text hits reach the preload
  // section.
  psx_interp_preload_close(table_.data(), 64, 0x10000, 0x10000, 0x98000, 77, &pre);
  // Closed: later counters do not change the record.
  const uint64_t later[5] = {9, 9, 9, 9, 9};
  psx_interp_preload_counters(&pre, later, nullptr);
  EXPECT_EQ(pre.interp[1], 400u);
  // The table counts the game proper from here on; the PCs stay.
  EXPECT_EQ(table_[0].pc, 0x80000100u);
  EXPECT_EQ(table_[0].hits, 0u);
  // The earlier entry for this PC is still in the table with 0 hits, so this one goes into a third
  // slot.
  add(0x80050000u, 1);

  const json o = object();
  EXPECT_EQ(o["interpreter_after_game_entry"]["insns_run"], 600);
  EXPECT_EQ(o["per_address"]["preload"]["game_started"], 1);
  EXPECT_EQ(o["per_address"]["preload"]["frame"], 77);
  EXPECT_EQ(o["per_address"]["preload"]["by_place"]["kernel"]["hits"], 3);
  EXPECT_EQ(o["per_address"]["preload"]["by_place"]["text"]["hits"], 4);
  EXPECT_EQ(o["per_address"]["preload"]["interpreter"]["insns_run"], 400);
  EXPECT_EQ(o["loader_miss_after_game_entry"]["above_kernel"]["miss_cached"], 3);
  EXPECT_EQ(o["loader_miss_preload"]["above_kernel"]["miss_cached"], 2);
  // The difference does not wrap when the stored count is larger than the total, and it is 0 while
  // the third argument says that no game has started.
  EXPECT_EQ(psx_interp_after_entry(5, 7, 1), 0u);
  EXPECT_EQ(psx_interp_after_entry(7, 5, 0), 0u);
  EXPECT_EQ(psx_interp_after_entry(7, 5, 1), 2u);

  // Closing again adds what the table counted since and zeroes it again.
  psx_interp_preload_close(table_.data(), 64, 0x10000, 0x10000, 0x98000, 99, &pre);
  // Index 1 is the text place: 4 hits from the first close and 1 added after it.
  EXPECT_EQ(pre.hits[1], 4u + 1u);
}

TEST_F(InterpReport, PlacesAndTheHottestList) {
  // The segment bits are dropped before the comparison, and each upper bound is exclusive. 0xFFFF
  // is still kernel, 0x10000 is the first text address, and 0x98000 is already overlay.
  EXPECT_EQ(psx_interp_place(0x8000FFFFu, 0x10000, 0x10000, 0x98000), 0);
  EXPECT_EQ(psx_interp_place(0x80010000u, 0x10000, 0x10000, 0x98000), 1);
  EXPECT_EQ(psx_interp_place(0x80098000u, 0x10000, 0x10000, 0x98000), 2);
  // 32 entries with 100 hits and more, two with equal hits, and a 33rd with
  // fewer than all of them.
  for (uint32_t i = 0; i < 31; ++i) add(0x80100000u + 4 * i, 100 + i);
  add(0x80200000u, 100);
  add(0x80300000u, 99);
  const json hot = object()["per_address"]["hottest"];
  ASSERT_EQ(hot.size(), 32u);
  // The entry with i = 30 has the most hits, 130, and its address is the base plus 4 * 30, or
  // 0x78.
  EXPECT_EQ(hot[0]["pc"], "0x80100078");
  EXPECT_EQ(hot[0]["place"], "overlay");
  EXPECT_EQ(hot[30]["pc"], "0x80100000");  // equal hits: the lower PC first
  EXPECT_EQ(hot[31]["pc"], "0x80200000");
  EXPECT_EQ(hot[31]["unit_crc"], "0x00001234");
}

// With the used-slot bitmap the report walks only the marked slots; it reads
// the same as the full walk, the order of equal hits among the hottest too.
TEST_F(InterpReport, TheUsedSlotBitmapGivesTheFullWalksReport) {
  // Forty entries share three hit counts, 100 to 102, so the list of 32 has to cut through a group
  // of equal hits. A different visiting order could show up in the text there.
  for (uint32_t i = 0; i < 40; ++i) add(0x80100000u + 4 * i, 100 + (i % 3));
  add(0x80000200u, 7);
  const std::string full = object().dump();
  // One 64-bit word covers the 64 slots. Bits 0 to 40 stand for the 41 entries just added.
  uint64_t used[1] = {};
  for (uint32_t i = 0; i < 41; ++i) used[0] |= uint64_t{1} << i;
  in_.table_used = used;
  EXPECT_EQ(object().dump(), full);
  // An unmarked slot is not looked at.
  used[0] &= ~(uint64_t{1} << 40);
  EXPECT_EQ(object()["per_address"]["addresses"], 40);
}

TEST_F(InterpReport, ABufferTooSmallGivesNothingRatherThanACutObject) {
  add(0x80000100u, 3);
  char buf[16384];
  const int n = psx_interp_report_json(buf, sizeof buf, &in_);
  ASSERT_GT(n, 0);
  // A size of n leaves no room for the terminator, so the call fails and empties the buffer. With
  // n + 1 it succeeds and returns n.
  EXPECT_EQ(psx_interp_report_json(buf, n, &in_), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(psx_interp_report_json(buf, n + 1, &in_), n);
  EXPECT_EQ(psx_interp_report_json(nullptr, 100, &in_), -1);
  EXPECT_EQ(psx_interp_report_json(buf, 100, nullptr), -1);
  // Reason 12 is the last with a name; an index past it gives a fallback and not a null pointer.
  EXPECT_STREQ(psx_interp_miss_reason_name(12), "static_text");
  EXPECT_STREQ(psx_interp_miss_reason_name(13), "unknown");
}

// ---- BIOS phase line ---------------------------------------------------------------------

TEST(BiosPhase, CountsByBootRegionAndFormatsTheLine) {
  // The first two fields are the PC and its hits. The hits add up to 18, the shell gets 7 + 1, and
  // the entry without hits adds no shell PC.
  const PsxInterpPcEntry table[] = {
      {0x80000500u, 5, 0, 0, 0, 0, 0},  // kernel
      {0x80030000u, 7, 0, 0, 0, 0, 0},  // shell, lowest
      {0x8005AFFCu, 1, 0, 0, 0, 0, 0},  // shell, highest
      {0x8005B000u, 2, 0, 0, 0, 0, 0},  // shell tail
      {0x80010000u, 3, 0, 0, 0, 0, 0},  // other
      {0x80040000u, 0, 0, 0, 0, 0, 0},  // never hit
  };
  BiosPhaseCounts counts;
  bios_phase_count_table(table, 6, &counts);
  char line[384];
  ASSERT_GT(bios_phase_format(line, sizeof line, "game_entry", 12, &counts), 0);
  // The ROM range comes from the lowest and highest shell PCs hit. RAM 0x30000 corresponds to ROM
  // 0x1FC18000, so 0x5AFFC, which is 0x2AFFC further, gives 0x1FC42FFC.
  EXPECT_STREQ(line,
               "kestralon: bios phase: end=game_entry frame=12 disp_interp=18 kernel=5 shell=8 "
               "shell_tail=2 other=3 shell_pcs=2 shell_rom=0x1FC18000-0x1FC42FFC");

  // Counts the single entry at 0x80010000. The earlier shell range must not survive in the reused
  // structure, so the line says none.
  bios_phase_count_table(table + 4, 1, &counts);
  bios_phase_format(line, sizeof line, nullptr, 0, &counts);
  EXPECT_NE(std::string(line).find("end=? "), std::string::npos);
  EXPECT_NE(std::string(line).find("shell_rom=none"), std::string::npos);
  // Null counts select the short line, which ends after the frame number. A buffer too small for
  // it gives -1 and an empty string.
  EXPECT_EQ(bios_phase_format(line, sizeof line, "latch_without_entry", 3, nullptr), 54);
  EXPECT_STREQ(line, "kestralon: bios phase: end=latch_without_entry frame=3");
  EXPECT_EQ(bios_phase_format(line, 20, "x", 0, nullptr), -1);
  EXPECT_STREQ(line, "");
  EXPECT_EQ(bios_phase_format(nullptr, 20, "x", 0, nullptr), -1);
  // Places are tested here on addresses without segment bits. The shell tail runs from 0x5B000 up
  // to but not including 0x97FF0.
  EXPECT_EQ(bios_phase_place(0x5B000u), 2);
  EXPECT_EQ(bios_phase_place(0x97FEFu), 2);
  EXPECT_EQ(bios_phase_place(0x97FF0u), 3);
}

// With the used-slot bitmap only the marked slots are visited (across word
// boundaries, never past the count), and the counts match a full scan.
TEST(BiosPhase, TheUsedSlotBitmapGivesTheFullScansCounts) {
  std::vector<PsxInterpPcEntry> table(200);
  uint64_t used[4] = {};
  // Slots 63 and 64 lie on both sides of the first word boundary, and 129 is bit 1 of the third
  // word.
  const uint32_t slots[] = {0, 63, 64, 129};
  const uint32_t pcs[] = {0x80000500u, 0x80030000u, 0x8005B000u, 0x80010000u};
  for (int k = 0; k < 4; ++k) {
    table[slots[k]] = {pcs[k], 2u + k, 0, 0, 0, 0, 0};
    used[slots[k] / 64] |= uint64_t{1} << (slots[k] % 64);
  }
  BiosPhaseCounts full, marked;
  bios_phase_count_table(table.data(), 200, &full);
  bios_phase_count_table(table.data(), 200, &marked, used);
  EXPECT_EQ(0, std::memcmp(&full, &marked, sizeof full));
  EXPECT_EQ(marked.hits[0] + marked.hits[1] + marked.hits[2] + marked.hits[3], 2u + 3u + 4u + 5u);
  // Slot 129 lies past a count of 100.
  bios_phase_count_table(table.data(), 100, &marked, used);
  EXPECT_EQ(marked.pcs[3], 0u);
  // The preload close zeroes only what it visited, and sums the same.
  PsxInterpGameStart a{}, b{};
  // Closing zeroes the hits, so the full walk and the marked walk each need their own table.
  std::vector<PsxInterpPcEntry> copy = table;
  psx_interp_preload_close(table.data(), 200, 0x10000, 0x10000, 0x98000, 1, &a);
  psx_interp_preload_close(copy.data(), 200, 0x10000, 0x10000, 0x98000, 1, &b, used);
  for (int p = 0; p < kPsxInterpPlaces; ++p) {
    EXPECT_EQ(a.addresses[p], b.addresses[p]);
    EXPECT_EQ(a.hits[p], b.hits[p]);
  }
  // The first PC is kernel and the other three lie in the text range. The total must match
  // whatever the split.
  EXPECT_EQ(b.hits[0] + b.hits[1] + b.hits[2], 2u + 3u + 4u + 5u);
  EXPECT_EQ(copy[129].hits, 0u);
}

// The game entry prints once; the exit handler then stays silent.
TEST(BiosPhase, OneLinePerRun) {
  // The line is printed once per process, so the body runs in a child and other tests keep a fresh
  // state. The captured text must begin with the entry line and hold a single newline, at its end.
  // Exit code 3 reports a mismatch.
  EXPECT_EXIT(
      {
        ::testing::internal::CaptureStdout();
        bios_phase_on_game_entry();
        bios_phase_on_exit();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const bool ok = bios_phase_report_lines() == 1 &&
                        out.rfind("kestralon: bios phase: end=game_entry frame=0 disp_interp=0 ", 0) == 0 &&
                        out.find('\n') == out.size() - 1;
        std::_Exit(ok ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A started game whose entry the hook never saw (a restored snapshot).
TEST(BiosPhase, AStartedGameWithoutTheEntryGivesTheShortLineAtExit) {
  // The link answers that a game is started although the entry hook did not run in this child. The
  // exit handler then has no counts to show and prints the short form.
  EXPECT_EXIT(
      {
        static PsxExecLink exec = kPsxAbsentExecLink;
        exec.fntrace_is_game_started = [] { return 1; };
        psx_link_install_exec(&exec);
        ::testing::internal::CaptureStdout();
        bios_phase_on_exit();
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::_Exit(out == "kestralon: bios phase: end=latch_without_entry frame=0\n" ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BiosPhase, InstallingHandsTheHookToGuestCodeExecution) {
  // The first install returns 0 and a repeated one returns 1. The hook variable is cleared before
  // the link is installed again, so calling it proves that the second table received it as well.
  // Exit codes 3, 4 and 5 tell which step failed.
  EXPECT_EXIT(
      {
        static PsxGameEntryHook installed = nullptr;
        static PsxExecReportLink exec = kPsxAbsentExecReportLink;
        exec.fntrace_set_game_entry_hook = [](PsxGameEntryHook h) { installed = h; };
        psx_report_link_install_exec(&exec);
        if (bios_phase_report_install() != 0 || bios_phase_report_install() != 1) std::_Exit(3);
        if (!installed) std::_Exit(4);
        // A table installed later gets the hook too.
        installed = nullptr;
        psx_report_link_install_exec(&exec);
        ::testing::internal::CaptureStdout();
        installed(nullptr, 0x80010000u, 0x10000u);
        const std::string out = ::testing::internal::GetCapturedStdout();
        std::_Exit(out.find("end=game_entry") != std::string::npos ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Freeze dumps ------------------------------------------------------------------------

TEST(FreezeDump, FileNameAndBackendName) {
  char name[128];
  ASSERT_EQ(freeze_dump_format_path(name, sizeof name, "psx-runtime", 1700000000, 0), 1);
  EXPECT_STREQ(name, "psx_freeze_dump_psx-runtime_1700000000_0.json");
  // A buffer that cannot hold the name, a missing backend name and a missing buffer each return 0.
  EXPECT_EQ(freeze_dump_format_path(name, 20, "psx-runtime", 1, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(name, sizeof name, nullptr, 1, 0), 0);
  EXPECT_EQ(freeze_dump_format_path(nullptr, 10, "x", 1, 0), 0);

  EXPECT_STREQ(freeze_heartbeat_backend_name(), "psx-runtime");
  // An empty or null name keeps the current one. A longer name is cut to 31 characters.
  freeze_heartbeat_start("");
  freeze_heartbeat_start(nullptr);
  EXPECT_STREQ(freeze_heartbeat_backend_name(), "psx-runtime");
  freeze_heartbeat_start(std::string(40, 'b').c_str());
  EXPECT_EQ(std::string(freeze_heartbeat_backend_name()), std::string(31, 'b'));
  // The name is global and the next test looks for psx-runtime in its dump, so it has to be put
  // back.
  freeze_heartbeat_start("psx-runtime");
}

TEST(FreezeDump, TheFatalDumpIsWrittenOncePerProcess) {
  fatal_report::Dir dir;
  // The child writes into the folder and leaves, and the parent then counts the files. Doing the
  // dumps in a child keeps the once-per-process state out of this process.
  EXPECT_EXIT(
      {
        dir.enter();
        freeze_heartbeat_fatal_dump("first");
        freeze_heartbeat_fatal_dump("second");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<fs::path> dumps;
  for (const auto& e : fs::directory_iterator(dir.path())) dumps.push_back(e.path());
  ASSERT_EQ(dumps.size(), 1u);
  const std::string name = dumps[0].filename();
  // The time in the name varies, so just the ends are compared. The prefix has 28 characters and
  // the suffix 7, and a size above 34 means that they cannot overlap.
  EXPECT_TRUE(name.rfind("psx_freeze_dump_psx-runtime_", 0) == 0 && name.size() > 34 &&
              name.substr(name.size() - 7) == "_0.json")
      << name;
  const json d = json::parse(dir.read(name.c_str()));
  EXPECT_EQ(d["backend"], "psx-runtime");
  EXPECT_EQ(d["wedge_kind"], 4);
  EXPECT_EQ(d["wedge_kind_name"], "fatal");
  EXPECT_EQ(d["caps"]["wtrace_all"], 262144);
  EXPECT_EQ(d["caps"]["frames"], 3600);
  // Rings without records must still appear as empty arrays, so that a reader finds the same keys
  // in every dump.
  EXPECT_EQ(d["heartbeat_ring"], json::array());
  EXPECT_EQ(d["dirty_block"], json::array());
  EXPECT_EQ(d["main_stack"], json::array());
  // No CPU: every register is 0 and the peeks start at 0.
  EXPECT_EQ(d["cpu"]["pc"], "0x00000000");
  EXPECT_EQ(d["cpu"]["gpr"].size(), 32u);
  // Two hex digits for each of the 1024 scratchpad bytes.
  EXPECT_EQ(d["scratchpad"].get<std::string>().size(), 2048u);
  EXPECT_EQ(d["ram_peeks"]["ra"]["addr"], "0x00000000");
  EXPECT_EQ(d["ram_peeks"]["jal_target"]["len"], 0);
  EXPECT_EQ(d["ram_peeks"]["overlay_80165000"]["len"], 64);
  EXPECT_EQ(std::string(freeze_wedge_kind_name(9)), "unknown");
}

TEST(FreezeDetector, WedgeClassification) {
  struct Case {
    const char* what;
    std::vector<FreezeSample> samples;
    int distinct;
    uint32_t kind;
  };
  // Kind 0 means no wedge. The first number of a sample has to grow, or the result is 1. A huge
  // rise in the second gives 2, and a rise of just 5 gives 3. Kind 5 needs good progress,
  // unchanged third and fourth numbers and few distinct functions; a change from 2 to 3, or 9
  // functions, brings it back to 0.
  const Case cases[] = {
      {"one sample", {{5, 0, 0, 0}}, 3, 0},
      {"no progress", {{5, 0, 0, 0}, {5, 0, 0, 0}}, 3, 1},
      {"progress backwards", {{5, 0, 0, 0}, {4, 0, 0, 0}}, 3, 1},
      {"event storm", {{0, 0, 0, 0}, {100, 3000000, 0, 0}}, 3, 2},
      {"slow frames", {{0, 0, 0, 0}, {5, 0, 0, 0}}, 3, 3},
      {"spin", {{0, 0, 1, 2}, {50, 0, 1, 2}, {100, 0, 1, 2}}, 3, 5},
      {"state moves", {{0, 0, 1, 2}, {100, 0, 1, 3}}, 3, 0},
      {"many functions", {{0, 0, 1, 2}, {100, 0, 1, 2}}, 9, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(freeze_wedge_classify(c.samples.data(), static_cast<int>(c.samples.size()), c.distinct,
                                    nullptr),
              c.kind);
  }
  const FreezeSample spin[] = {{0, 0, 1, 2}, {100, 0, 1, 2}};
  static uint32_t seen_frames = 0;
  // The callback can veto a spin: 1 turns kind 5 into 0, and 0 lets it stand. It receives 101
  // here, one more than the last sample's 100.
  EXPECT_EQ(freeze_wedge_classify(spin, 2, 3, [](uint32_t f, int, int) { seen_frames = f; return 1; }), 0u);
  EXPECT_EQ(seen_frames, 101u);
  EXPECT_EQ(freeze_wedge_classify(spin, 2, 3, [](uint32_t, int, int) { return 0; }), 5u);
}

TEST(FreezeDetector, DistinctFunctions) {
  FreezeDistinctSet set{};
  // Up to eight different values return 0, and so does a repeated one. The ninth returns 1, and
  // from then on the count stays at 9, as the tenth value shows.
  for (uint32_t v = 1; v <= 8; ++v) EXPECT_EQ(freeze_distinct_add(&set, v), 0);
  EXPECT_EQ(freeze_distinct_add(&set, 3), 0);
  EXPECT_EQ(freeze_distinct_add(&set, 9), 1);
  EXPECT_EQ(freeze_distinct_add(&set, 10), 1);
  EXPECT_EQ(set.count, 9u);

  static const uint32_t fns[] = {1, 1, 2, 0, 3};
  // Returning 0 says that there is no sample at that index. A function of 0 is marked as skipped
  // and does not count.
  const auto sampler = [](uint64_t i, uint32_t* fn, int* skip) {
    if (i >= 5) return 0;
    *fn = fns[i];
    *skip = fns[i] == 0;
    return 1;
  };
  EXPECT_EQ(freeze_window_fn_diversity(0, 5, 0, sampler), 3);
  EXPECT_EQ(freeze_window_fn_diversity(0, 5, 2, sampler), 2);
  // A window without usable samples gives -1, which keeps it apart from a count of 0. The end is
  // exclusive: 3 to 4 covers index 3 alone.
  EXPECT_EQ(freeze_window_fn_diversity(3, 3, 0, sampler), -1);
  EXPECT_EQ(freeze_window_fn_diversity(3, 4, 0, sampler), -1);  // only a skipped sample
  // Twenty different functions are reported as 9, the limit of the distinct set.
  EXPECT_EQ(freeze_window_fn_diversity(0, 20, 0, [](uint64_t i, uint32_t* fn, int* skip) {
              *fn = static_cast<uint32_t>(i);
              *skip = 0;
              return 1;
            }),
            9);
}

TEST(FreezeDetector, DumpPolicy) {
  // The policy starts zeroed, with no episode open and no dump done.
  FreezeDumpPolicy p{};
  EXPECT_EQ(freeze_dump_policy_observe(nullptr, 2, 0), 0);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 1), 0);  // paused
  EXPECT_EQ(freeze_dump_policy_observe(&p, 4, 0), 0);  // the fatal kind never triggers
  // A return of 1 asks the caller for a dump. The outcome has to be reported back through
  // freeze_dump_policy_record_result, since the policy does not see it by itself.
  EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 1);
  freeze_dump_policy_record_result(&p, 1);
  EXPECT_EQ(p.dumps_written, 1u);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 2, 0), 0);  // same episode
  // A quiet episode ends after 20 observations; the class stays done.
  for (int i = 0; i < 20; ++i) freeze_dump_policy_observe(&p, 0, 0);
  EXPECT_EQ(p.in_episode, 0u);
  // Kind 3 opens a new episode but shares its class with kind 2, which has already had its dump,
  // so it is counted as suppressed.
  EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 0);
  EXPECT_EQ(p.dumps_suppressed, 1u);
  // 600 quiet observations re-arm the class once.
  for (int i = 0; i < 600; ++i) freeze_dump_policy_observe(&p, 0, 0);
  EXPECT_EQ(freeze_dump_policy_observe(&p, 3, 0), 1);
  freeze_dump_policy_record_result(&p, 1);
  for (int i = 0; i < 700; ++i) freeze_dump_policy_observe(&p, 0, 0);
  // The class was re-armed once already. Even 700 quiet observations do not do it again, and kind
  // 5 belongs to the same class.
  EXPECT_EQ(freeze_dump_policy_observe(&p, 5, 0), 0);
  // A hard freeze escalates an episode of another kind, on its own class.
  EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), 1);
  EXPECT_EQ(p.episode_kind, 1u);
  // Three failed dumps give the class up.
  for (int i = 0; i < 3; ++i) {
    freeze_dump_policy_record_result(&p, 0);
    // A failed dump leaves the request open, so the same episode asks again after the first and
    // second failure and stops after the third.
    EXPECT_EQ(freeze_dump_policy_observe(&p, 1, 0), i < 2 ? 1 : 0);
  }
  EXPECT_EQ(p.dump_failures, 3u);
}

}  // namespace

// Overlay capture: the store file and its history, the outgoing-overlay
// queue, DMA notifications and the periodic capture with its back-off.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "exec/autocompile.h"
#include "exec/fntrace.h"
#include "exec/overlay_capture.h"
#include "exec/overlay_session.h"
#include "exec_fixture.h"
#include "test_files.h"

namespace fs = std::filesystem;
using exec_test::ExecFixture;

namespace {

// FNV-1a over bytes in 64 bits from the store's own basis, written out here
// apart from the run-time's helper.
uint64_t fnv1a64(const std::string& bytes) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

std::string hex16(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
  return buf;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

// Runs a Python script (written to a file beside the store) with arguments;
// its standard output into *out. The exit status.
int run_python(const fs::path& dir, const std::string& script, const std::vector<std::string>& args,
               std::string* out) {
  const fs::path file = dir / "check.py";
  test_files::write_file(file, script);
  std::string cmd = "python3 " + file.string();
  for (const std::string& a : args) cmd += " " + a;  // temporary paths: no blanks or quotes
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return ::pclose(p);
}

class OverlayCapture : public ExecFixture {
 protected:
  test_files::TempDir dir{"capture"};
  fs::path store;

  void SetUp() override {
    ExecFixture::SetUp();
    overlay_capture_reset_for_tests();
    autocompile_reset_for_tests();
    fntrace_reset_for_tests();
    clear_evidence();
    store = dir / "overlay_captures.json";
    ASSERT_EQ(overlay_capture_set_path(store.c_str()), 1);
    overlay_capture_set_enabled(1);
  }
  void TearDown() override {
    overlay_capture_reset_for_tests();
    autocompile_reset_for_tests();
    fntrace_reset_for_tests();
    clear_evidence();
    ExecFixture::TearDown();
  }

  static void clear_evidence() {
    dirty_ram_clear_all_exec_evidence();
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  }
  // The interpreter's evidence: phys executed (and entered, in segment seg).
  static void executed(uint32_t phys, int entry_seg = -1) {
    const uint32_t w = phys >> 2;
    g_dirty_ram_exec_pc_bitmap[w >> 5] |= 1u << (w & 31u);
    g_dirty_ram_exec_page_bitmap[(phys >> 12) >> 5] |= 1u << ((phys >> 12) & 31u);
    if (entry_seg >= 0) {
      g_dirty_ram_dispatch_pc_bitmap[w >> 5] |= 1u << (w & 31u);
      g_dirty_ram_dispatch_seg_bitmap[entry_seg][w >> 5] |= 1u << (w & 31u);
    }
  }
  // Capture becomes active with the first DMA after the game started.
  void activate() {
    fntrace_mark_game_started(&cpu);
    const uint32_t word = 0x12345678u;
    overlay_capture_on_dma(0x801F0000u, 4, &word);
    ASSERT_TRUE(overlay_capture_is_active());
  }
  fs::path history() const { return fs::path(store.string() + ".d"); }
};

TEST_F(OverlayCapture, StoreIsJsonWithTheRamBytesAndTheHistoryIsNamedByItsSignature) {
  for (uint32_t i = 0; i < 4096; i += 4) g_psx_ram[0x10000 + i] = static_cast<uint8_t>(i * 7 + 1);
  executed(0x10000, 1);
  executed(0x10004);
  executed(0x10040, 0);
  activate();
  overlay_capture_write_json();
  const std::string text = test_files::read_file(store);
  ASSERT_FALSE(text.empty()) << overlay_capture_last_failure();

  // Python's own json reads it; the bytes are RAM's, guard included.
  const fs::path raw = dir / "bytes.bin";
  const std::string script =
      "import json,base64,sys\n"
      "d=json.load(open(sys.argv[1]))\n"
      "w=d[0]\n"
      "assert w['schema']=='kestralon overlay capture v3'\n"
      "b=base64.b64decode(w['bytes_b64'],validate=True)\n"
      "assert len(b)==w['size']\n"
      "open(sys.argv[2],'wb').write(b)\n"
      "print(len(d),w['load_addr'],w['size'],w['guard_bytes'],','.join(w['executed_pcs']),"
      "','.join(w['dispatch_entry_pcs']),json.dumps(w['dispatch_entry_segments'],sort_keys=True),"
      "w['function_entry_pcs']==[],w['seeds']==w['dispatch_entry_pcs'])\n";
  std::string out;
  ASSERT_EQ(run_python(dir.path(), script, {store.string(), raw.string()}, &out), 0) << text.substr(0, 400);
  EXPECT_EQ(out,
            "1 0x80010000 4100 4 0x80010000,0x80010004,0x80010040 0x80010000,0x80010040 "
            "{\"kseg0\": [\"0x80010000\"], \"kseg1\": [], \"kuseg\": [\"0x00010040\"]} True True\n");
  const std::string bytes = test_files::read_file(raw);
  ASSERT_EQ(bytes.size(), 4100u);
  EXPECT_EQ(std::memcmp(bytes.data(), g_psx_ram + 0x10000, 4100), 0);

  const fs::path named = history() / (hex16(fnv1a64(text)) + ".json");
  EXPECT_TRUE(fs::exists(named));
  EXPECT_EQ(test_files::read_file(named), text);
}

TEST_F(OverlayCapture, IdenticalCapturesAddNothingAndAnotherFileOfTheSameSignatureGetsASuffix) {
  executed(0x20000, 1);
  activate();
  overlay_capture_write_json();
  const std::string text = test_files::read_file(store);
  const fs::path first = history() / (hex16(fnv1a64(text)) + ".json");
  ASSERT_TRUE(fs::exists(first));
  overlay_capture_write_json();
  EXPECT_EQ(files_in(history()).size(), 1u);

  // A different file already holds the signature's name.
  test_files::write_file(first, "not this capture");
  overlay_capture_write_json();
  const fs::path second = history() / (hex16(fnv1a64(text)) + "-1.json");
  ASSERT_TRUE(fs::exists(second));
  EXPECT_EQ(test_files::read_file(second), text);
  EXPECT_EQ(test_files::read_file(first), "not this capture");  // never replaced
  overlay_capture_write_json();
  EXPECT_EQ(files_in(history()).size(), 2u);
}

TEST_F(OverlayCapture, AnOlderCaptureGoesToTheHistoryButNeverReplacesTheLatest) {
  executed(0x30000, 1);
  activate();
  overlay_capture_hold_writer_for_tests(1);
  overlay_capture_before_dma(0x80030000u, 0x800);  // queued, sequence n
  g_psx_ram[0x30000] = 0xAA;
  executed(0x30000, 1);
  overlay_capture_write_json();  // sequence n + 1, written at once
  const std::string newer = test_files::read_file(store);
  overlay_capture_hold_writer_for_tests(0);
  overlay_capture_wait_pending();
  EXPECT_EQ(test_files::read_file(store), newer);
  EXPECT_EQ(files_in(history()).size(), 2u);
}

TEST_F(OverlayCapture, DmaOverNothingExecutedTakesNothingAndClearsNothing) {
  executed(0x40000, 1);
  activate();
  const uint32_t gen = g_dirty_ram_exec_gen[0x40], next_gen = g_dirty_ram_exec_gen[0x41];
  overlay_capture_before_dma(0x80050000u, 0x1000);
  overlay_capture_wait_pending();
  EXPECT_FALSE(fs::exists(store));
  EXPECT_NE(g_dirty_ram_exec_pc_bitmap[0x40000 >> 7], 0u);
  EXPECT_EQ(g_dirty_ram_exec_gen[0x40], gen);
  // Over executed code: captured, and that page's evidence cleared. Its
  // generation moves with its bits, as at a store into it: decoded code of
  // the page is dropped, since the DMA's own stores now find the page's bit
  // clear and move nothing.
  overlay_capture_before_dma(0x80040000u, 0x10);
  overlay_capture_wait_pending();
  EXPECT_TRUE(fs::exists(store));
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x40000 >> 7], 0u);
  EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x40000 >> 7], 0u);
  EXPECT_NE(g_dirty_ram_exec_gen[0x40], gen);
  EXPECT_EQ(g_dirty_ram_exec_gen[0x41], next_gen);
}

TEST_F(OverlayCapture, RepeatedDmaChangesNothingAndTheTableHoldsAtMost4096) {
  EXPECT_EQ(overlay_capture_count(), 0);
  const uint32_t before = 7;
  overlay_capture_on_dma(0x80100000u, 4, &before);  // the game has not started: ignored
  EXPECT_EQ(overlay_capture_count(), 0);
  activate();
  const int base = overlay_capture_count();
  const uint32_t a[2] = {1, 2};
  overlay_capture_on_dma(0x80100000u, 8, a);
  const uint32_t crc = overlay_capture_get_region_crc(0x80100000u, 16);
  overlay_capture_on_dma(0x80100000u, 8, a);
  EXPECT_EQ(overlay_capture_count(), base + 1);
  EXPECT_EQ(overlay_capture_get_region_crc(0x80100000u, 16), crc);
  const uint32_t b[2] = {3, 4};
  overlay_capture_on_dma(0x80100000u, 8, b);  // same address, new bytes: replaced
  EXPECT_EQ(overlay_capture_count(), base + 1);
  EXPECT_NE(overlay_capture_get_region_crc(0x80100000u, 16), crc);
  for (uint32_t i = overlay_capture_count(); i < 4096; ++i) overlay_capture_on_dma(0x80200000u + 4 * i, 4, a);
  EXPECT_EQ(overlay_capture_count(), 4096);
  overlay_capture_on_dma(0x80300000u, 4, a);
  EXPECT_EQ(overlay_capture_count(), 4096);
}

// Windows never cross the end of the first 64 KiB or the overlay region
// floor; a window ending at the end of RAM has no guard bytes.
TEST_F(OverlayCapture, WindowBoundaries) {
  const uint32_t floor = g_overlay_region_floor;
  executed(0xF000, 1);                       // page 15
  executed(0x10000, 1);                      // page 16
  executed(0x21000, 1);                      // pages 0x21 and 0x22: one window
  executed(0x22000);
  executed((floor - 0x1000) & ~0xFFFu, 1);   // the page below the floor
  executed(floor & ~0xFFFu, 1);              // the floor's page
  executed(g_psx_ram_size - 4, 1);           // the last word of RAM
  activate();
  overlay_capture_write_json();
  std::string out;
  const std::string script =
      "import json,sys\n"
      "for w in json.load(open(sys.argv[1])): print(w['load_addr'],w['size'],w['guard_bytes'])\n";
  ASSERT_EQ(run_python(dir.path(), script, {store.string()}, &out), 0);
  char expect[512];
  std::snprintf(expect, sizeof expect,
                "0x8000F000 4100 4\n0x80010000 4100 4\n0x80021000 8196 4\n0x%08X 4100 4\n0x%08X 4100 4\n"
                "0x%08X 4096 0\n",
                0x80000000u | ((floor - 0x1000) & ~0xFFFu), 0x80000000u | (floor & ~0xFFFu),
                0x80000000u | (g_psx_ram_size - 0x1000));
  EXPECT_EQ(out, expect);
}

// Code and data on one page: a store into the data wipes the page's
// executed-word evidence, but the page still belongs to the window of the
// code beside it (else a compiled function running into it leaves there each
// time). A wiped page alone makes no window; a clear of the evidence (after a
// capture took it) forgets it.
TEST_F(OverlayCapture, APageWhoseEvidenceAStoreWipedStaysInItsNeighboursWindow) {
  const auto windows = [&] {
    overlay_capture_write_json();
    std::string out;
    const std::string script =
        "import json,sys\n"
        "for w in json.load(open(sys.argv[1])): print(w['load_addr'],w['size'],len(w['executed_pcs']))\n";
    EXPECT_EQ(run_python(dir.path(), script, {store.string()}, &out), 0);
    return out;
  };
  executed(0x30000, 1);
  executed(0x30FFC);
  executed(0x31000);  // the text's last page, its data from 0x31800
  executed(0x31010);
  executed(0x50000);  // a lone page of code, then data only
  activate();
  EXPECT_EQ(windows(), "0x80030000 8196 4\n0x80050000 4100 1\n");
  const uint32_t gen = g_dirty_ram_exec_gen[0x31];
  psx_write_word(0x80031800u, 0x1234u);
  psx_write_word(0x80050100u, 0x5678u);
  ASSERT_EQ(g_dirty_ram_exec_pc_bitmap[0x31000 >> 7], 0u);  // the store wiped the words' evidence
  EXPECT_NE(g_dirty_ram_exec_gen[0x31], gen);
  EXPECT_EQ(windows(), "0x80030000 8196 2\n");
  dirty_ram_clear_exec_evidence(0x31, 0x31);
  EXPECT_EQ(windows(), "0x80030000 4100 2\n");
}

TEST_F(OverlayCapture, SixtyFourHeldOutgoingSnapshotsFallBackToAWriteOnTheEmulationThread) {
  overlay_capture_configure_history(1, nullptr, "AB 12.3/x");
  activate();
  overlay_capture_hold_writer_for_tests(1);
  for (int i = 0; i < 64; ++i) {
    executed(0x60000, 1);
    overlay_capture_before_dma(0x80060000u, 0x100);
  }
  char report[512];
  ASSERT_GT(overlay_capture_queue_report_json(report, sizeof report), 0);
  EXPECT_NE(std::strstr(report, "\"held_now\": 64"), nullptr) << report;
  EXPECT_FALSE(fs::exists(store));
  executed(0x60000, 1);
  g_psx_ram[0x60000] ^= 0xFF;
  overlay_capture_before_dma(0x80060000u, 0x100);  // the 65th: written at once
  EXPECT_TRUE(fs::exists(store));
  ASSERT_GT(overlay_capture_queue_report_json(report, sizeof report), 0);
  EXPECT_NE(std::strstr(report, "\"committed_at_cap\": 1"), nullptr) << report;
  const std::string addendum = test_files::read_file(dir / "overlay_captures.addendum.jsonl");
  EXPECT_NE(addendum.find("\"reason\":\"preserve-sync-fallback\""), std::string::npos) << addendum;
  EXPECT_NE(addendum.find("\"game\":\"AB_12_3_x\""), std::string::npos);
  EXPECT_NE(addendum.find("\"schema\":\"kestralon overlay capture addendum v1\""), std::string::npos);
  overlay_capture_hold_writer_for_tests(0);
  overlay_capture_wait_pending();
  ASSERT_GT(overlay_capture_queue_report_json(report, sizeof report), 0);
  EXPECT_NE(std::strstr(report, "\"queued\": 64, \"held_now\": 0"), nullptr) << report;
  // The queued snapshots were all identical: one more history line at most.
  EXPECT_NE(addendum.find("preserve-sync-fallback"), std::string::npos);
}

TEST_F(OverlayCapture, DurableHistoryCopiesIntoTheImmutableFolder) {
  const fs::path keep = dir / "keep";
  fs::create_directories(keep);
  overlay_capture_configure_history(1, keep.c_str(), "");
  executed(0x70000, 1);
  activate();
  overlay_capture_write_json();
  overlay_capture_write_json();  // same signature: no second line
  const std::string addendum = test_files::read_file(dir / "overlay_captures.addendum.jsonl");
  ASSERT_EQ(std::count(addendum.begin(), addendum.end(), '\n'), 1) << addendum;
  EXPECT_NE(addendum.find("{\"schema\":\"kestralon overlay capture addendum v2\",\"game\":\"UNKNOWN\""),
            std::string::npos)
      << addendum;
  const std::vector<fs::path> copies = files_in(keep);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].filename().string().rfind("UNKNOWN_", 0), 0u);
  EXPECT_EQ(test_files::read_file(copies[0]), test_files::read_file(store));
}

TEST_F(OverlayCapture, QueueReport) {
  char buf[300];
  ASSERT_GT(overlay_capture_queue_report_json(buf, sizeof buf), 0);
  EXPECT_STREQ(buf,
               "{\"cap\": 64, \"queued\": 0, \"held_now\": 0, \"most_at_once\": 0, \"committed_at_cap\": 0, "
               "\"commit_at_cap_failed\": 0, \"writer_failed_attempts\": 0, \"dropped\": 0, \"given_up_at_quit\": 0}");
  EXPECT_EQ(overlay_capture_queue_report_json(nullptr, 10), -1);
  EXPECT_EQ(overlay_capture_queue_report_json(buf, 0), -1);
  EXPECT_EQ(overlay_capture_queue_report_json(buf, 20), -1);
  EXPECT_STREQ(buf, "");
}

TEST_F(OverlayCapture, PathLimit) {
  EXPECT_EQ(overlay_capture_set_path(std::string(767, 'a').c_str()), 1);
  EXPECT_EQ(overlay_capture_set_path(std::string(768, 'a').c_str()), 0);
  EXPECT_EQ(overlay_capture_set_path(""), 1);
  EXPECT_STREQ(overlay_capture_path(), "overlay_captures.json");
}

// The periodic capture asks the code provider to compile; the same capture
// again with nothing new loaded since backs off instead.
TEST_F(OverlayCapture, TheSameCaptureAgainBacksOff) {
  autocompile_configure_argv("/bin/true", {"/bin/true"}, nullptr);
  overlay_autocapture_set_enabled(1);
  activate();
  auto wait_for = [](auto cond) {
    for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cond();
  };
  auto capture_round = [&] {
    executed(0x80000, 1);
    g_dirty_ram_insns_run += 200000;
    s_frame_count += 1000;
    overlay_autocapture_tick();  // samples, snapshots, starts the writer
    int state = 0;
    ASSERT_TRUE(wait_for([&] {
      overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
      return state == 2;
    }));
    overlay_autocapture_tick();  // joins it and asks the provider
  };
  capture_round();
  uint32_t triggers = 0;
  overlay_autocapture_get_status(nullptr, &triggers, nullptr);
  EXPECT_EQ(triggers, 1u);
  ASSERT_TRUE(wait_for([] { return autocompile_busy() == 0 || (autocompile_poll_main(), false); }));
  capture_round();
  uint32_t backoff = 0, futility = 0;
  overlay_autocapture_get_futility(&backoff, &futility);
  EXPECT_EQ(futility, 1u);
  EXPECT_EQ(backoff, 2u);
  overlay_autocapture_get_status(nullptr, &triggers, nullptr);
  EXPECT_EQ(triggers, 1u);
}

}  // namespace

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
#include "exec/snapshot_pool.h"
#include "exec_fixture.h"
#include "support/resident_pages.h"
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

// The manual capture says whether it was written: nothing before capture is
// active, the reason when the store's folder cannot take the file (here it
// is gone), and success again once it can.
TEST_F(OverlayCapture, TheManualCaptureReportsAFailedWrite) {
  std::string why;
  EXPECT_EQ(overlay_capture_write_json(&why), 0);
  executed(0x30000, 1);
  activate();
  fs::remove_all(dir.path());
  testing::internal::CaptureStderr();
  EXPECT_EQ(overlay_capture_write_json(&why), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(why.find("create the store temp file: errno 2"), std::string::npos) << why;
  EXPECT_NE(err.find("kestralon: ERROR: latest capture write failed: " + store.string()), std::string::npos) << err;
  fs::create_directories(dir.path());
  why.clear();
  EXPECT_EQ(overlay_capture_write_json(&why), 1) << why;
  EXPECT_FALSE(test_files::read_file(store).empty());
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

// ---- The snapshots' buffers ------------------------------------------------------------

constexpr std::size_t kPage = 4096;
constexpr std::size_t kSmall = 3u * 1024u * 1024u + 5u;  // 769 pages
constexpr std::size_t kLarge = 9u * 1024u * 1024u + 1u;  // 2305 pages

std::size_t whole_pages(std::size_t n) { return (n + kPage - 1) / kPage * kPage; }

// Writes a pattern over every byte of a buffer and reads it back.
bool holds_a_pattern(void* block, std::size_t n, uint8_t seed) {
  auto* const p = static_cast<uint8_t*>(block);
  for (std::size_t i = 0; i < n; i += 61) p[i] = static_cast<uint8_t>(seed + i);
  p[n - 1] = seed;
  for (std::size_t i = 0; i + 1 < n; i += 61)
    if (p[i] != static_cast<uint8_t>(seed + i)) return false;
  return p[n - 1] == seed;
}

// A buffer given back is the next one handed out; at most `keep` wait in the
// pool and the rest go back to the system.
TEST(SnapshotPool, ABufferGivenBackIsHandedOutAgainAndThePoolHoldsItsBound) {
  psx::SnapshotPool pool(2);
  void* const a = pool.take(kSmall);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % kPage, 0u);
  EXPECT_TRUE(holds_a_pattern(a, kSmall, 1));
  pool.give(a, kSmall);
  for (int round = 0; round < 3; ++round) {
    void* const again = pool.take(kSmall);
    EXPECT_EQ(again, a) << round;
    pool.give(again, kSmall);
  }
  psx::SnapshotPool::Counts c = pool.counts();
  EXPECT_EQ(c.mapped, 1u);
  EXPECT_EQ(c.reused, 3u);
  EXPECT_EQ(c.kept, 1u);
  EXPECT_EQ(c.kept_bytes, whole_pages(kSmall));

  // Four in flight at once: two come from the pool (one mapped before), and
  // of the four given back two stay.
  void* held[4];
  for (void*& p : held) {
    p = pool.take(kSmall);
    ASSERT_NE(p, nullptr);
  }
  EXPECT_EQ(held[0], a);
  EXPECT_EQ(std::set<void*>(held, held + 4).size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(holds_a_pattern(held[i], kSmall, static_cast<uint8_t>(10 + i)));
  for (void* p : held) pool.give(p, kSmall);
  c = pool.counts();
  EXPECT_EQ(c.mapped, 4u);
  EXPECT_EQ(c.kept, 2u);
  EXPECT_EQ(c.kept_bytes, 2 * whole_pages(kSmall));
  EXPECT_EQ(c.unmapped, 2u);

  EXPECT_EQ(pool.take(0), nullptr);
  EXPECT_EQ(pool.take(SIZE_MAX), nullptr);
  EXPECT_EQ(pool.take(SIZE_MAX - kPage), nullptr);  // the system refuses it
  pool.give(nullptr, kSmall);
  EXPECT_EQ(pool.counts().kept, 2u);
  pool.drop_all();
  c = pool.counts();
  EXPECT_EQ(c.kept, 0u);
  EXPECT_EQ(c.mapped, 0u);
}

// A size the pool does not hold is mapped fresh and works to its last byte;
// given back to a full pool it takes the place of a buffer of the old size,
// so the pool ends up holding the size in use.
TEST(SnapshotPool, ALargerBufferIsMappedFreshAndTakesTheOldSizesPlace) {
  psx::SnapshotPool pool(2);
  void* const s1 = pool.take(kSmall);
  void* const s2 = pool.take(kSmall);
  pool.give(s1, kSmall);
  pool.give(s2, kSmall);
  void* const big = pool.take(kLarge);
  ASSERT_NE(big, nullptr);
  EXPECT_NE(big, s1);
  EXPECT_NE(big, s2);
  EXPECT_TRUE(holds_a_pattern(big, kLarge, 7));
  psx::SnapshotPool::Counts c = pool.counts();
  EXPECT_EQ(c.mapped, 3u);
  EXPECT_EQ(c.reused, 0u);
  EXPECT_EQ(c.kept, 2u);
  pool.give(big, kLarge);
  c = pool.counts();
  EXPECT_EQ(c.kept, 2u);
  EXPECT_EQ(c.unmapped, 1u);
  EXPECT_EQ(c.kept_bytes, whole_pages(kSmall) + whole_pages(kLarge));
  EXPECT_EQ(pool.take(kLarge), big);
  void* const small = pool.take(kSmall);
  EXPECT_TRUE(small == s1 || small == s2);
  pool.give(small, kSmall);
  pool.give(big, kLarge);
  EXPECT_EQ(pool.counts().mapped, 3u);
}

// Filling the pool brings its bound of buffers of one size into memory,
// every page, and drops the buffers of any other size; again, it maps
// nothing more.
TEST(SnapshotPool, FillingBringsItsBoundIntoMemoryForOneSize) {
  psx::SnapshotPool pool(2);
  void* const old = pool.take(kSmall);
  pool.give(old, kSmall);
  EXPECT_EQ(pool.fill_resident(kLarge), 2 * whole_pages(kLarge));
  psx::SnapshotPool::Counts c = pool.counts();
  EXPECT_EQ(c.kept, 2u);
  EXPECT_EQ(c.kept_bytes, 2 * whole_pages(kLarge));
  EXPECT_EQ(c.mapped, 3u);
  EXPECT_EQ(c.unmapped, 1u);
  void* const a = pool.take(kLarge);
  void* const b = pool.take(kLarge);
  EXPECT_EQ(test_pages::pages_not_resident(a, kLarge), 0u);
  EXPECT_EQ(test_pages::pages_not_resident(b, kLarge), 0u);
  pool.give(a, kLarge);
  EXPECT_EQ(pool.fill_resident(kLarge), 2 * whole_pages(kLarge));  // b is still out
  pool.give(b, kLarge);  // full of this size: unmapped
  c = pool.counts();
  EXPECT_EQ(c.mapped, 4u);
  EXPECT_EQ(c.kept, 2u);
  EXPECT_EQ(pool.fill_resident(kLarge), 2 * whole_pages(kLarge));
  EXPECT_EQ(pool.counts().mapped, 4u);
  EXPECT_EQ(pool.fill_resident(0), 0u);
}

// Every capture writes into the one buffer the first mapped, and a buffer
// that still holds another capture's RAM and evidence records exactly what a
// fresh one does.
TEST_F(OverlayCapture, CapturesReuseOneBufferAndRecordOnlyTheirOwnMachine) {
  psx::SnapshotPool& pool = overlay_capture_snapshot_pool_for_tests();
  activate();
  ASSERT_EQ(pool.counts().mapped, 0u);
  const auto machine_b = [&] {
    clear_evidence();
    for (uint32_t i = 0; i < 0x100; ++i) g_psx_ram[0x90000 + i] = static_cast<uint8_t>(0x40 + i);
    executed(0x90000, 1);
    executed(0x90010);
  };
  machine_b();
  overlay_capture_before_dma(0x80090000u, 0x100);
  overlay_capture_wait_pending();
  const std::string fresh = test_files::read_file(store);
  ASSERT_NE(fresh.find("\"load_addr\": \"0x80090000\""), std::string::npos) << fresh.substr(0, 300);
  EXPECT_EQ(pool.counts().mapped, 1u);
  EXPECT_EQ(pool.counts().kept, 1u);

  // Another machine: other bytes, evidence on the same page and elsewhere
  // in every segment.
  clear_evidence();
  for (uint32_t i = 0; i < 0x100; ++i) g_psx_ram[0x90000 + i] = static_cast<uint8_t>(0xC0 ^ i);
  for (uint32_t a = 0x90000; a < 0x91000; a += 8) executed(a, static_cast<int>((a >> 3) % 3));
  executed(0x8F004, 1);  // the margin's page: a window of two pages
  executed(0x60000, 2);
  executed(0x150000, 0);
  overlay_capture_before_dma(0x80090000u, 0x100);
  overlay_capture_wait_pending();
  EXPECT_NE(test_files::read_file(store), fresh);

  machine_b();
  overlay_capture_before_dma(0x80090000u, 0x100);
  overlay_capture_wait_pending();
  EXPECT_EQ(test_files::read_file(store), fresh);
  const psx::SnapshotPool::Counts c = pool.counts();
  EXPECT_EQ(c.mapped, 1u);
  EXPECT_EQ(c.reused, 2u);
  EXPECT_EQ(c.kept, 1u);
  EXPECT_EQ(c.unmapped, 0u);
}

// The periodic capture and an outgoing overlay in flight at once take two
// buffers; both come back, and the next round of each maps nothing.
TEST_F(OverlayCapture, APeriodicAndAnOutgoingCaptureInFlightKeepTwoBuffers) {
  psx::SnapshotPool& pool = overlay_capture_snapshot_pool_for_tests();
  const uint64_t frame = s_frame_count;
  struct FrameBack {
    uint64_t frame;
    ~FrameBack() { s_frame_count = frame; }
  } frame_back{frame};
  overlay_autocapture_set_enabled(1);
  activate();
  for (int round = 0; round < 2; ++round) {
    executed(0x80000, 1);
    overlay_capture_hold_writer_for_tests(1);
    overlay_capture_before_dma(0x80080000u, 0x100);  // held in the queue
    executed(0x80000, 1);
    g_dirty_ram_insns_run += 200000;
    s_frame_count += 1000;
    overlay_autocapture_tick();  // the periodic snapshot beside it
    int has_job = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, &has_job, nullptr, nullptr, nullptr);
    ASSERT_EQ(has_job, 1) << round;
    overlay_capture_hold_writer_for_tests(0);
    overlay_capture_wait_pending();
    const psx::SnapshotPool::Counts c = pool.counts();
    EXPECT_EQ(c.mapped, 2u) << round;
    EXPECT_EQ(c.kept, 2u) << round;
    EXPECT_EQ(c.reused, round == 0 ? 0u : 2u) << round;
  }
}

// A session with 8 MiB of RAM: its snapshot is larger than the buffers the
// pool holds, is mapped fresh, and records the top of that RAM.
TEST_F(OverlayCapture, An8MiBSnapshotIsMappedFreshAndRecordsTheWholeRam) {
  psx::SnapshotPool& pool = overlay_capture_snapshot_pool_for_tests();
  activate();
  executed(0x90000, 1);
  overlay_capture_before_dma(0x80090000u, 0x100);
  overlay_capture_wait_pending();
  ASSERT_EQ(pool.counts().kept, 1u);
  const std::size_t small_bytes = pool.counts().kept_bytes;

  psx_mod_set_main_ram_8mb(1);
  memory_init(exec_test::rom_path().c_str());
  struct Back {
    ~Back() {
      psx_ram_reset_size_request();
      memory_init(exec_test::rom_path().c_str());
    }
  } back;
  ASSERT_EQ(g_psx_ram_size, 0x800000u);
  for (uint32_t i = 0; i < 0x1000; ++i) g_psx_ram[0x7FF000 + i] = static_cast<uint8_t>(i * 13 + 5);
  clear_evidence();
  executed(0x7FF000, 1);
  executed(0x7FFFFC);
  overlay_capture_before_dma(0x807FF000u, 0x1000);
  overlay_capture_wait_pending();
  const fs::path raw = dir / "top.bin";
  const std::string script =
      "import json,base64,sys\n"
      "w=json.load(open(sys.argv[1]))[0]\n"
      "open(sys.argv[2],'wb').write(base64.b64decode(w['bytes_b64']))\n"
      "print(w['load_addr'],w['size'],','.join(w['executed_pcs']))\n";
  std::string out;
  ASSERT_EQ(run_python(dir.path(), script, {store.string(), raw.string()}, &out), 0);
  EXPECT_EQ(out, "0x807FF000 4096 0x807FF000,0x807FFFFC\n");
  const std::string bytes = test_files::read_file(raw);
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(std::memcmp(bytes.data(), g_psx_ram + 0x7FF000, 4096), 0);
  const psx::SnapshotPool::Counts c = pool.counts();
  EXPECT_EQ(c.mapped, 2u);
  EXPECT_EQ(c.kept, 2u);
  EXPECT_EQ(c.kept_bytes - 2 * small_bytes, 6u * 1024u * 1024u);  // 6 MiB more RAM
}

// Under PSX_RESIDENT_RINGS the pool is full and in memory before the first
// capture (the debug server's start, and again when capture becomes active),
// and no capture maps a buffer of its own; without it nothing is brought in.
TEST_F(OverlayCapture, ResidentRingsBringTheSnapshotBuffersInBeforeTheFirstCapture) {
  psx::SnapshotPool& pool = overlay_capture_snapshot_pool_for_tests();
  {
    test_pages::ResidentRings off(nullptr);
    EXPECT_EQ(overlay_capture_make_snapshots_resident(), 0u);
    EXPECT_EQ(pool.counts().kept, 0u);
  }
  test_pages::ResidentRings on("1");
  const uint64_t bytes = overlay_capture_make_snapshots_resident();
  EXPECT_EQ(bytes, pool.counts().kept_bytes);
  EXPECT_GE(bytes, 2u * (g_psx_ram_size + 5u * 256u * 1024u));
  EXPECT_LT(bytes, 2u * (g_psx_ram_size + 5u * 256u * 1024u + 2 * kPage));
  EXPECT_EQ(pool.counts().mapped, 2u);
  activate();
  executed(0x90000, 1);
  overlay_capture_before_dma(0x80090000u, 0x100);
  overlay_capture_wait_pending();
  EXPECT_TRUE(fs::exists(store));
  const psx::SnapshotPool::Counts c = pool.counts();
  EXPECT_EQ(c.mapped, 2u);
  EXPECT_EQ(c.reused, 1u);
  EXPECT_EQ(c.kept, 2u);
}

}  // namespace

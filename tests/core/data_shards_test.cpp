// Data shards: a recorded call becomes a shard whose inputs are what it read
// before writing, a matching call is replayed, anything impure poisons the
// recording, and each shard is written to the store as a .dss file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/data_shards.h"
#include "core/interrupts_delivery.h"
#include "core_fixture.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Guest entry address the tests pass as the shard key. It reappears as the first half of the shard
// file's name.
constexpr uint32_t kKey = 0x80012340u;

// Recorder state outlives a test, so each one starts from a reset and its own temporary store.
class DataShards : public core_test::CoreFixture {
 protected:
  void SetUp() override {
    CoreFixture::SetUp();
    ds_reset();
    ds_init(dir_.path().c_str(), "marrowhelm");
    ds_set_enabled(1);
    // Register 4 carries the first argument, which is part of what selects a shard. Register 31 is
    // the return address, where a replay leaves the pc.
    cpu_.gpr[4] = 1;
    cpu_.gpr[29] = 0x801FFF00u;
    cpu_.gpr[31] = 0x80011000u;
    psx_write_word(0x80030000u, 0x11223344u);
    psx_write_word(0x80030004u, 0x55667788u);
  }
  void TearDown() override {
    ds_reset();
    // Detaches the recorder from this test's folder before the next test.
    ds_init(nullptr, nullptr);
    CoreFixture::TearDown();
  }
  // The function: reads two words, writes one, reads its own write back,
  // costs `cost` cycles and returns in v0.
  void run_function(uint64_t cost) {
    // The two reads are adjacent, so they merge into one input range of 8 bytes at 0x80030000.
    const uint32_t a = psx_read_word(0x80030000u);
    const uint32_t b = psx_read_word(0x80030004u);
    psx_write_word(0x80040000u, a + b);
    (void)psx_read_word(0x80040000u);  // written first: no input
    psx_cyc_charge(static_cast<uint32_t>(cost));
    cpu_.gpr[2] = a ^ b;
  }
  // The counters as JSON text. Searches include the trailing comma, so a count of 1 does not also
  // match 10.
  std::string stats() {
    char buf[1024];
    ds_stats_json(buf, sizeof buf);
    return buf;
  }
  // Makes one complete recording: enter answers 0, meaning the caller must run the body itself,
  // and ret closes the recording.
  void record(uint64_t cost) {
    ASSERT_EQ(psx_datashard_enter(&cpu_, kKey), 0);
    ASSERT_EQ(g_ds_recording, 1);
    run_function(cost);
    psx_datashard_ret(&cpu_);
    ASSERT_EQ(g_ds_recording, 0);
  }
  CPUState cpu_{};
  test_files::TempDir dir_{"shards"};
};

TEST_F(DataShards, RecordedCallIsReplayedInChunksWithInterruptChecks) {
  record(5000);
  EXPECT_NE(stats().find("\"captures_ok\":1,"), std::string::npos) << stats();

  // Clears what the recording left behind, so the values checked below can only come from the
  // replay.
  psx_write_word(0x80040000u, 0);
  cpu_.gpr[2] = 0;
  cpu_.pc = 0;
  // The entry counter is running, so only the difference between two snapshots counts.
  PsxCheckPathDiag before{}, after{};
  psx_interrupt_check_path_diag(&before);
  const uint64_t start = psx_get_cycle_count();
  ASSERT_EQ(psx_datashard_enter(&cpu_, kKey), 1);
  EXPECT_EQ(psx_read_word(0x80040000u), 0x11223344u + 0x55667788u);
  EXPECT_EQ(cpu_.gpr[2], 0x11223344u ^ 0x55667788u);
  EXPECT_EQ(cpu_.pc, 0x80011000u);
  // 5000 cycles: 2048, 2048 and 904, each followed by a check at the return address.
  psx_interrupt_check_path_diag(&after);
  EXPECT_EQ(after.entries - before.entries, 3u);
  EXPECT_EQ(psx_get_cycle_count() - start, 5000u);
  EXPECT_NE(stats().find("\"cyc_credited\":5000,"), std::string::npos) << stats();
  EXPECT_NE(stats().find("\"bytes_replayed\":4,"), std::string::npos) << stats();
}

TEST_F(DataShards, ChangedInputOrOtherArgumentsRunTheFunction) {
  record(10);
  // Changes the second byte of the second input word: 0x55667788 becomes 0x5566EE88.
  psx_write_byte(0x80030005u, 0xEE);
  EXPECT_EQ(psx_datashard_enter(&cpu_, kKey), 0);
  EXPECT_NE(stats().find("\"verify_fail\":1,"), std::string::npos) << stats();
  // An enter that answered 0 is paired with a ret, so the next enter does not fall inside an open
  // recording.
  psx_datashard_ret(&cpu_);
  cpu_.gpr[4] = 2;
  EXPECT_EQ(psx_datashard_enter(&cpu_, kKey), 0);  // no shard for these arguments
  psx_datashard_ret(&cpu_);
}

TEST_F(DataShards, InputOutputOfIoRomAndBudget) {
  struct Case {
    const char* what;
    void (*touch)();
    bool poisoned;
  } cases[] = {
      {"interrupt mask read", [] { (void)psx_read_word(0x1F801074u); }, true},
      {"GPU status read", [] { (void)psx_read_word(0x1F801814u); }, true},
      {"BIOS ROM read", [] { (void)psx_read_word(0xBFC00100u); }, false},
      {"scratchpad write", [] { psx_write_word(0x1F800010u, 5); }, false},
      {"thread switch", [] { ds_note_thread_switch(); }, true},
      {"budget", [] {
         // With the mask widened to 8 MiB, a range of 0x400001 bytes, one more than 4 MiB, fits in
         // RAM. The mask is put back at once because later guest accesses depend on it.
         const uint32_t mask = g_psx_ram_mask;
         g_psx_ram_mask = 0x7FFFFFu;
         ds_note_write(0x80000000u, 0x400001);
         g_psx_ram_mask = mask;
       }, true},
  };
  uint32_t key = 0x80050000u;
  for (const Case& c : cases) {
    // A fresh key per case, starting at 0x80050004, lets the last poisoned key tell which case
    // caused it. A pure case leaves an earlier key there.
    key += 4;
    const std::string before = stats();
    ASSERT_EQ(psx_datashard_enter(&cpu_, key), 0) << c.what;
    c.touch();
    psx_datashard_ret(&cpu_);
    const bool poisoned = stats().find("\"last_poison_key\":\"0x" + [&] {
                            char k[16];
                            std::snprintf(k, sizeof k, "%08X", key);
                            return std::string(k);
                          }()) != std::string::npos;
    EXPECT_EQ(poisoned, c.poisoned) << c.what << " " << stats();
  }
  EXPECT_NE(stats().find("\"poison_budget\":1,"), std::string::npos) << stats();
  // Only the two register reads count here; the thread switch and the budget do not.
  EXPECT_NE(stats().find("\"poison_mmio\":2,"), std::string::npos) << stats();
}

TEST_F(DataShards, ShardFileIsNamedByTheInputCrcAndReadsBackWithStruct) {
  record(77);
  // The name given to ds_init becomes a folder inside the store's root.
  const fs::path store = dir_ / "marrowhelm" / "datashards";
  ASSERT_TRUE(fs::is_directory(store));
  const std::string script = dir_.path().string() + "/check.py";
  // The script unpacks the little-endian layout independently of the C++ code. A 32-byte header is
  // followed by the arguments; the input range sits at 124 with its 8 bytes at 132, and the output
  // range at 140 with its 4 bytes at 148, ending at 152. Ranges hold physical addresses, so
  // 0x80030000 is stored as 0x30000.
  test_files::write_file(script, R"PY(
import pathlib, struct, sys, zlib
files = list(pathlib.Path(sys.argv[1]).glob("*.dss"))
assert len(files) == 1, files
data = files[0].read_bytes()
magic, key, cost, ni, no, ib, ob = struct.unpack_from("<4sIQIIII", data, 0)
assert magic == b"PDS1" and key == 0x80012340 and cost == 77, (magic, key, cost)
assert (ni, no, ib, ob) == (1, 1, 8, 4), (ni, no, ib, ob)
args = struct.unpack_from("<4I", data, 32)
assert args[0] == 1, args
start, length = struct.unpack_from("<II", data, 124)
assert (start, length) == (0x30000, 8), (start, length)
inputs = data[132:140]
assert inputs == bytes.fromhex("4433221188776655"), inputs.hex()
assert files[0].name == "%08X_%08X.dss" % (key, zlib.crc32(inputs)), files[0].name
ostart, olength = struct.unpack_from("<II", data, 140)
assert (ostart, olength) == (0x40000, 4)
assert struct.unpack_from("<I", data, 148)[0] == (0x11223344 + 0x55667788) & 0xFFFFFFFF
assert len(data) == 152
)PY");
  const std::string cmd = std::string(KESTRALON_PYTHON) + " " + script + " " + store.string();
  // A failed assert makes Python exit nonzero, which fails the test.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace

// Save-state slots (names, scopes, discs, thumbnails, the move of older
// files) and the request and poll machinery (saving, loading with rollback,
// deferral, anchors, title blocks, the debug server's commands).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/commands/debug_commands.h"
#include "debug/debug_server.h"
#include "state/savestate.h"
#include "state/state_test_util.h"
#include "support/killed_writer.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace state_test;

namespace {

// A digest of 64 lowercase hex digits, the form the content scope accepts. The refusal test
// derives its two bad values from it.
const char* kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Turns a refused path into an empty string, so one comparison covers both outcomes. The 700 bytes
// also hold the long-folder test: a root of at most 637 characters, 9 for the BIOS folder and 26
// for the file name make 672.
std::string slot_path(int slot) {
  char p[700];
  return savestate_slot_path(slot, p, sizeof p) ? p : "";
}

// Three little-endian words, then zeros up to 64 bytes. That is enough for the move of older
// files, which tells the BIOS from the checksum at byte 8, though it holds no machine state.
std::string header_bytes(uint32_t magic, uint32_t version, uint32_t checksum) {
  std::vector<uint8_t> b;
  put32(b, magic);
  put32(b, version);
  put32(b, checksum);
  b.resize(64, 0);
  return std::string(b.begin(), b.end());
}

// The save-state module is process-wide, so the defaults are set before each test as well as after
// it. A test here then doesn't depend on which one ran first.
class Slots : public ::testing::Test {
 protected:
  void SetUp() override { defaults(); }
  // savestate_reset keeps the disc scope, roster and cross-disc switch (a
  // session sets them once): the process's other tests find them as at start.
  void TearDown() override { defaults(); }
  static void defaults() {
    savestate_reset();
    savestate_set_disc_scope(0);
    savestate_set_disc_roster(nullptr, 0);
    // Cross-disc lookup is on by default. The test of another disc's slots relies on that and only
    // switches it off halfway.
    savestate_set_cross_disc(1);
  }
  test_files::TempDir root_{"slots"};
};

TEST_F(Slots, NamesCarryEntryDiscContentAndSlot) {
  // Before savestate_configure there is no folder to build a path from, so even a valid slot
  // number gives none.
  EXPECT_EQ(slot_path(3), "") << "unconfigured";
  savestate_set_disc_scope(2);
  savestate_configure(root_.path().c_str(), 0x1234u, 0x80010000u, "scph1001", 0);
  const std::string dir = (root_.path() / "scph1001").string();
  EXPECT_STREQ(savestate_dir(), dir.c_str());
  EXPECT_TRUE(fs::is_directory(dir));
  // The name is built from the entry PC in eight hex digits, the disc if one is set, the content
  // digest if one is set, and the slot in two digits.
  EXPECT_EQ(slot_path(3), dir + "/state_80010000_disc2_slot03.pst");
  // Slot 13 is past the end: slot 12, checked below, is the last one with a path, and its name
  // ends in "quick" instead of a number.
  EXPECT_EQ(slot_path(13), "");
  ASSERT_EQ(savestate_set_content_scope(kDigest), 1);
  EXPECT_EQ(slot_path(3), dir + "/state_80010000_disc2_mods_" + kDigest + "_slot03.pst");
  savestate_set_content_scope("");
  savestate_set_disc_scope(0);
  EXPECT_EQ(slot_path(12), dir + "/state_80010000_quick.pst");
}

// A rejected scope must not fall back to the names without one, or modded and plain states would
// share files. Until a good scope is set, slots have no path, read as absent and refuse a save.
TEST_F(Slots, AnUnverifiedContentPlanRefusesEverySlot) {
  savestate_configure(root_.path().c_str(), 0x1234u, 0x80010000u, "scph1001", 0);
  // The first value is one digit short. The second keeps the length at 64, an "A" and the last 63
  // digits, so only the capital letter is wrong with it.
  for (std::string bad : {std::string(kDigest).substr(0, 63), std::string("A") + (kDigest + 1)}) {
    EXPECT_EQ(savestate_set_content_scope(bad.c_str()), 0) << bad;
    EXPECT_EQ(slot_path(0), "");
    EXPECT_EQ(savestate_slot_exists(0), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "savestate: Save states require a verified content plan\n");
  }
}

TEST_F(Slots, SlotsOfAnotherDiscAreOfferedWhenAllowed) {
  const int32_t roster[] = {1, 2};
  savestate_set_disc_roster(roster, 2);
  savestate_set_disc_scope(1);
  savestate_configure(root_.path().c_str(), 0x1234u, 0x80010000u, "scph1001", 0);
  // The path is taken while disc 1 is the scope, so the file carries disc 1 in its name. Changing
  // the scope first would put it on disc 2 and leave nothing to look up across discs.
  test_files::write_file(slot_path(3), "state of disc 1");
  savestate_set_disc_scope(2);
  // Disc 2 has no file for slot 3, so the lookup goes on through the roster and reports the disc
  // that owns the file it found.
  EXPECT_EQ(savestate_slot_disc(3), 1);
  EXPECT_EQ(savestate_slot_exists(3), 1);
  int64_t t = 0;
  EXPECT_EQ(savestate_slot_mtime(3, &t), 1);
  EXPECT_GT(t, 0);
  savestate_set_cross_disc(0);
  // The file is still on disk. Only the switch hides it, and 0 stands for no disc found.
  EXPECT_EQ(savestate_slot_disc(3), 0);
  EXPECT_EQ(savestate_slot_exists(3), 0);
  // A file of no bytes on the current disc counts as none.
  test_files::write_file(slot_path(4), "");
  EXPECT_EQ(savestate_slot_exists(4), 0);
}

TEST_F(Slots, ThumbnailsAndRawSlotTransfer) {
  // Zero cycles means the ROM runs to its end, so there is a finished picture to capture.
  boot("colour_bars.rom", 0);
  savestate_configure(root_.path().c_str(), 0x1234u, 0x80010000u, "scph1001", 0);
  ASSERT_EQ(savestate_capture_thumb(5), 1);
  const std::string thumb = (root_.path() / "scph1001" / "state_80010000_slot05.thumb").string();
  const std::string file = test_files::read_file(thumb);
  // 12 bytes of header (mark, width, height) and 128 * 96 pixels of 4 bytes: 12 + 49152 = 49164.
  ASSERT_EQ(file.size(), 49164u);
  const auto* b = reinterpret_cast<const uint8_t*>(file.data());
  EXPECT_EQ(std::string(file.data(), 4), "PSTH");
  EXPECT_EQ(rd32(b + 4), 128u);
  EXPECT_EQ(rd32(b + 8), 96u);
  std::vector<uint32_t> pixels(128 * 96);
  // A size other than the stored one is refused, not scaled. The buffer has room for 12288 pixels,
  // while 160 by 120 would need 19200.
  EXPECT_EQ(savestate_read_thumb(5, pixels.data(), 160, 120), 0);
  ASSERT_EQ(savestate_read_thumb(5, pixels.data(), 128, 96), 1);
  for (uint32_t p : pixels) ASSERT_EQ(p >> 24, 0xFFu);
  // Two points of the middle row, near the left and right edges. A blank picture would pass the
  // alpha check above but not this one.
  EXPECT_NE(pixels[48 * 128 + 10], pixels[48 * 128 + 120]) << "the bars are in it";

  // The raw transfer doesn't look at the contents: five bytes that are no snapshot go in and come
  // back unchanged.
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(savestate_write_slot(6, bytes, sizeof bytes), 1);
  uint8_t* back = nullptr;
  std::size_t len = 0;
  ASSERT_EQ(savestate_read_slot(6, &back, &len), 1);
  EXPECT_EQ(std::vector<uint8_t>(back, back + len), std::vector<uint8_t>(bytes, bytes + 5));
  // The buffer from savestate_read_slot belongs to the caller, who releases it with free.
  std::free(back);
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_write_slot(14, bytes, sizeof bytes), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: write_slot=14 failed (not configured / bad slot)"),
            std::string::npos);
}

TEST_F(Slots, OlderFilesMoveIntoTheirBiosFolderOnce) {
  const uint32_t openbios = 0xCAFEF00Du;
  // The checksum in the header picks the folder, not the BIOS in use: this one matches the last
  // argument of savestate_configure and goes to openbios, while slot 2 matches the configured
  // 0x1111 and goes to scph1001.
  test_files::write_file(root_ / "state_80010000_slot01.pst", header_bytes(0x50535842u, 17, openbios));
  test_files::write_file(root_ / "state_80010000_slot02.pst", header_bytes(0x50535842u, 17, 0x1111u));
  // Slot 3 exists on both sides. A move would overwrite a state, so it counts as the one skipped
  // and both copies keep their bytes. The text file is in neither count.
  test_files::write_file(root_ / "state_80010000_slot03.pst", "taken");
  test_files::write_file(root_ / "scph1001" / "state_80010000_slot03.pst", "already there");
  test_files::write_file(root_ / "notes.txt", "stays");
  testing::internal::CaptureStdout();
  savestate_configure(root_.path().c_str(), 0x1111u, 0x80010000u, "scph1001", openbios);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("kestralon: savestate BIOS isolate — migrated 2 legacy .pst (skipped 1) under " +
                     root_.path().string()),
            std::string::npos)
      << out;
  EXPECT_TRUE(fs::exists(root_ / "openbios" / "state_80010000_slot01.pst"));
  EXPECT_TRUE(fs::exists(root_ / "scph1001" / "state_80010000_slot02.pst"));
  EXPECT_EQ(test_files::read_file(root_ / "scph1001" / "state_80010000_slot03.pst"), "already there");
  EXPECT_EQ(test_files::read_file(root_ / "state_80010000_slot03.pst"), "taken");
  // The marker stays in the root and records the counts of the pass: slots 1 and 2 moved, slot 3
  // skipped.
  EXPECT_EQ(test_files::read_file(root_ / ".pst_bios_isolated"),
            "kestralon-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");
  // Never again for this root.
  test_files::write_file(root_ / "state_80010000_slot04.pst", "late");
  savestate_configure(root_.path().c_str(), 0x1111u, 0x80010000u, "scph1001", openbios);
  EXPECT_TRUE(fs::exists(root_ / "state_80010000_slot04.pst"));
}

// A data folder of 600 characters: the slots lie inside it, never in a
// folder made from its first characters.
TEST_F(Slots, ALongDataFolderKeepsItsSavesInside) {
  // Each round adds a slash and 37 letters, so the root ends between 600 and 637 characters while
  // each folder name stays short.
  fs::path root = root_.path();
  while (root.string().size() < 600) root /= std::string(37, 'r');
  // 511 characters are what a 512-byte buffer holds beside its terminator, so this is the folder a
  // cut path would name.
  const std::string cut = root.string().substr(0, 511);
  // With a slash at this position the cut path would name a real parent of the root, and the last
  // check would fail although nothing went wrong.
  ASSERT_NE(root.string()[511], '/') << "the cut falls inside a folder name";
  savestate_configure(root.c_str(), 0x1234u, 0x80010000u, "scph1001", 0);
  EXPECT_EQ(std::string(savestate_dir()), (root / "scph1001").string());
  const uint8_t bytes[] = {9, 8, 7};
  ASSERT_EQ(savestate_write_slot(2, bytes, sizeof bytes), 1);
  EXPECT_EQ(test_files::read_file(root / "scph1001" / "state_80010000_slot02.pst"), "\x09\x08\x07");
  EXPECT_EQ(slot_path(2), (root / "scph1001" / "state_80010000_slot02.pst").string());
  std::error_code ec;
  EXPECT_FALSE(fs::exists(cut, ec)) << "nothing was made at the cut";
}

// ---- Requests and the poll ----

class Poll : public ::testing::Test {
 protected:
  // The machine is booted once and shared by the tests of this suite, so a test that changes it
  // has to put it back, by a load or by hand.
  static void SetUpTestSuite() { boot("colour_bars_forever.rom", 20 * 564480ull); }
  void SetUp() override {
    savestate_reset();
    savestate_set_disc_scope(0);
    savestate_set_disc_roster(nullptr, 0);
    // The same checksum and entry that snapshot() uses, so a blob made by the helper belongs to
    // this configuration.
    savestate_configure(root_.path().c_str(), bios(), kEntry, "scph1001", 0);
    hint_ = ktb_cpu()->pc;
  }
  void TearDown() override {
    savestate_reset();
    // A load made outside the scheduler leaves this flag at 1. Cleared here, it can't make a later
    // run resume from this test's state.
    g_sched_resume_armed = 0;
  }
  // One poll, its standard error.
  std::string poll(uint32_t hint) {
    testing::internal::CaptureStderr();
    savestate_poll(ktb_cpu(), hint);
    return testing::internal::GetCapturedStderr();
  }
  test_files::TempDir root_{"poll"};
  uint32_t hint_ = 0;
};

TEST_F(Poll, SaveThenLoadASlot) {
  ASSERT_EQ(savestate_request_save(3), 1);
  // A request only posts the work and raises this flag. The file is written in the poll, which
  // lowers it again.
  EXPECT_EQ(g_psx_savestate_pending, 1);
  const std::string saved = poll(hint_);
  char line[200];
  std::snprintf(line, sizeof line, "savestate: SAVED slot 3 @ pc=0x%08X -> %s\n", hint_, slot_path(3).c_str());
  EXPECT_NE(saved.find(line), std::string::npos) << saved;
  EXPECT_EQ(g_psx_savestate_pending, 0);
  EXPECT_EQ(savestate_last_save_pc(), hint_);
  // A save also writes the thumbnail beside the slot, under the same name with another extension
  // and at its full size.
  EXPECT_EQ(fs::file_size(fs::path(slot_path(3)).replace_extension(".thumb")), 49164u);
  char reason[160];
  EXPECT_EQ(savestate_slot_compatible(3, reason, sizeof reason), 1) << reason;

  // After a load the interrupt unit starts a fresh watch of the serial
  // port's progress (section 31); everything else is the saved machine.
  const std::string before = machine_hash_without(31);
  // One changed byte of RAM, so a load that did nothing would fail the hash check below.
  memory_get_ram_ptr()[0x1000] ^= 0xFF;
  SavestateStatus st{};
  // Read after the save and before the load, so the generation may differ by the load alone.
  savestate_get_status(&st);
  ASSERT_EQ(savestate_request_load(3), 1);
  const std::string loaded = poll(hint_);
  std::snprintf(line, sizeof line, "savestate: LOADED slot 3 -> resuming pc=0x%08X", hint_);
  EXPECT_NE(loaded.find(line), std::string::npos) << loaded;
  EXPECT_EQ(machine_hash_without(31), before);
  EXPECT_EQ(savestate_take_load_completed(), 1);
  SavestateStatus after{};
  savestate_get_status(&after);
  EXPECT_EQ(after.generation, st.generation + 1);
  EXPECT_EQ(after.last_ok, 1);
  EXPECT_EQ(after.last_op_load, 1u);
  EXPECT_EQ(g_sched_resume_armed, 1) << "outside the scheduler the resume waits for the next run";
}

// A save killed between writing its file and renaming it over the slot
// leaves the slot as it was; the next start removes the temporary.
TEST_F(Poll, ASaveKilledBeforeItsRenameLeavesTheOldSlotAndTheNextStartTidies) {
  ASSERT_EQ(savestate_request_save(5), 1);
  poll(hint_);
  const std::string before = test_files::read_file(slot_path(5));
  ASSERT_FALSE(before.empty());
  const fs::path dir = savestate_dir();
  // Counts names with something after ".pst.". A finished slot ends in ".pst" and a thumbnail in
  // ".thumb", so neither is counted.
  const auto temporaries = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().find(".pst.") != std::string::npos) ++n;
    return n;
  };
  ASSERT_TRUE(test_files::killed_before_publish([&] {
    // The second save must differ from the first, or the comparison below couldn't tell a kept
    // slot from a replaced one.
    memory_get_ram_ptr()[0x2000] ^= 0xFF;
    savestate_request_save(5);
    savestate_poll(ktb_cpu(), hint_);
  }));
  EXPECT_EQ(test_files::read_file(slot_path(5)), before) << "the old state is whole";
  // One temporary shows that the save got as far as writing. With none, the old slot would be
  // intact for the wrong reason.
  EXPECT_EQ(temporaries(), 1);
  // Configuring the same root again stands for the next start, and it is what removes the
  // temporary.
  savestate_configure(root_.path().c_str(), bios(), kEntry, "scph1001", 0);
  EXPECT_EQ(temporaries(), 0);
  EXPECT_EQ(test_files::read_file(slot_path(5)), before);
}

TEST_F(Poll, ABrokenSlotRollsBack) {
  ASSERT_EQ(savestate_request_save(4), 1);
  poll(hint_);
  std::string file = test_files::read_file(slot_path(4));
  // The sections stay whole and one byte follows the last of them. The loader takes a file it
  // can't account for to the end as incomplete.
  file.push_back('\0');
  test_files::write_file(slot_path(4), file);
  const std::string before = machine_hash();
  ASSERT_EQ(savestate_request_load(4), 1);
  const std::string err = poll(hint_);
  EXPECT_NE(err.find("boot_state: reject - incomplete"), std::string::npos) << err;
  EXPECT_NE(err.find("savestate: LOAD FAILED slot 4"), std::string::npos) << err;
  EXPECT_EQ(savestate_take_load_failed(), 1);
  // The whole hash this time, section 31 included: a failed load must leave no trace, while a
  // successful one restarts the serial watch.
  EXPECT_EQ(machine_hash(), before);
  EXPECT_EQ(g_psx_savestate_pending, 0);
}

TEST_F(Poll, ABlobResumingAtAnExceptionVectorIsRefusedBeforeAnythingLoads) {
  Snap s = parse(snapshot(true));
  // The resume PC lies at byte 128 of section 1, behind 32 words of 4 bytes. 0xBFC00180 is the
  // processor's exception vector in the BIOS.
  wr32(s.find(1)->payload.data() + 128, 0xBFC00180u);
  const std::vector<uint8_t> blob = build(s);
  const std::string before = machine_hash();
  // The request is accepted all the same. The resume PC is judged in the poll.
  ASSERT_EQ(savestate_request_load_blob_protocol(blob.data(), blob.size()), 1);
  const std::string err = poll(hint_);
  EXPECT_NE(err.find("savestate: LOAD FAILED blob ("), std::string::npos) << err;
  // Only the rollback was applied: the blob never reached the loader.
  EXPECT_EQ(err.find("boot_state: reject"), std::string::npos) << err;
  // First and last match are the same place, so at most one load was timed. Loading the blob as
  // well would have added a second.
  EXPECT_EQ(err.find("load_timing"), err.rfind("load_timing")) << err;
  EXPECT_EQ(machine_hash(), before);
}

TEST_F(Poll, ASaveWithoutASafeResumePcIsDeferredThenFails) {
  // The machine is shared, so the registers are copied here and put back at the end.
  CPUState keep = *ktb_cpu();
  // Each source of a resume PC is taken away: the CPU stands at the general exception vector, the
  // return address is zero, the latches are cleared and the poll's hint is 0.
  ktb_cpu()->pc = 0x80000080u;
  ktb_cpu()->gpr[31] = 0;
  psx_irq_clear_resume_latches();
  ASSERT_EQ(savestate_request_save(3), 1);
  std::string err = poll(0);
  EXPECT_NE(err.find("savestate: deferring slot 3 — no safe resume PC (hint=0x00000000 cpu=0x80000080"),
            std::string::npos)
      << err;
  const auto start = std::chrono::steady_clock::now();
  std::string later;
  // The ten seconds only stop the loop if the request never ends. The check after it shows that
  // the save wasn't given up early.
  while (savestate_pending() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    later += poll(0);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  // The first poll's output is not in this string, so a match here would be a second message.
  EXPECT_EQ(later.find("deferring"), std::string::npos) << "logged once";
  EXPECT_NE(later.find("savestate: SAVE FAILED slot 3 — no safe resume PC"), std::string::npos) << later;
  EXPECT_EQ(savestate_take_save_failed(), 1);
  EXPECT_FALSE(fs::exists(slot_path(3)));
  *ktb_cpu() = keep;
}

TEST_F(Poll, AnchorsAndBlocks) {
  ASSERT_EQ(savestate_request_anchor(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_save(2), 0) << "refused silently while an anchor is pending";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  poll(hint_);
  uint8_t* anchor = nullptr;
  std::size_t len = 0;
  // Taking the anchor hands its buffer to the caller and empties the place it was kept, so the
  // second take below finds nothing.
  ASSERT_EQ(savestate_take_anchor(&anchor, &len), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(anchor), 4), "BXSP");
  std::free(anchor);
  EXPECT_EQ(savestate_take_anchor(&anchor, &len), 0);

  // Slot 3 has no file in this test's new folder, yet the request is accepted, since the file is
  // only needed at the poll.
  ASSERT_EQ(savestate_request_load(3), 1);
  // The block cancels the waiting load at once and reports it as failed, with no poll in between.
  // Later requests are refused with a message.
  savestate_set_title_blocked(1);
  EXPECT_EQ(savestate_take_load_failed(), 1);
  EXPECT_EQ(g_psx_savestate_pending, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(savestate_request_save(3), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: Save states are unavailable in this game mode\n");
}

TEST_F(Poll, DebugServerPostsAndReports) {
  debug_commands_install(nullptr);
  const auto ask = [](const std::string& line) { return debug_server_run_request(line.data(), line.size()); };
  const std::string status0 = ask(R"({"cmd":"savestate_status","id":1})");
  EXPECT_NE(status0.find("\"generation\":0,\"pending\":0"), std::string::npos) << status0;
  // The command answers as soon as the save is posted. A client learns the outcome from
  // savestate_status, where the generation goes from 0 to 1 once the poll has run.
  const std::string posted = ask(R"({"cmd":"savestate","id":2,"slot":3,"op":"save"})");
  EXPECT_NE(posted.find(R"("ok":true,"op":"save","slot":3)"), std::string::npos) << posted;
  const std::string waiting = ask(R"({"cmd":"savestate_status","id":3})");
  EXPECT_NE(waiting.find("\"pending\":1"), std::string::npos) << waiting;
  EXPECT_NE(waiting.find("\"wait\":\"boundary\""), std::string::npos) << waiting;
  poll(hint_);
  const std::string done = ask(R"({"cmd":"savestate_status","id":4})");
  EXPECT_NE(done.find("\"generation\":1,\"pending\":0,\"last_ok\":1,\"last_op\":\"save\",\"last_slot\":3"),
            std::string::npos)
      << done;
}

}  // namespace

// The PSXRTI3 reader against files written by Python's struct (mkreplay.py),
// not by the program's own writer: every fault of the format gets its reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "state/input_route_v3.h"
#include "support/test_files.h"

namespace {

// One replay as the reader left it. The buffers are on the heap and go with the object, so a test
// may keep the result after the file is closed.
struct Read {
  std::string reason;  // empty: accepted
  std::unique_ptr<InputRouteDescription> meta = std::make_unique<InputRouteDescription>();
  std::unique_ptr<ReplayExtras> extras = std::make_unique<ReplayExtras>();
  // The reader gets bare pointers without lengths, so these three arrays must have the full
  // capacities of the format.
  std::unique_ptr<ReplayStep[]> steps{new ReplayStep[kReplayStepCapacity]};
  std::unique_ptr<InputRouteMarker[]> markers{new InputRouteMarker[kRouteMarkerCapacity]};
  std::unique_ptr<InputRouteCheckpoint[]> checkpoints{new InputRouteCheckpoint[kRouteCheckpointCapacity]};
};

// Has the Python script write the case called `name` into `dir`, then opens and reads that file.
// Failures to open and faults found by the reader both end up in `reason`.
std::unique_ptr<Read> read_case(const test_files::TempDir& dir, const std::string& name) {
  const std::string path = (dir / (name + ".psxrpl")).string();
  const std::string cmd =
      std::string("python3 ") + KESTRALON_TEST_SOURCE_DIR + "/tests/state/mkreplay.py " + path + " " + name;
  // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value. After
  // a failed script the read still goes on and its reason is reported too.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  auto r = std::make_unique<Read>();
  std::string error;
  std::FILE* f = replay_file_open(path.c_str(), &error);
  if (!f) {
    // The prefix keeps a failed open apart from the reader's own reasons, and from the empty text
    // that means accepted.
    r->reason = "open: " + error;
    return r;
  }
  const char* why = input_route_v3_read_impl_capacity(f, r->meta.get(), r->steps.get(), r->markers.get(),
                                                      r->checkpoints.get(), r->extras.get());
  std::fclose(f);
  // The reader returns null for an accepted file.
  r->reason = why ? why : "";
  return r;
}

TEST(ReplayFormat, TheReaderNamesEveryFault) {
  test_files::TempDir dir("psxrti3");
  const struct {
    const char* name;
    const char* reason;
  } cases[] = {
      {"valid", ""},
      {"skipped_ok", ""},
      {"plus_one", "file size"},
      {"minus_one", "file size"},
      {"fill_nonzero", "extension padding"},
      {"skipped_fill", "extension padding"},
      {"tag_80000107", "unsupported identity/marker tag"},
      {"tag_305", "unsupported mandatory extension tag"},
      {"end_kind_1", "replay END marker missing"},
      {"stray_four", "short extension entry"},
      {"steps_full", ""},
      {"steps_over", "step capacity"},
  };
  // The texts are compared whole, so rewording a reason in the reader means changing the table
  // too. A failing case is named and the others still run.
  for (const auto& c : cases) EXPECT_EQ(read_case(dir, c.name)->reason, c.reason) << c.name;
}

TEST(ReplayFormat, AValidReplayIsSummedUp) {
  test_files::TempDir dir("psxrti3");
  const auto r = read_case(dir, "valid");
  // The fields below mean something only after an accepted read, so the test stops here otherwise.
  ASSERT_EQ(r->reason, "");
  EXPECT_EQ(r->meta->frame_count, 120u);
  EXPECT_EQ(r->meta->record_size, 12u);
  EXPECT_EQ(r->meta->identity_present, 1u);
  EXPECT_STREQ(r->meta->disc_serial, "SLUS_999.99");
  EXPECT_STREQ(r->meta->boot_mode, "hle");
  EXPECT_EQ(r->meta->disc_digest_kind, 2);
  // 120 identical frames are one step.
  EXPECT_EQ(r->meta->step_count, 1u);
  EXPECT_EQ(r->steps[0].count, 120u);
  EXPECT_EQ(r->extras->power_on_present, 1u);
  EXPECT_EQ(r->extras->cards_present, 1u);
  // Presence and mask are separate: the cards count as present even with a mask of 0.
  EXPECT_EQ(r->extras->card_mask, 0u);
  EXPECT_STREQ(r->extras->settings, "cd_speed=2\nidle_skip=0\n");
  EXPECT_EQ(r->extras->digest_count, 2u);
  EXPECT_STREQ(r->extras->name, "Hello");
  EXPECT_EQ(r->meta->marker_count, 1u);
  EXPECT_EQ(r->markers[0].kind, static_cast<uint32_t>(kMarkerEnd));
  EXPECT_EQ(r->meta->checkpoint_count, 1u);
  EXPECT_EQ(r->checkpoints[0].cycle, 123456u);
  // The page hash of an all-zero page, by the standard FNV-1a.
  const std::vector<uint8_t> zero(4096);
  // Any page would do if all are zero; the expected hash is computed here from 4096 zero bytes.
  EXPECT_EQ(r->checkpoints[0].page_hash[7], input_route_fnv1a64(zero.data(), zero.size()));
}

// The reader hands the bytes on in file order, so code that uses `axis` has to swap each pair to
// get the pad's order back.
TEST(ReplayFormat, StickBytesAreStoredPairwiseSwapped) {
  test_files::TempDir dir("psxrti3");
  const auto r = read_case(dir, "sticks");
  ASSERT_EQ(r->reason, "");
  // The pad's 0x10 0x20 0x30 0x40 lie in the file as 0x20 0x10 0x40 0x30.
  EXPECT_EQ(r->steps[0].axis[0], 0x20);
  EXPECT_EQ(r->steps[0].axis[1], 0x10);
  EXPECT_EQ(r->steps[0].axis[2], 0x40);
  EXPECT_EQ(r->steps[0].axis[3], 0x30);
}

TEST(ReplayFormat, EntriesAreFilledToFourBytes) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(input_route_v3_put_entry(f, kTagReplayName, "Hello", 5));
  EXPECT_EQ(std::ftell(f), 16);  // 8 head, 5 payload, 3 fill
  std::rewind(f);
  uint8_t bytes[16];
  ASSERT_EQ(std::fread(bytes, 1, 16, f), 16u);
  // The length in the head counts the payload without its fill: 5, although 8 bytes follow the
  // head.
  EXPECT_EQ(bytes[4], 5);
  // The OR is 0 only when all three fill bytes are 0; the reader refuses other values as
  // "extension padding".
  EXPECT_EQ(bytes[13] | bytes[14] | bytes[15], 0);
  std::fclose(f);
  // Identity texts: printable ASCII, read whole.
  f = std::tmpfile();
  std::fputs("ab\x01", f);
  std::rewind(f);
  char text[8];
  EXPECT_STREQ(input_route_v3_text(f, 3, text), "identity text byte");
  // The two good letters before the bad byte are not left in the buffer.
  EXPECT_STREQ(text, "");
  std::rewind(f);
  // Five bytes are asked of a file of three. The bad byte is still among them, so this also fixes
  // the order of the checks: a short read is reported before the content is judged.
  EXPECT_STREQ(input_route_v3_text(f, 5, text), "short identity text");
  std::fclose(f);
  const uint8_t le[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The first byte is the lowest: 1 ends up as 0x01 at the right end.
  EXPECT_EQ(input_route_le64(le), 0x0807060504030201ull);
  // The checkpoint's page hashes are standard FNV-1a 64.
  EXPECT_EQ(input_route_fnv1a64("a", 1), 0xaf63dc4c8601ec8cull);
}

TEST(ReplayFormat, OnlyRegularFilesWithinTheLimitAreOpened) {
  test_files::TempDir dir("psxrti3");
  std::string error;
  // On Linux, fopen can open a directory for reading, so a null here takes a check of the file
  // type.
  EXPECT_EQ(replay_file_open(dir.path().c_str(), &error), nullptr);
  // Checked at once, since the calls below share the same string.
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(replay_file_open((dir / "missing.psxrpl").c_str(), &error), nullptr);
  EXPECT_EQ(replay_file_open("", &error), nullptr);
}

}  // namespace

// The machine snapshot container against a machine booted from our colour
// bars program with every device started: its format as an independent
// reader sees it, what it writes back after a load, the VRAM mirror of raw
// snapshots, and every kind of refusal leaving the machine as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/interrupts.h"
#include "core/psx_video_timing.h"
#include "gpu/gpu_vram_dirty.h"
#include "state/boot_state.h"
#include "state/boot_state_internal.h"
#include "widescreen/ws_tags.h"
#include "state/state_test_util.h"
#include "test_files.h"

using namespace state_test;

namespace {

// Section ids in the order the snapshot writer emits them, which is not numeric: 14 follows 16 and
// 33 sits between 7 and 8. These 23 ids make up a raw snapshot; a compressed one adds section 32,
// the integrity check, at the end. A change to the writer's order must be made here too.
const std::vector<uint32_t> kWriterOrder = {1,  2,  23, 24, 26, 3,  4,  5,  6,  7,  33, 8,
                                            9,  10, 11, 12, 13, 15, 16, 14, 18, 21, 31};

// The program is booted once for the suite, and each test then returns to that machine by loading
// the baseline. The baseline is raw on purpose: it has no integrity section, so tests that edit
// its parsed form reach the loader's structural checks instead of failing on a checksum.
class Snapshots : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Lets the machine run for 30 * 564480 = 16934400 cycles before the baseline is taken.
    boot("colour_bars_forever.rom", 30 * 564480ull);
    baseline_ = snapshot(true);
  }
  // Every test starts from the same machine.
  void SetUp() override { ASSERT_EQ(load(baseline_), 1); }
  // Static because gtest builds a new fixture object for each test, while the suite's set-up runs
  // once and has no object to store into.
  static std::vector<uint8_t> baseline_;
};
std::vector<uint8_t> Snapshots::baseline_;

// Runs a shell command and returns what it printed. The raw pclose status goes to *status, 0
// meaning a clean exit. When popen fails *status is left untouched, so callers must preset it to a
// failing value.
std::string run_command(const std::string& cmd, int* status) {
  std::string out;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  // fgets hands over at most 511 characters at a time; a longer line arrives in pieces that the
  // appending joins again.
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  *status = pclose(p);
  return out;
}

// Reads both forms through the independent parser. The header is nine 32-bit words, 36 bytes,
// holding among others the magic, the BIOS and entry identities, the section count and the layout
// cookie.
TEST_F(Snapshots, HeaderAndSectionsFollowTheWriterOrder) {
  for (bool raw : {false, true}) {
    const std::vector<uint8_t> bytes = snapshot(raw);
    ASSERT_GT(bytes.size(), 36u);
    const Snap s = parse(bytes);
    // The same four bytes read as a little-endian word are 0x50535842, the form in which the
    // loader's refusal message prints the magic.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "BXSP");
    EXPECT_EQ(s.header[1], 17u);
    EXPECT_EQ(s.header[2], bios());
    EXPECT_EQ(s.header[3], kEntry);
    EXPECT_EQ(s.header[4], 0x68AD6057u);
    EXPECT_EQ(s.header[5], 37u);
    EXPECT_EQ(s.header[6], 19u);
    // Compressed snapshots end with the CRC-32 of everything before it.
    EXPECT_EQ(s.header[7], raw ? 23u : 24u);
    EXPECT_EQ(s.header[8], boot_state_layout_cookie());
    std::vector<uint32_t> ids;
    for (const Section& sec : s.sections) {
      ids.push_back(sec.id);
      if (raw) EXPECT_EQ(sec.compressed, 0u) << "raw snapshots compress nothing: " << sec.id;
    }
    // One expected list serves both forms: the compressed one differs only by the check section
    // appended to it.
    std::vector<uint32_t> want = kWriterOrder;
    if (!raw) want.push_back(boot_state::kIntegrity);
    EXPECT_EQ(ids, want);
    if (!raw) {
      const Section& crc = s.sections.back();
      EXPECT_EQ(crc.compressed, 0u);
      ASSERT_EQ(crc.payload.size(), 4u);
      // The checksum covers the bytes up to the check section's own 16-byte header and its 4-byte
      // payload. That header is therefore outside the sum, which matters to the bit-flip test
      // below.
      const std::size_t covered = bytes.size() - 16 - 4;
      EXPECT_EQ(rd32(crc.payload.data()), static_cast<uint32_t>(::crc32(0, bytes.data(), covered)));
    }
  }
  // Stored sizes of the fixed sections, from the raw form.
  Snap raw = parse(snapshot(true));
  // Raw payload sizes are the body sizes themselves, so they can be pinned. Section 2 is 2 MiB,
  // section 8 is 1024 x 512 x 2 bytes, and section 33 is 44 bytes with empty tables: three words
  // and eight counts. Ids 11, 14, 15 and 21 have no size pinned here.
  const std::pair<uint32_t, std::size_t> sizes[] = {
      {1, 592},   {2, 2u << 20}, {23, 36}, {24, 16},       {26, 72},   {3, 1024}, {4, 12},
      {5, 48},    {6, 8},        {7, 296}, {8, 1u << 20},  {9, 3332},  {10, 524288},
      {12, 271},  {13, 569},     {16, 9216}, {18, 4},      {31, 64},  {33, 44}};
  for (const auto& [id, size] : sizes) EXPECT_EQ(raw.find(id)->payload.size(), size) << id;
}

// Has a separate reader, a Python script using its own zlib binding, confirm the file form, so
// that a mistake shared by the C++ writer and the C++ test parser would still show.
TEST_F(Snapshots, PythonZlibInflatesEveryCompressedSection) {
  test_files::TempDir dir("snapshot");
  const std::string path = (dir / "slot.pst").string();
  ASSERT_EQ(boot_state_save(ktb_cpu(), bios(), kEntry, path.c_str()), 1);
  char bios_hex[16], entry_hex[16];
  std::snprintf(bios_hex, sizeof bios_hex, "%08X", bios());
  std::snprintf(entry_hex, sizeof entry_hex, "%08X", kEntry);
  std::string order;
  // Builds "1,2,23,...,31" with no leading comma; the check section's id is then appended, as
  // boot_state_save writes the compressed form.
  for (uint32_t id : kWriterOrder) order += (order.empty() ? "" : ",") + std::to_string(id);
  order += ",32";
  // Preset to a failure, because run_command leaves it alone if the command cannot be started.
  int status = -1;
  const std::string out = run_command(std::string("python3 ") + KESTRALON_TEST_SOURCE_DIR +
                                          "/tests/state/check_snapshot.py " + path + " --order " +
                                          order + " --bios " + bios_hex + " --entry " + entry_hex + " 2>&1",
                                      &status);
  // The command ends in 2>&1, so a Python traceback lands in the text printed when this fails.
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("section 2 compressed"), std::string::npos) << out;
  EXPECT_NE(out.find("section 8 compressed"), std::string::npos) << out;
  EXPECT_NE(out.find("section 32 stored 4, CRC-32 matches"), std::string::npos) << out;
  // The 23 sections of kWriterOrder plus the check.
  EXPECT_NE(out.find("ok 24 sections"), std::string::npos) << out;
}

// Pins the size threshold on both sides. An encoded section starts with a 16-byte header whose
// word at 4 is the compressed flag and whose word at 8 is the stored length; the body follows at
// 16.
TEST(SectionEncoding, BodiesFromTwoHundredFiftySixBytesAreCompressed) {
  std::vector<uint8_t> body(256, 0x5A);
  std::vector<uint8_t> out;
  // 255 bytes is one short of the threshold, so the body is stored as it is, even though a run of
  // equal bytes would compress well.
  ASSERT_TRUE(boot_state::encode_section(9, body.data(), 255, false, &out));
  EXPECT_EQ(rd32(out.data() + 4), 0u);
  EXPECT_EQ(rd32(out.data() + 8), 255u);
  EXPECT_EQ(out.size(), 16u + 255u);

  out.clear();
  ASSERT_TRUE(boot_state::encode_section(9, body.data(), 256, false, &out));
  EXPECT_EQ(rd32(out.data() + 4), 1u);
  // For a compressed body the stored length counts a 4-byte inflated size as well as the zlib
  // stream, so the stream starts at byte 20 and is length - 4 bytes long.
  const uint32_t length = rd32(out.data() + 8);
  ASSERT_EQ(out.size(), 16u + length);
  EXPECT_EQ(rd32(out.data() + 16), 256u);
  // 0x78 0x01 is the zlib header for deflate with a 32 KiB window at the fastest level class.
  // Another compression level would change the bytes of every compressed section.
  EXPECT_EQ(out[20], 0x78);
  EXPECT_EQ(out[21], 0x01);
  std::vector<uint8_t> back(256);
  uLongf n = back.size();
  ASSERT_EQ(uncompress(back.data(), &n, out.data() + 20, length - 4), Z_OK);
  EXPECT_EQ(n, 256u);
  EXPECT_EQ(back, body);

  out.clear();
  // The raw argument wins over the threshold: the same 256 bytes that were compressed above are
  // now stored.
  ASSERT_TRUE(boot_state::encode_section(9, body.data(), 256, true, &out));
  EXPECT_EQ(rd32(out.data() + 4), 0u) << "a raw sink stores";
}

// Equal bytes after a round trip mean that loading restores whatever the writer records and that
// encoding is deterministic. A field that is saved but not restored would show up here as soon as
// its value changed between the two.
TEST_F(Snapshots, WriteLoadWriteGivesTheSameBytes) {
  for (bool raw : {false, true}) {
    const std::vector<uint8_t> first = snapshot(raw);
    ASSERT_EQ(load(first), 1);
    EXPECT_EQ(snapshot(raw), first) << (raw ? "raw" : "compressed");
  }
  // And through a file.
  test_files::TempDir dir("snapshot");
  const std::string a = (dir / "a.pst").string(), b = (dir / "b.pst").string();
  ASSERT_EQ(boot_state_save(ktb_cpu(), bios(), kEntry, a.c_str()), 1);
  ASSERT_EQ(boot_state_load(a.c_str(), bios(), kEntry, ktb_cpu()), 1);
  ASSERT_EQ(boot_state_save(ktb_cpu(), bios(), kEntry, b.c_str()), 1);
  EXPECT_EQ(test_files::read_file(a), test_files::read_file(b));
}

// Follows the VRAM mirror through three captures: a full copy, an unchanged frame and a small
// fill. Row tracking has to be on for the incremental path.
TEST_F(Snapshots, RawSnapshotsCopyOnlyTheVramRowsDrawnSinceTheLast) {
  gpu_vram_dirty_set_tracking(1);
  // With the mirror dropped the next raw snapshot has nothing to build on, so it copies all 512
  // rows and reports a non-incremental capture.
  boot_state_vram_mirror_reset();
  snapshot(true);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 0u);
  const std::vector<uint8_t> second = snapshot(true);
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 0u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1u);
  // A fill of 16 rows is copied alone, and the snapshot holds it.
  gpu_write_gp0(0x020000FFu);
  // Second word of the fill command: x 0 in the low half, y 16 in the high half.
  gpu_write_gp0(0x00100000u);
  // Third word: width 16 and height 16, so rows 16 to 31 become dirty.
  gpu_write_gp0(0x00100010u);
  Snap third = parse(snapshot(true));
  EXPECT_EQ(boot_state_last_vram_dirty_rows(), 16u);
  EXPECT_EQ(boot_state_last_vram_incremental(), 1u);
  const uint8_t* pixels = third.find(8)->payload.data();
  // Row 16 starts 16 * 1024 pixels in, at byte 32768. The fill's red of 255 becomes 255 >> 3 = 31
  // in 15-bit colour, hence 0x001F in the low half of the word.
  EXPECT_EQ(rd32(pixels + 2 * (16 * 1024)) & 0xFFFFu, 0x001Fu);
  // Tracking and the mirror are process-wide, so they are put back for tests that follow in the
  // same process.
  gpu_vram_dirty_set_tracking(0);
  boot_state_vram_mirror_reset();
}

// The capture call takes buffer, capacity and length as in-out pointers. Starting from a null
// buffer and capacity 0 it allocates; with a large enough buffer it writes in place.
TEST_F(Snapshots, ReusableBuffersAndRingsFollowTheirRules) {
  uint8_t* buf = nullptr;
  uint64_t cap = 0, len = 0;
  // Without somewhere to keep the capacity a later call could not tell whether the buffer is large
  // enough, so a null capacity pointer is refused.
  EXPECT_EQ(boot_state_capture_raw(ktb_cpu(), bios(), kEntry, &buf, nullptr, &len), 0);
  ASSERT_EQ(boot_state_capture_raw(ktb_cpu(), bios(), kEntry, &buf, &cap, &len), 1);
  // Capacity is a whole number of 64 KiB blocks, so small growth of the snapshot between captures
  // can fit the same buffer.
  EXPECT_EQ(cap % 65536, 0u);
  EXPECT_GE(cap, len);
  uint8_t* again = buf;
  ASSERT_EQ(boot_state_capture_raw(ktb_cpu(), bios(), kEntry, &again, &cap, &len), 1);
  EXPECT_EQ(again, buf) << "a buffer large enough is reused";
  // The buffer belongs to the caller and is released with free, not delete.
  std::free(again);
  // This build makes no rollback rings: nothing to capture into.
  EXPECT_EQ(psx_capture_ring_save(nullptr, 1, ktb_cpu(), bios(), kEntry), 0);
}

// Loads a snapshot and returns what the loader wrote to standard error. gtest allows one stderr
// capture at a time, so this must not be called while another is open.
std::string capture_load(const std::vector<uint8_t>& bytes, int* result) {
  testing::internal::CaptureStderr();
  *result = load(bytes);
  return testing::internal::GetCapturedStderr();
}

// The line shared by structural refusals; mismatches of identity, layout or profile have lines of
// their own.
const char* kGeneric =
    "boot_state: reject - incomplete, duplicate, malformed or unallocatable state (preflight or "
    "resume acceptance failed)\n";

// Each case damages a copy of the baseline in one way and expects three things: result 0, the
// right message, and an unchanged machine hash. The hash shows that a snapshot is judged before
// any of it is applied.
TEST_F(Snapshots, RefusalsLeaveTheMachineAsItWas) {
  struct Case {
    const char* what;
    // An edit can change the parsed sections or add bytes to the second argument, which is put
    // after the rebuilt file. The latter is how data beyond the last section is planted.
    void (*plant)(Snap& s, std::vector<uint8_t>& bytes);
    std::string line;
  };
  char bios_line[160];
  // The magic and the BIOS are wrong together in one case, so one message must report both. The
  // BIOS differs by its lowest bit.
  std::snprintf(bios_line, sizeof bios_line,
                "boot_state: reject — magic=58585858(want 50535842),bios=%08X(want %08X)\n",
                bios() ^ 1u, bios());
  const std::vector<Case> cases = {
      {"one byte appended", [](Snap&, std::vector<uint8_t>& b) { b.push_back(0); }, kGeneric},
      {"section 20", [](Snap& s, std::vector<uint8_t>&) { s.sections.push_back({20, 0, {1, 2, 3, 4}}); },
       kGeneric},
      {"a section twice",
       [](Snap& s, std::vector<uint8_t>&) { s.sections.push_back(*s.find(3)); }, kGeneric},
      {"a required section missing",
       [](Snap& s, std::vector<uint8_t>&) { s.sections.pop_back(); }, kGeneric},
      {"magic and BIOS",
       [](Snap& s, std::vector<uint8_t>&) {
         // Four bytes of 0x58 are "XXXX".
         s.header[0] = 0x58585858u;
         s.header[2] ^= 1u;
       },
       bios_line},
      {"8 MiB state on 2 MiB",
       [](Snap& s, std::vector<uint8_t>&) { s.header[8] ^= boot_state::kLayoutCookie8MiB; },
       "boot_state: reject — main_ram=8MiB(want 2MiB)\n"},
      {"another layout",
       [](Snap& s, std::vector<uint8_t>&) { s.header[8] ^= 0x100u; },
       "boot_state: reject — enhancement_memory_layout_or_execution_profile_or_host_provider\n"},
      {"GPU with 17 collected command words",
       [](Snap& s, std::vector<uint8_t>&) {
         uint8_t* gpu = s.find(7)->payload.data();
         // The word count is made too large while the state says a command is being collected, so
         // the count is one the loader has to judge.
         wr32(gpu + 140, 1);   // collecting a command
         wr32(gpu + 208, 17);  // words collected
         wr32(gpu + 212, 16);
       },
       kGeneric},
      {"SPU voice position 32",
       [](Snap& s, std::vector<uint8_t>&) { wr32(s.find(9)->payload.data() + 512 + 82, 32); }, kGeneric},
      {"cycle scale section while the scale is 1",
       [](Snap& s, std::vector<uint8_t>&) { s.sections.push_back({19, 0, std::vector<uint8_t>(12)}); },
       kGeneric},
      {"raster section outside its profile",
       [](Snap& s, std::vector<uint8_t>&) { s.sections.push_back({27, 0, std::vector<uint8_t>(240)}); },
       "boot_state: reject — comparison-profile section presence does not match the active "
       "profile (raster=1 service=0 timers=0 dma_src=0)\n"},
      {"inflated length that lies",
       [](Snap& s, std::vector<uint8_t>&) {
         Section* ram = s.find(2);
         // The stream itself is valid: 2 MiB of zeros, the right size for section 2. Only the size
         // written in front of it is wrong, so the refusal must come from comparing the two.
         std::vector<uint8_t> body(2u << 20);
         std::vector<uint8_t> packed(compressBound(body.size()) + 4);
         // On entry n is the room behind the 4-byte size prefix; compress2 replaces it with the
         // real stream length, which the resize below uses to trim the payload.
         uLongf n = packed.size() - 4;
         compress2(packed.data() + 4, &n, body.data(), body.size(), 1);
         // Claims 2097156 bytes where the stream inflates to 2097152.
         wr32(packed.data(), (2u << 20) + 4);
         packed.resize(n + 4);
         ram->compressed = 1;
         ram->payload = packed;
       },
       kGeneric},
      {"inactive interpreter checkpoint with a PC",
       [](Snap& s, std::vector<uint8_t>&) { wr32(s.find(23)->payload.data() + 4, 0x80010000u); }, kGeneric},
      {"another entry PC",
       [](Snap& s, std::vector<uint8_t>&) { s.header[3] = 0x80020000u; },
       "boot_state: reject — entry=80020000(want 80010000)\n"},
  };
  const std::string before = machine_hash();
  for (const Case& c : cases) {
    // Parsed afresh for each case, so that damage does not add up and a message can be tied to its
    // own edit.
    Snap s = parse(baseline_);
    std::vector<uint8_t> extra;
    c.plant(s, extra);
    std::vector<uint8_t> bytes = build(s);
    bytes.insert(bytes.end(), extra.begin(), extra.end());
    int result = -1;
    const std::string err = capture_load(bytes, &result);
    EXPECT_EQ(result, 0) << c.what;
    EXPECT_NE(err.find(c.line), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(machine_hash(), before) << c.what;
  }
  char reason[160];
  // 20 bytes end inside the 36-byte header, so there is no complete header to judge.
  EXPECT_EQ(boot_state_check_buffer(baseline_.data(), 20, bios(), kEntry, reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "missing_or_truncated");
}

// Every bit of a saved state that no compression guards (the header, the
// section table, the stored sections: clock, interrupts, timers, memory
// control, interrupt timing, dirty bitmap, checkpoint, ...) flipped one at a
// time: the state is refused, or it loads the very machine the intact state
// loads (a flip in the check's own section id drops the check and nothing
// else).
TEST_F(Snapshots, EveryBitFlipOfAnUnguardedByteIsRefusedOrLoadsTheSameMachine) {
  const std::vector<uint8_t> bytes = snapshot(false);
  // The intact state is loaded before hashing, so flips are compared with what a load produces and
  // not with the machine that was saved.
  ASSERT_EQ(load(bytes), 1);
  const std::string machine = machine_hash();
  // File offsets of the bytes to flip, collected by walking the layout: the 36-byte header, then
  // for each section its 16-byte header and, if stored, its payload. Compressed payloads are left
  // out because zlib streams carry a checksum of their own.
  std::vector<std::size_t> unguarded;
  for (std::size_t i = 0; i < 36; ++i) unguarded.push_back(i);
  const Snap s = parse(bytes);
  std::size_t at = 36;
  std::size_t stored = 0;
  for (const Section& sec : s.sections) {
    for (std::size_t i = 0; i < 16; ++i) unguarded.push_back(at + i);
    at += 16;
    if (sec.compressed == 0) {
      for (std::size_t i = 0; i < sec.payload.size(); ++i) unguarded.push_back(at + i);
      stored += sec.payload.size();
    }
    at += sec.payload.size();
  }
  // Proves that the walk accounted for the whole file, so the offsets line up with the real
  // sections.
  ASSERT_EQ(at, bytes.size());
  // Guards against the test quietly covering too little. The pinned sections below 256 bytes give
  // 36 + 16 + 72 + 12 + 48 + 8 + 4 + 64 + 44 = 304 bytes and the check adds 4; the rest must come
  // from sections whose size is not pinned.
  ASSERT_GE(stored, 324u) << "clock, interrupts, timers, memory control, timing, bitmap, checkpoint, ...";
  int loaded = 0, refused = 0;
  // One capture surrounds the whole loop, since refused loads write to standard error; this is why
  // the loop calls load directly and not capture_load.
  testing::internal::CaptureStderr();
  for (std::size_t byte : unguarded) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> flipped = bytes;
      flipped[byte] ^= static_cast<uint8_t>(1u << bit);
      if (load(flipped) == 1) {
        ++loaded;
        // No reload of the intact state is needed between flips: a refusal must leave the machine
        // alone, and a flip that loads must give the same machine.
        ASSERT_EQ(machine_hash(), machine) << "byte " << byte << " bit " << bit << " loaded another machine";
      } else {
        ++refused;
      }
    }
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(machine_hash(), machine) << "no refusal changed the machine";
  // A few harmless flips may load, but more than ten must be refused for each one that does. A
  // loader that stopped running the check would fail here.
  EXPECT_GT(refused, loaded * 10);
  EXPECT_NE(err.find("boot_state: reject — damaged state (its CRC-32 does not match its contents)\n"),
            std::string::npos);
}

// States written before the check existed (and raw ones) load as they did.
TEST_F(Snapshots, StatesWithoutTheCheckLoadAsBefore) {
  const std::vector<uint8_t> bytes = snapshot(false);
  ASSERT_EQ(load(bytes), 1);
  const std::string machine = machine_hash();
  Snap s = parse(bytes);
  // Makes sure the section about to be dropped is the check and not machine state.
  ASSERT_EQ(s.sections.back().id, boot_state::kIntegrity);
  s.sections.pop_back();
  EXPECT_EQ(load(build(s)), 1);
  EXPECT_EQ(machine_hash(), machine);
  // The check must be the last section, stored, of 4 bytes.
  Snap moved = parse(snapshot(false));
  // Swaps the check with section 31. Both are still present and well formed, so only the position
  // can cause the refusal.
  std::swap(moved.sections[moved.sections.size() - 1], moved.sections[moved.sections.size() - 2]);
  int result = -1;
  const std::string err = capture_load(build(moved), &result);
  EXPECT_EQ(result, 0);
  EXPECT_NE(err.find(kGeneric), std::string::npos) << err;
}

TEST_F(Snapshots, UnknownSectionsAreSkippedAndShortInterruptSectionsLoad) {
  Snap s = parse(baseline_);
  // Id 40 is skipped, whereas the refusal test shows that id 20 is rejected: an unfamiliar id is
  // not ignored in every case.
  s.sections.push_back({40, 0, {9, 9, 9}});
  int result = -1;
  capture_load(build(s), &result);
  EXPECT_EQ(result, 1) << "a section of a later format is ignored";

  Snap shortened = parse(baseline_);
  // Cuts the interrupt section from 12 bytes to 8, dropping its last word.
  shortened.find(4)->payload.resize(8);
  // Planted so that the 0 expected after the load proves the missing word is reset, not left at
  // the live machine's value.
  interrupts_set_cycles_since_vblank(1234);
  capture_load(build(shortened), &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
}

TEST_F(Snapshots, PeekReadsTheSavedPcAlone) {
  uint32_t pc = 0;
  for (bool raw : {false, true}) {
    const std::vector<uint8_t> bytes = snapshot(raw);
    // Cleared for each form, so the value found for the raw snapshot cannot stand in for the
    // compressed one.
    pc = 0;
    ASSERT_EQ(boot_state_peek_cpu_pc_buffer(bytes.data(), bytes.size(), &pc), 1);
    EXPECT_EQ(pc, ktb_cpu()->pc);
  }
  Snap s = parse(baseline_);
  // One byte short of the CPU section's 592: the peek must check the size before reading from it.
  s.find(1)->payload.resize(591);
  const std::vector<uint8_t> bad = build(s);
  EXPECT_EQ(boot_state_peek_cpu_pc_buffer(bad.data(), bad.size(), &pc), 0);
  // One byte short of the 36-byte header.
  EXPECT_EQ(boot_state_peek_cpu_pc_buffer(baseline_.data(), 35, &pc), 0);
}

// Goes through the file paths of loading and saving. The same directory serves all the steps, and
// the file count at the end relies on that.
TEST_F(Snapshots, FilesAreReadBoundedAndWrittenWhole) {
  test_files::TempDir dir("snapshot");
  const std::string missing = (dir / "none.pst").string();
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load(missing.c_str(), bios(), kEntry, ktb_cpu()), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("boot_state: reject — missing " + missing),
            std::string::npos);

  const std::string tiny = (dir / "tiny.pst").string();
  test_files::write_file(tiny, "0123456789");
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load(tiny.c_str(), bios(), kEntry, ktb_cpu()), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("boot_state: reject — bad size 10 for " + tiny),
            std::string::npos);

  // A FIFO planted under the name is refused, not waited on.
  const std::string fifo = (dir / "fifo.pst").string();
  // A plain blocking open of a FIFO for reading waits until a writer appears, so a loader without
  // a check on the file type would hang here rather than fail.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(boot_state_load(fifo.c_str(), bios(), kEntry, ktb_cpu()), 0);
  testing::internal::GetCapturedStderr();

  // A name whose temporary would reach 1024 characters touches nothing.
  const std::string long_name = (dir / std::string(1020 - dir.path().string().size(), 'a')).string();
  // The directory, a separator and the filler make 1021 characters; the four more of a temporary
  // suffix give 1025, past the limit.
  ASSERT_GE(long_name.size() + 4, 1024u);
  EXPECT_EQ(boot_state_save(ktb_cpu(), bios(), kEntry, long_name.c_str()), 0);
  std::error_code ec;
  // Uses the error_code overload because the throwing one may raise on a name this long instead of
  // answering.
  EXPECT_FALSE(std::filesystem::exists(long_name, ec));

  // Saving over a file replaces it whole and leaves nothing beside it.
  const std::string slot = (dir / "slot.pst").string();
  test_files::write_file(slot, "old");
  ASSERT_EQ(boot_state_save(ktb_cpu(), bios(), kEntry, slot.c_str()), 1);
  EXPECT_EQ(test_files::read_file(slot).substr(0, 4), "BXSP");
  // The FIFO is not a regular file and is not counted, while a leftover temporary would raise the
  // total to three.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 2) << "tiny.pst and slot.pst only";
}

}  // namespace

// ---- The widescreen tag tables ----

namespace {

// A key whose home slot is 0x400 in the large tables and 0 in the small ones.
constexpr uint32_t kTagKey = 0x80001000u;
// Planted entries stay within seven slots of this one: an index eight slots further is refused as
// outside the probe window.
constexpr int kHome = 0x400;

// One used entry in every table a snapshot carries (two in the HUD table,
// one of them off its home slot), both used flags, a background frame, and a
// sprite tag and a role that snapshots leave out.
void plant_tags() {
  // Starts from empty tables; the total of nine used entries checked later depends on it.
  ws_tags_reset();
  // The hash fills all eight bytes, so a save that kept only 32 bits of it would be noticed.
  ws_hud_anchor_tags[kHome] = WsFlagTag{kTagKey, 500, 255, 1, 1, 4, 0x1122334455667788ull};
  ws_hud_anchor_tags[kHome + 7] = WsFlagTag{kTagKey + 4, 498, 1, 1, 0, 9, 42};
  ws_background_tags[kHome + 1] = WsFlagTag{kTagKey, 499, 0, 1, 0, 5, 7};
  ws_reveal_clear_tags[kHome] = WsFlagTag{kTagKey, 500, 0, 1, 0, 4, 8};
  ws_screen_mask_tags[kHome + 2] = WsFlagTag{kTagKey, 500, 0, 1, 0, 5, 9};
  ws_reveal_edge_tags[kHome] = WsFlagTag{kTagKey, 501, 1, 1, 0, 5, 10};
  ws_radial_screen_mask_tags[kHome] = WsRadialTag{kTagKey, 500, 1, 8, 11, 2.5f};
  ws_repeat_rect_tags[3] = WsRectTag{kTagKey, 500, 64, 1, 4, 12};
  ws_feedback_rect_tags[0] = WsRectTag{kTagKey, 500, 1, 1, 4, 13};
  ws_background_tags_used = ws_reveal_edge_tags_used = 1;
  ws_background_tag_frame = 499;
  // The counterpart to the saved tables: a load must neither bring this entry back nor remove it.
  ws_tags[kHome] = WsTag{};
  ws_tags[kHome].key = kTagKey;
  ws_tags[kHome].stamp = 500;
}

// Compares member by member because memcmp would also compare padding bytes, whose contents are
// unspecified.
bool same(const WsFlagTag& a, const WsFlagTag& b) {
  return a.key == b.key && a.stamp == b.stamp && a.anchor == b.anchor && a.used == b.used &&
         a.projected == b.projected && a.word_count == b.word_count && a.hash == b.hash;
}

// Every used entry of the saved tables as planted, nothing else used.
void expect_planted_tables() {
  WsFlagTag* flags[] = {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags,
                        ws_reveal_edge_tags};
  // Adds up the used flags over whole tables, so an entry restored into a wrong slot or an extra
  // one changes the total even where no single slot is examined.
  int used = 0;
  for (WsFlagTag* t : flags)
    for (int i = 0; i < kWsTagEntries; ++i) used += t[i].used;
  for (const WsRadialTag& e : ws_radial_screen_mask_tags) used += e.used;
  for (const WsRectTag& e : ws_repeat_rect_tags) used += e.used;
  for (const WsRectTag& e : ws_feedback_rect_tags) used += e.used;
  // Six flag entries, two of them in the HUD table, one radial entry and two rectangle entries.
  EXPECT_EQ(used, 9);
  EXPECT_TRUE(same(ws_hud_anchor_tags[kHome], WsFlagTag{kTagKey, 500, 255, 1, 1, 4, 0x1122334455667788ull}));
  EXPECT_TRUE(same(ws_hud_anchor_tags[kHome + 7], WsFlagTag{kTagKey + 4, 498, 1, 1, 0, 9, 42}));
  EXPECT_TRUE(same(ws_background_tags[kHome + 1], WsFlagTag{kTagKey, 499, 0, 1, 0, 5, 7}));
  EXPECT_TRUE(same(ws_reveal_clear_tags[kHome], WsFlagTag{kTagKey, 500, 0, 1, 0, 4, 8}));
  EXPECT_TRUE(same(ws_screen_mask_tags[kHome + 2], WsFlagTag{kTagKey, 500, 0, 1, 0, 5, 9}));
  EXPECT_TRUE(same(ws_reveal_edge_tags[kHome], WsFlagTag{kTagKey, 501, 1, 1, 0, 5, 10}));
  const WsRadialTag& r = ws_radial_screen_mask_tags[kHome];
  EXPECT_EQ(r.key, kTagKey);
  EXPECT_EQ(r.stamp, 500u);
  EXPECT_EQ(r.word_count, 8u);
  EXPECT_EQ(r.hash, 11u);
  EXPECT_EQ(r.scale, 2.5f);
  EXPECT_EQ(ws_repeat_rect_tags[3].value, 64u);
  EXPECT_EQ(ws_repeat_rect_tags[3].stamp, 500u);
  EXPECT_EQ(ws_feedback_rect_tags[0].value, 1u);
  EXPECT_EQ(ws_feedback_rect_tags[0].hash, 13u);
  EXPECT_EQ(ws_background_tags_used, 1);
  EXPECT_EQ(ws_reveal_edge_tags_used, 1);
  EXPECT_EQ(ws_background_tag_frame, 499u);
}

}  // namespace

// The tags a game made before a snapshot are there after loading it, in both
// forms; saving the loaded machine again gives the same bytes.
TEST_F(Snapshots, TheWidescreenTagTablesComeBackWithTheSnapshot) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "compressed");
    plant_tags();
    const std::vector<uint8_t> bytes = snapshot(raw);
    Snap parsed = parse(bytes);
    ASSERT_NE(parsed.find(33), nullptr);
    // Three words, eight counts, six flag entries of 24 bytes, a radial
    // and two rectangle entries of 26.
    if (raw) {
      // 44 + 144 + 78 = 266 bytes. That is above the 256-byte threshold, so the compressed form
      // packs this section and only the raw size can be pinned.
      EXPECT_EQ(parsed.find(33)->payload.size(), 44u + 6 * 24 + 3 * 26);
    }
    // Empties the live tables first, so that what is checked next can only have come from the
    // snapshot.
    ws_tags_reset();
    ASSERT_EQ(load(bytes), 1);
    expect_planted_tables();
    EXPECT_EQ(ws_tags[kHome].key, 0u) << "sprite tags are not in snapshots";
    EXPECT_EQ(snapshot(raw), bytes);
  }
  // The baseline carries empty tables: loading it clears them.
  ASSERT_EQ(load(baseline_), 1);
  EXPECT_EQ(ws_hud_anchor_tags[kHome].used, 0);
  EXPECT_EQ(ws_background_tags_used, 0);
}

// A snapshot from before the tables were saved loads; the saved tables are
// then left as a GPU reset leaves them: nothing in use, sprite tags kept.
TEST_F(Snapshots, SnapshotsWithoutTheTagSectionLoadWithTheTagsCleared) {
  // The tables are left full up to the load, unlike in the test above, so the clearing seen
  // afterwards is the loader's work.
  plant_tags();
  Snap s = parse(snapshot(false));
  std::vector<Section> kept;
  // The check goes as well: its CRC-32 was computed with section 33 in place and would no longer
  // match.
  for (Section& sec : s.sections)
    if (sec.id != 33 && sec.id != boot_state::kIntegrity) kept.push_back(std::move(sec));
  s.sections = std::move(kept);
  ASSERT_EQ(load(build(s)), 1);
  WsFlagTag* flags[] = {ws_hud_anchor_tags, ws_background_tags, ws_reveal_clear_tags, ws_screen_mask_tags,
                        ws_reveal_edge_tags};
  // These three slots include the entry planted at or just after the home slot in each of the five
  // tables.
  for (WsFlagTag* t : flags) EXPECT_EQ(t[kHome].used + t[kHome + 1].used + t[kHome + 2].used, 0);
  EXPECT_EQ(ws_radial_screen_mask_tags[kHome].used, 0);
  EXPECT_EQ(ws_repeat_rect_tags[3].used, 0);
  EXPECT_EQ(ws_feedback_rect_tags[0].used, 0);
  EXPECT_EQ(ws_background_tags_used, 0);
  EXPECT_EQ(ws_reveal_edge_tags_used, 0);
  EXPECT_EQ(ws_tags[kHome].key, kTagKey) << "sprite tags age out on their own";
}

// A malformed tag section refuses the whole snapshot and changes nothing.
TEST_F(Snapshots, MalformedTagSectionsAreRefused) {
  plant_tags();
  // Raw form, so the payload can be edited at plain offsets and no checksum refuses the edit
  // before the tag rules are reached.
  const std::vector<uint8_t> bytes = snapshot(true);
  const std::string machine = machine_hash();
  // Offsets into the section: the three words (0), the HUD table's count
  // (12) and first entry (16: index, key 18, stamp 22, anchor 26, projected
  // 27, words 28, hash 32), its second entry (40); the radial table's count
  // follows the other four flag tables' entries.
  const std::size_t radial = 12 + 4 + 2 * 24 + 4 + 24 + 4 + 24 + 4 + 24 + 4 + 24;
  // The radial count is at 12 + 4 + 48 + 4 * 28 = 176 and its entry at 180. The scale is the last
  // four bytes of that 26-byte entry, at 202.
  struct Case {
    const char* name;
    // A std::function and not a plain function pointer, because the two radial edits use a
    // capturing lambda.
    std::function<void(std::vector<uint8_t>&)> edit;
  };
  // Each edit breaks one rule. Adding 8 to the index's low byte moves slot 0x400 to 0x408; the
  // swap exchanges the two 24-byte HUD entries at 16 and 40; 4097 is a count no table can hold;
  // 0x7FC00000 is a float NaN and 0x42820000 is 65.0.
  const Case cases[] = {
      {"used flag 2", [](std::vector<uint8_t>& p) { p[0] = 2; }},
      {"HUD anchor 7", [](std::vector<uint8_t>& p) { p[26] = 7; }},
      {"projected 2", [](std::vector<uint8_t>& p) { p[27] = 2; }},
      {"no command words", [](std::vector<uint8_t>& p) { wr32(&p[28], 0); }},
      {"thirteen command words", [](std::vector<uint8_t>& p) { wr32(&p[28], 13); }},
      {"key 0", [](std::vector<uint8_t>& p) { wr32(&p[18], 0); }},
      {"slot past the probe window", [](std::vector<uint8_t>& p) { p[16] = static_cast<uint8_t>(p[16] + 8); }},
      {"slots out of order", [](std::vector<uint8_t>& p) { std::swap_ranges(&p[16], &p[40], &p[40]); }},
      {"more entries counted than stored", [](std::vector<uint8_t>& p) { p[12] = 3; }},
      {"a count past the table", [](std::vector<uint8_t>& p) { wr32(&p[12], 4097); }},
      {"radial scale NaN", [=](std::vector<uint8_t>& p) { wr32(&p[radial + 4 + 22], 0x7FC00000u); }},
      {"radial scale 65", [=](std::vector<uint8_t>& p) { wr32(&p[radial + 4 + 22], 0x42820000u); }},
      {"a byte more", [](std::vector<uint8_t>& p) { p.push_back(0); }},
      {"a byte less", [](std::vector<uint8_t>& p) { p.pop_back(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snap s = parse(bytes);
    c.edit(s.find(33)->payload);
    int result = -1;
    const std::string err = capture_load(build(s), &result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(err.find(kGeneric), std::string::npos) << err;
    // The hash is compared after every case, so a partly applied section is pinned to the edit
    // that caused it.
    EXPECT_EQ(machine_hash(), machine);
  }
  // After all the refusals the tables themselves are read once more, which does not depend on what
  // the machine hash takes in.
  expect_planted_tables();
}

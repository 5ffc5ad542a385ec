// The effective disc and the disc file services: appended data extents and
// audio tracks, the plan's guarded sector writes and overlays, ISO 9660
// lookups over the effective disc (on an image made by genisoimage), whole
// file reads, and a file replaced by content appended to the disc.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "disc/disc_links.h"
#include "disc/iso_reader.h"
#include "disc/iso_reader_c.h"
#include "mods/runtime/host_enhancements.h"
#include "mods/runtime/mod_disc.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_session.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {

// Byte i is seed + 7i + i / 2048, cut to eight bits. 7 * 2048 is a multiple of 256, so without the
// last term all 2048-byte blocks would be equal and a read of the wrong sector would pass; with
// it, pattern(2049, 3) begins with 3 and ends with 4.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 11));
  return v;
}

// The parent folders are made first because an ofstream does not create them. The stream closes on
// return, so the bytes are in the file before genisoimage runs.
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Mode 2 sectors as an extent resource stores them (subheader copy equal).
std::vector<uint8_t> stored_sectors(uint32_t count, uint8_t seed) {
  // A stored sector is a 2352-byte raw sector without its 12 sync and 4 header bytes, so it starts
  // with the 8-byte subheader, followed by 2048 bytes of user data and the error-detection and
  // correction bytes.
  std::vector<uint8_t> v = pattern(static_cast<size_t>(count) * 2336, seed);
  for (uint32_t k = 0; k < count; ++k) {
    uint8_t* s = v.data() + static_cast<size_t>(k) * 2336;
    s[0] = s[4] = 1;
    s[1] = s[5] = 0;
    // Submode 0x08 marks a data sector; bit 0x20, which would make it Form 2, stays clear.
    s[2] = s[6] = 0x08;
    s[3] = s[7] = 0;
  }
  return v;
}

// The entries are matched to the members of DiscModLink by position, so their order must follow
// that struct.
const DiscModLink kLink = {mod_runtime_disc_extent_start, mod_runtime_disc_sector_count,
                           mod_runtime_read_disc_extent,  mod_runtime_patch_disc_sector,
                           mod_runtime_cdda_track_count,  mod_runtime_cdda_track_start,
                           mod_runtime_read_cdda_sector,  mod_runtime_effective_disc_path};

// state() is shared by the whole process, so the fixture resets it before and after each test. The
// tests fill the committed plan by hand instead of loading packages.
class EffectiveDisc : public ::testing::Test {
 protected:
  EffectiveDisc() : dir_("effective_disc") {
    reset();
    RuntimeMods& s = state();
    s.initialized = true;
    s.committed.ok = true;
    s.committed.fingerprint = std::string(64, 'f');
    s.committed.plugins.push_back(ModResolution::Plugin{"test.plugin", "pkg", "feat"});
  }
  ~EffectiveDisc() override {
    reset();
    // Left installed, the table would keep feeding runtime state to image reads in later tests.
    disc_link_install_mod(nullptr);
  }
  static void reset() {
    RuntimeMods& s = state();
    clear_disc_extensions(s);
    clear_disc_request_provider();
    s.committed = ModResolution{};
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    s.measured_disc_path.clear();
    s.effective_disc.clear();
    s.initialized = false;
    s.activating = false;
    s.disc_patches_enabled = false;
    s.disc_overlay_disabled = false;
    // activate() aims this at an element of committed.plugins, which the assignment above has
    // destroyed, so it must be dropped too.
    s.hook_plugin = nullptr;
  }
  // A resource of the test plugin with these verified bytes.
  void resource(const std::string& id, std::vector<uint8_t> bytes) {
    ModResolution::Resource r;
    r.package = "pkg";
    r.feature = "feat";
    r.id = id;
    r.data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    state().committed.resources.push_back(r);
  }
  // Opens or closes the activation phase, outside which the append and replace services refuse
  // calls. The pointer is into a vector, so no plugin may be added while it is set.
  void activate(bool on) {
    RuntimeMods& s = state();
    s.activating = on;
    s.hook_plugin = on ? &s.committed.plugins.front() : nullptr;
  }
  // A sparse cooked image of `sectors` sectors mounted as the session's disc.
  fs::path blank_disc(uint32_t sectors) {
    const fs::path path = dir_.path() / "blank.iso";
    { std::ofstream(path, std::ios::binary); }
    // resize_file needs an existing file, hence the empty one made first. Growing it writes no
    // data: 200,000 sectors give a 409,600,000-byte image that reads as zeros.
    fs::resize_file(path, static_cast<uint64_t>(sectors) * 2048);
    state().measured_disc_path = path;
    return path;
  }
  // An ISO 9660 image made by genisoimage from the tree, mounted.
  fs::path iso_disc() {
    const fs::path tree = dir_.path() / "tree";
    // One byte more than a sector, so the file takes two sectors and its exact size differs from
    // its size on the disc.
    write_bytes(tree / "DIR" / "FILE.BIN", pattern(2049, 3));
    write_bytes(tree / "SYSTEM.CNF", pattern(100, 9));
    write_bytes(tree / "DIR" / "OTHER.DAT", pattern(5000, 11));
    const fs::path image = dir_.path() / "files.iso";
    // The quotes keep a path with spaces as one shell argument.
    const std::string command =
        "genisoimage -quiet -o '" + image.string() + "' '" + tree.string() + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    state().measured_disc_path = image;
    return image;
  }
  void user_write(uint64_t offset, std::vector<uint8_t> expected, std::vector<uint8_t> data) {
    ModResolution::Write w;
    w.target = ModPatchTarget::disc_user;
    w.address = offset;
    w.expected = std::move(expected);
    w.replacement = std::move(data);
    RuntimeMods& s = state();
    s.committed.writes.push_back(w);
    // The write is filed under the sector of its first byte, as an index into committed.writes, so
    // it must be pushed before size() - 1 is taken. Offset 9 * 2048 + 4 goes under sector 9.
    s.user_write_index[static_cast<uint32_t>(offset / 2048)].push_back(s.committed.writes.size() - 1);
  }

  test_files::TempDir dir_;
};

TEST_F(EffectiveDisc, WithoutChangesEveryAnswerIsTheStockDisc) {
  state().disc_patches_enabled = true;
  EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
  EXPECT_EQ(mod_runtime_disc_sector_count(1234), 1234u);
  EXPECT_EQ(mod_runtime_cdda_track_count(), 0);
  EXPECT_EQ(mod_runtime_cdda_track_start(0), 0u);
  uint8_t buffer[2352] = {};
  int source = -1;
  // A result of 0 means the runtime has nothing for that sector.
  EXPECT_EQ(mod_runtime_read_disc_extent(0, 1, buffer, sizeof buffer), 0);
  EXPECT_EQ(mod_runtime_read_cdda_sector(150, buffer, sizeof buffer, &source), 0);
  std::vector<uint8_t> sector = pattern(2048, 1), before = sector;
  // The second argument is 0 for the 2048 bytes of user data and 1 for a raw 2352-byte sector.
  mod_runtime_patch_disc_sector(20, 0, sector.data(), 2048);
  EXPECT_EQ(sector, before);
}

TEST_F(EffectiveDisc, ExtentsFollowTheImageAndReadThroughTheDrive) {
  const fs::path disc = blank_disc(200000);
  resource("ext", stored_sectors(30, 5));
  // Not zero, so the check below proves that a refused call clears the output.
  uint32_t start = 99;
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 10, &start), 0) << "outside activation";
  EXPECT_EQ(start, 0u);
  activate(true);
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 0, 10, &start), 1);
  EXPECT_EQ(start, 200000u);
  // The offset is in bytes, the length in sectors. The second extent follows the first directly,
  // at 200,000 + 10.
  ASSERT_EQ(psx_mod_append_disc_extent("ext", 10 * 2336, 10, &start), 1);
  EXPECT_EQ(start, 200010u);
  // 20 * 2336 + 1 plus ten sectors is 70,081 bytes, one more than the 30 stored sectors hold.
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 20 * 2336 + 1, 10, &start), 0) << "slice past the resource";
  EXPECT_EQ(psx_mod_append_disc_extent("missing", 0, 1, &start), 0);
  activate(false);

  // Nothing shows before program entry enables the disc patches.
  EXPECT_EQ(mod_runtime_disc_extent_start(), 0u);
  EXPECT_EQ(mod_runtime_disc_sector_count(200000), 200000u);
  mod_runtime_enable_disc_patches();
  EXPECT_EQ(mod_runtime_disc_extent_start(), 200000u);
  EXPECT_EQ(mod_runtime_disc_sector_count(200000), 200020u);

  disc_link_install_mod(&kLink);
  void* handle = iso_open(disc.string().c_str());
  ASSERT_NE(handle, nullptr);
  const int stock_tracks = 1;
  EXPECT_EQ(iso_sector_count(handle), 200020u);
  // Two extents add only one track: they lie back to back and form a single track 2 that starts
  // where the image ends.
  EXPECT_EQ(iso_track_count(handle), stock_tracks + 1);
  EXPECT_EQ(iso_track_start_lba(handle, 2), 200000u);
  uint8_t raw[2352];
  ASSERT_EQ(iso_read_raw_sector(handle, 200000, raw, sizeof raw), 1);
  // The resource holds no header, so it is made from the address: 200,000 + 150 = 200,150 frames,
  // at 75 per second 44:28:50 in BCD, followed by mode 2.
  const uint8_t header[4] = {0x44, 0x28, 0x50, 0x02};
  EXPECT_EQ(std::memcmp(raw + 12, header, 4), 0);
  EXPECT_EQ(raw[0], 0x00);
  EXPECT_EQ(raw[1], 0xFF);
  const std::vector<uint8_t> stored = stored_sectors(30, 5);
  EXPECT_EQ(std::memcmp(raw + 16, stored.data(), 2336), 0);
  uint8_t user[2048];
  ASSERT_EQ(iso_read_sector(handle, 200015, user, sizeof user), 1);
  // 200,015 is sector 5 of the second extent, whose slice begins at stored sector 10, hence 15.
  // The 8 skips the subheader.
  EXPECT_EQ(std::memcmp(user, stored.data() + 15 * 2336 + 8, 2048), 0);
  iso_close(handle);
}

TEST_F(EffectiveDisc, ExtentRefusals) {
  blank_disc(449000);
  resource("ext", stored_sectors(900, 1));
  std::vector<uint8_t> bad = stored_sectors(2, 1);
  bad[2336 + 6] = 0;  // the second sector's subheader copy differs
  resource("bad", bad);
  activate(true);
  uint32_t start = 0;
  // 449,000 + 851 + 150 > 450,000: the last sector would reach 100:00:00.
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 851, &start), 0);
  // 449,000 + 850 + 150 is exactly 450,000, so this is the longest extent that fits.
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 850, &start), 1);
  EXPECT_EQ(start, 449000u);
  // This makes room again; otherwise the calls below could be refused because the disc is full and
  // not for their own arguments.
  clear_disc_extensions(state());
  EXPECT_EQ(psx_mod_append_disc_extent("bad", 0, 2, &start), 0);
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 0, &start), 0);
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, nullptr), 0);
  EXPECT_TRUE(state().extents.empty());
  // Extents are placed after the image's last sector, so without an image there is no start
  // address to give.
  state().measured_disc_path.clear();
  EXPECT_EQ(psx_mod_append_disc_extent("ext", 0, 1, &start), 0) << "no session disc";
}

TEST_F(EffectiveDisc, AudioTracksAreAppendedAllOrNone) {
  resource("audio", pattern(3000 * 2352, 4));
  activate(true);
  ModCddaTrackSpec specs[3] = {{"audio", 0, 1000, 0}, {"audio", 1000 * 2352, 1000, 0}, {"audio", 2000 * 2352, 1000, 0}};
  uint32_t starts[3] = {}, lengths[3] = {};
  ASSERT_EQ(psx_mod_append_cdda_tracks(specs, 3, starts, lengths), 1);
  // Audio starts are absolute frames that include the 150-frame lead of 00:02:00, while extent
  // starts are logical sectors. No image is mounted in this test, and the append needs none.
  EXPECT_EQ(starts[0], 150u);
  EXPECT_EQ(starts[1], 1150u);
  EXPECT_EQ(starts[2], 2150u);
  EXPECT_EQ(lengths[2], 1000u);

  // A list whose second entry is bad changes nothing and zeroes the outputs.
  ModCddaTrackSpec broken[2] = {{"audio", 0, 10, 0}, {"audio", 0, 10, 3}};
  // The first entry is valid; the 3 in the second entry's last field gets the whole list refused.
  // The sevens show that the zeros come from the call.
  uint32_t s2[2] = {7, 7}, l2[2] = {7, 7};
  EXPECT_EQ(psx_mod_append_cdda_tracks(broken, 2, s2, l2), 0);
  EXPECT_EQ(state().cdda_tracks.size(), 3u);
  EXPECT_EQ(s2[0] | s2[1] | l2[0] | l2[1], 0u);
  // Starting one sector in, 3,000 sectors end one sector past the resource.
  ModCddaTrackSpec too_long = {"audio", 2352, 3000, 0};
  EXPECT_EQ(psx_mod_append_cdda_tracks(&too_long, 1, s2, l2), 0);
  activate(false);

  mod_runtime_enable_disc_patches();
  // The count is the last track number: data track 1 and audio tracks 2 to 4.
  EXPECT_EQ(mod_runtime_cdda_track_count(), 4);
  // Track 0 asks for the lead-out, 2,150 + 1,000. Tracks 1 and 5 give 0, since the first is not an
  // appended track and the other does not exist.
  EXPECT_EQ(mod_runtime_cdda_track_start(0), 3150u);
  EXPECT_EQ(mod_runtime_cdda_track_start(1), 0u);
  EXPECT_EQ(mod_runtime_cdda_track_start(3), 1150u);
  EXPECT_EQ(mod_runtime_cdda_track_start(5), 0u);
  uint8_t frame[2352];
  int source = 0;
  // Frame 1,151 less the 150-frame lead is 1,001, the second sector of the second audio track.
  ASSERT_EQ(mod_runtime_read_cdda_sector(1151, frame, sizeof frame, &source), 1);
  const std::vector<uint8_t> audio = pattern(3000 * 2352, 4);
  EXPECT_EQ(std::memcmp(frame, audio.data() + 1001 * 2352, 2352), 0);
  // The lead-out is already the first frame past the audio. The call after this one fails because
  // its buffer is one byte short.
  EXPECT_EQ(mod_runtime_read_cdda_sector(3150, frame, sizeof frame, &source), 0);
  EXPECT_EQ(mod_runtime_read_cdda_sector(1151, frame, 2351, &source), 0);
}

TEST_F(EffectiveDisc, AGuardFailureSwitchesEveryPatchOffOnce) {
  user_write(5 * 2048 + 10, {0xAA, 0xBB}, {0x01, 0x02});
  user_write(9 * 2048 + 4, {0x11}, {0x22});
  mod_runtime_enable_disc_patches();
  std::vector<uint8_t> sector(2048, 0);
  sector[10] = 0xAA;
  sector[11] = 0xBB;
  mod_runtime_patch_disc_sector(5, 0, sector.data(), 2048);
  EXPECT_EQ(sector[10], 0x01);
  EXPECT_EQ(sector[11], 0x02);

  // Two identical calls follow, and the exact comparison below allows one message only. Its 9+4 is
  // the sector and the byte offset within it.
  testing::internal::CaptureStderr();
  std::vector<uint8_t> wrong(2048, 0);
  mod_runtime_patch_disc_sector(9, 0, wrong.data(), 2048);
  mod_runtime_patch_disc_sector(9, 0, wrong.data(), 2048);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "kestralon: disc mod plan " + std::string(64, 'f') +
                     " rejected at LBA 9+4 (expected-byte guard failed; disc overlay disabled)\n");
  EXPECT_EQ(wrong, std::vector<uint8_t>(2048, 0));
  // The sector patched before is now delivered unpatched.
  std::vector<uint8_t> again(2048, 0);
  again[10] = 0xAA;
  again[11] = 0xBB;
  // This sector satisfies its own guard, as it did above; it stays stock because one failed guard
  // turns the whole plan off.
  const std::vector<uint8_t> stock = again;
  mod_runtime_patch_disc_sector(5, 0, again.data(), 2048);
  EXPECT_EQ(again, stock);
}

TEST_F(EffectiveDisc, RawForm1ReadsGetRawThenUserPatchesForm2OnlyRaw) {
  ModResolution::Write raw;
  raw.target = ModPatchTarget::disc_raw;
  // Byte 2100 of a raw sector lies behind the Form 1 user data, which spans 24 to 2071, so this
  // write and the user write below cannot overlap.
  raw.address = 3 * 2352 + 2100;
  raw.expected = {0};
  raw.replacement = {0x77};
  state().committed.writes.push_back(raw);
  // Index 0 is right only while this is the first write in the plan.
  state().raw_write_index[3].push_back(0);
  user_write(3 * 2048 + 0, {0}, {0x55});
  mod_runtime_enable_disc_patches();
  for (const bool form2 : {false, true}) {
    std::vector<uint8_t> sector(2352, 0);
    sector[15] = 2;
    sector[18] = sector[22] = form2 ? 0x20 : 0x08;
    mod_runtime_patch_disc_sector(3, 1, sector.data(), 2352);
    EXPECT_EQ(sector[2100], 0x77) << form2;
    // User byte 0 is raw byte 24, after 12 sync, 4 header and 8 subheader bytes. A Form 2 sector
    // has no 2048-byte user area, so the user write is not applied to it.
    EXPECT_EQ(sector[24], form2 ? 0x00 : 0x55) << form2;
  }
}

TEST_F(EffectiveDisc, FilesAreFoundByPathOnAGenisoimageDisc) {
  iso_disc();
  uint64_t size = 0;
  // A null buffer with capacity 0 asks for the size only.
  ASSERT_EQ(psx_mod_read_disc_file("DIR/FILE.BIN", nullptr, 0, &size), 1);
  EXPECT_EQ(size, 2049u);
  std::vector<uint8_t> buffer(2049);
  ASSERT_EQ(psx_mod_read_disc_file("DIR/FILE.BIN", buffer.data(), buffer.size(), &size), 1);
  EXPECT_EQ(buffer, pattern(2049, 3));
  std::vector<uint8_t> short_buffer(2048, 0xEE);
  EXPECT_EQ(psx_mod_read_disc_file("DIR/FILE.BIN", short_buffer.data(), short_buffer.size(), &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(short_buffer, std::vector<uint8_t>(2048, 0xEE)) << "nothing copied";

  struct Case {
    const char* path;
    bool found;
  };
  // Letter case, backslashes and extra separators are tolerated. Version suffixes, "." and ".."
  // are not resolved, and a directory does not count as a file.
  const Case cases[] = {{"dir/file.bin", true},  {"\\DIR\\FILE.BIN", true}, {"DIR//FILE.BIN", true},
                        {"FILE.BIN;1", false},   {"DIR/FILE.BIN;1", false}, {"DIR/./FILE.BIN", false},
                        {"DIR/../SYSTEM.CNF", false}, {"DIR", false},      {"NOPE/FILE.BIN", false},
                        {"SYSTEM.CNF", true}};
  for (const Case& c : cases) {
    uint32_t start = 0, bytes = 0;
    EXPECT_EQ(psx_mod_disc_file_extent(c.path, &start, &bytes), c.found ? 1 : 0) << c.path;
  }

  std::vector<uint8_t> sectors;
  uint32_t start = 0, exact = 0;
  std::string error;
  // Whole sectors come back, so 2,049 bytes become 4,096, with the true size in exact. A limit of
  // 0 means no limit, while 2,048 below refuses the same file.
  ASSERT_TRUE(mod_runtime_read_disc_file_sectors("DIR/FILE.BIN", 0, sectors, &start, &exact, &error)) << error;
  EXPECT_EQ(sectors.size(), 4096u);
  EXPECT_EQ(exact, 2049u);
  EXPECT_TRUE(std::equal(sectors.begin(), sectors.begin() + 2049, pattern(2049, 3).begin()));
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DIR/FILE.BIN", 2048, sectors, &start, &exact, &error));
  EXPECT_EQ(error, "DIR/FILE.BIN: unsupported size 2049");
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DIR/MISSING", 0, sectors, &start, &exact, &error));
  EXPECT_EQ(error, "DIR/MISSING: not found on the disc");
  state().measured_disc_path.clear();
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DIR/FILE.BIN", 0, sectors, &start, &exact, &error));
  EXPECT_EQ(error, "DIR/FILE.BIN: no disc mounted");
}

TEST_F(EffectiveDisc, AFileClaimingMoreThanTheDiscHoldsIsNotRead) {
  const fs::path disc = iso_disc();
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(disc.string()));
  uint32_t start = 0, size = 0;
  bool directory = true;
  uint64_t record = 0;
  ASSERT_TRUE(find_effective_file(reader, "DIR/FILE.BIN", &start, &size, &directory, &record));
  EXPECT_FALSE(directory);
  // Taken before the image is edited through another stream, and needed later for the expected
  // error.
  const uint32_t sectors = reader.GetSectorCount();
  reader.Close();
  {
    // The record's size, both byte orders: 700,000,000 bytes.
    std::fstream f(disc, std::ios::in | std::ios::out | std::ios::binary);
    const uint32_t claim = 700000000u;
    uint8_t both[8];
    // The size is stored little-endian and then big-endian, so the second half mirrors the first:
    // 00 27 B9 29 29 B9 27 00.
    for (int b = 0; b < 4; ++b) both[b] = both[7 - b] = static_cast<uint8_t>(claim >> (8 * b));
    // record is the byte offset of the file's directory record in the image; the size field starts
    // at its byte 10.
    f.seekp(static_cast<std::streamoff>(record + 10));
    f.write(reinterpret_cast<const char*>(both), 8);
  }
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DIR/FILE.BIN", 0, out, &start, &size, &error));
  // Sectors are numbered from 0, so the count itself is the first address past the end, and
  // reading stops there.
  EXPECT_EQ(error, "DIR/FILE.BIN: unreadable sector " + std::to_string(sectors));
  EXPECT_TRUE(out.empty());
}

TEST_F(EffectiveDisc, AReadSessionKeepsOneReader) {
  const fs::path disc = iso_disc();
  PS1::ISOReader fallback;
  // Used through its lifetime alone: while it exists, mod_disc_read_reader hands out the reader it
  // keeps open and leaves fallback unused.
  ModDiscReadSession session;
  PS1::ISOReader* first = mod_disc_read_reader(disc.string(), fallback);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, &fallback);
  EXPECT_EQ(mod_disc_read_reader(disc.string(), fallback), first);
  EXPECT_EQ(mod_disc_read_reader((dir_.path() / "none.iso").string(), fallback), nullptr);
}

TEST_F(EffectiveDisc, AReplacedFileIsFoundAtItsNewPlace) {
  const fs::path disc = iso_disc();
  // 3,000 bytes fill two sectors, which is why the second replacement starts at start + 2.
  const std::vector<uint8_t> first = pattern(3000, 40), second = pattern(5000, 80);
  uint32_t start = 0;
  EXPECT_EQ(psx_mod_replace_disc_file("DIR/FILE.BIN", first.data(), first.size(), &start), 0) << "outside activation";
  activate(true);
  ASSERT_EQ(psx_mod_replace_disc_file("DIR/FILE.BIN", first.data(), first.size(), &start), 1);
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open(disc.string()));
  EXPECT_EQ(start, reader.GetSectorCount());
  uint32_t second_start = 0;
  ASSERT_EQ(psx_mod_replace_disc_file("dir/file.bin", second.data(), second.size(), &second_start), 1);
  EXPECT_EQ(second_start, start + 2);
  uint32_t refused = 9;
  EXPECT_EQ(psx_mod_replace_disc_file("DIR/NOPE", second.data(), second.size(), &refused), 0);
  EXPECT_EQ(refused, 0u);
  activate(false);
  // Both extents keep their sectors, but the file has a single replaced range, which now leads to
  // the newer content.
  EXPECT_EQ(state().extents.size(), 2u);
  EXPECT_EQ(state().replaced_ranges.size(), 1u);

  uint64_t size = 0;
  std::vector<uint8_t> buffer(8192);
  // Disc patches are still off here: the file service sees the replacement before the drive does.
  ASSERT_EQ(psx_mod_read_disc_file("DIR/FILE.BIN", buffer.data(), buffer.size(), &size), 1);
  ASSERT_EQ(size, second.size());
  EXPECT_TRUE(std::equal(second.begin(), second.end(), buffer.begin()));

  // The drive sees the same once disc patches are on.
  mod_runtime_enable_disc_patches();
  disc_link_install_mod(&kLink);
  void* handle = iso_open(disc.string().c_str());
  ASSERT_NE(handle, nullptr);
  uint8_t user[2048];
  // The second sector of the new content is bytes 2,048 to 4,095 of 5,000, so no padding is
  // compared.
  ASSERT_EQ(iso_read_sector(handle, second_start + 1, user, sizeof user), 1);
  EXPECT_EQ(std::memcmp(user, second.data() + 2048, 2048), 0);
  iso_close(handle);
}

TEST_F(EffectiveDisc, DiscRequestsNeedAProviderFromActivation) {
  static int calls = 0;
  // The unary plus turns the lambda into a plain function pointer, which can be compared with the
  // stored one. That allows no captures, so calls is static.
  const auto provider = +[](int* requested) {
    ++calls;
    *requested = 1;
    return 2;
  };
  psx_mod_set_disc_request_provider(provider);
  int requested = 5;
  EXPECT_EQ(mod_runtime_disc_request(&requested), 0);
  EXPECT_EQ(requested, 0);
  activate(true);
  psx_mod_set_disc_request_provider(provider);
  activate(false);
  EXPECT_EQ(state().disc_request_provider, provider);
  // The game has not started (no host link says so): nothing is forwarded.
  EXPECT_EQ(mod_runtime_disc_request(&requested), 0);
  EXPECT_EQ(calls, 0);
  // Removing a provider works outside activation, unlike setting one.
  psx_mod_set_disc_request_provider(nullptr);
  EXPECT_EQ(state().disc_request_provider, nullptr);
}

}  // namespace

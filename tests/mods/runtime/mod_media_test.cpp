// Verified mod media: donors normalised to their canonical stream and checked
// against the declared size and SHA-256, and files read out of a Mode-2
// stream by ISO 9660 path.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/psx_sha256.h"
#include "mods/runtime/mod_media.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {

// Builds a tiny PlayStation disc in memory and drives the media loader and the Mode-2 file lookup
// against it. volume() makes the 2,048-byte user data, raw_image() wraps each sector in a
// 2,352-byte frame, and mode2_stream() cuts that back to the 2,336 bytes per sector the psx-mode2
// format is compared with. The fixture writes the same disc as BIN/CUE and as a cooked ISO, so one
// expected stream and hash serves several sources. The last test repeats the check on the demo
// disc, taking the length of its data track from the cue sheet.
constexpr uint32_t kSectors = 22;

// Lower-case hex digest, the form the loader accepts as a declared hash. Each snprintf writes two
// digits and a NUL that the next pass overwrites; the last NUL lands in hex[64], hence 65 bytes.
std::string sha_hex(const std::vector<uint8_t>& b) {
  uint8_t d[32];
  psx_sha256_compute(b.data(), b.size(), d);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// ISO 9660 stores numbers in both byte orders: little-endian in p[0..3], big-endian in p[4..7].
// 2049 (0x801) becomes 01 08 00 00 00 00 08 01.
void both32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
    p[7 - i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

// One directory record at `at`; returns its length.
int record(uint8_t* at, const std::string& name, uint32_t extent, uint32_t length, bool dir) {
  // A record has 33 fixed bytes plus the name, and a pad byte when the name length is even, so
  // that every record has an even length. "FILE.BIN;1" (10 characters) gives 33 + 10 + 1 = 44;
  // "DIR" gives 36 without a pad. The pad and the fields not set here keep the zeros of the
  // caller's buffer.
  const int len = 33 + static_cast<int>(name.size()) + (name.size() % 2 == 0 ? 1 : 0);
  at[0] = static_cast<uint8_t>(len);
  both32(at + 2, extent);
  both32(at + 10, length);
  // Bit 1 of the flags byte marks a directory; a plain file has 0.
  at[25] = dir ? 2 : 0;
  at[32] = static_cast<uint8_t>(name.size());
  std::memcpy(at + 33, name.data(), name.size());
  return len;
}

// The user data of each sector: a volume at 16, the root at 18 (FILE.BIN at
// 19, 2,049 bytes; DIR at 21), DIR holding INNER.BIN (the same extent).
std::vector<std::vector<uint8_t>> volume() {
  std::vector<std::vector<uint8_t>> user(kSectors, std::vector<uint8_t>(2048, 0));
  uint8_t* pvd = user[16].data();
  pvd[0] = 1;
  std::memcpy(pvd + 1, "CD001", 5);
  pvd[6] = 1;
  both32(pvd + 80, kSectors);
  // The logical block size as a 16-bit number in both orders: 00 08 and 08 00 are each 2048.
  pvd[128] = 0, pvd[129] = 8, pvd[130] = 8, pvd[131] = 0;
  // The root's own record sits inside the volume descriptor, and a lookup starts from it. Its name
  // is the single byte 0, which needs the (count, char) constructor: a string built from the
  // literal "\0" would be empty.
  record(pvd + 156, std::string(1, '\0'), 18, 2048, true);
  // The root begins with entries for itself (name byte 0) and its parent (name byte 1), both
  // pointing at sector 18. `at` adds up the record lengths: 34, 68, then 112 after FILE.BIN. The
  // zero byte after the last record ends the list.
  int at = record(user[18].data(), std::string(1, '\0'), 18, 2048, true);
  at += record(user[18].data() + at, std::string(1, '\1'), 18, 2048, true);
  at += record(user[18].data() + at, "FILE.BIN;1", 19, 2049, false);
  record(user[18].data() + at, "DIR", 21, 2048, true);
  record(user[21].data(), "INNER.BIN;1", 19, 2049, false);
  // The first 2,048 bytes follow i * 7 modulo 256, so byte 7 is 49. Byte 2,048 is the 0xEE in
  // sector 20, which makes a reader cross a sector boundary for the last byte.
  for (int i = 0; i < 2048; ++i) user[19][i] = static_cast<uint8_t>(i * 7);
  user[20][0] = 0xEE;
  return user;
}

// Sector layout: 12 sync bytes, 4 header bytes, 8 subheader bytes, 2,048 user bytes, then 280
// bytes that stay zero here instead of carrying checksums.
std::vector<uint8_t> raw_image() {
  std::vector<uint8_t> out;
  const auto user = volume();
  for (uint32_t lba = 0; lba < kSectors; ++lba) {
    uint8_t s[2352] = {};
    std::memset(s + 1, 0xFF, 10);
    // Disc addresses start two seconds (150 frames) before sector 0. At 75 frames a second and
    // 4,500 a minute, sector 21 is frame 171, or 00:02:21, stored in BCD as 00 02 21.
    const uint32_t a = lba + 150;
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | v % 10); };
    s[12] = bcd(a / 4500), s[13] = bcd(a / 75 % 60), s[14] = bcd(a % 75);
    s[15] = 2;
    // The 4-byte subheader is stored twice, at 16 and at 20, so its submode byte appears at both
    // 18 and 22.
    s[18] = s[22] = 0x08;  // Form 1 data
    std::memcpy(s + 24, user[lba].data(), 2048);
    out.insert(out.end(), s, s + 2352);
  }
  return out;
}

// Drops the 16 sync and header bytes of each sector and keeps the subheader, user data and tail.
// The 22 sectors shrink from 51,744 to 51,392 bytes. The input has to be a whole number of
// 2,352-byte sectors, or the last insert would read past its end.
std::vector<uint8_t> mode2_stream(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out;
  for (std::size_t at = 0; at < raw.size(); at += 2352) out.insert(out.end(), raw.begin() + at + 16, raw.begin() + at + 2352);
  return out;
}

class Media : public ::testing::Test {
 protected:
  // dir_ is declared before the other members, so the directory exists when the body writes into
  // it. The cue sheet names d.bin without a path, so both files have to lie side by side.
  Media() : dir_("media") {
    raw_ = raw_image();
    test_files::write_file(dir_.path() / "d.bin", std::string(raw_.begin(), raw_.end()));
    test_files::write_file(dir_.path() / "d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    std::string cooked;
    for (const auto& u : volume()) cooked.append(u.begin(), u.end());
    test_files::write_file(dir_.path() / "d.iso", cooked);
  }
  // Returns an empty string on success and the loader's error otherwise, so a test can compare one
  // value. out_ is kept between calls: the check that it is set exactly when the load succeeded
  // also proves that a refused load clears the result of an earlier one.
  std::string load(const fs::path& p, const std::string& format, uint64_t size, const std::string& sha) {
    std::string error;
    const bool ok = load_mod_media(p, format, size, sha, out_, &error);
    EXPECT_EQ(ok, out_ != nullptr);
    return ok ? std::string() : error;
  }
  test_files::TempDir dir_;
  std::vector<uint8_t> raw_;
  std::shared_ptr<const std::vector<uint8_t>> out_;
};

TEST_F(Media, Mode2DonorNeedsRawSectors) {
  const std::vector<uint8_t> stream = mode2_stream(raw_);
  const std::string sha = sha_hex(stream);
  EXPECT_EQ(load(dir_.path() / "d.cue", "psx-mode2", stream.size(), sha), "");
  ASSERT_TRUE(out_);
  EXPECT_EQ(*out_, stream);
  EXPECT_EQ(load(dir_.path() / "d.iso", "psx-mode2", stream.size(), sha),
            "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
  // One sector (2,336 bytes) short, with the hash still that of the whole stream: the declared
  // size is compared in its own right.
  EXPECT_EQ(load(dir_.path() / "d.cue", "psx-mode2", stream.size() - 2336, sha),
            "Mode-2 donor data-track size does not match");
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  // The file does not exist, yet the complaint is about the arguments: size and hash text are
  // validated before the path is opened. An upper-case digest counts as invalid.
  EXPECT_EQ(load(dir_.path() / "missing.cue", "psx-mode2", stream.size(), upper), "invalid donor size or SHA-256");
  EXPECT_EQ(load(dir_.path() / "d.cue", "psx-mode2", 0, sha), "invalid donor size or SHA-256");
  // A well-formed digest and the right size, so the load gets as far as comparing hashes.
  EXPECT_EQ(load(dir_.path() / "d.cue", "psx-mode2", stream.size(), std::string(64, '0')),
            "donor SHA-256 does not match");

  // psx-disc is the user data alone, 22 * 2048 = 45,056 bytes. Both the raw and the cooked source
  // can supply it, and they have to give the same bytes.
  std::vector<uint8_t> user;
  for (const auto& u : volume()) user.insert(user.end(), u.begin(), u.end());
  EXPECT_EQ(load(dir_.path() / "d.cue", "psx-disc", user.size(), sha_hex(user)), "");
  EXPECT_EQ(load(dir_.path() / "d.iso", "psx-disc", user.size(), sha_hex(user)), "");
  // Size 4 and the digest are valid in form, so the format name is what gets refused.
  EXPECT_EQ(load(dir_.path() / "d.iso", "tape", 4, sha), "unsupported donor media format");
}

TEST_F(Media, FilesAndRomByteOrders) {
  std::vector<uint8_t> rom(256);
  // Neighbouring bytes differ under this pattern, so a wrong swap shows up anywhere in the ROM,
  // not just in the header.
  for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<uint8_t>(i * 13 + 1);
  // The first four bytes identify the byte order of an N64 ROM. Big-endian starts 80 37 12 40;
  // swapping pairs gives 37 80 40 12 and reversing each word gives 40 12 37 80.
  rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
  const std::string sha = sha_hex(rom);
  std::vector<uint8_t> swapped = rom, reversed = rom;
  for (std::size_t i = 0; i < rom.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  for (std::size_t i = 0; i < rom.size(); i += 4) std::reverse(reversed.begin() + i, reversed.begin() + i + 4);
  // The three layouts share one declared hash, that of the big-endian ROM, because n64-rom
  // reorders the bytes before hashing.
  for (const auto& [name, bytes] : {std::pair{"z64", rom}, std::pair{"v64", swapped}, std::pair{"n64", reversed}}) {
    test_files::write_file(dir_.path() / name, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(load(dir_.path() / name, "n64-rom", rom.size(), sha), "") << name;
    ASSERT_TRUE(out_);
    EXPECT_EQ(*out_, rom) << name;
  }
  // The plain file format hashes the bytes as they are stored: the big-endian copy matches, the
  // swapped one of the same length does not.
  EXPECT_EQ(load(dir_.path() / "z64", "file", rom.size(), sha), "");
  EXPECT_EQ(load(dir_.path() / "v64", "file", rom.size(), sha), "donor SHA-256 does not match");
  EXPECT_EQ(load(dir_.path() / "z64", "file", rom.size() + 1, sha), "donor file size does not match");
  test_files::write_file(dir_.path() / "odd", std::string(66, 'x'));
  // 66 is even but not a multiple of 4, so it cannot be split into words. These bytes have no
  // known byte order either, so the size is checked first.
  EXPECT_EQ(load(dir_.path() / "odd", "n64-rom", 66, sha), "invalid N64 ROM size");
  test_files::write_file(dir_.path() / "junk", std::string(64, 'x'));
  EXPECT_EQ(load(dir_.path() / "junk", "n64-rom", 64, sha), "unrecognized N64 ROM byte order");
  // Only a non-empty error is required for a missing file; its wording is not fixed.
  EXPECT_NE(load(dir_.path() / "none", "file", 64, sha), "");
}

TEST_F(Media, Mode2FileLookup) {
  const std::vector<uint8_t> stream = mode2_stream(raw_);
  // The view points into `stream` and owns nothing, so the stream has to outlive it.
  const ModMode2Disc disc{stream.data(), stream.size()};
  // The 9s are markers: after the failed lookup below `start` must be 0, which shows that a miss
  // overwrites it.
  uint64_t start = 9, size = 9;
  EXPECT_FALSE(disc.find("FILE.BIN;1", &start, &size)) << "the request keeps its version suffix";
  EXPECT_EQ(start, 0u);
  ASSERT_TRUE(disc.find("FILE.BIN", &start, &size));
  EXPECT_EQ(start, 19u);
  EXPECT_EQ(size, 2049u);
  // Lookup ignores case, accepts a leading slash and takes either slash as separator. The stored
  // names end in ";1", which the request leaves out.
  EXPECT_TRUE(disc.find("/file.bin", &start, &size));
  EXPECT_TRUE(disc.find("dir\\inner.bin", &start, &size));
  // A directory is not a file, a file cannot be walked into, and ".." is not resolved.
  for (const char* bad : {"DIR", "FILE.BIN/X", "../FILE.BIN", "NOPE", ""}) EXPECT_FALSE(disc.find(bad, &start, &size)) << bad;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(disc.read("FILE.BIN", bytes));
  ASSERT_EQ(bytes.size(), 2049u);
  // 7 * 7 from the pattern. The next check reads the first byte of sector 20, at 20 * 2336 + 8 in
  // the stream, so read() has to step over the end of sector 19 and the subheader of sector 20.
  EXPECT_EQ(bytes[7], static_cast<uint8_t>(49));
  EXPECT_EQ(bytes[2048], 0xEE);
  // Sixteen sectors cover 0 to 15, so the view ends just before the volume descriptor in sector
  // 16. The lookup has to fail within the given size although the memory behind it holds a valid
  // disc.
  const ModMode2Disc short_view{stream.data(), 16 * 2336};
  EXPECT_FALSE(short_view.find("FILE.BIN", &start, &size));
}

}  // namespace

namespace {

// The demo disc as a Mode-2 donor: its raw BIN/CUE and its CHD verify, a
// cooked .iso of the same data track is refused.
TEST(MediaDemo, DemoDiscIsAMode2Donor) {
  const fs::path demo = fs::path(KESTRALON_DEMO_DIR);
  const std::string bin = test_files::read_file(demo / "demo.bin");
  // The data track ends where track 2's pregap starts (its INDEX 00 in the
  // cue sheet), which moves with the size of the demo's program.
  const std::string cue = test_files::read_file(demo / "demo.cue");
  // If "TRACK 02" is missing, the inner find returns npos, the outer search starting there also
  // finds nothing, and the assertion below stops the test before substr uses the position.
  const size_t at = cue.find("INDEX 00 ", cue.find("TRACK 02"));
  ASSERT_NE(at, std::string::npos) << cue;
  // "INDEX 00 " is 9 characters long, so minutes, seconds and frames start at 9, 12 and 15.
  // 00:10:30 would be (0 * 60 + 10) * 75 + 30 = 780 sectors.
  const uint32_t track = (static_cast<uint32_t>(std::stoul(cue.substr(at + 9, 2))) * 60 +
                          static_cast<uint32_t>(std::stoul(cue.substr(at + 12, 2)))) * 75 +
                         static_cast<uint32_t>(std::stoul(cue.substr(at + 15, 2)));
  // At least, not exactly: the BIN goes on with track 2 after the data track. The check also keeps
  // the loop below inside the buffer.
  ASSERT_GE(bin.size(), track * 2352u);
  std::vector<uint8_t> stream;
  std::string cooked;
  for (uint32_t lba = 0; lba < track; ++lba) {
    // The same cut as mode2_stream(), but for the data track only, while `cooked` takes just the
    // 2,048 user bytes from offset 24.
    stream.insert(stream.end(), bin.begin() + lba * 2352 + 16, bin.begin() + (lba + 1) * 2352);
    cooked.append(bin, lba * 2352 + 24, 2048);
  }
  const std::string sha = sha_hex(stream);
  std::shared_ptr<const std::vector<uint8_t>> out;
  std::string error;
  EXPECT_TRUE(load_mod_media(demo / "demo.cue", "psx-mode2", stream.size(), sha, out, &error)) << error;
  // The CHD has to unpack to the very stream computed from the BIN, since size and hash are the
  // same as for the cue sheet.
  EXPECT_TRUE(load_mod_media(demo / "demo.chd", "psx-mode2", stream.size(), sha, out, &error)) << error;
  test_files::TempDir dir("media-demo");
  test_files::write_file(dir.path() / "demo.iso", cooked);
  EXPECT_FALSE(load_mod_media(dir.path() / "demo.iso", "psx-mode2", stream.size(), sha, out, &error));
  EXPECT_EQ(error, "donor requires raw Mode-2 sectors (BIN/CUE or raw ISO); cooked ISO loses XA media");
  const ModMode2Disc disc{stream.data(), stream.size()};
  std::vector<uint8_t> cnf;
  // Lower-case request against a real directory tree; the text has to hold the BOOT entry of a
  // PlayStation start-up file.
  EXPECT_TRUE(disc.read("system.cnf", cnf));
  EXPECT_NE(std::string(cnf.begin(), cnf.end()).find("BOOT"), std::string::npos);
}

}  // namespace

// CHD images: chdman's files read sector for sector like the cue/bin they were
// made from, through every codec; the track metadata and the files refused.
#include <gtest/gtest.h>

#include <algorithm>

#include "disc/chd.h"
#include "disc/iso_reader.h"
#include "disc_test_util.h"

using namespace disc_test;
using PS1::ISOReader;

namespace {

std::string fx(const std::string& name) { return (kFixture / name).string(); }

// Every raw sector of `path` equals the one of `reference`, and the images
// have the same tracks.
void expect_same_raw_sectors(const std::string& path, const std::string& reference) {
  ISOReader a, b;
  ASSERT_TRUE(a.Open(path)) << path << ": " << a.OpenError();
  ASSERT_TRUE(b.Open(reference)) << reference;
  ASSERT_EQ(a.GetSectorCount(), b.GetSectorCount()) << path;
  ASSERT_EQ(a.TrackCount(), b.TrackCount()) << path;
  for (int n = 1; n <= a.TrackCount(); ++n) {
    EXPECT_EQ(a.TrackStartLBA(n), b.TrackStartLBA(n)) << path << " track " << n;
    EXPECT_EQ(a.TrackPregapLBA(n), b.TrackPregapLBA(n)) << path << " track " << n;
    EXPECT_EQ(a.TrackIsAudio(n), b.TrackIsAudio(n)) << path << " track " << n;
  }
  uint8_t x[2352], y[2352];
  for (uint32_t lba = 0; lba < a.GetSectorCount(); ++lba) {
    ASSERT_TRUE(a.ReadRawSector(lba, x)) << path << " lba " << lba;
    ASSERT_TRUE(b.ReadRawSector(lba, y)) << reference << " lba " << lba;
    ASSERT_EQ(0, std::memcmp(x, y, 2352)) << path << " lba " << lba;
    ASSERT_TRUE(a.ReadSector(lba, x)) << path << " lba " << lba;
    ASSERT_TRUE(b.ReadSector(lba, y)) << reference << " lba " << lba;
    ASSERT_EQ(0, std::memcmp(x, y, 2048)) << path << " lba " << lba;
  }
  EXPECT_FALSE(a.ReadRawSector(a.GetSectorCount(), x));
}

TEST(ChdImages, EveryCodecReadsLikeTheCueBin) {
  for (const char* name : {"tracks.chd", "tracks_cdlz.chd", "tracks_cdzl.chd", "tracks_cdfl.chd", "tracks_none.chd",
                           "tracks_cdzs.chd"}) {
    SCOPED_TRACE(name);
    expect_same_raw_sectors(fx(name), fx("tracks.cue"));
  }
  expect_same_raw_sectors(fx("disc.chd"), fx("disc.cue"));
}

TEST(ChdImages, TrackLayoutFromMetadata) {
  // Track 2's INDEX 00 frames are stored (PGTYPE VAUDIO); track 3's sheet-only
  // PREGAP is not (PGTYPE MODE1) and reads as 150 zero sectors.
  const uint32_t data = fixture_number("data_sectors");
  ISOReader r;
  ASSERT_TRUE(r.Open(fx("tracks.chd")));
  EXPECT_EQ(r.TrackPregapLBA(2), data);
  EXPECT_EQ(r.TrackStartLBA(2), data + 150);
  EXPECT_EQ(r.TrackPregapLBA(3), fixture_number("track3_index01_in_file"));
  EXPECT_EQ(r.TrackStartLBA(3), fixture_number("track3_index01_in_file") + 150);
  uint8_t s[2352];
  ASSERT_TRUE(r.ReadRawSector(r.TrackPregapLBA(3) + 10, s));
  EXPECT_EQ(Bytes(s, s + 2352), Bytes(2352, 0));
  // Audio comes out little-endian, as in the BIN file.
  const Bytes bin = read_bytes(kFixture / "tracks.bin");
  ASSERT_TRUE(r.ReadRawSector(r.TrackStartLBA(2) + 5, s));
  EXPECT_EQ(0, std::memcmp(s, bin.data() + size_t{r.TrackStartLBA(2) + 5} * 2352, 2352));
}

TEST(ChdImages, Mode1FramesComeBackWithTheirParity) {
  // chdman keeps Mode 1 and Mode 2 Form 1 frames without sync and parity; the
  // reader regenerates both, byte for byte.
  for (const char* name : {"mode1.chd", "mode1_cdzs.chd"}) {
    SCOPED_TRACE(name);
    expect_same_raw_sectors(fx(name), fx("mode1.cue"));
    ChdFile* f = nullptr;
    ASSERT_EQ(chd_open(fx(name).c_str(), kChdOpenRead, nullptr, &f), kChdNone);
    const ChdHeader* h = chd_get_header(f);
    std::vector<uint8_t> hunk(h->hunk_bytes);
    for (uint32_t i = 0; i < h->hunk_count; ++i) ASSERT_EQ(chd_read(f, i, hunk.data()), kChdNone);
    EXPECT_EQ(chd_ecc_restored_frames(f), fixture_number("data_sectors"));
    chd_close(f);
  }
}

TEST(ChdImages, CookedTrackTypes) {
  // MODE1 and MODE2_FORM1 keep 2,048-byte sectors at the start of the frame,
  // MODE2 2,336-byte ones (subheader first); none has a raw sector to give.
  const Bytes iso = read_bytes(kFixture / "disc.iso");
  for (const char* name : {"iso_mode1.chd", "iso_form1.chd", "m2336.chd"}) {
    SCOPED_TRACE(name);
    ISOReader r;
    ASSERT_TRUE(r.Open(fx(name))) << r.OpenError();
    ASSERT_EQ(size_t{r.GetSectorCount()} * 2048, iso.size());
    uint8_t s[2352];
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
      ASSERT_TRUE(r.ReadSector(lba, s));
      ASSERT_EQ(0, std::memcmp(s, iso.data() + size_t{lba} * 2048, 2048)) << lba;
      ASSERT_FALSE(r.ReadRawSector(lba, s)) << lba;
    }
    EXPECT_EQ(r.GetVolumeID(), "KESTRALONDEMO");
  }
}

TEST(ChdImages, MetadataLookups) {
  ChdFile* f = nullptr;
  ASSERT_EQ(chd_open(fx("tracks.chd").c_str(), kChdOpenRead, nullptr, &f), kChdNone);
  char text[256] = {};
  uint32_t len = 0, tag = 0;
  uint8_t flags = 0;
  ASSERT_EQ(chd_get_metadata(f, chd_tag("CHT2"), 1, text, 255, &len, &tag, &flags), kChdNone);
  EXPECT_EQ(std::string(text).substr(0, 19), "TRACK:2 TYPE:AUDIO ");
  EXPECT_EQ(len, std::strlen(text) + 1);
  EXPECT_EQ(tag, chd_tag("CHT2"));
  EXPECT_EQ(chd_get_metadata(f, chd_tag("CHT2"), 3, text, 255, nullptr, nullptr, nullptr), kChdMetadataNotFound);
  EXPECT_EQ(chd_get_metadata(f, chd_tag("CHTR"), 0, text, 255, nullptr, nullptr, nullptr), kChdMetadataNotFound);
  std::vector<uint8_t> hunk(chd_get_header(f)->hunk_bytes);
  EXPECT_EQ(chd_read(f, chd_get_header(f)->hunk_count, hunk.data()), kChdHunkOutOfRange);
  chd_close(f);
  EXPECT_EQ(chd_open(fx("tracks.chd").c_str(), 2, nullptr, &f), kChdInvalidParameter);
  EXPECT_EQ(f, nullptr);
}

// Damage to a compressed file: a map byte fails the map's CRC at open; a
// hunk byte fails that hunk's read, which is tried again afterwards, while
// the other hunks still read.
TEST(ChdImages, DamagedFiles) {
  TempDir dir("chd");
  const Bytes good = read_bytes(kFixture / "tracks_cdzl.chd");
  uint64_t map_offset = 0, meta_offset = 0;
  for (int i = 0; i < 8; ++i) map_offset = (map_offset << 8) | good[40 + i];
  for (int i = 0; i < 8; ++i) meta_offset = (meta_offset << 8) | good[48 + i];

  Bytes map_flip = good;
  map_flip[map_offset + 16 + 40] ^= 0x10;
  write_bytes(dir / "map.chd", map_flip);
  ISOReader r;
  EXPECT_FALSE(r.Open((dir / "map.chd").string()));
  EXPECT_NE(r.OpenError().find("CRC"), std::string::npos) << r.OpenError();

  // chdman writes the first hunk right after the metadata chain; damage its
  // compressed sectors.
  uint64_t meta_end = meta_offset;
  for (uint64_t at = meta_offset; at != 0;) {
    const uint64_t len = (uint64_t{good[at + 5]} << 16) | (uint64_t{good[at + 6]} << 8) | good[at + 7];
    meta_end = at + 16 + len;
    uint64_t next = 0;
    for (int i = 0; i < 8; ++i) next = (next << 8) | good[at + 8 + i];
    at = next;
  }
  Bytes hunk_flip = good;
  const size_t in_hunk0 = meta_end + 40;
  ASSERT_LT(in_hunk0, map_offset);
  hunk_flip[in_hunk0] ^= 0xFF;
  write_bytes(dir / "hunk.chd", hunk_flip);
  ASSERT_TRUE(r.Open((dir / "hunk.chd").string())) << "hunks are checked when read";
  uint8_t s[2352];
  EXPECT_FALSE(r.ReadRawSector(0, s));
  EXPECT_FALSE(r.ReadRawSector(1, s));
  EXPECT_TRUE(r.ReadRawSector(8, s)) << "the next hunk reads";
  EXPECT_FALSE(r.ReadRawSector(0, s)) << "the damaged hunk is read again, not taken from the cache";
}

// Hunks read in order (the decoders work ahead) and in reverse order (every
// hunk read by the reader itself) give the same result code, bytes and
// restored parity, on intact files and with a byte of hunk data damaged at
// several places.
TEST(ChdImages, ReadingAheadChangesNoResult) {
  TempDir dir("chdahead");
  struct Result {
    std::vector<int> codes;
    Bytes bytes;
    uint64_t ecc = 0;
  };
  const auto read_all = [](const std::string& path, bool forward) {
    Result out;
    ChdFile* f = nullptr;
    EXPECT_EQ(chd_open(path.c_str(), kChdOpenRead, nullptr, &f), kChdNone) << path;
    if (!f) return out;
    const ChdHeader* h = chd_get_header(f);
    out.codes.assign(h->hunk_count, -1);
    out.bytes.assign(size_t{h->hunk_count} * h->hunk_bytes, 0);
    for (uint32_t k = 0; k < h->hunk_count; ++k) {
      const uint32_t i = forward ? k : h->hunk_count - 1 - k;
      Bytes hunk(h->hunk_bytes, 0xEE);
      out.codes[i] = chd_read(f, i, hunk.data());
      if (out.codes[i] == kChdNone) std::copy(hunk.begin(), hunk.end(), out.bytes.begin() + size_t{i} * h->hunk_bytes);
    }
    out.ecc = chd_ecc_restored_frames(f);
    chd_close(f);
    return out;
  };
  for (const char* name : {"tracks_cdlz.chd", "tracks_cdzl.chd", "tracks_cdfl.chd", "tracks_cdzs.chd", "mode1.chd"}) {
    const Bytes good = read_bytes(kFixture / name);
    uint64_t map_offset = 0;
    for (int i = 0; i < 8; ++i) map_offset = (map_offset << 8) | good[40 + i];
    for (int damage = 0; damage <= 3; ++damage) {
      SCOPED_TRACE(std::string(name) + " damage " + std::to_string(damage));
      Bytes file = good;
      // Hunk data lies before the map; a quarter, half and three quarters in.
      if (damage > 0) file[map_offset * damage / 4] ^= 0x5A;
      const fs::path path = dir / "t.chd";
      write_bytes(path, file);
      const Result ahead = read_all(path.string(), true);
      const Result own = read_all(path.string(), false);
      ASSERT_GT(ahead.codes.size(), 8u);
      EXPECT_EQ(ahead.codes, own.codes);
      EXPECT_TRUE(ahead.bytes == own.bytes);
      EXPECT_EQ(ahead.ecc, own.ecc);
      const auto failed = std::count_if(ahead.codes.begin(), ahead.codes.end(), [](int c) { return c != kChdNone; });
      if (damage == 0) {
        EXPECT_EQ(failed, 0);
      } else {
        EXPECT_GE(failed, 1) << "the damage is in a hunk that fails to read";
      }
    }
  }
}

// Hand-made uncompressed files for what chdman does not make.
class ChdMetadata : public ::testing::Test {
 protected:
  ChdMetadata() : dir_("chdmeta") {}
  std::string chd(const std::vector<ChdTrack>& tracks, const Bytes& frames, uint32_t hunk_bytes = 2448 * 4,
                  uint32_t version = 5, bool parent = false) {
    write_bytes(dir_ / "t.chd", build_chd(tracks, frames, hunk_bytes, version, parent));
    return (dir_ / "t.chd").string();
  }
  static Bytes frames(uint32_t first, uint32_t count, uint8_t mode) {
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
      const Bytes f = chd_frame(raw_sector(first + i, mode));
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  }
  TempDir dir_;
};

std::string cht2(int track, const char* type, int frames, int pregap = 0, const char* pgtype = "MODE1") {
  return "TRACK:" + std::to_string(track) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
         " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pgtype + " PGSUB:NONE POSTGAP:0";
}

TEST_F(ChdMetadata, Refusals) {
  const Bytes four = frames(0, 4, 2);
  const struct {
    const char* label;
    std::vector<ChdTrack> tracks;
    uint32_t hunk_bytes;
    uint32_t version;
    bool parent;
    const char* reason;  // a part of OpenError
  } cases[] = {
      {"version 4", {{cht2(1, "MODE2_RAW", 4)}}, 2448 * 4, 4, false, "version 4"},
      {"version 3", {{cht2(1, "MODE2_RAW", 4)}}, 2448 * 4, 3, false, "version 3"},
      {"a parent", {{cht2(1, "MODE2_RAW", 4)}}, 2448 * 4, 5, true, "parent"},
      {"a hunk that is not whole frames", {{cht2(1, "MODE2_RAW", 4)}}, 4096, 5, false, "hunk size"},
      {"an unknown track type", {{cht2(1, "MODE3_RAW", 4)}}, 2448 * 4, 5, false, "MODE3_RAW"},
      {"a lower-case type", {{cht2(1, "mode2_raw", 4)}}, 2448 * 4, 5, false, "type"},
      {"Form 2 sectors", {{cht2(1, "MODE2_FORM2", 4)}}, 2448 * 4, 5, false, "MODE2_FORM2"},
      {"a track number out of order", {{cht2(2, "MODE2_RAW", 4)}}, 2448 * 4, 5, false, "track 1"},
      {"no frames", {{cht2(1, "MODE2_RAW", 0)}}, 2448 * 4, 5, false, "track 1"},
      {"metadata that does not parse", {{"TRACK:1 TYPE:MODE2_RAW"}}, 2448 * 4, 5, false, "track 1"},
      {"no track metadata", {}, 2448 * 4, 5, false, "no CD track"},
  };
  for (const auto& c : cases) {
    ISOReader r;
    EXPECT_FALSE(r.Open(chd(c.tracks, four, c.hunk_bytes, c.version, c.parent))) << c.label;
    EXPECT_NE(r.OpenError().find(c.reason), std::string::npos) << c.label << ": " << r.OpenError();
  }
}

TEST_F(ChdMetadata, OlderTrackRecordsAndTrackLimit) {
  // "CHTR" records (no pregap) are read where "CHT2" has none.
  ISOReader r;
  ASSERT_TRUE(r.Open(chd({{"TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:4", "CHTR"},
                          {"TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:4", "CHTR"}},
                         frames(0, 8, 2))))
      << r.OpenError();
  EXPECT_EQ(r.TrackCount(), 2);
  EXPECT_EQ(r.TrackStartLBA(2), 4u);
  EXPECT_EQ(r.GetSectorCount(), 8u);

  // A hundred entries: the first 99 are the disc.
  std::vector<ChdTrack> many;
  for (int t = 1; t <= 100; ++t) many.push_back({cht2(t, "MODE2_RAW", 4)});
  ASSERT_TRUE(r.Open(chd(many, frames(0, 400, 2)))) << r.OpenError();
  EXPECT_EQ(r.TrackCount(), 99);
  EXPECT_EQ(r.GetSectorCount(), 99u * 4);
}

TEST_F(ChdMetadata, PregapKinds) {
  // Track 2 keeps its pregap frames in the file (PGTYPE beginning with V);
  // track 3's pregap is not stored and reads as zeros.
  const Bytes f = frames(0, 16, 2);
  ISOReader r;
  ASSERT_TRUE(r.Open(chd({{cht2(1, "MODE2_RAW", 4)},
                          {cht2(2, "MODE2_RAW", 6, 2, "VMODE2_RAW")},
                          {cht2(3, "AUDIO", 4, 3, "AUDIO")}},
                         f)))
      << r.OpenError();
  EXPECT_EQ(r.TrackPregapLBA(2), 4u);
  EXPECT_EQ(r.TrackStartLBA(2), 6u);
  EXPECT_EQ(r.TrackPregapLBA(3), 10u);
  EXPECT_EQ(r.TrackStartLBA(3), 13u);
  EXPECT_EQ(r.GetSectorCount(), 17u);
  uint8_t s[2352];
  // Track 2 begins at CHD frame 4; track 3 at frame 12 (tracks start on
  // 4-frame boundaries).
  ASSERT_TRUE(r.ReadRawSector(5, s));
  EXPECT_EQ(0, std::memcmp(s, raw_sector(5, 2).data(), 2352));
  for (uint32_t lba = 10; lba < 13; ++lba) {
    ASSERT_TRUE(r.ReadRawSector(lba, s));
    EXPECT_EQ(Bytes(s, s + 2352), Bytes(2352, 0)) << lba;
  }
  ASSERT_TRUE(r.ReadRawSector(13, s));
  Bytes swapped = raw_sector(12, 2);
  for (size_t i = 0; i < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  EXPECT_EQ(Bytes(s, s + 2352), swapped) << "audio frames are byte-swapped on reading";
}

}  // namespace

namespace {

TEST_F(ChdMetadata, WhereEachTypeKeepsItsUserData) {
  // One frame of known bytes per type: where ReadSector finds the 2,048 user
  // bytes, and whether a raw sector can be had.
  Bytes frame(2448);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const struct {
    const char* type;
    size_t user_at;
    bool raw;
  } cases[] = {
      {"MODE1", 0, false},      {"MODE1_RAW", 16, true}, {"MODE2", 8, false},     {"MODE2_FORM1", 0, false},
      {"MODE2_FORM_MIX", 8, false}, {"MODE2_RAW", 24, true}, {"AUDIO", 24, true},
  };
  for (const auto& c : cases) {
    ISOReader r;
    ASSERT_TRUE(r.Open(chd({{cht2(1, c.type, 1)}}, frame))) << c.type << ": " << r.OpenError();
    Bytes expect(frame.begin(), frame.begin() + 2352);
    if (std::string(c.type) == "AUDIO") {
      for (size_t i = 0; i < expect.size(); i += 2) std::swap(expect[i], expect[i + 1]);
    }
    uint8_t s[2352];
    ASSERT_TRUE(r.ReadSector(0, s)) << c.type;
    EXPECT_EQ(Bytes(s, s + 2048), Bytes(expect.begin() + c.user_at, expect.begin() + c.user_at + 2048)) << c.type;
    EXPECT_EQ(r.ReadRawSector(0, s), c.raw) << c.type;
    if (c.raw) {
      EXPECT_EQ(Bytes(s, s + 2352), expect) << c.type;
    }
  }
}

}  // namespace

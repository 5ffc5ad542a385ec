// What a disc image is: volume, boot serial and region, the expected serial,
// the content CRC, the table-of-contents fingerprint and the netplay
// requirement; the shared test disc checked against the standard tools.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "core/crc32.h"
#include "disc/disc_fingerprint.h"
#include "disc/disc_identity.h"
#include "disc/iso_reader.h"
#include "disc_test_util.h"

namespace fs = std::filesystem;
using namespace disc_test;
using KestralonV4::DiscIdentity;
using KestralonV4::identify_disc;
using KestralonV4::NetplayDiscExpect;

namespace {

// What a shell command prints (its first line, without the line feed).
std::string command_line(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out.substr(0, out.find('\n'));
}
std::string shell_quoted(const fs::path& p) { return "'" + p.string() + "'"; }
std::string sha256sum(const fs::path& p) { return command_line("sha256sum " + shell_quoted(p)).substr(0, 64); }
uint32_t python_crc32(const fs::path& p) {
  return static_cast<uint32_t>(std::stoul(
      command_line("python3 -c 'import sys, zlib; print(zlib.crc32(open(sys.argv[1], \"rb\").read()))' " + shell_quoted(p))));
}

DiscIdentity identify(const fs::path& p, const std::string& serial = "", bool crc = false,
                      const NetplayDiscExpect* netplay = nullptr) {
  return identify_disc(p, serial, 0, false, crc, netplay);
}

Bytes cnf(const std::string& text) { return Bytes(text.begin(), text.end()); }

class DiscIdentityTest : public ::testing::Test {
 protected:
  fs::path image(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir_ / name;
    write_bytes(p, bytes);
    return p;
  }
  TempDir dir_{"discid"};
};

// The shared test disc in every container: serial, region, volume, CRC and
// content digest as the standard tools compute them, and one fingerprint.
TEST_F(DiscIdentityTest, TheTestDiscAsTheToolsSeeIt) {
  const uint32_t sectors = fixture_number("data_sectors");
  char text[256];
  std::snprintf(text, sizeof text, "kestralon-toc-v1\\ntracks=1\\nleadout=%u\\nt=1,a=0,start=0,pregap=0\\n",
                sectors);
  const std::string toc = command_line(std::string("printf '") + text + "' | sha256sum").substr(0, 64);
  const fs::path extracted = dir_ / "extracted";
  ASSERT_EQ(std::system(("chdman extractcd -f -i " + shell_quoted(kFixture / "disc.chd") + " -o " +
                         shell_quoted(extracted.string() + ".cue") + " -ob " + shell_quoted(extracted.string() + ".bin") +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  struct Case {
    const char* name;
    fs::path data;  // what the CRC and digest cover
  };
  const Case cases[] = {
      {"disc.cue", kFixture / "disc.bin"},
      {"disc.bin", kFixture / "disc.bin"},
      {"disc.chd", extracted.string() + ".bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DiscIdentity id = identify(kFixture / c.name, "SLUS-99999", true);
    EXPECT_TRUE(id.opened);
    EXPECT_TRUE(id.iso9660_found);
    EXPECT_EQ(id.serial, "SLUS-99999");
    EXPECT_EQ(id.region, "NTSC-U");
    EXPECT_TRUE(id.serial_matches);
    EXPECT_EQ(id.volume_id, "KESTRALON DEMO");  // blanks inside are kept here
    EXPECT_TRUE(id.toc_mounted);
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.leadout_lba, sectors);
    EXPECT_EQ(id.toc_fingerprint, toc);
    EXPECT_TRUE(id.crc_valid);
    EXPECT_EQ(id.crc32, python_crc32(c.data));
    EXPECT_EQ(id.error, "");
    EXPECT_TRUE(id.netplay_ok);
    std::string digest;
    EXPECT_TRUE(KestralonV4::disc_content_sha256(kFixture / c.name, digest));
    EXPECT_EQ(digest, sha256sum(c.data));
  }
  // The reader's own volume identifier drops every blank.
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open((kFixture / "disc.iso").string()));
  EXPECT_EQ(reader.GetVolumeID(), "KESTRALONDEMO");
  EXPECT_EQ(identify(kFixture / "disc.iso").volume_id, "KESTRALON DEMO");
}

TEST_F(DiscIdentityTest, CueAndChdOfThreeTracksShareOneFingerprint) {
  const DiscIdentity cue = identify(kFixture / "tracks.cue");
  EXPECT_EQ(cue.track_count, 3);
  EXPECT_EQ(cue.toc_fingerprint.size(), 64u);
  for (const char* chd : {"tracks.chd", "tracks_cdfl.chd", "tracks_cdzs.chd"})
    EXPECT_EQ(identify(kFixture / chd).toc_fingerprint, cue.toc_fingerprint) << chd;
  // A track file chosen directly is identified through its sheet; the CRC
  // covers the data track file only.
  const DiscIdentity bin = identify(kFixture / "tracks.bin", "", true);
  EXPECT_TRUE(bin.via_cue);
  EXPECT_TRUE(bin.redirected_from_bin);
  EXPECT_EQ(bin.track_count, 3);
  EXPECT_EQ(bin.toc_fingerprint, cue.toc_fingerprint);
  EXPECT_EQ(bin.crc32, python_crc32(kFixture / "tracks.bin"));
}

TEST_F(DiscIdentityTest, NetplayRequirements) {
  NetplayDiscExpect none;
  NetplayDiscExpect three;
  three.required_tracks = 3;
  NetplayDiscExpect cue;
  cue.require_cue = true;
  NetplayDiscExpect leadout;
  leadout.check_leadout = true;
  leadout.required_leadout_lba = 1;
  NetplayDiscExpect fp;
  fp.required_disc_fp = identify(kFixture / "disc.cue").toc_fingerprint;
  NetplayDiscExpect fp_upper = fp;
  for (char& ch : fp_upper.required_disc_fp) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // A bare track file (no sheet beside it) and a sheet that fell back.
  const fs::path bare = dir_ / "bare.bin";
  fs::copy_file(kFixture / "disc.bin", bare);
  const fs::path fallen = dir_ / "fallen.cue";
  test_files::write_file(fallen, "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  fs::copy_file(kFixture / "disc.bin", dir_ / "fallen.bin");

  const std::string ok;
  const struct {
    fs::path disc;
    const NetplayDiscExpect* expect;
    std::string detail;  // empty: accepted
  } cases[] = {
      {kFixture / "disc.iso", &none, ok},
      {kFixture / "disc.cue", &three, "Disc has 1 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
      {kFixture / "tracks.cue", &three, ok},
      {kFixture / "tracks.bin", &cue, ok},  // redirected to its sheet
      {bare, &cue, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {fallen, &cue, "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
      {kFixture / "disc.chd", &cue, ok},
      {kFixture / "disc.cue", &leadout, "Disc lead-out LBA 180 != required 1."},
      {kFixture / "disc.chd", &fp, ok},
      {kFixture / "disc.cue", &fp_upper, "Disc TOC fingerprint does not match this build's required dump."},
      {dir_ / "missing.iso", &none, "Disc TOC could not be opened for netplay."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disc.string() + " " + c.detail);
    const DiscIdentity id = identify(c.disc, "", false, c.expect);
    EXPECT_EQ(id.netplay_ok, c.detail.empty());
    EXPECT_EQ(id.netplay_detail, c.detail);
  }
  // Without a requirement only an unmounted image fails.
  EXPECT_FALSE(identify(dir_ / "missing.iso").netplay_ok);
  EXPECT_TRUE(identify(bare).netplay_ok);
}

TEST_F(DiscIdentityTest, TheFingerprintTextOfASingleTrackImage) {
  PS1::ISOReader reader;
  ASSERT_TRUE(reader.Open((kFixture / "disc.iso").string()));
  EXPECT_EQ(KestralonV4::disc_toc_fingerprint_text(reader),
            "kestralon-toc-v1\ntracks=1\nleadout=" + std::to_string(reader.GetSectorCount()) +
                "\nt=1,a=0,start=0,pregap=0\n");
}

// Where the volume descriptor is looked for in a data file, and what a file
// without one tells.
TEST_F(DiscIdentityTest, VolumeDescriptorProbes) {
  Bytes pvd(2048, ' ');
  pvd[0] = 1;
  std::memcpy(pvd.data() + 1, "CD001", 5);
  pvd[6] = 1;
  std::memcpy(pvd.data() + 40, "VOL\t ", 5);
  auto with_pvd_at = [&](size_t size, size_t at) {
    Bytes b(size, 0);
    if (at + 2048 <= size) std::copy(pvd.begin(), pvd.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  const struct {
    const char* label;
    Bytes bytes;
    bool found;
  } cases[] = {
      {"cooked, 34816 bytes", with_pvd_at(34816, 32768), true},
      {"raw, 39704 bytes", with_pvd_at(39704, 37656), true},
      {"raw size, cooked place", with_pvd_at(39704, 32768), true},
      {"39703 bytes: only the cooked place", with_pvd_at(39703, 32768), true},
      {"34815 bytes", with_pvd_at(34815, 32767), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const DiscIdentity id = identify(image("probe.img", c.bytes), "SLES-12345");
    EXPECT_TRUE(id.opened);
    EXPECT_EQ(id.iso9660_found, c.found);
    EXPECT_EQ(id.volume_id, c.found ? "VOL" : "");
    EXPECT_EQ(id.error, c.found ? "" : "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_EQ(id.region, "PAL");  // from the expected serial: the disc names none
    EXPECT_TRUE(id.netplay_ok);
  }
}

// The region of a serial by its first four characters (any case).
TEST_F(DiscIdentityTest, RegionsOfSerials) {
  const fs::path nothing = image("none.img", Bytes(34815, 0));
  const std::pair<const char*, const char*> cases[] = {
      {"SCUS-00001", "NTSC-U"}, {"slus-00001", "NTSC-U"}, {"LSP9-00001", "NTSC-U"}, {"LSP0-00001", ""},
      {"SCES-00001", "PAL"},    {"SLES-00001", "PAL"},    {"SCED-00001", "PAL"},    {"SLED-00001", "PAL"},
      {"SCPS-00001", "NTSC-J"}, {"SLPS-00001", "NTSC-J"}, {"SLPM-00001", "NTSC-J"}, {"SCPM-00001", "NTSC-J"},
      {"ESPM-00001", "NTSC-J"}, {"PAPX-00001", ""},       {"SCU", ""},
  };
  for (const auto& [serial, region] : cases) EXPECT_EQ(identify(nothing, serial).region, region) << serial;
}

// Boot serials read from SYSTEM.CNF (or, without one, from the image's first
// bytes), and the expected serial looked for in the early metadata.
TEST_F(DiscIdentityTest, BootSerialsAndTheSerialCheck) {
  const struct {
    const char* label;
    std::string system_cnf;  // empty: no SYSTEM.CNF
    std::string other;       // another file's text
    const char* volume;
    const char* expected;
    const char* serial;
    bool matches;
  } cases[] = {
      {"file name form", "BOOT = cdrom:\\ABCD_123.45;1\r\n", "", "V", "", "ABCD-12345", false},
      {"lower case", "BOOT = cdrom:\\abcd_123.45;1\r\n", "", "V", "", "ABCD-12345", false},
      {"five-letter prefix", "BOOT=cdrom:/SLUSP_123.45;1\n", "", "V", "", "SLUS-12345", false},
      {"later reference", "BOOT = cdrom:\\MAIN.EXE;1\nX = CDROM:\\SCES_000.01;1\n", "", "V", "", "SCES-00001",
       false},
      {"reference at the end", "BOOT = cdrom:", "", "V", "", "", false},
      {"no SYSTEM.CNF, scanned", "", "run cdrom:\\SLPS_555.55;1", "V", "", "SLPS-55555", false},
      {"expected in dash form", "BOOT = cdrom:\\MAIN.EXE;1\n", "see SLUS_012.34", "V", "SLUS-01234", "", true},
      {"expected in lower case", "", "SLUS-01234", "V", "slus-01234", "", true},
      {"disc bytes not folded", "", "slus-01234", "V", "SLUS-01234", "", false},
      {"volume promoted", "", "", "slus_012.34", "SLUS-01234", "SLUS-01234", true},
      // A disc reads the same whichever serial the caller expects.
      {"volume read without an expectation", "", "", "slus_012.34", "", "SLUS-01234", false},
      {"volume of another disc", "", "", "slus_012.34", "ABCD-12345", "SLUS-01234", false},
      {"expected found, another volume", "", "ABCD_123.45", "slus_012.34", "ABCD-12345", "", true},
      {"boot serial equals", "BOOT = cdrom:\\SLUS_999.99;1\n", "", "V", "SLUS-99999", "SLUS-99999", true},
      {"another disc", "BOOT = cdrom:\\SLUS_999.99;1\n", "", "V", "ABCD-12345", "SLUS-99999", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<IsoEntry> root;
    if (!c.system_cnf.empty()) root.emplace_back("SYSTEM.CNF;1", cnf(c.system_cnf));
    if (!c.other.empty()) root.emplace_back("OTHER.TXT;1", cnf(c.other));
    const DiscIdentity id = identify(image("boot.iso", build_iso(c.volume, root)), c.expected);
    EXPECT_TRUE(id.iso9660_found);
    EXPECT_EQ(id.serial, c.serial);
    EXPECT_EQ(id.serial_given, *c.expected != '\0');
    EXPECT_EQ(id.serial_matches, c.matches);
    if (std::string(c.serial).rfind("SLUS", 0) == 0) EXPECT_EQ(id.region, "NTSC-U");
  }
}

TEST_F(DiscIdentityTest, CrcRequests) {
  // A data file that is not a whole number of 1 MiB pieces.
  Bytes bytes = build_iso("CRC", {IsoEntry("BIG.BIN;1", Bytes(1536 * 1024, 0x5A))});
  const fs::path p = image("crc.iso", bytes);
  const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
  const struct {
    bool check, compute;
    uint32_t expected;
    bool valid, matches;
  } cases[] = {
      {true, true, crc, true, true},
      {true, true, crc + 1, true, false},
      {false, true, crc, true, false},
      {true, false, crc, false, false},
  };
  for (const auto& c : cases) {
    const DiscIdentity id = identify_disc(p, "", c.expected, c.check, c.compute, nullptr);
    EXPECT_EQ(id.crc_check, c.check);
    EXPECT_EQ(id.crc_valid, c.valid);
    EXPECT_EQ(id.crc_matches, c.matches);
    EXPECT_EQ(id.crc32, c.valid ? crc : 0u);
  }
}

TEST_F(DiscIdentityTest, ImagesThatCannotBeOpened) {
  const DiscIdentity missing = identify(dir_ / "missing.bin", "SLUS-00001");
  EXPECT_FALSE(missing.opened);
  EXPECT_EQ(missing.error, "Could not open the disc image or its CUE-referenced BIN file.");
  EXPECT_EQ(missing.region, "");
  EXPECT_FALSE(missing.netplay_ok);
  // A sheet whose data file is gone: the resolution's sentence.
  test_files::write_file(dir_ / "g.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  EXPECT_EQ(identify(dir_ / "g.cue").error,
            "The cue sheet \"g.cue\" references files that are not next to it: \"gone.bin\".");
  // A folder, and a CHD that is not one.
  fs::create_directories(dir_ / "folder.iso");
  EXPECT_FALSE(identify(dir_ / "folder.iso").opened);
  const DiscIdentity chd = identify(image("bad.chd", Bytes(4096, 1)));
  EXPECT_FALSE(chd.opened);
  EXPECT_TRUE(chd.is_chd);
  EXPECT_EQ(chd.error, "Could not open or decode the CHD disc image.");
  EXPECT_FALSE(chd.netplay_ok);
}

// A start asks about its disc several times: an image whose files have
// settled is read once and its answer taken again while nothing changed; a
// file written just now is read every time, and a rewrite of the same size
// is seen. The CRC is always computed afresh.
TEST_F(DiscIdentityTest, ASettledImageIsReadOnceUntilItChanges) {
  auto disc = [](const char* serial) {
    return cooked_to_raw(build_iso("V", {IsoEntry("SYSTEM.CNF;1", cnf(std::string("BOOT = cdrom:\\") + serial + ";1\n"))}));
  };
  const fs::path bin = image("game.bin", disc("SLUS_111.11"));
  test_files::write_file(dir_ / "game.cue", "FILE \"game.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
  const fs::path cue = dir_ / "game.cue";
  auto scans_for = [&](const std::function<void()>& f) {
    const uint64_t before = KestralonV4::identify_disc_scans();
    f();
    return KestralonV4::identify_disc_scans() - before;
  };
  // Fresh files: read at every call.
  EXPECT_EQ(scans_for([&] {
              identify(cue, "SLUS-11111");
              identify(cue, "SLUS-11111");
            }),
            2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  const DiscIdentity first = identify(cue, "SLUS-11111");
  NetplayDiscExpect expect;
  expect.required_tracks = 2;
  DiscIdentity again, judged;
  EXPECT_EQ(scans_for([&] {
              again = identify(cue, "SLUS-11111");
              judged = identify_disc(cue, "SLUS-11111", 7, true, false, &expect);
            }),
            0u);
  EXPECT_EQ(again.serial, "SLUS-11111");
  EXPECT_TRUE(again.serial_matches);
  EXPECT_EQ(again.toc_fingerprint, first.toc_fingerprint);
  EXPECT_EQ(again.region, "NTSC-U");
  EXPECT_TRUE(again.via_cue);
  EXPECT_TRUE(again.netplay_ok);
  // The netplay judgement and the CRC flag are the call's own.
  EXPECT_FALSE(judged.netplay_ok);
  EXPECT_TRUE(judged.crc_check);
  EXPECT_FALSE(judged.crc_valid);
  // Another expected serial, and a CRC, read the image.
  EXPECT_EQ(scans_for([&] { EXPECT_FALSE(identify(cue, "SLUS-22222").serial_matches); }), 1u);
  EXPECT_EQ(scans_for([&] { EXPECT_TRUE(identify(cue, "SLUS-11111", true).crc_valid); }), 1u);
  // The data file rewritten in place with the same size: seen at once.
  write_bytes(bin, disc("SLUS_222.22"));
  const DiscIdentity changed = identify(cue, "SLUS-11111");
  EXPECT_EQ(changed.serial, "SLUS-22222");
  EXPECT_FALSE(changed.serial_matches);
}

// The data file is scanned in pieces of 256 KB; what crosses from one piece
// into the next is found as in one pass over the whole stretch.
TEST_F(DiscIdentityTest, ReferencesAndSerialsAcrossTheScansPieces) {
  constexpr size_t kPiece = 256 * 1024;
  struct Case {
    const char* label;
    size_t at;         // where `text` starts
    std::string text;  // written into a volume without SYSTEM.CNF
    const char* expected;
    const char* serial;
    bool matches;
  } cases[] = {
      {"colon last in a piece", kPiece - 6, "cdrom:\\SLUS_123.45;1", "", "SLUS-12345", false},
      {"word cut by the piece", kPiece - 3, "cdrom:\\SLUS_123.45;1", "", "SLUS-12345", false},
      {"name cut by the piece", kPiece - 10, "cdrom:\\SLUS_123.45;1", "", "SLUS-12345", false},
      {"slashes longer than a piece", kPiece - 100, "cdrom:" + std::string(300 * 1024, '\\') + "SCES_000.01;1", "",
       "SCES-00001", false},
      {"a name that is none, then one", kPiece - 8, "cdrom:\\MAIN.EXE;1 cdrom:\\SLPS_555.55;1", "", "SLPS-55555",
       false},
      {"a name running to the end", 700 * 1024 - 17, "cdrom:\\SLUS_765.43", "", "SLUS-76543", false},
      {"a colon last in the file", 700 * 1024 - 6, "cdrom:", "", "", false},
      {"expected serial across", kPiece - 4, "SLUS-01234", "SLUS-01234", "", true},
      {"its file name form across", 2 * kPiece - 5, "SLUS_012.34", "slus-01234", "", true},
      {"only part of it", kPiece - 4, "SLUS-0123", "SLUS-01234", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Bytes bytes = build_iso("V", {});
    const size_t size = std::max<size_t>(700 * 1024, c.at + c.text.size());
    bytes.resize(size, 'x');
    std::memcpy(bytes.data() + c.at, c.text.data(), c.text.size());
    const DiscIdentity id = identify(image("pieces.iso", bytes), c.expected);
    EXPECT_TRUE(id.iso9660_found);
    EXPECT_EQ(id.error, "");
    EXPECT_EQ(id.serial, c.serial);
    EXPECT_EQ(id.serial_matches, c.matches);
  }
}

}  // namespace

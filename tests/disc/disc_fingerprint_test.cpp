// The original-disc check: accepted layouts (table-of-contents fingerprints)
// and accepted content digests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disc/disc_fingerprint.h"
#include "disc/disc_identity.h"
#include "disc_test_util.h"

namespace fs = std::filesystem;
using namespace disc_test;
using KestralonV4::disc_content_sha256;
using KestralonV4::required_disc_content_matches;

namespace {

const char kLayoutUnverified[] =
    "Cannot verify the required original disc layout. Select the original supported disc image.";
const char kLayoutWrong[] = "Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.";

class DiscFingerprint : public ::testing::Test {
 protected:
  DiscFingerprint() {
    layout_ = KestralonV4::identify_disc(kFixture / "tracks.cue", "", 0, false, false, nullptr).toc_fingerprint;
    EXPECT_TRUE(disc_content_sha256(kFixture / "tracks.cue", digest_));
  }
  bool check(const fs::path& disc, const std::vector<std::string>& digests, const std::vector<std::string>& fps,
             std::string* error) {
    *error = "(untouched)";
    return required_disc_content_matches(disc, digests, error, fps);
  }
  TempDir dir_{"discfp"};
  std::string layout_, digest_;
};

TEST_F(DiscFingerprint, WithoutListsEveryDiscPasses) {
  std::string error;
  EXPECT_TRUE(check("", {}, {}, &error));
  EXPECT_TRUE(check(dir_ / "missing.bin", {}, {}, &error));
  EXPECT_EQ(error, "(untouched)");
  std::string digest = "old";
  EXPECT_TRUE(disc_content_sha256("", digest));
  EXPECT_EQ(digest, "");
}

TEST_F(DiscFingerprint, LayoutsAndDigests) {
  // The same data track beside other audio: only the data file is hashed.
  fs::copy_file(kFixture / "tracks.cue", dir_ / "tracks.cue");
  fs::copy_file(kFixture / "tracks.bin", dir_ / "tracks.bin");
  // A disc without a volume descriptor whose fingerprint could be computed.
  write_bytes(dir_ / "blank.iso", Bytes(40 * 2048, 0));
  const std::string other(64, 'f');
  const struct {
    const char* label;
    fs::path disc;
    std::vector<std::string> digests, fps;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"layout only", kFixture / "tracks.chd", {}, {layout_}, ""},
      {"layout and digest", kFixture / "tracks.cue", {other, digest_}, {layout_}, ""},
      {"copied sheet", dir_ / "tracks.cue", {digest_}, {layout_}, ""},
      {"digest only", kFixture / "tracks.bin", {digest_}, {}, ""},
      {"empty path, layout", "", {}, {layout_}, kLayoutUnverified},
      {"no volume", dir_ / "blank.iso", {}, {layout_}, kLayoutUnverified},
      {"other layout", kFixture / "disc.cue", {digest_}, {layout_}, kLayoutWrong},
      {"empty path, digest", "", {digest_}, {}, "Cannot verify the required original disc. Select the original supported disc image."},
      {"missing data file", dir_ / "gone.bin", {digest_}, {},
       "Cannot verify the required original disc. cannot fingerprint image: " + (dir_ / "gone.bin").string()},
      {"other digest", kFixture / "disc.cue", {other}, {},
       "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
           [] {
             std::string d;
             disc_content_sha256(kFixture / "disc.cue", d);
             return d;
           }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string error;
    EXPECT_EQ(check(c.disc, c.digests, c.fps, &error), c.refusal.empty());
    EXPECT_EQ(error, c.refusal.empty() ? "(untouched)" : c.refusal);
  }
  // A sheet whose audio track files differ but whose data file does not: the
  // same content digest, so accepted by digest.
  fs::copy_file(kFixture / "disc.bin", dir_ / "data.bin");
  write_bytes(dir_ / "audio.bin", Bytes(2352 * 10, 0x33));
  test_files::write_file(dir_ / "mixed.cue", "FILE \"data.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                             "FILE \"audio.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
  std::string stock, mixed, error;
  ASSERT_TRUE(disc_content_sha256(kFixture / "disc.cue", stock));
  ASSERT_TRUE(disc_content_sha256(dir_ / "mixed.cue", mixed));
  EXPECT_EQ(mixed, stock);
  EXPECT_TRUE(check(dir_ / "mixed.cue", {stock}, {}, &error));
}

TEST_F(DiscFingerprint, TheBuildsOwnLists) {
  KestralonV4::required_disc_fps() = {layout_};
  std::string error;
  EXPECT_TRUE(KestralonV4::required_original_disc_matches(kFixture / "tracks_cdlz.chd", &error));
  EXPECT_FALSE(KestralonV4::required_original_disc_matches(kFixture / "disc.iso", &error));
  EXPECT_EQ(error, kLayoutWrong);
  KestralonV4::required_disc_fps().clear();
}

TEST_F(DiscFingerprint, ChdDigestsCoverEveryRawSector) {
  std::string error, digest;
  // Cooked track types keep no raw sectors.
  EXPECT_FALSE(disc_content_sha256(kFixture / "iso_mode1.chd", digest, &error));
  EXPECT_EQ(error, "cannot finish decoding image fingerprint: " + (kFixture / "iso_mode1.chd").string());
  write_bytes(dir_ / "bad.chd", Bytes(100, 7));
  EXPECT_FALSE(disc_content_sha256(dir_ / "bad.chd", digest, &error));
  EXPECT_EQ(error, "cannot decode image fingerprint: " + (dir_ / "bad.chd").string());
  // Every codec gives the digest of the same raw sectors.
  std::string reference;
  ASSERT_TRUE(disc_content_sha256(kFixture / "tracks_none.chd", reference));
  for (const char* chd : {"tracks.chd", "tracks_cdzl.chd", "tracks_cdfl.chd"}) {
    EXPECT_TRUE(disc_content_sha256(kFixture / chd, digest)) << chd;
    EXPECT_EQ(digest, reference) << chd;
  }
}

}  // namespace

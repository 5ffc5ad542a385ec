// The two plan checks that read the stock disc: the stock bytes under the
// plan's overlays (plain and cue/bin images, a CHD made by chdman) and the
// derived disc decoded by the real xdelta3 into the fingerprint-named cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "core/psx_sha256.h"
#include "mods/runtime/mod_runtime_state.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {

// Builds small disc images in a temporary folder, points the process-wide runtime state at them,
// and compares what the checks return, report and leave on disk. PlanChecks sets up a 40-sector
// image with its cue sheet and clears the shared state afterwards; DerivedDisc adds a changed copy
// of that image, a patch between the two and a mods root. Plans are filled by hand instead of
// being resolved from packages, so a test can make one field wrong at a time. The checks find the
// disc through state() and the decoder through an environment variable, so both must be set before
// a check runs.
std::string sha(const std::vector<uint8_t>& bytes) {
  uint8_t out[32];
  psx_sha256_compute(bytes.data(), bytes.size(), out);
  return psx::hex_string(out, 32);
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  const std::string text = test_files::read_file(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Raw Mode 2 Form 1 sectors with distinct user data.
std::vector<uint8_t> raw_image(uint32_t sectors) {
  std::vector<uint8_t> v(static_cast<size_t>(sectors) * 2352);
  for (uint32_t k = 0; k < sectors; ++k) {
    uint8_t* s = v.data() + static_cast<size_t>(k) * 2352;
    // Bytes 0 and 11 stay zero around ten 0xFF bytes, which together form the 12-byte sync pattern
    // of a raw CD sector.
    for (int i = 1; i < 11; ++i) s[i] = 0xFF;
    s[15] = 2;
    // The subheader is stored twice, at 16 to 19 and 20 to 23, so its third byte is set in both
    // copies. The Form 2 bit stays clear.
    s[18] = s[22] = 0x08;
    // The pattern shifts by 31 from one sector to the next, so reading the wrong sector changes
    // the digest. It also covers the 280 bytes behind the 2048 user bytes, so a reader that failed
    // to skip them would hash different data.
    for (int i = 24; i < 2352; ++i) s[i] = static_cast<uint8_t>(k * 31 + i * 3);
  }
  return v;
}

class PlanChecks : public ::testing::Test {
 protected:
  PlanChecks() : dir_("plan_checks") {
    image_ = raw_image(40);
    write_bytes(dir_.path() / "my disc.bin", image_);
    test_files::write_file(dir_.path() / "disc.cue",
                           "FILE \"my disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    // The plan carries no disc path. The checks take the image from this global, which is why
    // tests swap discs by assigning it.
    state().measured_disc_path = dir_.path() / "disc.cue";
  }
  // The time limit, disc path, mods root and environment variable outlive a test, so they are put
  // back here. This body runs before dir_ is destroyed, so the global state lets go of the
  // folder's paths first.
  ~PlanChecks() override {
    set_derived_disc_time_limit_for_tests(std::chrono::milliseconds(0));
    state().measured_disc_path.clear();
    state().manager.set_root({});
    unsetenv("KESTRALON_XDELTA3");
  }
  // The payload's length is the length of the stock range to hash, while its 0xEE content plays no
  // part in the digest. The expected digest describes the stock bytes being replaced. Package and
  // feature are set because the checksum error starts with "pkg/feat".
  ModResolution overlay_plan(ModPatchTarget target, uint64_t offset, uint64_t length, const std::string& expected) {
    ModResolution plan;
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.payload.assign(length, 0xEE);
    o.expected_sha256 = expected;
    o.package = "pkg";
    o.feature = "feat";
    plan.overlays.push_back(o);
    return plan;
  }
  // The user bytes [offset, offset + length) of the raw image.
  std::vector<uint8_t> user_bytes(uint64_t offset, uint64_t length) const {
    // A second, byte-by-byte mapping from user offsets to raw offsets, to check the real one
    // against. For p = 6044 the sector is 2 and the remainder 1948, giving raw byte 2 * 2352 + 24
    // + 1948 = 6676; p = 6144 starts sector 3 at raw byte 7080.
    std::vector<uint8_t> out;
    for (uint64_t p = offset; p < offset + length; ++p)
      out.push_back(image_[(p / 2048) * 2352 + 24 + p % 2048]);
    return out;
  }

  test_files::TempDir dir_;
  std::vector<uint8_t> image_;
};

TEST_F(PlanChecks, TheRawImageOfACueSheetIsItsFirstFile) {
  std::string error;
  // The quoted name holds a space, so the parser has to read up to the closing quote.
  EXPECT_EQ(raw_image_path(dir_.path() / "disc.cue", &error), dir_.path() / "my disc.bin");
  // Covers a lower-case keyword, an unquoted name and a REM line ahead of the FILE line.
  test_files::write_file(dir_.path() / "plain.cue", "REM x\nfile plain.bin binary\n  TRACK 01 MODE2/2352\n");
  write_bytes(dir_.path() / "plain.bin", image_);
  EXPECT_EQ(raw_image_path(dir_.path() / "plain.cue", &error), dir_.path() / "plain.bin");
  // A path that is already a .bin comes back unchanged, whatever the case of its extension. No
  // such file exists here, so the function does not test for it.
  EXPECT_EQ(raw_image_path(dir_.path() / "x.BIN", &error), dir_.path() / "x.BIN");
  EXPECT_TRUE(raw_image_path(dir_.path() / "missing.cue", &error).empty());
  EXPECT_EQ(error, "cannot open disc CUE: " + (dir_.path() / "missing.cue").string());
  // The player's sheet may keep its image in another folder, as the disc
  // layer mounts it.
  test_files::write_file(dir_.path() / "sheets" / "outside.cue", "FILE \"../my disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n");
  // Path equality compares the elements as written, so the result must have "sheets/.." folded
  // away; an unnormalised path to the same file would fail here.
  EXPECT_EQ(raw_image_path(dir_.path() / "sheets" / "outside.cue", &error), dir_.path() / "my disc.bin");
  test_files::write_file(dir_.path() / "unquoted.cue", "  FILE my disc.bin BINARY\n");
  EXPECT_EQ(raw_image_path(dir_.path() / "unquoted.cue", &error), dir_.path() / "my") << "the name ends at a space";
  test_files::write_file(dir_.path() / "empty.cue", "REM nothing\n");
  EXPECT_TRUE(raw_image_path(dir_.path() / "empty.cue", &error).empty());
  EXPECT_EQ(error, "disc CUE has no source file: " + (dir_.path() / "empty.cue").string());
}

TEST_F(PlanChecks, StockOverlayRangesAreHashed) {
  const uint64_t cross = 2048 * 3 - 100;  // crosses into sector 4: the 304 bytes between are skipped
  struct Case {
    const char* name;
    ModPatchTarget target;
    uint64_t offset, length;
    std::string expected;
    std::string error;
  };
  const std::vector<uint8_t> raw_range(image_.begin() + 5000, image_.begin() + 9000);
  // 40 sectors hold 81920 user bytes but 94080 raw bytes, so the end of the disc depends on which
  // target an overlay names.
  const uint64_t user_size = 40ull * 2048;
  // The two end cases sit on either side of the limit: user bytes 81910 to 81919 are the last ten
  // and pass, while raw offset 94071 plus 10 is 94081, one more than the image holds. That case
  // expects the range error, so its all-zero digest is never the reason for the refusal. The last
  // case lies far outside the image and still passes, because without a digest the range is not
  // checked either.
  const Case cases[] = {
      {"user across a sector", ModPatchTarget::disc_user, cross, 300, sha(user_bytes(cross, 300)), ""},
      {"raw on the sheet's file", ModPatchTarget::disc_raw, 5000, 4000, sha(raw_range), ""},
      {"user to the very end", ModPatchTarget::disc_user, user_size - 10, 10, sha(user_bytes(user_size - 10, 10)), ""},
      {"raw one past the end", ModPatchTarget::disc_raw, image_.size() - 9, 10, std::string(64, '0'),
       "overlay expected range exceeds stock image"},
      {"wrong digest", ModPatchTarget::disc_user, 0, 16, std::string(64, 'a'),
       "pkg/feat: stock overlay range checksum failed"},
      {"not verified", ModPatchTarget::disc_user, 1u << 30, 16, "", ""},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(verify_overlay_stock_ranges(overlay_plan(c.target, c.offset, c.length, c.expected), &error),
              c.error.empty())
        << c.name;
    // Passing cases expect an empty text, so a check that succeeds must not leave a message
    // behind.
    EXPECT_EQ(error, c.error) << c.name;
  }
  // An overlay without a digest is not read even when the image is gone.
  state().measured_disc_path = dir_.path() / "gone.cue";
  std::string error;
  EXPECT_TRUE(verify_overlay_stock_ranges(overlay_plan(ModPatchTarget::disc_user, 0, 4, ""), &error));
}

TEST_F(PlanChecks, StockOverlayRangesOfTheDemoDiscAsBinAndAsChd) {
  const fs::path demo = KESTRALON_DEMO_DIR;
  // Replaces the fixture's image so that user_bytes computes its expectations from the demo disc.
  image_ = read_bytes(demo / "demo.bin");
  // The ranges below reach raw byte 2352 * 17 + 40 = 40024. This stops the test before the
  // iterators could run past a shorter file.
  ASSERT_GT(image_.size(), 2352u * 20);
  const uint64_t cross = 2048 * 17 - 5;  // the end of the volume descriptor into the next sector
  // Starts at the subheader of sector 16 and ends 40 bytes into sector 17, 2376 bytes in all, so
  // sync, header and subheader bytes must come back from both containers too.
  const std::vector<uint8_t> raw_range(image_.begin() + 2352 * 16 + 16, image_.begin() + 2352 * 17 + 40);
  // Offsets address the disc and not the container file, so one set of digests has to hold for
  // both the cue/bin pair and the CHD.
  for (const char* name : {"demo.cue", "demo.chd"}) {
    state().measured_disc_path = demo / name;
    std::string error;
    EXPECT_TRUE(verify_overlay_stock_ranges(
        overlay_plan(ModPatchTarget::disc_user, cross, 100, sha(user_bytes(cross, 100))), &error))
        << name << ": " << error;
    EXPECT_TRUE(verify_overlay_stock_ranges(
        overlay_plan(ModPatchTarget::disc_raw, 2352 * 16 + 16, raw_range.size(), sha(raw_range)), &error))
        << name << ": " << error;
    EXPECT_FALSE(verify_overlay_stock_ranges(
        overlay_plan(ModPatchTarget::disc_user, cross, 100, std::string(64, '1')), &error));
    EXPECT_EQ(error, "pkg/feat: stock overlay range checksum failed") << name;
  }
  std::string error;
  const uint64_t sectors = image_.size() / 2352;
  // The loop left the CHD as the measured disc, hence the CHD wording of the error. The range
  // starts on the last user byte and is two bytes long, so it ends one byte too far.
  EXPECT_FALSE(verify_overlay_stock_ranges(
      overlay_plan(ModPatchTarget::disc_user, sectors * 2048 - 1, 2, std::string(64, '1')), &error));
  EXPECT_EQ(error, "overlay expected range exceeds stock CHD");
}

class DerivedDisc : public PlanChecks {
 protected:
  DerivedDisc() {
    alt_ = image_;
    // The copy differs inside the old length and is also three sectors longer, 101136 bytes
    // against 94080, so a correct decode must apply changes and grow the output.
    for (size_t i = 3000; i < 9000; ++i) alt_[i] ^= 0x5A;
    alt_.resize(alt_.size() + 2352 * 3, 0x11);
    write_bytes(dir_.path() / "alt.bin", alt_);
    patch_ = dir_.path() / "mods" / "installed" / "pkg" / "alt.vcdiff";
    fs::create_directories(patch_.parent_path());
    // This encoder is found through PATH by the shell. The quotes are needed because the source
    // file's name contains a space.
    const std::string command = "xdelta3 -e -f -s '" + (dir_.path() / "my disc.bin").string() + "' '" +
                                (dir_.path() / "alt.bin").string() + "' '" + patch_.string() + "'";
    // A constructor cannot use the ASSERT macros, since they return from the function, so a failed
    // encode is recorded and setup goes on.
    EXPECT_EQ(std::system(command.c_str()), 0);
    state().manager.set_root(dir_.path() / "mods");
    setenv("KESTRALON_XDELTA3", "/usr/bin/xdelta3", 1);
  }
  // The patch digest is read from disk on every call, so a test may replace the patch file and
  // still pass the patch checksum. An output_size of 0 stands for the true size of alt_; the
  // output digest always describes alt_.
  ModResolution plan(uint64_t output_size = 0) const {
    ModResolution p;
    p.fingerprint = std::string(64, 'c');
    ModResolution::DerivedDisc d;
    d.kind = "vcdiff";
    d.patch = patch_;
    d.patch_sha256 = sha(read_bytes(patch_));
    d.output_size = output_size ? output_size : alt_.size();
    d.output_sha256 = sha(alt_);
    d.package = "pkg";
    p.derived_discs.push_back(d);
    return p;
  }
  bool build(const ModResolution& p, fs::path& out, std::string& error, std::string& printed) {
    // Each capture must be ended before the next one starts, so the build result is held in a
    // variable until the output has been collected.
    testing::internal::CaptureStdout();
    const bool ok = build_derived_disc(p, out, &error);
    printed = testing::internal::GetCapturedStdout();
    return ok;
  }
  fs::path cache() const { return dir_.path() / "mods" / "cache"; }

  std::vector<uint8_t> alt_;
  fs::path patch_;
};

TEST_F(DerivedDisc, IsDecodedOnceAndReusedByItsSize) {
  fs::path out;
  std::string error, printed;
  ASSERT_TRUE(build(plan(), out, error, printed)) << error;
  const fs::path entry = cache() / (std::string(64, 'c') + ".bin");
  EXPECT_EQ(out, entry);
  EXPECT_EQ(printed, "kestralon: building derived disc for pkg...\nkestralon: cached derived disc " +
                         entry.string() + "\n");
  EXPECT_EQ(read_bytes(entry), alt_);

  ASSERT_TRUE(build(plan(), out, error, printed)) << error;
  // Silence is the sign of reuse, since a decode prints its "building" line.
  EXPECT_EQ(printed, "");

  // A relaunch takes the entry by its size (the image is not hashed again);
  // an entry of another size is decoded again.
  {
    // Opening for both input and output keeps the file from being truncated, so only one byte
    // changes and the size stays 101136. The inner scope closes the stream before the next build
    // looks at the entry.
    std::fstream f(entry, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(100);
    f.put(static_cast<char>(alt_[100] ^ 1));
  }
  ASSERT_TRUE(build(plan(), out, error, printed)) << error;
  EXPECT_EQ(printed, "");
  EXPECT_EQ(out, entry);
  fs::resize_file(entry, alt_.size() - 1);
  ASSERT_TRUE(build(plan(), out, error, printed)) << error;
  EXPECT_NE(printed.find("building derived disc"), std::string::npos);
  // Comparing the whole content also shows that the byte flipped earlier is gone, so the entry was
  // replaced and not merely lengthened.
  EXPECT_EQ(read_bytes(entry), alt_);
}

TEST_F(DerivedDisc, RefusalsLeaveNothingInTheCache) {
  fs::path out;
  std::string error, printed;
  // The patch yields 101136 bytes while the plan declares 101137, so the decoder finishes within
  // its bound and the size comparison afterwards refuses the result.
  EXPECT_FALSE(build(plan(alt_.size() + 1), out, error, printed));
  EXPECT_EQ(error, "pkg: derived disc has the wrong output size");
  // is_empty throws when the folder does not exist, so this also requires the cache folder to have
  // been created.
  EXPECT_TRUE(fs::is_empty(cache()));
  EXPECT_TRUE(out.empty());

  ModResolution bad = plan();
  bad.derived_discs[0].output_sha256 = std::string(64, '0');
  EXPECT_FALSE(build(bad, out, error, printed));
  EXPECT_EQ(error, "pkg: derived disc checksum failed");
  EXPECT_TRUE(fs::is_empty(cache()));

  bad = plan();
  bad.derived_discs[0].patch_sha256 = std::string(64, '0');
  EXPECT_FALSE(build(bad, out, error, printed));
  EXPECT_EQ(error, "pkg: derived-disc patch checksum failed");

  // An empty variable makes the search fall back to a file beside the mods root. The bare name is
  // refused even though the shell resolved the same name for the fixture.
  const struct {
    const char* env;
    std::string path;
  } decoders[] = {{"", (dir_.path() / "xdelta3").string()}, {"xdelta3", "xdelta3"},
                  {"/nonexistent/xdelta3", "/nonexistent/xdelta3"}};
  for (const auto& d : decoders) {
    setenv("KESTRALON_XDELTA3", d.env, 1);
    EXPECT_FALSE(build(plan(), out, error, printed)) << d.env;
    EXPECT_EQ(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + d.path) << d.env;
  }
  // /bin/false exists and can run, so it gets past the missing-file check and fails by its exit
  // status.
  setenv("KESTRALON_XDELTA3", "/bin/false", 1);
  EXPECT_FALSE(build(plan(), out, error, printed));
  EXPECT_EQ(error, "trusted xdelta3 decoder failed");
  EXPECT_TRUE(fs::is_empty(cache()));
}

// A patch may decode to far more than it declares (a few KiB of VCDIFF can
// make a GiB): the decoder is stopped at the first byte past the declared
// size, not left to fill the disk, and one that never finishes is stopped at
// its time limit. Each refusal names the reason and leaves nothing behind.
TEST_F(DerivedDisc, TheDecoderIsBoundedWhileItRuns) {
  const fs::path huge = dir_.path() / "huge.bin";
  {
    std::ofstream out(huge, std::ios::binary);
    // Sixteen writes of 1 MiB of zeros give a target that compresses to almost nothing.
    const std::vector<char> zeros(1 << 20, 0);
    for (int i = 0; i < 16; ++i) out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  const std::string command = "xdelta3 -e -f -s '" + (dir_.path() / "my disc.bin").string() + "' '" + huge.string() +
                              "' '" + patch_.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  fs::remove(huge);
  ASSERT_LT(fs::file_size(patch_), 16384u) << "a small patch that decodes to 16 MiB";

  fs::path out;
  std::string error, printed;
  // plan() takes the new patch's digest but still declares alt_'s 101136 bytes, so the patch
  // checksum passes and the size bound is what stops the decode.
  EXPECT_FALSE(build(plan(), out, error, printed));
  EXPECT_EQ(error, "pkg: derived disc grows past its declared output_size of " + std::to_string(alt_.size()) +
                       " bytes; decoding stopped");
  EXPECT_TRUE(fs::is_empty(cache()));
  EXPECT_TRUE(out.empty());

  // A decoder that hangs (a shell with a child of its own) is stopped with
  // its child.
  const fs::path slow = dir_.path() / "slow-xdelta3";
  test_files::write_file(slow, "#!/bin/sh\nsleep 60\n");
  // Without execute permission the script could not be started, and the test would not reach the
  // time limit.
  ASSERT_EQ(::chmod(slow.c_str(), 0755), 0);
  setenv("KESTRALON_XDELTA3", slow.c_str(), 1);
  set_derived_disc_time_limit_for_tests(std::chrono::milliseconds(1000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(build(plan(), out, error, printed));
  // 30 seconds is far above the 1-second limit, to allow for a busy machine, yet below the
  // script's 60-second sleep, so waiting for the child to end by itself would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(error, "pkg: trusted xdelta3 decoder took longer than 1 second; decoding stopped");
  EXPECT_TRUE(fs::is_empty(cache()));
}

}  // namespace

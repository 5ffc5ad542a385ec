// The launcher's cartridge profiles: the IPS and BPS patches, the digests,
// identifying a chosen image, battery saves and the password file. The
// PlayStation profile never reaches them; a cartridge profile's model does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "launcher/launcher_model.h"
#include "launcher/rom_patch.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;

namespace {

// A literal passed in ends at its first NUL, so patch bytes that include zeros are appended as
// numbers by the tests instead.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Low byte first, the order of the BPS footer: 0x12345678 is stored as 78 56 34 12.
void put_le32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// BPS's variable-length number: seven bits a byte, lowest first, with the top bit set on the last
// byte. Taking one off between bytes gives each value a single spelling. 200 leaves 72 as 0x48,
// then n goes from 1 to 0 and 0x80 ends it; a reader gets 72 + 128 back.
void put_number(std::vector<uint8_t>* v, uint64_t n) {
  for (;;) {
    const uint8_t x = n & 0x7F;
    n >>= 7;
    if (n == 0) {
      v->push_back(0x80 | x);
      return;
    }
    v->push_back(x);
    --n;
  }
}

// A BPS patch from "HELLO WORLD" to "HELLO THERE WORLD": the source's first
// six bytes, "THERE " from the patch, then the source's "WORLD" by a copy.
std::vector<uint8_t> bps(const std::vector<uint8_t>& source, const std::vector<uint8_t>& target) {
  // The actions below are fixed for this one pair of texts; the arguments supply only the sizes
  // and checksums, so another pair would give a patch that does not fit them.
  std::vector<uint8_t> p = bytes("BPS1");
  put_number(&p, source.size());
  put_number(&p, target.size());
  // No metadata, so the actions start right after this number.
  put_number(&p, 0);
  // An action packs its length less one above a two-bit kind: six bytes of kind 0 make 20, six of
  // kind 1 make 21 and five of kind 2 make 18.
  put_number(&p, ((6 - 1) << 2) | 0);  // source read, 6 bytes
  put_number(&p, ((6 - 1) << 2) | 1);  // target read
  for (char c : std::string("THERE ")) p.push_back(static_cast<uint8_t>(c));
  put_number(&p, ((5 - 1) << 2) | 2);  // source copy from offset 6
  // A copy offset keeps its sign in the lowest bit and its distance above it, counted from where
  // the last source copy ended, at first 0. So 12 means forward 6, the "W" of "WORLD".
  put_number(&p, 6 << 1);
  put_le32(&p, crc32_compute(source.data(), source.size()));
  put_le32(&p, crc32_compute(target.data(), target.size()));
  // The patch's own checksum covers everything before it, the two other checksums included, so it
  // has to be computed and added last.
  put_le32(&p, crc32_compute(p.data(), p.size()));
  return p;
}

TEST(RomPatch, IpsRecordsRunsAndWhatFollowsTheEndMark) {
  const std::vector<uint8_t> source = bytes("ABCDEFGH");
  std::vector<uint8_t> out;
  // Two bytes at 1, a run of three 'z' at 10 (growing the image); the
  // truncation size after "EOF" is not read.
  std::vector<uint8_t> patch = bytes("PATCH");
  // A record is a three-byte offset and a two-byte length, high byte first, then the data. Length
  // 0 marks a run: a two-byte count and the one byte to repeat. The int{} casts let the list mix
  // letters and numbers.
  for (int b : {0, 0, 1, 0, 2, int{'x'}, int{'y'}, 0, 0, 10, 0, 0, 0, 3, int{'z'}}) patch.push_back(static_cast<uint8_t>(b));
  // Cutting the image to 12 bytes would lose the last 'z', so the 13 bytes expected below show
  // that this size has no effect.
  for (int b : {int{'E'}, int{'O'}, int{'F'}, 0, 0, 12}) patch.push_back(static_cast<uint8_t>(b));
  ASSERT_EQ(rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out), kRomPatchOk);
  // The source fills bytes 0 to 7 and the run 10 to 12; the gap at 8 and 9 must read as zero. The
  // length is spelled out because the text contains NULs.
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("AxyDEFGH\0\0zzz", 13));
  // Just "PATCH" and "EOF": the source as it was.
  const std::vector<uint8_t> empty = bytes("PATCHEOF");
  ASSERT_EQ(rom_patch_apply(source.data(), source.size(), empty.data(), empty.size(), &out), kRomPatchOk);
  EXPECT_EQ(out, source);
  // Cut short inside a record, not a patch at all, or cut off between two
  // records before its "EOF" (applied, it would hand out a half-patched
  // image as patched): refused, nothing produced.
  const std::vector<uint8_t> bad[] = {
      {patch.begin(), patch.begin() + 9}, {patch.begin(), patch.end() - 6}, bytes("PATCX"), bytes(""), bytes("PATCHEO")};
  // On entry out still holds the good result from above, so finding it empty shows that a refusal
  // clears it. The first patch keeps 9 bytes: the header, the offset and half of the length.
  for (const auto& b : bad) {
    EXPECT_EQ(rom_patch_apply(source.data(), source.size(), b.data(), b.size(), &out), kRomPatchInvalid);
    EXPECT_TRUE(out.empty());
  }
}

// Records take effect in the patch's order over the image grown to the
// furthest byte written, whatever order their offsets come in; what follows
// the end mark is not read; a malformed record anywhere refuses the whole
// patch, even after records that grew the image.
TEST(RomPatch, IpsRecordsInOrderOverTheGrownImage) {
  const std::vector<uint8_t> source = bytes("ABCD");
  // A few sizes, traced: the run at 2 with count 4 ends at 6 and grows the image from 4 bytes to
  // 6; the record at 9 makes it 10 bytes. In the cut-short case the first offset is 0x100000, so
  // an image of over a megabyte is at stake when the bad record turns up.
  struct Case {
    const char* what;
    std::vector<int> records;  // after "PATCH"
    int result;
    std::string image;
  } cases[] = {
      {"a later record overwrites an earlier one",
       {0, 0, 1, 0, 2, 'x', 'y', 0, 0, 2, 0, 1, 'q', 'E', 'O', 'F'}, kRomPatchOk, "AxqD"},
      {"the furthest record first, a nearer one after it",
       {0, 0, 9, 0, 1, 'z', 0, 0, 5, 0, 0, 0, 2, 'r', 'E', 'O', 'F'}, kRomPatchOk, std::string("ABCD\0rr\0\0z", 10)},
      {"a run over the source and past its end",
       {0, 0, 2, 0, 0, 0, 4, 's', 'E', 'O', 'F'}, kRomPatchOk, "ABssss"},
      {"a truncation size longer than the image",
       {0, 0, 4, 0, 1, 'e', 'E', 'O', 'F', 0, 0, 9}, kRomPatchOk, "ABCDe"},
      {"a truncation size below the source",
       {0, 0, 6, 0, 1, 'e', 'E', 'O', 'F', 0, 0, 3}, kRomPatchOk, std::string("ABCD\0\0e", 7)},
      {"a run of count zero past the end writes nothing",
       {0, 0, 1, 0, 1, 'g', 0, 0, 9, 0, 0, 0, 0, 'r', 'E', 'O', 'F'}, kRomPatchOk, "AgCD"},
      {"a record cut short after a growing record",
       {0x10, 0, 0, 0, 1, 'g', 0, 0, 0, 0, 5, 'a'}, kRomPatchInvalid, ""},
      {"any bytes after the end mark",
       {0, 0, 0, 0, 1, 'g', 'E', 'O', 'F', 0}, kRomPatchOk, "gBCD"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> patch = bytes("PATCH");
    for (int b : c.records) patch.push_back(static_cast<uint8_t>(b));
    // Filled beforehand so that leftovers would show: a success must replace these bytes and a
    // refusal must clear them.
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out), c.result) << c.what;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.image) << c.what;
  }
}
TEST(RomPatch, BpsProvesItsSourceResultAndItself) {
  const std::vector<uint8_t> source = bytes("HELLO WORLD"), target = bytes("HELLO THERE WORLD");
  std::vector<uint8_t> patch = bps(source, target), out;
  ASSERT_EQ(rom_patch_apply(source.data(), source.size(), patch.data(), patch.size(), &out), kRomPatchOk);
  EXPECT_EQ(out, target);
  // Same length and one letter different, so only the source's checksum can tell the two apart.
  const std::vector<uint8_t> other = bytes("HELLO WORLE");
  EXPECT_EQ(rom_patch_apply(other.data(), other.size(), patch.data(), patch.size(), &out), kRomPatchWrongSource);
  std::vector<uint8_t> damaged = patch;
  // Byte 10 is the "H" of "THERE " inside the patch. The actions still decode, so it is the
  // checksum that has to catch the change.
  damaged[10] ^= 1;
  EXPECT_EQ(rom_patch_apply(source.data(), source.size(), damaged.data(), damaged.size(), &out), kRomPatchChecksum);
  EXPECT_TRUE(out.empty());
  // A footer naming another result (the patch's own CRC-32 made right):
  // the result is dropped, nothing handed out.
  std::vector<uint8_t> wrong_target(patch.begin(), patch.end() - 8);
  // The last eight bytes, the target's and the patch's checksums, were cut off. The target's goes
  // back with one bit wrong, then the patch's is computed over that, so the patch itself checks
  // out and only the result can fail.
  put_le32(&wrong_target, crc32_compute(target.data(), target.size()) ^ 1);
  put_le32(&wrong_target, crc32_compute(wrong_target.data(), wrong_target.size()));
  EXPECT_EQ(rom_patch_apply(source.data(), source.size(), wrong_target.data(), wrong_target.size(), &out),
            kRomPatchChecksum);
  EXPECT_TRUE(out.empty());
  uint8_t* handed = nullptr;
  // A value no result here would have, so that the check below can see it was not written.
  size_t handed_size = 7;
  EXPECT_EQ(bps_apply(source.data(), source.size(), wrong_target.data(), wrong_target.size(), &handed, &handed_size),
            0);
  EXPECT_EQ(handed, nullptr);
  EXPECT_EQ(handed_size, 7u);
}

// The C-style entry points: the format by header, IPS32's 4-byte offsets,
// an IPS patch without a source, and buffers handed out only on success.
TEST(RomPatch, EntryPointsDetectAndHandOutBuffers) {
  struct Format {
    std::string head;
    int want;
  };
  // The shorter heads must give 0 although they begin like a known one, and without a read past
  // their three bytes.
  for (const Format& f : {Format{"PATCH", 1}, Format{"IPS32", 2}, Format{"BPS1", 3}, Format{"PAT", 0},
                          Format{"BPS", 0}, Format{"XYZW0", 0}})
    EXPECT_EQ(ips_detect_format(bytes(f.head).data(), f.head.size()), f.want) << f.head;

  const std::vector<uint8_t> source = bytes("ABCD");
  std::vector<uint8_t> ips32 = bytes("IPS32");
  // One record: offset 5 in four bytes, length 1, 'q', then the longer end mark "EEOF". The source
  // ends at 4, so byte 4 is filled with zero and the image is six bytes.
  for (int b : {0, 0, 0, 5, 0, 1, int{'q'}, int{'E'}, int{'E'}, int{'O'}, int{'F'}}) ips32.push_back(static_cast<uint8_t>(b));
  uint8_t* out = nullptr;
  size_t size = 0;
  ASSERT_EQ(ips_apply(source.data(), source.size(), ips32.data(), ips32.size(), &out, &size), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), std::string("ABCD\0q", 6));
  // On success the buffer belongs to the caller and came from the C allocator, so it is given back
  // with free.
  std::free(out);

  const std::vector<uint8_t> empty_patch = bytes("PATCHEOF");
  out = nullptr;
  // An empty result still comes with a real buffer, so a caller can tell it from a refusal by the
  // pointer, and must free it as well.
  ASSERT_EQ(ips_apply(nullptr, 0, empty_patch.data(), empty_patch.size(), &out, &size), 1);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(size, 0u);
  std::free(out);

  const std::vector<uint8_t> hello = bytes("HELLO WORLD"), target = bytes("HELLO THERE WORLD");
  const std::vector<uint8_t> patch = bps(hello, target);
  ASSERT_EQ(bps_apply(hello.data(), hello.size(), patch.data(), patch.size(), &out, &size), 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), target);
  std::free(out);
  // Refusals leave the outputs as they were.
  uint8_t marker = 0;
  // The address of a local, which must never be freed: the refusals below have to leave both the
  // pointer and the size alone.
  out = &marker;
  size = 77;
  // Three different refusals: a source the patch was not made for, a BPS patch given to the IPS
  // entry, and an IPS32 patch given to the BPS entry.
  EXPECT_EQ(bps_apply(source.data(), source.size(), patch.data(), patch.size(), &out, &size), 0);
  EXPECT_EQ(ips_apply(hello.data(), hello.size(), patch.data(), patch.size(), &out, &size), 0);
  EXPECT_EQ(bps_apply(hello.data(), hello.size(), ips32.data(), ips32.size(), &out, &size), 0);
  EXPECT_EQ(out, &marker);
  EXPECT_EQ(size, 77u);
}

TEST(LauncherDigests, KnownValues) {
  // A digest is 20 bytes, and its text is 40 digits and a terminator.
  uint8_t d[20];
  char hex[41];
  zelvarui_sha1_compute("abc", 3, d);
  zelvarui_sha1_hex(d, hex);
  EXPECT_STREQ(hex, "a9993e364706816aba3e25717850c26c9cd0d89d");
  // SHA-1 padding needs at least nine more bytes, a marker and an eight-byte length. 56 + 9 = 65
  // no longer fits a 64-byte block, so this input forces a second one.
  const std::string two_blocks(56, 'a');
  zelvarui_sha1_compute(two_blocks.data(), two_blocks.size(), d);
  zelvarui_sha1_hex(d, hex);
  EXPECT_STREQ(hex, "c2db330f6083854c99d4b5bfb6e8f29f201be699");
  // Null with length 0 is the empty message, which has a digest like any other.
  zelvarui_sha1_compute(nullptr, 0, d);
  zelvarui_sha1_hex(d, hex);
  EXPECT_STREQ(hex, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(zelvarui_crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(zelvarui_crc32_compute(nullptr, 0), 0u);
}

class Cartridge : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    // The launcher is given bare names such as "game.srm" and "password.ini", so the tests run
    // from inside the temporary directory to keep those files there.
    fs::current_path(dir_.path());
    info_.title = "Quest";
    info_.platform_name = "SUPER NINTENDO";
    info_.player_count = 1;
  }
  // TearDown runs before the members are destroyed, so the process has left the temporary
  // directory by the time it is removed.
  void TearDown() override { fs::current_path(old_); }
  // Built on demand, because a test first fills in info_; after changing info_ again it needs a
  // new model.
  std::unique_ptr<LauncherModel> model() {
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info_, nullptr);
    return m;
  }
  test_files::TempDir dir_{"cart"};
  fs::path old_;
  ZelvarLauncherCGameInfo info_{};
};

TEST_F(Cartridge, ChosenImagesAreIdentified) {
  write_file(dir_.path() / "good.sfc", "the real dump");
  write_file(dir_.path() / "other.sfc", "a translation");
  // The ZIP signature and four bytes of filler: recognising an archive must not depend on being
  // able to unpack it.
  write_file(dir_.path() / "pack.zip", std::string("PK\x03\x04rest", 8));
  char good_sha1[41];
  uint8_t d[20];
  zelvarui_sha1_compute("the real dump", 13, d);
  zelvarui_sha1_hex(d, good_sha1);
  // This known dump is described by its SHA-1 only. The array and the digest text are borrowed
  // through info_, so they must live as long as the model is used.
  const LauncherRomFingerprint prints[] = {{"Quest (USA)", "", good_sha1, "", 1}};
  info_.rom_fingerprints = prints;
  info_.rom_fingerprint_count = 1;
  auto m = model();
  char need[640];
  lm_rom_requirement(m.get(), need);
  EXPECT_EQ(std::string(need), std::string("Quest (USA) (SHA-1 ") + good_sha1 + ")");

  launcher_model_set_rom(m.get(), (dir_.path() / "good.sfc").c_str());
  EXPECT_EQ(m->media_match, 1);
  EXPECT_STREQ(m->media_match_name, "Quest (USA)");
  EXPECT_STREQ(m->media_sha1_hex, good_sha1);
  launcher_model_set_rom(m.get(), (dir_.path() / "other.sfc").c_str());
  EXPECT_EQ(m->media_match, 4);
  EXPECT_EQ(std::string(m->media_message),
            "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
            "dump. Quest needs " + std::string(need) + ".");
  // An image that matches none of the known dumps blocks the launch as well as showing the
  // message.
  EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
  // An archive matches no dump either, but has a result of its own so that the advice is to
  // extract it.
  launcher_model_set_rom(m.get(), (dir_.path() / "pack.zip").c_str());
  EXPECT_EQ(m->media_match, 5);
  EXPECT_STREQ(m->media_message,
               "This is a ZIP archive, not a ROM. Extract it first, then select the ROM file that was inside.");
}

TEST_F(Cartridge, RequirementTextsWithoutKnownDumps) {
  // The bytes not listed are zero, so the text is "dead" followed by 36 zeros.
  const uint8_t sha1[20] = {0xde, 0xad};
  info_.rom_requirement_sha1 = sha1;
  auto m = model();
  char need[640];
  lm_rom_requirement(m.get(), need);
  EXPECT_STREQ(need, "the ROM it was built from (SHA-1 dead000000000000000000000000000000000000)");
  // The SHA-1 is taken away so that the CRC-32 is what gets named. It is printed in capitals and
  // the SHA-1 in small letters.
  info_.rom_requirement_sha1 = nullptr;
  info_.rom_requirement_crc32 = 0x1234abcd;
  m = model();
  lm_rom_requirement(m.get(), need);
  EXPECT_STREQ(need, "the ROM it was built from (CRC32 1234ABCD)");
}

const char* s_msu1_patch() { return "msu1.ips"; }

TEST_F(Cartridge, PatchesAreAppliedIntoCopies) {
  const std::vector<uint8_t> source = bytes("HELLO WORLD"), target = bytes("HELLO THERE WORLD");
  write_file(dir_.path() / "quest.sfc", "HELLO WORLD");
  const std::vector<uint8_t> patch = bps(source, target);
  write_file(dir_.path() / "fix.bps", std::string(patch.begin(), patch.end()));
  // The header is right, so the file gets past format detection and is turned down for its
  // contents.
  write_file(dir_.path() / "junk.bps", "BPS1 not really");
  char crc[9];
  // Eight digits with leading zeros, in small letters, the form in which a known dump lists its
  // CRC-32 and the settings record it.
  std::snprintf(crc, sizeof crc, "%08x", crc32_compute(source.data(), source.size()));
  const LauncherRomFingerprint known[] = {{"Quest", "", "", crc, 1}};
  info_.rom_fingerprints = known;
  info_.rom_fingerprint_count = 1;
  info_.rom_patch_offered = 1;
  info_.msu1_offered = 1;
  // The callback is stored as an untyped pointer, so the compiler cannot check its signature: it
  // has to be the one the launcher will call.
  info_.msu1_patch_ops[0] = reinterpret_cast<const void*>(&s_msu1_patch);
  auto m = model();
  launcher_model_set_rom(m.get(), (dir_.path() / "quest.sfc").c_str());
  ASSERT_EQ(m->media_match, 1);
  // Choosing the known dump is enough to raise this; the patch file itself is not written until
  // further down.
  EXPECT_EQ(m->msu1_patch_pending, 1);

  launcher_model_set_rom_patch(m.get(), (dir_.path() / "junk.bps").c_str());
  EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);
  EXPECT_STREQ(m->rom_patch_status, "Patch rejected: wrong source, invalid data, or checksum failure.");
  // A rejected patch must leave no path behind that a start could take for a patched image.
  EXPECT_STREQ(m->settings.patched_rom_path, "");
  launcher_model_set_rom_patch(m.get(), (dir_.path() / "fix.bps").c_str());
  ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);
  EXPECT_EQ(read_file(m->settings.patched_rom_path), "HELLO THERE WORLD");
  // The checksum kept is the source's, not the result's, and so names the image the copy was made
  // from.
  EXPECT_STREQ(m->settings.patched_source_crc32, crc);
  // A successful prepare leaves the patch switched on, so the first toggle turns it off.
  launcher_model_toggle_rom_patch(m.get());
  EXPECT_EQ(m->settings.rom_patch_enabled, 0);
  launcher_model_clear_rom_patch(m.get());
  EXPECT_STREQ(m->settings.rom_patch_path, "");

  // The MSU-1 patch: a copy beside the image, which becomes the media.
  std::vector<uint8_t> ips = bytes("PATCH");
  // One record that puts 'J' over byte 0, turning "HELLO" into "JELLO".
  for (int b : {0, 0, 0, 0, 1, int{'J'}, int{'E'}, int{'O'}, int{'F'}}) ips.push_back(static_cast<uint8_t>(b));
  write_file(dir_.path() / "msu1.ips", std::string(ips.begin(), ips.end()));
  // The capture wraps the one call whose log line is checked, and must be ended before the checks
  // so that later output is not swallowed.
  testing::internal::CaptureStderr();
  ASSERT_EQ(launcher_model_apply_msu1_patch(m.get()), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_file(dir_.path() / "quest.msu1.sfc"), "JELLO WORLD");
  EXPECT_NE(err.find("launcher: wrote MSU-1 patched ROM: "), std::string::npos) << err;
  EXPECT_EQ(fs::path(m->media_path).filename(), "quest.msu1.sfc");
  EXPECT_EQ(m->msu1_patch_pending, 0);
  // Back to the unpatched image, to take the other way out: declining the patch also ends with
  // nothing pending.
  launcher_model_set_rom(m.get(), (dir_.path() / "quest.sfc").c_str());
  launcher_model_skip_msu1_patch(m.get());
  EXPECT_EQ(m->msu1_patch_pending, 0);
}

int s_save_path(char* out, size_t size) {
  std::snprintf(out, size, "%s", "game.srm");
  return 1;
}

TEST_F(Cartridge, BatterySavesAreImportedAndClearedWithABackup) {
  info_.native_save_ops_first = reinterpret_cast<const void*>(&s_save_path);
  auto m = model();
  ASSERT_TRUE(m->native_save_offered);
  EXPECT_STREQ(launcher_model_native_save_path(m.get()), "game.srm");
  // A missing save gives -1, which keeps it apart from an empty file of size 0.
  EXPECT_EQ(launcher_native_save_size("game.srm"), -1);
  write_file(dir_.path() / "game.srm", "old save");
  write_file(dir_.path() / "chosen.srm", "new save!");
  // The old save must survive as the .bak and the temporary copy must be gone afterwards.
  EXPECT_EQ(launcher_model_import_sram(m.get(), "chosen.srm"), 1);
  EXPECT_EQ(read_file(dir_.path() / "game.srm"), "new save!");
  EXPECT_EQ(read_file(dir_.path() / "game.srm.bak"), "old save");
  EXPECT_EQ(launcher_native_save_size("game.srm"), 9);
  EXPECT_FALSE(fs::exists(dir_.path() / "game.srm.import.tmp"));
  // Importing the save onto itself is refused, since its source and target are one file. After
  // this and the missing file, the save must still be whole.
  EXPECT_EQ(launcher_model_import_sram(m.get(), "game.srm"), 0);  // the save itself
  EXPECT_EQ(launcher_model_import_sram(m.get(), "missing.srm"), 0);
  EXPECT_EQ(read_file(dir_.path() / "game.srm"), "new save!");
  EXPECT_EQ(launcher_model_clear_sram(m.get()), 1);
  EXPECT_FALSE(fs::exists(dir_.path() / "game.srm"));
  // Clearing moves the current save into the backup, so the older backup, "old save", is replaced.
  EXPECT_EQ(read_file(dir_.path() / "game.srm.bak"), "new save!");
}

const char* s_password_file() { return "password.ini"; }

TEST_F(Cartridge, PasswordCodesRoundTripThroughTheirFile) {
  info_.password_ops[0] = reinterpret_cast<const void*>(&s_password_file);
  // The unrelated key has to come through a commit unchanged.
  write_file(dir_.path() / "password.ini", "Other=1\nTRVPASS=123412341234\n");
  auto m = model();
  EXPECT_STREQ(m->password_text, "1234-1234-1234");
  // Eleven digits, then twelve places with a letter in the last: a code needs exactly twelve
  // digits. The dashes are for display and do not reach the file.
  EXPECT_EQ(launcher_model_password_commit(m.get(), "1111-2222-333"), 0);
  EXPECT_EQ(launcher_model_password_commit(m.get(), "1111-2222-333x"), 0);
  EXPECT_EQ(launcher_model_password_commit(m.get(), "1111-2222-3333"), 1);
  EXPECT_EQ(read_file(dir_.path() / "password.ini"), "Other=1\nTRVPASS=111122223333\n");
  // Read again from the file, so the text shows what was stored and not what was typed.
  launcher_model_password_reload(m.get());
  EXPECT_STREQ(m->password_text, "1111-2222-3333");
}

}  // namespace

// Resident packs over a genisoimage disc: validation, stock flags, shared
// blobs, derived blobs, the cache (prepared, verified, a damaged file
// rejected and rebuilt, no cache folder), the queries, the event ring and
// the JSON reports.
#include <chrono>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/hex.h"
#include "core/psx_sha256.h"
#include "mods/runtime/mod_resident.h"
#include "mods/runtime/mod_runtime_state.h"
#include "mods/runtime/mod_services.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace KestralonV4;

namespace {

// Each byte is seed + i * 13 + (i >> 9), cut to 8 bits. The i * 13 part repeats after 256 bytes,
// so the i >> 9 part is what makes one sector differ from the next: with seed 1, bytes 0, 2048 and
// 4096 are 1, 5 and 9. Data served from the wrong sector would therefore not compare equal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 9));
  return v;
}

// Creates the parent folders first, because an ofstream does not make them.
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The SHA-256 of a file's whole sectors (zero padded).
std::string sectors_sha(std::vector<uint8_t> bytes) {
  // Rounds up to whole 2048-byte sectors: 5000 becomes 3 * 2048 = 6144 and 3000 becomes 4096. The
  // vector is taken by value, so the caller's bytes keep their length.
  bytes.resize((bytes.size() + 2047) / 2048 * 2048, 0);
  uint8_t out[32];
  psx_sha256_compute(bytes.data(), bytes.size(), out);
  return psx::hex_string(out, 32);
}

// A name that is not in the snapshot reads as 0, so a test can take a value before the counter's
// first use. Tests compare with such an earlier value instead of an absolute one, since other
// tests in the process may already have raised the counter.
uint64_t counter(const char* name) {
  const char* names[128];
  uint64_t counts[128];
  const unsigned n = psx_mod_counters_snapshot(names, counts, nullptr, 128, nullptr);
  for (unsigned i = 0; i < n; ++i)
    if (std::strcmp(names[i], name) == 0) return counts[i];
  return 0;
}

// The buffer starts zero filled, so a failed call is reported by the expectation and still leaves
// a terminated text to return.
std::string status() {
  std::vector<char> out(1 << 16);
  EXPECT_EQ(psx_resident_status_json(out.data(), out.size()), 1);
  return out.data();
}

// Builds a small disc image and a private cache folder for each test, then points the process-wide
// state and PSX_RESIDENT_CACHE at them. The constructor must finish this before a test prepares a
// pack; the destructor clears the same settings so that they don't reach the next test. It needs
// genisoimage on the PATH.
class Resident : public ::testing::Test {
 protected:
  Resident() : dir_("resident") {
    const fs::path tree = dir_.path() / "tree";
    write_bytes(tree / "TEXTURE.TIM", pattern(5000, 1));
    // Same content as TEXTURE.TIM under a second name, which gives the shared blob test two equal
    // files.
    write_bytes(tree / "COPY.TIM", pattern(5000, 1));
    write_bytes(tree / "SAMPLE.SPU", pattern(3000, 7));
    const fs::path image = dir_.path() / "disc.iso";
    const std::string command = "genisoimage -quiet -o '" + image.string() + "' '" + tree.string() + "' 2>&1";
    // EXPECT and not ASSERT, because the fatal form returns from the function and cannot be used
    // in a constructor.
    EXPECT_EQ(std::system(command.c_str()), 0);
    state().measured_disc_path = image;
    // A non-empty fingerprint is what lets a pack be cached. Tests swap the letter to get another
    // cache key, or clear the text to get an uncached pack.
    state().committed.fingerprint = std::string(64, 'a');
    setenv("PSX_RESIDENT_CACHE", (dir_.path() / "cache").c_str(), 1);
    // The position in this array is the file index that the queries take: 0 is TEXTURE.TIM, 1 is
    // SAMPLE.SPU and 2 is COPY.TIM.
    files_[0] = {"TEXTURE.TIM", 5000, nullptr};
    files_[1] = {"SAMPLE.SPU", 0, nullptr};
    files_[2] = {"COPY.TIM", 0, nullptr};
    // The spec points at files_ and holds no copy, so a test can edit an entry and the next
    // prepare call sees the change.
    spec_ = PSXResidentSpec{sizeof(PSXResidentSpec), "demo", "demo-pack_1.0", files_, 3, 0, 0, nullptr, nullptr, 2};
  }
  ~Resident() override {
    state().measured_disc_path.clear();
    state().committed = ModResolution{};
    unsetenv("PSX_RESIDENT_CACHE");
  }
  // Cuts the pack's path out of the last "path" key in the status text; the key with its opening
  // quote is 8 characters long, hence at + 8. Call it right after a prepare that reported a path,
  // since the status describes the latest one.
  fs::path pack_path() const {
    const std::string text = status();
    const size_t at = text.rfind("\"path\":\"");
    return text.substr(at + 8, text.find('"', at + 8) - at - 8);
  }

  test_files::TempDir dir_;
  PSXResidentFileSpec files_[3];
  PSXResidentSpec spec_;
};

// Each case breaks one field of the spec. The fixture's own format, "demo-pack_1.0", shows that a
// dot is accepted there, while a title with a dot is refused.
TEST_F(Resident, InvalidSpecsAreRefused) {
  const uint64_t before = counter("resident.invalid_spec");
  const std::string short_sha(63, 'a');
  PSXResidentFileSpec bad_sha[1] = {{"TEXTURE.TIM", 0, short_sha.c_str()}};
  PSXResidentFileSpec no_path[1] = {{"", 0, nullptr}};
  struct Case {
    const char* name;
    PSXResidentSpec spec;
  };
  // 72 is the full size of the spec struct with 8-byte pointers, so 71 declares a struct one byte
  // short.
  const Case cases[] = {
      {"struct 71", {71, "demo", "f", files_, 1, 0, 0, nullptr, nullptr, 1}},
      {"empty format", {72, "demo", "", files_, 1, 0, 0, nullptr, nullptr, 1}},
      {"format with a space", {72, "demo", "a b", files_, 1, 0, 0, nullptr, nullptr, 1}},
      {"title with a dot", {72, "de.mo", "f", files_, 1, 0, 0, nullptr, nullptr, 1}},
      {"title with a slash", {72, "de/mo", "f", files_, 1, 0, 0, nullptr, nullptr, 1}},
      {"strict 2", {72, "demo", "f", files_, 1, 2, 0, nullptr, nullptr, 1}},
      {"no files", {72, "demo", "f", files_, 0, 0, 0, nullptr, nullptr, 1}},
      {"sha of 63", {72, "demo", "f", bad_sha, 1, 0, 0, nullptr, nullptr, 1}},
      {"empty path", {72, "demo", "f", no_path, 1, 0, 0, nullptr, nullptr, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(psx_resident_prepare(&c.spec), nullptr) << c.name;
  EXPECT_EQ(psx_resident_prepare(nullptr), nullptr);
  // Nine cases and the null spec raise the counter by 10, so each refusal is counted exactly once.
  EXPECT_EQ(counter("resident.invalid_spec"), before + std::size(cases) + 1);
}

TEST_F(Resident, StockFlagsSharedBlobsAndQueries) {
  // Expected digests cover the zero-padded sectors, 6144 bytes here, and not just the file's 5000.
  // The strings must outlive both prepare calls below, because files_ keeps only their c_str()
  // pointers.
  const std::string good = sectors_sha(pattern(5000, 1));
  std::string upper = good;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  files_[0].sha256 = good.c_str();
  const std::string spu = sectors_sha(pattern(3000, 7));
  files_[1] = {"SAMPLE.SPU", 2999, spu.c_str()};  // the wrong size: not stock
  files_[2] = {"COPY.TIM", 0, upper.c_str()};     // upper case never matches
  // Without a fingerprint there is no cache key, so the pack is built but not written to the
  // cache.
  state().committed.fingerprint.clear();
  const PSXResidentPack* pack = psx_resident_prepare(&spec_);
  ASSERT_NE(pack, nullptr) << status();
  EXPECT_NE(status().find("\"state\":\"prepared (uncached: no mod plan)\""), std::string::npos) << status();
  EXPECT_EQ(psx_resident_file_count(pack), 3u);
  EXPECT_EQ(psx_resident_file_stock(pack, 0), 1u);
  EXPECT_EQ(psx_resident_file_stock(pack, 1), 0u);
  EXPECT_EQ(psx_resident_file_stock(pack, 2), 0u);
  EXPECT_EQ(psx_resident_modified_files(pack), 2u);
  EXPECT_NE(status().find("\"blobs\":2"), std::string::npos) << "the two equal files share one blob";

  uint32_t size = 0, padded = 0;
  const uint8_t* bytes = psx_resident_file(pack, 0, &size, &padded);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(size, 5000u);
  EXPECT_EQ(padded, 6144u);
  EXPECT_EQ(std::memcmp(bytes, pattern(5000, 1).data(), 5000), 0);
  // Index 3 is the first one past the three files. Both outputs hold 77, so a sum of 154 shows
  // that neither was written.
  size = padded = 77;
  EXPECT_EQ(psx_resident_file(pack, 3, &size, &padded), nullptr);
  EXPECT_EQ(size + padded, 154u) << "outputs untouched";

  const uint32_t lba = psx_resident_file_lba(pack, 0);
  uint32_t file = 9;
  // Sector 2 of the file starts at byte 4096 and 2048 more bytes end exactly at the padded size of
  // 6144, past the real size of 5000. The bound is thus the padded size, and asking for 2049 bytes
  // fails.
  EXPECT_EQ(psx_resident_find_lba(pack, lba + 2, 2048, &file), bytes + 4096);
  EXPECT_EQ(file, 0u);
  EXPECT_EQ(psx_resident_find_lba(pack, lba + 2, 2049, &file), nullptr);
  uint32_t lowest = lba;
  // The image's file order need not follow the array, so the lowest start is searched for; the
  // sector before it belongs to none of the three files.
  for (uint32_t i = 0; i < 3; ++i) lowest = std::min(lowest, psx_resident_file_lba(pack, i));
  EXPECT_EQ(psx_resident_find_lba(pack, lowest - 1, 1, &file), nullptr);

  // Strict: the upper-case digest fails the build with the file's path.
  spec_.strict = 1;
  // Two files are not stock here, and the error names SAMPLE.SPU, the one that comes first in the
  // array. The counts in the status drop to 0 instead of keeping those of the pack prepared
  // before.
  EXPECT_EQ(psx_resident_prepare(&spec_), nullptr);
  const std::string text = status();
  EXPECT_NE(text.find("\"state\":\"failed\",\"error\":\"SAMPLE.SPU: differs from the original disc\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"files\":0,\"modified\":0,\"derived\":0,\"blobs\":0,\"bytes\":0"), std::string::npos);
}

// Emits two records for each file, kind 7 with a tag and kind 8 without, of at most 100 bytes
// each. A refused emit is passed on as 0. A non-null user makes file 1 also emit a record for file
// 0, which the build must refuse.
int derive_two(PSXResidentSink* sink, uint32_t file, const uint8_t* data, uint32_t size, int, void* user) {
  const uint8_t tag[16] = {1, 2, 3};
  if (!psx_resident_emit(sink, file, 7, tag, data, std::min<uint32_t>(size, 100))) return 0;
  if (!psx_resident_emit(sink, file, 8, nullptr, data, std::min<uint32_t>(size, 100))) return 0;
  if (user && file == 1) return psx_resident_emit(sink, 0, 9, nullptr, data, 4);
  return 1;
}

// The steps depend on each other: build, load from the cache, damage and rebuild, change the key,
// then fail a build. Each works on the cache folder left by the one before it.
TEST_F(Resident, TheCacheIsPreparedVerifiedAndRebuiltWhenDamaged) {
  spec_.derive = derive_two;
  const PSXResidentPack* pack = psx_resident_prepare(&spec_);
  ASSERT_NE(pack, nullptr) << status();
  EXPECT_NE(status().find("\"state\":\"prepared\""), std::string::npos) << status();
  // Three files with two records each. COPY.TIM shares its blob with TEXTURE.TIM but still has
  // records of its own.
  EXPECT_EQ(psx_resident_derived_count(pack), 6u);
  uint32_t file = 0, kind = 0, size = 0;
  uint8_t tag[16];
  // Records follow file order: 0 and 1 belong to file 0, so record 2 is the kind 7 record of file
  // 1.
  const uint8_t* d = psx_resident_derived(pack, 2, &file, &kind, tag, &size);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(file, 1u);
  EXPECT_EQ(kind, 7u);
  EXPECT_EQ(tag[2], 3);
  EXPECT_EQ(size, 100u);
  const fs::path path = pack_path();
  ASSERT_TRUE(fs::is_regular_file(path));
  // The cache folder is open to its owner alone, mode 0700.
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  const uint64_t verified = counter("resident.verified");
  pack = psx_resident_prepare(&spec_);
  ASSERT_NE(pack, nullptr);
  EXPECT_NE(status().find("\"state\":\"verified\""), std::string::npos) << status();
  EXPECT_EQ(counter("resident.verified"), verified + 1);
  EXPECT_EQ(psx_resident_derived_count(pack), 6u);
  uint32_t bytes = 0;
  ASSERT_NE(psx_resident_file(pack, 1, &bytes, nullptr), nullptr);
  EXPECT_EQ(std::memcmp(psx_resident_file(pack, 1, nullptr, nullptr), pattern(3000, 7).data(), 3000), 0);

  // One byte short: rejected (counted) and rebuilt.
  fs::resize_file(path, fs::file_size(path) - 1);
  const uint64_t rejected = counter("resident.cache_rejected");
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  EXPECT_EQ(counter("resident.cache_rejected"), rejected + 1);
  EXPECT_NE(status().find("\"state\":\"prepared\""), std::string::npos);
  // Verified this time, so the rebuild also replaced the damaged file on disk.
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  EXPECT_NE(status().find("\"state\":\"verified\""), std::string::npos);

  // Another fingerprint is another key and another file; keep_packs 1 prunes.
  state().committed.fingerprint = std::string(64, 'b');
  spec_.keep_packs = 1;
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr);
  EXPECT_NE(pack_path(), path);
  EXPECT_FALSE(fs::exists(path));

  // A derived record naming another file fails the build (a plan without a
  // cache file yet, so the pack is built).
  state().committed.fingerprint = std::string(64, 'c');
  // derive_two tests only whether the pointer is null, so the flag's value has no effect.
  int flag = 1;
  spec_.derive_user = &flag;
  EXPECT_EQ(psx_resident_prepare(&spec_), nullptr);
  EXPECT_NE(status().find("SAMPLE.SPU: derived blob names another file"), std::string::npos) << status();
}

// The pack just written can carry an older time than a pack verified (and
// stamped) a moment before it; pruning keeps the one in use all the same.
TEST_F(Resident, PruningKeepsThePackInUseWhateverItsTime) {
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr) << status();
  const fs::path older = pack_path();
  // By time alone the first pack is now the newest, and a keep of 1 would drop the pack written
  // next.
  fs::last_write_time(older, fs::file_time_type::clock::now() + std::chrono::hours(1));
  state().committed.fingerprint = std::string(64, 'b');
  spec_.keep_packs = 1;
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr) << status();
  const fs::path in_use = pack_path();
  EXPECT_NE(in_use, older);
  EXPECT_TRUE(fs::exists(in_use));
  EXPECT_FALSE(fs::exists(older));
  // A keep of 0 removes every pack of the format, the one just used too.
  spec_.keep_packs = 0;
  // The call still answers a pack although its file is removed, so the pack does not depend on the
  // file staying in place.
  ASSERT_NE(psx_resident_prepare(&spec_), nullptr) << status();
  EXPECT_FALSE(fs::exists(in_use));
}

TEST_F(Resident, WithoutACacheFolderThePackStaysInMemory) {
  unsetenv("PSX_RESIDENT_CACHE");
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = xdg ? xdg : "";
  setenv("XDG_CACHE_HOME", "", 1);
  const PSXResidentPack* pack = psx_resident_prepare(&spec_);
  // Restored before the assertion, which would leave the test at once and keep the changed
  // variable. A variable that was unset becomes unset again, not empty.
  if (xdg) setenv("XDG_CACHE_HOME", saved.c_str(), 1); else unsetenv("XDG_CACHE_HOME");
  ASSERT_NE(pack, nullptr);
  EXPECT_NE(status().find("\"state\":\"prepared (memory only: no cache directory)\""), std::string::npos) << status();
}

TEST_F(Resident, EventsAndGuestRanges) {
  // One event more than the ring's 8192 entries, so the event with file 0 is overwritten. The last
  // one carries a line break to test the escaping.
  for (int i = 0; i < 8193; ++i) psx_resident_record(i == 8192 ? "line\nbreak" : "read", i, 100 + i, 2048, i & 1);
  std::vector<char> out(1 << 22);
  ASSERT_EQ(psx_resident_events_json(out.data(), out.size(), 0, -1, 3), 1);
  const std::string text = out.data();
  EXPECT_EQ(text.rfind("{\"total\":", 0), 0u);
  EXPECT_NE(text.find(",\"capacity\":8192,\"entries\":[{\"seq\":"), std::string::npos) << text;
  // A limit of 3 gives the newest three events, oldest first. Only c needs its own check against
  // npos: if a or b were missing, its npos would fail the comparison below.
  const size_t a = text.find("\"file\":8190"), b = text.find("\"file\":8191"), c = text.find("\"file\":8192");
  ASSERT_NE(c, std::string::npos) << text;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_NE(text.find("\"op\":\"line\\u000abreak\""), std::string::npos) << text;
  // A limit above the capacity is accepted and yields just the 8192 events held.
  ASSERT_EQ(psx_resident_events_json(out.data(), out.size(), 0, -1, 100000), 1);
  size_t entries = 0;
  for (size_t at = 0; (at = std::string(out.data()).find("\"seq\":", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 8192u);
  // Seven characters and the NUL fill the 8 bytes, so any write into the small buffer would show.
  char tiny[8] = "xxxxxxx";
  EXPECT_EQ(psx_resident_events_json(tiny, sizeof tiny, 0, -1, 1), 0);
  EXPECT_STREQ(tiny, "xxxxxxx");

  const PSXResidentGuestRange empty[1] = {{0x80010000u, 0x80010000u}};
  EXPECT_EQ(psx_resident_guest_ranges_match(empty, 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"),
            1);
  // The same digits in upper case do not match, as with the file digest of COPY.TIM.
  EXPECT_EQ(psx_resident_guest_ranges_match(empty, 1, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"),
            0);
  // The end lies below the start; as an unsigned difference that would be 0xFFFFFFFC bytes, so the
  // range has to be refused.
  const PSXResidentGuestRange backwards[1] = {{0x80010004u, 0x80010000u}};
  EXPECT_EQ(psx_resident_guest_ranges_match(backwards, 1, ""), 0);
  // Two refusals: an address 2 bytes past a word boundary, then an aligned one with a last
  // argument of 0.
  EXPECT_EQ(psx_mod_resident_cd_read(0x80010002u, reinterpret_cast<const uint8_t*>("x"), 16, 1), 0);
  EXPECT_EQ(psx_mod_resident_cd_read(0x80010000u, reinterpret_cast<const uint8_t*>("x"), 16, 0), 0);
}

}  // namespace

namespace {

// The fuzz target's seed is a pack the loader accepts (and its copy one byte
// short is refused), so the fuzzer starts from inside the format.
TEST(ResidentPackFile, TheFuzzSeedLoads) {
  const fs::path seeds = fs::path(KESTRALON_SOURCE_DIR) / "tests/fuzz/fuzz_resident_pack/seeds";
  for (const char* name : {"one_file.pack", "short.pack"}) {
    const std::string bytes = test_files::read_file(seeds / name);
    // The file count is read at byte 12 and the 32-byte key at byte 24, so 24 + 32 = 56 bytes must
    // be there before either is used.
    ASSERT_GE(bytes.size(), 56u);
    uint32_t files = 0;
    std::memcpy(&files, bytes.data() + 12, 4);
    // Count and key come from the file itself, so they agree with its header and the result
    // depends on the rest of the pack.
    PSXResidentPack* pack =
        resident_load_pack_file(seeds / name, files, reinterpret_cast<const uint8_t*>(bytes.data() + 24));
    EXPECT_EQ(pack != nullptr, std::string(name) == "one_file.pack") << name;
    if (!pack) continue;
    EXPECT_EQ(psx_resident_derived_count(pack), 1u);
    uint32_t file = 9;
    // The packed file fills one sector: 17 is found for its full 2048 bytes, while 18 fails even
    // for one.
    EXPECT_NE(psx_resident_find_lba(pack, 17, 2048, &file), nullptr);
    EXPECT_EQ(psx_resident_find_lba(pack, 18, 1, &file), nullptr);
    // A pack from this loader belongs to the caller, who must free it.
    resident_free_pack(pack);
  }
}

}  // namespace

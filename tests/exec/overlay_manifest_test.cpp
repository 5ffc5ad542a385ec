// Library names and `.ranges` manifests of the overlay cache, and the checks
// that decide whether a manifest entry may be trusted against guest RAM.
#include <string>

#include "overlay_test_support.h"

namespace exec_test {
namespace {

// A valid name is eight hexadecimal digits of region, an underscore and eight of key, in either
// case, then a lower-case .so: 20 characters. An optional third group makes it 29; its digits are
// checked but not handed back.
TEST(OverlayNames, LibraryFileNames) {
  struct Case {
    const char* name;
    int ok;
    uint32_t region, key;
  } cases[] = {
      {"0001F000_9AB3C2D1.so", 1, 0x0001F000u, 0x9AB3C2D1u},
      {"0001f000_9ab3c2d1_00000000.so", 1, 0x0001F000u, 0x9AB3C2D1u},
      {"0001F000-9AB3C2D1.so", 0, 0, 0},
      {"0001F000_9AB3C2D1.so.bak", 0, 0, 0},
      {"0001F000_9AB3C2D1_0000000.so", 0, 0, 0},   // 28 characters
      {"0001F000_9AB3C2D1_0000000G.so", 0, 0, 0},  // third group not hexadecimal
      {"0001F00G_9AB3C2D1.so", 0, 0, 0},
      {"0001F000_9AB3C2D1.sO", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t region = 0, key = 0;
    EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &key), c.ok) << c.name;
    // The outputs are compared for valid names alone, so callers should not rely on what a refused
    // name leaves in them.
    if (c.ok) {
      EXPECT_EQ(region, c.region) << c.name;
      EXPECT_EQ(key, c.key) << c.name;
    }
  }
  EXPECT_EQ(psx_overlay_cache_name_parse(nullptr, nullptr, nullptr), 0);
  // Null outputs are allowed, for a caller that needs just the yes or no.
  EXPECT_EQ(psx_overlay_cache_name_parse("0001F000_9AB3C2D1.so", nullptr, nullptr), 1);
}

TEST(OverlayNames, FolderSegmentsAndPathComponents) {
  EXPECT_EQ(cache_seg_from_path("/c/seg-kuseg/a.so"), 0x00000000u);
  EXPECT_EQ(cache_seg_from_path("/c/SEG-KSEG1/a.so"), 0xA0000000u);
  // The folder name must match as a whole: seg-kuseg2 is not taken for seg-kuseg but falls to the
  // default, KSEG0, as does a path without a segment folder.
  EXPECT_EQ(cache_seg_from_path("/c/seg-kuseg2/a.so"), 0x80000000u);
  EXPECT_EQ(cache_seg_from_path("a.so"), 0x80000000u);
  // Slash and backslash both separate components, the empty one between two slashes does no harm,
  // and case is ignored.
  EXPECT_EQ(path_component_eq("/x//GCC\\y/a.so", "gcc"), 1);
  EXPECT_EQ(path_component_eq("/x/gccx/a.so", "gcc"), 0);
  EXPECT_EQ(manifest_path_for("/c/a.so"), "/c/a.ranges");
  EXPECT_EQ(manifest_path_for("/c/a.sox"), "");
  char out[8];
  EXPECT_EQ(overlay_path_canonicalize("/", out, sizeof out), 1);
  EXPECT_STREQ(out, "/");
  // "/" needs two bytes with its terminator, so a buffer of one is refused rather than given a
  // cut-off path.
  EXPECT_EQ(overlay_path_canonicalize("/", out, 1), 0);
  EXPECT_EQ(overlay_path_canonicalize("/no/such/path", out, sizeof out), 0);
}

// Without m the result goes to a local and just the verdict counts. The size is passed along with
// the text, so the case with a NUL byte reaches the parser whole.
bool parses(const std::string& text, OverlayManifest* m = nullptr) {
  OverlayManifest local;
  return parse_manifest_text(text.data(), text.size(), m ? m : &local);
}

// Where a case damages a range, the range belongs to the last entry, because that is where the
// damage fails the whole file; RecordsAreKeptAsWritten shows an earlier entry with a KUSEG range
// getting through. Two boundary examples: 80012000 + 100 ends at 80012100, so 800120FC is its last
// word; 807FFFF0 + 20 ends at 80800010, past the 8 MiB limit at 80800000.
TEST(OverlayManifests, ValidAndInvalidFiles) {
  const std::string base = "S 80000000\nF 80012000 1234ABCD\nR 80012000 100\n";
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  } cases[] = {
      {"the plain three lines", base, true},
      {"CR LF endings and blanks", "\tS 80000000\r\n F 80012000 1234abcd \r\nR\t80012000\v100\r\n", true},
      {"no S record: KSEG0", "F 80012000 1234ABCD\nR 80012000 100\n", true},
      {"a range before the first entry", "R 80011000 4\n" + base, true},
      {"comments and other lines", "# a comment\nSomething else\n" + base, true},
      {"a 128-character comment", base + std::string(128, '#') + "\n", true},
      {"a 129-character comment", base + std::string(129, '#') + "\n", false},
      {"a range in KUSEG form", "S 80000000\nF 80012000 1234ABCD\nR 00012000 100\n", false},
      {"S after F", "F 80012000 1234ABCD\nS A0000000\nR 80012000 100\n", false},
      {"a second S", "S 80000000\n" + base, false},
      {"an unknown segment", "S 40000000\nF 80012000 0\nR 80012000 100\n", false},
      {"an entry in another segment", "S A0000000\nF 80012000 0\nR 80012000 100\n", false},
      {"an entry outside its ranges", "F 80012000 0\nR 80013000 100\n", false},
      {"an entry in the last word of its range", "F 800120FC 0\nR 80012000 100\n", true},
      {"a repeated entry", base + "F 80012000 0\nR 80012000 100\n", false},
      {"a range of size 0", "F 80012000 0\nR 80012000 0\nR 80012000 4\n", false},
      {"a range ending beyond 8 MiB", "F 807FFFF0 0\nR 807FFFF0 20\n", false},
      {"nine digits", "F 80012000 01234ABCD\nR 80012000 100\n", false},
      {"trailing text", "F 80012000 1234ABCD x\nR 80012000 100\n", false},
      {"a missing field", "F 80012000\nR 80012000 100\n", false},
      {"a 0x prefix", "F 0x80012000 0\nR 80012000 100\n", false},
      {"a second P", "P 1\nP 2\n" + base, false},
      {"a NUL byte", base + std::string("#\0x\n", 4), false},
      {"a byte above 0x7F", base + "# \xC3\xA9\n", false},
      {"no entries", "S 80000000\n", false},
      {"an empty file", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parses(c.text), c.valid) << c.what;

  // The ranges are four bytes long and 0x10 apart, from 80012000 to 80012100, and the first holds
  // the entry. None overlap, so their number is the one thing wrong.
  std::string seventeen = "F 80012000 0\n";
  for (int i = 0; i < 17; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "R %08X 4\n", 0x80012000u + 0x10u * i);
    seventeen += line;
  }
  EXPECT_FALSE(parses(seventeen)) << "seventeen ranges";
}

TEST(OverlayManifests, RecordsAreKeptAsWritten) {
  OverlayManifest m;
  ASSERT_TRUE(parses("# kestralon overlay provenance orphan-v1\nS A0000000\nP 1122334455667788\n"
                     "F A0012000 1\nR 80012000 8\nR 80013000 4\nF A0014000 2\nR 80014000 4\n",
                     &m));
  EXPECT_EQ(m.seg, 0xA0000000u);
  EXPECT_EQ(m.has_pair, 1);
  EXPECT_EQ(m.pair_id, 0x1122334455667788ull);
  EXPECT_EQ(m.provenance, 2);
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(m.entries[0].entry, 0xA0012000u);
  EXPECT_EQ(m.entries[0].count, 2);
  // The range start stays in KSEG0 form although the file's segment is KSEG1: parsing does not
  // move ranges into the entry's segment.
  EXPECT_EQ(m.entries[0].starts[1], 0x80013000u);
  EXPECT_EQ(m.entries[1].crc, 2u);

  struct Kind {
    const char* header;
    int kind;
  } kinds[] = {
      {"", 0},
      {"# kestralon overlay provenance hosted-v1\n", 1},
      {"# kestralon overlay provenance hosted-v2\n", -1},
      {"# kestralon overlay provenance hosted-v1\n# kestralon overlay provenance hosted-v1\n", -1},
  };
  for (const Kind& k : kinds) {
    // m still holds the previous result, at first provenance 2 from the orphan header, so the
    // expected 0 also shows that parsing resets it. An unknown version or a repeated header gives
    // -1 but does not fail the file.
    ASSERT_TRUE(parses(std::string(k.header) + "F 80012000 0\nR 80012000 4\n", &m));
    EXPECT_EQ(m.provenance, k.kind) << k.header;
  }

  // A structurally invalid entry before the last one lets the file parse;
  // only that entry can never be trusted.
  ASSERT_TRUE(parses("F 80012000 0\nR 00012000 100\nF 80013000 0\nR 80013000 100\n", &m));
  // Two, not three: the entry left in m by the loop above is replaced, not added to.
  ASSERT_EQ(m.entries.size(), 2u);
  EXPECT_EQ(man_structurally_valid(m.entries[0]), 0);
  EXPECT_EQ(man_structurally_valid(m.entries[1]), 1);
}

TEST(OverlayManifests, StructuralValidity) {
  // Entries are built by hand so that shapes the parser might refuse still reach the check.
  // ManifestEntry e{} zeroes count, which the loop then uses as the next free index.
  auto entry = [](uint32_t addr, std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    ManifestEntry e{};
    e.entry = addr;
    e.valid = 1;
    for (auto [s, n] : ranges) {
      e.starts[e.count] = s;
      e.sizes[e.count] = n;
      ++e.count;
    }
    return e;
  };
  EXPECT_EQ(man_structurally_valid(entry(0x80012000u, {{0x80012000u, 8}})), 1);
  // Entry and range are compared by physical address: 00012000 and A0012000 name the same RAM as
  // 80012000, while the KSEG2 address below does not.
  EXPECT_EQ(man_structurally_valid(entry(0x00012000u, {{0x80012000u, 8}})), 1);   // KUSEG entry
  EXPECT_EQ(man_structurally_valid(entry(0xA0012000u, {{0x80012000u, 8}})), 1);   // KSEG1 entry
  EXPECT_EQ(man_structurally_valid(entry(0xC0012000u, {{0x80012000u, 8}})), 0);   // KSEG2
  EXPECT_EQ(man_structurally_valid(entry(0x80012002u, {{0x80012000u, 8}})), 0);   // unaligned
  EXPECT_EQ(man_structurally_valid(entry(0x80012000u, {{0x80012000u, 6}})), 0);   // size
  EXPECT_EQ(man_structurally_valid(entry(0x80012000u, {{0x80012000u, 0}})), 0);
  EXPECT_EQ(man_structurally_valid(entry(0x80012004u, {{0x80012000u, 4}})), 0);   // past the end
  // The first range ends at 80012008 and the second starts at 80012004: overlapping ranges are
  // refused.
  EXPECT_EQ(man_structurally_valid(entry(0x80012000u, {{0x80012000u, 8}, {0x80012004u, 8}})), 0);
  EXPECT_EQ(man_structurally_valid(entry(0x80012000u, {{0x80011000u, 8}, {0x80012000u, 4}})), 1);
  ManifestEntry none = entry(0x80012000u, {});
  EXPECT_EQ(man_structurally_valid(none), 0);
  ManifestEntry invalid = entry(0x80012000u, {{0x80012000u, 8}});
  // The ranges are good, as in the first check, so the cleared flag alone must be enough to refuse
  // the entry.
  invalid.valid = 0;
  EXPECT_EQ(man_structurally_valid(invalid), 0);
}

TEST(OverlayManifests, AFolderOrAnOversizedFileIsNoManifest) {
  test_files::TempDir dir("overlay-manifest");
  OverlayManifest m;
  // Linux lets a directory be opened for reading and fails at the read, so this is a different
  // path from the missing file below.
  EXPECT_FALSE(parse_manifest(dir.path().c_str(), &m));
  const std::filesystem::path big = dir / "big.ranges";
  std::string text = "F 80012000 0\nR 80012000 4\n";
  // The padding is blank lines, which the parser skips, so length alone decides: one byte over the
  // limit fails, and exactly kManifestMaxBytes, written next, passes.
  text.resize(kManifestMaxBytes + 1, '\n');
  test_files::write_file(big, text);
  EXPECT_FALSE(parse_manifest(big.c_str(), &m));
  text.resize(kManifestMaxBytes);
  test_files::write_file(big, text);
  EXPECT_TRUE(parse_manifest(big.c_str(), &m));
  EXPECT_FALSE(parse_manifest((dir / "missing.ranges").c_str(), &m));
}

class DelaySlots : public ExecFixture {};

// The check reads instruction words from guest RAM, so each case is written there first. In "the
// slot outside the range", 8 bytes cover ADDIU and JR but not the NOP at a + 8, and the check
// fails. BGEZAL passes because it is an ordinary branch despite its closeness to the REGIMM likely
// forms.
TEST_F(DelaySlots, EveryDelaySlotMustBeHashedAndNoBranchLikelyValidates) {
  using namespace enc;
  constexpr uint32_t a = 0x80120000u;
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    uint32_t size;  // bytes covered from a
    int ok;
  } cases[] = {
      {"a leaf", {addiu(2, 0, 1), jr(31), nop()}, 12, 1},
      {"a branch and its slot", {beq(4, 0, 1), nop(), jr(31), nop()}, 16, 1},
      {"the slot outside the range", {addiu(2, 0, 1), jr(31), nop()}, 8, 0},
      {"a branch in a delay slot", {jr(31), beq(0, 0, 1), nop()}, 12, 0},
      {"BEQL", {i(0x14, 4, 0, 1), nop(), jr(31), nop()}, 16, 0},
      {"BEQL outside any branch", {addiu(2, 0, 1), i(0x16, 4, 0, 1), jr(31), nop()}, 16, 0},
      {"BC0F", {(0x10u << 26) | (8u << 21), nop(), jr(31), nop()}, 16, 0},
      {"BLTZL (REGIMM rt 2)", {i(1, 4, 2, 1), nop(), jr(31), nop()}, 16, 0},
      {"BGEZAL", {i(1, 4, 17, 1), nop(), jr(31), nop()}, 16, 1},
  };
  for (const Case& c : cases) {
    // Zero is a NOP, so clearing five words, one more than the longest case, keeps a branch of the
    // previous case from being read as part of this one.
    put(a, {0, 0, 0, 0, 0});
    uint32_t at = a;
    for (uint32_t w : c.words) {
      put(at, {w});
      at += 4;
    }
    const uint32_t starts[1] = {a};
    const uint32_t sizes[1] = {c.size};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, sizes, 1), c.ok) << c.what;
  }
  // A delay slot in a second range counts as hashed.
  put(a, {jr(31)});
  put(a + 0x100, {nop()});
  const uint32_t starts[2] = {a + 0x100, a};
  const uint32_t sizes[2] = {4, 4};
  // JR at 80120000 has its slot at 80120004, which neither range covers; the NOP at 80120100 is no
  // substitute, though its range is listed next to it.
  EXPECT_EQ(ranges_delay_slots_hashed(starts, sizes, 2), 0);  // not the following word
  const uint32_t starts2[2] = {a, a + 4};
  put(a + 4, {nop()});
  // Now the second range starts exactly at the slot, so a function may be split between a branch
  // and its slot as long as both parts are listed.
  EXPECT_EQ(ranges_delay_slots_hashed(starts2, sizes, 2), 1);
  // Ranges beyond the 8 MiB window never validate.
  const uint32_t high[1] = {0x80800000u};
  // 80800000 is the first address past the window. A count of 1 means that just the first element
  // of sizes is used.
  EXPECT_EQ(ranges_delay_slots_hashed(high, sizes, 1), 0);
}

}  // namespace
}  // namespace exec_test

// Run-time text translation: the tables and their summary line, the dispatch
// copies below the stack pointer (driven here with our own registers and the
// guest RAM array), the Shift-JIS mapping (checked against iconv), in-place
// messages, separators, glyph labels, VRAM patches and the debug replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "assets/text_xlate.h"
#include "assets/text_xlate_sjis.h"
#include "assets/text_xlate_tables.h"
#include "base/env_switch.h"
#include "core/memory.h"
#include "core/psx_links.h"
#include "support/test_files.h"

namespace {

namespace fs = std::filesystem;

// ---- Helpers ----

std::string hex(const std::vector<uint8_t>& b) {
  // Lower-case digits without separators: the form src_hex takes in a table and the form the debug
  // replies print, so the result serves for both.
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) s += d[v >> 4], s += d[v & 15];
  return s;
}

// What iconv makes of `text` (from UTF-8 into `to`, or back).
std::vector<uint8_t> iconv_bytes(const std::string& text, const char* from, const char* to) {
  // The text travels through a file because its bytes would otherwise need quoting in the shell
  // command. Callers check the size or that the result is not empty before they rely on it, since
  // a failing iconv gives no useful output.
  test_files::TempDir dir("iconv");
  test_files::write_file(dir / "in", text);
  const std::string out = test_files::command_output("iconv -f " + std::string(from) + " -t " + to + " " +
                                                     (dir / "in").string());
  return std::vector<uint8_t>(out.begin(), out.end());
}

uint8_t* ram() { return memory_get_ram_ptr(); }
// Guest addresses become array indexes byte by byte through sj_ram_index, the same mapping peek
// uses, so what one writes the other reads back even at a high address such as 0x807FFFFC.
void poke(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) ram()[sj_ram_index(address + static_cast<uint32_t>(i))] = bytes[i];
}
std::vector<uint8_t> peek(uint32_t address, std::size_t n) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(ram()[sj_ram_index(address + static_cast<uint32_t>(i))]);
  return out;
}

// A global, because the link holds plain function pointers and a lambda that captures the fixture
// could not be stored in one.
int netplay_on = 0;
PsxNetplayLink fake_netplay() {
  // Starting from the absent link gives every member not set here its default.
  PsxNetplayLink l = kPsxAbsentNetplayLink;
  l.psx_netplay_active = [] { return netplay_on; };
  l.session_attached = nullptr;
  return l;
}
const PsxNetplayLink kFakeNetplay = fake_netplay();

std::vector<uint16_t> g_vram(1024 * 512, 0);
// Reads and writes go straight to the array, row by row with 1024 words each. There is no range
// check, so coordinates must stay below 1024 and 512.
const TextXlateVramLink kFakeVram = {
    [](int x, int y) { return g_vram[static_cast<std::size_t>(y) * 1024 + x]; },
    [](int x, int y, uint16_t v) { g_vram[static_cast<std::size_t>(y) * 1024 + x] = v; }};

// The translation module keeps its state for the whole process, as do the two links and the
// environment cache. Each test therefore starts from a reset module and zeroed RAM, and hands the
// links back afterwards.
class Xlate : public ::testing::Test {
 protected:
  test_files::TempDir dir{"xlate"};
  void SetUp() override {
    text_xlate_reset_for_tests();
    std::memset(ram(), 0, 2 * 1024 * 1024);
    g_psx_ram_mask = 0x1FFFFF;
    psx_link_install_netplay(&kFakeNetplay);
    netplay_on = 0;
    text_xlate_install_vram_link(&kFakeVram);
    // A language set in the caller's shell must not reach the tests. The cache is reset after
    // this, not before, so that no old value survives.
    unsetenv("PSX_LANG");
    psx::env_cache_reset_for_tests();
  }
  void TearDown() override {
    text_xlate_reset_for_tests();
    // Null takes the fakes out again, so that tests outside this fixture do not run with them.
    psx_link_install_netplay(nullptr);
    text_xlate_install_vram_link(nullptr);
  }
  // The tables go in the translations folder below the root, which is where init looks when it is
  // given the root.
  void table(const std::string& name, const std::string& toml) { test_files::write_file(dir / "translations" / name, toml); }
  // Loads the tables for `lang`; the summary line.
  std::string init(const char* lang) {
    // The summary and the messages about ignored tables go to stderr, so capturing it gives the
    // exact text to compare.
    testing::internal::CaptureStderr();
    text_xlate_init(dir.path().c_str(), lang);
    return testing::internal::GetCapturedStderr();
  }
  std::string json(const char* sub) {
    // One MiB, so that no reply in these tests is cut. The case of a buffer that is too small
    // calls the function directly.
    std::vector<char> buf(1 << 20);
    text_xlate_debug_json(sub, buf.data(), buf.size());
    return buf.data();
  }
  CPUState cpu() {
    CPUState c{};
    // Register 29 is the stack pointer, placed near the top of the 2 MiB so there is room below it
    // for copies. Register 31 is the return address, which the capture reply prints. The argument
    // registers stay 0 until a test sets them.
    c.gpr[29] = 0x801FFF00u;
    c.gpr[31] = 0x80012345u;
    return c;
  }
};

std::string summary(std::size_t entries, std::size_t labels, std::size_t patches, std::size_t inplace,
                    std::size_t files, const fs::path& folder, const char* lang, const char* apply) {
  // The tests compare this line whole, with its newline, so any change to the wording or the order
  // of the counts has to be made here too.
  char line[1024];
  std::snprintf(line, sizeof line,
                "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                "in %s (lang=%s apply=%s)\n",
                entries, labels, patches, inplace, files, (folder / "translations").c_str(), lang, apply);
  return line;
}

// ---- Tables ----

TEST(XlateHex, PairsFromTheStart) {
  // A single digit left over at the end is dropped, while a pair that is not hex discards
  // everything, the good pairs before it included.
  EXPECT_EQ(hex_to_bytes("814"), (std::vector<uint8_t>{0x81}));
  EXPECT_TRUE(hex_to_bytes("8140zz").empty()) << "one bad pair gives nothing at all";
  EXPECT_TRUE(hex_to_bytes("8").empty());
  EXPECT_TRUE(hex_to_bytes("81 40").empty());
  EXPECT_EQ(hex_to_bytes("aBcD"), (std::vector<uint8_t>{0xAB, 0xCD}));
  // The low byte comes first: 34 12 is 0x1234. Three bytes leave half a word over, and then the
  // result is empty.
  EXPECT_EQ(hex_to_halfwords("3412ff7f"), (std::vector<uint16_t>{0x1234, 0x7FFF}));
  EXPECT_TRUE(hex_to_halfwords("341256").empty());
}

// Each element is there for one rule. For fr, the first entry has its own text, the second has a
// number where text belongs and is skipped without falling back to en, the third has bad hex, and
// the fourth has no fr and takes en: two entries. For de all but the bad hex one use en: three.
// The second label is narrower than its four source bytes, and the second patch ends at 1025.
const std::string kTables = std::string(R"(
[[entry]]
src_hex = "82a082a282a4"
fr = "Bonjour"
en = "Hello"

[[entry]]
src_hex = "82a682a8"
fr = 7
en = "Kept in English only"

[[entry]]
src_hex = "8140zz"
en = "bad hex"

[[entry]]
src_hex = "82a982ab"
en = "In place"
ram_addr = 0x80010000
term = "FFFF"

[[glyph_label]]
addr = 0x80020000
src_hex = "82a082a2"
fr = "Menu"

[[glyph_label]]
addr = 0x80020010
src_hex = "82a082a2"
width = 3
fr = "Too narrow"

[[vram_patch]]
x = 1000
y = 0
w = 24
h = 1
src_hex = ")" + std::string(96, '0') + R"("
en_hex = ")" + [] { std::string h; for (int i = 0; i < 24; ++i) h += "1100"; return h; }() + R"("

[[vram_patch]]
x = 1000
y = 0
w = 25
h = 1
src_hex = "00"
en_hex = "00"

[[msg_sep]]
addr = 0x80030000

entry_not_an_array = 1
)");

TEST_F(Xlate, LanguageChoosesTextAndWhatLoads) {
  table("a.toml", kTables);
  table("notes.TOML", "[[entry]]\nsrc_hex = \"8140\"\nen = \"ignored: not .toml\"\n");
  // Neither of the next two files counts as read. This one is reported with a message, while the
  // one that is a byte over 1 MiB is left out without a line of its own.
  table("broken.toml", "[[entry]\nsrc_hex = ");
  table("huge.toml", std::string(1024 * 1024 + 1, '#'));
  // A table that is not TOML is named with the parser's reason at every load.
  const std::string broken = "kestralon: translation table ignored: " +
                             (dir.path() / "translations/broken.toml").string() +
                             ": [error] toml::parse_key: an invalid key appeared.\n";
  EXPECT_EQ(init("fr"), broken + summary(2, 1, 1, 1, 1, dir.path(), "fr", "on"));
  EXPECT_NE(json("stats").find("\"table_entries\":2,"), std::string::npos) << "fr = 7 skips the entry";
  // Another language: the en text, and the fr-only label is gone.
  testing::internal::CaptureStderr();
  text_xlate_set_language("de");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), broken + summary(3, 0, 1, 1, 1, dir.path(), "de", "on"));
  // The same language again reloads nothing.
  testing::internal::CaptureStderr();
  text_xlate_set_language("de");
  // Not even the message about the broken table comes again, so the folder was not read.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The game's own language: entries load (for capture), nothing applies.
  for (const char* off : {"jp", "off", ""}) {
    testing::internal::CaptureStderr();
    text_xlate_set_language(off);
    // The entries are the same three as for de, from their en text. The patch count falls to 0,
    // and apply=off says that none of it is used.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), broken + summary(3, 0, 0, 1, 1, dir.path(), off, "off")) << off;
  }
  // No folder at all: nothing, silently.
  text_xlate_reset_for_tests();
  testing::internal::CaptureStderr();
  text_xlate_init((dir / "elsewhere").c_str(), "fr");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Xlate, LastFileReadWinsButEveryEntryCounts) {
  table("one.toml", "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"First\"\n");
  table("two.toml", "[[entry]]\nsrc_hex = \"82a082a2\"\nen = \"Second\"\n");
  const std::string line = init("en");
  // The summary counts the elements read, so both files add one. The table in the debug reply is
  // keyed by source bytes, where the two fall together into one.
  EXPECT_EQ(line, summary(2, 0, 0, 0, 2, dir.path(), "en", "on"));
  EXPECT_NE(json(nullptr).find("\"table_entries\":1,"), std::string::npos);
}

// Every table is parsed before the first frame: the set as a whole is
// bounded (its files, its bytes), and what was left out is named.
TEST_F(Xlate, TheWholeSetIsBounded) {
  const auto entry = [](int k) {
    char text[96];
    // Two hex digits for k keep the source at two bytes, so k must stay below 256. Different
    // values give different sources.
    std::snprintf(text, sizeof text, "[[entry]]\nsrc_hex = \"82%02x\"\nen = \"Line %d\"\n", k, k);
    return std::string(text);
  };
  // Checks the start and the end of the message and that a file name stands between them, without
  // fixing which file is named, so the test does not depend on the order in which the files were
  // taken.
  const auto skipped_line = [&](const std::string& line, std::size_t n, const char* limit) {
    const std::string head = "kestralon: " + std::to_string(n) + " translation table(s) skipped, the first " +
                             (dir / "translations").string() + "/";
    const std::string tail = std::string(".toml: the tables together may hold at most ") + limit + "\n";
    return line.rfind(head, 0) == 0 && line.size() > head.size() + tail.size() &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  // Ten files within the 1 MiB a file may hold, nearly all comments: eight
  // fit in the 8 MiB of the whole set.
  const std::string filler = std::string(999, '#') + "\n";
  std::string padding;
  // 999 lines of 1000 bytes are 999000, under the 1048576 a file may hold. Eight such files come
  // to about 7.99 million bytes and fit in 8388608; a ninth would not, so two of the ten are
  // skipped.
  for (int i = 0; i < 999; ++i) padding += filler;
  for (int k = 0; k < 10; ++k) table("big" + std::to_string(k) + ".toml", padding + entry(k));
  std::string out = init("en");
  // The message about skipped tables is the first line; what follows the newline is the summary.
  std::size_t cut = out.find('\n') + 1;
  EXPECT_TRUE(skipped_line(out.substr(0, cut), 2, "8 MiB")) << out;
  EXPECT_EQ(out.substr(cut), summary(8, 0, 0, 0, 8, dir.path(), "en", "on"));

  // 300 small files: 256 load.
  text_xlate_reset_for_tests();
  // The large files have to go, or they would use up part of the limits in this second half.
  fs::remove_all(dir / "translations");
  // The last 44 files repeat sources of the first ones. The summary counts elements and not
  // different sources, so it says 256 whichever files were left out.
  for (int k = 0; k < 300; ++k) table("t" + std::to_string(k) + ".toml", entry(k % 256));
  out = init("en");
  cut = out.find('\n') + 1;
  EXPECT_TRUE(skipped_line(out.substr(0, cut), 44, "256 files")) << out;
  EXPECT_EQ(out.substr(cut), summary(256, 0, 0, 0, 256, dir.path(), "en", "on"));
}

TEST_F(Xlate, LabelWidthAndPatchBounds) {
  // Parses the text directly, without a folder, so the fields of each record can be looked at.
  XlateFileTables t;
  ASSERT_TRUE(text_xlate_parse_file(kTables, "fr", true, kXlateMaxRecords, &t));
  ASSERT_EQ(t.glyph_labels.size(), 1u);
  EXPECT_EQ(t.glyph_labels[0].width, 4u) << "width defaults to the source's length";
  ASSERT_EQ(t.vram_patches.size(), 1u);
  EXPECT_EQ(t.vram_patches[0].x + t.vram_patches[0].w, 1024) << "ending at 1024 is inside";
  // The digits 1100 are the bytes 11 00, low byte first.
  EXPECT_EQ(t.vram_patches[0].dst[0], 0x0011) << "en_hex without fr_hex";
  EXPECT_EQ(t.entries.size(), 2u);
  // The bad elements leave no gap: the fourth entry of the text is the second one kept.
  EXPECT_EQ(t.entries[1].ram_addr, 0x80010000u);
  EXPECT_EQ(t.entries[1].entry.term, Term::ffff);
  // The record limit stops a file's elements.
  ASSERT_TRUE(text_xlate_parse_file(kTables, "fr", true, 1, &t));
  // The same tables object is filled again, and one record in it shows that a parse replaces the
  // old contents. With a limit of 1 nothing after the first entry is kept.
  EXPECT_EQ(t.records(), 1u);
  EXPECT_FALSE(text_xlate_parse_file("a = [[[[", "fr", true, 10, &t));
}

// ---- Records ----

TEST_F(Xlate, RecordsAndTheirEnds) {
  const uint32_t a = 0x80040000;
  Term term;
  std::size_t len = 0;
  uint8_t out[512];
  poke(a, {'A', 'B', 'C', 0});
  // The length leaves out the terminator, which is reported separately as a NUL or as FF FF.
  EXPECT_TRUE(sj_read_record(ram(), a, out, &len, &term));
  EXPECT_EQ(len, 3u);
  poke(a, {'A', 'B', 0});
  EXPECT_FALSE(sj_read_record(ram(), a, out, &len, &term)) << "two characters are no text";
  poke(a, {0x82, 0xA0, 0x82, 0xA2, 0xFF, 0xFF});
  ASSERT_TRUE(sj_read_record(ram(), a, out, &len, &term));
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(term, Term::ffff);
  // 511 bytes are the most a record may have before its end. Turning the NUL into a letter and
  // adding a new one makes it 512.
  std::vector<uint8_t> long_text(511, 'x');
  long_text.push_back(0);
  poke(a, long_text);
  EXPECT_TRUE(sj_read_record(ram(), a, out, &len, &term));
  EXPECT_EQ(len, 511u);
  long_text.back() = 'x';
  long_text.push_back(0);
  poke(a, long_text);
  EXPECT_FALSE(sj_read_record(ram(), a, out, &len, &term)) << "512 bytes are too many";
  // FF as the last byte of the window: the record ends there, as NUL.
  const uint32_t end = 0x807FFFFCu;
  // The FF lies at 0x807FFFFF, so no second one can follow it to make FF FF. It therefore counts
  // as a byte of the text, and the length is 4.
  poke(end, {'a', 'b', 'c', 0xFF});
  ASSERT_TRUE(sj_read_record(ram(), end, out, &len, &term));
  EXPECT_EQ(len, 4u);
  EXPECT_EQ(term, Term::nul);
  // The scratchpad of the console, not main RAM.
  EXPECT_FALSE(sj_read_record(ram(), 0x1F800000u, out, &len, &term)) << "outside the window";
}

TEST(XlateSjis, EveryCodeIsTheFullWidthFormOfItsCharacter) {
  // Every printable ASCII character and its full-width form map to one code,
  // which CP932 reads as the full-width character (the quotes as the curly
  // ones the code table has).
  std::string ascii, full;
  std::vector<uint8_t> codes;
  for (uint32_t c = 0x21; c <= 0x7E; ++c) {
    ascii += static_cast<char>(c);
    // The full-width forms follow the order of ASCII, from U+FF01 for the exclamation mark to
    // U+FF5E for the tilde.
    const uint32_t fw = 0xFF01 + (c - 0x21);
    full += static_cast<char>(0xE0 | fw >> 12);
    full += static_cast<char>(0x80 | ((fw >> 6) & 0x3F));
    full += static_cast<char>(0x80 | (fw & 0x3F));
    EXPECT_EQ(sj_code(c), sj_code(fw)) << c;
    // High byte first, the order in which CP932 text is stored and iconv reads it. All the codes
    // go into one buffer, so iconv runs once.
    codes.push_back(static_cast<uint8_t>(sj_code(c) >> 8));
    codes.push_back(static_cast<uint8_t>(sj_code(c)));
  }
  const std::vector<uint8_t> back = iconv_bytes(std::string(codes.begin(), codes.end()), "CP932", "UTF-8");
  ASSERT_FALSE(back.empty()) << "iconv";
  const std::string text(back.begin(), back.end());
  std::size_t pos = 0;
  for (uint32_t c = 0x21; c <= 0x7E; ++c) {
    const uint32_t cp = sj_next_code_point(text, &pos);
    // A character without a code of its own gets 0x8140, the full-width space, and reads back as
    // U+3000.
    uint32_t want = sj_code(c) == 0x8140 ? 0x3000 : 0xFF01 + (c - 0x21);
    if (c == '"') want = 0x201D;
    if (c == '\'') want = 0x2019;
    EXPECT_EQ(cp, want) << "'" << static_cast<char>(c) << "'";
  }
  EXPECT_EQ(sj_code(' '), 0x8140);
  EXPECT_EQ(sj_code(0x3000), 0x8140);
  // An accented letter has no code in this mapping and becomes a space, like any unmapped
  // character.
  EXPECT_EQ(sj_code(0xE9), 0x8140);
}

// ---- The dispatch copies ----

TEST_F(Xlate, CopyBelowTheStackPointer) {
  // Three kana of two bytes each. The table holds them without a terminator; the record in RAM
  // gets its NUL below.
  const std::vector<uint8_t> sjis = iconv_bytes("テスト", "UTF-8", "SHIFT_JIS");
  ASSERT_EQ(sjis.size(), 6u);
  table("t.toml", "[[entry]]\nsrc_hex = \"" + hex(sjis) + "\"\nen = \"A\"\n");
  init("en");
  std::vector<uint8_t> record = sjis;
  record.push_back(0);
  poke(0x80050000, record);
  CPUState c = cpu();
  c.gpr[4] = 0x80050000;
  text_xlate_on_dispatch(&c, 0x80001000);
  // The first copy starts 0x900 below the stack pointer, rounded down to a multiple of 8:
  // 0x801FFF00 gives 0x801FF600.
  const uint32_t dest = (c.gpr[29] - 0x900) & ~7u;
  EXPECT_EQ(c.gpr[4], dest);
  // The letter A becomes 82 60, high byte first, followed by the NUL of the record it replaces.
  EXPECT_EQ(peek(dest, 3), (std::vector<uint8_t>{0x82, 0x60, 0x00}));
  EXPECT_EQ(peek(0x80050000, 7), record) << "the game's own text stays";
  // Called again with the copy's address (or 100 bytes into it): left alone.
  for (uint32_t into : {0u, 100u}) {
    CPUState again = cpu();
    again.gpr[5] = dest + into;
    text_xlate_on_dispatch(&again, 0x80001000);
    EXPECT_EQ(again.gpr[5], dest + into);
  }
}

TEST_F(Xlate, TwoRegistersTwoCopiesThatDoNotOverlap) {
  table("t.toml",
        "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"AB\"\n"
        "[[entry]]\nsrc_hex = \"82a682a882aa\"\nen = \"Longer text here\"\n");
  init("en");
  poke(0x80050000, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0});
  poke(0x80050100, {0x82, 0xA6, 0x82, 0xA8, 0x82, 0xAA, 0});
  CPUState c = cpu();
  // Registers 4 and 6 are used with an empty one between them, so the scan has to go on past a
  // register that holds no text.
  c.gpr[4] = 0x80050000;
  c.gpr[6] = 0x80050100;
  text_xlate_on_dispatch(&c, 0x80001000);
  ASSERT_NE(c.gpr[4], 0x80050000u);
  ASSERT_NE(c.gpr[6], 0x80050100u);
  EXPECT_NE(c.gpr[4], c.gpr[6]);
  std::vector<uint8_t> ab;
  // With false the high byte comes first, the default order of a copy, so this gives the bytes
  // expected in RAM.
  sj_transcode_order("AB", false, &ab);
  ab.push_back(0);
  EXPECT_EQ(peek(c.gpr[4], ab.size()), ab);
  std::vector<uint8_t> longer;
  sj_transcode_order("Longer text here", false, &longer);
  longer.push_back(0);
  EXPECT_EQ(peek(c.gpr[6], longer.size()), longer);
  // Which register gets the lower copy is left open; only the distance counts.
  const uint32_t lo = std::min(c.gpr[4], c.gpr[6]), hi = std::max(c.gpr[4], c.gpr[6]);
  EXPECT_GE(hi - lo, 516u) << "each copy has room of its own";
  // The longer text has 16 characters, 33 bytes with its NUL, so the sum bounds the end of the
  // upper copy whichever text it holds.
  EXPECT_LT(hi + longer.size(), c.gpr[29]) << "below the stack pointer";
}

TEST_F(Xlate, NothingWrittenWithALowStackOrDuringNetplay) {
  table("t.toml", "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"AB\"\n");
  init("en");
  poke(0x80050000, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0});
  CPUState c = cpu();
  // Too low for a copy below it, so the register keeps the game's own address although the text
  // has a translation.
  c.gpr[29] = 0x80000FFF;
  c.gpr[4] = 0x80050000;
  text_xlate_on_dispatch(&c, 0x80001000);
  EXPECT_EQ(c.gpr[4], 0x80050000u);
  EXPECT_EQ(peek(0x80000FFFu - 0x900, 8), std::vector<uint8_t>(8, 0));
  netplay_on = 1;
  c = cpu();
  c.gpr[4] = 0x80050000;
  // A snapshot of the whole 2 MiB, because passes that write in place or stray writes would not
  // show in the register.
  const std::vector<uint8_t> before = peek(0x80000000, 2 * 1024 * 1024);
  text_xlate_on_dispatch(&c, 0x80001000);
  EXPECT_EQ(c.gpr[4], 0x80050000u);
  EXPECT_TRUE(peek(0x80000000, 2 * 1024 * 1024) == before) << "no byte of RAM changed";
  netplay_on = 0;
  // The same state and the same text are translated once netplay ends, so netplay alone held it
  // back, and the link is asked again at each call.
  text_xlate_on_dispatch(&c, 0x80001000);
  EXPECT_NE(c.gpr[4], 0x80050000u);
}

TEST_F(Xlate, TerminatorsAndLineFeeds) {
  // An entry of kind nul takes the record's own end: FF FF keeps FF FF and
  // LF becomes FE FF; a NUL end keeps NUL and drops LF.
  table("t.toml", "[[entry]]\nsrc_hex = \"82a082a282a4\"\nen = \"A\\nB\"\n");
  init("en");
  poke(0x80050000, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0xFF, 0xFF});
  CPUState c = cpu();
  c.gpr[4] = 0x80050000;
  text_xlate_on_dispatch(&c, 0x80001000);
  EXPECT_EQ(peek(c.gpr[4], 8), (std::vector<uint8_t>{0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0xFF, 0xFF}));
  // The same source bytes with another end, so the same entry serves both records and only the
  // terminator in RAM decides how the copy ends.
  poke(0x80050100, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0});
  c = cpu();
  c.gpr[5] = 0x80050100;
  text_xlate_on_dispatch(&c, 0x80001000);
  EXPECT_EQ(peek(c.gpr[5], 5), (std::vector<uint8_t>{0x82, 0x60, 0x82, 0x61, 0x00}));
}

// A NUL-terminated record with a control byte other than LF and 0x10 is data
// (translated only with PSX_XLATE_ALLOW_NUL=1); the byte order of copies
// follows PSX_XLATE_LE. Both switches are read once per process, so each
// case runs in a fresh one.
void dispatch_case(const char* env, const char* value, const std::vector<uint8_t>& record, const std::string& toml,
                   const std::vector<uint8_t>& want) {
  // The variable is set before the cache reset and before init, so the first read of the switch
  // finds the new value.
  if (env) setenv(env, value, 1);
  psx::env_cache_reset_for_tests();
  text_xlate_reset_for_tests();
  test_files::TempDir dir("xlate");
  test_files::write_file(dir / "translations" / "t.toml", toml);
  testing::internal::CaptureStderr();
  text_xlate_init(dir.path().c_str(), "en");
  // The captured text is thrown away; only the exit status matters to the caller.
  testing::internal::GetCapturedStderr();
  std::memset(ram(), 0, 2 * 1024 * 1024);
  poke(0x80050000, record);
  CPUState c{};
  c.gpr[29] = 0x801FFF00u;
  c.gpr[4] = 0x80050000;
  text_xlate_on_dispatch(&c, 0x80001000);
  // A register that did not change gives an empty result, so an empty expected value stands for
  // not translated.
  const std::vector<uint8_t> got = c.gpr[4] == 0x80050000u ? std::vector<uint8_t>{} : peek(c.gpr[4], want.size());
  // Runs in the child process of a death test, where a comparison can report only through the exit
  // status: 0 for a match, 1 for anything else.
  std::exit(got == want ? 0 : 1);
}

TEST(XlateSwitches, ControlBytesAndByteOrder) {
  // This style starts the test program anew for each case. A plain fork would inherit switches the
  // parent has already read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::vector<uint8_t> with_bell = {0x82, 0xA0, 0x07, 0x82, 0xA2, 0};
  // The source has the control byte in it too, so the entry matches the record and only the rule
  // about such bytes can hold it back.
  const std::string bell = "[[entry]]\nsrc_hex = \"82a00782a2\"\nen = \"A\"\n";
  EXPECT_EXIT(dispatch_case(nullptr, nullptr, with_bell, bell, {}), testing::ExitedWithCode(0), "")
      << "0x07 in a NUL record: not translated";
  EXPECT_EXIT(dispatch_case("PSX_XLATE_ALLOW_NUL", "1", with_bell, bell, {0x82, 0x60, 0}),
              testing::ExitedWithCode(0), "");
  const std::vector<uint8_t> with_dle = {0x82, 0xA0, 0x10, 0x0A, 0x82, 0xA2, 0};
  EXPECT_EXIT(dispatch_case(nullptr, nullptr, with_dle, "[[entry]]\nsrc_hex = \"82a0100a82a2\"\nen = \"A\"\n",
                            {0x82, 0x60, 0}),
              testing::ExitedWithCode(0), "")
      << "0x10 and LF are text";
  const std::vector<uint8_t> test = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0};
  const std::string a = "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"A\"\n";
  // Each code is written low byte first, 60 82 for the letter A. The single NUL at the end is not
  // affected.
  EXPECT_EXIT(dispatch_case("PSX_XLATE_LE", "1", test, a, {0x60, 0x82, 0}), testing::ExitedWithCode(0), "");
}

// ---- In place ----

TEST_F(Xlate, InPlaceMessagesAndSeparators) {
  table("t.toml",
        "[[entry]]\nsrc_hex = \"82a082a282a482a6\"\nen = \"ABCDEF\"\nram_addr = 0x80060000\n"
        "[[entry]]\nsrc_hex = \"82a882aa82ac82ae\"\nen = \"Z\"\nram_addr = 0x80060100\nterm = \"ffff\"\n"
        "[[entry]]\nsrc_hex = \"82b082b282b482b6\"\nen = \"Y\"\nram_addr = 0x80060200\nterm = \"none\"\n"
        "[[msg_sep]]\naddr = 0x80060300\n");
  init("en");
  // The byte 0x55 after each message is a marker: if it is still there, the write stopped where it
  // had to.
  poke(0x80060000, {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6, 0, 0x55});
  poke(0x80060100, {0x82, 0xA8, 0x82, 0xAA, 0x82, 0xAC, 0x82, 0xAE, 0, 0x55, 0x55});
  poke(0x80060200, {0x82, 0xB0, 0x82, 0xB2, 0x82, 0xB4, 0x82, 0xB6, 0x55});
  // The separator's space is not there yet: pending.
  CPUState c = cpu();
  text_xlate_on_dispatch(&c, 0x80001000);  // call 0 runs the passes
  // Cut to four characters, low byte first, then NUL.
  EXPECT_EQ(peek(0x80060000, 10), (std::vector<uint8_t>{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0x63, 0x82, 0, 0x55}));
  // One character and three full-width spaces, then FF FF.
  EXPECT_EQ(peek(0x80060100, 11),
            (std::vector<uint8_t>{0x79, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF, 0x55}));
  // Kind none: no padding, no terminator.
  EXPECT_EQ(peek(0x80060200, 9), (std::vector<uint8_t>{0x78, 0x82, 0x82, 0xB2, 0x82, 0xB4, 0x82, 0xB6, 0x55}));
  // The counts cover the three messages and not the separator, which is still waiting although
  // pending is 0.
  EXPECT_NE(json("stats").find("\"msg_inplace\":3,\"msg_inplace_patched\":3,\"msg_inplace_pending\":0"),
            std::string::npos)
      << json("stats");
  poke(0x80060300, {0x40, 0x81});
  // The first call was number 0, so the last of these is number 512, the one that runs the passes
  // again. The separator's full-width space, stored as 40 81, is now in RAM and becomes FF FF.
  for (int i = 0; i < 512; ++i) text_xlate_on_dispatch(&c, 0x80001000);
  EXPECT_EQ(peek(0x80060300, 2), (std::vector<uint8_t>{0xFF, 0xFF})) << "the next pass, 512 calls later";
}

TEST_F(Xlate, GlyphLabelsWriteWholeCharacters) {
  table("t.toml",
        "[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"41424344\"\nwidth = 7\nen = \"abcde\"\n"
        "[[glyph_label]]\naddr = 0x80070100\nsrc_hex = \"4142\"\nwidth = 10\nen = \"ab\"\n"
        "[[glyph_label]]\naddr = 0x80070200\nsrc_hex = \"41\"\nwidth = 1\nen = \"a\"\n");
  init("en");
  // A label is written only over its own source bytes, so those come first. The letters after them
  // show how far a write reaches.
  poke(0x80070000, {'A', 'B', 'C', 'D', 'x', 'y', 'z', 'w'});
  poke(0x80070100, {'A', 'B'});
  poke(0x80070200, {'A', 'B'});
  CPUState c = cpu();
  text_xlate_on_dispatch(&c, 0x80001000);
  // A width of 7 holds three characters of two bytes. The seventh byte would be half a character
  // and stays as it was.
  EXPECT_EQ(peek(0x80070000, 8), (std::vector<uint8_t>{0x81, 0x82, 0x82, 0x82, 0x83, 0x82, 'z', 'w'}));
  // The width counts, not the length of the source: two letters and three spaces fill ten bytes,
  // although the source has only two.
  EXPECT_EQ(peek(0x80070100, 10),
            (std::vector<uint8_t>{0x81, 0x82, 0x82, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81}));
  EXPECT_EQ(peek(0x80070200, 2), (std::vector<uint8_t>{'A', 'B'})) << "width 1 holds no character";
  // The label that is too narrow counts as pending, not as patched.
  EXPECT_NE(json("stats").find("\"glyph_labels\":3,\"glyph_patched\":2,\"glyph_pending\":1"), std::string::npos);
}

// ---- VRAM ----

TEST_F(Xlate, VramPatchesOnMatchingUploads) {
  std::string src, dst;
  // The low byte comes first, so ff7f is 0x7FFF and 1f00 is 0x001F, 64 words for the 8 x 8 patch.
  for (int i = 0; i < 64; ++i) src += "ff7f", dst += "1f00";
  table("t.toml", "[[vram_patch]]\nx = 0\ny = 0\nw = 8\nh = 8\nsrc_hex = \"" + src + "\"\nfr_hex = \"" + dst + "\"\n");
  init("fr");
  // Only fills the fake VRAM with the expected pixels. The module learns of an upload from the
  // separate call to text_xlate_vram_upload.
  const auto upload = [] {
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) g_vram[static_cast<std::size_t>(y) * 1024 + x] = 0x7FFF;
  };
  upload();
  // This rectangle starts at x 4, so columns 0 to 3 of the patch are outside it, and a patch is
  // not applied in part.
  text_xlate_vram_upload(4, 0, 16, 16);
  EXPECT_EQ(g_vram[0], 0x7FFF) << "the patch lies partly outside that upload";
  text_xlate_vram_upload(0, 0, 16, 16);
  EXPECT_EQ(g_vram[0], 0x001F);
  EXPECT_EQ(g_vram[7 * 1024 + 7], 0x001F);
  EXPECT_EQ(g_vram[8], 0x7FFF);
  text_xlate_vram_upload(0, 0, 16, 16);  // no longer the expected pixels
  upload();
  text_xlate_vram_upload(0, 0, 16, 16);
  // Four upload calls, but only two count: the first did not cover the patch, and the third found
  // the patch's own pixels where it expected the source.
  EXPECT_NE(json("vpatch").find("\"patches\":[{\"x\":0,\"y\":0,\"w\":8,\"h\":8,\"applied\":2}]"), std::string::npos);
  // Off: listed, nothing applied.
  testing::internal::CaptureStderr();
  text_xlate_set_language("jp");
  testing::internal::GetCapturedStderr();
  upload();
  // With translation off the patch list is empty, so this request has nothing to try, and the
  // pixels just uploaded stay for the next step.
  EXPECT_EQ(json("vpatch"), "{\"applied_now\":0,\"patches\":[]}");
  testing::internal::CaptureStderr();
  text_xlate_set_language("fr");
  testing::internal::GetCapturedStderr();
  // The request itself tries the patches on what VRAM holds now, without an upload: one matches
  // and is applied. The total is 1 and not 3 because loading the tables again starts the count
  // afresh.
  EXPECT_EQ(json("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":0,\"y\":0,\"w\":8,\"h\":8,\"applied\":1}]}");
  netplay_on = 1;
  upload();
  text_xlate_vram_upload(0, 0, 16, 16);
  EXPECT_EQ(g_vram[0], 0x7FFF) << "no patch during netplay";
}

// ---- Debug replies ----

TEST_F(Xlate, CaptureTodoAndEscapedReplies) {
  // Set before the cache reset and init so that capture is on when the module starts. Clearing it
  // after init keeps it from later tests, while this one goes on capturing.
  setenv("PSX_XLATE_CAPTURE", "1", 1);
  psx::env_cache_reset_for_tests();
  // After both levels of escaping the label is say "hi" followed by one backslash, the two
  // characters that JSON has to escape.
  table("t.toml", "[[glyph_label]]\naddr = 0x80070000\nsrc_hex = \"41\"\nen = \"say \\\"hi\\\"\\\\\"\n");
  init("en");
  unsetenv("PSX_XLATE_CAPTURE");
  // Two kana strings the game hands a routine.
  const std::vector<uint8_t> first = iconv_bytes("こんにちは", "UTF-8", "SHIFT_JIS");
  const std::vector<uint8_t> second = iconv_bytes("さようなら", "UTF-8", "SHIFT_JIS");
  std::vector<uint8_t> r1 = first, r2 = second;
  r1.push_back(0);
  r2.push_back(0);
  poke(0x80050000, r1);
  poke(0x80050100, r2);
  CPUState c = cpu();
  c.gpr[4] = 0x80050000;
  c.gpr[5] = 0x80050100;
  // The address passed here is the routine being called. It appears in the reply as pc, next to
  // the return address from register 31.
  text_xlate_on_dispatch(&c, 0x80001234);
  std::string todo = json("todo");
  EXPECT_NE(todo.find(hex(first)), std::string::npos);
  EXPECT_NE(todo.find(hex(second)), std::string::npos);
  EXPECT_NE(todo.find("\"pc\":\"80001234\",\"ra\":\"80012345\""), std::string::npos) << todo;
  // A translation for the first: after a reload it is no longer to do.
  table("u.toml", "[[entry]]\nsrc_hex = \"" + hex(first) + "\"\nen = \"Hello\"\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(json("reload"), "{\"reloaded\":true,\"entries\":1}");
  testing::internal::GetCapturedStderr();
  todo = json("todo");
  EXPECT_EQ(todo.find(hex(first)), std::string::npos);
  EXPECT_NE(todo.find(hex(second)), std::string::npos);
  EXPECT_NE(json("all").find(hex(first)), std::string::npos) << "any other text lists every string";
  // No request at all means the same as stats.
  EXPECT_EQ(json("stats"), json(nullptr));
  // Every reply is JSON jq reads, the label's quotes and backslash escaped.
  for (const char* sub : {"stats", "vpatch", "glyph", "todo", "all"}) {
    // With -e jq fails not only on bad JSON but also when the reply is null or false. The replies
    // are written to a file so that the shell sees none of their quotes.
    const fs::path file = dir / "reply.json";
    test_files::write_file(file, json(sub));
    EXPECT_EQ(std::system(("jq -e . " + file.string() + " >/dev/null").c_str()), 0) << sub << ": " << json(sub);
  }
  EXPECT_NE(json("glyph").find("\"en\":\"say \\\"hi\\\"\\\\\""), std::string::npos) << json("glyph");
  // A small buffer holds no label; a tiny one is cut, never overrun.
  char small[200];
  // The label is left out whole when it does not fit, so the short reply is still valid JSON, and
  // its length is above 0.
  EXPECT_GT(text_xlate_debug_json("glyph", small, sizeof small), 0);
  EXPECT_STREQ(small, "[]");
  // A null buffer gives 0 even with a size of 10, and nothing is written.
  EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 10), 0);
}

}  // namespace

// The PS-X EXE header parser, on programs built with the cross compiler and on
// headers edited to break one rule at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include "config/ps1_exe_parser.h"
#include "config_test_util.h"

namespace fs = std::filesystem;
using namespace Kestralon;
using config_test::TempDir;

namespace {

// KESTRALON_TEST_BINARY_DIR has to reach this file as a string macro, because fs::path is built
// straight from it.
fs::path guest_file(const std::string& name) { return fs::path(KESTRALON_TEST_BINARY_DIR) / "guest" / name; }

// Gathers what the command writes to standard output. A failed popen gives an empty string, and
// the exit status from pclose is dropped, so callers must judge the run by its text.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A header that passes every check: `size` program bytes at `load`.
std::vector<uint8_t> image(uint32_t load, uint32_t entry, uint32_t size) {
  // Zero filling matters beyond the program bytes: the BSS and guard words stay zero until a test
  // sets them.
  std::vector<uint8_t> buf(kPs1ExeHeaderSize + size, 0);
  PS1ExeHeader h;
  std::memcpy(h.bytes.data(), "PS-X EXE", 8);
  // Word offsets in the header: entry point at 0x10, load address at 0x18, program size at 0x1C.
  h.set_word(0x10, entry);
  h.set_word(0x18, load);
  h.set_word(0x1C, size);
  std::copy(h.bytes.begin(), h.bytes.end(), buf.begin());
  return buf;
}

// Writes little-endian into a finished buffer: 0x80010008 becomes the bytes 08 00 01 80. The
// caller must leave four bytes after the offset, since nothing here checks the bounds.
void set_word(std::vector<uint8_t>& buf, std::size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) buf[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// returns a string.
std::string parse_error(const std::vector<uint8_t>& buf) {
  std::string error;
  EXPECT_FALSE(PS1ExeParser::parse_buffer(buf, error).has_value());
  return error;
}

TEST(PS1ExeParser, AgreesWithReadelfOnACrossCompiledProgram) {
  const fs::path elf = guest_file("selftest.elf");
  const std::string out = run(std::string(KESTRALON_READELF) + " -h -l " + elf.string());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Entry point address:\s+(0x[0-9a-f]+))"))) << out;
  // The entry is converted before the next search, which overwrites m. Base 16 lets stoul accept
  // the 0x prefix.
  const uint32_t entry = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));
  // A LOAD row lists the file offset first and the virtual address second, so the pattern skips
  // one hex column and captures the next.
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(\n\s+LOAD\s+0x[0-9a-f]+\s+(0x[0-9a-f]+))"))) << out;
  const uint32_t load = static_cast<uint32_t>(std::stoul(m[1], nullptr, 16));

  std::string error;
  const auto exe = PS1ExeParser::parse_file(guest_file("selftest.exe"), error);
  ASSERT_TRUE(exe.has_value()) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(exe->header.initial_pc(), entry);
  EXPECT_EQ(exe->header.load_address(), load);
  EXPECT_EQ(exe->program.size(), exe->header.program_size());
  EXPECT_EQ(exe->analysis_guard_bytes, 0u);
}

// The smallest accepted image is the 2048-byte header plus one 4-byte word, 2052 bytes. Dropping
// one byte gives the 2051 in both messages.
TEST(PS1ExeParser, FileSizeLimits) {
  TempDir dir;
  std::vector<uint8_t> buf = image(0x80010000, 0x80010000, 4);
  config_test::write_file(dir / "ok.exe", std::string(buf.begin(), buf.end()));
  std::string error;
  EXPECT_TRUE(PS1ExeParser::parse_file(dir / "ok.exe", error).has_value()) << error;

  config_test::write_file(dir / "short.exe", std::string(buf.begin(), buf.end() - 1));
  EXPECT_FALSE(PS1ExeParser::parse_file(dir / "short.exe", error).has_value());
  EXPECT_EQ(error, "File too small: 2051 bytes (minimum 2052 bytes)");

  EXPECT_FALSE(PS1ExeParser::parse_file(dir / "none.exe", error).has_value());
  EXPECT_EQ(error, "Failed to open file: " + (dir / "none.exe").string());
  buf.pop_back();
  EXPECT_EQ(parse_error(buf), "Buffer too small: 2051 bytes (minimum 2052 bytes)");
}

TEST(PS1ExeParser, HeaderChecks) {
  std::vector<uint8_t> bad_magic = image(0x80010000, 0x80010000, 4);
  // The length of 8 is explicit because the text holds a NUL. The message prints the identifier
  // only up to that NUL, hence 'PS-X'.
  std::memcpy(bad_magic.data(), "PS-X\0EXE", 8);
  EXPECT_EQ(parse_error(bad_magic), "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X'");

  // Load and entry are both outside RAM here, and the load address is the one reported, so it is
  // checked first.
  EXPECT_EQ(parse_error(image(0x1F800000, 0x1F800000, 4)),
            "Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
            "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF");
  std::vector<uint8_t> zero = image(0x80010000, 0x80010000, 4);
  // The size is zeroed afterwards because image() with size 0 would make a 2048-byte buffer, which
  // falls below the 2052-byte minimum.
  set_word(zero, 0x1C, 0);
  EXPECT_EQ(parse_error(zero), "Invalid file size: 0 bytes");
  std::vector<uint8_t> huge = image(0x80010000, 0x80010000, 4);
  // One byte over 8 MiB. The buffer still holds 4 program bytes, so this limit has to be tested
  // before the declared and real sizes are compared.
  set_word(huge, 0x1C, 0x800001);
  EXPECT_EQ(parse_error(huge), "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)");
  // 0x807FF000 + 0x2000 = 0x80801000, which is 0x1000 past the end of the window although the
  // start is inside it.
  EXPECT_EQ(parse_error(image(0x807FF000, 0x807FF000, 0x2000)),
            "Load region overflows RAM: 0x807FF000-0x80801000 (beyond 0x80800000)");
  EXPECT_EQ(parse_error(image(0x80010000, 0xBFC00000, 4)),
            "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)");
  // Both addresses are physical 0x00010000, yet the segments must match as well.
  EXPECT_EQ(parse_error(image(0x80010000, 0xA0010000, 4)),
            "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; an "
            "image has one link segment");
  std::vector<uint8_t> cut = image(0x80010000, 0x80010000, 8);
  // Four program bytes remain, enough for the minimum size, so the mismatch with the declared 8 is
  // what fails.
  cut.resize(kPs1ExeHeaderSize + 4);
  EXPECT_EQ(parse_error(cut), "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2052");
}

TEST(PS1ExeParser, EntryPastTheProgramIsAWarning) {
  std::string error;
  // The end of the range is exclusive: 0x80010000 + 8 is the first address outside. The parse
  // still succeeds, so a non-empty error string does not by itself mean failure.
  const auto exe = PS1ExeParser::parse_buffer(image(0x80010000, 0x80010008, 8), error);
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(error,
            "Warning: Entry point 0x80010008 is outside loaded range [0x80010000, 0x80010008). This may indicate "
            "overlay-based loading.");
}

TEST(PS1ExeParser, TrailingBytesAreNotedAndIgnored) {
  std::vector<uint8_t> buf = image(0x80010000, 0x80010000, 4);
  buf.insert(buf.end(), {1, 2, 3});
  std::string error;
  // Capture has to start before the parse, since the note goes to stderr and not into the error
  // string.
  testing::internal::CaptureStderr();
  const auto exe = PS1ExeParser::parse_buffer(buf, error);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(exe->program.size(), 4u);
  EXPECT_EQ(err,
            "kestralon: PS-X EXE is 2055 bytes on disc; header declares 2052 (2048 + 4). Using the "
            "header-declared program length and ignoring 3 trailing bytes.\n");
}

TEST(PS1ExeParser, BssRules) {
  std::vector<uint8_t> buf = image(0x80010000, 0x80010000, 16);
  // The BSS starts 8 bytes into the 16-byte program. That overlap is accepted while the shared
  // bytes are zero.
  set_word(buf, 0x28, 0x80010008);
  set_word(buf, 0x2C, 0x100);
  std::string error;
  EXPECT_TRUE(PS1ExeParser::parse_buffer(buf, error).has_value()) << error;  // over zero bytes
  // Program byte 12 is address 0x8001000C, inside the BSS, so clearing the section would destroy
  // it.
  buf[kPs1ExeHeaderSize + 12] = 1;
  EXPECT_EQ(parse_error(buf),
            "BSS section [0x80010008, 0x80010108) overlaps non-zero code/data [0x80010000, 0x80010010)");
  set_word(buf, 0x28, 0x8000FFF0);
  EXPECT_EQ(parse_error(buf), "BSS section [0x8000FFF0, 0x800100F0) begins before code [0x80010000, 0x80010010)");
  // Byte 12 is still non-zero, but physical 0x00010010 is the exclusive end of the program, so
  // nothing overlaps once the segment bits are set aside.
  set_word(buf, 0x28, 0x00010010);  // KUSEG alias of the end: after the program
  EXPECT_TRUE(PS1ExeParser::parse_buffer(buf, error).has_value()) << error;
}

TEST(PS1ExeParser, AnalysisGuard) {
  std::vector<uint8_t> buf = image(0x80010000, 0x80010000, 64);
  std::memcpy(buf.data() + 0x7E0, "QYVDGRD1", 8);
  // Pairs of stored count and expected result. With 64 program bytes, 8 and 60 are taken; 6 is no
  // multiple of 4, and 64 would cover the whole program. A refused count reads as 0 and does not
  // fail the parse.
  const std::pair<uint32_t, uint32_t> cases[] = {{8, 8}, {60, 60}, {6, 0}, {0, 0}, {4100, 0}, {64, 0}};
  for (const auto& [count, expected] : cases) {
    set_word(buf, 0x7E8, count);
    std::string error;
    const auto exe = PS1ExeParser::parse_buffer(buf, error);
    ASSERT_TRUE(exe.has_value()) << error;
    EXPECT_EQ(exe->analysis_guard_bytes, expected) << count;
  }
}

TEST(PS1ExeParser, StaticAnalysisBound) {
  std::string error;
  auto exe = *PS1ExeParser::parse_buffer(image(0x80010000, 0x80010000, 0x2800), error);
  // The program is 0x2800 bytes, so 0x3000 is its size rounded up to 4 KiB and 0x3004 is just
  // beyond that. 0x1800 is smaller than the program but not a whole number of pages.
  const std::pair<uint32_t, const char*> refused[] = {
      {0, "game.text_size must be nonzero"},
      {6, "game.text_size 0x6 is not instruction-aligned"},
      {0x800000, "game.text_size 0x800000 extends past PS1 RAM"},
      {0x3004, "game.text_size 0x3004 exceeds PS-X EXE size 0x2800 and is not its canonical page-rounded reservation"},
      {0x1800, "truncated game.text_size 0x1800 must be 4 KiB page-aligned"},
  };
  for (const auto& [size, message] : refused) {
    // A fresh copy for each case keeps one call from affecting the next.
    PS1Executable copy = exe;
    EXPECT_FALSE(apply_static_analysis_bound(copy, size, error));
    EXPECT_EQ(error, message);
  }
  // The entry lies 0x1800 bytes into the program: inside 0x2800, but cut off by a bound of 0x1000.
  PS1Executable late = *PS1ExeParser::parse_buffer(image(0x80010000, 0x80011800, 0x2800), error);
  EXPECT_FALSE(apply_static_analysis_bound(late, 0x1000, error));
  EXPECT_EQ(error, "game.text_size 0x1000 excludes entry_pc 0x80011800");

  PS1Executable same = exe;
  // The page-rounded size is accepted without padding the program, which keeps its 0x2800 bytes.
  EXPECT_TRUE(apply_static_analysis_bound(same, 0x3000, error));
  EXPECT_EQ(same.program.size(), 0x2800u);
  // Truncation changes the object in place, and the header size and the byte vector must shrink
  // together. It runs last because the earlier cases copy exe.
  EXPECT_TRUE(apply_static_analysis_bound(exe, 0x1000, error));
  EXPECT_EQ(exe.header.program_size(), 0x1000u);
  EXPECT_EQ(exe.program.size(), 0x1000u);
}

}  // namespace

#include "base/format_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <string>

namespace {

// append_vformat through a variadic front, as its users call it.
int append(std::string& out, std::size_t limit, const char* format, ...) __attribute__((format(printf, 3, 4)));
int append(std::string& out, std::size_t limit, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = psx::append_vformat(out, limit, format, ap);
  va_end(ap);
  return n;
}

}  // namespace

TEST(FormatText, LengthsAroundTheStackBufferAndTheLimit) {
  // Texts shorter than, as long as and longer than the internal 512-byte
  // buffer, kept whole or cut at a limit below, at or above it.
  struct Case {
    std::size_t length;
    std::size_t limit;
  };
  const Case cases[] = {{0, 511},        {1, 511},        {511, 511},      {512, 511},        {5000, 511},
                        {511, SIZE_MAX}, {512, SIZE_MAX}, {513, SIZE_MAX}, {70000, SIZE_MAX}, {5000, 4000},
                        {5000, 600},     {10, 0},         {600, 600},      {600, 599}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " limit " << c.limit);
    std::string body(c.length, 'a');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    const std::size_t keep = std::min(c.length, c.limit);
    EXPECT_EQ(psx::format_text(c.limit, "%s", body.c_str()), body.substr(0, keep));
    std::string out = "head:";
    EXPECT_EQ(append(out, c.limit, "%s", body.c_str()), static_cast<int>(c.length));
    EXPECT_EQ(out, "head:" + body.substr(0, keep));
  }
}

TEST(FormatText, ConversionsAndAnEmptyFormat) {
  EXPECT_EQ(psx::format_text(511, "%sSeat %d: %s", "\n", 2, "connected (relay)"), "\nSeat 2: connected (relay)");
  EXPECT_EQ(psx::format_text(511, "{\"a\":\"0x%08X\",\"n\":%llu,\"s\":%.4f}", 0x80010000u, 12345678901ull, 0.5),
            "{\"a\":\"0x80010000\",\"n\":12345678901,\"s\":0.5000}");
  EXPECT_EQ(psx::format_text(511, "%s", ""), "");
  std::string out = "kept";
  EXPECT_EQ(append(out, SIZE_MAX, "%s", ""), 0);
  EXPECT_EQ(out, "kept");
  // A cut may fall inside a UTF-8 sequence, exactly where snprintf cuts.
  EXPECT_EQ(psx::format_text(2, "a\xc3\xa9"), "a\xc3");
}

TEST(FormatText, AFormatErrorKeepsWhatCameBeforeIt) {
  // A wide character with no multibyte form (a lone surrogate) is an
  // encoding error: -1, and the text before it, as the C library left it.
  const wchar_t bad[] = {static_cast<wchar_t>(0xD800), 0};
  std::string out = "x";
  EXPECT_EQ(append(out, SIZE_MAX, "abc%lsdef", bad), -1);
  EXPECT_EQ(out, "xabc");
  EXPECT_EQ(psx::format_text(511, "abc%lsdef", bad), "abc");
  EXPECT_EQ(psx::format_text(2, "abc%lsdef", bad), "ab");
  // Past the stack buffer the text before the error is the buffer's worth.
  const std::string long_head(700, 'h');
  EXPECT_EQ(psx::format_text(SIZE_MAX, "%s%ls", long_head.c_str(), bad), std::string(511, 'h'));
}

// Message boxes take their width from their longest line: wrapped text keeps
// every line within the columns asked for, breaks at spaces, keeps the
// text's own line breaks, counts a UTF-8 sequence as one character and cuts
// only a word that cannot fit on a line of its own.
TEST(WrapText, LinesStayWithinTheColumns) {
  const struct {
    const char* text;
    std::size_t columns;
    const char* want;
  } cases[] = {
      {"short line", 20, "short line"},
      {"one two three four", 9, "one two\nthree\nfour"},
      {"exactly nine", 12, "exactly nine"},
      {"para one\n\npara two is longer", 10, "para one\n\npara two\nis longer"},
      {"Step 1 of 2 \xE2\x80\x94 BIOS", 14, "Step 1 of 2 \xE2\x80\x94\nBIOS"},
      {"/a/very/long/path/name", 8, "/a/very/\nlong/pat\nh/name"},
      {"see /a/very/long/path", 6, "see\n/a/ver\ny/long\n/path"},
      {"", 10, ""},
      {"unchanged when columns is zero", 0, "unchanged when columns is zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(psx::wrap_text(c.text, c.columns), c.want);
  }
  // A long player message: no line above the limit, no word lost.
  std::string text;
  for (int i = 0; i < 60; ++i) text += "word" + std::to_string(i) + " ";
  const std::string wrapped = psx::wrap_text(text, 72);
  std::size_t start = 0, longest = 0;
  while (start <= wrapped.size()) {
    std::size_t end = wrapped.find('\n', start);
    if (end == std::string::npos) end = wrapped.size();
    longest = std::max(longest, end - start);
    start = end + 1;
  }
  EXPECT_LE(longest, 72u);
  std::string rejoined = wrapped;
  std::replace(rejoined.begin(), rejoined.end(), '\n', ' ');
  EXPECT_EQ(rejoined, text);
}

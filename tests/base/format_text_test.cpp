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

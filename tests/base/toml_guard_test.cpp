// The checks a TOML text from outside passes before the parser sees it.
#include "base/toml_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(int depth, char open = '[', char close = ']') {
  return "x = " + std::string(static_cast<size_t>(depth), open) + std::string(static_cast<size_t>(depth), close) + "\n";
}

TEST(TomlGuard, NestingUpToTheLimitPasses) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string error;
  };
  const std::string deep_error = "arrays or inline tables nested deeper than 64 levels (line 1)";
  const Case cases[] = {
      {"64 arrays", nested(64), true, ""},
      {"65 arrays", nested(65), false, deep_error},
      {"200000 arrays", nested(200000), false, deep_error},
      {"65 inline tables", nested(65, '{', '}'), false, deep_error},
      {"mixed", "x = " + std::string(40, '[') + std::string(40, '{') + "\n", false, deep_error},
      {"on a later line", "a = 1\n# c\n\n" + nested(70), false,
       "arrays or inline tables nested deeper than 64 levels (line 4)"},
      // Brackets that are text, not structure, do not count.
      {"basic string", "x = \"" + std::string(100, '[') + "\"\n", true, ""},
      {"escaped quote", "x = \"\\\"" + std::string(100, '[') + "\"\n", true, ""},
      {"literal string", "x = '" + std::string(100, '{') + "'\n", true, ""},
      {"multi-line basic", "x = \"\"\"\n" + std::string(100, '[') + "\n\"\"\"\n", true, ""},
      {"multi-line literal", "x = '''\n" + std::string(100, '[') + "\n'''\n", true, ""},
      {"comment", "# " + std::string(100, '[') + "\nx = 1\n", true, ""},
      {"table headers", "[a]\n[[b]]\n[[b]]\n[c.d]\n", true, ""},
      // A closing delimiter with one or two quotes just inside it ends the
      // string there: what follows is structure again.
      {"quotes inside the closing delimiter", "x = [\"\"\"a\"\"\"\"\", " + std::string(70, '[') + "\n", false,
       deep_error},
      {"apostrophes inside the closing delimiter", "x = ['''a''''', " + std::string(70, '[') + "\n", false,
       deep_error},
      // A one-line string left open hides no more than its line.
      {"open string", "x = \"abc\n" + nested(70), false,
       "arrays or inline tables nested deeper than 64 levels (line 2)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string error;
    EXPECT_EQ(psx::toml_text_acceptable(k.text, &error), k.ok);
    EXPECT_EQ(error, k.error);
  }
}

TEST(TomlGuard, BinaryIntegersTheParserCanHold) {
  const std::string digits62(62, '1'), digits63 = "1" + std::string(62, '0');
  const std::pair<std::string, bool> cases[] = {
      {"x = 0b" + digits62 + "\n", true},
      {"x = 0b" + digits63 + "\n", false},
      {"x = 0b" + std::string(200, '0') + "\n", false},  // leading zeros double too
      {"x = 0b" + std::string(31, '1') + "_" + std::string(31, '1') + "\n", true},
      {"x = [1, 0b" + digits63 + "]\n", false},
      // Not integers: a bare key that merely contains 0b, strings and comments.
      {"a0b" + digits63 + " = 1\n", true},
      {"x = \"0b" + digits63 + "\"\n", true},
      {"# 0b" + digits63 + "\n", true},
  };
  for (const auto& [text, ok] : cases) {
    std::string error;
    EXPECT_EQ(psx::toml_text_acceptable(text, &error), ok) << text;
    if (!ok) {
      EXPECT_EQ(error, "binary integer longer than 62 digits (line 1)");
    }
  }
}

TEST(TomlGuard, TextMustBeUtf8) {
  const std::pair<std::string, bool> cases[] = {
      {"name = \"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAE\"\n", true},
      {"name = 'caf\xE9'\n", false},                  // Latin-1
      {"# \xC0\xAF\n", false},                         // overlong
      {"x = \"\xED\xA0\x80\"\n", false},               // a surrogate
      {"x = \"\xF4\x90\x80\x80\"\n", false},           // past U+10FFFF
      {"x = \"\xE2\x82\"\n", false},                   // cut short
      {std::string("x = 1\n\xFF", 7), false},
  };
  for (const auto& [text, ok] : cases) {
    std::string error;
    EXPECT_EQ(psx::toml_text_acceptable(text, &error), ok) << text;
    if (!ok) {
      EXPECT_EQ(error.rfind("not UTF-8 text (line ", 0), 0u) << error;
    }
  }
  std::string error;
  EXPECT_FALSE(psx::toml_text_acceptable("a = 1\nb = 2\nc = '\x80'\n", &error));
  EXPECT_EQ(error, "not UTF-8 text (line 3)");
}

}  // namespace

// The checks a TOML text from outside passes before the parser sees it.
#include "base/toml_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "a.a.a = 1" with `parts` parts.
std::string dotted(std::size_t parts, const std::string& tail = " = 1\n") {
  std::string key = "a";
  for (std::size_t i = 1; i < parts; ++i) key += ".a";
  return key + tail;
}

// An array of `n` ones, all on one line or one per line.
std::string ones(std::size_t n, bool one_line) {
  std::string text = "x = [";
  for (std::size_t i = 0; i < n; ++i) text += one_line ? "1," : "\n1,";
  return text + "]\n";
}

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

// The limits on keys, depth, lines, arrays and values: each refusal names
// its limit and the line it was passed on.
TEST(TomlGuard, KeysLinesArraysAndValuesAreBounded) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string long_key = "dotted key of more than 32 parts";
  std::string many_keys;
  for (int i = 0; i <= 65536; ++i) many_keys += "k" + std::to_string(i) + " = 1\n";
  std::string nested_keys = "[" + dotted(32, "]\n") + dotted(32, " = {") + dotted(32, " = {") + dotted(32, " = {") +
                            dotted(32, " = 1}}}\n");
  const Case cases[] = {
      {"32 parts", dotted(32), ""},
      {"33 parts", dotted(33), long_key + " (line 1)"},
      {"100000 parts", "x = 1\n" + dotted(100000), long_key + " (line 2)"},
      {"quoted parts count", "\"a\"." + dotted(32), long_key + " (line 1)"},
      {"spaced parts count", "a . " + dotted(32), long_key + " (line 1)"},
      {"a table header", "[" + dotted(33, "]\n"), long_key + " (line 1)"},
      {"an array-of-tables header", "[[" + dotted(32, "]]\n") + "x = 1\n", ""},
      {"in an inline table", "x = {" + dotted(33, " = 1}\n"), long_key + " (line 1)"},
      // Dots that are text or numbers are not key parts.
      {"dots in a string", "x = \"" + std::string(200, '.') + "\"\n", ""},
      {"dots in a comment", "# " + std::string(200, '.') + "\nx = 1\n", ""},
      {"floats in an array", "x = [" + std::string(100, '1') + ".5, 2.5, 3.5]\n", ""},
      // The parts of the header, the keys and the tables around a value add up.
      {"keys under keys", nested_keys, "keys and tables nested deeper than 128 levels (line 2)"},
      {"line at the limit", "x = \"" + std::string(65536 - 6, 'a') + "\"\n", ""},
      {"line past the limit", "a = 1\nx = \"" + std::string(65536 - 5, 'a') + "\"\n",
       "line longer than 65536 bytes (line 2)"},
      {"300000 values on a line", ones(300000, true), "array of more than 16384 elements (line 1)"},
      {"300000 values in a string's line", "x = \"" + std::string(300000, 'a') + "\"\n",
       "line longer than 65536 bytes (line 1)"},
      {"an array at the limit", ones(16384, false), ""},
      {"an array past the limit", ones(16386, false), "array of more than 16384 elements (line 16386)"},
      {"values past the limit", many_keys, "more than 65536 values (line 65537)"},
      // A line's values cost the parser the line's length each.
      {"a long line of a few thousand values", ones(2800, true), ""},
      {"long lines full of values", ones(2800, true) + "y = 1\n" + ones(2800, true),
       "too many values on long lines (line 3)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string error;
    EXPECT_EQ(psx::toml_text_acceptable(k.text, &error), k.error.empty());
    EXPECT_EQ(error, k.error);
  }
}

}  // namespace

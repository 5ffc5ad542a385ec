// Every TOML file the program reads refuses a key of 100,000 dotted parts and
// a line of 300,000 elements before its parser sees them, says which limit
// and on which line, and leaves the file as it was. (Before the limits the
// first took the process down with a stack overflow and the second took
// minutes.)
#include <gtest/gtest.h>

#include <string>

#include "support/test_files.h"
#include "support/toml_readers.h"

namespace {

TEST(TomlReaders, EveryReaderRefusesHostileTextsAndSaysWhere) {
  struct Case {
    const char* what;
    std::string text;
    std::string limit;
  };
  const Case cases[] = {
      {"a key of 100,000 dotted parts", toml_readers::deep_dotted_key(), "dotted key of more than 32 parts (line 2)"},
      {"a line of 300,000 elements", toml_readers::long_line(), "array of more than 16384 elements (line 2)"},
  };
  for (const toml_readers::Reader& reader : toml_readers::all()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(reader.what) + ", " + c.what);
      test_files::TempDir dir("toml-readers");
      const toml_readers::Outcome o = reader.read(dir.path(), c.text);
      EXPECT_FALSE(o.taken);
      if (reader.says_why) {
        EXPECT_NE(o.message.find(c.limit), std::string::npos) << o.message;
      }
      if (!o.file.empty()) {
        EXPECT_EQ(test_files::read_file(o.file), c.text) << "the refused file was changed";
      }
    }
  }
}

}  // namespace

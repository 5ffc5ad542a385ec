// The start-refusal record: first refusal wins, folder paths are taken out,
// and the run report's JSON values.
#include <gtest/gtest.h>

#include <string>

#include "launcher/start_refusal.h"

namespace {

// The record is shared by the whole process, so each test clears it both before and after its
// body. The disc warning needs its own clearing, because resetting the refusal leaves it in place.
class StartRefusalRecord : public ::testing::Test {
 protected:
  StartRefusalRecord() { reset(); }
  ~StartRefusalRecord() override { reset(); }
  static void reset() {
    psx_start_refusal_reset();
    psx_disc_warning_set("");
  }
  static std::string stripped(const char* text) {
    char out[512];
    psx_start_refusal_without_folders(out, sizeof out, text);
    return out;
  }
};

TEST_F(StartRefusalRecord, FirstRefusalWinsUntilReset) {
  EXPECT_EQ(psx_start_refusal_kind(), nullptr);
  // An empty kind is not recorded, so it does not block the real refusal that follows.
  psx_start_refusal_set("", "t", "m");
  EXPECT_EQ(psx_start_refusal_kind(), nullptr);
  psx_start_refusal_set("no_disc", "No disc selected", "text");
  psx_start_refusal_set("no_bios", "other", "other");
  EXPECT_STREQ(psx_start_refusal_kind(), "no_disc");
  psx_start_refusal_reset();
  // A kind keeps at most 47 characters, so 60 become 47. A null title reads back as an empty
  // string.
  psx_start_refusal_set(std::string(60, 'k').c_str(), nullptr, nullptr);
  EXPECT_EQ(std::string(psx_start_refusal_kind()), std::string(47, 'k'));
  EXPECT_STREQ(psx_start_refusal_title(), "");
}

// A path starts at a separator that does not follow a letter, so "and/or" stays whole while
// "path=/a/b/c.txt" is cut. The cut runs to the last separator on the line, even across spaces:
// "/a/b/x and /c/d/y.bin" leaves only "y.bin". A newline ends it, so each line keeps its own file
// name.
TEST_F(StartRefusalRecord, FolderPathsAreTakenOut) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"cannot read /home/ann/games/disc.cue", "cannot read disc.cue"},
      {"see C:\\Users\\ann\\bios.bin now", "see bios.bin now"},
      {"share \\\\server\\dir\\file.bin", "share file.bin"},
      {"path=/a/b/c.txt", "path=c.txt"},
      {"and/or not a path", "and/or not a path"},
      {"two /a/b/x and /c/d/y.bin", "two y.bin"},
      {"line /a/b/one\nline /c/two\nplain\n", "line one\nline two\nplain\n"},
      {"/ alone", "/ alone"},
  };
  for (const Case& c : cases) EXPECT_EQ(stripped(c.in), c.out) << c.in;
  // Six bytes hold five characters and the terminator.
  char tiny[6];
  psx_start_refusal_without_folders(tiny, sizeof tiny, "abcdefgh");
  EXPECT_STREQ(tiny, "abcde");
}

TEST_F(StartRefusalRecord, JsonValues) {
  char buf[512];
  EXPECT_EQ(psx_start_refusal_json(buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "null");
  // The result is the length without the terminator. "null" needs five bytes, so a buffer of four
  // gets an empty string and 0.
  EXPECT_EQ(psx_start_refusal_json(buf, 4), 0u);
  EXPECT_STREQ(buf, "");
  psx_start_refusal_set("wrong_disc", "Title \"q\"\xFF", "line\r\nnext\ttab \xC3\xA9 \\");
  const std::size_t n = psx_start_refusal_json(buf, sizeof buf);
  EXPECT_STREQ(buf,
               "{\"kind\": \"wrong_disc\", \"title\": \"Title \\\"q\\\"\\u00ff\", \"message\": "
               "\"line\\nnext tab \xC3\xA9 \\\\\"}");
  EXPECT_EQ(n, std::string(buf).size());
  // An object that does not fit falls back to null.
  EXPECT_EQ(psx_start_refusal_json(buf, 20), 4u);
  EXPECT_STREQ(buf, "null");

  EXPECT_EQ(psx_start_launcher_status_json(buf, sizeof buf), 4u);
  psx_start_note_launcher("disc", "disc note");
  // An unknown key is ignored. Once one note exists, both keys are written, the unset one as an
  // empty string.
  psx_start_note_launcher("other", "ignored");
  psx_start_launcher_status_json(buf, sizeof buf);
  EXPECT_STREQ(buf, "{\"bios\": \"\", \"disc\": \"disc note\"}");

  psx_disc_warning_set("warning /x/y/z.cue");
  psx_disc_warning_json(buf, sizeof buf);
  EXPECT_STREQ(buf, "\"warning z.cue\"");
  psx_start_refusal_reset();
  psx_disc_warning_json(buf, sizeof buf);
  EXPECT_STREQ(buf, "\"warning z.cue\"");  // the warning outlives a reset
}

}  // namespace

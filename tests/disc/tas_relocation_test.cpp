// The disc relocation record of a resumed tool-assisted route.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "disc/tas_relocation.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// Writes a relocation record to a temporary folder and loads it against a fixed game digest, route
// digest and two-disc roster, checking which records are accepted and that refused ones leave the
// result alone. The fixture holds the roster, the local copies and a made-up digest for each copy;
// its helpers build a valid record line by line, and the tests then alter it. File digests come
// from a callback, so no disc image has to exist.
const std::string kGame(64, 'a');
const std::string kRoute(64, 'b');

class TasRelocation : public ::testing::Test {
 protected:
  TasRelocation() {
    roster_ = {"discs/one.cue", "discs/two.cue"};
    local_ = {dir_ / "local/one.cue", dir_ / "local/two.cue"};
    digests_[local_[0]] = std::string(64, '1');
    digests_[local_[1]] = std::string(64, '2');
  }
  // The four fields are joined by single tabs and closed by a line feed; cases that need another
  // layout cut or extend this string.
  std::string line(int n, const std::string& digest, const std::string& recorded, const std::string& local) {
    return std::to_string(n) + "\t" + digest + "\t" + recorded + "\t" + local + "\n";
  }
  // The header lines are magic, game digest, route digest and disc count, then one line for each
  // disc in roster order.
  std::string valid_text() {
    return "PSX-ROSTER-RELOCATION-1\n" + kGame + "\n" + kRoute + "\n2\n" +
           line(1, digests_[local_[0]], "discs/one.cue", local_[0].string()) +
           line(2, digests_[local_[1]], "discs/two.cue", local_[1].string());
  }
  // An empty first stands for disc 1's local copy, so a test of a truly empty path has to call the
  // loader directly.
  bool load(const std::string& text, std::vector<fs::path>* out, const fs::path& first = {}) {
    test_files::write_file(dir_ / "record", text);
    // The callback looks the path up with count before indexing, so an unknown path yields an
    // empty digest and adds no entry to the map.
    return psx_tas_disc_relocation::load(dir_ / "record", kGame, kRoute, roster_, first.empty() ? local_[0] : first,
                                         [this](const fs::path& p) { return digests_.count(p) ? digests_[p] : ""; },
                                         out);
  }
  test_files::TempDir dir_{"tasreloc"};
  std::vector<fs::path> roster_, local_;
  std::map<fs::path, std::string> digests_;
};

TEST_F(TasRelocation, AValidRecordRelocatesTheRoster) {
  std::vector<fs::path> out;
  ASSERT_TRUE(load(valid_text(), &out));
  EXPECT_EQ(out, local_);
  // No final line feed; recorded paths with dot components and doubled
  // separators; local paths normalised.
  std::string text = valid_text();
  text.pop_back();
  out.clear();
  EXPECT_TRUE(load(text, &out));
  const std::string messy = "PSX-ROSTER-RELOCATION-1\n" + kGame + "\n" + kRoute + "\n2\n" +
                            line(1, digests_[local_[0]], "discs/./x/../one.cue", (dir_ / "local/./one.cue").string()) +
                            line(2, digests_[local_[1]], "discs//two.cue", (dir_ / "local//two.cue").string());
  out.clear();
  EXPECT_TRUE(load(messy, &out));
  EXPECT_EQ(out, local_);
}

TEST_F(TasRelocation, RefusedRecordsLeaveTheResultAlone) {
  const std::string head = "PSX-ROSTER-RELOCATION-1\n" + kGame + "\n" + kRoute + "\n2\n";
  const std::string one = line(1, digests_[local_[0]], "discs/one.cue", local_[0].string());
  const std::string two = line(2, digests_[local_[1]], "discs/two.cue", local_[1].string());
  std::string crlf = valid_text();
  // The step is two because the line feed now sits one place after the match; a step of one would
  // find it again and the loop would not end.
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.replace(at, 1, "\r\n");
  std::string upper = valid_text();
  for (char& c : upper)
    if (c == 'a') c = 'A';
  // The wrong digest case gives disc 2's digest for disc 1's file. The NUL case passes the length
  // 14, since discs/one.cue has 13 characters and a plain literal would stop before the NUL.
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"CR LF line ends", crlf},
      {"upper-case game digest", upper},
      {"other magic", "PSX-ROSTER-RELOCATION-2\n" + kGame + "\n" + kRoute + "\n2\n" + one + two},
      {"other route", "PSX-ROSTER-RELOCATION-1\n" + kGame + "\n" + kGame + "\n2\n" + one + two},
      {"roster size 02", "PSX-ROSTER-RELOCATION-1\n" + kGame + "\n" + kRoute + "\n02\n" + one + two},
      {"number 01", head + "01" + one.substr(1) + two},
      {"numbers swapped", head + two + one},
      {"trailing tab", head + one.substr(0, one.size() - 1) + "\t\n" + two},
      {"missing field", head + "1\t" + digests_[local_[0]] + "\t" + local_[0].string() + "\n" + two},
      {"upper-case disc digest", head + line(1, std::string(64, 'A'), "discs/one.cue", local_[0].string()) + two},
      {"wrong disc digest", head + line(1, std::string(64, '2'), "discs/one.cue", local_[0].string()) + two},
      {"relative local path", head + line(1, digests_[local_[0]], "discs/one.cue", "local/one.cue") + two},
      {"another roster entry", head + line(1, digests_[local_[0]], "discs/three.cue", local_[0].string()) + two},
      {"same local file twice", head + one + line(2, digests_[local_[0]], "discs/two.cue", local_[0].string())},
      {"one disc short", head + one},
      {"empty line at the end", valid_text() + "\n"},
      {"a line more", valid_text() + "x\n"},
      {"NUL in a path", head + line(1, digests_[local_[0]], std::string("discs/one.cue\0", 14), local_[0].string()) + two},
  };
  for (const auto& c : cases) {
    // The list starts non-empty, so a loader that cleared or part-filled it before refusing would
    // be caught.
    std::vector<fs::path> out = {"untouched"};
    EXPECT_FALSE(load(c.text, &out)) << c.label;
    EXPECT_EQ(out, std::vector<fs::path>{"untouched"}) << c.label;
  }
  // The disc on the command line must be disc 1's local copy.
  std::vector<fs::path> out;
  EXPECT_FALSE(load(valid_text(), &out, local_[1]));
  // A record over the size limit is not read.
  EXPECT_FALSE(load(valid_text() + std::string(67200, '#'), &out));
}

TEST_F(TasRelocation, TheInputsAreCheckedFirst) {
  // The record on disk is valid throughout and each refused call spoils a single argument; the
  // last call, with none spoiled, succeeds, so the refusals come from the arguments.
  test_files::write_file(dir_ / "record", valid_text());
  auto digest = [this](const fs::path& p) { return digests_[p]; };
  std::vector<fs::path> out;
  using psx_tas_disc_relocation::load;
  EXPECT_FALSE(load(dir_ / "record", std::string(64, 'A'), kRoute, roster_, local_[0], digest, &out));
  // Drops one character, which leaves 63 of the 64.
  EXPECT_FALSE(load(dir_ / "record", kGame, kRoute.substr(1), roster_, local_[0], digest, &out));
  EXPECT_FALSE(load(dir_ / "record", kGame, kRoute, {}, local_[0], digest, &out));
  EXPECT_FALSE(load(dir_ / "record", kGame, kRoute, std::vector<fs::path>(9, "d.cue"), local_[0], digest, &out));
  EXPECT_FALSE(load(dir_ / "record", kGame, kRoute, roster_, "", digest, &out));
  EXPECT_FALSE(load(dir_ / "missing", kGame, kRoute, roster_, local_[0], digest, &out));
  EXPECT_TRUE(load(dir_ / "record", kGame, kRoute, roster_, local_[0], digest, &out));
}

}  // namespace

// Our guest program source_models.rom (linked-list drawing, uploads, an MDEC
// movie, SPU DMA, counter polls, interrupts in delay slots) with every
// reference timing model on: runs are deterministic, a route observer ends
// them cleanly at its declared frame return, every state form round-trips in
// the middle of a run, the movie's picture equals the immediate model's, and
// a snapshot carries the models' sections, checked against each other and
// the clock before anything is replaced.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "source_models_driver.h"
#include "state/state_test_util.h"

namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestralon-source-run-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const char* name) const { return (path_ / name).string(); }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::vector<std::string> starting_with(const std::vector<std::string>& lines, const std::string& p) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(p, 0) == 0) out.push_back(l);
  return out;
}

constexpr uint32_t kFrames = 12;

void put64(uint8_t* p, uint64_t v) {
  state_test::wr32(p, static_cast<uint32_t>(v));
  state_test::wr32(p + 4, static_cast<uint32_t>(v >> 32));
}

// At frame return 4, in the child: a snapshot with one planted fault in the
// models' sections is refused and leaves the machine as it was; the snapshot
// as written loads. The exit status names the first case that went wrong.
void check_reference_sections(uint32_t frame) {
  using namespace state_test;
  if (frame != 4) return;
  const std::vector<uint8_t> good = snapshot(true);  // sections stored as they are
  const std::string before = machine_hash();
  Snap base = parse(good);
  for (uint32_t id = 27; id <= 30; ++id)
    if (!base.find(id)) _exit(2);
  const uint64_t clock = rd32(base.find(6)->payload.data()) |
                         static_cast<uint64_t>(rd32(base.find(6)->payload.data() + 4)) << 32;
  const std::vector<void (*)(Snap&, uint64_t)> faults = {
      // The GPU model served past the machine's clock.
      [](Snap& s, uint64_t c) { put64(s.find(28)->payload.data(), c + 1); },
      // Timer 1 synchronised past the machine's clock.
      [](Snap& s, uint64_t c) { put64(s.find(29)->payload.data() + 20, c + 1); },
      // The DMA model's CPU wait beyond its bound.
      [](Snap& s, uint64_t) { wr32(s.find(30)->payload.data() + 280, 201); },
      // The raster clock's wire cut short.
      [](Snap& s, uint64_t) { s.find(27)->payload.resize(s.find(27)->payload.size() - 4); },
      // No GPU service section while the model runs.
      [](Snap& s, uint64_t) {
        std::vector<Section> kept;
        for (Section& sec : s.sections)
          if (sec.id != 28) kept.push_back(sec);
        s.sections = kept;
      },
  };
  for (std::size_t i = 0; i < faults.size(); ++i) {
    Snap s = parse(good);
    faults[i](s, clock);
    const int r = load(build(s));
    if (r != 0 || machine_hash() != before) _exit(static_cast<int>(10 + i));
  }
  if (load(good) != 1 || machine_hash() != before) _exit(3);
  _exit(0);
}

TEST(SourceModelsRun, TwoRunsGiveIdenticalLogsAndEndAtTheDeclaredReturn) {
  TempDir dir;
  SourceModelsRun run;
  run.frames = kFrames;
  run.report_dir = dir.str();
  run.log_path = dir.file("first.log");
  ASSERT_EQ(source_models_fork(run), 0);
  run.log_path = dir.file("second.log");
  ASSERT_EQ(source_models_fork(run), 0);
  const std::vector<std::string> a = source_models_log_lines(dir.file("first.log"));
  const std::vector<std::string> b = source_models_log_lines(dir.file("second.log"));
  EXPECT_EQ(a, b);
  const std::vector<std::string> returns = starting_with(a, "return ");
  ASSERT_EQ(returns.size(), kFrames);
  // The run ended at the declared return: nothing after it, not even the
  // driver's own end line.
  EXPECT_EQ(a.back().rfind("return " + std::to_string(kFrames) + " ", 0), 0u);
  EXPECT_TRUE(starting_with(a, "end ").empty());
  // Vertical blanks and many root counter 2 interrupts were raised.
  EXPECT_GE(starting_with(a, "irq 0 ").size(), kFrames - 2);
  EXPECT_GE(starting_with(a, "irq 6 ").size(), 10 * kFrames);
  // The picture changes from frame to frame (the triangle moves).
  EXPECT_NE(returns[kFrames - 2].substr(returns[kFrames - 2].find(" vram ")),
            returns[kFrames - 1].substr(returns[kFrames - 1].find(" vram ")));
}

TEST(SourceModelsRun, StateFormsRoundTripInTheMiddleOfARun) {
  TempDir dir;
  SourceModelsRun run;
  run.frames = kFrames;
  run.report_dir = dir.str();
  run.log_path = dir.file("round.log");
  run.round_trips = true;
  ASSERT_EQ(source_models_fork(run), 0);
  const std::vector<std::string> checks = starting_with(source_models_log_lines(run.log_path), "roundtrip ");
  EXPECT_GE(checks.size(), 12u);
  int mid_command = 0;
  for (const std::string& c : checks) {
    EXPECT_NE(c.find(" same"), std::string::npos) << c;
    if (c.find(" phase 0 queued 0 polyline 0") == std::string::npos) ++mid_command;
  }
  // Some checks fell in the middle of a command (an upload, a queue, a
  // poly-line).
  EXPECT_GT(mid_command, 0);
  // Reading back identical state left the run as it was.
  run.round_trips = false;
  run.log_path = dir.file("plain.log");
  ASSERT_EQ(source_models_fork(run), 0);
  EXPECT_EQ(starting_with(source_models_log_lines(dir.file("round.log")), "return "),
            starting_with(source_models_log_lines(dir.file("plain.log")), "return "));
}

TEST(SourceModelsRun, MovieDecodedByDmaEqualsTheImmediateModelsPicture) {
  TempDir dir;
  SourceModelsRun run;
  run.frames = kFrames;
  run.report_dir = dir.str();
  run.log_path = dir.file("models.log");
  ASSERT_EQ(source_models_fork(run), 0);
  const std::vector<std::string> returns = starting_with(source_models_log_lines(run.log_path), "return ");
  ASSERT_FALSE(returns.empty());
  const uint64_t with_models = source_models_picture_hash_of_line(returns.back());
  SourceModelsRun plain;
  plain.models = false;
  plain.frames = kFrames;
  plain.report_dir = dir.str();
  const uint64_t immediate = source_models_run(plain);
  EXPECT_EQ(with_models, immediate);
  EXPECT_NE(immediate, 0u);
}

TEST(SourceModelsRun, SavedAtFrame300AndLoadedFreshMatchesTheStraightRunAt600) {
  TempDir dir;
  SourceModelsRun straight;
  straight.frames = 600;
  straight.log_from = 301;
  straight.report_dir = dir.str();
  straight.states_dir = dir.file("states_straight");
  straight.log_path = dir.file("straight.log");
  ASSERT_EQ(source_models_fork(straight), 0);

  SourceModelsRun saver = straight;
  saver.frames = 303;
  saver.save_at = 300;
  saver.states_dir = dir.file("states");
  saver.log_path = dir.file("saver.log");
  ASSERT_EQ(source_models_fork(saver), 0);
  // The save took nothing from the run: its frames go on as the straight one.
  const std::vector<std::string> a = starting_with(source_models_log_lines(straight.log_path), "return ");
  const std::vector<std::string> b = starting_with(source_models_log_lines(saver.log_path), "return ");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 3), b);

  SourceModelsRun loader = straight;
  loader.load = true;
  loader.states_dir = dir.file("states");
  loader.log_path = dir.file("loaded.log");
  ASSERT_EQ(source_models_fork(loader), 0);
  const std::vector<std::string> c = starting_with(source_models_log_lines(loader.log_path), "return ");
  ASSERT_EQ(a.size(), 300u);
  EXPECT_EQ(c, a);
  EXPECT_EQ(c.back().rfind("return 600 ", 0), 0u);
}

TEST(SourceModelsRun, SnapshotSectionsOfTheModelsAreCheckedBeforeAnythingChanges) {
  TempDir dir;
  SourceModelsRun run;
  run.frames = 8;
  run.report_dir = dir.str();
  run.at_return = check_reference_sections;
  EXPECT_EQ(source_models_fork(run), 0)
      << "2: a section missing, 3: the good snapshot, 10 + n: planted fault n";
}

}  // namespace

// The benchmark's run of our guest program with every reference timing model
// on (180 frame returns) against its recorded log: every frame-return cycle,
// every interrupt's cycle and the hashes of VRAM, the movie's picture, RAM and
// the CPU's registers at each return must stay exactly as recorded. Speed
// work on the exact interpreter mode and the models' boundaries must leave
// this log byte for byte as it is.
//
// The recorded log was written by `build/tools/source_models_tool 180 FILE`;
// it changes only with a deliberate change of guest-visible timing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "source_models_driver.h"

namespace {

TEST(SourceModelsGolden, BenchmarkRunMatchesTheRecordedLog) {
  const std::string recorded =
      std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/render/sw/source_run/source_models_180.log";
  const std::vector<std::string> want = source_models_log_lines(recorded);
  ASSERT_GT(want.size(), 180u) << recorded;

  std::string pattern =
      (std::filesystem::temp_directory_path() / "kestralon-source-golden-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  SourceModelsRun run;
  run.frames = 180;
  run.report_dir = dir.string();
  run.log_path = (dir / "run.log").string();
  const int status = source_models_fork(run);
  const std::vector<std::string> got = source_models_log_lines(run.log_path);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  ASSERT_EQ(status, 0);

  // The first difference names where the timing moved.
  const std::size_t n = std::min(want.size(), got.size());
  for (std::size_t i = 0; i < n; ++i)
    ASSERT_EQ(got[i], want[i]) << "first difference at line " << i + 1;
  EXPECT_EQ(got.size(), want.size());
}

}  // namespace

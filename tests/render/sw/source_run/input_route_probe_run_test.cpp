// The input-route probes as the GPU timing model calls them: our guest
// program with every reference model on for five frame returns, the
// CPU-return, RAM-page and device-history probes on. One row per frame
// return, frames 1 to 5, and the RAM image of frame 3.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "source_models_driver.h"

namespace {

std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

}  // namespace

TEST(InputRouteProbeRun, FrameReturnsWriteTheirRows) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kestralon-probe-run-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string dir = pattern;
  ::setenv("PSX_INPUT_ROUTE_CAPTURE_DIR", dir.c_str(), 1);
  ::setenv("PSX_SOURCE_CPU_RETURN_PROBE", "1", 1);
  ::setenv("PSX_SOURCE_RAM_PAGE_PROBE", "1", 1);
  ::setenv("PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "3", 1);
  ::setenv("PSX_SOURCE_DEVICE_HISTORY_PROBE", "1", 1);
  SourceModelsRun run;
  run.frames = 5;
  EXPECT_EQ(source_models_fork(run), 0);
  for (const char* v : {"PSX_INPUT_ROUTE_CAPTURE_DIR", "PSX_SOURCE_CPU_RETURN_PROBE", "PSX_SOURCE_RAM_PAGE_PROBE",
                        "PSX_SOURCE_RAM_SNAPSHOT_FRAMES", "PSX_SOURCE_DEVICE_HISTORY_PROBE"})
    ::unsetenv(v);
  const auto cpu = lines(dir + "/cpu-return.tsv");
  ASSERT_GE(cpu.size(), 2u);
  std::vector<std::string> frames;
  for (std::size_t i = 1; i < cpu.size(); ++i) frames.push_back(cpu[i].substr(0, cpu[i].find('\t')));
  EXPECT_EQ(frames, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(lines(dir + "/ram-pages.tsv").size(), 2u + 5u);
  EXPECT_EQ(lines(dir + "/gpu-clock.tsv").size(), 1u + 5u);
  EXPECT_EQ(lines(dir + "/dma-boundary.tsv").size(), 1u + 5u * 7u);
  EXPECT_EQ(std::filesystem::file_size(dir + "/ram-frame-000003.bin"), 2097152u);
  EXPECT_GE(lines(dir + "/spu-boundary.tsv").size(), 1u + 5u);
  EXPECT_GE(lines(dir + "/dma-history.tsv").size(), 2u) << "the guest's DMA transfers";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

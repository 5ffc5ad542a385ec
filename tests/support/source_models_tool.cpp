// source_models_tool FRAMES LOG [PPM] [off]: runs source_models.rom with every
// reference timing model on for FRAMES frame returns (or, with "off", for as
// many frames of guest time with every model off), writing the per-frame log
// and the last picture (for looking at a run by hand, and for profiling).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "source_models_driver.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: source_models_tool FRAMES LOG [PPM]\n");
    return 2;
  }
  SourceModelsRun run;
  run.frames = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  run.log_path = argv[2];
  if (argc > 3) run.picture_path = argv[3];
  if (argc > 4 && std::string(argv[4]) == "off") run.models = false;
  source_models_run(run);
  return 3;
}

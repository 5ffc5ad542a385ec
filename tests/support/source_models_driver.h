#pragma once
// Runs our guest program source_models.rom headless with every reference
// timing model on (the GPU timing model with its source-exact raster, the DMA
// and MDEC source models, the reference root counters and the NTSC raster
// clock), or with all of them off, and logs per frame what the guest could
// observe: at every frame return the cycle and hashes of VRAM, of the movie's
// picture, of RAM and of the CPU's registers, and every interrupt raised with
// its cycle.
//
// The timing models start once per process and a run with them on ends the
// process (a test route observer declares the last frame return, at which
// the model ends the run with status 0): such runs go in a child process
// (source_models_fork).

#include <cstdint>
#include <string>
#include <vector>

struct SourceModelsRun {
  bool models = true;      // every model on
  uint32_t frames = 20;    // frame returns (models on) or vertical blanks (off)
  std::string log_path;    // the per-frame log ("" none)
  std::string report_dir;  // the run's working folder ("" a private one)
  // With the models on: at every frame return, every 37th interrupt and
  // every 509th CPU boundary the route observer is asked at (the model works
  // at one after every device service, I/O access or interrupt check),
  // every state form of the models is written, read back and written again,
  // and the log says whether the bytes stayed the same.
  bool round_trips = false;
  // The displayed 320 x 240 picture as a binary PPM at the last frame return
  // ("" none).
  std::string picture_path;
  // Frame-return lines start at this frame.
  uint32_t log_from = 0;
  // Save states: the folder (empty: none), a save into `slot` requested at
  // frame return `save_at` (0 none), or a load of it requested before the
  // guest runs.
  std::string states_dir;
  int slot = 3;
  uint32_t save_at = 0;
  bool load = false;
  // Called at every frame return of a run with the models on (null none).
  void (*at_return)(uint32_t frame) = nullptr;
};

// Sets the environment switches of every model (or clears them).
void source_models_environment(bool on);
// Runs in this process. With the models on it never returns: the process
// ends at the last frame return with status 0 (or stops on a fault).
// Returns the hash of the movie's picture in VRAM at the end of a run with
// the models off.
uint64_t source_models_run(const SourceModelsRun& run);
// Runs in a forked child and waits: the child's exit status (-1 when it did
// not exit normally).
int source_models_fork(const SourceModelsRun& run);
// The movie picture's hash on a "return" line of a log.
uint64_t source_models_picture_hash_of_line(const std::string& line);
// The lines of a log file (none when it cannot be read).
std::vector<std::string> source_models_log_lines(const std::string& path);

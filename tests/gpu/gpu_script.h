#pragma once
// A test driver for the GPU: a fresh guest machine whose GPU is reached
// through the memory bus, with the recording back end, fed by a script of one
// command a line:
//
//   gp0 HEX[/HEX...]        words stored to GP0 (0x1F801810)
//   gp1 HEX                 a word stored to GP1 (0x1F801814)
//   rd gpustat | rd gpuread a word read from the port, printed as HEX
//   vblank                  one vertical-blank edge
//   dump vram X Y W H       the VRAM rectangle, one row of HEX pixels a line
//   backend NAME            gr_set_backend with software, opengl or vulkan
//   upload24 FILE X Y       a binary PPM (P6, maxval 255, even width) sent as
//                           a CPU-to-VRAM transfer of its bytes at (X, Y)
//   ppm24 FILE              the 24-bit scan-out of the display written as P6
//   # ...                   a comment
//
// The output has one line per renderer operation ("gr ..."), per read
// ("gpustat HEX", "gpuread HEX"), per raised interrupt ("irq N"), per present
// ("present") and per dumped row.

#include <string>
#include <vector>

namespace gpu_test {

// Resets the machine (memory, clock, links, GPU) and selects the recording
// back end.
void gpu_script_reset();
// Runs the script on the current machine; returns the output lines.
std::vector<std::string> gpu_script_run(const std::string& script);
// Resets, then runs.
std::vector<std::string> gpu_script(const std::string& script);

}  // namespace gpu_test

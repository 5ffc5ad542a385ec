#pragma once
// Whether a launcher frame would draw exactly what the window already shows.
// A software rasteriser spends most of a frame filling the window's pixels;
// a frame whose vertices, indices, commands, textures and clip rectangles
// equal the last drawn frame's, at the same size, needs no drawing and no
// swap: the window keeps its picture.

#include <imgui.h>

#include <cstdint>
#include <vector>

class LauncherFrameMemo {
 public:
  // True when `data` at `pixel_width` x `pixel_height` equals the frame
  // remembered last; the frame is remembered either way. Without draw data
  // the answer is false and nothing is remembered.
  bool repeats(const ImDrawData* data, int pixel_width, int pixel_height);
  // The next frame counts as new whatever it draws.
  void forget() { valid_ = false; }

 private:
  std::vector<unsigned char> last_, next_;
  bool valid_ = false;
};

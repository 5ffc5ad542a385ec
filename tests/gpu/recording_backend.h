#pragma once
// A renderer back end for tests: it keeps VRAM like the software path does for
// pixel access and transfers (reads, writes, uploads, fills, copies) and logs
// every operation it receives as one text line ("gr <slot> <args>"; colours
// as four hex digits, 24-bit colours as six).

#include <string>
#include <vector>

#include "gpu/gpu_render.h"

namespace gpu_test {

// The table; its log is shared with log_sink().
extern const RendererBackend kRecordingBackend;
// Where log lines go (cleared by tests as they like).
std::vector<std::string>& log_sink();
// Lines of the log that start with `prefix`.
std::vector<std::string> log_lines(const std::string& prefix);

}  // namespace gpu_test

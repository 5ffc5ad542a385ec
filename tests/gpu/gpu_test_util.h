#pragma once
// Shared helpers of the GPU tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu_script.h"
#include "gpu/recording_backend.h"

namespace gpu_test {

// The lines of `lines` that start with `prefix`.
inline std::vector<std::string> only(const std::vector<std::string>& lines,
                                     const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// Draw operations only (what reached the back end as primitives or fills).
inline std::vector<std::string> draws(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind("gr draw_", 0) == 0 || l.rfind("gr fill_rect", 0) == 0) out.push_back(l);
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace gpu_test

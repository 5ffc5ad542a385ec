#include "base/host_resolve.h"

namespace KestralonV4 {

std::filesystem::path host_resolve(const std::filesystem::path& base,
                                   const std::filesystem::path& p) {
  std::filesystem::path candidate = p.has_root_directory() ? p : base / p;
  if (candidate.has_root_directory()) return candidate;
  return std::filesystem::absolute(candidate);
}

}  // namespace KestralonV4

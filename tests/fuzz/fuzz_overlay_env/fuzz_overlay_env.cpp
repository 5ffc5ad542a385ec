// libFuzzer target: an environment file of the overlay worker (.env,
// .kestralon.env). Any bytes give a clean answer; what it reports is only
// ever what some line says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/overlay/overlay_worker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string captures, root;
  const bool found = parse_overlay_env_text(text, &captures, &root);
  if (found != (!captures.empty() || !root.empty())) std::abort();
  if (captures.size() > size || root.size() > size) std::abort();
  if (!captures.empty() && text.find("PSX_OVERLAY_CAPTURES") == std::string::npos) std::abort();
  if (!root.empty() && text.find("PSX_OVERLAY_CAPTURE_ROOT") == std::string::npos) std::abort();
  return 0;
}

// The widescreen tag tables' section of a machine snapshot, as a save file or
// a peer hands it over: any bytes through the check and the reader. A
// refused section leaves the tables as they were; an accepted one is read
// and written back byte for byte the same (the form is canonical, so netplay
// and rewind, which compare snapshot bytes, see equal tables as equal).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "render/wide/ws_tags.h"

namespace {

std::vector<uint8_t> tables() {
  std::vector<uint8_t> out(ws_tags_snapshot_bytes());
  if (!ws_tags_snapshot_write(out.data(), static_cast<uint32_t>(out.size()))) std::abort();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto n = static_cast<uint32_t>(size);
  const std::vector<uint8_t> before = tables();
  const int valid = ws_tags_snapshot_validate(data, n);
  const int read = ws_tags_snapshot_read(data, n);
  if (valid != read) std::abort();
  if (!read) {
    if (tables() != before) std::abort();  // a refusal changed the tables
    return 0;
  }
  if (tables() != std::vector<uint8_t>(data, data + size)) std::abort();
  return 0;
}

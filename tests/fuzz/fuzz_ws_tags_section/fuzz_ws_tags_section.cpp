// The widescreen tag tables' section of a machine snapshot, as a save file or
// a peer hands it over: any bytes through the check and the reader. A
// refused section leaves the tables as they were; an accepted one is read
// and written back byte for byte the same (the form is canonical, so netplay
// and rewind, which compare snapshot bytes, see equal tables as equal).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "widescreen/ws_tags.h"

namespace {

// The tables' bytes through the writer's two passes (count, then write).
std::vector<uint8_t> tables() {
  std::vector<uint8_t> out(ws_tags_snapshot_bytes());
  if (!ws_tags_snapshot_write(out.data(), static_cast<uint32_t>(out.size()))) std::abort();
  return out;
}

// The tables' bytes between inputs: as they started, then as the last
// accepted section left them (each input checks that they are). Kept, so
// that a refusal costs one pass over the tables, not four: the tables are
// large, and most inputs are refused.
std::vector<uint8_t>& kept() {
  static std::vector<uint8_t> t = tables();
  return t;
}

// True when the tables' bytes now (through the one-pass writer the snapshot
// takes) are `want`.
bool tables_are(const std::vector<uint8_t>& want) {
  uint32_t n = 0;
  const uint8_t* now = ws_tags_snapshot_take(&n);
  if (!now) std::abort();
  return n == want.size() && std::memcmp(now, want.data(), n) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto n = static_cast<uint32_t>(size);
  std::vector<uint8_t>& before = kept();
  const int valid = ws_tags_snapshot_validate(data, n);
  const int read = ws_tags_snapshot_read(data, n);
  if (valid != read) std::abort();
  if (!read) {
    if (!tables_are(before)) std::abort();  // a refusal changed the tables
    return 0;
  }
  std::vector<uint8_t> now = tables();
  if (now != std::vector<uint8_t>(data, data + size)) std::abort();
  if (!tables_are(now)) std::abort();  // the two writers disagree
  before = std::move(now);
  return 0;
}

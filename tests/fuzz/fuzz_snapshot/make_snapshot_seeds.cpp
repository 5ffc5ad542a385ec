// Writes the seed snapshots of the snapshot fuzz target, taken from the
// machine the target loads into: the machine just started, busy, busy with
// a short interrupt section (the older 8-byte form), and busy with its device
// sections stored rather than compressed.
//
//   make_snapshot_seeds OUT_DIR
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/fuzz_snapshot/snapshot_machine.h"
#include "state/boot_state.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> compressed() {
  uint8_t* buf = nullptr;
  std::size_t len = 0;
  if (!boot_state_save_buffer(&snapshot_machine_cpu(), 0, kSnapshotMachineEntry, &buf, &len)) std::exit(1);
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The same snapshot with every compressed section under 16 KiB stored
// instead (the device sections), so that mutations reach their owners'
// checks instead of breaking a zlib stream.
std::vector<uint8_t> small_sections_stored(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> out(s.begin(), s.begin() + 36);
  std::size_t at = 36;
  while (at + 16 <= s.size()) {
    const uint32_t flag = rd32(&s[at + 4]);
    const uint32_t len = rd32(&s[at + 8]);
    std::vector<uint8_t> entry(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + 16));
    std::vector<uint8_t> body(s.begin() + static_cast<long>(at + 16), s.begin() + static_cast<long>(at + 16 + len));
    const uint32_t raw = flag ? rd32(body.data()) : 0;
    if (flag && raw < 16384) {
      std::vector<uint8_t> plain(raw);
      uLongf n = raw;
      if (uncompress(plain.data(), &n, body.data() + 4, static_cast<uLong>(body.size() - 4)) != Z_OK) std::exit(1);
      body = plain;
      for (int i = 0; i < 8; ++i) entry[4 + i] = 0;
      for (int i = 0; i < 4; ++i) entry[8 + i] = static_cast<uint8_t>(raw >> (8 * i));
    }
    out.insert(out.end(), entry.begin(), entry.end());
    out.insert(out.end(), body.begin(), body.end());
    at += 16 + len;
  }
  return out;
}

// The same snapshot with section 4 cut to its older 8 bytes.
std::vector<uint8_t> short_interrupts(const std::vector<uint8_t>& s) {
  std::vector<uint8_t> out(s.begin(), s.begin() + 36);
  std::size_t at = 36;
  while (at + 16 <= s.size()) {
    const uint32_t id = rd32(&s[at]);
    const uint32_t len = rd32(&s[at + 8]);
    std::vector<uint8_t> entry(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + 16));
    std::vector<uint8_t> body(s.begin() + static_cast<long>(at + 16), s.begin() + static_cast<long>(at + 16 + len));
    if (id == 4) {
      body.resize(8);
      entry[8] = 8;
    }
    out.insert(out.end(), entry.begin(), entry.end());
    out.insert(out.end(), body.begin(), body.end());
    at += 16 + len;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_snapshot_seeds OUT_DIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  fs::create_directories(out);
  std::string dir = (fs::temp_directory_path() / "kestralon-snapshot-seeds-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  snapshot_machine_start(fs::path(dir) / "bios.rom");
  write(out / "started", compressed());
  snapshot_machine_busy();
  const std::vector<uint8_t> busy = compressed();
  write(out / "busy", busy);
  write(out / "busy_short_interrupts", short_interrupts(busy));
  write(out / "busy_devices_stored", small_sections_stored(busy));
  // A media keyframe as it arrives over the wire: the raw snapshot.
  const std::vector<uint8_t> keyframe = snapshot_machine_raw();
  write(out / "busy_keyframe", keyframe);
  // Keyframes as a peer's transfer may bring them: cut short (the link
  // dropped it mid-way), and of another build (its code hash differs).
  write(out / "busy_keyframe_cut", std::vector<uint8_t>(keyframe.begin(), keyframe.begin() + keyframe.size() / 2));
  std::vector<uint8_t> other = keyframe;
  if (other.size() > 16) other[16] ^= 1u;
  write(out / "busy_keyframe_other_build", other);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}

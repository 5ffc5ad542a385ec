// Machine snapshots as a save file or a peer sends them: any bytes through
// the header check, the PC peek and the loader, against a machine with every
// device started. A refused snapshot must leave the machine exactly as it
// was (the raw snapshot of the machine compares equal, byte for byte); an
// accepted one is followed by a load of the starting state, which must bring
// the machine back exactly.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "fuzz/fuzz_snapshot/snapshot_machine.h"
#include "state/boot_state.h"

namespace fs = std::filesystem;

namespace {

fs::path s_root;
std::vector<uint8_t> s_start;  // raw snapshot of the starting machine

std::vector<uint8_t> raw_now() {
  uint8_t* buf = nullptr;
  std::size_t len = 0;
  if (!boot_state_save_buffer_raw(&snapshot_machine_cpu(), 0, kSnapshotMachineEntry, &buf, &len))
    std::abort();
  std::vector<uint8_t> out(buf, buf + len);
  std::free(buf);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = (fs::temp_directory_path() / "kestralon-fuzz-snapshot-XXXXXX").string();
  if (!mkdtemp(dir.data())) std::abort();
  s_root = dir;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(s_root, ec);
  });
  snapshot_machine_start(s_root / "bios.rom");
  snapshot_machine_busy();
  s_start = raw_now();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char reason[256];
  boot_state_check_buffer(data, size, 0, kSnapshotMachineEntry, reason, sizeof reason);
  if (std::strlen(reason) >= sizeof reason) std::abort();
  uint32_t pc = 0;
  boot_state_peek_cpu_pc_buffer(data, size, &pc);
  CPUState& cpu = snapshot_machine_cpu();
  if (!boot_state_load_buffer(data, size, 0, kSnapshotMachineEntry, &cpu)) {
    if (raw_now() != s_start) std::abort();  // a refusal changed the machine
    return 0;
  }
  boot_state_load_buffer_quiet(s_start.data(), s_start.size(), 0, kSnapshotMachineEntry, &cpu);
  if (raw_now() != s_start) std::abort();  // the starting state did not come back whole
  return 0;
}

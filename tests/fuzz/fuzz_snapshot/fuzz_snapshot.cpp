// Machine snapshots as a save file or a peer sends them: any bytes through
// the header check, the PC peek and the loader, against a machine with every
// device started. A refused snapshot must leave the machine exactly as it
// was (the raw snapshot of the machine compares equal, byte for byte); an
// accepted one is followed by a load of the starting state, which must bring
// the machine back exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_snapshot/snapshot_machine.h"
#include "state/boot_state.h"

namespace {

std::vector<uint8_t> s_start;  // raw snapshot of the starting machine

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_start = snapshot_machine_start_busy("fuzz-snapshot");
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
    if (!snapshot_machine_is(s_start)) std::abort();  // a refusal changed the machine
    return 0;
  }
  boot_state_load_buffer_quiet(s_start.data(), s_start.size(), 0, kSnapshotMachineEntry, &cpu);
  if (!snapshot_machine_is(s_start)) std::abort();  // the starting state did not come back whole
  return 0;
}

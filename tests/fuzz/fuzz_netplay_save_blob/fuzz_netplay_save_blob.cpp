// A save or load blob a peer sends during a match, through the check a
// receiver makes before it writes the blob to a slot or stages it: the whole
// loader's check without applying, through netplay's link to the save
// states. The check must answer as the loader's own check does, with a
// terminated reason; a blob it accepts must load, and the starting state
// loaded after it must bring the machine back whole. (That a refused blob
// changes nothing is the loader's own promise, which fuzz_snapshot checks on
// every input; checking it here too took two full machine snapshots per
// input.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_snapshot/snapshot_machine.h"
#include "net/game/psx_netplay_internal.h"
#include "state/boot_state.h"

namespace {

std::vector<uint8_t> s_start;  // raw snapshot of the starting machine

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_start = snapshot_machine_start_busy("fuzz-netplay-save");
  g_np.saved_bios_checksum = 0;
  g_np.saved_entry_pc = kSnapshotMachineEntry;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  char reason[192];
  std::memset(reason, 'x', sizeof reason);
  const bool accepted = np_save_blob_acceptable(data, static_cast<uint32_t>(size), reason, sizeof reason);
  if (std::memchr(reason, '\0', sizeof reason) == nullptr) std::abort();  // an unterminated reason
  char why[192];
  const bool valid = size && boot_state_validate_buffer(data, size, 0, kSnapshotMachineEntry, why, sizeof why) != 0;
  if (valid != accepted) std::abort();  // the check and the loader's check disagree
  if (!accepted) return 0;
  if (!snapshot_machine_is(s_start)) std::abort();  // the check changed the machine
  CPUState& cpu = snapshot_machine_cpu();
  if (!boot_state_load_buffer(data, size, 0, kSnapshotMachineEntry, &cpu)) std::abort();  // accepted, not loaded
  boot_state_load_buffer_quiet(s_start.data(), s_start.size(), 0, kSnapshotMachineEntry, &cpu);
  if (!snapshot_machine_is(s_start)) std::abort();
  return 0;
}

// A media keyframe a peer sends during a rollback episode: the snapshot
// bytes become the episode's pin and ring snapshot exactly when the loader's
// whole check takes them; a refusal aborts the episode. An installed
// keyframe left the machine as it was and loads. (That a refused snapshot
// changes nothing is the loader's own promise, which fuzz_snapshot checks on
// every input; checking it here too took two full machine snapshots per
// input.)
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_snapshot/snapshot_machine.h"
#include "net/game/psx_netplay_rb_internal.h"
#include "net/znet/rbe_snap_ring.h"
#include "net/znet/znet_rb.h"
#include "state/boot_state.h"
#include "state/state_core_link.h"

namespace {

std::vector<uint8_t> s_start;
RbeSnapRing* s_ring = nullptr;
ZNetRb* s_engine = nullptr;

bool no_load(void*, uint32_t) { return true; }
int no_advance(void*) { return 0; }
bool no_row(void*, int, uint32_t, ZNetInputFrame*) { return false; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_start = snapshot_machine_start_busy("fuzz-netplay-media-kf");
  state_core_link_install();
  s_ring = rbe_snap_ring_create(4);
  ZNetRbConfig cfg{};
  cfg.seat_count = 2;
  ZNetRbHostCallbacks cb{};
  cb.load_state = no_load;
  cb.advance_sim = no_advance;
  cb.get_input_row = no_row;
  s_engine = znet_rb_create(&cfg, &cb);
  if (!s_ring || !s_engine) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  netplay_rb_pin_free(&g_rbs.pin);
  rbe_snap_ring_clear(s_ring);
  g_rbs = PsxNetplayRbState{};
  g_rbs.rb = s_engine;
  g_rbs.snaps = s_ring;
  g_rbs.bound = true;
  g_rbs.b.bios_checksum = 0;
  g_rbs.b.entry_pc = kSnapshotMachineEntry;
  g_rbs.media_kf_episode = true;
  g_rbs.episode_load_tick = 7;
  if (!psx_netplay_rb_media_kf_on_ready(data, static_cast<uint32_t>(size))) std::abort();
  const bool installed = g_rbs.media_kf_ready;
  if (installed != netplay_rb_pin_holds(&g_rbs.pin, 7)) std::abort();
  if (installed != rbe_snap_ring_has(s_ring, 7)) std::abort();
  char why[256];
  const bool valid = size && boot_state_validate_buffer(data, size, 0, kSnapshotMachineEntry, why, sizeof why) != 0;
  if (valid != installed) std::abort();  // installed exactly what the loader's check takes
  if (!installed) return 0;
  if (!snapshot_machine_is(s_start)) std::abort();  // receiving changed the machine
  CPUState& cpu = snapshot_machine_cpu();
  if (!boot_state_load_buffer(data, size, 0, kSnapshotMachineEntry, &cpu)) std::abort();
  boot_state_load_buffer_quiet(s_start.data(), s_start.size(), 0, kSnapshotMachineEntry, &cpu);
  if (!snapshot_machine_is(s_start)) std::abort();
  return 0;
}

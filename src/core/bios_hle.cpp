// Seam: high-level BIOS event calls and the boot-shell skip are not built
// yet. Configuring keeps the two modes under the image's anchors, but no hook
// acts on them, so the guest's own BIOS code always runs.
#include "core/bios_hle.h"

#include "core/psx_bios_backend.h"

namespace {
int s_hle = 0;
int s_skip = 0;
}  // namespace

void psx_bios_hle_configure(int hle, int skip) {
  s_hle = (hle && psx_bios_image.deliver_event_ret != 0) ? 1 : 0;
  s_skip = (skip && psx_bios_image.shell_entry_phys != 0) ? 1 : 0;
}
int psx_bios_hle_enabled() { return s_hle; }
int psx_bios_hle_boot_skip_enabled() { return s_skip; }

const char* psx_bios_hle_backend_name() {
  return s_hle ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}

PsxBiosHlePlan psx_bios_hle_plan(int hle_requested, int hle_keeps_intro, int boot_skip_requested,
                                 int hle_available, int boot_skip_available, int boot_skip_allowed) {
  const bool wants_skip = boot_skip_requested || (hle_requested && !hle_keeps_intro);
  PsxBiosHlePlan plan{};
  plan.hle = (hle_requested && hle_available) ? 1 : 0;
  plan.boot_skip = (wants_skip && boot_skip_allowed && boot_skip_available) ? 1 : 0;
  plan.hle_unavailable = (hle_requested && !hle_available) ? 1 : 0;
  plan.boot_skip_unavailable = (wants_skip && boot_skip_allowed && !boot_skip_available) ? 1 : 0;
  return plan;
}

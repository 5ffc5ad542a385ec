#include "core/psx_bios_backend.h"

#include <cstring>

#include "core/bios_hle.h"

const PsxBiosBackend* psx_bios_registry[kPsxBiosRegistryCapacity] = {};
uint32_t psx_bios_registry_count = 0;

const PsxBiosBackend* psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const uint32_t* psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;
const uint32_t* psx_bios_kernel_patch_ranges = nullptr;
uint32_t psx_bios_kernel_patch_range_count = 0;

namespace {

bool s_seeded = false;

bool append(const PsxBiosBackend* backend) {
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (psx_bios_registry[i] == backend) return true;
  if (psx_bios_registry_count >= kPsxBiosRegistryCapacity) return false;
  psx_bios_registry[psx_bios_registry_count++] = backend;
  return true;
}

void seed() {
  if (s_seeded) return;
  s_seeded = true;
  uint32_t n = psx_bios_builtin_registry_count;
  if (n > kPsxBiosRegistryCapacity) n = kPsxBiosRegistryCapacity;
  for (uint32_t i = 0; i < n; ++i) {
    const PsxBiosBackend* b = psx_bios_builtin_registry[i];
    if (b && b->image) append(b);
  }
}

// The built-in back ends are present before main runs.
[[maybe_unused]] const bool s_seed_at_start = (seed(), true);

}  // namespace

int psx_bios_register(const PsxBiosBackend* backend) {
  seed();
  if (!backend || !backend->image) return 0;
  return append(backend) ? 1 : 0;
}

uint32_t psx_bios_registry_seeded_count() {
  seed();
  return psx_bios_registry_count;
}

const PsxBiosBackend* psx_bios_find(const char* image_id) {
  seed();
  if (!image_id) return nullptr;
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i) {
    const char* id = psx_bios_registry[i]->image->image_id;
    if (id && std::strcmp(id, image_id) == 0) return psx_bios_registry[i];
  }
  return nullptr;
}

const PsxBiosBackend* psx_bios_bundled() {
  seed();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (psx_bios_registry[i]->image->bundled) return psx_bios_registry[i];
  return nullptr;
}

int psx_bios_has_selectable() {
  seed();
  for (uint32_t i = 0; i < psx_bios_registry_count; ++i)
    if (!psx_bios_registry[i]->image->bundled) return 1;
  return 0;
}

int psx_bios_activate(const PsxBiosBackend* backend) {
  if (!backend || !backend->image) return 0;
  psx_bios_active = backend;
  psx_bios_image = *backend->image;
  psx_bios_kernel_bodies = backend->kernel_bodies;
  psx_bios_kernel_body_count = backend->kernel_body_count;
  psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
  psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
  psx_bios_hle_configure(0, 0);
  return 1;
}

const PsxBiosBackend* psx_bios_active_backend() { return psx_bios_active; }

void psx_bios_registry_reset_for_tests() {
  for (const PsxBiosBackend*& b : psx_bios_registry) b = nullptr;
  psx_bios_registry_count = 0;
  psx_bios_active = nullptr;
  psx_bios_image = PsxBiosImage{};
  psx_bios_kernel_bodies = nullptr;
  psx_bios_kernel_body_count = 0;
  psx_bios_kernel_patch_ranges = nullptr;
  psx_bios_kernel_patch_range_count = 0;
  s_seeded = false;
  seed();
}

void psx_dispatch(CPUState* cpu, uint32_t pc) {
  if (psx_bios_active && psx_bios_active->dispatch) psx_bios_active->dispatch(cpu, pc);
}

uint32_t psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t return_address) {
  if (psx_bios_active && psx_bios_active->dispatch_call)
    return psx_bios_active->dispatch_call(cpu, pc, return_address);
  return 0;
}

int psx_bios_is_entry(CPUState* cpu, uint32_t address, uint32_t a, uint32_t b, uint32_t c) {
  if (psx_bios_active && psx_bios_active->is_entry)
    return psx_bios_active->is_entry(cpu, address, a, b, c);
  return 0;
}

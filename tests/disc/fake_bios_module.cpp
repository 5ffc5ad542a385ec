/*
 * Answers the BIOS module calls from one State shared by the whole process, which tests fill
 * beforehand and read back afterwards.
 */
#include "fake_bios_module.h"

#include <cstdio>

#include "core/psx_bios_module.h"

namespace fake_bios_module {

State& state() {
  static State s;
  return s;
}

void reset() { state() = State{}; }

}  // namespace fake_bios_module

int psx_bios_module_supported(const char* folder) {
  return folder && *folder && fake_bios_module::state().supported;
}

int psx_bios_module_is_cached(const char*, const char*) { return fake_bios_module::state().cached; }

const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* folder, int build_allowed,
                                              char* message, size_t message_size) {
  fake_bios_module::State& s = fake_bios_module::state();
  // The call is recorded before the outcome is chosen, so failed acquires are counted too.
  ++s.acquire_calls;
  s.last_build_allowed = build_allowed;
  // A std::string cannot be made from a null pointer, so null is recorded as empty.
  s.last_path = bios_path ? bios_path : "";
  s.last_folder = folder ? folder : "";
  if (s.built) return s.built;
  if (message && message_size) std::snprintf(message, message_size, "%s", s.message.c_str());
  return nullptr;
}

#pragma once
// A stand-in for the BIOS module builder, linked into the disc tests in place
// of the real builder and loader (core/psx_bios_module.cpp, which the tests
// never pull in): whether modules can be built, whether one is cached, and
// what building one gives, all set by the tests; the calls are counted. The
// known images stay the real ones (core/psx_bios_module_known.cpp).

#include <string>

#include "core/psx_abi.h"

namespace fake_bios_module {

struct State {
  int supported = 0;                        // modules can be built from any non-empty folder
  int cached = 0;                           // a built module is in the cache
  const PsxBiosBackend* built = nullptr;    // what acquiring gives; null: failure with `message`
  std::string message = "no overlay toolchain beside the executable (or no compiler)";
  int acquire_calls = 0;
  int last_build_allowed = -1;
  std::string last_path, last_folder;
};

State& state();
void reset();

}  // namespace fake_bios_module

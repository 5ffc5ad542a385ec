// The input-update audit and the instruction histogram.
#include "debug/input_update_audit.h"

#include <cstdlib>

int input_update_audit_configure(const InputRouteDigitalStep*, uint32_t, uint32_t, uint32_t*) { return 0; }
int input_update_audit_enabled() { return 0; }
int input_update_audit_open_log(std::FILE* (*)(const char*)) { return 0; }
void input_update_audit_watchdog() {}

int input_instruction_histogram_configure() {
  return !std::getenv("PSX_INPUT_HISTOGRAM_RANGE") && !std::getenv("PSX_INPUT_HISTOGRAM_SITES");
}
void input_instruction_histogram_boundary(int64_t) {}

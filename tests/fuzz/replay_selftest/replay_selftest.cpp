// A harness for checking the replay driver itself: it aborts on the input
// "boom" and records nothing else, so a replay that hides a crash, skips a
// seed folder or runs no input at all shows up in the test suite.
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 4 && std::memcmp(data, "boom", 4) == 0) std::abort();
  return 0;
}

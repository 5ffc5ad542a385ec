// The network tests' entry: the process moves into its own user and
// network namespaces before anything else (and before any thread starts),
// so every socket it or its children open lives in namespaces it made.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/net/znet/netns/netns_rig.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
  if (!listing && !rig::enter_private_network()) {
    std::fprintf(stderr, "cannot enter a private user and network namespace\n");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

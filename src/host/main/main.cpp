// Program entry of the kestralon executable.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "kestralon: nothing to run yet\n");
  return 1;
}

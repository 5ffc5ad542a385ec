// gpu_script: runs a GPU script (file argument or standard input) and prints
// its output, one line each.
#include <fstream>
#include <iostream>
#include <sstream>

#include "gpu/gpu_script.h"

int main(int argc, char** argv) {
  std::stringstream script;
  if (argc > 1) {
    std::ifstream in(argv[1]);
    if (!in) {
      std::cerr << "gpu_script: cannot open " << argv[1] << "\n";
      return 2;
    }
    script << in.rdbuf();
  } else {
    script << std::cin.rdbuf();
  }
  try {
    for (const std::string& line : gpu_test::gpu_script(script.str())) std::cout << line << "\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  return 0;
}

// vk_shader_dump DIR: writes every embedded SPIR-V module of the Vulkan
// renderer to DIR/<array name>.spv and lists the names on standard output.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "render/vk/vk_spirv.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vk_shader_dump DIR\n");
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  for (int i = 0; i < kVkSpirvModuleCount; ++i) {
    const VkSpirvModule& m = kVkSpirvModules[i];
    std::ofstream out(std::filesystem::path(argv[1]) / (std::string(m.name) + ".spv"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(m.words), static_cast<std::streamsize>(m.bytes));
    if (!out) return 1;
    std::printf("%s %zu\n", m.name, m.bytes);
  }
  return 0;
}

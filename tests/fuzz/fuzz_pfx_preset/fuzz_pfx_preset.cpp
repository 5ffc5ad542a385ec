// A post-effect preset from outside (a file a player downloaded, or one named
// over the debug port) through the "pfx 1" reader, with the built-in shaders
// and with a loader that takes any argument. Nothing crashes or leaks; a
// refused text leaves the chain empty with a message; an accepted one holds
// 1..16 passes, each with a shader, the last drawing the whole picture.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/gl/pfx_preset.h"

namespace {

char* any_loader(const char* arg, const char*, char*, std::size_t) {
  const std::size_t n = std::strlen(arg);
  char* s = static_cast<char*>(std::malloc(n + 1));
  if (s) std::memcpy(s, arg, n + 1);
  return s;
}

void check(const std::string& text, PfxLoader loader) {
  PfxChain chain;
  char error[256];
  const int ok = pfx_chain_parse(text.c_str(), "fuzz", loader, "", &chain, error, sizeof error);
  if (!ok) {
    if (chain.pass_count != 0 || error[0] == '\0') std::abort();
    return;
  }
  if (chain.pass_count < 1 || chain.pass_count > kPfxMaxPasses) std::abort();
  for (int i = 0; i < chain.pass_count; ++i) {
    const PfxPass& p = chain.passes[i];
    if (!p.shader || p.input_count > kPfxMaxInputs || p.uniform_count > kPfxMaxUniforms) std::abort();
    if (!(p.scale > 0.0f && p.scale <= 4.0f)) std::abort();
    for (int k = 0; k < p.input_count; ++k)
      if (p.inputs[k].source >= i) std::abort();  // only earlier passes
    if (i + 1 < chain.pass_count && p.blend) std::abort();
  }
  if (chain.passes[chain.pass_count - 1].scale != 1.0f) std::abort();
  pfx_chain_free(&chain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check(text, pfx_builtin_only);
  check(text, any_loader);
  return 0;
}

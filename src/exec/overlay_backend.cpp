// The compiler back end of automatic overlay compilation.
#include "exec/overlay_backend.h"

#include <cstdio>
#include <cstring>

#include "base/env_switch.h"

namespace {

// Maps a back-end name to its type, settles it to gcc or tcc and keeps the result with a message
// for the query functions. Both hold only the latest resolution, since each call overwrites them.
int s_active = 0;
char s_msg[256];

// The type a back-end name asks for; -1 for a name that is none.
int type_of(const char* name) {
  if (!name) return -1;
  if (std::strcmp(name, "gcc") == 0) return kOverlayBackendGcc;
  if (std::strcmp(name, "tcc") == 0) return kOverlayBackendTcc;
  if (std::strcmp(name, "auto-no-gcc") == 0) return kOverlayBackendAutoNoGcc;
  if (std::strcmp(name, "auto") == 0) return kOverlayBackendAuto;
  return -1;
}

}  // namespace

int overlay_backend_resolve(const char* requested, int gcc_toolchain) {
  int want = type_of(requested);
  // Null or an unknown name counts as auto, so want is a valid type before the environment is
  // read.
  if (want < 0) want = kOverlayBackendAuto;
  const char* env = psx::env_get("PSX_OVERLAY_BACKEND");
  if (env && *env) {
    const int forced = type_of(env);
    if (forced >= 0) want = forced;
  }
  int effective = want;
  if (want == kOverlayBackendAutoNoGcc) effective = kOverlayBackendTcc;
  // An explicit gcc is kept whether or not a toolchain is present; only auto looks at
  // gcc_toolchain, so auto with 0 logs want=auto effective=tcc.
  if (want == kOverlayBackendAuto) effective = gcc_toolchain ? kOverlayBackendGcc : kOverlayBackendTcc;
  s_active = effective;
  std::snprintf(s_msg, sizeof s_msg, "backend resolved: want=%s effective=%s (gcc_toolchain=%d)",
                overlay_backend_name(want), overlay_backend_name(effective), gcc_toolchain);
  return effective;
}

const char* overlay_backend_name(int type) {
  switch (type) {
    case kOverlayBackendGcc: return "gcc";
    case kOverlayBackendTcc: return "tcc";
    case kOverlayBackendAutoNoGcc: return "auto-no-gcc";
    default: return "auto";
  }
}

int overlay_backend_active() { return s_active; }
const char* overlay_backend_last_msg() { return s_msg; }

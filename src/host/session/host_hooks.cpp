/*
 * Keeps the session's host-side hooks in plain process-wide variables: a bounded stack of pause
 * reasons, the list of mod callbacks, one input sink and a capture flag. Nothing here takes a
 * lock, so calls that change this state must not overlap.
 */
#include "host/session/host_hooks.h"

namespace {
constexpr int32_t kMaxPauseDepth = 8;
int32_t s_pause_depth = 0;
const char* s_pause_reason[kMaxPauseDepth] = {};
int (*s_pause_refuse)(const char*) = nullptr;
int (*s_sink_fn)(const void*, void*) = nullptr;
void* s_sink_ctx = nullptr;
int s_ui_capture = 0;
}  // namespace

int32_t psx_host_pause_push(const char* reason) {
  if (s_pause_refuse && s_pause_refuse(reason)) return 0;
  if (s_pause_depth >= kMaxPauseDepth) return 0;
  // The pointer is stored, not the text, so a reason string has to outlive its pause level.
  s_pause_reason[s_pause_depth++] = reason ? reason : "host";
  return 1;
}

void psx_host_pause_pop() {
  if (s_pause_depth > 0) --s_pause_depth;
}

int32_t psx_host_pause_depth() { return s_pause_depth; }

const char* psx_host_pause_reason() {
  return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr;
}

void psx_host_pause_set_refuse_probe(int (*probe)(const char*)) { s_pause_refuse = probe; }

void mod_register_frame_hook(void (*hook)()) {
  if (hook) mod_frame_hooks().push_back(hook);
}

std::vector<void (*)()>& mod_frame_hooks() {
  // Built on first use, so a hook can be registered even during another file's static
  // initialisation.
  static std::vector<void (*)()> hooks;
  return hooks;
}

void psx_host_set_input_sink(int (*sink)(const void*, void*), void* user) {
  s_sink_fn = sink;
  s_sink_ctx = user;
}

int psx_host_input_sink_dispatch(const void* sdl_event) {
  if (!s_sink_fn || !sdl_event) return 0;
  return s_sink_fn(sdl_event, s_sink_ctx) ? 1 : 0;
}

void psx_host_set_ui_capture(int capture) { s_ui_capture = capture ? 1 : 0; }
int psx_host_ui_capture_active() { return s_ui_capture; }

// The overlay draw record is published by an atomic exchange and retired
// only once the in-flight count (raised before the record is read) is back to
// 0, so a draw on the present thread never uses a freed record. A callback
// that replaces itself from inside its own draw returns at once and leaves
// the old record alive (the draw still uses it).
#include "host/wiring/host_menu_hooks.h"

#include <atomic>
#include <new>
#include <thread>

#include "menu/psx_menu_abi.h"

namespace {

struct DrawRecord {
  void (*fn)(int, int, void*);
  void* user;
};

std::atomic<DrawRecord*> s_draw{nullptr};
std::atomic<int32_t> s_draw_inflight{0};
thread_local int32_t t_in_overlay_draw = 0;
const PsxMenuProvider* s_provider = nullptr;

}  // namespace

int32_t psx_host_overlay_set_draw_cb(void (*draw)(int, int, void*), void* user) {
  DrawRecord* record = nullptr;
  if (draw) {
    record = new (std::nothrow) DrawRecord{draw, user};
    if (!record) return 0;
  }
  DrawRecord* old = s_draw.exchange(record, std::memory_order_acq_rel);
  if (t_in_overlay_draw) return 0;
  while (s_draw_inflight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  delete old;
  return 0;
}

int psx_host_overlay_has_draw() { return s_draw.load(std::memory_order_acquire) != nullptr; }

void psx_host_overlay_draw(int width, int height) {
  if (width < 1 || height < 1) return;
  s_draw_inflight.fetch_add(1, std::memory_order_acq_rel);
  DrawRecord* r = s_draw.load(std::memory_order_acquire);
  if (r && r->fn) {
    t_in_overlay_draw = 1;
    r->fn(width, height, r->user);
    t_in_overlay_draw = 0;
  }
  s_draw_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

int psx_menu_set_provider(const PsxMenuProvider* provider) {
  if (provider && provider->abi != kPsxMenuAbi) return 0;
  s_provider = provider;
  return 1;
}

const PsxMenuProvider* psx_menu_provider() { return s_provider; }

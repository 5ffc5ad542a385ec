#include "widescreen/ws_census.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "base/atomic_write.h"
#include "base/zero_pages.h"
#include "core/memory.h"
#include "widescreen/widescreen.h"
#include "widescreen/ws_compiled_hooks.h"
#include "widescreen/ws_evidence.h"
#include "widescreen/ws_scene.h"
#include "widescreen/ws_state.h"
#include "widescreen/ws_tags.h"
#include "widescreen/ws_ui_prepass.h"

int ws_census_on = 1;
uint64_t ws_census_seq = 0;

namespace {

// Whether anything can read the census: the debug server's census command
// is its one reader, so without a listening server nothing is recorded and
// no ring is made.
int s_reader = 0;

struct FreeRing {
  void operator()(WsCensusEntry* p) const { std::free(p); }
};
std::unique_ptr<WsCensusEntry, FreeRing> s_ring;

// A signed guest half of the scratchpad (the camera of the games this
// census was made for), read without side effects.
int16_t scratch_half(uint32_t address) {
  uint32_t w = 0;
  if (!psx_peek_word(address & ~3u, &w)) return 0;
  return static_cast<int16_t>((address & 2) ? w >> 16 : w & 0xFFFF);
}

int16_t sx(uint32_t word) { return static_cast<int16_t>(static_cast<int32_t>(word << 21) >> 21); }
int16_t sy(uint32_t word) { return sx(word >> 16); }

}  // namespace

void gpu_ws_census_set(int on) { ws_census_on = on ? 1 : 0; }
void ws_census_set_reader(int present) { s_reader = present ? 1 : 0; }
int ws_census_has_reader() { return s_reader; }
uint64_t gpu_ws_census_seq() { return ws_census_seq; }

void ws_census_note(uint32_t opcode, const uint32_t* words, int32_t source, int32_t area_left) {
  if (!ws_census_on || !s_reader || opcode < 0x20 || opcode > 0x7F) return;
  if (!s_ring) {
    // Pages come in as records land (all 48 MiB at once under
    // PSX_RESIDENT_RINGS).
    s_ring.reset(static_cast<WsCensusEntry*>(psx::calloc_ring(kWsCensusEntries, sizeof(WsCensusEntry))));
    if (!s_ring) {
      ws_census_on = 0;
      return;
    }
  }
  WsCensusEntry& e = s_ring.get()[ws_census_seq % kWsCensusEntries];
  e.frame = ws_frame_now();
  e.source = static_cast<uint32_t>(source);
  e.cam_x = scratch_half(0x1F800176);
  e.cam_y = scratch_half(0x1F800186);
  e.x = sx(words[1]);
  e.y = sy(words[1]);
  e.xmin = e.xmax = e.x;
  if (opcode <= 0x3F) {
    const int n = (opcode & 8) ? 4 : 3;
    const int stride = 1 + ((opcode >> 2) & 1) + ((opcode >> 4) & 1);
    for (int k = 1; k < n; ++k) {
      const int16_t x = sx(words[1 + k * stride]);
      if (x < e.xmin) e.xmin = x;
      if (x > e.xmax) e.xmax = x;
    }
  }
  e.base_x = static_cast<uint16_t>(area_left);
  e.opcode = static_cast<uint8_t>(opcode);
  e.tagged = ws_mode != 0 && source != -1 && psx_ws_prim_is_tagged() ? 1 : 0;
  ++ws_census_seq;
}

int gpu_ws_census_dump(uint32_t first, uint32_t last, const char* folder, const char* name) {
  // Only a bare file name: a request names a file in the data folder, never
  // a path elsewhere.
  const std::string bare = name ? name : "";
  if (bare.empty() || bare == "." || bare == ".." || bare.find('/') != std::string::npos ||
      bare.find('\\') != std::string::npos || !folder)
    return -1;
  std::string text = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
  // Nothing recorded yet (no ring): the header alone, as for an empty range.
  const uint64_t n = !s_ring ? 0 : ws_census_seq < kWsCensusEntries ? ws_census_seq : kWsCensusEntries;
  int rows = 0;
  char line[128];
  for (uint64_t k = ws_census_seq - n; k < ws_census_seq; ++k) {
    const WsCensusEntry& e = s_ring.get()[k % kWsCensusEntries];
    if (e.frame < first || e.frame > last) continue;
    std::snprintf(line, sizeof line, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", e.frame, e.source, e.cam_x, e.cam_y,
                  e.x, e.y, e.xmin, e.xmax, e.base_x, e.opcode, e.tagged);
    text += line;
    ++rows;
  }
  if (!psx::atomic_write_beneath(folder, bare, text, nullptr)) return -1;
  return rows;
}

void ws_census_reset() {
  s_ring.reset();
  ws_census_seq = 0;
  ws_census_on = 1;
  s_reader = 0;
}

void ws_margin_debug(int* x_margin, int* activation_margin, int* active) {
  const int m = psx_ws_x_margin();
  *x_margin = m;
  *activation_margin = m < 1 ? 0 : m + ws_activation_guard_pixels;
  *active = ws_xnum != ws_xden && !ws_shown_native_43();
}

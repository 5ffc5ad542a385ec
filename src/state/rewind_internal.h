#pragma once
// Rewind's history and panel state, shared by the history (psx_rewind.cpp)
// and the panel that draws it (rewind_panel.cpp).

#include <cstdint>

inline constexpr int kRewindThumbW = 128;
inline constexpr int kRewindThumbH = 96;

struct RewindEntry {
  uint32_t tick;
  uint32_t thumb[kRewindThumbW * kRewindThumbH];  // 0xAARRGGBB, row by row
  uint8_t* hd;                                    // the tick's HD residency blob, or none
  uint64_t hd_size;
};

namespace rewind_state {

extern RewindEntry* s_entries;  // oldest first
extern int s_count;
extern int s_sel;
extern bool s_open;
extern float s_slide;
// The panel picture must be drawn again before it is handed out.
extern bool s_panel_dirty;

}  // namespace rewind_state

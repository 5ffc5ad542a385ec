#pragma once
// The local mouse policy a mod can install: while the player plays with a
// keyboard and an analog pad on port 1, a left click captures the host mouse
// (relative mode) and the mouse then drives that pad's right stick, as the
// mod's functions decide. The policy object decides when capture starts,
// holds, pauses and ends, filters mouse events by time, and reports each step
// to the mod as an event record. Times are host clock nanoseconds.

#include <cstdint>

namespace psx {

// 0 none, 1..5 mouse buttons (left, middle, right, first and second extra),
// 6 Escape, 7 left Alt.
enum MouseControl : uint32_t {
  kMouseControlNone = 0,
  kMouseControlLeft = 1,
  kMouseControlMiddle = 2,
  kMouseControlRight = 3,
  kMouseControlX1 = 4,
  kMouseControlX2 = 5,
  kMouseControlEscape = 6,
  kMouseControlLeftAlt = 7,
};
// The keybind code of a control: 512 + n for buttons, 41 Escape, 226 left Alt.
int mouse_control_keybind_code(uint32_t control);

// Event kinds: 0 neutral (capture ended, paused or not allowed), 1 capture
// started, 2 motion (dx, dy in mouse counts), 3 hold pressed, 4 hold
// released, 5 wheel.
struct LocalMouseEvent {
  uint32_t size;
  uint32_t kind;
  uint64_t time;
  double x;
  double y;
};
static_assert(sizeof(LocalMouseEvent) == 32, "");

struct LocalMouseSample {
  uint32_t size;
  uint32_t use;  // 0 or 1
  uint32_t x;    // 0..255
  uint32_t y;
};
static_assert(sizeof(LocalMouseSample) == 16, "");

// The host's state as the glue sees it.
struct LocalMouseHost {
  uint32_t buttons = 0xFFFF;  // port 1's pad word, active low
  uint8_t enabled = 0;
  uint8_t focused = 0;
  uint8_t pad_valid = 0;
  uint8_t pad_analog = 0;
  uint8_t stick_moved = 0;
  uint8_t start_held = 0;
  uint8_t hold_bound = 0;  // the hold control is one of player 1's binds
};

}  // namespace psx

// The record a mod passes (32 bytes). hold_mode: 0 none, 1 the right mouse
// button, 2 the left Alt key.
struct RODIdeMousePolicy {
  uint32_t struct_size;
  uint32_t hold_mode;
  int (*allowed)(uint32_t buttons);
  void (*on_event)(const psx::LocalMouseEvent* event);
  void (*sample)(uint64_t time_ns, psx::LocalMouseSample* sample);
};
static_assert(sizeof(RODIdeMousePolicy) == 32, "");

namespace psx {

inline constexpr uint64_t kLocalMouseWindowNs = 250000000ull;

class LocalMousePolicy {
 public:
  void* host_context = nullptr;
  bool (*capture_fn)(void* context, bool on) = nullptr;
  void (*suppress_fn)(void* context, uint32_t control) = nullptr;
  void (*notice_fn)(void* context, const char* text) = nullptr;

  uint32_t struct_size = 0;
  uint32_t hold_mode = 0;
  int (*allowed_fn)(uint32_t buttons) = nullptr;
  void (*on_event)(const LocalMouseEvent* event) = nullptr;
  void (*sample_fn)(uint64_t time_ns, LocalMouseSample* sample) = nullptr;

  LocalMouseHost host;
  uint64_t last_update_ns = 0;
  uint64_t last_event_ns = 0;
  uint64_t epoch_ns = 0;
  uint8_t have_update = 0, have_event = 0, captured = 0, hold_down = 0, hold_latched = 0, left_down = 0,
          left_consumed = 0, hold_active = 0, hold_notice_shown = 0, capture_notice_shown = 0, persistent = 0,
          across_transitions = 0, suspended = 0;

  bool installed() const { return on_event != nullptr; }
  int install(const RODIdeMousePolicy* rec);
  void clear();
  int persistent_capture(bool on);
  int capture_across_transitions(bool on);
  void reset();
  void suspend();
  uint32_t hold_control() const;
  bool allowed() const;
  bool capture_allowed() const;
  void dispatch(uint32_t kind, uint64_t time, double x, double y) const;
  void update(uint64_t now, const LocalMouseHost& h);
  bool valid_time(uint64_t t, uint64_t now);
  bool control(uint64_t t, uint64_t now, uint32_t control, bool pressed, bool repeat);
  void sync_left(uint64_t now, bool left_down_now);
  void motion(uint64_t t, uint64_t now, double dx, double dy);
  bool wheel(uint64_t t, uint64_t now, double x, double y);
  void sample(uint64_t now, uint8_t* stick_x, uint8_t* stick_y);

 private:
  void end_capture();
  void release();
  void pause();
  bool basic_host() const;
  void left_release(uint64_t t, uint64_t now);
};

}  // namespace psx

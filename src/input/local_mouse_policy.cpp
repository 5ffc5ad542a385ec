/*
 * Runs a state machine that turns a left click into mouse capture and passes filtered mouse input
 * to an installed record's functions. After install, update supplies the host state that the other
 * calls judge by, control, motion and wheel take events, and sample fetches stick bytes. Event
 * times are tested against last_event_ns, epoch_ns and a 250 ms window. When a test fails during
 * capture, end_capture may end it, or pause may keep it if it is both persistent and across
 * transitions.
 */
#include "input/local_mouse_policy.h"

#include <algorithm>
#include <cmath>

namespace psx {

int mouse_control_keybind_code(uint32_t control) {
  if (control >= kMouseControlLeft && control <= kMouseControlX2) return 512 + static_cast<int>(control);
  if (control == kMouseControlEscape) return 41;
  if (control == kMouseControlLeftAlt) return 226;
  return 0;
}

bool LocalMousePolicy::basic_host() const {
  return host.enabled && host.focused && host.pad_valid && host.pad_analog && !host.stick_moved;
}

bool LocalMousePolicy::capture_allowed() const { return installed() && basic_host(); }

// Asks the installed function last, so it is called only once the host's own conditions hold.
// capture_allowed leaves out Start and that function, which is how callers tell a pause from an
// end.
bool LocalMousePolicy::allowed() const {
  return capture_allowed() && !host.start_held && allowed_fn && allowed_fn(host.buttons) != 0;
}

void LocalMousePolicy::dispatch(uint32_t kind, uint64_t time, double x, double y) const {
  if (!installed()) return;
  const LocalMouseEvent e{32, kind, time, x, y};
  on_event(&e);
}

// Moving epoch_ns to the last update makes older events stale. Copying hold_down into hold_latched
// means a hold control still down must be let go before it can start a new hold. left_consumed is
// kept, so the release of a swallowed click is swallowed too.
void LocalMousePolicy::release() {
  suspended = hold_active = have_event = captured = 0;
  epoch_ns = last_update_ns;
  hold_latched = hold_down;
  dispatch(0, 0, 0, 0);
}

void LocalMousePolicy::end_capture() {
  if (captured && capture_fn) capture_fn(host_context, false);
  release();
}

// Unlike end_capture, this keeps captured set and the host mouse captured. Repeated pauses send
// the neutral event only once.
void LocalMousePolicy::pause() {
  epoch_ns = last_update_ns;
  have_event = hold_active = 0;
  hold_latched = hold_down;
  if (!suspended) dispatch(0, 0, 0, 0);
  suspended = 1;
}

int LocalMousePolicy::install(const RODIdeMousePolicy* rec) {
  if (installed() || !rec || rec->struct_size != 32 || rec->hold_mode > 2 || !rec->allowed || !rec->on_event ||
      !rec->sample)
    return 0;
  struct_size = rec->struct_size;
  hold_mode = rec->hold_mode;
  allowed_fn = rec->allowed;
  on_event = rec->on_event;
  sample_fn = rec->sample;
  if (captured && capture_fn) capture_fn(host_context, false);
  // on_event is already set, so the new record receives a kind 0 event before install returns.
  release();
  return 1;
}

void LocalMousePolicy::clear() {
  // Must come before the pointers are cleared, because the last kind 0 event goes out through
  // on_event.
  end_capture();
  struct_size = hold_mode = 0;
  allowed_fn = nullptr;
  on_event = nullptr;
  sample_fn = nullptr;
  host = LocalMouseHost{};
  last_update_ns = last_event_ns = epoch_ns = 0;
  have_update = have_event = captured = hold_down = hold_latched = left_down = left_consumed = hold_active =
      hold_notice_shown = capture_notice_shown = persistent = across_transitions = suspended = 0;
}

int LocalMousePolicy::persistent_capture(bool on) {
  if (!installed()) return 0;
  end_capture();
  persistent = on ? 1 : 0;
  return 1;
}

int LocalMousePolicy::capture_across_transitions(bool on) {
  if (!installed()) return 0;
  end_capture();
  across_transitions = on ? 1 : 0;
  return 1;
}

void LocalMousePolicy::reset() { end_capture(); }
void LocalMousePolicy::suspend() { pause(); }

uint32_t LocalMousePolicy::hold_control() const {
  if (hold_mode == 1) return kMouseControlRight;
  if (hold_mode == 2) return kMouseControlLeftAlt;
  return kMouseControlNone;
}

// Accepting a time also records it, so times may repeat but not go back. Testing t <= now first
// keeps the unsigned subtraction from wrapping. An event 260 ms old fails the window, and a
// failure ends the capture.
bool LocalMousePolicy::valid_time(uint64_t t, uint64_t now) {
  if (t <= now && t >= epoch_ns && now - t <= kLocalMouseWindowNs && (!have_event || t >= last_event_ns)) {
    last_event_ns = t;
    have_event = 1;
    return true;
  }
  end_capture();
  return false;
}

void LocalMousePolicy::update(uint64_t now, const LocalMouseHost& h) {
  const bool stale = have_update && (now < last_update_ns || now - last_update_ns > kLocalMouseWindowNs);
  // Stored before the branches because pause and release copy it into epoch_ns.
  last_update_ns = now;
  have_update = 1;
  host = h;
  if (!stale) {
    if (across_transitions && persistent && captured && installed() && host.enabled) {
      if (host.focused && host.pad_valid && host.pad_analog && !host.stick_moved) {
        if (host.start_held || !allowed_fn || allowed_fn(host.buttons) == 0) {
          pause();
        } else if (suspended) {
          epoch_ns = now;
          have_event = 0;
          suspended = 0;
        }
      } else {
        end_capture();
      }
    } else if (!allowed()) {
      end_capture();
    }
  } else if (across_transitions && persistent && captured && installed() && basic_host()) {
    pause();
  } else {
    end_capture();
  }
  if (host.hold_bound) {
    if (!hold_notice_shown && notice_fn) notice_fn(host_context, "Mouse hold disabled: control is bound to P1");
    hold_notice_shown = 1;
    if (captured && !hold_latched) {
      hold_latched = 1;
      if (hold_active) {
        hold_active = 0;
        dispatch(4, 0, 0, 0);
        have_event = 1;
        last_event_ns = std::max(last_event_ns, now);
      }
    }
  } else {
    hold_notice_shown = 0;
  }
}

void LocalMousePolicy::left_release(uint64_t t, uint64_t now) {
  const bool was_consumed = left_consumed != 0;
  left_down = 0;
  left_consumed = 0;
  if (persistent && captured && (allowed() || (across_transitions && capture_allowed()))) {
    // sync_left passes a time of 0, which skips the filter; otherwise the filter could end the
    // capture.
    if (t != 0 && (!across_transitions || t >= epoch_ns)) valid_time(t, now);
    return;
  }
  if (captured) {
    // Whether the release itself passes the time filter is decided on the
    // state before the capture ends.
    const bool full = allowed();
    const bool in_time = t <= now && now - t <= kLocalMouseWindowNs && t >= epoch_ns &&
                         (!have_event || t >= last_event_ns);
    const bool update_fresh = last_update_ns <= now && now - last_update_ns <= kLocalMouseWindowNs;
    end_capture();
    // Motion queued before the release is dropped.
    if (!persistent && full && in_time && update_fresh) epoch_ns = t;
    return;
  }
  if (was_consumed) release();
}

bool LocalMousePolicy::control(uint64_t t, uint64_t now, uint32_t c, bool pressed, bool repeat) {
  if (c == kMouseControlLeft) {
    if (!pressed) {
      // Read before left_release clears it, so that a release is reported the same way as its
      // press.
      const bool result = left_consumed != 0;
      left_release(t, now);
      return result;
    }
    const bool was_down = left_down != 0;
    left_down = 1;
    // valid_time stands last because it changes state: a click refused for another reason leaves
    // the event times alone.
    if (was_down || repeat || captured || !allowed() || !valid_time(t, now)) return false;
    // The click starts the capture and must not also reach the game's binds.
    if (suppress_fn) suppress_fn(host_context, kMouseControlLeft);
    // Set before the capture is tried, so the release is swallowed even when the capture fails.
    left_consumed = 1;
    if (capture_fn && capture_fn(host_context, true)) {
      captured = 1;
      hold_latched = hold_down;
      dispatch(1, t, 0, 0);
    } else {
      if (capture_fn) capture_fn(host_context, false);
      release();
      if (!capture_notice_shown && notice_fn) notice_fn(host_context, "Mouse capture failed; native controls remain active");
      capture_notice_shown = 1;
    }
    return true;
  }
  if (c != kMouseControlNone && c == hold_control()) {
    if (pressed) {
      const bool fresh = !hold_down && !repeat;
      hold_down = 1;
      if (captured && allowed() && fresh && !host.hold_bound && !hold_latched && valid_time(t, now)) {
        hold_active = 1;
        dispatch(3, t, 0, 0);
      }
      return false;
    }
    hold_down = hold_latched = 0;
    if (captured && hold_active) {
      hold_active = 0;
      dispatch(4, 0, 0, 0);
      // A release does not go through valid_time, so an active hold gets its kind 4 event even
      // with an unusable time, and last_update_ns is used for the stamp.
      const uint64_t stamp = (t > now || now - t > kLocalMouseWindowNs) ? last_update_ns : t;
      last_event_ns = std::max(last_event_ns, stamp);
      have_event = 1;
    }
    return false;
  }
  if (c == kMouseControlEscape && pressed && captured) {
    if (suppress_fn) suppress_fn(host_context, kMouseControlEscape);
    end_capture();
    return true;
  }
  return false;
}

void LocalMousePolicy::sync_left(uint64_t now, bool left_down_now) {
  if (!left_down_now && left_down) control(0, now, kMouseControlLeft, false, false);
}

void LocalMousePolicy::motion(uint64_t t, uint64_t now, double dx, double dy) {
  if (!captured) return;
  if (!allowed()) {
    if (across_transitions && persistent && capture_allowed())
      pause();
    else
      end_capture();
    return;
  }
  // In this mode motion queued before a pause or resume is dropped quietly; without it, such an
  // old time ends the capture below.
  if (across_transitions && t < epoch_ns) return;
  const bool bad_value = !std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e9 || std::fabs(dy) > 1e9;
  if (bad_value || t > now || t < epoch_ns || now - t > kLocalMouseWindowNs || (have_event && t < last_event_ns)) {
    end_capture();
    return;
  }
  last_event_ns = t;
  have_event = 1;
  if (dx != 0.0 || dy != 0.0) dispatch(2, t, dx, dy);
}

bool LocalMousePolicy::wheel(uint64_t t, uint64_t now, double x, double y) {
  if (!captured || !allowed()) return false;
  // Unusable values are ignored here and the capture goes on, whereas in motion they end it. A bad
  // time still ends it through valid_time.
  if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e6 || std::fabs(y) > 1e6 || (x == 0.0 && y == 0.0))
    return false;
  if (!valid_time(t, now)) return false;
  dispatch(5, t, x, y);
  return true;
}

void LocalMousePolicy::sample(uint64_t now, uint8_t* stick_x, uint8_t* stick_y) {
  if (!captured) return;
  if (!allowed()) {
    if (across_transitions && persistent && capture_allowed())
      pause();
    else
      end_capture();
    return;
  }
  // The preset use of 0 means a sample_fn that writes nothing leaves the stick bytes alone. Fields
  // are checked before narrowing, as 256 would become 0. sample_fn needs no null test: allowed()
  // requires an installed record, and install refuses one without it.
  LocalMouseSample rec{16, 0, 128, 128};
  sample_fn(now, &rec);
  if (rec.size != 16 || rec.use > 1 || rec.x > 255 || rec.y > 255) {
    end_capture();
    return;
  }
  if (rec.use == 1) {
    if (stick_x) *stick_x = static_cast<uint8_t>(rec.x);
    if (stick_y) *stick_y = static_cast<uint8_t>(rec.y);
  }
}

}  // namespace psx

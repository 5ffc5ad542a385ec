/*
 * Keeps the view switch and the current and packet views as file-local values, handed out as
 * copies; the setter replaces all three together, and the reset calls it with zeros.
 */
#include "render/wide/ws_view.h"

namespace {
int s_enabled = 0;
WsView s_current{0, 0, 0};
WsView s_packet{0, 0, 0};
}  // namespace

int ws_view_enabled() { return s_enabled; }
WsView ws_view_current() { return s_current; }
WsView ws_view_packet() { return s_packet; }

void ws_view_set_for_test(int enabled, const WsView& current, const WsView& packet) {
  s_enabled = enabled;
  s_current = current;
  s_packet = packet;
}

void ws_view_reset_for_test() { ws_view_set_for_test(0, WsView{0, 0, 0}, WsView{0, 0, 0}); }

#pragma once
// Camera views of native-wide drawing: how far a packet's picture is shifted
// inside the widened frame and how much spare width lies on either side.
// The camera sampling and the background layers' own views are not built
// yet, so views are off and every packet gets the symmetric (zero) view;
// tests put a view in place through the test setter.

#include <cstdint>

struct WsView {
  int32_t shift;
  int32_t left_spare;
  int32_t right_spare;
};

// 1 when per-packet views are in use.
int ws_view_enabled();
// The view of the current frame, and of the command being executed.
WsView ws_view_current();
WsView ws_view_packet();

// Tests only: views on or off with the current and packet views to answer.
void ws_view_set_for_test(int enabled, const WsView& current, const WsView& packet);
void ws_view_reset_for_test();

#pragma once
// Camera views of native-wide drawing: how far a packet's picture is shifted
// inside the widened frame and how much spare width lies on either side. A
// camera view is sampled from the game's camera and world bounds; the 2D
// background layers keep a view per layer for the packets they build.

#include <cstdint>

// A view record: shift, spares, and the left and right extensions.
struct WsView {
  int32_t shift;
  int32_t left_spare;
  int32_t right_spare;
  int32_t left;
  int32_t right;
};

// The symmetric view of a side extension o: {o, o} without shift or spare.
inline WsView ws_view_symmetric(int32_t o) { return WsView{0, 0, 0, o, o}; }

// The camera view and the frame of its last sampling (-1 none).
extern WsView ws_view;
extern int64_t ws_view_frame;

// One layer view of the background layers: the packet addresses it covers
// (29 bits, start inclusive, end exclusive), the frame, the view.
struct WsViewLayer {
  uint32_t lo, hi;
  int64_t frame;
  WsView view;
};
inline constexpr int kWsViewLayers = 8;
extern WsViewLayer ws_view_layers[kWsViewLayers];
// The layer being built (-1 none) and the layers with a view of their own.
extern int ws_view_layer;
extern uint32_t ws_view_independent_mask;

// 1 when per-packet views are in use: a manual anchor or a complete view
// anchor, native-wide mode, a widened frame, a display at most 384 wide.
int ws_view_enabled();
// Samples the camera into ws_view.
void ws_view_sample();
// The view of the current frame, and of the command being executed.
WsView ws_view_current();
WsView ws_view_packet();
// Views and layers back to their start.
void ws_view_reset();

// Tests only: views on or off with the current and packet views to answer
// (instead of the sampled ones).
void ws_view_set_for_test(int enabled, const WsView& current, const WsView& packet);
void ws_view_reset_for_test();

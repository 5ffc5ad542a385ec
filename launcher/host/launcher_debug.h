#pragma once
// Scripted runs of the launcher (LNG_SCRIPT): one command per rendered
// frame switches views, drives model operations, pushes keyboard, mouse,
// text and gamepad events, resizes the window, waits and takes PNG
// screenshots; the launcher quits when the script ends.

#include <cstdint>

struct LauncherPlatform;
struct LauncherModel;

void launcher_debug_init();
bool launcher_debug_active();
// True when this frame's step takes a picture of the window (the frame must
// then be drawn, even when it repeats the last one).
bool launcher_debug_picture_due();
// Counts a frame the window loop drew (for `fps:`).
void launcher_debug_frame_drawn();
// True while a script runs whose frames keep the pace of drawn frames when
// they are not drawn (not a frame-rate run).
bool launcher_debug_paces_frames();
void launcher_debug_step(LauncherPlatform* platform, LauncherModel* model);
bool launcher_debug_step_pending(LauncherPlatform* platform);
bool push_key(LauncherPlatform* platform, int32_t keycode, bool pressed);

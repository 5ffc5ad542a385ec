#pragma once
// What the widescreen and multi-view renderer offers mod plugins: the local
// view scope, the projection session, the scene predicates, the view anchor
// and x margins, and (through ws_tags.h) the HUD and primitive tags the
// plugin services forward unchanged.

#include <cstdint>

#include "widescreen/ws_tags.h"

// Non-zero while a local-view render scope is open.
int psx_mod_local_view_scope();
// Empties every projection history and clears the active projection.
void psx_projection_reset_session();
// Stores the native-scene predicate (null removes it).
void gpu_ws_set_native_scene_predicate(int (*predicate)());

// The configured side extension of the native-wide picture (0 outside
// native-wide mode or at 4:3).
int32_t gpu_ws_configured_x_reveal();
// A mod's own view anchor: on, the native-wide view is shifted by `anchor`
// (clamped to the side extension) for this frame and the next; off, the
// view falls back to the configured camera or the symmetric one. 1.
int gpu_ws_set_manual_view_anchor(int on, int anchor);
int gpu_ws_set_gte_sxy_tracking(int on);
int gpu_ws_gte_sxy_recent(int x, int y);
int gpu_ws_set_adaptive_backdrop_preload(int on);

// Settings the session start puts back: the automatic UI proportion (its
// configured value), the world and retained scene predicates (null removes
// them), widening only inside local views, and the netplay local viewport
// (on, the local slot).
void gpu_ws_set_auto_ui_proportional(int on);
int gpu_ws_auto_ui_proportional_configured();
void psx_mod_set_world_scene_predicate(int (*predicate)());
void psx_mod_set_retained_scene_predicate(int (*predicate)());
void gpu_ws_set_local_view_only(int on);
int gpu_ws_local_view_only();
void gpu_ws_set_netplay_local_viewport(int on, int local_slot);

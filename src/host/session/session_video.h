#pragma once
// The session's video settings: at every session start, right after the
// renderer back end was chosen and the GPU initialised, the picture is
// settled: internal resolution and supersampling, the scale the back end
// renders at (with the netplay rules), the look, post effects, rewind,
// enhanced audio, precise geometry, renderer tuning, threads and frame
// generation, and the widescreen aspect. Layers in order: the title's
// defaults with the player's settings, the enhancement plugins' requests,
// then environment variables. Ends with the summary lines.

#include <cstdint>

// Rewind as settled for this session (handed to the rewind service).
extern int32_t g_rewind_enabled;
extern int32_t g_rewind_depth;
extern int32_t g_rewind_interval;
// Precise geometry as settled: geometry correction, perspective texturing,
// PGXP CPU mode, and whether culling is precise.
extern int32_t g_session_geometry_correction;
extern int32_t g_session_perspective_texturing;
extern int32_t g_session_pgxp_cpu_mode;

// Runs every step; `netplay` is whether a match runs.
void session_video_settings_apply(bool netplay);

// PSX_SUPERSAMPLE's form: digits (integer part at most 100), optionally '.'
// and digits (three count), optionally one 'x' or 'X'; the value in
// thousandths must lie in 1000..4000. False for anything else.
bool psx_supersample_parse(const char* text, int32_t* milli);
// PSX_AA_MODE: "off" 0, "fxaa" 1, "fxaa_hq" 2 (case-sensitive).
bool psx_aa_mode_parse(const char* text, int32_t* mode);
// The label of an internal-resolution code, or null when no preset has it.
const char* psx_ir_label(int32_t code);

#pragma once
// The mod session start: every session begins from a clean slate of
// mod-owned host state, the plugins of the committed plan are activated and
// what they chose is applied. False refuses the start (the reason was
// printed).

#include <array>
#include <cstdint>
#include <string>

// `netplay`: a netplay match. `audio_sync_target` comes in as the configured
// audio sync target and leaves as the session's (a plugin's when one turned
// audio sync on); `pad_modes` (players 1 and 2) change only where a plugin
// set a controller mode override.
bool begin_mod_session(bool netplay, int& audio_sync_target, std::array<int32_t, 2>& pad_modes);
// The savestate content scope the last session start established ("invalid"
// when it could not), which the savestate set-up applies again.
const std::string& mod_session_content_scope();
// Set only by a test flavour of the program (null in the shipped one): runs
// at every session start just before the plugins are activated, so a test
// driver can add its own plugin to the committed plan.
extern void (*g_mod_session_test_plugins)();

// The host values mods may take over, saved once, before the first session's
// plugins run; later sessions start from them again.
struct ModOwnedBaseline {
  int32_t saved = 0;
  int32_t video_vsync = 0;
  int32_t frame_interpolation = 0;
  int32_t frame_interpolation_fps = 0;
  int32_t auto_skip_fmv = 0;
  double guest_frame_period_ms = 0.0;
  double frame_period_ms = 0.0;
};
extern ModOwnedBaseline g_mod_owned_baseline;
// The baseline's vsync while one is held (the player's choice, which the
// video menu shows and changes), else null.
int32_t* mod_owned_baseline_vsync();

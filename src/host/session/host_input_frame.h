#pragma once
// The input stages of the host frame: the pad buttons that host shortcuts
// claim, the menu chord, controller recovery, the pad shortcuts of the
// save-state menu, rewind and fast-forward, the offline input step with the
// replay boundary and pad sampling, and host rumble.

#include <cstdint>
#include <string>

// Stage 12, both modes: player 1's buttons that direct pad shortcuts claim.
void host_input_claim_pad_shortcuts();
extern uint32_t g_p1_claim_latched;

// Stage 12, windowed, after the events and the pause service: the menu
// chord, controller recovery, the save-state, rewind and fast-forward pad
// shortcuts, and mouse capture with the rewind bookkeeping.
void host_input_event_block();
// Gamepad seats whose pad vanished are refreshed (a detached one at once, a
// missing one at most twice a second).
void recover_disconnected_controllers();

// The fast-forward toggle's key and pad shortcut, polled each frame.
void fast_forward_toggle_poll_buttons();
// Fast-forward is held this frame: the latch, or in hold mode the key or the
// pad shortcut.
bool host_fast_forward_held();

// Stage 13 offline: controller sources, replay bookkeeping, pad sampling and
// the self-check's frame end.
void host_offline_input_step(int input_override, int port2_override);

// The replay host's per-session frame state.
struct ReplayFrameHost {
  bool initialised = false;
  bool exit_at_end = false;
  bool fast = false;
  int saved_ff_latch = -1;
  bool has_play_path = false;
  std::string play_path;
  bool has_record_path = false;
  std::string record_path;
  int64_t record_at = -1;
  int64_t record_frames = 0;
  int64_t frames_recorded = 0;
  bool record_boot = false;
  std::string boot_path;
  int64_t vblank = 0;
  int last_state = 0;
  void reset() { *this = ReplayFrameHost{}; }
};
extern ReplayFrameHost s_replay_frame_host;
// The replay host's vblank counter (-1 before the first frame).
extern int64_t s_replay_vblank;
// Session start: the replay host starts over.
void replay_frame_host_reset();

// Stage 14: the guest's motors to the seats' gamepads, and JogCon force
// feedback to a wheel.
void update_controller_rumble();

#pragma once
// Netplay as the host frame and its presentation reach it.

// Ends the netplay tick of this frame.
void psx_netplay_finish_frame();
// Applies a pending self-check snapshot load at the frame's safe point.
void psx_selfcheck_flush_load();
// A rollback is re-simulating frames already shown.
int psx_netplay_is_resimulating();
// The self-check is replaying frames.
int psx_selfcheck_resim_active();
// A self-check window is open (snapshot, recording or replays).
int psx_selfcheck_defer_present();
// Netplay holds its load barrier.
int psx_netplay_in_load_barrier();
// The local player's view rectangle inside a display of w x h; non-zero when
// a recent view lies inside it.
int psx_netplay_local_view(int w, int h, int* x, int* y, int* vw, int* vh);
// The serial port the local player drives; -1 when none.
int psx_netplay_local_port();
// Rollback ticks replayed since the last call (taken and cleared).
unsigned long long psx_netplay_rb_take_replay_ticks();
// Re-enters the guest at a restored snapshot's resume point when one waits
// (and then does not return); otherwise returns at once.
void psx_netplay_rb_flush_resume();
// 1 while the rollback engine holds the tip waiting for inputs.
int psx_netplay_rb_tip_holding();
// Frames this side may still run unpaced to catch up with the remote.
int psx_netplay_catchup_budget();
// Consumes one catch-up frame.
void psx_netplay_catchup_consume_frame();
// Rollback catch-up: confirmed frames still to re-simulate, whether FMV
// media is active in the episode, and the episode's target tick.
unsigned psx_netplay_rb_confirmed_remaining();
int psx_netplay_rb_fmv_media_active();
unsigned psx_netplay_rb_episode_target();

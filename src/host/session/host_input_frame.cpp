/*
 * Carries host input into the guest's pad ports once per frame and the guest's motor state back to
 * the host controllers. The event block acts on the menu, save-state, rewind and fast-forward
 * shortcuts and recovers lost controllers. The offline step passes player 1's word through the
 * replay session, which may replace it, before the ports are written. Shortcut handling compares
 * with flags kept from the previous call, so each poll belongs once in a frame. Replay progress
 * lives in one shared struct that is set up on the first step and cleared by the reset.
 */
#include "host/session/host_input_frame.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/env_switch.h"
#include "base/process_exit.h"
#include "disc/disc_roster.h"
#include "core/crash_trace.h"
#include "exec/overlay_session.h"
#include "host/session/fast_forward.h"
#include "host/diagnostics/host_frame_diag.h"
#include "host/session/session_video.h"
#include "host/startup/start_choices.h"
#include "host/startup/startup_state.h"
#include "input/host_events.h"
#include "input/host_input.h"
#include "input/host_seats.h"
#include "input/input_host_link.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "input/psx_keybinds.h"
#include "input/sio.h"
#include "input/host_keymap.h"
#include "menu/host_menu.h"
#include "menu/host_menus.h"
#include "menu/host_osd.h"
#include "net/game/psx_pad_io.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"
#include "state/replay_cli.h"
#include "state/psx_rewind.h"
#include "state/replay_host.h"
#include "state/replay_identity.h"
#include "state/replay_session.h"
#include "host/session/replay_host_adapter.h"

uint32_t g_p1_claim_latched = 0;
ReplayFrameHost s_replay_frame_host;
// Number of the frame the replay step last handled, counted from 0; -1 before the first step and
// after a reset.
int64_t s_replay_vblank = -1;

namespace {

constexpr int kButtonBack = 4;
constexpr int kButtonLeftStick = 7;

// Whether each shortcut was down at the previous poll. Actions fire on the change from up to down,
// so holding a button triggers once.
bool s_chord_was = false;
bool s_savestate_pad_was = false;
bool s_rewind_pad_was = false;
bool s_ff_primary_was = false;
bool s_ff_toggle_was = false;
uint64_t s_last_retry_ms = 0;

uint32_t p1_buttons_down() {
  PsxSdlGamepad* pad = g_players[0].gamepad;
  uint32_t down = 0;
  if (!pad) return 0;
  for (int b = 0; b < kPsxSdlGamepadButtonCount; ++b)
    if (psx_sdl_gamepad_button(pad, b)) down |= 1u << b;
  return down;
}

bool env_exactly_one(const char* name) {
  const char* v = psx::env_get(name);
  return v && v[0] == '1' && v[1] == '\0';
}

const char* env_nonempty(const char* name) {
  const char* v = psx::env_get(name);
  return (v && *v) ? v : nullptr;
}

// Ends a scripted replay run. Codes used here: 0 success, 3 for a replay result of 2, 4 for a
// replay that did not play or gave another result, 5 for a recording that was not made.
[[noreturn]] void replay_exit(const char* origin, int code) {
  std::fflush(stdout);
  psx_crash_trace_set_exit_origin(origin);
  psx_exit(code);
}

bool fast_forward_key_down() {
  // Keys pressed while another window has the focus must not speed up the game.
  if (!input_window_focused_or_absent()) return false;
  uint8_t keys[kPsxSdlKeyCount];
  psx_keybinds_host_keys(psx_sdl_key_state(), keys);
  return host_keymap_down(kKeymapTurbo, keys, psx_sdl_mod_state());
}

void replay_first_frame() {
  ReplayFrameHost& h = s_replay_frame_host;
  h.initialised = true;
  // A path from the command line wins over the environment; the verdict path below follows the
  // same rule.
  const char* play = !g_replay_cli_path.empty() ? g_replay_cli_path.c_str() : env_nonempty("PSX_REPLAY_FILE");
  if (play) {
    h.has_play_path = true;
    h.play_path = play;
  }
  if (const char* rec = env_nonempty("PSX_REPLAY_RECORD_FILE")) {
    h.has_record_path = true;
    h.record_path = rec;
  }
  // Read only when the variable exists, so the struct's own default stays in force otherwise.
  if (psx::env_get("PSX_REPLAY_RECORD_AT")) h.record_at = psx::env_int("PSX_REPLAY_RECORD_AT", -1);
  if (psx::env_get("PSX_REPLAY_RECORD_FRAMES")) h.record_frames = psx::env_int("PSX_REPLAY_RECORD_FRAMES", 0);
  h.exit_at_end = env_exactly_one("PSX_REPLAY_EXIT_AT_END");
  const char* verdict = !g_replay_cli_verdict.empty() ? g_replay_cli_verdict.c_str() : env_nonempty("PSX_REPLAY_VERDICT");
  if (verdict) replay_session_set_verdict_path(verdict);
  h.fast = g_replay_cli_fast || env_exactly_one("PSX_REPLAY_FAST");
  const bool boot = env_exactly_one("PSX_REPLAY_RECORD_BOOT");
  // Playback wins: with a play path set, recording from boot is off even if it was asked for.
  h.record_boot = !h.has_play_path && (g_launcher_record_replay || boot);
  g_replay_scripted_record = h.has_record_path || boot;
}

void replay_record_boot() {
  ReplayFrameHost& h = s_replay_frame_host;
  const std::string folder = replay_host_export_dir();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string name = s_picker_game_name;
  if (name.empty()) name = replay_disc_serial();
  if (name.empty()) name = "replay";
  char path[1024];
  bool started = false;
  // A non-zero result means that no path could be chosen.
  if (!replay_session_boot_path(folder.c_str(), name.c_str(), static_cast<int64_t>(std::time(nullptr)), path,
                                sizeof path)) {
    const char* text = "Replay not recorded: no free file name in the replays folder";
    std::printf("replay_osd: %s\n", text);
    std::fflush(stdout);
    host_osd_push(text, 2600);
  } else if (replay_session_record_power_on(path)) {
    h.boot_path = path;
    started = true;
  }
  // An unattended run ends here, while an interactive one plays on without a recording.
  if (!started && h.exit_at_end) replay_exit("replay_not_recorded", 5);
}

// Player 1's word for the replay boundary: a synthetic test word, the
// override, or the resolved pad with its sticks.
uint16_t replay_live_p1(int input_override, int state, uint8_t sticks[4]) {
  static int s_seed_read = 0;
  static uint32_t s_seed = 0;
  static uint64_t s_frame = 0;
  static uint16_t s_word = 0xFFFF;
  if (!s_seed_read) {
    s_seed_read = 1;
    s_seed = static_cast<uint32_t>(psx::env_int("PSX_REPLAY_TEST_INPUT_SEED", 0));
  }
  for (int i = 0; i < 4; ++i) sticks[i] = 0x80;
  // The synthetic word is used only for scripted recordings in states 1 and 2. Unsigned
  // wrap-around makes the sequence repeat exactly for the same seed.
  if (s_seed != 0 && g_replay_scripted_record && (state == 1 || state == 2)) {
    // A new word every eighth call, held for the seven calls between.
    if (s_frame++ % 8 == 0) {
      s_seed = s_seed * 1664525u + 1013904223u;
      s_word = 0xFFFF;
      // Pad words are active low. Bit 20 decides whether anything is pressed; two more bit pairs
      // then pick one of bits 12 to 15 and one of bits 4 to 7. Picks of 2 and 1 clear bits 14 and
      // 5, giving 0xBFDF.
      if (s_seed & (1u << 20)) {
        s_word &= static_cast<uint16_t>(~(1u << (12 + ((s_seed >> 24) & 3))));
        s_word &= static_cast<uint16_t>(~(1u << (4 + ((s_seed >> 28) & 3))));
      }
    }
    return s_word;
  }
  // An override carries buttons alone, so the sticks stay centred at 0x80.
  if (input_override >= 0) return static_cast<uint16_t>(input_override);
  PsxNetPad pad = psx_net_pad_neutral(0, 0);
  if (pad_ext_resolve(pad_ext_host_ops(), 0, &pad)) {
    for (int i = 0; i < 4; ++i) sticks[i] = pad.axes[i];
    return pad.buttons;
  }
  return 0xFFFF;
}

// The replay bookkeeping of one frame; returns player 1's word when the
// replay supplied this frame's pad, else -1.
int replay_frame_host_step(int input_override) {
  ReplayFrameHost& h = s_replay_frame_host;
  if (!h.initialised) replay_first_frame();
  // The first call sees 0, the value the boot recording below waits for.
  const int64_t vb = h.vblank++;
  s_replay_vblank = vb;
  if (h.has_play_path) {
    // Cleared before the attempt, so a file that fails to play is not tried again on the next
    // frame.
    h.has_play_path = false;
    if (!replay_session_play_file(h.play_path.c_str()) && h.exit_at_end) replay_exit("replay_not_played", 4);
  }
  if (h.has_record_path && h.record_at >= 0 && vb == h.record_at) {
    if (!replay_session_record_to(h.record_path.c_str()) && h.exit_at_end) replay_exit("replay_not_recorded", 5);
  }
  if (h.record_boot && vb == 0) replay_record_boot();
  replay_overlay_unpin_if_idle();
  const int state = static_cast<int>(replay_session_state());
  // Leaves early only when the session was idle on the last frame too. The frame on which a
  // session is first seen to have ended must go on, to restore fast-forward and reach the exit
  // check.
  if (state == 0 && h.last_state == 0) return -1;

  int result = -1;
  uint8_t sticks[4];
  const uint16_t word = replay_live_p1(input_override, state, sticks);
  uint16_t out_buttons = 0xFFFF;
  uint8_t out_sticks[4] = {0x80, 0x80, 0x80, 0x80};
  if (replay_session_boundary(word, sticks, &out_buttons, out_sticks)) {
    g_replay_p1_buttons = out_buttons;
    for (int i = 0; i < 4; ++i) g_replay_p1_sticks[i] = out_sticks[i];
    result = out_buttons;
    // The counter advances only on frames whose word came from the boundary while recording. With
    // record_frames at 3, the third such frame stops the recording; 0 sets no limit.
    if (replay_session_state() == kReplayRecording && (h.has_record_path || !h.boot_path.empty()) &&
        h.record_frames > 0 && ++h.frames_recorded >= h.record_frames)
      replay_session_toggle_record();
  }
  replay_overlay_unpin_if_idle();
  // Read again because the boundary or the toggle above may have changed the state.
  const int now_state = static_cast<int>(replay_session_state());
  if (h.fast) {
    if (now_state == 3 || now_state == 4) {
      // Saved on the first fast frame alone, or the forced 1 would overwrite the user's setting. A
      // latch of 0 is saved, forced to 1 during states 3 and 4, then put back, with -1 marking
      // nothing saved.
      if (h.saved_ff_latch < 0) h.saved_ff_latch = g_manual_turbo_latched;
      g_manual_turbo_latched = 1;
    } else if (h.saved_ff_latch >= 0) {
      g_manual_turbo_latched = h.saved_ff_latch;
      h.saved_ff_latch = -1;
    }
  }
  if (h.exit_at_end && h.last_state != 0 && now_state == 0) {
    int code;
    // A finished recording is judged by whether its file can be opened, a finished playback by the
    // session's result.
    if (h.last_state == 1 || h.last_state == 2) {
      const std::string& file = h.has_record_path ? h.record_path : h.boot_path;
      FILE* f = std::fopen(file.c_str(), "rb");
      code = f ? 0 : 5;
      if (f) std::fclose(f);
    } else {
      const uint32_t verdict = replay_session_last_result();
      code = verdict == 1 ? 0 : (verdict == 2 ? 3 : 4);
    }
    replay_exit("replay_end", code);
  }
  h.last_state = now_state;
  return result;
}

void headless_sampling(int p1_word) {
  // Sources in order of priority: the replay's word, the forced word, the self-check's word, then
  // released pads. The first one present ends the sampling.
  if (replay_session_owns_p1()) {
    apply_replay_p1_to_sio();
    return;
  }
  if (p1_word >= 0) {
    apply_input_override_to_sio(p1_word);
    return;
  }
  uint16_t mash = 0xFFFF;
  if (psx_selfcheck_mash_override(&mash)) {
    apply_input_override_to_sio(mash);
    return;
  }
  // Released: no button held, and port 1's sticks centred, which an
  // override's D-pad may have pushed to an edge (an analog seat's left stick
  // follows the word's D-pad) and no headless seat would ever bring back.
  sio_set_pad_state_slot(0, 0xFFFF);
  sio_set_pad_state_slot(1, 0xFFFF);
  sio_set_pad_sticks(0, 0x80, 0x80, 0x80, 0x80);
}

}  // namespace

void replay_frame_host_reset() {
  replay_session_shutdown();
  replay_overlay_unpin_if_idle();
  // Playback may be cut short while fast-forward is forced, so the user's latch is put back before
  // the struct holding it is reset.
  if (s_replay_frame_host.saved_ff_latch >= 0) g_manual_turbo_latched = s_replay_frame_host.saved_ff_latch;
  s_replay_frame_host.reset();
  s_replay_vblank = -1;
  host_osd_set_rec(0);
}

void host_input_claim_pad_shortcuts() {
  // The order matters: the index is the shortcut's bit in g_direct_shortcut_allowed and the number
  // hotkey_shortcut_down is called with elsewhere.
  const uint32_t codes[4] = {g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
                             g_hotkey_pad_fast_forward_toggle};
  uint32_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    if (!((g_direct_shortcut_allowed >> i) & 1u)) continue;
    // Rewind claims its button only while rewinding is possible.
    if (i == 0 && !(g_rewind_enabled && !psx_rewind_title_blocked())) continue;
    const uint32_t v = codes[i];
    if (v <= 1000) continue;
    // Codes above 1000 are 1000 plus a button mask, and only single buttons are claimed. 1016
    // gives 16, one bit, and is claimed; 1048 gives 48, two bits, and is not.
    const uint32_t m = v - 1000;
    if ((m & (m - 1)) == 0) mask |= m;
  }
  const uint32_t down = p1_buttons_down();
  // A claimed button stays claimed until released, even if its shortcut leaves the mask meanwhile.
  // With mask 0x10 and that button down the latch is 0x10; if the mask then becomes 0 it stays
  // 0x10 until the button goes up.
  g_p1_claim_latched = down & (g_p1_claim_latched | mask);
  g_p1_claimed_buttons = g_p1_claim_latched | mask;
}

void recover_disconnected_controllers() {
  const uint64_t now = psx_sdl_ticks_ms();
  for (int i = 0; i < 2; ++i) {
    PlayerInput& seat = g_players[i];
    if (seat.gamepad && !psx_sdl_gamepad_connected(seat.gamepad) && seat.kind == kPlayerGamepad) {
      std::fprintf(stderr, "kestralon input: detached controller slot=%d instance=%d; recovering\n", i + 1,
                   seat.instance);
      // Also starts the retry delay, so a seat left without a controller waits 500 ms before the
      // next refresh.
      s_last_retry_ms = now;
      refresh_player_devices();
      return;
    }
    // Both seats share one timer, which keeps an absent controller from causing a refresh on every
    // frame.
    if (seat.kind == kPlayerGamepad && !seat.gamepad && now - s_last_retry_ms >= 500) {
      s_last_retry_ms = now;
      refresh_player_devices();
      return;
    }
  }
}

void fast_forward_toggle_poll_buttons() {
  const bool pad = g_players[0].gamepad != nullptr;
  const bool toggle = pad && g_hotkey_pad_fast_forward_toggle != 0 &&
                      hotkey_shortcut_down(3, static_cast<int>(g_hotkey_pad_fast_forward_toggle));
  const bool primary = fast_forward_key_down() ||
                       (pad && g_hotkey_pad_fast_forward != 0 &&
                        hotkey_shortcut_down(2, static_cast<int>(g_hotkey_pad_fast_forward)));
  // The dedicated toggle button takes precedence. If both went down in the same frame and each
  // flipped the latch, the two flips would cancel out.
  if (primary && g_fast_forward_toggle_mode && !toggle && !s_ff_primary_was) fast_forward_toggle_flip();
  // Updated outside toggle mode as well, so switching the mode on with the key held does not flip
  // anything.
  s_ff_primary_was = primary;
  if (toggle && !s_ff_toggle_was) fast_forward_toggle_flip();
  s_ff_toggle_was = toggle;
}

bool host_fast_forward_held() {
  if (g_manual_turbo_latched) return true;
  // In toggle mode holding the key means nothing by itself; the latch tested above is the sole
  // answer.
  if (g_fast_forward_toggle_mode) return false;
  if (fast_forward_key_down() && !steam_desktop_echo_guard()) return true;
  return g_players[0].gamepad && g_hotkey_pad_fast_forward != 0 &&
         hotkey_shortcut_down(2, static_cast<int>(g_hotkey_pad_fast_forward));
}

void host_input_event_block() {
  // The runtime menu chord: Back with the left stick click.
  const uint32_t down = p1_buttons_down();
  const bool chord = (down & (1u << kButtonBack)) && (down & (1u << kButtonLeftStick));
  if (chord && !s_chord_was && input_window_focused_or_absent() && !savestate_menu_open() && !psx_rewind_is_open())
    psx_runtime_menu_open();
  // Recorded even when a menu blocked the chord, so closing that menu with the buttons still held
  // does not open the runtime menu.
  s_chord_was = chord;

  recover_disconnected_controllers();

  const bool pad = g_players[0].gamepad != nullptr;
  const bool ss = pad && g_hotkey_pad_save_state_menu != 0 &&
                  hotkey_shortcut_down(1, static_cast<int>(g_hotkey_pad_save_state_menu));
  // The save-state menu and the rewind shortcut are both ignored while the rewind screen is open.
  if (ss && !s_savestate_pad_was && !psx_rewind_is_open()) savestate_menu_toggle(0);
  s_savestate_pad_was = ss;
  const bool rw = pad && g_hotkey_pad_rewind != 0 && hotkey_shortcut_down(0, static_cast<int>(g_hotkey_pad_rewind));
  if (rw && !s_rewind_pad_was && !psx_rewind_is_open()) {
    psx_local_mouse_reset();
    psx_rewind_toggle();
  }
  s_rewind_pad_was = rw;

  fast_forward_toggle_poll_buttons();

  mouse_capture_sync();
  psx_rewind_note_frame();
  psx_rewind_present_tick(psx_sdl_ticks_ms());
  mouse_capture_sync();
}

void host_offline_input_step(int input_override, int port2_override) {
  mod_controller_source_begin_frame();
  int p1_word = input_override;
  // While the self-check locks input the replay step is skipped entirely, so its frame count
  // stands still.
  if (!psx_selfcheck_input_locked()) {
    replay_frame_times_tick();
    host_osd_set_rec(replay_session_rec_visible(psx_sdl_ticks_ms()) ? 1 : 0);
    const int replay_word = replay_frame_host_step(input_override);
    // The replay's word replaces the caller's override; -1 leaves the override, if there is one,
    // in place.
    if (replay_word >= 0) p1_word = replay_word;
  }
  if (psx_selfcheck_replay_input() == 0 && input_route_observer_terminal_frame() == 0) {
    if (!g_headless)
      sample_pad_into_sio(p1_word);
    else
      headless_sampling(p1_word);
    // Comes after the sampling, which would otherwise write over port 2.
    apply_input_override_port(port2_override);
    env_pad_hold_apply();
  }
  // Runs on every path, including frames whose sampling was skipped.
  psx_selfcheck_finish_frame(g_offline_pad_count > 2 ? 1 : 0);
}

void update_controller_rumble() {
  static int s_trace = -1;
  if (s_trace < 0) {
    const char* v = psx::env_get("PSX_RUMBLE_TRACE");
    // Any non-empty value except exactly "0" turns tracing on. The answer is kept for the life of
    // the process.
    s_trace = (v && *v && !(v[0] == '0' && v[1] == '\0')) ? 1 : 0;
  }
  // The clock against which the age of mod rumble requests is measured below.
  ++g_rumble_vblank;
  for (int i = 0; i < 2; ++i) {
    PlayerInput& seat = g_players[i];
    if (g_jogcon_ffb && sio_get_pad_analog(i) == 2) {
      uint8_t command = 0, strength = 0;
      sio_get_pad_jogcon_motor(i, &command, &strength);
      if (!seat.haptic_tried && seat.gamepad) {
        // Set before the attempt, so a controller without usable force feedback is not probed
        // again every frame.
        seat.haptic_tried = 1;
        if (psx_jogcon_haptic_open(&seat.haptic, psx_sdl_gamepad_joystick(seat.gamepad))) {
          std::printf("kestralon runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                      i + 1, seat.haptic.constant_effect >= 0 ? "yes" : "no",
                      seat.haptic.spring_effect >= 0 ? "yes" : "no");
          std::fflush(stdout);
        }
      }
      // Scales the low four bits to the positive 16-bit range: 15 gives 32767 and 8 gives 17475.
      // Negating the result still fits int16_t.
      const int level = (strength & 15) * 32767 / 15;
      PsxJogconFfb ffb{0, 0};
      if (command != 0 && level != 0) {
        // Commands 1 and 2 push in opposite directions; any other non-zero command becomes a
        // spring.
        if (command == 1 || command == 2) {
          int constant = command == 1 ? level : -level;
          if (g_jogcon_ffb_invert) constant = -constant;
          ffb.constant_level = static_cast<int16_t>(constant);
        } else {
          ffb.spring_coefficient = static_cast<int16_t>(level);
        }
      }
      PsxJogconFfbBackend backend;
      psx_jogcon_haptic_backend(&backend, &seat.haptic);
      if (ffb.constant_level != 0 || ffb.spring_coefficient != 0) {
        backend.play(backend.context, &ffb, 120);
        // Remembers that a force is active, so the stop is sent once when it falls to zero, not on
        // every idle frame.
        seat.ffb_playing = 1;
      } else if (seat.ffb_playing) {
        backend.stop(backend.context);
        seat.ffb_playing = 0;
      }
      if (s_trace && (ffb.constant_level != seat.ffb_constant || ffb.spring_coefficient != seat.ffb_spring))
        std::printf("kestralon ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", i + 1, command,
                    strength, ffb.constant_level, static_cast<unsigned>(ffb.spring_coefficient),
                    seat.haptic.device ? "wheel" : "none");
      seat.ffb_constant = ffb.constant_level;
      seat.ffb_spring = ffb.spring_coefficient;
    } else if (!g_jogcon_ffb && seat.ffb_playing) {
      PsxJogconFfbBackend backend;
      psx_jogcon_haptic_backend(&backend, &seat.haptic);
      backend.stop(backend.context);
      seat.ffb_playing = 0;
    }

    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(i, &small, &large);
    const ModRumbleRequest& mod = g_mod_rumble[i];
    // A mod request lasts eight vblanks: one made at 100 counts up to 107 and is ignored from 108.
    if (mod.requested && g_rumble_vblank - mod.request_vblank < 8) {
      // A mod can strengthen the guest's rumble but not weaken it.
      if (mod.small_on && small == 0) small = 255;
      if (mod.large_level > large) large = mod.large_level;
    }
    const bool changed = !seat.rumble_sent || small != seat.rumble_small || large != seat.rumble_large;
    if (!seat.gamepad) {
      if (s_trace && changed) std::printf("kestralon rumble: slot=%d small=%u large=%u host=none\n", i + 1, small, large);
    } else if (changed || small != 0 || large != 0) {
      // 257 maps a byte onto the full 16-bit range: 255 gives 65535 and 128 gives 32896. The small
      // motor is either off or at full strength.
      const uint16_t low = static_cast<uint16_t>(large * 257);
      const uint16_t high = small != 0 ? 0xFFFF : 0;
      const uint32_t ms = (small != 0 || large != 0) ? 100 : 0;
      if (!psx_sdl_gamepad_rumble(seat.gamepad, low, high, ms) && !seat.rumble_refused) {
        std::fprintf(stderr, "kestralon runtime: controller for slot %d rejected rumble: %s\n", i + 1,
                     psx_sdl_error());
        // Limits the message to the first refusal; rumble is still attempted on later frames.
        seat.rumble_refused = 1;
      }
      if (s_trace && changed) std::printf("kestralon rumble: slot=%d small=%u large=%u\n", i + 1, small, large);
    }
    seat.rumble_small = small;
    seat.rumble_large = large;
    seat.rumble_sent = 1;
  }
}

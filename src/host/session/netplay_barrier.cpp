// The netplay boot barrier: holds the host until the netplay driver admits
// the next tick. While it waits it keeps the link and the lobby serviced,
// samples and stages the local pad, answers window events, reports progress
// every two seconds, and ends the match with a reason when the peer goes
// away, the boot state disagrees, a shared save state fails to load or
// waiting lasts too long.
#include "host/session/netplay_barrier.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/crash_trace.h"
#include "core/freeze_heartbeat.h"
#include "core/traps.h"
#include "debug/debug_server.h"
#include "debug/starvation_ring.h"
#include "host/diagnostics/host_frame_diag.h"
#include "host/session/host_hooks.h"
#include "host/present/host_pace.h"
#include "host/session/host_shutdown.h"
#include "host/present/host_time.h"
#include "host/startup/start_choices.h"
#include "input/host_seats.h"
#include "input/pad_external_input.h"
#include "input/pad_sampling.h"
#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "net/game/netplay_content.h"
#include "net/game/netplay_host_frame.h"
#include "net/game/netplay_session.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_pad_io.h"
#include "net/lobby/psx_lobby.h"
#include "sdl/psx_sdl.h"
#include "sdl/psx_sdl_input.h"

namespace {

// Keeps the input-desync line to one print per stall, though the wait loop meets the stall again
// on each pass. An admitted tick clears it, so a later desync is printed again.
bool desync_logged = false;

// PSX_NET_ADMIT_STALL_MS: 2000..600000, else 20000 (read once).
uint64_t netplay_admit_stall_ms() {
  // Zero means the variable has not been looked at yet. An accepted value is at least 2000, so it
  // can never be mistaken for that.
  static uint64_t cached = 0;
  if (cached == 0) {
    cached = 20000;
    if (const char* v = std::getenv("PSX_NET_ADMIT_STALL_MS"); v && *v) {
      char* end = nullptr;
      const long long n = std::strtoll(v, &end, 10);
      // The whole text must be a number: "30000" is taken, while "30000ms" and "1500" both leave
      // the default of 20000.
      if (end != v && *end == '\0' && n >= 2000 && n <= 600000) cached = static_cast<uint64_t>(n);
    }
  }
  return cached;
}

// The scripted pad of the test tooling (PSX_NET_TEST_INPUT_*).
struct TestInput {
  // The environment is read at the first sampled tick only; changing the variables later has no
  // effect.
  bool read = false;
  // Zero leaves the buttons unscripted, so a seed of 0 cannot be used as a real seed.
  uint32_t seed = 0;
  uint32_t from = 0;
  bool hold = false;
  uint16_t spared = 0;  // buttons the script never presses (PSX_NET_TEST_INPUT_SPARE, hex)
  // PSX_NET_TEST_INPUT_STICK "tick:byte,...": the left stick's x byte from
  // each tick on (centred before the first).
  int sticks = 0;
  // Parallel to stick_x: entry i of both arrays is one "tick:byte" pair, and only the first
  // `sticks` entries count.
  uint32_t stick_tick[8] = {};
  uint8_t stick_x[8] = {};
};
TestInput s_test;

// Stops at the first malformed pair and keeps the ones before it: "0:128,60:300" stores only tick
// 0, because 300 does not fit a byte. Pairs beyond the eighth are ignored.
void read_test_sticks(const char* v) {
  for (const char* p = v; *p && s_test.sticks < 8;) {
    char* end = nullptr;
    const unsigned long t = std::strtoul(p, &end, 10);
    if (end == p || *end != ':') break;
    const char* x = end + 1;
    const unsigned long b = std::strtoul(x, &end, 10);
    if (end == x || b > 255) break;
    s_test.stick_tick[s_test.sticks] = static_cast<uint32_t>(t);
    s_test.stick_x[s_test.sticks++] = static_cast<uint8_t>(b);
    if (*end != ',') break;
    p = end + 1;
  }
}

// The last entry in list order whose tick has been reached wins, so the list must be written in
// rising tick order. With "100:0,200:255", tick 50 gives 0x80, tick 150 gives 0 and tick 250 gives
// 255.
uint8_t test_stick_x(uint32_t tick) {
  uint8_t x = 0x80;
  for (int i = 0; i < s_test.sticks; ++i)
    if (tick >= s_test.stick_tick[i]) x = s_test.stick_x[i];
  return x;
}

// Fills the pad from the tick and the environment alone, so the same tick yields the same pad
// however often it is sampled. False means no script is set and leaves the pad for build_local_pad
// to fill from another source.
bool netplay_test_input(uint32_t tick, PsxNetPad* pad) {
  if (!s_test.read) {
    s_test.read = true;
    if (const char* v = std::getenv("PSX_NET_TEST_INPUT_SEED"); v && *v)
      s_test.seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    if (const char* v = std::getenv("PSX_NET_TEST_INPUT_FROM"); v && *v)
      s_test.from = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    const char* hold = std::getenv("PSX_NET_TEST_INPUT_HOLD");
    s_test.hold = hold && std::strcmp(hold, "1") == 0;
    if (const char* v = std::getenv("PSX_NET_TEST_INPUT_SPARE"); v && *v)
      s_test.spared = static_cast<uint16_t>(std::strtoul(v, nullptr, 16));
    if (const char* v = std::getenv("PSX_NET_TEST_INPUT_STICK"); v && *v) read_test_sticks(v);
    if (s_test.sticks && !s_test.seed)
      std::fprintf(stderr,
                   "kestralon: netplay TEST INPUT on (PSX_NET_TEST_INPUT_STICK): this player's stick is scripted. "
                   "Test tooling only.\n");
    if (s_test.seed != 0) {
      std::fprintf(stderr,
                   "kestralon: netplay TEST INPUT on (PSX_NET_TEST_INPUT_SEED=%u, from sim tick %u): this player's pad "
                   "is scripted. Test tooling only.\n",
                   s_test.seed, s_test.from);
      std::fflush(stderr);
    }
  }
  if (s_test.seed == 0 && s_test.sticks == 0) return false;
  // Pad words are active low: a set bit is a released button, so 0xFFFF presses nothing and
  // clearing a bit presses.
  uint16_t buttons = 0xFFFF;
  if (s_test.seed != 0 && tick >= s_test.from) {
    // Dividing the tick by 8 holds one pattern for eight ticks, for example ticks 16 to 23 all
    // hash the value 2. The arithmetic is unsigned and wraps, which the mixing relies on.
    uint32_t h = (tick / 8) * 0x9E3779B1u ^ s_test.seed;
    h = (h ^ (h >> 16)) * 0x7FEB352Du;
    h = (h ^ (h >> 15)) * 0x846CA68Bu;
    // One hash bit decides whether this window presses anything. If so, one button among bits 12
    // to 15 and one among bits 4 to 7 go down, each chosen by two other hash bits: a choice of 2
    // in the first group clears bit 14.
    if (h & (1u << 20)) {
      buttons = static_cast<uint16_t>(buttons & ~(1u << (12 + ((h >> 24) & 3u))));
      buttons = static_cast<uint16_t>(buttons & ~(1u << (4 + ((h >> 28) & 3u))));
    }
    // Hold replaces the hashed pattern with bit 14 alone held down, from the starting tick on.
    if (s_test.hold) buttons = 0xBFFF;
    // Setting a bit releases its button. This comes last so that a spared button stays up even
    // against the hold setting.
    buttons = static_cast<uint16_t>(buttons | s_test.spared);
  }
  *pad = PsxNetPad{buttons, {test_stick_x(tick), 0x80, 0x80, 0x80}, 1, 1};
  return true;
}

// Tries the seat of the input player, then the other local seat, and falls back to a neutral pad,
// so there is always a valid pad to stage. Both attempts capture for the same match slot. The
// trace names the first seat even when the second one supplied the pad.
void capture_local_human_pad(PsxNetPad* pad) {
  const int input = psx_netplay_input_player();
  const int seat = (input == 0 || input == 1) ? input : 0;
  bool fallback = false;
  if (capture_pad_slot_exclusive(seat, pad, psx_netplay_local_slot()) ||
      capture_pad_slot_exclusive(seat == 0 ? 1 : 0, pad, psx_netplay_local_slot())) {
    pad->valid = 1;
  } else {
    *pad = psx_net_pad_neutral(1, 1);
    fallback = true;
  }
  psx_netplay_normalize_pad(pad);
  psx_netplay_pad_trace_dev(seat, fallback ? 1 : 0, netplay_sdl_start_held(seat) ? 1 : 0, pad->buttons);
}

// The pad of a button word with player 1's pad settings.
void pad_from_word(uint16_t word, PsxNetPad* pad) {
  const int mode = override_word_pad_mode(word);
  pad->buttons = word;
  std::memset(pad->axes, 0x80, sizeof pad->axes);
  if (mode == 1) {
    pad->type = 1;
    // Directions become full stick deflection. Word 0xFFDF has only bit 0x20 clear and gives x =
    // 0xFF; if bits 0x20 and 0x80 are both clear, 0x20 wins. The y axis works alike with 0x40 over
    // 0x10.
    pad->axes[0] = !(word & 0x20) ? 0xFF : !(word & 0x80) ? 0x00 : 0x80;
    pad->axes[1] = !(word & 0x40) ? 0xFF : !(word & 0x10) ? 0x00 : 0x80;
  } else {
    pad->type = mode == 3 ? 3 : 0;
  }
  // The wheel setting overrides the type chosen from the mode, but the axes filled above stay as
  // they are.
  if (g_players[0].wheel) pad->type = 2;
  pad->valid = 1;
}

// A mod's pad transform of this player's seat, when one is active.
void mod_transform(PsxNetPad* pad, bool override_word) {
  const int slot = psx_netplay_local_slot();
  // Transforms exist for slots 0 and 1 only; a spectator or any other slot keeps its pad
  // untouched.
  if (!KestralonV4::mod_runtime_netplay_input_active() || psx_netplay_is_spectator() || slot < 0 || slot > 1) return;
  RODIdePadFrame frame{44, static_cast<uint32_t>(slot), pad->buttons, pad->axes[0], pad->axes[1], pad->axes[2],
                       pad->axes[3], pad->type, 0, 0, 0};
  const int input = psx_netplay_input_player();
  // Two different indices are in play: the slot is the position in the match that the transform is
  // run for, the seat is the local entry holding the physical gamepad.
  const PlayerInput& seat = g_players[(input == 0 || input == 1) ? input : 0];
  // Triggers are read from the device only when the pad was not forced, so a forced word is not
  // mixed with what the player's hands are doing.
  if (!override_word && seat.kind == kPlayerGamepad && seat.gamepad) {
    auto scale = [](int v) -> uint32_t {
      if (v <= 0) return 0;
      if (v >= 32767) return 255;
      // Maps 0..32767 to 0..255 with rounding: 16384 becomes (4177920 + 16383) / 32767 = 128. The
      // ends are handled above, and the product stays well inside an int.
      return static_cast<uint32_t>((v * 255 + 16383) / 32767);
    };
    frame.host_flags = 1;
    if (psx_sdl_gamepad_has_axis(seat.gamepad, 4)) {
      // Flag 2 vouches for the left trigger value and flag 4 for the right one, so a trigger at
      // rest can be told from a gamepad that lacks the axis.
      frame.host_flags |= 2;
      frame.left_trigger = scale(psx_sdl_gamepad_axis(seat.gamepad, 4));
    }
    if (psx_sdl_gamepad_has_axis(seat.gamepad, 5)) {
      frame.host_flags |= 4;
      frame.right_trigger = scale(psx_sdl_gamepad_axis(seat.gamepad, 5));
    }
  }
  RODIdePadOutput base{40, pad->buttons, pad->type, pad->axes[0], pad->axes[1], pad->axes[2], pad->axes[3], 0, 0, 0};
  // The output starts as a copy of the input, so a field the transform does not write keeps the
  // player's value. If the run returns false, the pad itself is left unchanged.
  RODIdePadOutput out = base;
  if (!mod_pad_transform_run(slot, &frame, &base, &out)) return;
  pad->buttons = static_cast<uint16_t>(out.buttons);
  // An unknown type falls back to 0, and type 0 then has its axes centred below whatever the
  // transform put there.
  pad->type = static_cast<uint8_t>(out.type > 3 ? 0 : out.type);
  pad->axes[0] = static_cast<uint8_t>(out.lx);
  pad->axes[1] = static_cast<uint8_t>(out.ly);
  pad->axes[2] = static_cast<uint8_t>(out.rx);
  pad->axes[3] = static_cast<uint8_t>(out.ry);
  if (pad->type == 0) std::memset(pad->axes, 0x80, sizeof pad->axes);
}

// Picks one source in order: forced word, test script, human devices, then an idle pad when
// headless. A scripted pad bypasses the mod transform; the other sources pass through it.
void build_local_pad(int override_word, PsxNetPad* pad) {
  std::memset(pad, 0, sizeof *pad);
  const uint32_t tick = psx_netplay_sim_tick();
  // A press over the debug port is the test's own input for those frames:
  // it wins over the scripted pad.
  if (override_word >= 0 || !netplay_test_input(tick, pad)) {
    const bool negotiated = KestralonV4::mod_runtime_netplay_content_negotiation();
    if (override_word < 0 && !g_headless) {
      capture_local_human_pad(pad);
    } else if (override_word < 0 && !negotiated) {
      *pad = psx_net_pad_neutral(1, 1);
      psx_netplay_normalize_pad(pad);
    } else {
      // With content negotiation, a headless player sends the idle word 0xFFFF through player 1's
      // pad settings, so its pad type follows them instead of the fixed neutral pad.
      pad_from_word(static_cast<uint16_t>(override_word >= 0 ? override_word : 0xFFFF), pad);
    }
    mod_transform(pad, override_word >= 0);
  }
  // Ticks 0 to 63 carry no input from any source. The step comes after the script and the
  // transform so that neither can put a press back; the pad type is kept.
  if (tick < 64) {
    pad->buttons = 0xFFFF;
    std::memset(pad->axes, 0x80, sizeof pad->axes);
  }
}

// An exit ends the match: true when the caller must leave the wait (a
// return to the lobby was asked for).
bool exit_match(const char* reason) {
  // This call comes back only for a match that can return to the lobby; otherwise the process has
  // exited and the caller's next line never runs.
  netplay_soft_exit(reason);
  return psx_return_to_lobby_requested() != 0;
}

}  // namespace

// Each pass checks the exits and time limits, stages the local pad and asks for admission; only
// when refused does it handle window events and wait for the network. It also returns when the
// match ended or a return to the lobby was requested, so a return alone does not prove that a tick
// was admitted.
void netplay_barrier_admit(int input_override) {
  psx_sdl_pump_events();
  psx_sdl_flush_quit_events();
  const uint64_t start = psx_sdl_ticks_ms();
  uint64_t last_line = start;
  static int s_timing = -1;
  if (s_timing < 0) {
    const char* v = std::getenv("PSX_NETPLAY_TIMING");
    s_timing = (v && *v && v[0] != '0') ? 1 : 0;
  }
  // Carries the end of one admission to the next call, which counts the time between as guest
  // time. Zero means there was no earlier admission to measure from.
  static uint64_t s_np_last_admit_end = 0;
  const uint64_t entry_counter = s_timing ? psx_sdl_performance_counter() : 0;
  // One frame of guest time: from the end of the previous admission to now.
  if (s_timing && s_np_last_admit_end != 0 && s_np_last_admit_end <= entry_counter)
    netplay_timing_accumulate(entry_counter - s_np_last_admit_end, 0);
  // The heartbeat is paused for the wait. Every way out of the loop is a break that reaches the
  // unpause after it; a plain return added inside would leave it paused.
  freeze_heartbeat_set_paused(1);
  bool first = true;
  bool progress_started = false;
  // Progress means the lead rising above its highest value so far. A lead swinging between 2 and 3
  // does not restart the stall clock.
  int best_lead = 0;
  uint64_t last_progress = start;
  for (;;) {
    // A soft-exit signal and the timed exit end the run here too: a wait
    // for a peer that never comes must not hold them off.
    psx_soft_exit_poll();
    exit_after_wait_tick();
    const uint64_t now = psx_sdl_ticks_ms();
    const bool running = psx_netplay_is_running() != 0;
    char stall[96] = "";
    unsigned sim = 0;
    int lead = 0;
    if (running) {
      psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
      if (!progress_started) {
        // The stall clock starts at the first running pass, so time spent linking is not charged
        // against the admit limit.
        progress_started = true;
        best_lead = lead;
        last_progress = now;
      } else if (lead > best_lead) {
        best_lead = lead;
        last_progress = now;
      }
    }
    psx_netplay_pump();
    if (first) {
      psx_netplay_touch_peer_liveness();
      first = false;
    }
    // Other content on a peer never agrees: the match ends at once, with
    // that reason (also when the peer, finding it too, has left already).
    if (psx_netplay_content_mismatch() && exit_match("netplay_content_mismatch")) break;
    if (psx_netplay_rb_input_unrepaired() && exit_match("netplay_input_unrepaired")) break;
    // The peer timeout applies only to a running match outside a load barrier. In the other phases
    // 0 is passed, and the 90-second limits below bound the wait.
    const uint32_t liveness =
        (running && !psx_netplay_in_load_barrier()) ? psx_netplay_running_liveness_timeout_ms() : 0;
    if (psx_netplay_peer_disconnected(liveness) && exit_match("netplay_peer_disconnect")) break;
    if (netplay_boot_mismatch_final(psx_netplay_rb_boot_dig0_mismatch_since_ms(), psx_host_mono_ms(), 3000)) {
      std::fprintf(stderr, "kestralon: netplay boot digest mismatch held %u ms — returning to lobby\n", 3000u);
      if (exit_match("netplay_boot_mismatch")) break;
    }
    if (psx_netplay_consume_load_apply_failed() && exit_match("netplay_load_failed")) break;
    if (!psx_netplay_active()) break;

    // `elapsed` counts from entry into this call, `waited` from the last rise of the lead. With
    // the 20000 ms default, a rise after 19 seconds grants another 20 seconds.
    const uint64_t elapsed = now - start;
    const uint64_t waited = now - last_progress;
    // The stall details were fetched above only for a running match; a linking one gets them here
    // for the log lines.
    if (!stall[0]) psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
    const char* stall_text = stall[0] ? stall : "?";
    char short_stall[64];
    std::snprintf(short_stall, sizeof short_stall, "%s", stall_text);
    // Tested before the running state because a running match can be loading too. It then gets the
    // 90-second limit instead of the shorter admit limit.
    if (psx_netplay_in_load_barrier()) {
      if (elapsed >= 90000) {
        std::fprintf(stderr, "kestralon: netplay state barrier timeout sim=%u stall=%s lead=%d — returning to lobby\n",
                     sim, stall_text, lead);
        if (exit_match("netplay_load_stall")) break;
      }
    } else if (!running) {
      if (elapsed >= 90000) {
        std::fprintf(stderr, "kestralon: netplay link stall timeout sim=%u stall=%s lead=%d — returning to lobby\n", sim,
                     short_stall, lead);
        if (exit_match("netplay_link_stall")) break;
      }
    } else if (waited >= netplay_admit_stall_ms()) {
      std::fprintf(stderr, "kestralon: netplay admit stall timeout sim=%u stall=%s lead=%d — returning to lobby\n", sim,
                   short_stall, lead);
      if (exit_match("netplay_admit_stall")) break;
    }
    if (!psx_netplay_active()) break;
    if (now - last_line >= 2000) {
      last_line = now;
      if (running) {
        std::fprintf(stderr, "kestralon: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", sim, stall_text,
                     lead, static_cast<unsigned long long>(waited), "");
      } else {
        std::fprintf(stderr, "kestralon: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)\n", sim, stall_text,
                     lead, static_cast<unsigned long long>(elapsed), ", linking");
        char link[320];
        psx_netplay_link_diag(link, sizeof link);
        std::fprintf(stderr, "kestralon: netplay link not up: %s\n", link);
      }
      std::fflush(stderr);
    }
    psx_lobby_pump();
    // A debug client keeps being answered while this player waits for its
    // peer (the peer may itself be paused by one, or still starting).
    debug_server_poll();

    uint32_t dtick = 0, dlocal = 0, dremote = 0;
    if (psx_netplay_input_desync(&dtick, &dlocal, &dremote)) {
      if (!desync_logged) {
        desync_logged = true;
        std::printf("kestralon: netplay INPUT desync tick=%u local=%08x remote=%08x — stalled\n", dtick, dlocal, dremote);
        std::fflush(stdout);
      }
      // The pass ends before sampling and admission, so no tick is admitted on inputs that
      // disagree. The exit checks and time limits at the top of the loop still run and can end the
      // stall.
      psx_host_sleep_ms(16);
      continue;
    }
    // The pad is built only when the driver wants a sample or is holding its tip, and it is staged
    // before the poll so that this same pass can be admitted with it.
    if (psx_netplay_needs_local_sample() || psx_netplay_rb_tip_holding()) {
      PsxNetPad pad;
      build_local_pad(input_override, &pad);
      psx_netplay_stage_local(&pad);
    }
    if (psx_netplay_poll_admit()) {
      desync_logged = false;
      if (s_timing) {
        const uint64_t end = psx_sdl_performance_counter();
        s_np_last_admit_end = end;
        if (end >= entry_counter) netplay_timing_add_admit(end - entry_counter);
      }
      break;
    }
    // The heartbeat counts as running for just this call, then is paused again for the rest of the
    // wait.
    freeze_heartbeat_set_paused(0);
    psx_netplay_rb_flush_resume();
    freeze_heartbeat_set_paused(1);
    if (!g_headless) {
      PsxSdlEvent ev;
      while (psx_sdl_poll_event(&ev)) {
        PsxSdlInputEvent in;
        const bool input = psx_sdl_input_event(ev.raw, &in);
        if (input && (in.kind == PSX_SDL_INPUT_KEY_DOWN || in.kind == PSX_SDL_INPUT_MOUSE_BUTTON_DOWN) &&
            steam_desktop_echo_guard())
          continue;
        // Input sinks see the event before the exit keys do: an Escape that a sink consumes does
        // not end the match.
        if (psx_host_input_sink_dispatch(ev.raw)) continue;
        if (ev.kind == PSX_SDL_EVENT_QUIT || ev.kind == PSX_SDL_EVENT_WINDOW_CLOSE) {
          // This break leaves only the event loop. The return-to-lobby test after it is what
          // leaves the wait, so that test must stay behind the event handling.
          if (exit_match("sdl_window_close")) break;
        } else if (input && in.kind == PSX_SDL_INPUT_KEY_DOWN && in.keycode == psx_sdl_keycode_from_name("Escape")) {
          if (exit_match("netplay_barrier_escape")) break;
        } else if (input && (in.kind == PSX_SDL_INPUT_GAMEPAD_ADDED || in.kind == PSX_SDL_INPUT_GAMEPAD_REMOVED)) {
          refresh_player_devices();
        }
      }
      if (!psx_start_bisect_no_gc_update_in_admit()) psx_sdl_update_gamepads();
    }
    if (psx_return_to_lobby_requested() || !psx_netplay_active()) break;
    if (psx_netplay_rb_tip_holding() || psx_netplay_rb_fmv_media_active()) netplay_hold_last_present_tick();
    // Waiting on the network here, instead of looping straight back, keeps refused passes from
    // spinning.
    psx_netplay_wait_recv(1);
    starvation_watchdog_heartbeat();
  }
  freeze_heartbeat_set_paused(0);
}

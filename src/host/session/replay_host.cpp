// The replay host functions the replay session calls by name: what a replay
// asks of the emulator, save states, memory cards, pads and the display.
#include "state/replay_host.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/env_switch.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_session.h"
#include "core/bios_hle.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_idle_skip.h"
#include "core/psx_video_timing.h"
#include "exec/overlay_loader.h"
#include "exec/overlay_tier.h"
#include "gpu/gpu_render.h"
#include "host/session/host_input_frame.h"
#include "host/present/host_pace.h"
#include "host/session/host_session.h"
#include "host/session/replay_host_adapter.h"
#include "host/startup/startup_state.h"
#include "input/memcard.h"
#include "input/pad_sampling.h"
#include "input/sio.h"
#include "menu/host_osd.h"
#include "net/game/netplay_state_digest.h"
#include "net/game/psx_netplay.h"
#include "net/game/psx_pad_io.h"
#include "state/psx_rewind.h"
#include "state/replay_identity.h"
#include "state/replay_session.h"
#include "state/savestate.h"
#include "state/session_state.h"
#include "mods/runtime/mod_session.h"

namespace {

// Returns false in every case so that a check can report and refuse in one statement. A null or
// zero-sized buffer drops the text; a long text is cut but stays terminated.
bool fail_with(char* reason, std::size_t capacity, const char* text) {
  if (reason && capacity) std::snprintf(reason, capacity, "%s", text);
  return false;
}

}  // namespace

void replay_host_osd(const char* text, int ms) {
  std::printf("replay_osd: %s\n", text ? text : "");
  std::fflush(stdout);
  host_osd_push(text, ms);
}

// The checks run in order and the first that fails supplies the reason, so the player sees one
// obstacle at a time. Nothing is changed by asking.
bool replay_host_can_record(char* reason, std::size_t capacity) {
  if (psx_netplay_active()) return fail_with(reason, capacity, "netplay is active");
  if (input_route_session_recording()) return fail_with(reason, capacity, "a route is recording");
  // A playing route blocks recording unless the recording itself is scripted, in which case the
  // route is allowed to own the ports.
  if (input_route_session_owns_ports() && !g_replay_scripted_record)
    return fail_with(reason, capacity, "an input route is playing");
  if (sio_get_multitap() || g_offline_pad_count > 2) return fail_with(reason, capacity, "a multitap is attached");
  if (psx_selfcheck_input_locked()) return fail_with(reason, capacity, "a deterministic self-check owns input");
  if (!memcard_replay_supported())
    return fail_with(reason, capacity, "extended memory cards are not supported by this replay format");
  char slot[4096];
  // The path itself is not used; the call only shows whether this game has a save-state slot at
  // all.
  if (!savestate_slot_path(0, slot, sizeof slot))
    return fail_with(reason, capacity, "save states are not available for this game");
  if (psx_rewind_is_open()) return fail_with(reason, capacity, "rewind is open");
  for (int port = 0; port < 2; ++port)
    if (sio_get_port_device(port) != 0) {
      char text[64];
      // Ports are counted from 0 in the code and from 1 in the message, so port 0 is reported as
      // "port 1".
      std::snprintf(text, sizeof text, "port %d needs a pad or the keyboard", port + 1);
      return fail_with(reason, capacity, text);
    }
  return true;
}

bool replay_host_identity(InputRouteDescription* meta, char* reason, std::size_t capacity) {
  // Held through the whole identity call. replay_host_product takes the same mutex for its share
  // of this data.
  std::lock_guard<std::mutex> lock(replay_identity_mutex());
  return replay_identity_identity(meta, psx_bios_hle_enabled() != 0, psx_bios_hle_boot_skip_enabled() != 0, reason,
                                  capacity);
}

// Takes the overlay hold first and then asks for the anchor, so the hold is in place before the
// request. False means neither a request nor a new hold is left behind.
bool replay_host_request_anchor() {
  const bool held_before = s_replay_overlay_pinned;
  if (!replay_overlay_pin()) return false;
  if (savestate_request_anchor()) return true;
  // Undo the hold only if this call took it. If it was already held on entry, it belongs to an
  // earlier step and must survive the failed request.
  if (!held_before && s_replay_overlay_pinned) {
    overlay_loader_tier_release(0);
    s_replay_overlay_pinned = false;
  }
  return false;
}

int replay_host_take_anchor(uint8_t** blob, std::size_t* size) { return savestate_take_anchor(blob, size); }

// Works like the anchor request: hold first, then the load, with the hold given back on failure
// only when it was new. True means the load was accepted, not finished;
// replay_host_take_load_result reports the outcome.
bool replay_host_load_anchor(const uint8_t* blob, std::size_t size) {
  const bool held_before = s_replay_overlay_pinned;
  if (!replay_overlay_pin()) return false;
  if (savestate_request_load_blob_quiet(blob, size)) return true;
  if (!held_before && s_replay_overlay_pinned) {
    overlay_loader_tier_release(0);
    s_replay_overlay_pinned = false;
  }
  return false;
}

// Returns 1 for a finished load, -1 for a failed one and 0 when there is no result yet, so a
// caller can poll it. A completion is reported without looking at the failure.
int replay_host_take_load_result() {
  if (savestate_take_load_completed()) return 1;
  if (savestate_take_load_failed()) return -1;
  return 0;
}

// Writes one "key=value" line per setting. The same text is later fed to
// replay_settings_apply_text to restore the settings, so its keys and that reader must agree. Text
// beyond the capacity is cut.
void replay_host_settings_capture(char* buffer, std::size_t capacity) {
  if (!buffer || capacity == 0) return;
  std::snprintf(buffer, capacity,
                "cd_speed=%d\ncd_instant_rate=%d\nturbo_loads=%d\nturbo_load_wall=%d\np1_connected=%d\n"
                "p1_config_capable=%d\nmods=%s\ncd_game_speed=%d\nauto_skip_fmv=%d\nidle_skip=%d\np1_analog=%d\n"
                "p2_connected=%d\np2_config_capable=%d\np2_analog=%d\ngame_entry_low_ram=kept\nlow_ram_stores=all\n",
                cdrom_get_speed(), cdrom_get_instant_rate(), g_turbo_loads_enabled ? 1 : 0,
                g_turbo_load_wall_multiplier, sio_get_pad_connected(0), sio_get_pad_config_capable(0),
                replay_mods_fingerprint().c_str(), cdrom_get_game_speed(), g_auto_skip_fmv ? 1 : 0,
                psx_idle_skip_is_enabled() ? 1 : 0, sio_get_pad_analog(0), sio_get_pad_connected(1),
                sio_get_pad_config_capable(1), sio_get_pad_analog(1));
}

void replay_host_settings_apply(const char* text, char* report, std::size_t capacity) {
  char saved[4097];
  // The current settings are captured before anything is changed, since
  // replay_host_settings_restore puts back exactly this text. Applying twice without a restore
  // between would save the first replay's settings as the ones to return to.
  replay_host_settings_capture(saved, sizeof saved);
  s_replay_saved_settings = saved;
  memory_set_low_ram_view_old(1);
  replay_settings_apply_text(text, report, capacity);
}

void replay_host_settings_restore() { replay_settings_apply_text(s_replay_saved_settings.c_str(), nullptr, 0); }

bool replay_host_thumb(uint32_t* pixels) {
  savestate_render_thumb(pixels);
  return true;
}

const char* replay_host_game_title() { return s_picker_game_name.c_str(); }

int replay_host_frame_rate() { return psx_video_timing_is_pal() ? 50 : 60; }

// Returns live memory when there is no separate low view, else a snapshot with the low view laid
// over it. The snapshot lives in a static buffer that the next call overwrites, so it must be used
// before then and does not follow later guest writes.
const uint8_t* replay_host_ram() {
  uint8_t* ram = memory_get_ram_ptr();
  const uint8_t* low = memory_low_ram_view();
  if (!ram || !low || low == ram) return ram;
  static std::vector<uint8_t> s_copy;
  s_copy.resize(memory_get_ram_bytes());
  std::memcpy(s_copy.data(), ram, s_copy.size());
  // Only offsets 0 to 15 come from the low view; everything from 16 on is the plain RAM copied
  // above.
  std::memcpy(s_copy.data(), low, 16);
  return s_copy.data();
}

uint64_t replay_host_cycle() { return psx_get_cycle_count(); }

// Computes all four digests even when some outputs are null. On false no output is written, so the
// caller must not read them.
bool replay_host_state_digest(uint32_t* core, uint32_t* av, uint32_t* aux, uint32_t* ext) {
  if (psx::env_first("PSX_REPLAY_NO_DIGESTS") == '1' || !s_replay_cpu) return false;
  const bool parts = psx::env_first("PSX_REPLAY_DIGEST_PARTS") == '1';
  using clock = std::chrono::steady_clock;
  const auto us = [](clock::time_point a, clock::time_point b) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(b - a).count());
  };
  // The clock is read between the digests so that each one's cost can be printed separately;
  // nothing else should be placed between these readings.
  const clock::time_point t0 = clock::now();
  NetplayDigestParts p{};
  netplay_core_digest_parts(s_replay_cpu, &p);
  const clock::time_point t1 = clock::now();
  const uint32_t a = netplay_av_digest();
  const clock::time_point t2 = clock::now();
  const uint32_t x = netplay_aux_digest();
  const clock::time_point t3 = clock::now();
  const uint32_t e = netplay_baseline_ext_digest();
  const clock::time_point t4 = clock::now();
  if (core) *core = p.core;
  if (av) *av = a;
  if (aux) *aux = x;
  if (ext) *ext = e;
  if (parts) {
    std::printf("replay_digest_parts: cpu=%08x clock_irq=%08x timers=%08x ram=%08x dirty=%08x pc=%08x\n", p.cpu,
                p.clk, p.timers, p.ram, p.dirty, s_replay_cpu->pc);
    std::printf("replay_digest_us: core=%lld av=%lld aux=%lld ext=%lld\n", us(t0, t1), us(t1, t2), us(t2, t3),
                us(t3, t4));
    std::fflush(stdout);
  }
  return true;
}

// Uses the save-state root, then the save-state folder, then the working folder, taking null and
// empty alike as absent. It names the folder without creating it.
std::string replay_host_export_dir() {
  std::string root = savestate_root_dir() ? savestate_root_dir() : "";
  if (root.empty()) root = savestate_dir() ? savestate_dir() : "";
  if (root.empty()) root = ".";
  const std::string dir = root + "/replays";
  // Keeps a fixed-size copy beside the returned string; a path too long for the buffer is cut
  // there but not in the return value.
  std::snprintf(s_replay_export_dir, sizeof s_replay_export_dir, "%s", dir.c_str());
  return dir;
}

std::string replay_host_disc_serial() {
  const std::string serial = replay_disc_serial();
  return serial.empty() ? "replay" : serial;
}

// True only before the first counted vertical blank, and not when the environment names a slot to
// load, since the run then does not start from power-on.
bool replay_host_at_power_on() { return s_replay_vblank == 0 && !psx::env_get("PSX_LOAD_SLOT"); }

// The result of the pin is ignored, so a hold that cannot be taken does not stop the start.
void replay_host_power_on_begin() { replay_overlay_pin(); }

// `images` must have room for two cards, each at its own fixed offset. A set mask bit marks a
// filled image: 3 for both cards, 2 for the second alone. An absent or unreadable card leaves its
// bit clear, and the call still returns true.
bool replay_host_cards_capture(uint8_t* images, uint32_t* mask) {
  uint32_t m = 0;
  for (int slot = 0; slot < 2; ++slot)
    if (memcard_is_present(slot) && memcard_export_raw(slot, images + slot * kReplayCardBytes) == 0) m |= 1u << slot;
  if (mask) *mask = m;
  return true;
}

bool replay_host_cards_install(const uint8_t* images, uint32_t mask) { return memcard_replay_begin(images, mask) == 0; }

void replay_host_cards_restore() { memcard_replay_end(); }

// Derives the replay name from the path of slot 0: "/s/state_ABC_slot0.bin" gives the folder "/s"
// and the base "replay_ABC".
bool replay_host_slot_base(char* folder, std::size_t folder_capacity, char* base, std::size_t base_capacity) {
  char slot[4096];
  if (!savestate_slot_path(0, slot, sizeof slot)) return false;
  const std::string path = slot;
  const std::size_t cut = path.find_last_of("/\\");
  const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::size_t mark = name.rfind("_slot");
  // The name must have the form state_<id>_slot. For "state_slot0" the mark is at 5, and the
  // length mark - 6 below would wrap around, so it is refused.
  if (mark == std::string::npos || name.compare(0, 6, "state_") != 0 || mark < 6) return false;
  const std::string stem = "replay_" + name.substr(6, mark - 6);
  // Both sizes are checked before either copy, so a failure leaves both buffers untouched. A
  // length equal to the capacity fails because the terminator needs a byte.
  if (!folder || !base || dir.size() >= folder_capacity || stem.size() >= base_capacity) return false;
  std::memcpy(folder, dir.c_str(), dir.size() + 1);
  std::memcpy(base, stem.c_str(), stem.size() + 1);
  return true;
}

void replay_host_product(char* buffer, std::size_t capacity) {
  if (!buffer || capacity == 0) return;
  std::string text;
  {
    // The functions ending in _locked expect this mutex to be held. The block ends the lock before
    // the renderer and seed lines, which do not use the identity data.
    std::lock_guard<std::mutex> lock(replay_identity_mutex());
    replay_product_hash_locked();
    const std::string& exe = replay_product_exe_sha256_locked();
    // A hash or checksum that could not be obtained leaves its line out, so a reader must cope
    // with missing keys.
    if (!exe.empty()) text += "exe_sha256=" + exe + "\n";
    char line[64];
    std::snprintf(line, sizeof line, "codegen=%08x\n", overlay_loader_codegen_hash());
    text += line;
    uint32_t crc = 0;
    if (replay_product_bios_crc_locked(&crc)) {
      std::snprintf(line, sizeof line, "bios_crc32=%08x\n", crc);
      text += line;
    }
  }
  const int backend = gr_backend();
  text += std::string("renderer=") + (backend == 2 ? "vulkan" : backend == 1 ? "opengl" : "software") + "\n";
  text += "platform=linux-x64\n";
  const char* seed = psx::env_get("PSX_REPLAY_TEST_INPUT_SEED");
  // The seed is noted only for a scripted recording; a variable merely left set during a normal
  // one is not written. Text that is not a number is recorded as 0.
  if (seed && *seed && g_replay_scripted_record) {
    char line[64];
    std::snprintf(line, sizeof line, "input_seed=%lu\n", std::strtoul(seed, nullptr, 10));
    text += line;
  }
  std::snprintf(buffer, capacity, "%s", text.c_str());
}

/*
 * Keeps a bounded history of machine snapshots and puts the machine back to a chosen one. The work
 * is passed along by flags: counting frames raises s_capture_due, accepting a selection raises
 * s_load_pending, and only the poll acts on them, once the resume address checks out. A snapshot
 * lives in two places joined by its tick, the machine state in s_ring and the thumbnail with its
 * HD texture blob in s_entries, so both are trimmed together. Settings are resolved on first use,
 * and psx_rewind_configure must have made the history before anything is captured or loaded.
 */
#include "state/psx_rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/hd_residency.h"
#include "base/env_switch.h"
#include "cdrom/cdrom.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/psx_cycles.h"
#include "core/psx_video_timing.h"
#include "core/traps.h"
#include "gpu/gpu.h"
#include "gpu/mdec.h"
#include "mods/runtime/mod_snapshot.h"
#include "net/game/psx_netplay.h"
#include "net/znet/rbe_snap_ring.h"
#include "state/boot_state.h"
#include "state/rewind_internal.h"
#include "state/savestate.h"
#include "state/state_frontend_link.h"

namespace rewind_state {

// Entries stay in ascending tick order with the oldest at index 0, and s_sel indexes them. do_load
// keeps this true by deleting later ticks before it winds s_frame back.
RewindEntry* s_entries = nullptr;
int s_count = 0;
int s_sel = 0;
bool s_open = false;
float s_slide = 0.0f;
bool s_panel_dirty = true;

}  // namespace rewind_state

using namespace rewind_state;

int g_psx_rewind_configured = 0;

namespace {

constexpr uint64_t kHdLimit = 33554432;  // 32 MiB of HD residency blobs at most
constexpr uint32_t kAnimMs = 180;
constexpr uint32_t kRepeatFirstMs = 280;
constexpr uint32_t kRepeatNextMs = 70;

// Settings.
int s_enabled = -1;
int s_enabled_pref = -1, s_interval_pref = -1, s_depth_pref = -1;
uint32_t s_interval = 15;
uint32_t s_fmv_interval = 4;
uint32_t s_depth = 50;

// History.
RbeSnapRing* s_ring = nullptr;
int s_capacity = 0;  // entries allocated (the depth when the history was made)
// Sum of hd_size over the entries; free_hd and do_capture keep it in step.
uint64_t s_hd_bytes = 0;
uint32_t s_frame = 0;
// Wider than s_frame, so -1 can mean no capture yet without clashing with a real frame number.
int64_t s_last_capture_frame = -1;
// Stays set when an attempt fails, so an unsafe moment delays the capture instead of losing it.
int s_capture_due = 0;
uint32_t s_bios = 0, s_entry = 0;
int s_title_blocked = 0;

// Navigation and animation.
int s_anim_dir = 0;
uint32_t s_anim_t0 = 0;
int s_load_pending = 0;
// The choice is kept as a tick because indexes shift whenever an entry is dropped.
uint32_t s_load_tick = 0;
int s_left_was = 0, s_right_was = 0, s_acc_was = 0, s_can_was = 0;
int s_rep_dir = 0;
uint32_t s_rep_next = 0;

// best_d is -1 until the first choice is measured. An interval of 10 is 2 away from both 8 and 12
// and gives 8, and 60 gives 15.
int snap_to(long long v, const int* choices, int n) {
  int best = choices[0];
  long long best_d = -1;
  for (int i = 0; i < n; ++i) {
    const long long d = v > choices[i] ? v - choices[i] : choices[i] - v;
    if (best_d < 0 || d < best_d) {  // the smaller wins a tie (choices ascend)
      best = choices[i];
      best_d = d;
    }
  }
  return best;
}

int snap_interval(long long v) {
  static const int kChoices[] = {1, 4, 8, 12, 15};
  return snap_to(v, kChoices, 5);
}
int snap_depth(long long v) {
  static const int kChoices[] = {50, 100, 150, 200};
  return snap_to(v, kChoices, 4);
}

const char* env_nonempty(const char* name) {
  const char* v = psx::env_get(name);
  return (v && *v) ? v : nullptr;
}

long long env_decimal(const char* text) { return std::strtoll(text, nullptr, 10); }

// The environment beats the preference, and a variable that is set but empty counts as unset. Just
// the first character matters: a leading 0 turns rewind off, other text turns it on.
void resolve_enabled() {
  if (const char* v = env_nonempty("PSX_REWIND"))
    s_enabled = v[0] == '0' ? 0 : 1;
  else
    s_enabled = s_enabled_pref > 0 ? 1 : 0;
}

// Negative or large values go to the slow end: -5 becomes 60, which snaps to 15. Text without a
// leading number parses as 0, becomes 1 and makes every counted frame due.
void resolve_interval() {
  long long v = s_interval_pref >= 0 ? s_interval_pref : 15;
  if (const char* e = env_nonempty("PSX_REWIND_INTERVAL")) {
    v = env_decimal(e);
    if (v == 0) v = 1;
    if (v > 60 || v < 0) v = 60;
  }
  s_interval = static_cast<uint32_t>(snap_interval(v));
}

// Unlike the normal interval this one has no preference and is not snapped, so each value from 1
// to 16 is used as given.
void resolve_fmv_interval() {
  long long v = 4;
  if (const char* e = env_nonempty("PSX_REWIND_FMV_INTERVAL")) {
    v = env_decimal(e);
    if (v == 0) v = 1;
    if (v > 16 || v < 0) v = 16;
  }
  s_fmv_interval = static_cast<uint32_t>(v);
}

// A negative or too large value means the most, 200. Small ones are raised to 4 and then snap to
// 50; 130 is nearer to 150 than to 100 and gives 150.
void resolve_depth() {
  long long v = s_depth_pref >= 0 ? s_depth_pref : 50;
  if (const char* e = env_nonempty("PSX_REWIND_DEPTH")) {
    v = env_decimal(e);
    if (v < 0 || v > 200) v = 200;
    if (v < 4) v = 4;
  }
  s_depth = static_cast<uint32_t>(snap_depth(v));
}

void resolve() {
  // s_enabled stands for all four settings: -1 means none is resolved yet. The setters rely on
  // this and resolve their own value again only after the first resolve.
  if (s_enabled >= 0) return;
  resolve_enabled();
  resolve_interval();
  resolve_fmv_interval();
  resolve_depth();
}

bool active() { return s_enabled == 1 && g_psx_rewind_configured && s_ring; }

void free_hd(RewindEntry& e) {
  std::free(e.hd);
  // The subtraction stops at zero; a wrapped total would look huge and make do_capture drop all
  // but one entry.
  s_hd_bytes -= e.hd_size <= s_hd_bytes ? e.hd_size : s_hd_bytes;
  e.hd = nullptr;
  e.hd_size = 0;
}

void free_history() {
  for (int i = 0; i < s_count; ++i) free_hd(s_entries[i]);
  s_count = 0;
  s_sel = 0;
  s_hd_bytes = 0;
}

// Removes entry i (its ring snapshot and blob), keeping the others in order.
void drop_entry(int i) {
  // The ring is told first, while the entry still holds its tick.
  rbe_snap_ring_drop_tick(s_ring, s_entries[i].tick);
  free_hd(s_entries[i]);
  std::memmove(&s_entries[i], &s_entries[i + 1], sizeof(RewindEntry) * static_cast<std::size_t>(s_count - i - 1));
  --s_count;
  // After the shift the last slot can still repeat its neighbour's blob pointer; zeroing it leaves
  // each blob one owner.
  std::memset(&s_entries[s_count], 0, sizeof(RewindEntry));
}

void drop_oldest() {
  drop_entry(0);
  // Everything moved down one place, so the selection follows its entry; a selected oldest entry
  // gives way to the next one.
  if (s_sel > 0) --s_sel;
}

void start_anim(int dir) {
  s_anim_dir = dir;
  // Zero means not started: the first psx_rewind_present_tick stores its own time, so a late first
  // frame does not cut the slide short.
  s_anim_t0 = 0;
}

void close_panel() {
  if (!s_open) return;
  s_open = false;
  start_anim(-1);
  s_panel_dirty = true;
}

void render_thumb(uint32_t* pixels) {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  // A disabled display gives zero pixels, alpha included, while sampled pixels are forced opaque.
  if (info.disabled) {
    std::memset(pixels, 0, sizeof(uint32_t) * kRewindThumbW * kRewindThumbH);
    return;
  }
  // Each thumbnail pixel takes one source pixel by integer scaling, so the column halfway across
  // reads column w / 2.
  const int w = info.width > 0 ? info.width : 320;
  const int h = info.height > 0 ? info.height : 240;
  for (int r = 0; r < kRewindThumbH; ++r)
    for (int c = 0; c < kRewindThumbW; ++c)
      pixels[r * kRewindThumbW + c] =
          gpu_display_pixel_argb(&info, c * w / kRewindThumbW, r * h / kRewindThumbH) | 0xFF000000u;
}

// The address is returned even when it is unsafe, so callers must go by *safe.
uint32_t resolve_pc(CPUState* cpu, uint32_t hint, bool* safe) {
  const uint32_t pc = savestate_resolve_resume_pc(cpu, hint);
  *safe = pc != 0 && savestate_resume_pc_ok(pc) && psx_irq_resume_context_snapshot_safe_at(pc);
  return pc;
}

void do_capture(CPUState* cpu, uint32_t hint) {
  bool safe = false;
  const uint32_t pc = resolve_pc(cpu, hint, &safe);
  if (!safe) return;  // still due; the next poll tries again
  // The resolved address goes into a copy; the running CPU keeps its own pc.
  CPUState copy = *cpu;
  copy.pc = pc;
  const uint32_t tick = s_frame;
  if (!psx_capture_ring_save(s_ring, tick, &copy, s_bios, s_entry)) return;
  uint8_t* hd = nullptr;
  std::size_t hd_size = 0;
  // The HD blob is optional: without it the snapshot is still kept, and a later load skips that
  // step.
  if (!gpu_hd_textures_residency_save(&hd, &hd_size) || !hd || !hd_size) {
    std::free(hd);
    hd = nullptr;
    hd_size = 0;
  }
  // A tick already present is overwritten in place, so it names at most one entry. Otherwise the
  // new entry goes last, after the oldest has made room at full capacity.
  int at = -1;
  for (int i = 0; i < s_count; ++i)
    if (s_entries[i].tick == tick) at = i;
  if (at < 0) {
    if (s_count >= s_capacity) drop_oldest();
    at = s_count++;
    s_entries[at].tick = tick;
    s_entries[at].hd = nullptr;
    s_entries[at].hd_size = 0;
    s_sel = at;
  }
  // This reference holds only up to the trimming loop below, whose drops shift the array under it.
  RewindEntry& e = s_entries[at];
  render_thumb(e.thumb);
  free_hd(e);
  e.hd = hd;
  e.hd_size = hd_size;
  s_hd_bytes += hd_size;
  while (s_hd_bytes > kHdLimit && s_count > 1) drop_oldest();
  s_panel_dirty = true;
  s_capture_due = 0;
  s_last_capture_frame = tick;
}

void do_load(CPUState* cpu, uint32_t hint) {
  bool safe = false;
  resolve_pc(cpu, hint, &safe);
  // The request stays pending here and is tried again at the next poll. Past this point it is used
  // up, whatever the outcome.
  if (!safe) return;
  s_load_pending = 0;
  close_panel();
  if (!psx_hle_scheduler_enabled()) {
    std::printf("kestralon: rewind load needs HLE scheduler\n");
    std::fflush(stdout);
    return;
  }
  const uint32_t tick = s_load_tick;
  uint64_t size = 0;
  const uint8_t* blob = rbe_snap_ring_peek(s_ring, tick, &size);
  if (!blob) return;
  uint8_t* rollback = nullptr;
  std::size_t rollback_len = 0;
  // Without a way back, a refused load could leave the machine half
  // replaced: no rollback, no load.
  if (!boot_state_save_buffer_raw(cpu, s_bios, s_entry, &rollback, &rollback_len)) return;
  uint8_t* hd_now = nullptr;
  std::size_t hd_now_size = 0;
  if (!gpu_hd_textures_residency_save(&hd_now, &hd_now_size)) {
    std::free(hd_now);
    hd_now = nullptr;
    hd_now_size = 0;
  }
  const int ok = boot_state_load_buffer_checked(blob, static_cast<std::size_t>(size), s_bios, s_entry, cpu,
                                                savestate_resume_pc_ok);
  if (!ok) {
    // The refused load may have changed part of the state, so the machine and its HD residency go
    // back to what was saved above.
    boot_state_load_buffer_quiet(rollback, rollback_len, s_bios, s_entry, cpu);
    if (hd_now && hd_now_size) gpu_hd_textures_residency_load(hd_now, hd_now_size);
    std::free(rollback);
    std::free(hd_now);
    return;
  }
  // Released here because the resume at the end does not come back to clean up.
  std::free(rollback);
  std::free(hd_now);
  // Snapshots after the loaded tick belong to a future that is now abandoned. With ticks 15, 30
  // and 45, loading 30 removes 45, and the counter restarts at 30, so a new 45 cannot meet the old
  // one.
  rbe_snap_ring_drop_after(s_ring, tick);
  // Going backwards means a removal shifts only entries that were already examined.
  for (int i = s_count - 1; i >= 0; --i)
    if (s_entries[i].tick > tick) {
      free_hd(s_entries[i]);
      std::memmove(&s_entries[i], &s_entries[i + 1], sizeof(RewindEntry) * static_cast<std::size_t>(s_count - i - 1));
      --s_count;
      std::memset(&s_entries[s_count], 0, sizeof(RewindEntry));
    }
  if (s_sel > s_count - 1) s_sel = s_count > 0 ? s_count - 1 : 0;
  s_frame = tick;
  s_last_capture_frame = tick;
  s_capture_due = 0;
  psx_cycles_resync_after_restore();
  interrupts_resync_after_restore();
  cdrom_accelerate_after_savestate();
  g_state_frontend_link->psx_frontend_on_savestate_loaded();
  for (int i = 0; i < s_count; ++i)
    if (s_entries[i].tick == tick && s_entries[i].hd && s_entries[i].hd_size)
      gpu_hd_textures_residency_load(s_entries[i].hd, s_entries[i].hd_size);
  g_state_frontend_link->host_osd_push("Rewind loaded", 1200);
  s_panel_dirty = true;
  // This must stay last, since control leaves for the guest and later statements would not run.
  psx_scheduler_resume_at(cpu->pc);
}

void move_selection(int delta) {
  if (s_count == 0) return;
  // The selection stops at both ends instead of wrapping round.
  int next = s_sel + delta;
  if (next < 0) next = 0;
  if (next > s_count - 1) next = s_count - 1;
  if (next != s_sel) {
    s_sel = next;
    s_panel_dirty = true;
  }
}

}  // namespace

void psx_rewind_set_enabled(int enabled) {
  s_enabled_pref = enabled ? 1 : 0;
  if (s_enabled >= 0) resolve_enabled();
}

void psx_rewind_set_interval(int frames) {
  s_interval_pref = snap_interval(frames);
  if (s_enabled >= 0) resolve_interval();
}

void psx_rewind_set_depth(int count) {
  // The history keeps the size it was made with; a new depth counts from
  // the next configuration.
  s_depth_pref = snap_depth(count);
  if (s_enabled >= 0) resolve_depth();
}

void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc) {
  resolve();
  s_bios = bios_checksum;
  s_entry = entry_pc;
  if (s_enabled != 1) return;
  // An earlier history is freed first, so the new buffers match the depth now in force.
  psx_rewind_shutdown();
  s_ring = rbe_snap_ring_create(s_depth);
  s_entries = static_cast<RewindEntry*>(std::calloc(s_depth, sizeof(RewindEntry)));
  // One half is useless without the other, so either failure frees both and turns rewind off.
  if (!s_ring || !s_entries) {
    rbe_snap_ring_destroy(s_ring);
    s_ring = nullptr;
    std::free(s_entries);
    s_entries = nullptr;
    s_enabled = 0;
    std::printf("kestralon: rewind alloc failed \xE2\x80\x94 disabled\n");
    std::fflush(stdout);
    return;
  }
  s_capacity = static_cast<int>(s_depth);
  s_frame = 0;
  s_last_capture_frame = -1;
  s_count = 0;
  s_sel = 0;
  s_hd_bytes = 0;
  g_psx_rewind_configured = 1;
  s_panel_dirty = true;
  // The printed span is interval times depth at 60 frames a second: 15 * 50 / 60 gives 12.5 s.
  std::printf("kestralon: rewind on (interval=%u fmv=%u depth=%u ~%.1fs) \xE2\x80\x94 F8 / View / L3\n", s_interval,
              s_fmv_interval, s_depth, static_cast<double>(s_interval) * s_depth / 60.0);
  std::fflush(stdout);
}

void psx_rewind_shutdown() {
  if (s_entries) free_history();
  rbe_snap_ring_destroy(s_ring);
  s_ring = nullptr;
  std::free(s_entries);
  s_entries = nullptr;
  s_capacity = 0;
  s_count = 0;
  s_sel = 0;
  s_hd_bytes = 0;
  g_psx_rewind_configured = 0;
  s_open = false;
  s_slide = 0.0f;
  s_anim_dir = 0;
  s_anim_t0 = 0;
  s_load_pending = 0;
  s_capture_due = 0;
  s_panel_dirty = true;
}

int psx_rewind_discard_history() {
  if (!g_psx_rewind_configured) return 0;
  const int old = s_count;
  // Ring and entries are emptied together, and a pending load goes too since its tick is gone.
  // s_frame runs on, and the -1 makes the next counted frame due.
  rbe_snap_ring_clear(s_ring);
  free_history();
  s_load_pending = 0;
  s_last_capture_frame = -1;
  s_panel_dirty = true;
  return old;
}

int psx_rewind_enabled() {
  resolve();
  return active() ? 1 : 0;
}
int psx_rewind_is_open() { return s_open ? 1 : 0; }
int psx_rewind_snap_count() { return s_count; }
uint32_t psx_rewind_hd_residency_bytes() { return static_cast<uint32_t>(s_hd_bytes); }
int psx_rewind_title_blocked() { return s_title_blocked; }

void psx_rewind_set_title_blocked(int blocked) {
  s_title_blocked = blocked ? 1 : 0;
  if (s_title_blocked) {
    s_capture_due = 0;
    close_panel();
  }
}

void psx_rewind_note_frame() {
  resolve();
  // The counter stands still in these states, so time spent in the panel does not count towards
  // the next capture.
  if (!active() || s_open || psx_netplay_active() || s_title_blocked) return;
  ++s_frame;
  const bool movie = gpu_display_is_depth24() || mdec_recently_active(8);
  // The movie interval applies only when it is shorter. After a capture at frame 30, intervals of
  // 15 and 4 make frame 45 due normally and frame 34 during a movie.
  const uint32_t interval = movie && s_fmv_interval < s_interval ? s_fmv_interval : s_interval;
  if (s_last_capture_frame < 0 || static_cast<int64_t>(s_frame) - s_last_capture_frame >= interval) s_capture_due = 1;
}

int psx_rewind_poll_wanted() {
  // A quick filter that leaves out some of the poll's own checks, such as netplay, so 1 does not
  // promise that work gets done.
  return g_psx_rewind_configured && s_ring && (s_load_pending || (s_capture_due && !s_open && !s_title_blocked)) ? 1 : 0;
}

void psx_rewind_poll(CPUState* cpu, uint32_t resume_pc_hint) {
  resolve();
  if (!active() || !cpu || !psx_mod_snapshot_ready()) return;
  // A chosen load goes first, and no capture is taken in the same poll.
  if (s_load_pending) {
    do_load(cpu, resume_pc_hint);
    return;
  }
  if (s_capture_due && !s_open && !psx_netplay_active() && !s_title_blocked) do_capture(cpu, resume_pc_hint);
}

int psx_rewind_toggle() {
  resolve();
  if (s_enabled != 1 || !g_psx_rewind_configured || !s_ring) {
    // A refusal stays long enough to read a line: 4 s.
    g_state_frontend_link->host_osd_push("Rewind is off \xE2\x80\x94 enable it in Settings", 4000);
    return 0;
  }
  if (psx_netplay_active()) {
    g_state_frontend_link->host_osd_push("Rewind off during netplay", 4000);
    return 0;
  }
  if (s_open) {
    close_panel();
    return 1;
  }
  if (s_title_blocked) {
    g_state_frontend_link->host_osd_push("Rewind is off in this mode", 4000);
    return 0;
  }
  s_open = true;
  start_anim(1);
  // Buttons count as already held, so the press that opened the panel does nothing until it is
  // released and pressed again.
  s_left_was = s_right_was = s_acc_was = s_can_was = 1;
  s_rep_dir = 0;
  s_sel = s_count > 0 ? s_count - 1 : 0;
  s_panel_dirty = true;
  g_state_frontend_link->host_osd_push(s_count > 0 ? "Rewind" : "Rewind (no snaps yet)", 1200);
  return 1;
}

void psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms) {
  if (!s_open) return;
  left = left ? 1 : 0;
  right = right ? 1 : 0;
  accept = accept ? 1 : 0;
  cancel = cancel ? 1 : 0;
  const bool new_accept = accept && !s_acc_was;
  const bool new_cancel = cancel && !s_can_was;
  // Accept and cancel pressed in the same call mean cancel. Accept on an empty history leaves the
  // panel open, unlike psx_rewind_accept.
  if (new_accept) {
    s_left_was = left;
    s_right_was = right;
    s_acc_was = accept;
    s_can_was = cancel;
    if (new_cancel) {
      close_panel();
    } else if (s_count > 0) {
      s_load_tick = s_entries[s_sel].tick;
      s_load_pending = 1;
      close_panel();
    }
    return;
  }
  if (new_cancel) {
    s_left_was = left;
    s_right_was = right;
    s_acc_was = accept;
    s_can_was = cancel;
    close_panel();
    return;
  }
  const bool new_left = left && !s_left_was;
  const bool new_right = right && !s_right_was;
  s_left_was = left;
  s_right_was = right;
  s_acc_was = accept;
  s_can_was = cancel;
  if (new_left || new_right) {
    const int dir = new_left ? -1 : 1;
    move_selection(dir);
    s_rep_dir = dir;
    s_rep_next = now_ms + kRepeatFirstMs;
    return;
  }
  if (!left && !right) {
    s_rep_dir = 0;
    return;
  }
  const int held = left ? -1 : 1;  // left wins over right
  // The signed difference keeps working when the millisecond clock wraps. A press at 1000 moves at
  // once, then at 1280 and 1350 if polled then; a late call still makes a single step.
  if (s_rep_dir != 0 && held == s_rep_dir && static_cast<int32_t>(now_ms - s_rep_next) >= 0) {
    move_selection(s_rep_dir);
    s_rep_next = now_ms + kRepeatNextMs;
  }
}

void psx_rewind_accept() {
  if (!s_open) return;
  if (s_count > 0) {
    s_load_tick = s_entries[s_sel].tick;
    s_load_pending = 1;
  }
  close_panel();
}

void psx_rewind_cancel() { close_panel(); }

void psx_rewind_move(int delta) { move_selection(delta); }

void psx_rewind_present_tick(uint32_t now_ms) {
  if (s_anim_dir == 0) return;
  if (s_anim_t0 == 0) s_anim_t0 = now_ms ? now_ms : 1;
  const float t = static_cast<float>(now_ms - s_anim_t0) / static_cast<float>(kAnimMs);
  const float u = t < 0 ? 0.0f : (t > 1 ? 1.0f : t);
  // Fast at first, then slowing: 90 ms into the 180 gives u = 0.5 and eased = 0.75, so an opening
  // panel is at 0.75 and a closing one at 0.25.
  const float eased = 1.0f - (1.0f - u) * (1.0f - u);
  if (s_anim_dir > 0) {
    s_slide = eased;
    if (s_slide >= 0.999f || t > 1.0f) {
      s_slide = 1.0f;
      s_anim_dir = 0;
    }
  } else {
    s_slide = 1.0f - eased;
    if (s_slide <= 0.001f || t > 1.0f) {
      s_slide = 0.0f;
      s_anim_dir = 0;
    }
  }
}

float psx_rewind_slide() { return s_slide; }

int psx_rewind_needs_present(float* slide) {
  if (slide) *slide = s_slide;
  // The direction test covers the start of a slide, when s_slide can still be near zero, and keeps
  // frames coming until the animation ends.
  return (s_slide > 0.01f || s_open || s_anim_dir != 0) ? 1 : 0;
}

uint32_t psx_rewind_interval() {
  resolve();
  return s_interval;
}
uint32_t psx_rewind_fmv_interval() {
  resolve();
  return s_fmv_interval;
}
uint32_t psx_rewind_depth() {
  resolve();
  return s_depth;
}
uint32_t psx_rewind_frame() { return s_frame; }

int psx_rewind_tick_at(int index, uint32_t* tick) {
  if (index < 0 || index >= s_count) return 0;
  if (tick) *tick = s_entries[index].tick;
  return 1;
}

int psx_rewind_selected() { return s_sel; }

void psx_rewind_reset_settings_for_tests() {
  // Setting s_enabled to -1 is enough to make resolve() compute all four values again.
  s_enabled = -1;
  s_enabled_pref = s_interval_pref = s_depth_pref = -1;
}

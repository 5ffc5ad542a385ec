// The lid as a timer: opening it stops all disc activity and reports the open
// shell to the guest with an error interrupt, and it closes again two seconds
// later with the new image mounted. Disc selection from the roster, disc
// replacement, the forced reinsert, the tray events of input routes, the
// temporary mount of a savestate restore and the roster itself.
#include <cstdio>
#include <cstring>

#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_links.h"
#include "cdrom/cdrom_session.h"
#include "core/psx_links.h"
#include "disc/iso_reader_c.h"

namespace psx_cdrom {

// The field due has two meanings. While the lid is open it is the cycle at which it closes, or
// kLidStaysOpen; while it is closed it is the end of the spin-up under a lid model, or 0 for no
// timer.
CdromLidState s_lid = {};
int32_t s_lid_irq_pending = 0;
void* iso_handle = nullptr;
// A separate flag is needed because the previous handle may be null when the drive was empty
// before the restore.
int32_t restore_mount_open = 0;
void* restore_mount_previous = nullptr;
char s_disc_roster[kRosterMax][kRosterPathMax] = {};
int32_t s_disc_roster_count = 0;
int32_t s_disc_selected = 0;
int32_t s_disc_scope_tokens[kRosterMax] = {};
int32_t s_disc_scope_token_count = 0;

namespace {

bool any_lid_model() { return s_cd_242_lid_model || s_cd_27_lid_model || s_cd_262_lid_status; }

// The 2.4.2 and 2.6.2 models keep the motor bit: a status of 0x02 gives 0x16, and one without the
// motor gives 0x14. Applying it twice gives the same value, which matters because the tray path
// computes it once itself and again when the interrupt is presented.
uint8_t lid_open_status() {
  if (s_cd_242_lid_model || s_cd_262_lid_status) return static_cast<uint8_t>((stat_reg & kStatMotor) | 0x14);
  return s_cd_27_lid_model ? 0x10 : 0x11;
}

// The stream, CD audio and XA stop as when the lid opens.
void stop_disc_activity() {
  stop_read_stream();
  if (s_source_clock) {
    source_cdda_stop();
    s_source_seek_paused = 1;
  }
  // Drops the playing bit (0x80) and leaves the rest of the status to the caller.
  stat_reg &= 0x7F;
  cdda_playing = 0;
  cdda_track = 0;
  cdda_delay = 0;
  cdda_data_end_pending = 0;
  xa_decoder_reset();
  spu_cd_audio_reset();
}

// Opens the lid on the two-second timer; process_lid_state closes it again. The disc activity
// stops before the status is overwritten, and the pending flag is set before the presentation,
// which does nothing without it.
void lid_open_sequence() {
  stop_disc_activity();
  stat_reg = 0x11;
  drop_held_dataready();
  s_lid.due = now() + kLidOpenCycles;
  s_lid.open = 1;
  s_lid.shell_latched = 1;
  s_lid_irq_pending = 1;
  present_lid_open_irq_if_ready();
  trace_cdrom('O', 0, static_cast<uint32_t>(kLidOpenCycles), 0);
}

// Only sizes and positions are reset; the old bytes stay but no longer count as data. The top bit
// of the request register is cleared as well, so the guest has to ask for the buffer again.
void clear_sector_buffers() {
  request_reg &= 0x7F;
  s_data_fifo.size = 0;
  s_data_fifo.pos = 0;
  for (CdromSectorSlot& slot : s_sector_ring) slot.size = slot.loaded = 0;
  s_ring_read = s_ring_write = 0;
  s_source_sector_unloaded = 0;
}

// Reads iso_handle without a null test, so an image must be mounted.
void trace_mounted(uint32_t kept) {
  trace_cdrom('W', kept, iso_sector_count(iso_handle), static_cast<uint32_t>(iso_track_count(iso_handle)));
}

}  // namespace

void present_lid_open_irq_if_ready() {
  // An interrupt the guest has not acknowledged yet holds this one back. The pending flag stays
  // set, and process_lid_state tries again on its next call.
  if (!s_lid_irq_pending || irq_flag != 0) return;
  if (s_cd_210_lid_model && s_source_clock && now() < s_source_ready_due) return;
  const uint8_t st = lid_open_status();
  stat_reg = st;
  clear_response();
  // The response has two bytes, the status and then 0x08, and goes out as interrupt type 5, the
  // error interrupt.
  push_response(s_cd_210_lid_model ? s_source_lid_response : st);
  push_response(0x08);
  set_irq(5);
  fire_cdrom_irq();
  s_lid_irq_pending = 0;
  s_source_lid_notice_pending = 0;
  s_source_lid_response = 0;
  // Changed only after the response was built, so the guest reads the 0x14 or 0x16 status in the
  // response and 0x10 from then on.
  if (s_cd_242_lid_model) stat_reg = 0x10;
}

// Advances the lid by at most one timer stage a call: a spin-up that has ended, or an open lid
// whose time is up. Under a lid model, closing starts the spin-up, which a later call ends.
void process_lid_state() {
  const uint64_t t = now();
  if (any_lid_model() && !s_lid.open && s_lid.due != 0 && t >= s_lid.due) {
    // The spin-up stage after the lid closed ends.
    stat_reg |= kStatMotor;
    clear_sector_buffers();
    last_sector_lba = -1;
    // Another disc may lie under the head now.
    source_head_reset();
    s_lid.due = 0;
  }
  if (s_lid_irq_pending) {
    present_lid_open_irq_if_ready();
    // The lid does not close while the open report still waits behind another interrupt, so the
    // guest gets the report first.
    if (irq_flag != 0 && s_lid_irq_pending) return;
  }
  if (s_lid.open && s_lid.due != kLidStaysOpen && t >= s_lid.due) {
    s_lid.open = 0;
    s_lid.due = 0;
    if (s_cd_242_lid_model || s_cd_27_lid_model || s_cd_262_lid_status) {
      // Closing under a lid model leaves the motor off: 0x16 becomes 0x10, and the motor bit
      // returns when the spin-up ends, 33868800 cycles later.
      stat_reg = static_cast<uint8_t>((stat_reg & 0x18) | 0x10);
      s_lid.due = t + kLidSpinUpCycles;
    } else {
      // The error bit goes and the shell bit stays: 0x11 becomes 0x12 with an image mounted and
      // 0x10 without one.
      stat_reg = static_cast<uint8_t>((stat_reg & 0x1E) | (iso_handle ? 0x12 : 0x10));
    }
    trace_cdrom('w', 0, iso_handle ? 1 : 0, 0);
  }
}

}  // namespace psx_cdrom

using namespace psx_cdrom;

int cdrom_has_disc() { return has_disc() ? 1 : 0; }

// Unlike cdrom_has_disc, this answers for the mounted image even while the lid is open.
uint32_t cdrom_mounted_sector_count() { return iso_handle ? iso_sector_count(iso_handle) : 0; }

int cdrom_mounted_track_count() { return iso_handle ? iso_track_count(iso_handle) : 0; }

// Changes to roster entry n, counted from 1. The lid opens first, so the stream has stopped before
// its image is closed. The old image is gone by the time the new one is opened, so a failed open
// leaves the drive empty with the lid still on its timer.
int cdrom_disc_select(int n) {
  if (n < 1 || n > s_disc_roster_count || s_disc_roster[n - 1][0] == '\0') return 0;
  lid_open_sequence();
  if (iso_handle) iso_close(iso_handle);
  iso_handle = iso_open(s_disc_roster[n - 1]);
  if (!iso_handle) {
    // The lid closes later on an empty drive.
    s_disc_selected = 0;
    return 0;
  }
  clear_sector_buffers();
  ++s_stream_generation;
  last_sector_lba = -1;
  last_sector_size = 0;
  s_setloc_lba = -1;
  warm_route_disarm();
  s_disc_selected = n;
  // A single-disc roster uses scope 0 and a larger one the disc number, unless a positive token
  // overrides it. With two discs and tokens 5 and 0, disc 1 gets scope 5 and disc 2 gets scope 2.
  int32_t scope = s_disc_roster_count >= 2 ? n : 0;
  if (n <= s_disc_scope_token_count && s_disc_scope_tokens[n - 1] > 0) scope = s_disc_scope_tokens[n - 1];
  g_cdrom_links.state->savestate_set_disc_scope(scope);
  trace_cdrom('M', static_cast<uint32_t>(n), 1, 0);
  return 1;
}

void debug_force_cd_reinsert() { lid_open_sequence(); }

int cdrom_replace_disc(const char* path) {
  if (!path || !*path || psx_link_netplay_active()) return 0;
  // The new image is opened before anything is touched, so a bad path leaves the current disc
  // running. The old image is closed only after the handle has been swapped.
  void* next = iso_open(path);
  if (!next) return 0;
  stop_disc_activity();
  clear_sector_buffers();
  drop_held_dataready();
  void* old = iso_handle;
  iso_handle = next;
  lid_open_sequence();
  if (old) iso_close(old);
  trace_mounted(0);
  return 1;
}

// ---- Input-route tray events ----

void cdrom_route_observe(CdromRouteObservation* out) {
  if (!out) return;
  out->lid_open = s_lid.open ? 1 : 0;
  out->disc_present = has_disc() ? 1 : 0;
  out->sector_count = iso_handle ? iso_sector_count(iso_handle) : 0;
  out->track_count = iso_handle ? iso_track_count(iso_handle) : 0;
}

void* cdrom_route_media_handle() { return iso_handle; }

int cdrom_route_tray_open() {
  if (psx_link_netplay_active() || s_lid.open) return 0;
  // Under this model only the notice and the lid state are set here. Disc activity and status stay
  // as they are, and no interrupt is queued.
  if (s_cd_210_lid_model) {
    s_source_lid_notice_pending = 1;
    s_lid.open = 1;
    s_lid.shell_latched = 1;
    s_lid.due = kLidStaysOpen;
    trace_cdrom('O', 0, 0, 0);
    return 1;
  }
  if (any_lid_model()) {
    source_head_update();
    source_drive_head_due = kHeadStill;
  }
  stop_disc_activity();
  drop_held_dataready();
  s_lid.open = 1;
  s_lid.shell_latched = 1;
  // This value keeps process_lid_state from closing the lid, so it stays open until
  // cdrom_route_tray_close.
  s_lid.due = kLidStaysOpen;
  stat_reg = lid_open_status();
  // A second response still due for a command is dropped under these two models.
  if (s_cd_242_lid_model || s_cd_27_lid_model) pending.active = 0;
  if (!s_cd_27_lid_model) {
    s_lid_irq_pending = 1;
    present_lid_open_irq_if_ready();
  }
  trace_cdrom('O', 0, 0, 0);
  return 1;
}

int cdrom_route_disc_select(const char* path) {
  if (psx_link_netplay_active() || !path || !*path || !s_lid.open) return 0;
  void* next = iso_open(path);
  if (!next) return 0;
  void* old = iso_handle;
  iso_handle = next;
  if (old) iso_close(old);
  trace_mounted(0);
  return 1;
}

int cdrom_route_tray_close() {
  // Needs a mounted image, so an empty drive cannot be closed by a route.
  if (psx_link_netplay_active() || !s_lid.open || !iso_handle) return 0;
  s_lid.open = 0;
  s_source_lid_notice_pending = 0;
  s_lid.due = 0;
  if (s_cd_262_lid_status || s_cd_242_lid_model || s_cd_27_lid_model) {
    stat_reg = static_cast<uint8_t>((stat_reg & 0x18) | 0x10);
    s_lid.due = now() + kLidSpinUpCycles;
  } else {
    stat_reg = static_cast<uint8_t>((stat_reg & 0x1E) | 0x12);
  }
  trace_cdrom('C', 0, iso_sector_count(iso_handle), 0);
  return 1;
}

int cdrom_route_apply_event(uint8_t type, const char* path, char* error, uint32_t error_size) {
  const char* failure = nullptr;
  int result = 0;
  switch (type) {
    case 2:
      result = cdrom_route_tray_open();
      if (!result) failure = "tray open failed";
      break;
    case 3:
      result = cdrom_route_tray_close();
      if (!result) failure = "tray close failed";
      break;
    case 4:
      if (!path || !*path) {
        failure = "unsupported route event";
        break;
      }
      result = cdrom_route_disc_select(path);
      if (!result) failure = "disc select failed";
      break;
    default: failure = "unsupported route event"; break;
  }
  // The error buffer is written only on failure, and a text too long for it is cut.
  if (failure && error && error_size > 0) std::snprintf(error, error_size, "%s", failure);
  return failure ? 0 : result;
}

// ---- Savestate restore of another disc ----

int cdrom_restore_mount_begin(const char* path) {
  if (!path || !*path || psx_link_netplay_active() || restore_mount_open) return 0;
  void* next = iso_open(path);
  if (!next) return 0;
  restore_mount_previous = iso_handle;
  iso_handle = next;
  restore_mount_open = 1;
  return 1;
}

void cdrom_restore_mount_end(int keep) {
  if (!restore_mount_open) return;
  restore_mount_open = 0;
  if (keep) {
    if (restore_mount_previous) iso_close(restore_mount_previous);
    trace_mounted(1);
  } else {
    if (iso_handle) iso_close(iso_handle);
    iso_handle = restore_mount_previous;
  }
  restore_mount_previous = nullptr;
}

// ---- Roster ----

void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
  std::memset(s_disc_roster, 0, sizeof s_disc_roster);
  s_disc_roster_count = 0;
  s_disc_selected = 0;
  const int n = count < 0 ? 0 : (count > kRosterMax ? kRosterMax : count);
  for (int i = 0; i < n && paths; ++i) {
    const char* p = paths[i];
    // A path may have at most 1023 characters, which leaves room for the terminator. Skipped
    // entries leave no gap: A, null, B gives a roster of two with B as number 2.
    if (!p || std::strlen(p) >= kRosterPathMax) continue;
    std::memcpy(s_disc_roster[s_disc_roster_count], p, std::strlen(p) + 1);
    ++s_disc_roster_count;
  }
  if (selected >= 1 && selected <= s_disc_roster_count) s_disc_selected = selected;
}

int cdrom_disc_roster_count() { return s_disc_roster_count; }

const char* cdrom_disc_roster_path(int n) {
  if (n < 1 || n > s_disc_roster_count) return nullptr;
  return s_disc_roster[n - 1];
}

int cdrom_disc_selected() { return s_disc_selected; }

void cdrom_disc_scope_tokens_set(const int32_t* tokens, int count) {
  std::memset(s_disc_scope_tokens, 0, sizeof s_disc_scope_tokens);
  if (!tokens || count <= 0) {
    s_disc_scope_token_count = 0;
    return;
  }
  s_disc_scope_token_count = count > kRosterMax ? kRosterMax : count;
  std::memcpy(s_disc_scope_tokens, tokens, sizeof(int32_t) * static_cast<size_t>(s_disc_scope_token_count));
}

// The drive's power-on state and its behaviour-model switches: environment
// variables that would replace parts of the drive's own behaviour by
// reference models, read at every initialisation. A value the drive does not
// know, or a combination it cannot follow, ends the run before the session
// starts rather than run with a model other than the one asked for.
#include <cstring>

#include "base/env_switch.h"
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_session.h"
#include "core/model_switch_exit.h"
#include "disc/iso_reader_c.h"

namespace psx_cdrom {

// In the switches down to s_source_cdda_enabled, zero leaves the reference behaviour off. Each one
// is written again at every initialisation, so nothing carries over from an earlier session.
int32_t s_source_firmware_model = 0;
int32_t s_source_xa_eof_model = 0;
int32_t s_dma_trace = 0;
int32_t s_source_cold_status_model = 0;
int32_t s_source_toc_seek_model = 0;
int32_t s_source_explicit_seek_model = 0;
int32_t s_source_read_pipeline = 0;
int32_t s_source_clock = 0;
int32_t s_refnext_drive = 0;
int32_t s_cd_27_lid_model = 0;
int32_t s_cd_242_lid_model = 0;
int32_t s_cd_262_lid_status = 0;
int32_t s_cd_210_lid_model = 0;
int32_t s_cd_reset_seek_draw_first = 0;
int32_t s_source_fifo_model = 0;
int32_t s_source_cdda_enabled = 0;
uint8_t s_source_seek_paused = 0;
uint64_t s_source_ready_due = 0;
uint64_t s_source_reset_due = 0;
uint8_t s_source_lid_notice_pending = 0;
uint8_t s_source_lid_response = 0;
uint8_t s_source_fifo[4096] = {};
int32_t s_source_fifo_pos = 0;
int32_t s_source_fifo_end = 0;
uint8_t s_source_sector[kWholeSectorBytes] = {};
int32_t s_source_sector_unloaded = 0;
int32_t s_source_read_start_lba = 0;

namespace {

// An empty variable counts as unset, so callers test one pointer for both cases.
const char* value_of(const char* name) {
  const char* v = psx::env_get(name);
  return v && *v ? v : nullptr;
}

// A null value compares as false, so the result of value_of can be passed in directly.
bool is(const char* v, const char* text) { return v && std::strcmp(v, text) == 0; }

// Unset, empty or "default" -> 0; "refcore-2.2.2" -> 1; anything else ends
// the run.
int32_t simple_switch(const char* name) {
  const char* v = value_of(name);
  if (!v || is(v, "default")) return 0;
  if (is(v, "refcore-2.2.2")) return 1;
  // This call must not return, because the function has no value to give after it.
  psx_exit_unsupported_model("[CDROM] Unsupported %s=%s\n", name, v);
}

// Reads the switches in order of dependence: the clock tape needs the seek models and the
// pipeline, the drive model needs the clock, and the draw order needs the drive model. Moving a
// block up would test a flag that still holds the previous session's value.
void read_switches() {
  s_dma_trace = psx::env_set("PSX_CD_DMA_TRACE") ? 1 : 0;
  s_source_firmware_model = simple_switch("PSX_CD_FIRMWARE_MODEL");
  s_source_xa_eof_model = simple_switch("PSX_CD_XA_EOF_MODEL");
  s_source_cold_status_model = simple_switch("PSX_CD_COLD_STATUS_MODEL");
  s_source_toc_seek_model = simple_switch("PSX_CD_TOC_SEEK_MODEL");
  s_source_explicit_seek_model = simple_switch("PSX_CD_EXPLICIT_SEEK_MODEL");
  const char* start_model = value_of("PSX_CD_READ_START_MODEL");
  s_source_read_pipeline = is(start_model, "refcore-2.2.2-pipeline") ? 1 : 0;

  // This resets the clock and the CD-DA record, so it has to run before a tape is loaded and
  // before source_cdda.enabled is set at the end.
  source_reset_model_state();
  s_source_clock = 0;
  s_source_ready_due = 0;
  s_source_reset_due = 0;
  if (const char* tape = value_of("PSX_CD_SOURCE_CLOCK_TAPE")) {
    // The tests run left to right, so the tape file is opened only when the pipeline and both seek
    // models are on.
    if (!s_source_read_pipeline || !s_source_toc_seek_model || !s_source_explicit_seek_model ||
        !cd_tape_load(&s_source_clock_tape, tape))
      psx_exit_unsupported_model("[CDROM] Source clock needs a valid tape, source seek models and source pipeline\n");
    s_source_clock = 1;
  }
  if (const char* extension = value_of("PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION")) {
    // A longer tape that begins with the whole tape in use continues it
    // (the position stays).
    if (!source_clock_extend(extension))
      psx_exit_unsupported_model("[CDROM] Source clock extension must preserve the entire original tape prefix\n");
  }

  // Cleared first because an unset PSX_CD_DRIVE_MODEL skips the whole block below.
  s_refnext_drive = 0;
  s_cd_262_lid_status = 0;
  s_cd_reset_seek_draw_first = 0;
  s_cd_242_lid_model = 0;
  s_cd_27_lid_model = 0;
  const char* drive = value_of("PSX_CD_DRIVE_MODEL");
  if (drive) {
    const bool known = is(drive, "refcore-2.7") || is(drive, "refcore-2.4.2") || is(drive, "refcore-2.6.2") ||
                       is(drive, "refnext-1.29.0") || is(drive, "refnext-1.32.1");
    if (!known) psx_exit_unsupported_model("[CDROM] Unsupported PSX_CD_DRIVE_MODEL=%s\n", drive);
    if (!s_source_clock) psx_exit_unsupported_model("[CDROM] PSX_CD_DRIVE_MODEL needs the source clock tape\n");
    s_refnext_drive = 1;
    // At most one of these three flags is set. The two refnext names set none of them and leave
    // only s_refnext_drive on.
    s_cd_27_lid_model = is(drive, "refcore-2.7") ? 1 : 0;
    s_cd_242_lid_model = is(drive, "refcore-2.4.2") ? 1 : 0;
    s_cd_262_lid_status = is(drive, "refcore-2.6.2") ? 1 : 0;
    // Compares only the first eight characters: "refcore-2.4.2" gives 1 and "refnext-1.32.1" gives
    // 0. PSX_CD_INIT_DRAW_ORDER below can override the result.
    s_cd_reset_seek_draw_first = std::strncmp(drive, "refcore-", 8) == 0 ? 1 : 0;
  }
  if (const char* order = value_of("PSX_CD_INIT_DRAW_ORDER")) {
    if (!s_refnext_drive) psx_exit_unsupported_model("[CDROM] PSX_CD_INIT_DRAW_ORDER needs PSX_CD_DRIVE_MODEL\n");
    if (is(order, "jitter-first"))
      s_cd_reset_seek_draw_first = 1;
    else if (is(order, "floor-first"))
      s_cd_reset_seek_draw_first = 0;
    else
      psx_exit_unsupported_model("[CDROM] Unsupported PSX_CD_INIT_DRAW_ORDER=%s\n", order);
  }
  s_source_cdda_enabled = 0;
  if (const char* cdda = value_of("PSX_CD_CDDA_MODEL")) {
    if (!is(cdda, "refcore-2.3") || !s_source_clock)
      psx_exit_unsupported_model("[CDROM] Invalid source CDDA model or missing clock\n");
    s_source_cdda_enabled = 1;
  }
  // The play record keeps its own copy of the switch, so both have to change together.
  source_cdda.enabled = s_source_cdda_enabled;
}

}  // namespace

}  // namespace psx_cdrom

using namespace psx_cdrom;

// Puts the drive into its power-on state and mounts the image. It can run again for a new session:
// what the last one left is cleared and its images are closed. The switches come first because
// later steps branch on them. A null path, or an image that does not open, gives an empty drive.
void cdrom_init(const char* disc_path) {
  source_cdda_play_debug_clear();
  read_switches();

  std::memset(param_fifo, 0, sizeof param_fifo);
  std::memset(response_fifo, 0, sizeof response_fifo);
  std::memset(s_sector_ring, 0, sizeof s_sector_ring);
  s_ring_read = s_ring_write = 0;
  std::memset(&s_data_fifo, 0, sizeof s_data_fifo);

  s_source_fifo_model = is(value_of("PSX_CD_DMA_MODEL"), "refcore-2.2.2") ? 1 : 0;
  std::memset(s_source_fifo, 0, sizeof s_source_fifo);
  s_source_fifo_pos = s_source_fifo_end = 0;
  std::memset(s_source_sector, 0, sizeof s_source_sector);
  s_source_sector_unloaded = 0;

  g_disc_speed_divisor = 1;  // the BIOS boot runs at real time
  index_reg = 0;
  request_reg = 0;
  irq_enable = 0x1F;
  irq_flag = 0;
  std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
  // A closed lid with due at 0 leaves process_lid_state no timer to run.
  s_lid = CdromLidState{};
  s_lid_irq_pending = 0;
  s_source_lid_notice_pending = 0;
  s_source_lid_response = 0;
  cdrom_intc_request_latched = 0;
  cdrom_irq_generation = 0;
  cdrom_intc_latched_generation = 0;
  cdrom_irq_present_due = 0;
  pending_present_due = 0;
  param_count = 0;
  response_read = 0;
  response_count = 0;
  // The mark for "no sector" is -1 because 0 is a real address: 00:02:00 gives (0 * 60 + 2) * 75 +
  // 0 - 150 = 0.
  last_sector_lba = -1;
  last_sector_size = 0;
  last_sector_frame = 0;
  last_sector_mode = 0;
  last_sector_have_raw = 0xFF;
  last_sector_raw_mode = 0;
  last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode = last_sector_xa_coding = 0;

  stop_read_stream();
  if (s_source_clock) {
    source_cdda_stop();
    s_source_seek_paused = 1;
  }

  // Only an interim value; the whole status is set below, once it is known whether an image is
  // mounted.
  stat_reg &= 0x7F;
  cdda_playing = 0;
  cdda_track = 0;
  cdda_delay = 0;
  cdda_data_end_pending = 0;
  cdda_lba = 0;
  cdda_sectors_played = 0;
  mode_reg = 0;
  filter_file = filter_channel = 0;
  cd_muted = 0;
  xa_data_end_pending = 0;
  xa_decoder_reset();
  spu_cd_audio_reset();

  pending = CdromPendingResponse{};
  queued_cmd = CdromQueuedCommand{};
  drop_held_dataready();
  pending_dataready_slot = 0;
  read_min = read_sec = read_sect = 0;
  reading = 0;
  read_has_sector = 0;
  read_cmd = 0;
  read_delay = 0;
  seek_min = seek_sec = seek_sect = 0;
  // As with last_sector_lba, -1 means that no target is set, since 0 is a valid one.
  s_setloc_lba = -1;
  setloc_pending = 0;
  setloc_seek_far = 0;

  // The route table itself is emptied, not just the progress through it, so routes have to be
  // configured after this call.
  std::memset(s_warm_routes, 0, sizeof s_warm_routes);
  s_warm_route_count = 0;
  s_warm_route_configured = 0;
  s_warm_route_enabled = 0;
  warm_route_disarm();
  s_warm_route_matches = s_warm_route_mismatches = s_warm_route_sectors = 0;
  s_warm_route_consumer_waits = s_warm_route_consumer_wait_cycles = 0;

  // A session without a disc starts with an empty drive, not with the image
  // an earlier session left mounted.
  if (restore_mount_open && restore_mount_previous) iso_close(restore_mount_previous);
  // During a restore mount two images are held: the previous one, closed just above, and the
  // temporary one in iso_handle, closed next. Clearing both fields keeps a later
  // cdrom_restore_mount_end from touching a closed handle.
  restore_mount_open = 0;
  restore_mount_previous = nullptr;
  if (iso_handle) iso_close(iso_handle);
  iso_handle = disc_path ? iso_open(disc_path) : nullptr;
  if (iso_handle) {
    // 0x12 is kStatMotor with kStatShellOpen (0x02 | 0x10), so the cold status model starts with
    // the shell bit up even though the lid is closed.
    stat_reg = s_source_cold_status_model ? 0x12 : kStatMotor;
    s_source_seek_paused = 1;
  } else {
    stat_reg = kStatShellOpen;
    s_source_seek_paused = 0;
  }
  // Takes effect only on top of the refcore-2.7 drive model. That model needs the clock tape, so
  // whenever this flag is set s_source_clock is set too.
  s_cd_210_lid_model = is(value_of("PSX_CD_TRAY_MODEL"), "refcore-2.10") && s_cd_27_lid_model ? 1 : 0;
  s_source_read_start_lba = 0;
  // The histories are emptied before the event below is traced, which makes 'N' the first entry of
  // the new session.
  diag_reset_histories();
  trace_cdrom('N', 0, has_disc() ? 1 : 0, 0);
}

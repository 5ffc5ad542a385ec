#pragma once
// The CD-ROM drive: its four byte ports (0x1F801800-0x1F801803, multiplexed
// by the index register), its timing for the device service, the words DMA
// channel 3 pulls, resident-pack reads, the lid and disc changes, and the
// drive's state as tools see it. Session set-up (init, roster, speed) is in
// cdrom_session.h, the host frame's queries in cdrom_host.h.

#include <cstdint>

uint32_t cdrom_read(uint32_t address);
// Writes the register at the address (the low byte is used).
void cdrom_write(uint32_t address, uint32_t value, int width);
// The device service's step: `n` cycles have passed since the previous call
// (the guest clock is already at the end of them).
void cdrom_advance(uint32_t n);
// One millisecond step (33,868 cycles).
void cdrom_tick();
// 0xFFFFFFFF when mask bit 2 is clear or nothing is pending; otherwise cycles
// until the controller's next event.
uint32_t cdrom_cycles_to_irq(uint32_t mask);

// Read commands started, read streams that ended without a data sector, and
// the longest unbroken run of such streams; each pointer may be null.
void cdrom_silent_read_stats(uint32_t* read_starts, uint32_t* silent_reads,
                             uint32_t* silent_run_max);
uint64_t cdrom_get_dataready_fires();
// Interrupts the drive raised into the interrupt controller since start-up.
extern uint64_t g_cdrom_deliver_count;

// ---- What DMA channel 3 asks of the drive ----
// 32-bit words of the sector waiting in the data FIFO ((size + 3) / 4), or
// 585 or 512 by mode register bit 5 when the FIFO is empty.
uint32_t cdrom_dma_sector_word_count();
// 1 when a whole word can be read now (refilling the FIFO from the sector
// ring while a channel 3 transfer runs).
int cdrom_dma_ready();
// The next whole 32-bit word of the data FIFO (little-endian); 0 when none.
uint32_t cdrom_dma_read();
// The next word, a partial last word padded with zero bytes; 0 when none.
uint32_t cdrom_dma_read_padded();

// ---- Read position queries ----
int32_t cdrom_get_setloc_lba();         // the last Setloc's sector; -1 when none
int32_t cdrom_get_stream_start_lba();   // the same
int32_t cdrom_get_delivered_lba();      // the last sector read; -1 when none
uint64_t cdrom_get_stream_generation();
int cdrom_xa_stream_active();
int cdrom_fmv_stream_pending();

// ---- Resident-pack reads ----
// Completes a running ReadN of `count` sectors from `start_lba` at once from a
// pack that holds the data: `last_sector` is the pack's 2,048 bytes of the
// run's last sector, which must equal the image's; `commit(user)` writes the
// data into guest RAM (0 refuses). 1 when the run was completed.
int cdrom_resident_complete_read(uint32_t start_lba, uint32_t count, const uint8_t* last_sector,
                                 int (*commit)(void* user), void* user);
// Delivers sector `lba` of a running ReadN at once from the pack's 2,048
// bytes (which must equal the image's). 1 when delivered.
int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data);

// ---- Lid, tray and disc changes ----
// Opens the lid and mounts roster disc n (1-based); 1 when swapped.
int cdrom_disc_select(int n);
// Opens and recloses the lid on the mounted image.
void debug_force_cd_reinsert();
// Opens the lid and mounts the image at `path`; 1 when swapped.
int cdrom_replace_disc(const char* path);

// What an input-route recorder sees of the drive.
struct CdromRouteObservation {
  int32_t lid_open;
  int32_t disc_present;
  uint32_t sector_count;
  int32_t track_count;
};
void cdrom_route_observe(CdromRouteObservation* out);
void* cdrom_route_media_handle();
int cdrom_route_tray_open();
int cdrom_route_tray_close();
int cdrom_route_disc_select(const char* path);
// Event type 2 tray open, 3 tray close, 4 disc select (with a path). 0 with
// the reason in `error` (when its size is non-zero) on failure.
int cdrom_route_apply_event(uint8_t type, const char* path, char* error, uint32_t error_size);

// A savestate of another disc: mounts `path` in place of the current image
// until the restore ends (keep: the new image stays; else the old returns).
int cdrom_restore_mount_begin(const char* path);
void cdrom_restore_mount_end(int keep);

// The mounted image: sectors and tracks as the drive sees them, 0 without one.
uint32_t cdrom_mounted_sector_count();
int cdrom_mounted_track_count();

// ---- Savestates and rollback ----
// After a savestate or rewind load: shortens the drive's waits for 180
// vertical blanks so loading resumes at once.
void cdrom_accelerate_after_savestate();
int cdrom_savestate_boost_vblanks_remaining();
// After a rollback restore: re-derives the next-sector cycle and clears the lid.
void cdrom_resync_deadlines_after_restore();

// ---- Speed ----
int cdrom_get_speed();
void cdrom_set_speed(int divisor);
int cdrom_get_game_speed();
// Switches the drive to the game's divisor once the game has started.
void cdrom_notify_game_started();

// ---- Warm routes ----
void cdrom_warm_route_set_enabled(int enabled);

// ---- The drive's state as tools see it ----
struct CdromDebugSnapshot {
  uint64_t seq;
  uint8_t index;
  uint8_t stat;
  uint8_t request;
  uint8_t irq_enable;
  uint8_t irq_flag;
  uint8_t mode;
  uint8_t seek_msf[3];
  uint8_t cmd;  // the command owing a second response
  uint8_t queued_cmd;
  uint8_t queued_active;
  int32_t queued_param_count;
  uint8_t has_disc;
  int32_t param_count;
  int32_t response_read;
  int32_t response_count;
  int32_t sector_read_pos;   // data FIFO read position
  uint8_t sector_available;  // the data FIFO has unread bytes
  int32_t sector_size;       // data FIFO size
  uint8_t reading;
  uint8_t read_msf[3];
  uint8_t read_cmd;
  uint8_t filter_file;
  uint8_t filter_channel;
  uint8_t muted;
  int32_t read_delay;
  uint32_t irq_present_delay;
  uint8_t active;  // a second response is armed
  uint32_t delay;  // cycles until it is due
  int32_t phase;
  int32_t speed_divisor;
  uint32_t i_stat;
  int32_t last_sector_lba;
  int32_t last_sector_size;
  uint32_t last_sector_frame;
  uint8_t last_sector_mode;
  uint8_t last_sector_have_raw;
  uint64_t read_hold_cycles;
  uint64_t read_hold_events;
  uint64_t int1_pended;
  uint64_t int1_lost;
  uint64_t ring_starved;
  uint64_t ring_dropped;
  uint64_t accel_consumer_waits;
  uint64_t accel_consumer_wait_cycles;
  uint8_t int1_pending_now;
};
void cdrom_debug_snapshot(CdromDebugSnapshot* out);

#pragma once
// The CD-ROM drive's state, shared by its units: the register file and its
// interrupt presentation (cdrom.cpp), the command model (cdrom_commands.cpp),
// read streams and timing (cdrom_read.cpp), DMA and resident-pack reads
// (cdrom_dma.cpp), the lid, tray and roster (cdrom_lid.cpp), initialisation
// and model switches (cdrom_init.cpp), XA and CD audio (cdrom_audio.cpp) and
// the timing statistics (cdrom_timing.cpp). There is exactly one drive, so
// every member is a file-level variable; only the emulation thread touches
// them.

#include <cstdint>

namespace psx_cdrom {

// ---- Constants ----
inline constexpr int32_t kSectorCycles1x = 451584;  // 75 sectors per second
inline constexpr int32_t kSectorCycles2x = 225792;
inline constexpr int32_t kFrameCycles = 564480;  // one 60 Hz frame
inline constexpr uint64_t kLidOpenCycles = 67737600;  // two seconds
inline constexpr uint64_t kLidSpinUpCycles = 33868800;
inline constexpr uint64_t kLidStaysOpen = ~0ull;
inline constexpr int kRawSectorBytes = 2352;
inline constexpr int kWholeSectorBytes = 2340;
inline constexpr int kUserBytes = 2048;
inline constexpr int kRingSlots = 8;
inline constexpr int kTimingRing = 4096;
inline constexpr int kBurstRing = 128;
inline constexpr int kWarmRoutesMax = 16;
inline constexpr int kWarmRouteEntriesMax = 64;
inline constexpr int kRosterMax = 8;
inline constexpr int kRosterPathMax = 1024;

// Status bits.
inline constexpr uint8_t kStatError = 0x01, kStatMotor = 0x02, kStatIdError = 0x08,
                         kStatShellOpen = 0x10, kStatReading = 0x20, kStatSeeking = 0x40,
                         kStatPlaying = 0x80;
// Mode bits.
inline constexpr uint8_t kModeDouble = 0x80, kModeXa = 0x40, kModeWhole = 0x20, kModeFilter = 0x08,
                         kModeReport = 0x04, kModeAutoPause = 0x02;

// ---- Records ----
struct CdromQueuedCommand {
  uint8_t cmd;
  uint8_t params[16];
  int32_t count;
  int32_t active;
};

struct CdromPendingResponse {
  uint8_t cmd;
  int32_t active;
  int32_t phase;
  uint64_t due;
};

struct CdromSectorSlot {
  uint8_t data[kWholeSectorBytes];
  int32_t size;
  int32_t loaded;
};

struct CdromDataFifo {
  uint8_t data[kWholeSectorBytes];
  int32_t size;
  int32_t pos;
};

struct CdromLidState {
  uint64_t due;
  uint8_t open;
  uint8_t shell_latched;
};

struct CdromTimingRecord {
  uint64_t seq;
  uint64_t due;
  uint64_t delivered;
  uint64_t irq_raised;
  uint64_t irq_exposed;
  uint32_t frame;
  int32_t lba;
  uint8_t flags;  // 0x01 data, 0x02 by DMA, 0x04 held back, 0x08 lost, 0x10 raised, 0x20 exposed
};

struct CdromBurst {
  uint32_t first_frame;
  uint32_t last_frame;
  uint64_t start_ms;
  uint64_t end_ms;
  uint32_t sectors;
  uint32_t rate;
  uint32_t divisor;
};

struct CdromWarmRoute {
  int32_t arm_lba;
  int32_t lbas[kWarmRouteEntriesMax];
  int32_t count;
  int32_t rate;
};

// ---- Registers and FIFOs ----
extern uint8_t index_reg;
extern uint8_t stat_reg;
extern uint8_t mode_reg;
extern uint8_t request_reg;
extern uint8_t irq_enable;
extern uint8_t irq_flag;
extern uint8_t param_fifo[16];
extern int32_t param_count;
extern uint8_t response_fifo[16];
extern int32_t response_count;
extern int32_t response_read;
extern uint8_t cd_pending_vol[4];
extern uint8_t cd_decode_vol[4];
extern CdromQueuedCommand queued_cmd;
extern CdromPendingResponse pending;

// ---- Interrupt presentation ----
extern uint64_t cdrom_irq_present_due;
extern int32_t cdrom_intc_request_latched;
extern int32_t cdrom_irq_generation;
extern int32_t cdrom_intc_latched_generation;
extern int (*s_cd_exception_probe)();
extern uint8_t pending_dataready;
extern uint8_t pending_dataready_stat;
extern int32_t pending_dataready_slot;
extern uint64_t pending_present_due;

// ---- Seek target and read position ----
extern uint8_t seek_min, seek_sec, seek_sect;
extern int32_t s_setloc_lba;
extern int32_t setloc_pending;
extern int32_t setloc_seek_far;
extern int32_t read_min, read_sec, read_sect;
extern int32_t reading;
extern uint8_t read_cmd;
extern int32_t read_delay;
extern uint8_t read_has_sector;
extern uint64_t s_stream_generation;

// ---- Sector buffers ----
extern CdromSectorSlot s_sector_ring[kRingSlots];
extern int32_t s_ring_write;
extern int32_t s_ring_read;
extern CdromDataFifo s_data_fifo;
extern uint64_t s_ring_starved;
extern uint64_t s_ring_dropped;
extern uint8_t last_sector_buffer[kWholeSectorBytes];
extern int32_t last_sector_lba;
extern int32_t last_sector_size;
extern uint32_t last_sector_frame;
extern uint8_t last_sector_mode;
extern uint8_t last_sector_have_raw;
extern uint8_t last_sector_raw_mode;
extern uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode,
    last_sector_xa_coding;

// ---- XA and CD audio ----
extern uint8_t filter_file, filter_channel;
extern uint8_t cd_muted;
extern int32_t xa_stream_active;
extern uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
extern int32_t xa_hist_l[2], xa_hist_r[2];
extern int32_t xa_data_end_pending;
extern int32_t cdda_playing;
extern int32_t cdda_track;
extern int32_t cdda_lba;
extern int32_t cdda_delay;
extern int32_t cdda_data_end_pending;
extern uint64_t cdda_sectors_played;

// ---- Lid, mounted image, restore mount, roster ----
extern CdromLidState s_lid;
extern int32_t s_lid_irq_pending;
extern void* iso_handle;
extern int32_t restore_mount_open;
extern void* restore_mount_previous;
extern char s_disc_roster[kRosterMax][kRosterPathMax];
extern int32_t s_disc_roster_count;
extern int32_t s_disc_selected;
extern int32_t s_disc_scope_tokens[kRosterMax];
extern int32_t s_disc_scope_token_count;

// ---- Speed, acceleration, savestate boost ----
extern int32_t g_disc_speed_divisor;
extern int32_t g_game_divisor;
extern int32_t g_instant_max_per_frame;
extern int32_t s_accel_block_accum;
extern uint64_t s_accel_consumer_waits;
extern uint64_t s_accel_consumer_wait_cycles;
extern uint64_t s_int1_pended;
extern uint64_t s_int1_lost;
extern uint64_t s_dataready_fires;
extern int32_t s_savestate_cd_boost_vblanks;

// ---- Reference-model switches (set by initialisation) ----
extern int32_t s_source_firmware_model;
extern int32_t s_source_xa_eof_model;
extern int32_t s_source_cold_status_model;
extern int32_t s_source_toc_seek_model;
extern int32_t s_source_explicit_seek_model;
extern int32_t s_source_read_pipeline;
extern int32_t s_source_clock;
extern int32_t s_nymashock_drive;
extern int32_t s_cd_27_lid_model;
extern int32_t s_cd_242_lid_model;
extern int32_t s_cd_262_lid_status;
extern int32_t s_cd_210_lid_model;
extern int32_t s_cd_reset_seek_draw_first;
extern int32_t s_source_fifo_model;
extern int32_t s_source_cdda_enabled;
// Reference-model state the own model reads or clears.
extern uint8_t s_source_seek_paused;
extern uint64_t s_source_ready_due;
extern uint64_t s_source_reset_due;
extern uint8_t s_source_lid_notice_pending;
extern uint8_t s_source_lid_response;
extern uint8_t s_source_fifo[4096];
extern int32_t s_source_fifo_pos;
extern int32_t s_source_fifo_end;
extern uint8_t s_source_sector[kWholeSectorBytes];
extern int32_t s_source_sector_unloaded;
extern int32_t s_source_read_start_lba;

// ---- Timing bookkeeping, bursts, silent reads, warm routes ----
extern uint64_t s_cd_timing_next_due;
extern CdromTimingRecord s_cd_timing[kTimingRing];
extern uint64_t s_cd_timing_total;
extern int64_t s_cd_timing_pending_seq;
extern int64_t s_cd_timing_irq_seq;
extern uint64_t s_cd_stream_starts;
extern uint64_t s_cd_timing_stream_starts;
extern uint64_t s_cd_probe_read_start_count, s_cd_probe_read_start_cycles;
extern uint64_t s_cd_probe_pause_count, s_cd_probe_pause_cycles;
extern uint64_t s_cd_probe_seek_count, s_cd_probe_seek_cycles;
extern uint64_t s_cd_probe_motor_count, s_cd_probe_motor_cycles;
extern uint64_t s_cd_probe_stop_count, s_cd_probe_stop_cycles;
extern CdromWarmRoute s_warm_routes[kWarmRoutesMax];
extern int32_t s_warm_route_count;
extern int32_t s_warm_route_configured;
extern int32_t s_warm_route_enabled;
extern int32_t s_warm_route_armed;
extern int32_t s_warm_route_armed_lba;
extern int32_t s_warm_route_active;
extern int32_t s_warm_route_active_index;
extern int32_t s_warm_route_next;
extern int32_t s_warm_route_last_lba;
extern uint64_t s_warm_route_matches;
extern uint64_t s_warm_route_mismatches;
extern uint64_t s_warm_route_sectors;
extern uint64_t s_warm_route_consumer_waits;
extern uint64_t s_warm_route_consumer_wait_cycles;

// ---- Shared helpers ----
// "Now" for every due cycle and delay: the guest clock as the device service
// has moved it.
uint64_t now();
uint32_t host_frame();
inline uint8_t bcd(int32_t n) { return static_cast<uint8_t>(((n / 10) << 4) | (n % 10)); }
inline int32_t from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
inline int32_t msf_lba(int32_t m, int32_t s, int32_t f) { return (m * 60 + s) * 75 + f - 150; }
int32_t read_position_lba();
void set_read_position_lba(int32_t lba);
void advance_read_position();
bool double_speed();
int32_t sector_cycles();  // one sector at the current speed
bool has_disc();          // an image is mounted and the lid is closed
void clear_response();
void push_response(uint8_t b);
void set_irq(uint8_t type);
void fire_cdrom_irq();
void present_cdrom_irq();
void try_execute_queued_command();
bool data_fifo_has_unread();
// Loads ring slot `slot` into the data FIFO when the buffer request bit is set,
// the FIFO is empty or fully read and the slot has bytes it has not given yet.
void load_fifo_from_slot_if_requested(int32_t slot);
void lid_hook();
bool dma_transfer_active();

// Commands.
void exec_command(uint32_t cmd);
void process_pending();
int32_t scaled(int64_t base);
void arm_second_response(uint8_t cmd, int64_t delay);
void warm_route_disarm();
void warm_route_match(int32_t target);

// Read streams.
void start_read_stream(uint8_t cmd);
void stop_read_stream();
int32_t implicit_read_seek_cycles();
int read_sector_at_with_raw(int32_t min, int32_t sec, int32_t frame, const uint8_t* raw);
int deliver_read_sector_with_raw(const uint8_t* raw, int64_t timing_seq);
int deliver_read_sector_without_irq(int load);
void drop_held_dataready();
int32_t next_sector_step();

// Audio.
void xa_decoder_reset();
void stop_cdda();
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t* desc);
void cd_apply_decode_volume(int16_t* frames);
void process_cdda_stream(uint32_t elapsed);
// The XA end-of-file rule for one sector's descriptor.
void xa_end_of_file_rule(const uint8_t* desc);

// Lid.
void process_lid_state();
void present_lid_open_irq_if_ready();

// Timing bookkeeping.
void timing_stream_open();
void timing_stream_close();
int64_t timing_open_entry(int32_t lba);
CdromTimingRecord* timing_entry(int64_t seq);
void burst_note_sector();
bool burst_recent(uint32_t frames);

// Reference drive model (not carried by this build: every hook answers "not
// handled" or does nothing).
int source_exec_command(uint8_t cmd);
int source_start_read_stream(uint8_t cmd);
int32_t source_pause_complete_delay_cycles();
void source_cdda_present();
void source_head_update();
void source_cdda_stop();
void process_source_lid_notice();
void source_cdda_play_debug_clear();
void source_reset_model_state();
struct CdClockTape;
int cd_tape_load(CdClockTape* tape, const char* path);

// Diagnostics (the trace, command and sector histories and the bisection
// lines are kept by the debug tooling; here they are hooks).
void trace_cdrom(uint8_t kind, uint32_t a, uint32_t b, uint32_t c);
void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int32_t count);
void record_sector_history(int32_t lba, int32_t bytes, uint8_t mode, uint8_t raw, const uint8_t* data,
                           const uint8_t* descriptor);
void cd_bisect_cmd_log(const char* kind, uint8_t cmd, const uint8_t* params, int32_t count);
void diag_reset_histories();

}  // namespace psx_cdrom

// The SPU's CD audio input ring: 44.1 kHz stereo frames (signed 16-bit left,
// then right), already scaled by the drive's volume matrix.
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset();

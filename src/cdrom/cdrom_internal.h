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
#include <vector>

#include "cdrom/cdrom_debug.h"

namespace psx_cdrom {

// The drive's state never leaves the program: with default visibility every
// access under -fPIC goes through the global offset table (an address load
// before each of the many flags the device service tests at every event).
#pragma GCC visibility push(hidden)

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

// The command bytes the own model knows; every other byte is answered as an
// invalid command.
enum CdromCommand : uint8_t {
  GetStat = 0x01,
  Setloc = 0x02,
  Play = 0x03,
  ReadN = 0x06,
  MotorOn = 0x07,
  Stop = 0x08,
  Pause = 0x09,
  Init = 0x0A,
  Mute = 0x0B,
  Demute = 0x0C,
  Setfilter = 0x0D,
  Setmode = 0x0E,
  Getparam = 0x0F,
  GetlocL = 0x10,
  GetlocP = 0x11,
  GetTN = 0x13,
  GetTD = 0x14,
  SeekL = 0x15,
  SeekP = 0x16,
  Test = 0x19,
  GetID = 0x1A,
  ReadS = 0x1B,
  ReadTOC = 0x1E,
};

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
// PSX_CD_DMA_TRACE: every word the DMA channel reads goes to the CD-ROM trace.
extern int32_t s_dma_trace;
extern int32_t s_source_firmware_model;
extern int32_t s_source_xa_eof_model;
extern int32_t s_source_cold_status_model;
extern int32_t s_source_toc_seek_model;
extern int32_t s_source_explicit_seek_model;
extern int32_t s_source_read_pipeline;
extern int32_t s_source_clock;
extern int32_t s_refnext_drive;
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
extern uint64_t s_cd_timing_reset_seq;
extern uint64_t s_cd_timing_reset_cycle;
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
// What every start of a read does before timing its first sector: the held
// sector dropped, the XA decoder cleared in XA mode, and a pending Setloc
// target taken as the read position.
void read_start_from_setloc();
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

// ---- Reference drive model (the later drive's head, the clock tape,
// reference command timing and CD-DA play) ----
inline constexpr uint32_t kTapeMaxWords = 1048576;
inline constexpr uint64_t kHeadStill = ~0ull;  // source_drive_head_due: the head does not move

// A recorded clock tape ("PSX-CD-RNG1"): the words the reference core drew,
// replayed in order.
struct CdClockTape {
  std::vector<uint32_t> words;
  uint32_t count;
  uint32_t position;
  uint8_t identity[32];  // SHA-256 of the file's header and words
};

// The reference CD-DA play record.
struct SourceCdda {
  int32_t enabled;
  int32_t restart;
  int32_t subq_seen;
  int32_t track_match;  // in the form of Q's track byte (BCD); -1 = not yet known
  uint32_t sectors_played;
  uint32_t warmup;
  uint32_t slot;
  int32_t report_tens;
  uint8_t slots[2][kRawSectorBytes];
  uint8_t pending_response[8];
  int32_t pending_irq;
  int32_t pending_count;
};
static_assert(sizeof(SourceCdda) == 4752, "the reference CD-DA record is 4,752 bytes");

// What the reference Play decided, for the command history.
struct SourceCddaPlayDebug {
  uint64_t play_cycle;
  uint64_t start_cycle;
  uint64_t head_due;
  int32_t start_lba;
  int32_t target;
  int32_t head_lba;
  int32_t head_target;
  int32_t seek_cycles;
  int32_t jitter;
  int32_t total_delay;
  uint32_t tape_before;
  uint32_t tape_after;
  uint32_t draws_before;
  uint32_t draws_after;
  uint8_t valid;
  uint8_t target_decided;
  uint8_t track_param;
  uint8_t motor_on;
  uint8_t paused;
  uint8_t mode;
  uint8_t cdda_was_playing;
  uint8_t restart_pending;
  uint8_t setloc_pending;
  uint8_t head_valid;
};
static_assert(sizeof(SourceCddaPlayDebug) == 80, "the play decision record is 80 bytes");

extern CdClockTape s_source_clock_tape;
extern uint32_t s_source_clock_calls;
extern uint64_t s_source_command_due;
extern int32_t s_source_command_phase;
extern int32_t s_source_args_remaining;
extern int32_t source_drive_head_valid;
extern int32_t source_drive_head_lba;
extern int32_t source_drive_head_target;
extern uint64_t source_drive_head_due;
extern int32_t source_drive_hold_logical;
extern int32_t source_drive_subq_lba;
extern int32_t source_reset_phase;
extern SourceCdda source_cdda;
extern SourceCddaPlayDebug s_source_cdda_play_debug;
extern uint8_t last_valid_subq[12];
extern int32_t last_valid_subq_available;

// Any reference facet at all; a timing facet (clock, read pipeline, either
// seek model).
bool source_any_facet();
bool source_timing_facet();
// Offers a command to the reference model; non-zero when it answered it.
int source_exec_command(uint8_t cmd);
// The read start under a timing facet (always handles it: 1).
int source_start_read_stream(uint8_t cmd);
// Cycles until Pause's second response; -1 when no facet owns pausing.
int32_t source_pause_complete_delay_cycles();
void source_cdda_present();
// Brings the later drive's head up to the current cycle.
void source_head_update();
// The head record as at initialisation: not valid, at 0, no sector passed.
void source_head_reset();
// Clears the reference CD-DA play fields and its queued response.
void source_cdda_stop();
void process_source_lid_notice();
void source_cdda_play_debug_clear();
// The clock, its pipeline, the head and the CD-DA record at initialisation.
void source_reset_model_state();
// The reference reset after Init, once its due cycle has passed.
void source_reset_step();
// The reference CD-DA branch of the advance step.
void source_cdda_process(uint32_t elapsed);
// The reference Play (CD-DA facet).
void source_cmd_play();
// At a SeekP's second response with the CD-DA facet: the subchannel scan.
void source_seekp_subq_scan();
// At a seek's completion on the later drive: the head's placement.
void source_seek_complete_head(uint8_t cmd, uint64_t completion);
// The clock: a replayed random number in 0..bound.
uint32_t source_clock_random(uint32_t bound);
// Under the clock: queues a written command into the latency pipeline, and
// runs the pipeline's next stage when it is due.
void source_clock_queue_command(uint8_t cmd);
void source_clock_try_queued();
// The seek rule shared by the reference commands (without the jitter).
int64_t source_seek_cycles(int32_t from, int32_t to, bool paused);
// The reference model's contribution to the next-event query (0xFFFFFFFF:
// none).
uint32_t source_cycles_to_event();
int cd_tape_load(CdClockTape* tape, const char* path);
int cd_tape_identity_matches(const CdClockTape* candidate, const uint8_t* identity, uint32_t prefix_count,
                             uint32_t position);
// PSX_CD_SOURCE_CLOCK_TAPE_EXTENSION: 1 when the extension continues the tape
// in use and replaced it (keeping the position).
int source_clock_extend(const char* path);

// The own model's read-path helpers the reference model shares.
int reject_audio_disc_data_read();
int read_continues_current_stream();
// The first-sector delay after the speed settings (warm route, divisor,
// instant rate) for streams that are not audio.
int32_t read_start_delay_scaled(int32_t base);
// The "ReadN-arm" line of the CD bisection switch.
void read_start_bisect_line(uint8_t cmd);

// Diagnostics: the event trace, the command and sector histories, and the
// netplay bisection lines.
void trace_cdrom(uint8_t kind, uint32_t a, uint32_t b, uint32_t c);
void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int32_t count);
// `descriptor`: 8 bytes (mode byte, file, channel, submode, coding,
// delivered as data, played as XA, dropped as audio).
void record_sector_history(int32_t lba, int32_t bytes, uint8_t mode, uint8_t raw, const uint8_t* data,
                           const uint8_t* descriptor);
void cd_bisect_cmd_log(const char* kind, uint8_t cmd, const uint8_t* params, int32_t count);
// cdrom_init: the trace, the command history and the sector history start
// empty.
void diag_reset_histories();

#pragma GCC visibility pop

}  // namespace psx_cdrom

// The SPU's CD audio input ring: 44.1 kHz stereo frames (signed 16-bit left,
// then right), already scaled by the drive's volume matrix.
void spu_cd_audio_push(const int16_t* frames, int count);
void spu_cd_audio_reset();

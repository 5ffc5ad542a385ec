// Seam: the reference drive model (the later drive's head, the recorded
// clock tape, reference command timing and CD-DA play) is not carried by
// this build. Every command and read start is left to the drive's own model,
// the clock tape never loads (so the switches that need it end the run at
// initialisation), and the model's hooks do nothing.
#include <cstring>

#include "cdrom/cdrom_internal.h"

namespace psx_cdrom {

struct CdClockTape {
  uint32_t* words;
  uint32_t count;
  uint32_t position;
  uint8_t identity[32];
};

namespace {
// The diagnostic copy of the reference Play's decision.
uint8_t s_source_cdda_play_debug[80] = {};
}  // namespace

int source_exec_command(uint8_t) { return 0; }
int source_start_read_stream(uint8_t) { return 0; }
int32_t source_pause_complete_delay_cycles() { return -1; }
void source_cdda_present() {}
void source_head_update() {}
void source_cdda_stop() {}
void process_source_lid_notice() { s_source_lid_notice_pending = 0; }
void source_cdda_play_debug_clear() { std::memset(s_source_cdda_play_debug, 0, sizeof s_source_cdda_play_debug); }
void source_reset_model_state() {}
int cd_tape_load(CdClockTape*, const char*) { return 0; }

}  // namespace psx_cdrom

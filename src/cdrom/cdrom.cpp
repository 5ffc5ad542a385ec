// The drive's register file: the four byte ports and their index register,
// the parameter, response and data FIFOs, the interrupt flag with its
// presentation to the interrupt controller, and the one-slot command queue
// that keeps a command written while an interrupt is still unacknowledged.
#include "cdrom/cdrom.h"

#include <cstring>

#include "cdrom/cdrom_internal.h"
#include "cdrom/cdrom_links.h"
#include "cdrom/cdrom_session.h"
#include "core/interrupts.h"
#include "core/model_switch_exit.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"

// Guest accesses enter through cdrom_read and cdrom_write, which run the lid hook and then choose
// a register by port and index_reg. A command runs at once when no interrupt flag is set;
// otherwise it waits in queued_cmd until an acknowledge clears the flag. set_irq only records the
// flag and its due cycle, and raise_flag later passes it to the interrupt controller.
// s_source_clock and s_source_fifo_model switch command timing and the data port to separate
// paths. The state is kept in namespace variables that the drive's other code also uses.
uint64_t g_cdrom_deliver_count = 0;

namespace psx_cdrom {

uint8_t index_reg = 0;
uint8_t stat_reg = 0x10;
uint8_t mode_reg = 0;
uint8_t request_reg = 0;
uint8_t irq_enable = 0x1F;
uint8_t irq_flag = 0;
uint8_t param_fifo[16] = {};
int32_t param_count = 0;
uint8_t response_fifo[16] = {};
int32_t response_count = 0;
int32_t response_read = 0;
uint8_t cd_pending_vol[4] = {0x80, 0, 0, 0x80};
uint8_t cd_decode_vol[4] = {0x80, 0, 0, 0x80};
CdromQueuedCommand queued_cmd = {};
CdromPendingResponse pending = {};

// Cycle before which raise_flag does nothing; 0 means no wait.
uint64_t cdrom_irq_present_due = 0;
int32_t cdrom_intc_request_latched = 0;
int32_t cdrom_irq_generation = 0;
int32_t cdrom_intc_latched_generation = 0;
int (*s_cd_exception_probe)() = nullptr;
uint8_t pending_dataready = 0;
uint8_t pending_dataready_stat = 0;
int32_t pending_dataready_slot = 0;
uint64_t pending_present_due = 0;

CdromSectorSlot s_sector_ring[kRingSlots] = {};
int32_t s_ring_write = 0;
int32_t s_ring_read = 0;
CdromDataFifo s_data_fifo = {};
uint64_t s_ring_starved = 0;
uint64_t s_ring_dropped = 0;

namespace {

// Kinds of the event ring.
constexpr uint32_t kEvIstatRaise = 3, kEvDeq = 10;
constexpr uint32_t kEvSourceIrq = 19;
// One 60 Hz frame: how long an interrupt waits for a guest exception handler
// to end before it is raised anyway.
constexpr uint64_t kExceptionHoldCycles = kFrameCycles;
constexpr uint64_t kHeldDataReadyDelay = 2000;

// Reads of the data port with the reference FIFO model.
uint8_t source_fifo_read_byte() {
  if (s_source_fifo_pos >= s_source_fifo_end) return 0;
  return s_source_fifo[s_source_fifo_pos++];
}

// With index 0, no parameters, no response and no data the result is 0x18: parameter FIFO empty
// (0x08) and with room (0x10).
uint8_t status_register() {
  uint8_t v = index_reg & 3;
  if (param_count == 0) v |= 0x08;
  if (param_count <= 15) v |= 0x10;
  if (response_read < response_count) v |= 0x20;
  if (s_source_fifo_model) {
    if (s_source_fifo_pos < s_source_fifo_end) v |= 0x40;
  } else if (request_reg & 0x80) {
    // Counts the polls that find the FIFO drained while the ring still holds a sector, so reading
    // the status changes this counter.
    if (data_fifo_has_unread())
      v |= 0x40;
    else if (s_ring_read != s_ring_write)
      ++s_ring_starved;
  }
  if (queued_cmd.active) v |= 0x80;
  return v;
}

uint8_t response_byte() {
  if (response_read < response_count) return response_fifo[response_read++];
  return 0;
}

// While bit 7 of the request register is clear, a read gives 0 and leaves the FIFO position alone.
uint8_t data_byte() {
  if (s_source_fifo_model) return source_fifo_read_byte();
  if (!(request_reg & 0x80)) return 0;
  if (data_fifo_has_unread()) return s_data_fifo.data[s_data_fifo.pos++];
  if (s_ring_write != s_ring_read) ++s_ring_starved;
  return 0;
}

// The parameters move into the slot and param_count is cleared, so bytes written afterwards do not
// join the waiting command. There is one slot: a later command replaces the one in it.
void queue_command(uint8_t cmd) {
  int32_t n = param_count < 0 ? 0 : (param_count > 16 ? 16 : param_count);
  queued_cmd.cmd = cmd;
  queued_cmd.count = n;
  std::memset(queued_cmd.params, 0, sizeof queued_cmd.params);
  std::memcpy(queued_cmd.params, param_fifo, static_cast<size_t>(n));
  queued_cmd.active = 1;
  param_count = 0;
  trace_cdrom('Q', 0, cmd, 0);
  record_command_history(81, cmd, queued_cmd.params, n);
  if (g_cdrom_links.netplay->psx_netplay_cd_bisect_active()) cd_bisect_cmd_log("QUEUE", cmd, queued_cmd.params, n);
}

void command_write(uint8_t cmd) {
  if (s_source_clock) {
    // The reference clock runs every command through its latency pipeline.
    source_clock_queue_command(cmd);
    return;
  }
  if (irq_flag == 0) {
    exec_command(cmd);
    return;
  }
  queue_command(cmd);
}

void parameter_write(uint8_t v) {
  if (s_source_clock && queued_cmd.active)
    psx_exit_unsupported_model("[CDROM] Source argument after command write is unqualified\n");
  // A 17th byte is dropped.
  if (param_count <= 15) param_fifo[param_count++] = v;
}

void request_write(uint8_t v) {
  request_reg = v;
  if (s_source_fifo_model) {
    if (v & 0x80) {
      // A repeated request must not rewind a FIFO that is still being read.
      if (s_source_fifo_pos < s_source_fifo_end) return;
      if (s_source_sector_unloaded > 0) {
        std::memcpy(s_source_fifo, s_source_sector, static_cast<size_t>(s_source_sector_unloaded));
        s_source_fifo_end = s_source_sector_unloaded;
        s_source_sector_unloaded = 0;
        CdromSectorSlot& slot = s_sector_ring[s_ring_write];
        // Marked as fully loaded, the slot is skipped by load_fifo_from_slot_if_requested.
        slot.loaded = slot.size;
      } else {
        // With no sector waiting, the last one is served again. The end is the size of the whole
        // buffer, so reads past the sector return the zero padding.
        std::memcpy(s_source_fifo, last_sector_buffer, kWholeSectorBytes);
        std::memset(s_source_fifo + kWholeSectorBytes, 0, sizeof s_source_fifo - kWholeSectorBytes);
        s_source_fifo_end = static_cast<int32_t>(sizeof s_source_fifo);
      }
      s_source_fifo_pos = 0;
    } else if (v & 0x40) {
      // Skips four bytes but stops at the end: position 10 of 12 becomes 12, not 14.
      s_source_fifo_pos += 4;
      if (s_source_fifo_pos > s_source_fifo_end) s_source_fifo_pos = s_source_fifo_end;
    } else {
      s_source_fifo_pos = s_source_fifo_end = 0;
    }
    return;
  }
  if (v & 0x80) {
    if (data_fifo_has_unread()) return;
    // Even a slot loaded before is copied again: a repeated request re-reads
    // the current sector.
    const CdromSectorSlot& slot = s_sector_ring[s_ring_read];
    if (slot.size > 0) {
      std::memcpy(s_data_fifo.data, slot.data, static_cast<size_t>(slot.size));
      s_data_fifo.size = slot.size;
      s_data_fifo.pos = 0;
      s_sector_ring[s_ring_read].loaded = slot.size;
    }
  } else {
    // Drops the unread bytes, but the slot's loaded mark stays. Only a new request write copies
    // that sector again; load_fifo_from_slot_if_requested will not.
    s_data_fifo.size = 0;
    s_data_fifo.pos = 0;
  }
}

void acknowledge_write(uint8_t v) {
  const uint8_t before = irq_flag;
  // Each 1 bit written clears the same flag bit: flag 3 acknowledged with 1 leaves 2, which still
  // counts as unacknowledged below.
  irq_flag = static_cast<uint8_t>(irq_flag & ~(v & 0x1F));
  if ((before & 0x1F) && !(irq_flag & 0x1F)) {
    cdrom_intc_request_latched = 0;
    if (s_source_clock) s_source_ready_due = now() + 2000;
    present_lid_open_irq_if_ready();
  }
  if (v & 0x40) param_count = 0;
  // The delay is set only when none is running, so further acknowledges do not push the held
  // data-ready back.
  if (pending_dataready && pending_present_due == 0) pending_present_due = now() + kHeldDataReadyDelay;
  // Pending responses go before the queued command: if one sets the flag again, a command in the
  // slot keeps waiting, except under s_source_clock, which has its own queue rule.
  process_pending();
  try_execute_queued_command();
}

// Steps 1 to 5 of presenting the flag; `trace_masked` records an attempt
// that the enable register holds back.
void raise_flag(bool trace_masked) {
  if (trace_masked && irq_flag && !(irq_flag & irq_enable & 7)) trace_cdrom('f', 0, irq_flag, 0);
  const uint64_t t = now();
  if (cdrom_irq_present_due != 0 && t < cdrom_irq_present_due) return;
  // The latch lets a flag reach the controller once, however often this is called, until set_irq
  // or a full acknowledge clears it.
  if (irq_flag == 0 || cdrom_intc_request_latched) return;
  if (s_cd_exception_probe && s_cd_exception_probe() && t < cdrom_irq_present_due + kExceptionHoldCycles)
    return;
  // Only the low three enable bits count. A masked flag is not latched, so a call made after the
  // guest enables it can still raise it.
  if (!(irq_flag & irq_enable & 7)) return;
  psx_irq_raise(2, irq_flag);
  ++g_cdrom_deliver_count;
  cdrom_intc_request_latched = 1;
  cdrom_intc_latched_generation = cdrom_irq_generation;
  g_psx_links.debug->event_ring_record(kEvIstatRaise, 2);
  trace_cdrom('F', 0, irq_flag, 0);
  if (irq_flag == 1 && s_cd_timing_irq_seq >= 0) {
    CdromTimingRecord* r = timing_entry(s_cd_timing_irq_seq);
    // Bit 0x20 marks the record as stamped, so irq_exposed keeps the first cycle.
    if (r && !(r->flags & 0x20)) {
      r->flags |= 0x20;
      r->irq_exposed = t;
    }
  }
}

}  // namespace

uint64_t now() { return psx_cycle_count; }

uint32_t host_frame() {
  const uint64_t* frames = g_psx_links.host->s_frame_count;
  return frames ? static_cast<uint32_t>(*frames) : 0;
}

// An open lid counts as no disc even while an image is loaded.
bool has_disc() { return iso_handle != nullptr && !s_lid.open; }

bool double_speed() { return (mode_reg & kModeDouble) != 0; }

int32_t sector_cycles() { return double_speed() ? kSectorCycles2x : kSectorCycles1x; }

bool dma_transfer_active() { return g_psx_links.dma->dma_cdrom_transfer_active() != 0; }

int32_t read_position_lba() { return msf_lba(read_min, read_sec, read_sect); }

void set_read_position_lba(int32_t lba) {
  // Block 0 lies 150 sectors (two seconds) into the disc and a minute has 60 * 75 = 4,500 sectors.
  // Block 16 gives 166, which is 00:02:16 in plain binary, not BCD. Anything below -150 becomes
  // 00:00:00.
  const int32_t p = lba + 150 < 0 ? 0 : lba + 150;
  read_min = p / 4500;
  read_sec = (p / 75) % 60;
  read_sect = p % 75;
}

void advance_read_position() {
  if (++read_sect >= 75) {
    read_sect = 0;
    if (++read_sec >= 60) {
      read_sec = 0;
      ++read_min;
    }
  }
}

void clear_response() { response_read = response_count = 0; }

void push_response(uint8_t b) {
  if (response_count <= 15) response_fifo[response_count++] = b;
}

bool data_fifo_has_unread() { return s_data_fifo.size > 0 && s_data_fifo.pos < s_data_fifo.size; }

void load_fifo_from_slot_if_requested(int32_t slot_index) {
  if (!(request_reg & 0x80) || data_fifo_has_unread()) return;
  // The mask wraps the index into the ring, which holds only while kRingSlots is a power of two.
  CdromSectorSlot& slot = s_sector_ring[slot_index & (kRingSlots - 1)];
  // Unlike a request write, this path delivers each slot once.
  if (slot.size <= 0 || slot.loaded >= slot.size) return;
  std::memcpy(s_data_fifo.data, slot.data, static_cast<size_t>(slot.size));
  s_data_fifo.size = slot.size;
  s_data_fifo.pos = 0;
  slot.loaded = slot.size;
}

// Replaces the flag rather than adding bits to it, and clears the latch so that the new flag can
// be raised even if the last one already was. Without the reference clock, type 1 may be raised at
// once and other types after 5,000 cycles.
void set_irq(uint8_t type) {
  ++cdrom_irq_generation;
  irq_flag = type;
  cdrom_intc_request_latched = 0;
  if (s_source_clock) {
    s_source_ready_due = 0;
    cdrom_irq_present_due = now();
  } else {
    cdrom_irq_present_due = type == 1 ? now() : now() + 5000;
  }
  trace_cdrom('I', 0, type, 0);
  g_psx_links.debug->event_ring_record_aux(kEvDeq, kEvSourceIrq, type);
}

void fire_cdrom_irq() { raise_flag(true); }

void present_cdrom_irq() { raise_flag(false); }

void try_execute_queued_command() {
  if (s_source_clock) {
    source_clock_try_queued();
    return;
  }
  if (!queued_cmd.active || irq_flag != 0) return;
  int32_t n = queued_cmd.count < 0 ? 0 : (queued_cmd.count > 16 ? 16 : queued_cmd.count);
  // The parameters return to param_fifo, where those of a directly run command are, replacing what
  // it held.
  std::memcpy(param_fifo, queued_cmd.params, static_cast<size_t>(n));
  param_count = n;
  const uint8_t cmd = queued_cmd.cmd;
  // Emptied before the command runs, so the slot is free while it executes; cmd is copied first
  // because this wipes it.
  queued_cmd = CdromQueuedCommand{};
  exec_command(cmd);
}

void lid_hook() {
  if (s_cd_210_lid_model) {
    if (s_source_lid_notice_pending) process_source_lid_notice();
  } else {
    present_lid_open_irq_if_ready();
  }
}

}  // namespace psx_cdrom

using namespace psx_cdrom;

uint32_t cdrom_read(uint32_t address) {
  if (address < 0x1F801800u || address > 0x1F801803u) return 0;
  lid_hook();
  uint8_t v = 0;
  switch (address & 3) {
    case 0: v = status_register(); break;
    // With index 0 or 1 this read consumes a response byte, so it must happen once per guest
    // access.
    case 1: v = index_reg == 2 ? cd_pending_vol[0] : index_reg == 3 ? cd_pending_vol[1] : response_byte(); break;
    case 2: v = index_reg == 2 ? cd_pending_vol[2] : index_reg == 3 ? cd_pending_vol[3] : data_byte(); break;
    // An odd index reads the flag with the top three bits set, so flag 3 reads as 0xE3; an even
    // one reads the enable mask.
    case 3: v = (index_reg & 1) ? static_cast<uint8_t>(irq_flag | 0xE0) : irq_enable; break;
  }
  trace_cdrom('R', address, v, 1);
  return v;
}

void cdrom_write(uint32_t address, uint32_t value, int) {
  if (address < 0x1F801800u || address > 0x1F801803u) return;
  lid_hook();
  const uint8_t v = static_cast<uint8_t>(value);
  trace_cdrom('W', address, v, 1);
  switch (address & 3) {
    case 0: index_reg = v & 3; break;
    case 1:
      if (index_reg == 0)
        command_write(v);
      else if (index_reg == 3)
        cd_pending_vol[3] = v;
      break;
    case 2:
      switch (index_reg) {
        case 0: parameter_write(v); break;
        case 1: irq_enable = v & 0x1F; break;
        case 2: cd_pending_vol[0] = v; break;
        default: cd_pending_vol[2] = v; break;
      }
      break;
    case 3:
      switch (index_reg) {
        case 0: request_write(v); break;
        case 1: acknowledge_write(v); break;
        case 2: cd_pending_vol[1] = v; break;
        default:
          // The four volumes are gathered in cd_pending_vol and take effect together here, so the
          // decoder's set is never half updated by single port writes.
          if (v & 0x20) std::memcpy(cd_decode_vol, cd_pending_vol, sizeof cd_decode_vol);
          break;
      }
      break;
  }
}

// A null probe turns off the wait for the guest's exception handler in raise_flag.
void cdrom_set_exception_probe(int (*probe)()) { s_cd_exception_probe = probe; }

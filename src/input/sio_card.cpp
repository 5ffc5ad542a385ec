// The memory card's side of the serial protocol: what a card answers to each
// byte of a selection that begins with 0x81, with the read (0x52), write
// (0x57) and identify (0x53) commands, the checksum and the FLAG byte.
//
// A completed write is published to the card's file before its status byte
// is sent, so the status the game sees (0x47 good, 0x4E failed) is the truth
// about the file.
#include <cstring>

#include "input/memcard.h"
#include "input/input_links.h"
#include "input/sio_internal.h"

// The live command, one set of registers shared by both slots. mc_save_context and mc_load_context
// exchange it with an entry of mc_slots, so one slot's command can wait half finished while the
// other runs. mc_slot is not part of that exchange.
int32_t mc_state = MC_STATE_IDLE;
int32_t mc_slot = 0;
uint8_t mc_cmd = 0;
uint16_t mc_sector = 0;
uint8_t mc_sector_msb = 0;
uint8_t mc_sector_lsb = 0;
// Serves both directions: the sector fetched for a read, or the bytes received for a write until
// they are stored.
uint8_t mc_data[128] = {};
int32_t mc_data_idx = 0;
// In a write this holds the final status byte from the checksum step on, not a checksum.
uint8_t mc_checksum = 0;
uint8_t mc_flag = kMcFreshFlag;
McSlotContext mc_slots[2] = {};

uint32_t sio_mc_probe_count = 0;
uint32_t sio_mc_ack_count = 0;
uint32_t sio_mc_cmd_count = 0;
uint32_t sio_mc_read_count = 0;
uint32_t sio_mc_read_done = 0;
uint32_t sio_mc_last_caller = 0;
uint32_t sio_mc_abort_count = 0;
uint32_t sio_mc_abort_state = 0;
uint16_t sio_mc_abort_ctrl = 0;
// Highest state seen on entry to mc_process_byte, compared by number, so one byte handled in DRAIN
// (23) pins it there.
int32_t sio_mc_max_state = 0;

namespace {

constexpr uint8_t kGood = 0x47;  // 'G'
constexpr uint8_t kBad = 0x4E;   // 'N'
// Valid sectors are 0 to 0x3FF, but the address on the wire has 16 bits, so each use of mc_sector
// has to be checked against this.
constexpr uint16_t kSectors = 1024;

// Only sets bits: with ack false, kSioStatAck keeps the value it had before the call.
void reply(uint8_t byte, bool ack) {
  sio_rx_data = byte;
  if (ack) sio_stat |= kSioStatAck;
  sio_stat |= kSioStatTxReady | kSioStatRxReady | kSioStatTxDone;
}

// Gets the whole sector and its checksum ready before the first data byte goes out. Out of range,
// the 128 bytes of 0xFF cancel in the XOR, so the checksum is the address bytes alone: sector
// 0x0400 gives 0x04.
void fetch_sector() {
  if (mc_sector < kSectors)
    memcard_read_sector(mc_slot, mc_sector, mc_data);
  else
    std::memset(mc_data, 0xFF, sizeof mc_data);
  mc_data_idx = 0;
  mc_checksum = mc_sector_checksum(mc_sector_msb, mc_sector_lsb, mc_data);
}

// Stores the received sector and publishes the card; the status byte.
uint8_t store_sector() {
  // The callers have already checked that mc_sector is in range. The flush must come between the
  // write and the query, since the result asked for is that of the last flush.
  memcard_write_sector(mc_slot, mc_sector, mc_data);
  memcard_flush(mc_slot);
  return memcard_last_flush_result(mc_slot) < 0 ? kBad : kGood;
}

}  // namespace

// The address is covered too, so a sector of zeros at 0x0123 gives 0x01 ^ 0x23 = 0x22, not 0.
uint8_t mc_sector_checksum(uint8_t msb, uint8_t lsb, const uint8_t* data) {
  uint8_t x = static_cast<uint8_t>(msb ^ lsb);
  for (int i = 0; i < 128; ++i) x = static_cast<uint8_t>(x ^ data[i]);
  return x;
}

// Each call takes one byte, answers according to the step the command has reached and moves to the
// next step. Most steps ignore b; only the command, address, data and checksum steps use it. An
// answer without ACK ends the exchange.
void mc_process_byte(uint8_t b) {
  if (mc_state > sio_mc_max_state) sio_mc_max_state = mc_state;
  // Chooses between two card models, which differ in echoes, in the handling of bad sectors and in
  // when a write is stored.
  const bool ref = sio_source_card != 0;
  switch (mc_state) {
    case MC_STATE_IDLE:
      // The slot is fixed by the first byte. With no card there the state stays IDLE and the
      // missing ACK tells the game so.
      mc_slot = selected_slot;
      if (memcard_is_present(mc_slot)) {
        ++sio_mc_ack_count;
        mc_state = MC_STATE_COMMAND;
        reply(0xFF, true);
      } else {
        reply(0xFF, false);
      }
      break;
    case MC_STATE_COMMAND:
      ++sio_mc_cmd_count;
      mc_cmd = b;
      // The ref model refuses identify, so the GETID steps are reached only in the other model.
      if (b == 0x52 || b == 0x57 || (b == 0x53 && !ref)) {
        if (b == 0x52) ++sio_mc_read_count;
        mc_state = MC_STATE_ID1;
        reply(mc_flag, true);
      } else if (ref) {
        // DRAIN keeps later bytes of the same selection from being taken for a new one, which
        // returning to IDLE would allow.
        mc_state = MC_STATE_DRAIN;
        reply(mc_flag, false);
      } else {
        mc_state = MC_STATE_IDLE;
        reply(0xFF, false);
      }
      break;
    case MC_STATE_ID1:
      mc_state = MC_STATE_ID2;
      reply(0x5A, true);
      break;
    case MC_STATE_ID2:
      mc_state = mc_cmd == 0x53 ? MC_STATE_GETID_1 : MC_STATE_ADDR_MSB;
      reply(0x5D, true);
      break;
    case MC_STATE_ADDR_MSB:
      mc_sector_msb = b;
      mc_state = MC_STATE_ADDR_LSB;
      reply(0x00, true);
      break;
    case MC_STATE_ADDR_LSB:
      mc_sector_lsb = b;
      // Bytes 0x01 and 0x23 give sector 0x0123, which is 291.
      mc_sector = static_cast<uint16_t>((mc_sector_msb << 8) | mc_sector_lsb);
      if (mc_cmd == 0x52) {
        fetch_sector();
        mc_state = MC_STATE_READ_ACK1;
        reply(ref ? mc_sector_msb : 0x00, true);
      } else {
        mc_data_idx = 0;
        mc_state = MC_STATE_WRITE_FIRST;
        // A write's answers trail the input by one byte: the MSB is returned here and the LSB with
        // the first data byte.
        reply(mc_sector_msb, true);
      }
      break;
    case MC_STATE_READ_ACK1:
      mc_state = MC_STATE_READ_ACK2;
      reply(0x5C, true);
      break;
    case MC_STATE_READ_ACK2:
      mc_state = MC_STATE_READ_MSB;
      reply(0x5D, true);
      break;
    case MC_STATE_READ_MSB:
      mc_state = MC_STATE_READ_LSB;
      reply((ref && mc_sector >= kSectors) ? 0xFF : mc_sector_msb, true);
      break;
    case MC_STATE_READ_LSB:
      // The ref model ends a read of a bad sector here, after two 0xFF answers. The other model
      // goes on and sends the 0xFF filler.
      if (ref && mc_sector >= kSectors) {
        mc_state = MC_STATE_DRAIN;
        reply(0xFF, false);
      } else {
        mc_state = MC_STATE_READ_DATA;
        reply(mc_sector_lsb, true);
      }
      break;
    case MC_STATE_READ_DATA: {
      // The index can come from a saved context, so a value outside 0 to 127 restarts at 0 instead
      // of reading past mc_data.
      const int i = mc_data_idx < 0 || mc_data_idx > 127 ? 0 : mc_data_idx;
      mc_data_idx = i + 1;
      if (mc_data_idx >= 128) mc_state = MC_STATE_READ_CHECKSUM;
      reply(mc_data[i], true);
      break;
    }
    case MC_STATE_READ_CHECKSUM:
      mc_state = MC_STATE_READ_END;
      reply(mc_checksum, true);
      break;
    case MC_STATE_READ_END:
      ++sio_mc_read_done;
      g_input_links.debug->card_read_summary_record(mc_slot, mc_cmd, mc_sector, mc_checksum, mc_data_idx, mc_data);
      mc_state = ref ? MC_STATE_DRAIN : MC_STATE_IDLE;
      reply(mc_sector >= kSectors ? 0xFF : kGood, false);
      break;
    case MC_STATE_WRITE_FIRST:
      mc_data[0] = b;
      mc_data_idx = 1;
      mc_state = MC_STATE_WRITE_DATA;
      reply(mc_sector_lsb, true);
      break;
    case MC_STATE_WRITE_DATA: {
      // The lower bound is 1, not 0, because the echo reads mc_data[i - 1].
      const int i = mc_data_idx < 1 || mc_data_idx > 127 ? 1 : mc_data_idx;
      const uint8_t echo = ref ? mc_data[i - 1] : 0x00;
      mc_data[i] = b;
      mc_data_idx = i + 1;
      if (mc_data_idx >= 128) mc_state = MC_STATE_WRITE_CHECKSUM;
      reply(echo, true);
      break;
    }
    case MC_STATE_WRITE_CHECKSUM: {
      const bool match = b == mc_sector_checksum(mc_sector_msb, mc_sector_lsb, mc_data);
      const bool in_range = mc_sector < kSectors;
      // A wrong checksum for sector 0x0400 answers 0x4E in the ref model, where the checksum is
      // judged first, but 0xFF in the other, where the range is.
      if (ref)
        mc_checksum = match ? (in_range ? kGood : 0xFF) : kBad;
      else if (match)
        mc_checksum = in_range ? store_sector() : 0xFF;
      else
        mc_checksum = in_range ? kBad : 0xFF;
      mc_state = MC_STATE_WRITE_ACK1;
      reply(ref ? mc_data[127] : 0x00, true);
      break;
    }
    case MC_STATE_WRITE_ACK1:
      mc_state = MC_STATE_WRITE_ACK2;
      reply(0x5C, true);
      break;
    case MC_STATE_WRITE_ACK2:
      // The ref model stores only now, two steps after the checksum, so a selection dropped before
      // this byte leaves the card unwritten.
      if (ref && mc_checksum == kGood) {
        store_sector();
        mc_flag = 0x00;
      }
      mc_state = MC_STATE_WRITE_END;
      reply(0x5D, true);
      break;
    case MC_STATE_WRITE_END:
      if (!ref) mc_flag = 0x00;
      mc_state = ref ? MC_STATE_DRAIN : MC_STATE_IDLE;
      reply(mc_checksum, false);
      break;
    case MC_STATE_GETID_1:
      mc_state = MC_STATE_GETID_2;
      reply(0x04, true);
      break;
    case MC_STATE_GETID_2:
      mc_state = MC_STATE_GETID_3;
      reply(0x00, true);
      break;
    case MC_STATE_GETID_3:
      mc_state = MC_STATE_GETID_4;
      reply(0x00, true);
      break;
    case MC_STATE_GETID_4:
      mc_state = MC_STATE_IDLE;
      reply(0x80, false);
      break;
    case MC_STATE_DRAIN:
      reply(0xFF, false);
      break;
    default:
      // Reached only with a value outside McState; going back to IDLE lets the next selection
      // start afresh.
      mc_state = MC_STATE_IDLE;
      reply(0xFF, false);
      break;
  }
}

// Copies without clearing the live state. slot must be 0 or 1, as it indexes mc_slots unchecked.
void mc_save_context(int slot) {
  McSlotContext& c = mc_slots[slot];
  c.state = mc_state;
  c.cmd = mc_cmd;
  c.sector = mc_sector;
  c.sector_msb = mc_sector_msb;
  c.sector_lsb = mc_sector_lsb;
  std::memcpy(c.data, mc_data, sizeof c.data);
  c.data_idx = mc_data_idx;
  c.checksum = mc_checksum;
  c.flag = mc_flag;
}

// Mirrors mc_save_context field by field; a field added to one must be added to the other, or it
// leaks between slots.
void mc_load_context(int slot) {
  const McSlotContext& c = mc_slots[slot];
  mc_state = c.state;
  mc_cmd = c.cmd;
  mc_sector = c.sector;
  mc_sector_msb = c.sector_msb;
  mc_sector_lsb = c.sector_lsb;
  std::memcpy(mc_data, c.data, sizeof mc_data);
  mc_data_idx = c.data_idx;
  mc_checksum = c.checksum;
  mc_flag = c.flag;
}

void mc_power_on() {
  mc_state = MC_STATE_IDLE;
  mc_slot = 0;
  mc_cmd = 0;
  mc_sector = 0;
  mc_sector_msb = 0;
  mc_sector_lsb = 0;
  std::memset(mc_data, 0, sizeof mc_data);
  mc_data_idx = 0;
  mc_checksum = 0;
  mc_flag = kMcFreshFlag;
  for (McSlotContext& c : mc_slots) {
    c = McSlotContext{};
    // Zeroing gives IDLE, since that state is 0, but would also clear FLAG, so it is set again.
    // The sio_mc counters are left running.
    c.flag = kMcFreshFlag;
  }
}

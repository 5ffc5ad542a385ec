// The serial port's register file, byte pacing, interrupt delivery and the
// routing of every completed byte to the selected device.
//
// Timing is event driven: a written byte shifts for 1,088 cycles, the device
// answers when the shift completes, and an acknowledge it promises becomes
// visible after its delay. The walk jumps from event to event; while nothing
// is in flight g_sio_timing_active is 0 and the device service's call returns
// after one test.
#include <algorithm>

#include "base/env_switch.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/psx_links.h"
#include "input/input_links.h"
#include "input/sio_internal.h"

uint8_t sio_rx_data = 0xFF;
uint8_t sio_tx_data = 0;
uint16_t sio_stat = kSioStatTxReady | kSioStatTxDone;
uint16_t sio_mode = 0;
uint16_t sio_ctrl = 0;
uint16_t sio_baud = 0;
uint16_t sio1_mode = 0;
uint16_t sio1_ctrl = 0;
uint16_t sio1_baud = 0;

// Who gets the next completed byte. It stays NONE until a byte addresses a device, and returns to
// NONE when the selection ends or the port is reset.
int32_t active_device = SIO_DEVICE_NONE;
int32_t selected_slot = 0;
int32_t sio_pads_swapped = 0;
uint8_t pad_dtr_session_first[2] = {};
// Set when the first byte of a selection was not 0x01: a later 0x01 in the same selection then
// does not wake the pad. Used only with sio_source_pad_ack.
uint8_t pad_dtr_session_mute[2] = {};

int32_t sio_shift_active = 0;
int32_t sio_shift_remaining = 0;
uint8_t sio_shift_byte = 0;
// The ACK interrupt enable as it stood when the byte was written. It travels with the byte through
// buffer, shift and pending acknowledge.
int32_t sio_shift_ack_irq_en = 0;
int32_t sio_tx_buffered = 0;
uint8_t sio_tx_buffer = 0;
int32_t sio_tx_buffer_ack_irq_en = 0;
int32_t sio_pending_ack = 0;
int32_t sio_ack_remaining = 0;
int32_t sio_pending_ack_timed = 0;
int32_t sio_pending_ack_irq_en = 0;
int32_t sio_ack_pulse_remaining = 0;
// How many more status reads show the ACK bit after an untimed acknowledge; a timed one uses
// sio_ack_pulse_remaining, in cycles, instead.
int32_t sio_ack_visible_reads = 0;
int32_t sio_bus_owner = SIO_BUS_NONE;
int32_t sio_bus_byte_index = 0;
int32_t g_sio_timing_active = 0;
int32_t sio_irq_pending = 0;
// Counted down by sio_latch_step, so by register accesses and ticks, not by the cycle walk.
int32_t sio_irq_countdown = 0;
uint8_t sio_irq_pending_source = 0;
uint8_t sio_irq_pending_slot = 0;
uint16_t sio_irq_pending_delay = 0;
uint8_t sio_irq_pending_mc_state = 0;
uint32_t sio_irq_pending_byte_seq = 0;
uint32_t sio_irq_seq = 0;

uint32_t sio_tx_writes = 0;
uint32_t sio_tx_gated = 0;
uint16_t sio_last_ctrl_on_tx = 0;
uint64_t s_sio_advance_called = 0;
uint64_t s_sio_advance_with_work = 0;
uint64_t s_pace_ack_fires = 0;
uint64_t s_pace_shift_completes = 0;
uint64_t s_pace_tx_writes_buffered = 0;
uint64_t s_pace_tx_writes_dropped_busy = 0;
uint64_t s_pace_tx_buffer_promoted = 0;
uint64_t s_pace_tx_buffer_promoted_during_card = 0;
uint64_t s_pace_pad_byte_processed_in_card_data = 0;
uint32_t sio_debug_poll_counter = 0;

namespace {

constexpr uint32_t kData = 0x1F801040u;
constexpr uint32_t kStat = 0x1F801044u;
constexpr uint32_t kMode = 0x1F801048u;
constexpr uint32_t kCtrl = 0x1F80104Au;
constexpr uint32_t kBaud = 0x1F80104Eu;
constexpr uint32_t kSio1Mode = 0x1F801058u;
constexpr uint32_t kSio1Ctrl = 0x1F80105Au;
constexpr uint32_t kSio1Baud = 0x1F80105Eu;

// Source of the event-ring records of this port.
constexpr uint32_t kEventSource = 28;

// The last status value a status read returned (for the register events).
uint16_t s_last_stat_seen = 0xFFFF;
// The presentation-hold watch.
int s_hold_armed = 0;
uint32_t s_hold_seq = 0;
uint64_t s_hold_cycle = 0;

int slot_of(uint16_t ctrl) { return (ctrl & kSioCtrlSlot) ? 1 : 0; }

// Either reference model brings timed acknowledge pulses, which need extra cleanup at deselection
// and at the end of the walk.
bool reference_model_on() { return sio_source_pad_ack != 0 || sio_source_card != 0; }

bool card_sending_data() {
  return mc_state == MC_STATE_READ_DATA || mc_state == MC_STATE_READ_CHECKSUM ||
         mc_state == MC_STATE_READ_END;
}

// Debug polls due but not made yet: those of reads the loop watch repeated
// without making them, and any due while it repeats them.
uint64_t s_polls_owed = 0;

// Every 1,024th register access serves one pending debug request, so a
// guest that spins on the port stays reachable. None is served while the
// loop watch repeats a loop's reads (the machine is not yet where the
// repeat leaves it): those wait for the next access after it.
void poll_debug_server() {
  // Served polls are counted down from s_polls_owed, so those that fell due during a repeat are
  // made up by the first ordinary access.
  ++sio_debug_poll_counter;
  if ((sio_debug_poll_counter & 0x3FFu) == 0) ++s_polls_owed;
  if (g_psx_io_repeating) return;
  for (; s_polls_owed != 0; --s_polls_owed) g_psx_links.debug->debug_server_poll();
}

bool nothing_in_flight() {
  return !sio_shift_active && !sio_tx_buffered && !sio_pending_ack && sio_ack_pulse_remaining <= 0;
}

// Leaves the ACK pulse, its timed flag, the bus owner and the byte index alone. Callers that end a
// selection or reset the port clear those themselves; the TX-disable path relies on a running
// pulse surviving.
void clear_pacing() {
  sio_shift_active = 0;
  sio_shift_remaining = 0;
  sio_shift_byte = 0;
  sio_shift_ack_irq_en = 0;
  sio_tx_buffered = 0;
  sio_tx_buffer = 0;
  sio_tx_buffer_ack_irq_en = 0;
  sio_pending_ack = 0;
  sio_ack_remaining = 0;
  sio_pending_ack_irq_en = 0;
}

// A byte nobody answers: 0xFF and no acknowledge.
void no_answer() {
  sio_stat |= kSioStatTxReady | kSioStatTxDone;
  sio_rx_data = 0xFF;
}


// The device handled the byte and set the ACK bit if it wants the next one.
int card_byte(uint8_t b) {
  // The state before the byte is kept because mc_process_byte may move it on, and the transaction
  // record needs both. The ACK test holds only if the caller cleared the bit first, as
  // shift_complete and sync_receive do.
  const int32_t before = mc_state;
  mc_process_byte(b);
  const int acked = (sio_stat & kSioStatAck) ? 1 : 0;
  txn_after_card_byte(before, b, sio_rx_data, acked);
  return acked;
}

void start_card_turn(uint8_t b) {
  // A state that is not idle means 0x81 arrived in the middle of a command. The old transaction is
  // counted and closed before the state is overwritten, so that the new one opens separately.
  if (mc_state != MC_STATE_IDLE) {
    ++sio_mc_abort_count;
    sio_mc_abort_state = static_cast<uint32_t>(mc_state);
    sio_mc_abort_ctrl = sio_ctrl;
    txn_close(SIO_TXN_ABORT_RESELECT, mc_state, sio_current_func());
  }
  mc_state = MC_STATE_IDLE;
  ++sio_mc_probe_count;
  active_device = SIO_DEVICE_CARD;
  mc_slot = selected_slot;
  sio_mc_last_caller = sio_current_func();
  txn_open_if_none();
  card_byte(b);
}

// ---- Shift completion and ACK fire ------------------------------------------------

void shift_complete() {
  // Routes the finished byte, takes the device's ACK bit as a promise, schedules that acknowledge,
  // then starts the buffered byte if there is one. The caller keeps walking, so both countdowns
  // can run side by side.
  const uint8_t byte = sio_shift_byte;
  sr_record(10, byte, 0);
  if (byte == 0x01 && card_sending_data()) ++s_pace_pad_byte_processed_in_card_data;
  // Only the device's own answer to this byte counts as its acknowledge; an
  // ACK bit still visible from the previous byte must not pass for one.
  sio_stat &= static_cast<uint16_t>(~kSioStatAck);
  sio_process_byte(byte);
  sio_shift_active = 0;
  ++s_pace_shift_completes;
  const bool acked = (sio_stat & kSioStatAck) != 0;
  // The device's promise is hidden again here; the guest must not see ACK until ack_fire raises it
  // after the delay.
  sio_stat &= static_cast<uint16_t>(~kSioStatAck);

  // The default acknowledge is untimed and stays visible for a number of status reads. The
  // reference models below replace the delay and switch to a pulse measured in cycles.
  int32_t delay = kSioAckDelay;
  int32_t timed = 0;
  if (active_device == SIO_DEVICE_CARD) {
    sio_irq_pending_source = 1;
    if (sio_source_card) {
      delay = kSioAckDelayCardModel;
      timed = 1;
    }
  } else {
    sio_irq_pending_source = 2;
    if (sio_source_pad_ack && active_device == SIO_DEVICE_PAD && pad_active_logical >= 0 &&
        pad_active_logical <= 1) {
      const int p = pad_active_logical;
      // With sio_source_pad_ack at 2 the choice depends on config support or the plain setting;
      // with other nonzero values only a pad currently in digital mode gets the model's delay.
      const bool fast = sio_source_pad_ack == 2
                            ? (sio_source_pad_plain || pad_supports_config[p])
                            : pad_analog[p] == static_cast<uint8_t>(SioPadType::digital);
      if (fast) {
        delay = kSioAckDelayPadModel;
        timed = 1;
      }
    }
  }
  // These fields describe the byte for the interrupt record and are filled in even when no
  // acknowledge follows.
  sio_irq_pending_slot = static_cast<uint8_t>(selected_slot);
  sio_irq_pending_mc_state = static_cast<uint8_t>(mc_state);
  sio_irq_pending_byte_seq = sio_trace_seq;
  sio_irq_pending_delay = static_cast<uint16_t>(delay);

  if (acked) {
    sio_pending_ack = 1;
    // The delay counts from the end of the shift, not from the write of the byte.
    sio_ack_remaining = delay;
    sio_pending_ack_timed = timed;
    sio_pending_ack_irq_en = sio_shift_ack_irq_en;
    g_psx_links.debug->event_ring_record_aux(9, kEventSource, static_cast<uint32_t>(delay));
  }

  if (sio_tx_buffered) {
    // The buffer is free again, so TxDone returns, while TxReady stays clear because the promoted
    // byte is already shifting. Two bytes written together thus finish after 1,088 and 2,176
    // cycles.
    sio_stat |= kSioStatRxReady | kSioStatTxDone;
    sio_shift_byte = sio_tx_buffer;
    sio_shift_remaining = kSioByteCycles;
    sio_shift_ack_irq_en = sio_tx_buffer_ack_irq_en;
    sio_shift_active = 1;
    sio_tx_buffered = 0;
    sio_tx_buffer_ack_irq_en = 0;
    ++sio_bus_byte_index;
    ++s_pace_tx_buffer_promoted;
    if (sio_bus_owner == SIO_BUS_CARD) ++s_pace_tx_buffer_promoted_during_card;
  } else {
    sio_stat |= kSioStatTxReady | kSioStatRxReady | kSioStatTxDone;
    // A scheduled acknowledge or a running pulse still needs the walk; clearing the flag then
    // would make sio_advance skip it.
    if (!sio_pending_ack && sio_ack_pulse_remaining <= 0) g_sio_timing_active = 0;
  }
}

// Makes the promised acknowledge visible and raises the port's interrupt if it is enabled. Called
// from the walk once sio_ack_remaining has run out.
void ack_fire() {
  const bool card_irq = sio_irq_pending_source == 1 || active_device == SIO_DEVICE_CARD;
  sio_pending_ack = 0;
  sio_stat |= kSioStatAck;
  if (sio_pending_ack_timed) {
    sio_ack_pulse_remaining = kSioAckPulse;
    sio_ack_visible_reads = 0;
    g_sio_timing_active = 1;
  } else {
    sio_ack_visible_reads = kSioVisibleReads;
  }
  sr_record(11, 0, 0);
  // The enable counts if it was set when the byte was written or is set now, so turning it on
  // between write and acknowledge still gives an interrupt.
  if (sio_pending_ack_irq_en || (sio_ctrl & kSioCtrlAckIrq)) {
    sio_pending_ack_irq_en = 0;
    // While the IRQ bit is still latched no second interrupt is raised; the guest has to
    // acknowledge through the control register first.
    if (!(sio_stat & kSioStatIrq)) {
      sio_stat |= kSioStatIrq;
      // I_STAT is read before the raise so that the record holds the values on both sides of it.
      const uint32_t before = i_stat;
      psx_irq_raise(7, 0);
      g_psx_links.debug->event_ring_record_aux(10, kEventSource, 0);
      if (card_irq && s_card_handoff_armed) handoff_record(SIO_HANDOFF_CARD_ACK, sio_rx_data);
      irq_record(before, i_stat);
      ++sio_irq_seq;
      ++s_pace_ack_fires;
    }
  }
  // A timed acknowledge has just started its pulse, which counts as in flight, so the flag drops
  // here only for an untimed one.
  if (nothing_in_flight()) g_sio_timing_active = 0;
}

// ---- Register writes ----------------------------------------------------------------

// A byte handled at once instead of shifted (PSX_SIO_PAD_SYNC_RX).
void sync_receive(uint8_t b) {
  const uint16_t stat_before = sio_stat;
  ++sio_bus_byte_index;
  // Anything still shifting, buffered or waiting for its acknowledge is dropped, since this byte
  // is answered within the write itself.
  clear_pacing();
  sio_bus_owner = SIO_BUS_PAD;
  g_sio_timing_active = 0;
  sr_record(1, b, 0);
  sio_stat &= static_cast<uint16_t>(~kSioStatAck);
  sio_process_byte(b);
  const int device = active_device == SIO_DEVICE_CARD ? 2 : active_device == SIO_DEVICE_PAD ? 1 : 0;
  int armed = 0;
  // Only the acknowledge is delayed on this path. The ACK bit is taken back and left to ack_fire,
  // so the interrupt does not arrive inside the guest's own store instruction.
  if ((sio_stat & kSioStatAck) && (sio_ctrl & kSioCtrlAckIrq)) {
    sio_stat &= static_cast<uint16_t>(~(kSioStatTxReady | kSioStatTxDone | kSioStatAck));
    sio_pending_ack = 1;
    sio_ack_remaining = kSioSyncRxAckDelay;
    sio_pending_ack_timed = 0;
    sio_pending_ack_irq_en = 1;
    g_sio_timing_active = 1;
    g_psx_links.debug->event_ring_record_aux(9, kEventSource, kSioSyncRxAckDelay);
    sio_irq_pending_source = 2;
    sio_irq_pending_delay = kSioAckDelay;
    sio_irq_pending_slot = static_cast<uint8_t>(slot_of(sio_ctrl));
    sio_irq_pending_mc_state = static_cast<uint8_t>(mc_state);
    sio_irq_pending_byte_seq = sio_trace_seq;
    armed = 1;
  } else {
    sio_stat |= kSioStatTxReady | kSioStatTxDone;
  }
  sio_card_arm_audit_record(device, sio_ctrl, stat_before, sio_stat, armed, sio_irq_countdown);
}

// Takes a byte from the guest: refused when TX is off, answered at once in the synchronous mode,
// otherwise shifted, buffered or dropped depending on what is already under way.
void write_data(uint8_t b) {
  ++sio_tx_writes;
  sio_tx_data = b;
  sio_last_ctrl_on_tx = sio_ctrl;
  // 0x81 arms the handoff record only while the port is selected. Once armed, the flag also lets
  // the three command bytes below, the interrupt mask edges and card acknowledges be recorded.
  if (b == 0x81) {
    if (sio_ctrl & kSioCtrlSelect) s_card_handoff_armed = 1;
    if (s_card_handoff_armed) handoff_record(SIO_HANDOFF_TX, b);
  } else if (s_card_handoff_armed && (b == 0x52 || b == 0x53 || b == 0x57)) {
    handoff_record(SIO_HANDOFF_TX, b);
  }
  // With TX disabled the byte is counted and kept in sio_tx_data, but it never shifts and no
  // device sees it.
  if (!(sio_ctrl & kSioCtrlTxEnable)) {
    ++sio_tx_gated;
    sr_record(1, b, 0);
    return;
  }
  // The card is excluded, so its bytes always go through the paced shift. A pad exchange enters
  // with 0x01 and stays on this path while the pad is active or owns the bus.
  if (sio_sync_rx && active_device != SIO_DEVICE_CARD &&
      (active_device == SIO_DEVICE_PAD || sio_bus_owner == SIO_BUS_PAD || b == 0x01)) {
    sync_receive(b);
    return;
  }
  sr_record(1, b, 0);
  // The first byte after a selection names the owner of the bus; later bytes leave it as it is.
  if (sio_bus_byte_index == 0)
    sio_bus_owner = b == 0x81 ? SIO_BUS_CARD : b == 0x01 ? SIO_BUS_PAD : SIO_BUS_OTHER;
  ++sio_bus_byte_index;
  const int irq_en = (sio_ctrl & kSioCtrlAckIrq) ? 1 : 0;
  // One byte can shift and one can wait. Of three bytes written back to back, the first starts
  // shifting, the second is buffered and the third is dropped and only counted.
  if (!sio_shift_active) {
    sio_stat &= static_cast<uint16_t>(~(kSioStatTxReady | kSioStatTxDone));
    sio_shift_byte = b;
    sio_shift_remaining = kSioByteCycles;
    sio_shift_ack_irq_en = irq_en;
    sio_shift_active = 1;
    g_sio_timing_active = 1;
    sr_record(7, b, 0);
  } else if (!sio_tx_buffered) {
    // A clear TxDone tells the guest that the buffer is taken; shift_complete sets it again when
    // the buffer moves on.
    sio_stat &= static_cast<uint16_t>(~kSioStatTxDone);
    sio_tx_buffered = 1;
    sio_tx_buffer = b;
    sio_tx_buffer_ack_irq_en = irq_en;
    ++s_pace_tx_writes_buffered;
    sr_record(8, b, 0);
  } else {
    ++s_pace_tx_writes_dropped_busy;
    sr_record(9, b, 0);
  }
}

// Applies a control write as numbered steps whose order matters. The steps compare the old value
// with the written v and not with sio_ctrl, because the reset step sets sio_ctrl to 0.
void write_control(uint16_t v) {
  const uint16_t old = sio_ctrl;
  sio_ctrl = v;
  sr_record(4, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8));
  const bool old_sel = (old & kSioCtrlSelect) != 0;
  const bool new_sel = (v & kSioCtrlSelect) != 0;
  const int old_slot = slot_of(old);
  const int new_slot = slot_of(v);

  // 1. The mode model samples the Analog button when a selection of its
  // port ends.
  if (pad_mode_model && old_sel && ((v & kSioCtrlReset) || !new_sel || new_slot != old_slot))
    pad_mode_sample_at_selection_end(old_slot);

  // 2. The reference pad model's per-slot selection flags.
  if (sio_source_pad_ack) {
    // One write can end a selection and start another: moving from slot 0 to slot 1 with select
    // held ends s = 0 and starts s = 1. A reset with select held on the same slot only clears that
    // slot's flags.
    for (int s = 0; s < 2; ++s) {
      const bool ends = old_sel && old_slot == s &&
                        (!new_sel || new_slot != s || (v & kSioCtrlReset));
      const bool starts = new_sel && new_slot == s && (!old_sel || old_slot != s);
      if (ends) {
        pad_dtr_session_first[s] = 0;
        pad_dtr_session_mute[s] = 0;
      }
      if (starts) {
        pad_dtr_session_first[s] = 1;
        pad_dtr_session_mute[s] = 0;
      }
    }
  }

  // 3. Acknowledge.
  if (v & kSioCtrlAcknowledge) {
    sio_stat &= static_cast<uint16_t>(~kSioStatIrq);
    // A timed pulse keeps ACK up until its cycles have passed, whatever the guest writes; an
    // untimed ACK goes at once.
    if (sio_ack_pulse_remaining <= 0) sio_stat &= static_cast<uint16_t>(~kSioStatAck);
    sio_ack_visible_reads = 0;
  }

  // 4. Reset: the rest still looks at the written value.
  if (v & kSioCtrlReset) {
    // The abort is noted before mc_state becomes idle, and with v, since sio_ctrl is about to be
    // cleared.
    if (mc_state != MC_STATE_IDLE) {
      ++sio_mc_abort_count;
      sio_mc_abort_state = static_cast<uint32_t>(mc_state);
      sio_mc_abort_ctrl = v;
    }
    txn_close(SIO_TXN_ABORT_RESET, mc_state, sio_current_func());
    pad_protocol_reset();
    sio_stat = kSioStatTxReady | kSioStatTxDone;
    sio_mode = 0;
    // The written bits are not kept: after a reset the register reads 0 even if select was set in
    // the same write, so the next write with select counts as a new selection.
    sio_ctrl = 0;
    sio_baud = 0;
    mc_state = MC_STATE_IDLE;
    mc_slots[0].state = 0;
    mc_slots[1].state = 0;
    active_device = SIO_DEVICE_NONE;
    sio_irq_pending = 0;
    sio_irq_countdown = 0;
    sio_ack_visible_reads = 0;
    sio_ack_pulse_remaining = 0;
    sio_pending_ack_timed = 0;
    clear_pacing();
    sio_bus_owner = SIO_BUS_NONE;
    sio_bus_byte_index = 0;
    g_sio_timing_active = 0;
    sr_record(14, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8));
  }

  // 5. A selection begins.
  if (!old_sel && new_sel) {
    // Clearing the index makes the next written byte choose the bus owner again.
    sio_bus_owner = SIO_BUS_NONE;
    sio_bus_byte_index = 0;
    sr_record(12, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8));
  }

  // 6. TX disabled with a byte or an acknowledge in flight: all of it is
  // cancelled, the byte is never routed.
  if ((old & kSioCtrlTxEnable) && !(v & kSioCtrlTxEnable) &&
      (sio_shift_active || sio_tx_buffered || sio_pending_ack)) {
    clear_pacing();
    if (!new_sel) {
      sio_bus_owner = SIO_BUS_NONE;
      sio_bus_byte_index = 0;
    }
    // clear_pacing spared a running pulse, and the walk must go on to end it; otherwise ACK would
    // stay set.
    g_sio_timing_active = sio_ack_pulse_remaining > 0 ? 1 : 0;
    sio_stat |= kSioStatTxReady | kSioStatTxDone;
  }

  // 7. The selection ends: both protocols reset; the cards' saved contexts
  // keep their FLAG bytes and data.
  if (old_sel && !new_sel) {
    // Runs before active_device and mc_state are cleared below, because both decide whether a
    // transaction is closed and whether the live flag is written back to its slot. After a reset
    // in the same write the device is already NONE, so this is skipped.
    if (active_device == SIO_DEVICE_CARD) {
      if (mc_state != MC_STATE_IDLE) txn_close(SIO_TXN_ABORT_OTHER, mc_state, sio_current_func());
      if (mc_slot == 0 || mc_slot == 1) mc_slots[mc_slot].flag = mc_flag;
    }
    mc_state = MC_STATE_IDLE;
    for (McSlotContext& c : mc_slots) {
      // With the state of both slots cleared, a command cut off by deselection cannot resume at
      // the next selection.
      c.state = 0;
      c.cmd = 0;
      c.sector = 0;
      c.sector_msb = 0;
      c.sector_lsb = 0;
      c.data_idx = 0;
      c.checksum = 0;
    }
    // With neither reference model on, an ACK bit still visible survives the deselection until its
    // status reads are used up or the guest acknowledges.
    if (reference_model_on()) sio_stat &= static_cast<uint16_t>(~kSioStatAck);
    sio_stat |= kSioStatTxReady | kSioStatTxDone;
    pad_protocol_reset();
    active_device = SIO_DEVICE_NONE;
    sio_ack_pulse_remaining = 0;
    sio_pending_ack_timed = 0;
    clear_pacing();
    sio_bus_owner = SIO_BUS_NONE;
    sio_bus_byte_index = 0;
    g_sio_timing_active = 0;
    sr_record(13, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8));
  }
}

}  // namespace

// Adds the live control, status and shift state to each record, so where a call stands relative to
// a state change decides which values are logged.
void sr_record(int kind, uint8_t a, uint8_t b) {
  g_input_links.debug->starvation_ring_record(kind, a, b, sio_ctrl, sio_stat, sio_shift_active);
}

// ---- Routing ----------------------------------------------------------------------

void sio_process_byte(uint8_t b) {
  // Taken before routing, since the device may change all three; the trace at the end shows where
  // the byte started and whether it caused an abort.
  const int32_t mc_before = mc_state;
  const int32_t dev_before = active_device;
  const uint32_t aborts_before = sio_mc_abort_count;

  bool muted = false;
  if (sio_source_pad_ack) {
    const int s = slot_of(sio_ctrl);
    // The first byte of a selection settles the mute for the rest of it: 0x81 first and 0x01 later
    // leaves the pad silent.
    if (pad_dtr_session_first[s]) {
      pad_dtr_session_first[s] = 0;
      pad_dtr_session_mute[s] = b != 0x01 ? 1 : 0;
    }
    muted = pad_dtr_session_mute[s] != 0;
  }

  switch (active_device) {
    case SIO_DEVICE_NONE:
      // The slot is read when the byte completes, not when it was written.
      selected_slot = slot_of(sio_ctrl);
      if (b == 0x01 && !muted) {
        // A card command still open is saved to its slot and parked, so that pad traffic runs with
        // the card state idle.
        if (mc_state != MC_STATE_IDLE) {
          if (mc_slot == 0 || mc_slot == 1) mc_save_context(mc_slot);
          mc_state = MC_STATE_IDLE;
        }
        active_device = SIO_DEVICE_PAD;
        pad_process_byte(b);
        break;
      }
      // The slot's saved context decides what a byte other than 0x81 means: with an idle state
      // nobody answers, otherwise it can continue the command.
      mc_load_context(selected_slot);
      if (b == 0x81) {
        start_card_turn(b);
      } else if (mc_state == MC_STATE_IDLE) {
        no_answer();
      } else if (selected_slot == mc_slot) {
        active_device = SIO_DEVICE_CARD;
        txn_open_if_none();
        card_byte(b);
      } else {
        txn_close(SIO_TXN_ABORT_SLOT, mc_state, sio_current_func());
        mc_state = MC_STATE_IDLE;
        no_answer();
      }
      break;
    case SIO_DEVICE_PAD:
      pad_process_byte(b);
      break;
    case SIO_DEVICE_CARD:
      if (mc_state != MC_STATE_IDLE) {
        card_byte(b);
      } else if (b == 0x81) {
        // A finished card accepts another 0x81 without a new selection.
        txn_open_if_none();
        card_byte(b);
      } else {
        // The card has finished its command: its turn ends.
        active_device = SIO_DEVICE_NONE;
        // The byte that finds the card finished is not lost: 0x01 goes straight to the pad in the
        // same call, and other values get no answer.
        selected_slot = slot_of(sio_ctrl);
        if (b == 0x01 && !muted) {
          active_device = SIO_DEVICE_PAD;
          pad_process_byte(b);
        } else {
          no_answer();
        }
      }
      break;
    default:
      no_answer();
      break;
  }
  trace_record_byte(b, sio_rx_data, mc_before, dev_before, sio_mc_abort_count != aborts_before);
}

// ---- Pacing walk --------------------------------------------------------------------

void sio_pace_walk(int64_t n) {
  // Spends n cycles event by event. With n = 1200 and a full shift of 1,088 pending, the first
  // pass completes the shift and leaves 112 cycles, which then count against the acknowledge that
  // shift may have scheduled.
  for (;;) {
    // The nearest event; pulse ends count only when nothing else ends first.
    int64_t step = INT64_MAX;
    if (sio_shift_active) step = std::min<int64_t>(step, sio_shift_remaining);
    if (sio_pending_ack) step = std::min<int64_t>(step, sio_ack_remaining);
    if (sio_ack_pulse_remaining > 0) step = std::min<int64_t>(step, sio_ack_pulse_remaining);
    if (step == INT64_MAX) break;
    // A countdown already at or below zero is due now and must not add cycles back to n.
    step = std::max<int64_t>(step, 0);
    const int64_t take = std::min(step, n);
    if (take > 0) {
      // All running countdowns lose the same amount, so they stay in step with each other.
      if (sio_shift_active) sio_shift_remaining -= static_cast<int32_t>(take);
      if (sio_pending_ack) sio_ack_remaining -= static_cast<int32_t>(take);
      if (sio_ack_pulse_remaining > 0) {
        sio_ack_pulse_remaining -= static_cast<int32_t>(take);
        if (sio_ack_pulse_remaining <= 0) {
          sio_ack_pulse_remaining = 0;
          sio_stat &= static_cast<uint16_t>(~kSioStatAck);
        }
      }
      n -= take;
    }
    // The countdowns keep what is left, and the next call carries on from there.
    if (step > take) break;  // the next event lies beyond the interval
    // Events due now: the shift completes first, a due ACK fires right after.
    bool any = false;
    // This order lets an acknowledge scheduled with no delay fire in the same pass as its shift.
    if (sio_shift_active && sio_shift_remaining <= 0) {
      shift_complete();
      any = true;
    }
    if (sio_pending_ack && sio_ack_remaining <= 0) {
      ack_fire();
      any = true;
    }
    // Only a pulse ended here (its release happened in the countdown).
    if (!any && n <= 0) break;
  }
  // The end of a pulse does not clear the flag inside the loop. Timed pulses arise only under
  // these models, so only they need this last test.
  if (reference_model_on() && nothing_in_flight()) g_sio_timing_active = 0;
}

// Delivers the access-counted interrupt. A countdown of 3 passes two calls without effect and
// takes effect on the third.
void sio_latch_step() {
  if (!sio_irq_pending || sio_irq_countdown <= 0) return;
  if (--sio_irq_countdown > 0) return;
  sio_irq_pending = 0;
  sio_ack_visible_reads = kSioVisibleReads;
  // The interrupt is already latched, so only the ready and ACK bits return and nothing is raised
  // twice.
  if (sio_stat & kSioStatIrq) {
    sio_stat |= kSioStatTxReady | kSioStatTxDone | kSioStatAck;
    return;
  }
  sio_stat |= kSioStatTxReady | kSioStatTxDone | kSioStatAck | kSioStatIrq;
  const uint32_t before = i_stat;
  psx_irq_raise(7, 1);
  g_psx_links.debug->event_ring_record_aux(10, kEventSource, 1);
  irq_record(before, i_stat);
}

// Puts registers, routing and pacing back to their initial values. The card's protocol state, the
// pad swap setting and the statistics counters are not touched here.
void sio_port_power_on() {
  sio_tx_data = 0;
  sio_rx_data = 0xFF;
  sio_stat = kSioStatTxReady | kSioStatTxDone;
  sio_mode = 0;
  sio_ctrl = 0;
  sio_baud = 0;
  sio1_mode = 0;
  sio1_ctrl = 0;
  sio1_baud = 0;
  active_device = SIO_DEVICE_NONE;
  selected_slot = 0;
  for (int s = 0; s < 2; ++s) {
    pad_dtr_session_first[s] = 0;
    pad_dtr_session_mute[s] = 0;
  }
  sio_irq_pending = 0;
  sio_irq_countdown = 0;
  sio_ack_visible_reads = 0;
  sio_ack_pulse_remaining = 0;
  sio_pending_ack_timed = 0;
  clear_pacing();
  sio_bus_owner = SIO_BUS_NONE;
  sio_bus_byte_index = 0;
  g_sio_timing_active = 0;
  s_last_stat_seen = 0xFFFF;
  s_hold_armed = 0;
}

// ---- Port and scheduler -------------------------------------------------------------

uint32_t sio_read(uint32_t address) {
  poll_debug_server();
  // Stepping before the register is chosen means that a status read can itself be the access that
  // shows the new IRQ bit.
  sio_latch_step();
  switch (address) {
    case kData: {
      const uint8_t v = sio_rx_data;
      // Only the ready bit is consumed. The byte stays in sio_rx_data, so a second read returns it
      // again until another byte is processed.
      sio_stat &= static_cast<uint16_t>(~kSioStatRxReady);
      sr_record(2, v, 0);
      if (active_device == SIO_DEVICE_CARD && card_sending_data())
        g_input_links.debug->card_data_writes_arm(v, mc_state, mc_data_idx, mc_slot);
      return v;
    }
    case kStat: {
      // The value is copied before the visible-read count falls, so the last counted read still
      // shows ACK. With a count of 2, two reads see it and the third does not.
      const uint16_t v = sio_stat;
      if (v != s_last_stat_seen) {
        sr_record(3, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8));
        s_last_stat_seen = v;
      }
      if (sio_ack_visible_reads > 0 && --sio_ack_visible_reads == 0)
        sio_stat &= static_cast<uint16_t>(~kSioStatAck);
      return v;
    }
    case kMode:
      return sio_mode;
    case kCtrl:
      return sio_ctrl;
    case kBaud:
      return sio_baud;
    case kSio1Mode:
      return sio1_mode;
    case kSio1Ctrl:
      return sio1_ctrl;
    case kSio1Baud:
      return sio1_baud;
    default:
      return 0;
  }
}

// The width plays no part: each register takes the low bits of the value that it needs.
void sio_write(uint32_t address, uint32_t value, int /*width*/) {
  poll_debug_server();
  g_input_links.debug->debug_server_log_sio_write(address, value, 4);
  const uint16_t v = static_cast<uint16_t>(value);
  switch (address) {
    case kData:
      write_data(static_cast<uint8_t>(value));
      break;
    case kCtrl:
      write_control(v);
      break;
    case kMode:
      sio_mode = v;
      sr_record(5, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8));
      break;
    case kBaud:
      sio_baud = v;
      sr_record(6, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8));
      break;
    case kSio1Mode:
      sio1_mode = v;
      break;
    case kSio1Ctrl:
      // The mask drops bits 4 and 6, so they never read back as set.
      sio1_ctrl = static_cast<uint16_t>(v & 0xFFAFu);
      break;
    case kSio1Baud:
      sio1_baud = v;
      break;
    default:
      break;
  }
  // Here the latch steps after the write takes effect, so a reset that clears the pending
  // interrupt also prevents its delivery.
  sio_latch_step();
}

// Called with elapsed cycles; the flag test keeps an idle port cheap. It never steps the latch,
// unlike the two tick functions below.
void sio_advance(uint32_t cycles) {
  if (cycles == 0) return;
  ++s_sio_advance_called;
  if (!g_sio_timing_active) return;
  ++s_sio_advance_with_work;
  sio_pace_walk(cycles);
}

// Walks without looking at g_sio_timing_active, and steps the latch even for zero cycles.
void sio_tick(int cycles) {
  if (cycles > 0) sio_pace_walk(cycles);
  sio_latch_step();
}

void sio_tick_quantum() {
  sio_pace_walk(kSioWalkQuantum);
  sio_latch_step();
}

// Answers 1 when reading the address again would return the same value and change nothing in the
// port, so that a polling loop's reads can be repeated without being made.
int sio_read_stationary(uint32_t address) {
  // Every read (I_STAT's too) steps the interrupt latch: a countdown moves.
  if (sio_irq_pending && sio_irq_countdown > 0) return 0;
  // The data register pops a byte.
  if (address == kData) return 0;
  // A shift, an acknowledge and its interrupt are events; a visible
  // acknowledge goes after some reads, a timed one's pulse after some cycles
  // without an event.
  if (address == kStat) return sio_ack_visible_reads <= 0 && sio_ack_pulse_remaining <= 0 ? 1 : 0;
  // The others give what was written (or 0), and I_STAT's read only steps
  // the latch.
  return 1;
}

// Adds n skipped reads to the counter and books the polls they crossed. From 1000 with n = 100 the
// counter passes 1,024 once, so one poll is owed; the 64-bit sum keeps the count right when the
// 32-bit counter wraps.
void sio_reads_repeated(uint64_t n) {
  const uint64_t before = sio_debug_poll_counter;
  sio_debug_poll_counter = static_cast<uint32_t>(before + n);
  s_polls_owed += ((before + n) >> 10) - (before >> 10);
}

int sio_quiet() { return !g_sio_timing_active && !(sio_irq_pending && sio_irq_countdown > 0) ? 1 : 0; }

// Gives a distance at which the port may next need attention, or 0xFFFFFFFF when interrupt 7 is
// masked or nothing is counting.
uint32_t sio_cycles_to_irq(uint32_t i_mask_value) {
  if (!(i_mask_value & 0x80u)) return 0xFFFFFFFFu;
  uint32_t next = 0xFFFFFFFFu;
  if (sio_irq_pending && sio_irq_countdown > 0) next = static_cast<uint32_t>(sio_irq_countdown);
  if (g_sio_timing_active) {
    if (sio_pending_ack && sio_ack_remaining > 0)
      next = std::min(next, static_cast<uint32_t>(sio_ack_remaining));
    // The end of a shift raises no interrupt itself but may schedule the acknowledge that does, so
    // a caller must not run past it.
    if (sio_shift_active && sio_shift_remaining > 0)
      next = std::min(next, static_cast<uint32_t>(sio_shift_remaining));
  }
  return next;
}

void sio_set_pads_swapped(int swapped) { sio_pads_swapped = swapped ? 1 : 0; }
int sio_get_pads_swapped() { return sio_pads_swapped; }

// ---- Services -----------------------------------------------------------------------

int sio_card_protocol_active() {
  // Saved slot contexts count as well, so a command parked while the pad is addressed still reads
  // as active.
  return (mc_state != 0 || mc_slots[0].state != 0 || mc_slots[1].state != 0) ? 1 : 0;
}

int sio_hold_present_for_card() {
  if (!sio_card_protocol_active()) {
    s_hold_armed = 0;
    return 0;
  }
  const uint64_t now = psx_get_cycle_count();
  // With no new trace sequence since arming, the hold lasts kSioPresentHoldCycles and then gives
  // way, so a stalled card command cannot hold the picture forever. A changed sequence starts the
  // time again.
  if (s_hold_armed && sio_trace_seq == s_hold_seq) return now - s_hold_cycle < kSioPresentHoldCycles ? 1 : 0;
  s_hold_armed = 1;
  s_hold_seq = sio_trace_seq;
  s_hold_cycle = now;
  return 1;
}

// Records only changes of mask bit 7, the port's interrupt; going from 0x80 to 0x81 records
// nothing.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
  if (!s_card_handoff_armed) return;
  const bool was = (old_mask & 0x80u) != 0;
  const bool now = (new_mask & 0x80u) != 0;
  if (was && !now) handoff_record(SIO_HANDOFF_B7_CLEAR, 0);
  if (!was && now) handoff_record(SIO_HANDOFF_B7_SET, 0);
}

uint32_t sio_get_seq() { return sio_trace_seq; }

void sio_get_freeze_diag(int* irq_pending, int* countdown, uint16_t* stat, uint16_t* ctrl,
                         int* card_active) {
  // Each output is optional; a null pointer skips that value.
  if (irq_pending) *irq_pending = sio_irq_pending;
  if (countdown) *countdown = sio_irq_countdown;
  if (stat) *stat = sio_stat;
  if (ctrl) *ctrl = sio_ctrl;
  if (card_active) *card_active = sio_card_protocol_active();
}

void sio_set_multitap(int) {}
int sio_get_multitap() { return 0; }
void sio_set_multitap_port(int) {}
int sio_get_multitap_port() { return 0; }
int sio_pad_on_multitap(int) { return 0; }

// The peeks return the stored values without a debug poll, a latch step or any of the flag changes
// that sio_read makes, so looking does not disturb the guest's view.
uint16_t sio_peek_stat() { return sio_stat; }
uint16_t sio_peek_ctrl() { return sio_ctrl; }
uint8_t sio_peek_rx_data() { return sio_rx_data; }
int sio_peek_ack_visible_reads() { return sio_ack_visible_reads; }

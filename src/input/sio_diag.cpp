// The serial port's diagnostic records: the byte trace, the interrupt ring,
// the card transactions, the card hand-off watch and the synchronous-receive
// audit, with the getters the debug server reads them through.
//
// The byte trace and the interrupt ring hold 1,048,576 records each and the
// transaction ring 65,536 (about 100 MiB together), so they are allocated
// only while armed. The counts and the open transaction run regardless: the
// byte sequence is also the port's progress counter.
#include <cstdlib>
#include <cstring>

#include "base/zero_pages.h"
#include "core/guest_trace.h"
#include "core/interrupts.h"
#include "core/interrupts_delivery.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "input/sio_internal.h"

// The sequence number the next routed byte will get. Transactions store it too, which ties each
// one to its span of the byte trace.
uint32_t sio_trace_seq = 0;
int32_t sio_txn_open = 0;
SioCardTxn sio_txn_cur = {};
uint32_t sio_txn_seq = 0;
// Set by txn_close when it sees an abandoned read probe; sio_diag_power_on leaves it as it is.
int32_t s_card_handoff_armed = 0;

namespace {

// The three ring pointers are either all set or all null between calls, so testing one of them
// tells whether recording is armed.
SioTraceEntry* sio_trace_buf = nullptr;
uint32_t sio_trace_idx = 0;
SioIrqEntry* sio_irq_buf = nullptr;
uint32_t sio_irq_idx = 0;
SioCardTxn* sio_txn_buf = nullptr;
uint32_t sio_txn_idx = 0;

// A fixed array, so the hand-off watch records even while the large rings are not allocated.
SioCardHandoffEntry s_card_handoff[kSioCardHandoffEntries];
uint32_t s_card_handoff_idx = 0;
uint32_t s_card_handoff_count = 0;

// Tallies why an acknowledge interrupt was or was not armed. The reasons exclude each other, a
// missing ACK being tested before a missing enable bit. A case that is not armed although both
// bits are set counts in total only, so the other three counts may add up to less.
struct SioArmAudit {
  uint32_t total;
  uint32_t armed;
  uint32_t no_ack;
  uint32_t no_ackirqen;
  uint16_t ctrl_last;
  uint16_t stat_before_last;
  uint16_t stat_after_last;
  int32_t countdown_after;
};
SioArmAudit s_audit[3];  // card, pad, none

// The guest byte the records carry, read without side effects: not through
// the bus, whose reads the load/store recorder takes for the guest's own (a
// record made in a device service would then hold a read no code made).
uint8_t ram_7514() {
  // Starts at 0 so that the result is defined even if the peek stores nothing. The address is word
  // aligned, so the wanted byte is the low one.
  uint32_t word = 0;
  psx_peek_word(0x7514u, &word);
  return static_cast<uint8_t>(word);
}

template <typename T>
T* alloc_ring(uint32_t entries) {
  // Disarming passes these blocks to std::free, so the allocator used here must stay compatible
  // with it.
  return static_cast<T*>(psx::calloc_ring(entries, sizeof(T)));
}

void view(const SioArmAudit& a, SioArmAuditView* out) {
  // A null out skips that device. countdown_after is not copied; sio_get_card_arm_countdown_after
  // returns it for the card.
  if (!out) return;
  out->total = a.total;
  out->armed = a.armed;
  out->no_ack = a.no_ack;
  out->no_ackirqen = a.no_ackirqen;
  out->ctrl_last = a.ctrl_last;
  out->stat_before_last = a.stat_before_last;
  out->stat_after_last = a.stat_after_last;
}

}  // namespace

uint32_t sio_current_func() { return g_debug_current_func_addr; }
uint32_t sio_last_store_pc() { return g_debug_last_store_pc; }

// ---- Arming -------------------------------------------------------------------------

void sio_diag_rings_arm(int armed) {
  if (armed) {
    // Arming twice keeps the records already made.
    if (sio_trace_buf && sio_irq_buf && sio_txn_buf) return;
    // Releases any partial set before allocating, so nothing leaks. The nested call takes the
    // disarm path and goes no deeper.
    sio_diag_rings_arm(0);
    sio_trace_buf = alloc_ring<SioTraceEntry>(kSioTraceEntries);
    sio_irq_buf = alloc_ring<SioIrqEntry>(kSioIrqEntries);
    sio_txn_buf = alloc_ring<SioCardTxn>(kSioCardTxnEntries);
    // If one allocation fails, all three are released and sio_diag_rings_armed reports 0; the
    // positions set below then have no effect.
    if (!sio_trace_buf || !sio_irq_buf || !sio_txn_buf) sio_diag_rings_arm(0);
    // The rings start empty; their write positions follow the running counts
    // so that a record's slot is its sequence number modulo the size.
    sio_trace_idx = sio_trace_seq % kSioTraceEntries;
    // For example, with 1,048,576 entries a count of 1,048,580 puts the next record in slot 4, and
    // slots 0 to 3 stay zero until the ring wraps.
    sio_irq_idx = sio_irq_seq % kSioIrqEntries;
    sio_txn_idx = sio_txn_seq % kSioCardTxnEntries;
    return;
  }
  // Disarming discards the records, and the ring pointers handed out earlier by the getters become
  // invalid. Freeing null is allowed, so this also works when nothing is armed.
  std::free(sio_trace_buf);
  std::free(sio_irq_buf);
  std::free(sio_txn_buf);
  sio_trace_buf = nullptr;
  sio_irq_buf = nullptr;
  sio_txn_buf = nullptr;
}

int sio_diag_rings_armed() { return sio_trace_buf != nullptr ? 1 : 0; }

// ---- Recording ----------------------------------------------------------------------

void trace_record_byte(uint8_t tx, uint8_t rx, int32_t mc_before, int32_t dev_before, int aborted) {
  // To be called after the byte has been handled: the "before" values come in as arguments, while
  // the "after" values are read from the live state here.
  if (sio_trace_buf) {
    SioTraceEntry& e = sio_trace_buf[sio_trace_idx];
    e.seq = sio_trace_seq;
    e.tx = tx;
    e.rx = rx;
    e.mc_state_before = static_cast<uint8_t>(mc_before);
    e.mc_state_after = static_cast<uint8_t>(mc_state);
    e.device_before = static_cast<uint8_t>(dev_before);
    e.device_after = static_cast<uint8_t>(active_device);
    e.ctrl = sio_ctrl;
    e.func = sio_current_func();
    e.abort = aborted ? 1 : 0;
    // Clamped to fit a byte: a countdown of 1088 is recorded as 255 and -1 as 0.
    e.irq_countdown = static_cast<uint8_t>(sio_irq_countdown < 0     ? 0
                                           : sio_irq_countdown > 255 ? 255
                                                                     : sio_irq_countdown);
    e.in_exception = psx_get_in_exception() ? 1 : 0;
    e.ram_7514 = ram_7514();
    e.sr = memory_get_sr();
    // These are the saved contexts, which can differ from the live mc_state recorded above.
    e.slot0_state = static_cast<uint8_t>(mc_slots[0].state);
    e.slot1_state = static_cast<uint8_t>(mc_slots[1].state);
    sio_trace_idx = (sio_trace_idx + 1) % kSioTraceEntries;
  }
  // Outside the test on purpose, as other code relies on the count while nothing is armed.
  ++sio_trace_seq;
}

void irq_record(uint32_t i_stat_before, uint32_t i_stat_after) {
  if (!sio_irq_buf) return;
  SioIrqEntry& e = sio_irq_buf[sio_irq_idx];
  e.seq = sio_irq_seq;
  // The sio_irq_pending fields describe the byte that caused the interrupt. The device, control
  // and function fields are sampled now, when it is raised, and may have moved on since.
  e.byte_seq = sio_irq_pending_byte_seq;
  e.i_stat_before = i_stat_before;
  e.i_stat_after = i_stat_after;
  e.mc_state = static_cast<uint32_t>(sio_irq_pending_mc_state);
  e.active_device = static_cast<uint32_t>(active_device);
  e.ctrl = sio_ctrl;
  e.func = sio_current_func();
  e.ram_7514 = ram_7514();
  e.source = sio_irq_pending_source;
  e.slot = sio_irq_pending_slot;
  e.delay = static_cast<uint8_t>(sio_irq_pending_delay);
  sio_irq_idx = (sio_irq_idx + 1) % kSioIrqEntries;
}

void handoff_record(uint8_t kind, uint8_t byte) {
  SioCardHandoffEntry& e = s_card_handoff[s_card_handoff_idx];
  e.kind = kind;
  e.byte = byte;
  // Keeps bits 0 to 10 of the mask.
  e.i_mask = static_cast<uint16_t>(i_mask & 0x7FFu);
  e.last_store_pc = sio_last_store_pc();
  e.func = sio_current_func();
  e.ctrl = sio_ctrl;
  e.stat = sio_stat;
  e.mc_state = static_cast<uint32_t>(mc_state);
  e.cycle = psx_get_cycle_count();
  s_card_handoff_idx = (s_card_handoff_idx + 1) % kSioCardHandoffEntries;
  // Runs on past the ring's size, so a reader finds the number of valid entries as the smaller of
  // this count and the capacity.
  ++s_card_handoff_count;
}

void txn_open_if_none() {
  if (sio_txn_open) return;
  // Zeroing also sets the kind to 0, which sio_txn_kind_name shows as "open" until txn_close fills
  // it in.
  sio_txn_cur = SioCardTxn{};
  sio_txn_cur.seq = sio_txn_seq;
  sio_txn_cur.slot = static_cast<uint8_t>(mc_slot);
  // Marks that no address has been received; 0 would be a real sector.
  sio_txn_cur.sector = -1;
  sio_txn_cur.byte_seq_open = sio_trace_seq;
  sio_txn_cur.byte_seq_last = sio_trace_seq;
  sio_txn_cur.func_open = sio_current_func();
  sio_txn_open = 1;
}

void txn_close(uint8_t kind, int32_t end_state, uint32_t caller) {
  if (!sio_txn_open) return;
  SioCardTxn& t = sio_txn_cur;
  t.kind = kind;
  t.end_state = static_cast<uint8_t>(end_state);
  t.func_close = caller;
  // A read probe abandoned right after its command: watch the hand-off.
  if (kind == SIO_TXN_ABORT_OTHER && t.count == 3 && t.tx[0] == 0x81 && t.tx[1] == 0x52) {
    // Three bytes means 0x81, 0x52 and just one more, so the read was dropped before any address
    // was sent.
    s_card_handoff_armed = 1;
    handoff_record(SIO_HANDOFF_PROBE_ABORT, 0x52);
  }
  if (sio_txn_buf) {
    sio_txn_buf[sio_txn_idx] = t;
    sio_txn_idx = (sio_txn_idx + 1) % kSioCardTxnEntries;
  }
  // Advances with or without a ring, which keeps numbering continuous across arming and disarming.
  ++sio_txn_seq;
  // The record's contents remain in sio_txn_cur until the next opening, but the live getter
  // already returns null.
  sio_txn_open = 0;
}

void txn_after_card_byte(int32_t state_before, uint8_t sent, uint8_t answered, int acked) {
  if (!sio_txn_open) return;
  SioCardTxn& t = sio_txn_cur;
  // Only the first 256 bytes are kept, while count goes on and stops at 65,535 instead of
  // wrapping. A full read takes 140 bytes and a full write 138, so both fit.
  if (t.count < 256) {
    t.tx[t.count] = sent;
    t.rx[t.count] = answered;
  }
  if (t.count < 0xFFFF) ++t.count;
  t.byte_seq_last = sio_trace_seq;
  if (t.cmd == 0 && mc_cmd != 0) t.cmd = mc_cmd;
  if (mc_state > MC_STATE_ADDR_LSB) t.sector = static_cast<int16_t>(mc_sector);
  if (acked) ++t.acked;
  // DRAIN counts as finished, like IDLE, because the ref model ends its commands there. The first
  // byte of a selection starts from IDLE and so closes nothing, even when no card answers.
  const bool was_busy = state_before != MC_STATE_IDLE && state_before != MC_STATE_DRAIN;
  const bool now_done = mc_state == MC_STATE_IDLE || mc_state == MC_STATE_DRAIN;
  if (was_busy && now_done) {
    uint8_t kind = SIO_TXN_ABORT_OTHER;
    // Success means the exchange reached its last step, not that the card agreed: a write answered
    // with 0x4E is still a success. A ref read of a bad sector goes from READ_LSB to DRAIN and is
    // filed as abort_other.
    if (state_before == MC_STATE_READ_END || state_before == MC_STATE_WRITE_END ||
        state_before == MC_STATE_GETID_4)
      kind = SIO_TXN_SUCCESS;
    else if (state_before == MC_STATE_COMMAND)
      kind = SIO_TXN_ABORT_BAD_CMD;
    txn_close(kind, mc_state, sio_current_func());
  }
}

void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before, uint16_t stat_after,
                               int armed, int32_t countdown) {
  // Maps device 2 to the card entry, 1 to the pad entry and anything else to the last one.
  SioArmAudit& a = s_audit[device == 2 ? 0 : device == 1 ? 1 : 2];
  ++a.total;
  if (armed)
    ++a.armed;
  else if (!(stat_after & kSioStatAck))
    ++a.no_ack;
  else if (!(ctrl & kSioCtrlAckIrq))
    ++a.no_ackirqen;
  a.ctrl_last = ctrl;
  a.stat_before_last = stat_before;
  a.stat_after_last = stat_after;
  a.countdown_after = countdown;
}

void sio_diag_power_on() {
  // An open transaction is dropped here without entering the ring or using up a sequence number.
  sio_txn_open = 0;
  sio_txn_cur = SioCardTxn{};
}

// ---- Getters ------------------------------------------------------------------------

const char* sio_txn_kind_name(int kind) {
  // Indexed by the kind value, so the order must follow the SIO_TXN constants, and the bound below
  // must grow with the list.
  static const char* const kNames[] = {"open",      "success",        "abort_reselect", "abort_reset",
                                       "abort_slot", "abort_bad_cmd", "abort_other"};
  return (kind >= 0 && kind <= 6) ? kNames[kind] : "unknown";
}

const char* sio_handoff_kind_name(int kind) {
  static const char* const kNames[] = {"probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
  // Hand-off kinds start at 1, hence the shift by one; 0 yields "unknown".
  return (kind >= 1 && kind <= 5) ? kNames[kind - 1] : "unknown";
}

// Returns the running count even when the ring pointer it hands out is null, so callers must check
// the pointer before indexing. Each out argument may be null.
uint32_t sio_get_trace(const SioTraceEntry** ring, uint32_t* next_index) {
  if (ring) *ring = sio_trace_buf;
  if (next_index) *next_index = sio_trace_idx;
  return sio_trace_seq;
}

uint32_t sio_get_irq_ring(const SioIrqEntry** ring, uint32_t* next_index) {
  if (ring) *ring = sio_irq_buf;
  if (next_index) *next_index = sio_irq_idx;
  return sio_irq_seq;
}

uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* next_index, int* open) {
  if (ring) *ring = sio_txn_buf;
  if (next_index) *next_index = sio_txn_idx;
  if (open) *open = sio_txn_open;
  return sio_txn_seq;
}

// Points at the record being filled, not at a copy: it changes with each card byte and is reused
// by the next transaction.
const SioCardTxn* sio_get_card_txn_live() { return sio_txn_open ? &sio_txn_cur : nullptr; }

const SioCardHandoffEntry* sio_get_card_handoff(uint32_t* next_index, uint32_t* total) {
  if (next_index) *next_index = s_card_handoff_idx;
  if (total) *total = s_card_handoff_count;
  return s_card_handoff;
}

uint32_t sio_card_handoff_cap() { return kSioCardHandoffEntries; }
int sio_card_handoff_armed() { return s_card_handoff_armed; }

void sio_get_card_arm_audit(SioArmAuditView* card, SioArmAuditView* pad, SioArmAuditView* none) {
  view(s_audit[0], card);
  view(s_audit[1], pad);
  view(s_audit[2], none);
}

int32_t sio_get_card_arm_countdown_after() { return s_audit[0].countdown_after; }

uint32_t sio_get_mc_probe_count() { return sio_mc_probe_count; }
uint32_t sio_get_mc_ack_count() { return sio_mc_ack_count; }
uint32_t sio_get_mc_cmd_count() { return sio_mc_cmd_count; }
uint32_t sio_get_mc_read_count() { return sio_mc_read_count; }
uint32_t sio_get_mc_read_done() { return sio_mc_read_done; }
uint32_t sio_get_mc_last_caller() { return sio_mc_last_caller; }
uint32_t sio_get_mc_abort_count() { return sio_mc_abort_count; }
uint32_t sio_get_mc_abort_state() { return sio_mc_abort_state; }
uint16_t sio_get_mc_abort_ctrl() { return sio_mc_abort_ctrl; }
int sio_get_mc_max_state() { return sio_mc_max_state; }
int sio_get_tx_writes() { return static_cast<int>(sio_tx_writes); }
uint32_t sio_get_tx_gated() { return sio_tx_gated; }
uint16_t sio_get_last_ctrl_on_tx() { return sio_last_ctrl_on_tx; }

uint64_t sio_get_advance_called() { return s_sio_advance_called; }
uint64_t sio_get_advance_with_work() { return s_sio_advance_with_work; }

void sio_get_pace_state(SioPaceState* out) {
  if (!out) return;
  *out = SioPaceState{};
  out->model = 1;
  out->quantum = kSioWalkQuantum;
  out->shift_active = static_cast<uint64_t>(sio_shift_active);
  // The remaining counts are signed and keep their sign through the conversion, so -1 appears as
  // the largest 64-bit value and must be cast back to be read.
  out->shift_remaining = static_cast<uint64_t>(static_cast<int64_t>(sio_shift_remaining));
  out->tx_buffered = static_cast<uint64_t>(sio_tx_buffered);
  out->ack_pending = static_cast<uint64_t>(sio_pending_ack);
  out->ack_remaining = static_cast<uint64_t>(static_cast<int64_t>(sio_ack_remaining));
  out->bus_owner = static_cast<uint64_t>(sio_bus_owner);
  out->bus_byte_index = static_cast<uint64_t>(sio_bus_byte_index);
  out->writes_buffered = s_pace_tx_writes_buffered;
  out->writes_dropped_busy = s_pace_tx_writes_dropped_busy;
  out->buffer_promoted = s_pace_tx_buffer_promoted;
  out->buffer_promoted_during_card = s_pace_tx_buffer_promoted_during_card;
  out->pad_bytes_in_card_data = s_pace_pad_byte_processed_in_card_data;
}

void sio_get_burst_stats(SioBurstStats* out) {
  if (out) *out = SioBurstStats{};
}

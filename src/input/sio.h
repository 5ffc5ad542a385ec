#pragma once
// The controller and memory-card serial port (SIO0) at 0x1F801040-0x1F80104F,
// with the mode, control and baud registers of the second serial port at
// 0x1F801058-0x1F80105F.
//
// The guest talks to a pad or a memory card one byte at a time: it selects a
// slot (control bit 1, slot bit 13), writes a byte to the data register, and
// 1,088 cycles later the byte has been shifted out and the device's answer is
// in the receive register. A device that wants the next byte pulls its
// acknowledge line: the ACK bit (status bit 7) becomes visible 170 cycles
// later and, with control bit 12 set, raises interrupt 7. The first byte of a
// selection chooses the device: 0x01 a pad, 0x81 a memory card.
//
// Everything here runs on the emulation thread; nothing is locked.

#include <cstdint>

// ---- Device and pad kinds ---------------------------------------------------------

// The device a selection is talking to.
enum SioDevice : int32_t { SIO_DEVICE_NONE = 0, SIO_DEVICE_PAD = 1, SIO_DEVICE_CARD = 2 };

// Who started the current selection, from its first byte (0x81 card, 0x01 pad).
enum SioBusOwner : int32_t {
  SIO_BUS_NONE = 0,
  SIO_BUS_CARD = 1,
  SIO_BUS_PAD = 2,
  SIO_BUS_OTHER = 3,
};

// What is plugged into a controller port.
enum class SioPortDevice : uint8_t { pad = 0, mouse = 1, negcon = 2, guncon = 3 };

// The kind of pad a port presents, with the ID byte it answers: digital 0x41,
// analog DualShock 0x73 (0xF3 in configuration mode), JogCon 0xE3, NeGcon
// 0x23. Not the seat's pad mode setting (1 analog, 2 digital, 3 NeGcon), which
// the host maps onto these.
enum class SioPadType : uint8_t { digital = 0, analog = 1, jogcon = 2, negcon = 3 };

// ---- Port and scheduler ---------------------------------------------------------

// Brings the port, both pad ports and the card protocol to their power-on
// state and reads the behaviour-model switches from the environment. A
// switch naming a model this build does not have ends the run (status 2).
void sio_init();

// ---- Snapshot section ------------------------------------------------------------
// The port's section of the machine snapshot: the body (registers, pad
// exchange, card protocol and contexts, pacing, interrupt latch, rumble, and
// the reference models' fields when one is on) and a tail of 8 bytes (6 with
// pad ACK model 2 or the card model); 569 bytes with no model on.
uint32_t sio_snapshot_bytes();
void sio_snapshot_write(void* buf);
// Whether a section of that length can be read: the exact size, or without
// any model one of three older layouts (4, 8 or 24 bytes shorter).
int sio_snapshot_shape_ok(uint32_t length);
int sio_snapshot_validate(const void* data, uint32_t size);
// Validates, then restores; 0 leaves the port untouched.
int sio_snapshot_read(const void* data, uint32_t size);
// The five section boundaries netplay digests apart: 10, 38, 475, 533, size.
void sio_snapshot_section_ends(uint32_t ends[5]);
// The same for the body alone (replay anchors).
uint32_t sio_replay_snapshot_bytes();
void sio_replay_snapshot_write(void* buf);
int sio_replay_snapshot_shape_ok(uint32_t length);
int sio_replay_snapshot_validate(const void* data, uint32_t size);
int sio_replay_snapshot_read(const void* data, uint32_t size);
// Whether a reference-model exchange is in flight (pad part, card part; each
// output may be null); the OR of both.
int sio_source_fsm_live(int* pad_live, int* card_live);
// Pad-exchange, card and pacing section sizes (28, 437, 58), the legacy tail
// extra (8 without a reference model, else 0) and the saved card contexts'
// size in memory.
void sio_source_survey_sizes(uint32_t sizes[5]);

// The register file. Reads return 16 bits; a write takes the low 16 bits (the
// data register the low 8).
uint32_t sio_read(uint32_t address);
void sio_write(uint32_t address, uint32_t value, int width);

// The device service: cycles passed since the last call.
void sio_advance(uint32_t cycles);
// Walks the byte pacing by `cycles` (when positive), then steps the delayed
// interrupt latch. The memory bus calls it with 0 on every I_STAT read.
void sio_tick(int cycles);
// Walks 64 cycles, then steps the latch.
void sio_tick_quantum();
// Cycles until the port's next event under the given I_MASK; 0xFFFFFFFF when
// bit 7 is clear or nothing is due.
uint32_t sio_cycles_to_irq(uint32_t i_mask_value);

// Slot 0 addresses pad port 1 and slot 1 pad port 0 (pads only; cards are
// never swapped).
void sio_set_pads_swapped(int swapped);
int sio_get_pads_swapped();

// ---- Services to other subsystems -----------------------------------------------

// 1 while presentation should wait for a card transfer: a card command is in
// progress and a byte has moved within the last 5,644,800 cycles.
int sio_hold_present_for_card();
// 1 while the card protocol is in any state but idle, live or saved.
int sio_card_protocol_active();
// Diagnostic: records I_MASK bit 7 changes while the hand-off watch is armed.
void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask);
// Bytes the port has exchanged (changes whenever the port makes progress).
uint32_t sio_get_seq();
// The freeze dump's view: interrupt latch pending and countdown, status and
// control registers, card activity; each pointer may be null.
void sio_get_freeze_diag(int* irq_pending, int* countdown, uint16_t* stat, uint16_t* ctrl,
                         int* card_active);

// The multitap is not part of this build: it is always off.
void sio_set_multitap(int on);
int sio_get_multitap();
void sio_set_multitap_port(int port2);
int sio_get_multitap_port();
int sio_pad_on_multitap(int port);

// ---- The pad-state interface ----------------------------------------------------
// Ports are 0 and 1. Setters ignore other ports; getters give neutral values.

// Press history of a port, for mods: the held buttons (the complement of the
// button word), a generation that changes whenever the history restarts, and
// per button bit the number of presses since.
struct PadInputHistory {
  uint32_t held;
  uint32_t generation;
  uint32_t presses[16];
};

// Kinds 1..3 (SioPortDevice) are taken, anything else means a pad. A change
// resets the device data, configuration mode, lock, type request and motors.
void sio_set_port_device(int port, int kind);
int sio_get_port_device(int port);
// A change resets the press history; disconnecting stops the motors and the
// JogCon dial.
void sio_set_pad_connected(int port, int connected);
// Sets the connected bit only.
void sio_connect_pad(int port);
int sio_get_pad_connected(int port);

// The button word, active low (0xFFFF: nothing pressed). Newly pressed bits
// count as presses in the history.
void sio_set_pad_state_slot(int port, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);  // port 0
uint16_t sio_get_pad_buttons();            // port 0
// 0xFFFFFFFF for other ports.
uint32_t sio_get_pad_buttons_slot(int port);

// Stick bytes LX, LY, RX, RY (0x80 centre); LX is also the JogCon dial and
// the NeGcon twist.
void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_get_pad_sticks(int port, uint8_t out[4]);

// A route's starting pad on a port: connected (or not) and config-capable as
// given, a digital pad with its sticks centred and nothing pressed.
void sio_centre_pad_port(int port, int connected, int config_capable);

// Pad types (SioPadType numbers; above 3 count as digital). These apply at
// once; a request applies at the port's next selection.
void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int port, int type);
int sio_get_pad_analog(int port);
// The player's Analog button: 1 when a digital/analog switch was requested
// (or a pending one withdrawn), 0 when the pad or the game does not allow it.
int sio_toggle_pad_mode(int port);
void sio_set_pad_mode_button(int port, int held);
int sio_get_pad_mode_button(int port);
int sio_get_pad_mode_locked(int port);
int sio_get_pad_config_mode(int port);
int sio_get_pad_config_capable(int port);
void sio_set_pad_config_capable(int port, int capable);

// The NeGcon pad type's analogs I, II, L.
void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l);
void sio_get_pad_negcon(int port, uint8_t out[3]);

// What the game last sent to the motors: returns the large motor (0 for a
// port that is not connected); outputs optional.
int sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor);
// JogCon force feedback command and strength; returns the strength.
int sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength);

// Mouse ports: accumulated motion (each axis held within -1024..1024) and
// the two buttons.
void sio_mouse_add_motion(int port, int dx, int dy);
void sio_set_mouse_buttons(int port, int left, int right);
void sio_mouse_clear_motion(int port);
// NeGcon and GunCon device ports.
void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii,
                          uint8_t l);
void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y);

// A fresh DualShock in digital mode; the kind and connection stay.
void sio_reset_dualshock(int port);
// Both ports in the one state every netplay peer starts from.
void sio_netplay_canonicalize_session_pads();
// For a connected digital pad: copies its press history and returns 1.
int sio_get_resolved_digital_pad(int port, PadInputHistory* out);

// The title's legacy configuration answers; setting it (either way) also
// takes both pads out of configuration mode.
void sio_set_legacy_cfg(int legacy);
int sio_get_legacy_cfg();
// Whether pads behind a multitap report analog; kept and reported only.
void sio_set_multitap_analog(int analog);
int sio_get_multitap_analog();

// ---- Diagnostic records ---------------------------------------------------------
// The byte trace, the interrupt ring and the card transaction ring are large;
// they exist only while armed (the debug server arms them when it listens).
// Sequence numbers and counters run whether or not the rings are armed.

inline constexpr uint32_t kSioTraceEntries = 1048576;
inline constexpr uint32_t kSioIrqEntries = 1048576;
inline constexpr uint32_t kSioCardTxnEntries = 65536;
inline constexpr uint32_t kSioCardHandoffEntries = 256;

// One routed byte.
struct SioTraceEntry {
  uint32_t seq;
  uint8_t tx;
  uint8_t rx;
  uint8_t mc_state_before;
  uint8_t mc_state_after;
  uint8_t device_before;
  uint8_t device_after;
  uint16_t ctrl;
  uint32_t func;
  uint8_t abort;             // the card abort count rose during this byte
  uint8_t irq_countdown;     // the delayed-interrupt countdown, capped at 255
  uint8_t in_exception;
  uint8_t ram_7514;          // the guest RAM byte at 0x7514
  uint32_t sr;               // COP0 status
  uint8_t slot0_state;
  uint8_t slot1_state;
};

// One interrupt 7 raised by the port.
struct SioIrqEntry {
  uint32_t seq;
  uint32_t byte_seq;
  uint32_t i_stat_before;
  uint32_t i_stat_after;
  uint32_t mc_state;
  uint32_t active_device;
  uint32_t ctrl;
  uint32_t func;
  uint32_t ram_7514;
  uint8_t source;  // 1 card, 2 pad
  uint8_t slot;
  uint8_t delay;   // low byte of the ACK delay
};

// How a card transaction ended.
enum SioTxnKind : uint8_t {
  SIO_TXN_OPEN = 0,
  SIO_TXN_SUCCESS = 1,
  SIO_TXN_ABORT_RESELECT = 2,
  SIO_TXN_ABORT_RESET = 3,
  SIO_TXN_ABORT_SLOT = 4,
  SIO_TXN_ABORT_BAD_CMD = 5,
  SIO_TXN_ABORT_OTHER = 6,
};
// "success", "abort_reselect", ...; "open" for 0 and "unknown" past 6.
const char* sio_txn_kind_name(int kind);

// One card command from its address byte to its end.
struct SioCardTxn {
  uint32_t seq;
  uint32_t byte_seq_open;
  uint32_t byte_seq_last;
  uint32_t func_open;
  uint32_t func_close;
  uint8_t slot;
  uint8_t cmd;
  int16_t sector;  // -1 until known
  uint16_t acked;
  uint8_t end_state;
  uint8_t kind;    // SioTxnKind
  uint16_t count;  // bytes seen; only the first 256 are stored
  uint8_t tx[256];
  uint8_t rx[256];
};

enum SioHandoffKind : uint8_t {
  SIO_HANDOFF_PROBE_ABORT = 1,
  SIO_HANDOFF_B7_SET = 2,
  SIO_HANDOFF_B7_CLEAR = 3,
  SIO_HANDOFF_TX = 4,
  SIO_HANDOFF_CARD_ACK = 5,
};
// "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"; "unknown" otherwise.
const char* sio_handoff_kind_name(int kind);

struct SioCardHandoffEntry {
  uint8_t kind;
  uint8_t byte;
  uint16_t i_mask;  // AND 0x7FF
  uint32_t last_store_pc;
  uint32_t func;
  uint32_t ctrl;
  uint32_t stat;
  uint32_t mc_state;
  uint64_t cycle;
};

// The interrupt-arming audit of one device on the synchronous-receive path,
// as the getter hands it out (control and status widened to 32 bits).
struct SioArmAuditView {
  uint32_t total;
  uint32_t armed;
  uint32_t no_ack;
  uint32_t no_ackirqen;
  uint32_t ctrl_last;
  uint32_t stat_before_last;
  uint32_t stat_after_last;
};
// Counts one transmitted byte for a device (2 card, 1 pad, other none).
void sio_card_arm_audit_record(int device, uint16_t ctrl, uint16_t stat_before,
                               uint16_t stat_after, int armed, int32_t countdown);

// The byte-pacing model's state: 16 words in this order.
struct SioPaceState {
  uint64_t model;  // 1: cycle-paced
  uint64_t quantum;
  uint64_t shift_active;
  uint64_t shift_remaining;
  uint64_t tx_buffered;
  uint64_t ack_pending;
  uint64_t ack_remaining;
  uint64_t bus_owner;  // SioBusOwner
  uint64_t bus_byte_index;
  uint64_t writes_buffered;
  uint64_t writes_dropped_busy;
  uint64_t writes_dropped_cross_device;  // always 0
  uint64_t buffer_promoted;
  uint64_t buffer_promoted_during_card;
  uint64_t pad_bytes_in_card_data;
  uint64_t reserved;  // always 0
};

// Burst counters of a byte-burst model this port does not have: all zero.
struct SioBurstStats {
  uint64_t calls;
  uint64_t iters_total;
  uint64_t iter_max;
  uint64_t break_idle;
  uint64_t break_mode_clear;
  uint64_t break_capped;
  uint64_t fires_in_burst;
  uint64_t last_iters;
  uint64_t last_break_reason;
};

// Allocates (1) or frees (0) the large diagnostic rings. Arming starts them
// empty; the running counts keep going.
void sio_diag_rings_arm(int armed);
int sio_diag_rings_armed();

// Each output pointer may be null; a ring pointer is null while disarmed.
uint32_t sio_get_trace(const SioTraceEntry** ring, uint32_t* next_index);
uint32_t sio_get_irq_ring(const SioIrqEntry** ring, uint32_t* next_index);
uint32_t sio_get_card_txns(const SioCardTxn** ring, uint32_t* next_index, int* open);
const SioCardTxn* sio_get_card_txn_live();
const SioCardHandoffEntry* sio_get_card_handoff(uint32_t* next_index, uint32_t* total);
uint32_t sio_card_handoff_cap();
int sio_card_handoff_armed();
void sio_get_card_arm_audit(SioArmAuditView* card, SioArmAuditView* pad, SioArmAuditView* none);
int32_t sio_get_card_arm_countdown_after();

uint32_t sio_get_mc_probe_count();
uint32_t sio_get_mc_ack_count();
uint32_t sio_get_mc_cmd_count();
uint32_t sio_get_mc_read_count();
uint32_t sio_get_mc_read_done();
uint32_t sio_get_mc_last_caller();
uint32_t sio_get_mc_abort_count();
uint32_t sio_get_mc_abort_state();
uint16_t sio_get_mc_abort_ctrl();
int sio_get_mc_max_state();
int sio_get_tx_writes();
uint32_t sio_get_tx_gated();
uint16_t sio_get_last_ctrl_on_tx();

// Registers and counters read without side effects.
uint16_t sio_peek_stat();
uint16_t sio_peek_ctrl();
uint8_t sio_peek_rx_data();
int sio_peek_ack_visible_reads();

uint64_t sio_get_advance_called();
// 1 while nothing is in flight and no interrupt counts down: sio_advance and
// sio_tick(0) change nothing and sio_cycles_to_irq has no event.
int sio_quiet();
// 1 when a read at `address` (a register as sio_read takes it, or I_STAT's
// 0x1F801070, whose read steps the interrupt latch) gives the same value and
// leaves the port as it is until the port's next event, apart from the debug
// polls' count, which sio_reads_repeated makes up for `n` reads not made.
int sio_read_stationary(uint32_t address);
void sio_reads_repeated(uint64_t n);
uint64_t sio_get_advance_with_work();
void sio_get_pace_state(SioPaceState* out);
void sio_get_burst_stats(SioBurstStats* out);

// Non-zero while a byte, an acknowledge or its pulse is in flight; the
// device service returns from sio_advance after this one test otherwise.
extern int32_t g_sio_timing_active;

#pragma once
// The serial port's state, shared by its units: the register file and byte
// pacing (sio.cpp), the pad protocol (sio_pad.cpp), the memory-card protocol
// (sio_card.cpp), the diagnostic records (sio_diag.cpp) and the power-on
// state and model switches (sio_setup.cpp). Nothing outside src/input uses
// this header except the tests, which set model switches and pacing state
// directly to reach corners the guest cannot.

#include <cstdint>

#include "input/sio.h"

// ---- Register file ----------------------------------------------------------------

inline constexpr uint16_t kSioStatTxReady = 0x0001;
inline constexpr uint16_t kSioStatRxReady = 0x0002;
inline constexpr uint16_t kSioStatTxDone = 0x0004;
inline constexpr uint16_t kSioStatAck = 0x0080;
inline constexpr uint16_t kSioStatIrq = 0x0200;

inline constexpr uint16_t kSioCtrlTxEnable = 0x0001;
inline constexpr uint16_t kSioCtrlSelect = 0x0002;
inline constexpr uint16_t kSioCtrlAcknowledge = 0x0010;
inline constexpr uint16_t kSioCtrlReset = 0x0040;
inline constexpr uint16_t kSioCtrlAckIrq = 0x1000;
inline constexpr uint16_t kSioCtrlSlot = 0x2000;

// Timing, in guest CPU cycles.
inline constexpr int32_t kSioByteCycles = 1088;
inline constexpr int32_t kSioAckDelay = 170;
inline constexpr int32_t kSioAckDelayPadModel = 64;
inline constexpr int32_t kSioAckDelayCardModel = 256;
inline constexpr int32_t kSioAckPulse = 32;
inline constexpr int32_t kSioSyncRxAckDelay = 1258;
inline constexpr int32_t kSioVisibleReads = 2;
inline constexpr int32_t kSioWalkQuantum = 64;
inline constexpr uint64_t kSioPresentHoldCycles = 5644800;

extern uint8_t sio_rx_data;
extern uint8_t sio_tx_data;
extern uint16_t sio_stat;
extern uint16_t sio_mode;
extern uint16_t sio_ctrl;
extern uint16_t sio_baud;
extern uint16_t sio1_mode;
extern uint16_t sio1_ctrl;
extern uint16_t sio1_baud;

// Selection and routing.
extern int32_t active_device;  // SioDevice
extern int32_t selected_slot;
extern int32_t sio_pads_swapped;
extern uint8_t pad_dtr_session_first[2];
extern uint8_t pad_dtr_session_mute[2];

// Byte pacing.
extern int32_t sio_shift_active;
extern int32_t sio_shift_remaining;
extern uint8_t sio_shift_byte;
extern int32_t sio_shift_ack_irq_en;
extern int32_t sio_tx_buffered;
extern uint8_t sio_tx_buffer;
extern int32_t sio_tx_buffer_ack_irq_en;
extern int32_t sio_pending_ack;
extern int32_t sio_ack_remaining;
extern int32_t sio_pending_ack_timed;
extern int32_t sio_pending_ack_irq_en;
extern int32_t sio_ack_pulse_remaining;
extern int32_t sio_ack_visible_reads;
extern int32_t sio_bus_owner;  // SioBusOwner
extern int32_t sio_bus_byte_index;
extern int32_t sio_irq_pending;
extern int32_t sio_irq_countdown;
extern uint8_t sio_irq_pending_source;  // 1 card, 2 pad
extern uint8_t sio_irq_pending_slot;
extern uint16_t sio_irq_pending_delay;
extern uint8_t sio_irq_pending_mc_state;
extern uint32_t sio_irq_pending_byte_seq;
extern uint32_t sio_irq_seq;

// Behaviour-model switches, fixed by sio_init.
extern int32_t sio_source_pad_ack;    // 0 off, reference pad ACK model 1 or 2
extern int32_t sio_source_pad_plain;
extern int32_t sio_source_card;
extern int32_t sio_pin_f_commands;
extern int32_t pad_mode_model;
extern int32_t pad_mode_on_input;
// Synchronous receive (PSX_SIO_PAD_SYNC_RX), read once.
extern int32_t sio_sync_rx;

// Counters.
extern uint32_t sio_tx_writes;
extern uint32_t sio_tx_gated;
extern uint16_t sio_last_ctrl_on_tx;
extern uint64_t s_sio_advance_called;
extern uint64_t s_sio_advance_with_work;
extern uint64_t s_pace_ack_fires;
extern uint64_t s_pace_shift_completes;
extern uint64_t s_pace_tx_writes_buffered;
extern uint64_t s_pace_tx_writes_dropped_busy;
extern uint64_t s_pace_tx_buffer_promoted;
extern uint64_t s_pace_tx_buffer_promoted_during_card;
extern uint64_t s_pace_pad_byte_processed_in_card_data;
extern uint32_t sio_debug_poll_counter;

// Routes a completed byte to the selected device.
void sio_process_byte(uint8_t byte);
// Walks the byte pacing by n cycles.
void sio_pace_walk(int64_t n);
// One step of the delayed-interrupt latch.
void sio_latch_step();
// Resets everything in flight (registers excepted) to power-on.
void sio_port_power_on();
// Register event for the register-event recorder.
void sr_record(int kind, uint8_t a, uint8_t b);

// ---- Pad protocol -----------------------------------------------------------------

extern uint16_t pad_buttons[2];
extern uint8_t pad_stick[2][4];
extern uint8_t pad_analog[2];  // SioPadType
extern uint8_t pad_analog_device[2];
extern uint8_t pad_device_kind[2];  // SioPortDevice
extern uint8_t pad_connected;       // bit p: port p answers
extern uint8_t pad_supports_config[2];
extern uint8_t pad_in_config[2];
extern uint8_t analog_mode_locked[2];
extern uint8_t pad_type_req[2];  // 0xFF none, 0xFE toggle, 0..3 a type
extern uint8_t pad_mode_button[2];
extern uint8_t pad_mode_previous[2];
extern uint8_t pad_rumble_small[2];
extern uint8_t pad_rumble_large[2];
extern uint8_t pad_rumble_map[2][6];
extern uint8_t pad_jogcon_motor_command[2];
extern uint8_t pad_jogcon_motor_strength[2];
extern int8_t pad_jogcon_last_steering[2];
extern uint8_t pad_negcon_analog[2][3];
extern uint8_t negcon_data[2][6];
extern uint8_t guncon_data[2][6];
extern int16_t mouse_motion[2][2];
extern uint8_t mouse_buttons[2];
extern uint8_t pad_power_on_first[2];
extern PadInputHistory pad_input_history[2];

extern int32_t pad_state;  // 0 idle, 1 command expected, 2 sending the reply
extern int32_t pad_active_logical;
extern uint8_t pad_current_cmd;
extern uint8_t pad_response[8];
extern uint8_t pad_response_len;
extern uint8_t pad_response_idx;
extern int32_t g_pad_legacy_cfg;
extern int32_t sio_multitap_analog_hack;

inline constexpr uint8_t kPadTypeReqNone = 0xFF;
inline constexpr uint8_t kPadTypeReqToggle = 0xFE;

// The pad's answer to one byte of its selection.
void pad_process_byte(uint8_t byte);
// The exchange back to idle (state, length, index, command 0).
void pad_protocol_reset();
// Restarts a port's press history (generation + 1, skipping 0).
void pad_history_reset(int port);
// Makes t the port's type, with the resets a type change brings.
void pad_commit_type(int port, uint8_t type);
// The mode model's sampling of the Analog button at the end of a selection
// of pad port p.
void pad_mode_sample_at_selection_end(int port);
// Power-on state of both pad ports (steps of sio_init).
void pad_power_on();

// ---- Memory-card protocol ---------------------------------------------------------

enum McState : int32_t {
  MC_STATE_IDLE = 0,
  MC_STATE_COMMAND = 1,
  MC_STATE_ID1 = 2,
  MC_STATE_ID2 = 3,
  MC_STATE_ADDR_MSB = 4,
  MC_STATE_ADDR_LSB = 5,
  MC_STATE_READ_ACK1 = 6,
  MC_STATE_READ_ACK2 = 7,
  MC_STATE_READ_MSB = 8,
  MC_STATE_READ_LSB = 9,
  MC_STATE_READ_DATA = 10,
  MC_STATE_READ_CHECKSUM = 11,
  MC_STATE_READ_END = 12,
  MC_STATE_WRITE_FIRST = 13,
  MC_STATE_WRITE_DATA = 14,
  MC_STATE_WRITE_CHECKSUM = 15,
  MC_STATE_WRITE_ACK1 = 16,
  MC_STATE_WRITE_ACK2 = 17,
  MC_STATE_WRITE_END = 18,
  MC_STATE_GETID_1 = 19,
  MC_STATE_GETID_2 = 20,
  MC_STATE_GETID_3 = 21,
  MC_STATE_GETID_4 = 22,
  MC_STATE_DRAIN = 23,
};

// A slot's card command as it was left when another device took the bus.
struct McSlotContext {
  int32_t state;
  uint8_t cmd;
  uint16_t sector;
  uint8_t sector_msb;
  uint8_t sector_lsb;
  uint8_t data[128];
  int32_t data_idx;
  uint8_t checksum;
  uint8_t flag;
};

inline constexpr uint8_t kMcFreshFlag = 0x08;

extern int32_t mc_state;
extern int32_t mc_slot;
extern uint8_t mc_cmd;
extern uint16_t mc_sector;
extern uint8_t mc_sector_msb;
extern uint8_t mc_sector_lsb;
extern uint8_t mc_data[128];
extern int32_t mc_data_idx;
extern uint8_t mc_checksum;
extern uint8_t mc_flag;
extern McSlotContext mc_slots[2];

extern uint32_t sio_mc_probe_count;
extern uint32_t sio_mc_ack_count;
extern uint32_t sio_mc_cmd_count;
extern uint32_t sio_mc_read_count;
extern uint32_t sio_mc_read_done;
extern uint32_t sio_mc_last_caller;
extern uint32_t sio_mc_abort_count;
extern uint32_t sio_mc_abort_state;
extern uint16_t sio_mc_abort_ctrl;
extern int32_t sio_mc_max_state;

// The card's answer to one byte of its selection.
void mc_process_byte(uint8_t byte);
// Live card state <-> a slot's saved context.
void mc_save_context(int slot);
void mc_load_context(int slot);
// Power-on state of the card protocol (both contexts empty, FLAG 0x08).
void mc_power_on();
// The XOR of the sector bytes and the 128 data bytes.
uint8_t mc_sector_checksum(uint8_t msb, uint8_t lsb, const uint8_t* data);

// ---- Diagnostic records -----------------------------------------------------------

extern uint32_t sio_trace_seq;
extern int32_t sio_txn_open;
extern SioCardTxn sio_txn_cur;
extern uint32_t sio_txn_seq;
extern int32_t s_card_handoff_armed;

// Opens a card transaction unless one is open.
void txn_open_if_none();
// Closes the open transaction (if any) with a kind, end state and caller.
void txn_close(uint8_t kind, int32_t end_state, uint32_t caller);
// Bookkeeping after a byte the card handler saw: state before, byte sent,
// byte answered, whether it was acknowledged.
void txn_after_card_byte(int32_t state_before, uint8_t sent, uint8_t answered, int acked);
// Records a routed byte in the trace (when armed); advances the sequence.
void trace_record_byte(uint8_t tx, uint8_t rx, int32_t mc_before, int32_t dev_before,
                       int aborted);
// Records a raised interrupt (when armed).
void irq_record(uint32_t i_stat_before, uint32_t i_stat_after);
// A hand-off watch entry (the caller checks the arming).
void handoff_record(uint8_t kind, uint8_t byte);
// Diagnostic state back to power-on (open transaction, audit); the rings keep
// what they hold.
void sio_diag_power_on();
// The running guest function and last store PC, as the debug server keeps
// them.
uint32_t sio_current_func();
uint32_t sio_last_store_pc();

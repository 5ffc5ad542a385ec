// The serial port's section of the machine snapshot: the register file, the
// pad exchange, the card protocol with both saved card contexts, the byte
// pacing and the delayed-interrupt latch, the rumble maps and motors, the
// fields the reference models add, then a short tail (JogCon dial and motor
// command, lock flags, analog devices).
//
// Validation is a dry run of the same parser the read uses, so a section
// that validates is read whole. Without any model, three older layouts are
// still read (a shorter tail, no tail, no tail and no rumble bytes).
#include <cstring>

#include "base/snapshot_cursor.h"
#include "core/psx_cycles.h"
#include "input/sio.h"
#include "input/sio_internal.h"

namespace {

// Saves, checks and restores the serial port as one flat byte section whose length depends on the
// models in force. Writing goes straight from the live globals through emit_body and emit_tail.
// Reading stages the bytes in a SioSnapshot, and only a fully accepted one reaches the globals,
// through install_body and then install_tail. The replay functions carry the body without the
// tail. The size functions, the emitters and the parser test the same model switches, so these
// must hold the same values when a section is written and when it is read.
constexpr uint32_t kBodyBase = 561;
// Two 6-byte maps and two motor pairs. They are already counted in kBodyBase, so a body without
// them is 561 - 16 = 545 bytes.
constexpr uint32_t kRumbleBytes = 16;
constexpr uint32_t kModelFixedBytes = 20;  // ACK pulse, timed flag, buttons, sticks

bool pad_ack_model() { return sio_source_pad_ack != 0; }
bool card_model() { return sio_source_card != 0; }
bool any_reference_model() { return pad_ack_model() || card_model(); }
// When true, the analog lock flags travel in the body and the tail drops to 6 bytes. emit_body,
// emit_tail and install_tail rely on the flags being in exactly one of the two places.
bool short_tail() { return sio_source_pad_ack == 2 || card_model(); }

// Model flag bytes after the sticks, by the models in force.
uint32_t model_flag_bytes() {
  // pad_mode_model adds bytes only alongside a reference model. On its own it leaves the length
  // unchanged, though the older layouts are then refused.
  if (!any_reference_model()) return 0;
  uint32_t n = 0;
  if (short_tail()) n += 4;           // lock and config-capable flags
  if (pad_ack_model()) n += 4;        // selection first and mute flags
  if (sio_source_pad_ack == 1) n += 2;  // power-on flags
  if (pad_mode_model) n += 4;         // mode button and its previous state
  return n;
}

// kBodyBase is the sum of emit_body's unconditional writes: 10 bytes of registers, 28 of pad
// exchange, 437 of card state, 58 of pacing, 12 of interrupt latch and 16 of rumble. With
// sio_source_pad_ack at 2 and the other switches off, the body is 561 + 20 + 8 = 589 bytes. A
// field added to the emitter must be counted here and parsed at the same position.
uint32_t body_bytes() {
  return kBodyBase + (any_reference_model() ? kModelFixedBytes + model_flag_bytes() : 0);
}

uint32_t tail_bytes() { return short_tail() ? 6 : 8; }

bool older_layouts_allowed() { return !any_reference_model() && !pad_mode_model; }

// Everything the section holds, staged before it is installed.
struct SioSnapshot {
  uint8_t tx, rx;
  uint16_t stat, mode, ctrl, baud;
  uint8_t pad_type[2];
  uint8_t connected;
  int32_t pad_state, selected_slot;
  uint8_t response[8];
  uint8_t response_len, response_idx, current_cmd;
  uint8_t in_config[2];
  // Held at the section's 16-bit width; install_body keeps the low byte.
  uint16_t type_req[2];
  int32_t mc_state, mc_slot;
  uint8_t mc_cmd;
  uint16_t mc_sector;
  uint8_t mc_sector_msb, mc_sector_lsb;
  uint8_t mc_data[128];
  int32_t mc_data_idx;
  uint8_t mc_checksum, mc_flag;
  McSlotContext contexts[2];
  int32_t active_device, timing_active, shift_active;
  uint8_t shift_byte;
  int32_t shift_remaining, tx_buffered;
  uint8_t tx_buffer;
  int32_t shift_ack_irq_en, tx_buffer_ack_irq_en, pending_ack, ack_remaining,
      pending_ack_irq_en, bus_owner, bus_byte_index, irq_pending, irq_countdown,
      ack_visible_reads;
  uint8_t irq_source, irq_slot, irq_delay_low, irq_mc_state;
  uint32_t irq_byte_seq, irq_seq;
  bool has_rumble;
  uint8_t rumble_map[2][6];
  uint8_t motor_small[2], motor_large[2];
  // Model fields.
  int32_t ack_pulse_remaining, pending_ack_timed;
  uint16_t buttons[2];
  uint8_t sticks[2][4];
  // Pairs whose model is off are not parsed; they stay zero and install_body skips them.
  uint8_t locked[2], config_capable[2], first[2], mute[2], power_on[2], mode_button[2],
      mode_previous[2];
  // Tail.
  uint32_t tail_len;
  // Kept as raw bytes because bytes 4 and 5 are analog devices in a 6-byte tail but lock flags in
  // an 8-byte one; tail_len decides which.
  uint8_t tail[8];
};

void w_i32(PstWriter& w, int32_t v) { pst_w_u32(w, static_cast<uint32_t>(v)); }
// Goes through an unsigned temporary, so -1 is stored as 0xFFFFFFFF and comes back as -1. On a
// short read *out keeps its old value.
bool r_i32(PstReader& r, int32_t* out) {
  uint32_t v;
  if (!pst_r_u32(r, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// Written field by field, 143 bytes per context, so padding in the struct never reaches the
// section. parse_context must read in the same order.
void emit_context(PstWriter& w, const McSlotContext& c) {
  w_i32(w, c.state);
  pst_w_u8(w, c.cmd);
  pst_w_u16(w, c.sector);
  pst_w_u8(w, c.sector_msb);
  pst_w_u8(w, c.sector_lsb);
  pst_w_bytes(w, c.data, sizeof c.data);
  w_i32(w, c.data_idx);
  pst_w_u8(w, c.checksum);
  pst_w_u8(w, c.flag);
}

bool parse_context(PstReader& r, McSlotContext* c) {
  return r_i32(r, &c->state) && pst_r_u8(r, &c->cmd) && pst_r_u16(r, &c->sector) &&
         pst_r_u8(r, &c->sector_msb) && pst_r_u8(r, &c->sector_lsb) &&
         pst_r_bytes(r, c->data, sizeof c->data) && r_i32(r, &c->data_idx) &&
         pst_r_u8(r, &c->checksum) && pst_r_u8(r, &c->flag);
}

void emit_pair(PstWriter& w, const uint8_t v[2]) {
  pst_w_u8(w, v[0]);
  pst_w_u8(w, v[1]);
}
bool parse_pair(PstReader& r, uint8_t v[2]) { return pst_r_u8(r, &v[0]) && pst_r_u8(r, &v[1]); }

// The body as the port stands now.
void emit_body(PstWriter& w) {
  pst_w_u8(w, sio_tx_data);
  pst_w_u8(w, sio_rx_data);
  pst_w_u16(w, sio_stat);
  pst_w_u16(w, sio_mode);
  pst_w_u16(w, sio_ctrl);
  pst_w_u16(w, sio_baud);
  emit_pair(w, pad_analog);
  pst_w_u8(w, pad_connected);
  w_i32(w, pad_state);
  w_i32(w, selected_slot);
  pst_w_bytes(w, pad_response, sizeof pad_response);
  pst_w_u8(w, pad_response_len);
  pst_w_u8(w, pad_response_idx);
  pst_w_u8(w, pad_current_cmd);
  emit_pair(w, pad_in_config);
  // Each 8-bit request is sign-extended to fill a 16-bit field: 0x80 is written as 0xFF80. The
  // narrowing in install_body gives the original byte back.
  for (uint8_t req : pad_type_req)
    pst_w_u16(w, static_cast<uint16_t>(static_cast<int16_t>(static_cast<int8_t>(req))));
  w_i32(w, mc_state);
  w_i32(w, mc_slot);
  pst_w_u8(w, mc_cmd);
  pst_w_u16(w, mc_sector);
  pst_w_u8(w, mc_sector_msb);
  pst_w_u8(w, mc_sector_lsb);
  pst_w_bytes(w, mc_data, sizeof mc_data);
  w_i32(w, mc_data_idx);
  pst_w_u8(w, mc_checksum);
  pst_w_u8(w, mc_flag);
  emit_context(w, mc_slots[0]);
  emit_context(w, mc_slots[1]);
  w_i32(w, active_device);
  w_i32(w, g_sio_timing_active);
  w_i32(w, sio_shift_active);
  pst_w_u8(w, sio_shift_byte);
  w_i32(w, sio_shift_remaining);
  w_i32(w, sio_tx_buffered);
  pst_w_u8(w, sio_tx_buffer);
  w_i32(w, sio_shift_ack_irq_en);
  w_i32(w, sio_tx_buffer_ack_irq_en);
  w_i32(w, sio_pending_ack);
  w_i32(w, sio_ack_remaining);
  w_i32(w, sio_pending_ack_irq_en);
  w_i32(w, sio_bus_owner);
  w_i32(w, sio_bus_byte_index);
  w_i32(w, sio_irq_pending);
  w_i32(w, sio_irq_countdown);
  w_i32(w, sio_ack_visible_reads);
  pst_w_u8(w, sio_irq_pending_source);
  pst_w_u8(w, sio_irq_pending_slot);
  // The section has one byte for the delay, so only its low 8 bits are carried.
  pst_w_u8(w, static_cast<uint8_t>(sio_irq_pending_delay));
  pst_w_u8(w, sio_irq_pending_mc_state);
  pst_w_u32(w, sio_irq_pending_byte_seq);
  pst_w_u32(w, sio_irq_seq);
  pst_w_bytes(w, pad_rumble_map[0], 6);
  pst_w_bytes(w, pad_rumble_map[1], 6);
  emit_pair(w, pad_rumble_small);
  emit_pair(w, pad_rumble_large);
  // Without a reference model the body ends here, at 561 bytes. The blocks below must keep the
  // conditions of model_flag_bytes and the order of parse_body.
  if (!any_reference_model()) return;
  w_i32(w, sio_ack_pulse_remaining);
  w_i32(w, sio_pending_ack_timed);
  pst_w_u16(w, pad_buttons[0]);
  pst_w_u16(w, pad_buttons[1]);
  pst_w_bytes(w, pad_stick[0], 4);
  pst_w_bytes(w, pad_stick[1], 4);
  if (short_tail()) {
    emit_pair(w, analog_mode_locked);
    emit_pair(w, pad_supports_config);
  }
  if (pad_ack_model()) {
    emit_pair(w, pad_dtr_session_first);
    emit_pair(w, pad_dtr_session_mute);
  }
  if (sio_source_pad_ack == 1) emit_pair(w, pad_power_on_first);
  if (pad_mode_model) {
    emit_pair(w, pad_mode_button);
    emit_pair(w, pad_mode_previous);
  }
}

void emit_tail(PstWriter& w) {
  // Steering is signed: -1 goes out as 0xFF, and install_tail casts it back through int8_t.
  pst_w_u8(w, static_cast<uint8_t>(pad_jogcon_last_steering[0]));
  pst_w_u8(w, static_cast<uint8_t>(pad_jogcon_last_steering[1]));
  emit_pair(w, pad_jogcon_motor_command);
  // With the short tail emit_body has already written the lock flags, so the devices move up from
  // bytes 6 and 7 to bytes 4 and 5.
  if (!short_tail()) emit_pair(w, analog_mode_locked);
  emit_pair(w, pad_analog_device);
}

// Parses a body of `size` bytes; false on a short, long or out-of-range one.
bool parse_body(const uint8_t* data, uint32_t size, SioSnapshot* im) {
  // The section carries no tags, so the chain below must follow emit_body field for field. It
  // stops at the first field that does not fit in the given size.
  PstReader r = pst_reader(data, size);
  bool ok = pst_r_u8(r, &im->tx) && pst_r_u8(r, &im->rx) && pst_r_u16(r, &im->stat) &&
            pst_r_u16(r, &im->mode) && pst_r_u16(r, &im->ctrl) && pst_r_u16(r, &im->baud) &&
            parse_pair(r, im->pad_type) && pst_r_u8(r, &im->connected) &&
            r_i32(r, &im->pad_state) && r_i32(r, &im->selected_slot) &&
            pst_r_bytes(r, im->response, sizeof im->response) &&
            pst_r_u8(r, &im->response_len) && pst_r_u8(r, &im->response_idx) &&
            pst_r_u8(r, &im->current_cmd) && parse_pair(r, im->in_config) &&
            pst_r_u16(r, &im->type_req[0]) && pst_r_u16(r, &im->type_req[1]) &&
            r_i32(r, &im->mc_state) && r_i32(r, &im->mc_slot) && pst_r_u8(r, &im->mc_cmd) &&
            pst_r_u16(r, &im->mc_sector) && pst_r_u8(r, &im->mc_sector_msb) &&
            pst_r_u8(r, &im->mc_sector_lsb) && pst_r_bytes(r, im->mc_data, sizeof im->mc_data) &&
            r_i32(r, &im->mc_data_idx) && pst_r_u8(r, &im->mc_checksum) &&
            pst_r_u8(r, &im->mc_flag) && parse_context(r, &im->contexts[0]) &&
            parse_context(r, &im->contexts[1]) && r_i32(r, &im->active_device) &&
            r_i32(r, &im->timing_active) && r_i32(r, &im->shift_active) &&
            pst_r_u8(r, &im->shift_byte) && r_i32(r, &im->shift_remaining) &&
            r_i32(r, &im->tx_buffered) && pst_r_u8(r, &im->tx_buffer) &&
            r_i32(r, &im->shift_ack_irq_en) && r_i32(r, &im->tx_buffer_ack_irq_en) &&
            r_i32(r, &im->pending_ack) && r_i32(r, &im->ack_remaining) &&
            r_i32(r, &im->pending_ack_irq_en) && r_i32(r, &im->bus_owner) &&
            r_i32(r, &im->bus_byte_index) && r_i32(r, &im->irq_pending) &&
            r_i32(r, &im->irq_countdown) && r_i32(r, &im->ack_visible_reads) &&
            pst_r_u8(r, &im->irq_source) && pst_r_u8(r, &im->irq_slot) &&
            pst_r_u8(r, &im->irq_delay_low) && pst_r_u8(r, &im->irq_mc_state) &&
            pst_r_u32(r, &im->irq_byte_seq) && pst_r_u32(r, &im->irq_seq);
  if (!ok) return false;
  // This is offset 545. A body that ends here is the layout without rumble bytes, which is refused
  // when a model is in force.
  if (pst_r_remaining(r) == 0) {
    // The older layout ends before the rumble bytes (only without models).
    im->has_rumble = false;
    return older_layouts_allowed();
  }
  im->has_rumble = true;
  if (!pst_r_bytes(r, im->rumble_map[0], 6) || !pst_r_bytes(r, im->rumble_map[1], 6) ||
      !parse_pair(r, im->motor_small) || !parse_pair(r, im->motor_large))
    return false;
  if (any_reference_model()) {
    if (!r_i32(r, &im->ack_pulse_remaining) || !r_i32(r, &im->pending_ack_timed) ||
        !pst_r_u16(r, &im->buttons[0]) || !pst_r_u16(r, &im->buttons[1]) ||
        !pst_r_bytes(r, im->sticks[0], 4) || !pst_r_bytes(r, im->sticks[1], 4))
      return false;
    if (im->ack_pulse_remaining > 32 || im->pending_ack_timed > 1) return false;
    // A flag other than 0 or 1 refuses the whole section. Each pair is read only under the
    // condition it was written with, since a pair read out of turn would shift all the fields
    // after it.
    const auto flags = [&](uint8_t v[2]) { return parse_pair(r, v) && v[0] <= 1 && v[1] <= 1; };
    if (short_tail() && (!flags(im->locked) || !flags(im->config_capable))) return false;
    if (pad_ack_model() && (!flags(im->first) || !flags(im->mute))) return false;
    if (sio_source_pad_ack == 1 && !flags(im->power_on)) return false;
    if (pad_mode_model && (!flags(im->mode_button) || !flags(im->mode_previous))) return false;
  }
  // The body must be used up exactly; leftover bytes mean it was written in another layout.
  return pst_r_remaining(r) == 0;
}

bool tail_ok(const uint8_t* tail, uint32_t n) {
  // Steering bytes are not restricted, but motor commands must lie in 0 to 15.
  if (n > 3 && (tail[2] > 15 || tail[3] > 15)) return false;
  const auto device_ok = [](uint8_t d) { return d == 1 || d == 2; };
  if (n == 8) return tail[4] <= 1 && tail[5] <= 1 && device_ok(tail[6]) && device_ok(tail[7]);
  if (n == 6) return device_ok(tail[4]) && device_ok(tail[5]);
  // A 4-byte or empty tail has no devices or lock flags to check; install_tail gives those their
  // defaults.
  return true;
}

// Splits a section of an accepted length into body and tail and parses both.
bool parse_section(const void* data, uint32_t size, SioSnapshot* im) {
  // The length is checked first because the split below only makes sense for an accepted one.
  if (!data || !sio_snapshot_shape_ok(size)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Without models, 569 bytes split into a body of 561 and a tail of 8, and 565 leave a tail of 4.
  // A section of 545 bytes is all body, so its tail is empty.
  const uint32_t body = size < body_bytes() ? size : body_bytes();
  if (!parse_body(bytes, body, im)) return false;
  im->tail_len = size - body;
  // Keeps the copy within the 8-byte array, whatever lengths the shape check accepts.
  if (im->tail_len > sizeof im->tail) return false;
  std::memcpy(im->tail, bytes + body, im->tail_len);
  return tail_ok(im->tail, im->tail_len);
}

void install_body(const SioSnapshot& im) {
  // A restore during a render pass leaves both pad histories alone; otherwise they are cleared
  // before the new state goes in.
  if (!g_psx_render_pass_active) {
    pad_history_reset(0);
    pad_history_reset(1);
  }
  sio_tx_data = im.tx;
  sio_rx_data = im.rx;
  sio_stat = im.stat;
  sio_mode = im.mode;
  sio_ctrl = im.ctrl;
  sio_baud = im.baud;
  pad_analog[0] = im.pad_type[0];
  pad_analog[1] = im.pad_type[1];
  pad_connected = im.connected;
  pad_state = im.pad_state;
  selected_slot = im.selected_slot;
  // Not stored in the section but derived from the slot and the present swap setting. Slot 0 gives
  // logical pad 0, or 1 when the pads are swapped; a slot above 1 gives -1.
  pad_active_logical = im.selected_slot > 1 ? -1
                       : sio_pads_swapped   ? 1 - im.selected_slot
                                            : im.selected_slot;
  std::memcpy(pad_response, im.response, sizeof pad_response);
  pad_response_len = im.response_len;
  pad_response_idx = im.response_idx;
  pad_current_cmd = im.current_cmd;
  // pad_response holds 8 bytes and parse_body does not limit the length, so a larger one resets
  // the exchange here. The config flags and type requests are set after the reset and so take
  // their saved values.
  if (pad_response_len > 8) pad_protocol_reset();
  pad_in_config[0] = im.in_config[0];
  pad_in_config[1] = im.in_config[1];
  pad_type_req[0] = static_cast<uint8_t>(im.type_req[0]);
  pad_type_req[1] = static_cast<uint8_t>(im.type_req[1]);
  mc_state = im.mc_state;
  mc_slot = im.mc_slot;
  mc_cmd = im.mc_cmd;
  mc_sector = im.mc_sector;
  mc_sector_msb = im.mc_sector_msb;
  mc_sector_lsb = im.mc_sector_lsb;
  std::memcpy(mc_data, im.mc_data, sizeof mc_data);
  mc_data_idx = im.mc_data_idx;
  mc_checksum = im.mc_checksum;
  mc_flag = im.mc_flag;
  mc_slots[0] = im.contexts[0];
  mc_slots[1] = im.contexts[1];
  active_device = im.active_device;
  g_sio_timing_active = im.timing_active;
  sio_shift_active = im.shift_active;
  sio_shift_byte = im.shift_byte;
  sio_shift_remaining = im.shift_remaining;
  sio_tx_buffered = im.tx_buffered;
  sio_tx_buffer = im.tx_buffer;
  sio_shift_ack_irq_en = im.shift_ack_irq_en;
  sio_tx_buffer_ack_irq_en = im.tx_buffer_ack_irq_en;
  sio_pending_ack = im.pending_ack;
  sio_ack_remaining = im.ack_remaining;
  sio_pending_ack_irq_en = im.pending_ack_irq_en;
  sio_bus_owner = im.bus_owner;
  sio_bus_byte_index = im.bus_byte_index;
  sio_irq_pending = im.irq_pending;
  sio_irq_countdown = im.irq_countdown;
  sio_ack_visible_reads = im.ack_visible_reads;
  sio_irq_pending_source = im.irq_source;
  sio_irq_pending_slot = im.irq_slot;
  sio_irq_pending_delay = im.irq_delay_low;
  sio_irq_pending_mc_state = im.irq_mc_state;
  sio_irq_pending_byte_seq = im.irq_byte_seq;
  sio_irq_seq = im.irq_seq;
  // The trace counter has no field of its own; it resumes from the byte number saved with the
  // interrupt latch.
  sio_trace_seq = im.irq_byte_seq;
  // With no saved rumble bytes, both players get the same default map and stopped motors.
  // Returning early loses no model fields, because parse_body accepts this layout only with the
  // models off.
  if (!im.has_rumble) {
    static const uint8_t kDefaultMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int p = 0; p < 2; ++p) {
      std::memcpy(pad_rumble_map[p], kDefaultMap, 6);
      pad_rumble_small[p] = pad_rumble_large[p] = 0;
    }
    return;
  }
  std::memcpy(pad_rumble_map, im.rumble_map, sizeof pad_rumble_map);
  for (int p = 0; p < 2; ++p) {
    pad_rumble_small[p] = im.motor_small[p];
    pad_rumble_large[p] = im.motor_large[p];
  }
  if (!any_reference_model()) return;
  sio_ack_pulse_remaining = im.ack_pulse_remaining;
  sio_pending_ack_timed = im.pending_ack_timed;
  for (int p = 0; p < 2; ++p) {
    pad_buttons[p] = im.buttons[p];
    std::memcpy(pad_stick[p], im.sticks[p], 4);
    // These conditions must match parse_body: a pair it did not read is zero in im, and installing
    // it would overwrite the live flags.
    if (short_tail()) {
      analog_mode_locked[p] = im.locked[p];
      pad_supports_config[p] = im.config_capable[p];
    }
    if (pad_ack_model()) {
      pad_dtr_session_first[p] = im.first[p];
      pad_dtr_session_mute[p] = im.mute[p];
    }
    if (sio_source_pad_ack == 1) pad_power_on_first[p] = im.power_on[p];
    if (pad_mode_model) {
      pad_mode_button[p] = im.mode_button[p];
      pad_mode_previous[p] = im.mode_previous[p];
    }
  }
}

// Sets defaults first and then overwrites what the tail provides, so a section with a short or
// empty tail does not leave values from before the restore.
void install_tail(const SioSnapshot& im) {
  for (int p = 0; p < 2; ++p) {
    pad_jogcon_last_steering[p] = 0;
    pad_jogcon_motor_command[p] = 0;
    pad_analog_device[p] = 1;
    // With the short tail install_body has already restored the lock flags, and clearing them here
    // would lose them.
    if (!short_tail()) analog_mode_locked[p] = 0;
  }
  const uint8_t* t = im.tail;
  if (im.tail_len >= 4) {
    pad_jogcon_last_steering[0] = static_cast<int8_t>(t[0]);
    pad_jogcon_last_steering[1] = static_cast<int8_t>(t[1]);
    pad_jogcon_motor_command[0] = t[2];
    pad_jogcon_motor_command[1] = t[3];
  }
  if (im.tail_len == 6) {
    pad_analog_device[0] = t[4];
    pad_analog_device[1] = t[5];
  } else if (im.tail_len == 8) {
    analog_mode_locked[0] = t[4];
    analog_mode_locked[1] = t[5];
    pad_analog_device[0] = t[6];
    pad_analog_device[1] = t[7];
  }
  // Motor strength is not in the section, so it starts from zero after each full restore.
  pad_jogcon_motor_strength[0] = pad_jogcon_motor_strength[1] = 0;
}

}  // namespace

uint32_t sio_snapshot_bytes() { return body_bytes() + tail_bytes(); }

void sio_snapshot_write(void* buf) {
  if (!buf) return;
  // The writer is given the section's own length, so the caller's buffer must hold at least
  // sio_snapshot_bytes() bytes.
  PstWriter w = pst_writer(buf, sio_snapshot_bytes());
  emit_body(w);
  emit_tail(w);
}

int sio_snapshot_shape_ok(uint32_t length) {
  const uint32_t expected = sio_snapshot_bytes();
  if (length == expected) return 1;
  if (!older_layouts_allowed()) return 0;
  // Without models expected is 569. A length of 565 lacks the lock flags and devices, 561 lacks
  // the whole tail, and 545 lacks the rumble bytes as well.
  return length == expected - 4 || length == expected - 8 || length == expected - 8 - kRumbleBytes;
}

int sio_snapshot_validate(const void* data, uint32_t size) {
  // The staged copy is dropped on return, so validating never changes the live port.
  SioSnapshot im{};
  return parse_section(data, size, &im) ? 1 : 0;
}

int sio_snapshot_read(const void* data, uint32_t size) {
  SioSnapshot im{};
  // Parsing finishes before the first global is written, so a refused section leaves the port as
  // it was.
  if (!parse_section(data, size, &im)) return 0;
  install_body(im);
  install_tail(im);
  return 1;
}

void sio_snapshot_section_ends(uint32_t ends[5]) {
  if (!ends) return;
  // Running end offsets: registers, pad exchange, card state through active_device, pacing through
  // sio_ack_visible_reads, then all the rest. The first four are fixed numbers and must move with
  // emit_body; the last follows the models.
  ends[0] = 10;
  ends[1] = 38;
  ends[2] = 475;
  ends[3] = 533;
  ends[4] = sio_snapshot_bytes();
}

uint32_t sio_replay_snapshot_bytes() { return body_bytes(); }

void sio_replay_snapshot_write(void* buf) {
  if (!buf) return;
  PstWriter w = pst_writer(buf, body_bytes());
  emit_body(w);
}

int sio_replay_snapshot_shape_ok(uint32_t length) {
  // Without models this accepts 561 or 545 bytes; with a reference model, only the exact body
  // length.
  return length == body_bytes() || (older_layouts_allowed() && length == body_bytes() - kRumbleBytes);
}

int sio_replay_snapshot_validate(const void* data, uint32_t size) {
  SioSnapshot im{};
  return data && sio_replay_snapshot_shape_ok(size) &&
                 parse_body(static_cast<const uint8_t*>(data), size, &im)
             ? 1
             : 0;
}

int sio_replay_snapshot_read(const void* data, uint32_t size) {
  SioSnapshot im{};
  if (!data || !sio_replay_snapshot_shape_ok(size) ||
      !parse_body(static_cast<const uint8_t*>(data), size, &im))
    return 0;
  // No tail is installed, so the JogCon values and analog devices keep their live values, as do
  // the lock flags unless the body carries them.
  install_body(im);
  return 1;
}

// Reports whether a model in force is in the middle of an exchange. Either pointer may be null;
// the result is 1 when at least one of the two is live.
int sio_source_fsm_live(int* pad_live, int* card_live) {
  const bool in_flight = sio_shift_active || sio_tx_buffered || sio_pending_ack ||
                         sio_ack_remaining > 0 || sio_ack_pulse_remaining > 0 ||
                         sio_pending_ack_timed || sio_tx_buffer_ack_irq_en;
  // Bytes or acknowledgements in flight count for the pad model only. With just the card model on,
  // a shifting byte reports nothing unless the card owns the bus or a card state is non-zero.
  const int pad = pad_ack_model() && (sio_bus_owner == SIO_BUS_PAD || in_flight) ? 1 : 0;
  const int card = card_model() && (sio_bus_owner == SIO_BUS_CARD || mc_state != 0 ||
                                    mc_slots[0].state != 0 || mc_slots[1].state != 0)
                       ? 1
                       : 0;
  if (pad_live) *pad_live = pad;
  if (card_live) *card_live = card;
  return pad | card;
}

void sio_source_survey_sizes(uint32_t sizes[5]) {
  if (!sizes) return;
  // The first three are distances between section ends: 38 - 10 = 28, 475 - 38 = 437 and 533 - 475
  // = 58.
  sizes[0] = 28;
  sizes[1] = 437;
  sizes[2] = 58;
  sizes[3] = any_reference_model() ? 0 : 8;
  // This is the size in memory, padding included, so it can exceed the 2 * 143 = 286 bytes the
  // section spends on the contexts.
  sizes[4] = sizeof mc_slots;
}

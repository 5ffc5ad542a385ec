// What a device on a controller port answers, byte by byte, and the per-port
// state behind it that the host, netplay, replays and mods set through the
// pad-state interface.
//
// An exchange: byte 0 the address 0x01, byte 1 the command, byte 2 a filler
// answered 0x5A, bytes 3.. the parameters. The reply to byte k (k >= 1) is
// reply byte k - 1; every answered byte is acknowledged except the last.
#include <cstring>

#include "input/input_links.h"
#include "input/sio_internal.h"

// Turns each guest byte into one answer through the three states of pad_process_byte. The address
// byte picks the port, the command byte builds the whole reply in pad_response, and the later
// bytes read that reply out while their own values steer motors, rumble map and modes. Each path
// ends in answer or no_answer, which set the shared receive byte and status bits. Host setters
// write the per-port arrays at once, but sio_request_pad_type and sio_toggle_pad_mode only leave a
// request in pad_type_req, which the next address byte applies.
uint16_t pad_buttons[2] = {0xFFFF, 0xFFFF};
uint8_t pad_stick[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};
// Holds a SioPadType value, not a yes/no flag: comparisons with kDigital, kAnalog, kJogcon and
// kNegcon choose the reply format.
uint8_t pad_analog[2] = {};
// The type that command 0x44 selects when the game asks for analog, so a JogCon comes back as a
// JogCon. pad_commit_type keeps it up to date.
uint8_t pad_analog_device[2] = {1, 1};
uint8_t pad_device_kind[2] = {};
uint8_t pad_connected = 0;
uint8_t pad_supports_config[2] = {1, 1};
uint8_t pad_in_config[2] = {};
uint8_t analog_mode_locked[2] = {};
uint8_t pad_type_req[2] = {kPadTypeReqNone, kPadTypeReqNone};
uint8_t pad_mode_button[2] = {};
uint8_t pad_mode_previous[2] = {};
uint8_t pad_rumble_small[2] = {};
uint8_t pad_rumble_large[2] = {};
// Entry n says what poll reply index n + 2 drives: 0 the small motor (on a JogCon, its dial
// motor), 1 the large one. Other values, such as the initial 0xFF, drive nothing.
uint8_t pad_rumble_map[2][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
uint8_t pad_jogcon_motor_command[2] = {};
uint8_t pad_jogcon_motor_strength[2] = {};
int8_t pad_jogcon_last_steering[2] = {};
uint8_t pad_negcon_analog[2][3] = {};
uint8_t negcon_data[2][6] = {{0xFF, 0xFF, 0x80, 0, 0, 0}, {0xFF, 0xFF, 0x80, 0, 0, 0}};
uint8_t guncon_data[2][6] = {{0xFF, 0xFF, 0x01, 0, 0x0A, 0}, {0xFF, 0xFF, 0x01, 0, 0x0A, 0}};
int16_t mouse_motion[2][2] = {};
uint8_t mouse_buttons[2] = {};
uint8_t pad_power_on_first[2] = {};
PadInputHistory pad_input_history[2] = {{0, 1, {}}, {0, 1, {}}};

int32_t pad_state = 0;
int32_t pad_active_logical = 0;
uint8_t pad_current_cmd = 0;
// Replies are at most 8 bytes long. The contents outlive pad_protocol_reset, so only
// pad_response_len tells how much is valid.
uint8_t pad_response[8] = {};
uint8_t pad_response_len = 0;
uint8_t pad_response_idx = 0;
int32_t g_pad_legacy_cfg = 0;
int32_t sio_multitap_analog_hack = 0;

namespace {

constexpr uint8_t kNegconInit[6] = {0xFF, 0xFF, 0x80, 0, 0, 0};
constexpr uint8_t kGunconInit[6] = {0xFF, 0xFF, 0x01, 0, 0x0A, 0};

constexpr uint8_t kDigital = static_cast<uint8_t>(SioPadType::digital);
constexpr uint8_t kAnalog = static_cast<uint8_t>(SioPadType::analog);
constexpr uint8_t kJogcon = static_cast<uint8_t>(SioPadType::jogcon);
constexpr uint8_t kNegcon = static_cast<uint8_t>(SioPadType::negcon);

bool valid(int port) { return port == 0 || port == 1; }
bool connected(int port) { return valid(port) && (pad_connected & (1u << port)) != 0; }
// An out-of-range type from the host becomes digital, which keeps pad_analog within the values the
// reply code knows.
uint8_t type_arg(int type) { return (type < 0 || type > 3) ? kDigital : static_cast<uint8_t>(type); }

void stop_motors(int p) {
  pad_rumble_small[p] = 0;
  pad_rumble_large[p] = 0;
}

void clear_rumble_map(int p) { std::memset(pad_rumble_map[p], 0xFF, sizeof pad_rumble_map[p]); }

void clear_jogcon(int p) {
  pad_jogcon_last_steering[p] = 0;
  pad_jogcon_motor_command[p] = 0;
  pad_jogcon_motor_strength[p] = 0;
}

void set_sticks(int p, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  pad_stick[p][0] = lx;
  pad_stick[p][1] = ly;
  pad_stick[p][2] = rx;
  pad_stick[p][3] = ry;
}

// The byte the pad answers with, and whether it wants the next one.
void answer(uint8_t reply, bool ack) {
  // The status bits are only ORed in, so a byte without an acknowledge leaves a kSioStatAck that
  // is already set as it was.
  sio_rx_data = reply;
  if (ack) sio_stat |= kSioStatAck;
  sio_stat |= kSioStatTxReady | kSioStatRxReady | kSioStatTxDone;
}

// No answer: the exchange returns to idle and nothing is acknowledged, so
// the guest sees no further interrupt.
void no_answer(uint8_t reply = 0xFF) {
  pad_protocol_reset();
  answer(reply, false);
}

void respond(const uint8_t* bytes, uint8_t len) {
  // len must not exceed 8, the size of pad_response. The read index is left alone because
  // command_byte has already set it to 1.
  std::memcpy(pad_response, bytes, len);
  pad_response_len = len;
}

uint8_t pad_id(int p) {
  // Configuration mode overrides the type. The low digit of an ID counts the 16-bit words after
  // the 0x5A: 0x41 announces one word, so 4 reply bytes in all, while 0x73, 0xE3 and 0xF3 announce
  // three, so 8 bytes.
  if (pad_in_config[p]) return 0xF3;
  if (pad_analog[p] == kJogcon) return 0xE3;
  if (pad_analog[p] == kAnalog) return 0x73;
  return 0x41;
}

// The JogCon's dial, motor and direction bytes 4..7 of its poll reply.
void pad_fill_jogcon_poll(int p) {
  // The dial is the left stick's X measured from centre. With the stick at 0x90, s is 16; if the
  // last value was 0, d is 1, and motor command 2 makes byte 6 0x21. Byte 5 repeats the sign, so
  // bytes 4 and 5 form one little-endian 16-bit number.
  const int8_t s = static_cast<int8_t>(pad_stick[p][0] - 0x80);
  const int8_t last = pad_jogcon_last_steering[p];
  const uint8_t d = s > last ? 1 : s < last ? 2 : 0;
  pad_response[4] = static_cast<uint8_t>(s);
  pad_response[5] = s < 0 ? 0xFF : 0x00;
  pad_response[6] = static_cast<uint8_t>((pad_jogcon_motor_command[p] << 4) + d);
  pad_response[7] = 0x00;
  pad_response_len = 8;
  // Stored on every poll, so the direction bits describe movement since the previous poll, not the
  // distance from centre.
  pad_jogcon_last_steering[p] = s;
}

void poll_reply(int p) {
  // The buttons sent are the word debug_server_update_poll returns, so they can differ from
  // pad_buttons.
  const uint16_t word =
      g_input_links.debug->debug_server_update_poll(p, pad_buttons[p], pad_analog[p] != kDigital ? 1 : 0);
  pad_response[0] = pad_id(p);
  pad_response[1] = 0x5A;
  pad_response[2] = static_cast<uint8_t>(word);
  pad_response[3] = static_cast<uint8_t>(word >> 8);
  if (pad_analog[p] == kJogcon) {
    pad_fill_jogcon_poll(p);
  } else if (pad_analog[p] == kDigital && !pad_in_config[p]) {
    pad_response_len = 4;
  } else {
    // The right stick goes out before the left, the reverse of the order in pad_stick. A digital
    // pad in configuration mode also comes here, because its 0xF3 ID promises 8 bytes.
    pad_response[4] = pad_stick[p][2];
    pad_response[5] = pad_stick[p][3];
    pad_response[6] = pad_stick[p][0];
    pad_response[7] = pad_stick[p][1];
    pad_response_len = 8;
  }
}

int8_t take_mouse_axis(int16_t* acc) {
  // Only what fits in a signed byte is taken and the rest stays for later polls: 300 is sent as
  // 127, 127 and 46 over three polls.
  const int v = *acc < -128 ? -128 : *acc > 127 ? 127 : *acc;
  *acc = static_cast<int16_t>(*acc - v);
  return static_cast<int8_t>(v);
}

// The configuration answers of a config-capable pad (not NeGcon); false
// when the pad does not answer the command (with its reply byte in *reply).
bool config_reply(int p, uint8_t c, uint8_t* reply) {
  const bool jog = pad_analog[p] == kJogcon;
  const bool legacy = g_pad_legacy_cfg != 0;
  const bool cfg = pad_in_config[p] != 0;
  const uint8_t aa = pad_analog[p] == kDigital ? 0x00 : 0x01;
  // Outside configuration mode this command is answered like a poll with live buttons, and its
  // first parameter may then enter the mode. Legacy mode gives the fixed 0xF3 answer at any time.
  if (c == 0x43) {
    if (!legacy && !cfg) {
      poll_reply(p);
      return true;
    }
    const uint8_t r[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
    respond(r, 8);
    return true;
  }
  // Legacy mode answers these commands without asking for configuration mode first. Each case
  // returns, so the block below is never reached, and 0x44 and 0x4F get no answer.
  if (legacy) {
    switch (c) {
      case 0x45: {
        const uint8_t r[8] = {0xF3, 0x5A, 0x01, 0x02, aa, 0x02, 0x01, 0x00};
        respond(r, 8);
        return true;
      }
      case 0x46: {
        const uint8_t r[8] = {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
        respond(r, 8);
        return true;
      }
      case 0x47: {
        const uint8_t r[8] = {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
        respond(r, 8);
        return true;
      }
      case 0x4C: {
        const uint8_t r[8] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
        respond(r, 8);
        return true;
      }
      case 0x4D: {
        const uint8_t r[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
        respond(r, 8);
        return true;
      }
      default:
        *reply = 0xFF;
        return false;
    }
  }
  if (cfg) {
    switch (c) {
      case 0x44:
      case 0x4F: {
        const uint8_t r[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
        respond(r, 8);
        return true;
      }
      case 0x45: {
        const uint8_t r[8] = {0xF3, 0x5A, 0x01, 0x02, aa, 0x02, 0x01, 0x00};
        // The JogCon answer is fixed, while the ordinary one carries aa, which shows whether the
        // pad is in digital or analog mode at this moment.
        const uint8_t rj[8] = {0xF3, 0x5A, 0x01, 0x02, 0x01, 0x01, 0x01, 0x00};
        respond(jog ? rj : r, 8);
        return true;
      }
      case 0x46: {
        const uint8_t r[8] = {0xF3, 0x5A, 0x00, 0x00, 0x01, 0x02, 0x00, 0x0A};
        const uint8_t rj[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
        respond(jog ? rj : r, 8);
        return true;
      }
      case 0x47: {
        const uint8_t r[8] = {0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
        respond(r, 8);
        return true;
      }
      case 0x4C: {
        const uint8_t r[8] = {0xF3, 0x5A, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00};
        const uint8_t rj[8] = {0xF3, 0x5A, 0, 0, 0, 0, 0, 0};
        respond(jog ? rj : r, 8);
        return true;
      }
      case 0x4D: {
        pad_response[0] = 0xF3;
        pad_response[1] = 0x5A;
        // The map is copied here, before parameter_byte starts to overwrite it, so the game reads
        // back the whole old map while it sends the new one.
        std::memcpy(pad_response + 2, pad_rumble_map[p], 6);
        pad_response_len = 8;
        return true;
      }
      default:
        break;
    }
  }
  // Not answered. A JogCon stays silent; a pad outside configuration mode
  // puts its ID on the line for the configuration commands it knows.
  const bool known = (c >= 0x44 && c <= 0x47) || c == 0x4C || c == 0x4D;
  *reply = (!jog && known) ? pad_id(p) : 0xFF;
  return false;
}

// State 1: the command byte.
void command_byte(uint8_t c) {
  pad_current_cmd = c;
  // Reply byte 0 answers this command byte itself, so the next byte from the guest reads index 1.
  pad_response_idx = 1;
  const int p = pad_active_logical;
  // Checked again although address_byte already did so, because the host may unplug the pad
  // between the two bytes.
  if (!connected(p)) {
    no_answer();
    return;
  }
  switch (static_cast<SioPortDevice>(pad_device_kind[p])) {
    case SioPortDevice::mouse: {
      if (c != 0x42) {
        no_answer();
        return;
      }
      // Buttons are active low. Left clears 0x08 and right clears 0x04, so 0xFC with nothing held
      // becomes 0xF4 for left alone and 0xF0 for both.
      uint8_t btn = 0xFC;
      if (mouse_buttons[p] & 1) btn &= static_cast<uint8_t>(~0x08);
      if (mouse_buttons[p] & 2) btn &= static_cast<uint8_t>(~0x04);
      // The motion is used up as soon as the reply is built, even if the guest drops the exchange
      // before reading it.
      const int8_t dx = take_mouse_axis(&mouse_motion[p][0]);
      const int8_t dy = take_mouse_axis(&mouse_motion[p][1]);
      const uint8_t r[6] = {0x12, 0x5A, 0xFF, btn, static_cast<uint8_t>(dx), static_cast<uint8_t>(dy)};
      respond(r, 6);
      break;
    }
    case SioPortDevice::negcon:
    case SioPortDevice::guncon: {
      if (c != 0x42) {
        no_answer();
        return;
      }
      const bool negcon = static_cast<SioPortDevice>(pad_device_kind[p]) == SioPortDevice::negcon;
      pad_response[0] = negcon ? 0x23 : 0x63;
      pad_response[1] = 0x5A;
      // A snapshot: a host update in the middle of the exchange shows up only in the next poll, so
      // one reply never mixes two states.
      std::memcpy(pad_response + 2, negcon ? negcon_data[p] : guncon_data[p], 6);
      pad_response_len = 8;
      break;
    }
    default: {
      if (pad_analog[p] == kNegcon) {
        if (c != 0x42) {
          // The ID goes out without an acknowledge, so the game sees which pad it is but the
          // exchange ends here.
          no_answer(0x23);
          return;
        }
        const uint16_t w = pad_buttons[p];
        // As a pad type the NeGcon takes its twist from the left stick's X and its three analog
        // buttons from pad_negcon_analog. negcon_data serves only the separate device kind.
        const uint8_t r[8] = {0x23,
                              0x5A,
                              static_cast<uint8_t>(w),
                              static_cast<uint8_t>(w >> 8),
                              pad_stick[p][0],
                              pad_negcon_analog[p][0],
                              pad_negcon_analog[p][1],
                              pad_negcon_analog[p][2]};
        respond(r, 8);
        break;
      }
      if (c == 0x42) {
        poll_reply(p);
        break;
      }
      if (!pad_supports_config[p]) {
        // A pad that can't be configured still shows its ID for a refused command, but only when
        // digital and with neither the pin-f command model nor a source acknowledge model chosen.
        // Otherwise the line reads 0xFF.
        const bool id_reply = pad_analog[p] == kDigital && !sio_pin_f_commands && !sio_source_pad_ack;
        no_answer(id_reply ? pad_id(p) : 0xFF);
        return;
      }
      uint8_t reply = 0xFF;
      if (!config_reply(p, c, &reply)) {
        no_answer(reply);
        return;
      }
      break;
    }
  }
  // Reached only with a complete reply. The paths that returned earlier have gone through
  // no_answer, which put the state back to 0.
  pad_state = 2;
  answer(pad_response[0], pad_response_len > 1);
  if (pad_response_len <= 1) pad_protocol_reset();
}

// State 2: a filler or parameter byte with the reply index at i.
void parameter_byte(uint8_t b) {
  const int p = pad_active_logical;
  // The filler arrives with i = 1 and the first parameter with i = 2. A value acted on here can
  // still change reply byte i and those after it, because the reply is read out at the end.
  const uint8_t i = pad_response_idx;
  const uint8_t c = pad_current_cmd;
  const bool legacy = g_pad_legacy_cfg != 0;
  if (valid(p) && static_cast<SioPortDevice>(pad_device_kind[p]) == SioPortDevice::pad) {
    const uint8_t type = pad_analog[p];
    // 1. The JogCon's own configuration answers.
    if (type == kJogcon && i == 2) {
      if (c == 0x46) {
        // The first parameter selects which set of values bytes 4..7 will carry. They can still be
        // replaced because byte 2 is the one about to be sent.
        const uint8_t a[4] = {0x01, 0x02, 0x00, 0x0A};
        const uint8_t b1[4] = {0x01, 0x01, 0x01, 0x14};
        if (b == 0x00) std::memcpy(pad_response + 4, a, 4);
        if (b == 0x01) std::memcpy(pad_response + 4, b1, 4);
      } else if (c == 0x47) {
        if (b != 0) std::memset(pad_response + 4, 0, 4);
      } else if (c == 0x4C) {
        if (b == 0x00) pad_response[5] = 0x04;
        if (b == 0x01) pad_response[4] = 0x03;
      }
    }
    // 2. Poll parameters drive the motors through the rumble map.
    if (c == 0x42 && i >= 2 && i <= 7) {
      // With a map of 0, 1, 0xFF and so on, the first parameter sets the small motor and the
      // second the large one. A digital poll ends at i = 3, so map entries 2..5 matter only for
      // 8-byte replies.
      const uint8_t m = pad_rumble_map[p][i - 2];
      if (type == kJogcon) {
        if (m == 0) {
          // On a JogCon a map entry of 0 splits the byte in two: 0x2F gives command 2 and strength
          // 15.
          pad_jogcon_motor_command[p] = static_cast<uint8_t>(b >> 4);
          pad_jogcon_motor_strength[p] = static_cast<uint8_t>(b & 0x0F);
        } else if (m == 1) {
          pad_rumble_large[p] = b;
        }
      } else if (type != kNegcon) {
        if (m == 0) pad_rumble_small[p] = b;
        if (m == 1) pad_rumble_large[p] = b;
      }
    }
    // 3. A new rumble map (the previous one was just sent).
    if (c == 0x4D && i >= 2 && i <= 7) pad_rumble_map[p][i - 2] = b;
    if (!legacy) {
      // 4. Configuration mode.
      if (c == 0x43 && i == 2) pad_in_config[p] = b == 0x01 ? 1 : 0;
      // 5. Digital or analog (no history reset).
      if (c == 0x44 && i == 2) {
        // Written directly, not through pad_commit_type, and any waiting host request is dropped
        // so that it can't undo the game's choice at the next address byte.
        pad_analog[p] = b == 0x01 ? pad_analog_device[p] : kDigital;
        pad_type_req[p] = kPadTypeReqNone;
      }
      // 6. Status answers chosen by the first parameter.
      if (i == 2 && b != 0 && (type == kDigital || type == kAnalog) &&
          (c == 0x46 || c == 0x47 || c == 0x4C)) {
        // Replaces bytes 3..7, none of which has been sent yet. For 0x46 with parameter 1 the full
        // reply becomes F3 5A 00 00 01 01 01 14.
        const uint8_t r46[5] = {0x00, 0x01, 0x01, 0x01, 0x14};
        const uint8_t r4c[5] = {0x00, 0x00, 0x07, 0x00, 0x00};
        const uint8_t zero[5] = {};
        const uint8_t* r = (c == 0x46 && b == 0x01) ? r46 : (c == 0x4C && b == 0x01) ? r4c : zero;
        std::memcpy(pad_response + 3, r, 5);
      }
      // 7. The mode lock.
      if (c == 0x44 && i == 3) {
        // Only 0x03 locks and only 0x02 unlocks; other values leave the lock as it is.
        if (b == 0x03) analog_mode_locked[p] = 1;
        if (b == 0x02) analog_mode_locked[p] = 0;
      }
    }
  }
  // 8. The reply.
  if (i < pad_response_len) {
    const uint8_t reply = pad_response[i];
    pad_response_idx = static_cast<uint8_t>(i + 1);
    // Worked out before the reset, which sets pad_response_len to 0.
    const bool last = i + 1 >= pad_response_len;
    if (last) pad_protocol_reset();
    answer(reply, !last);
  } else {
    no_answer();
  }
}

// Type requests wait for the next address byte; a type request waits while
// the port is in configuration mode or the game has locked the mode (unless
// it moves the port into or out of the NeGcon type).
void apply_type_requests() {
  // Both ports are handled, whichever one is being addressed.
  for (int p = 0; p < 2; ++p) {
    const uint8_t req = pad_type_req[p];
    if (req == kPadTypeReqToggle) {
      // A toggle that meets a locked mode is thrown away, whereas a type request stays pending
      // until it can be applied.
      if (!analog_mode_locked[p]) pad_commit_type(p, pad_analog[p] == kAnalog ? kDigital : kAnalog);
      pad_type_req[p] = kPadTypeReqNone;
    } else if (req <= kNegcon) {
      // True when the request crosses into or out of NeGcon, which gets past the lock.
      // Configuration mode holds back even such a move.
      const bool negcon_move = (req == kNegcon) != (pad_analog[p] == kNegcon);
      if (!pad_in_config[p] && (!analog_mode_locked[p] || negcon_move)) {
        pad_commit_type(p, req);
        pad_type_req[p] = kPadTypeReqNone;
      }
    }
  }
}

void address_byte(uint8_t b) {
  // Runs before the byte is checked, so a request takes effect even when this byte is not
  // addressed to a pad.
  apply_type_requests();
  if (b != 0x01 || (selected_slot != 0 && selected_slot != 1)) {
    no_answer();
    return;
  }
  // All per-port state is indexed by p, so a swap changes which state a slot reaches without
  // moving any data.
  const int p = sio_pads_swapped ? 1 - selected_slot : selected_slot;
  if (!connected(p)) {
    no_answer();
    return;
  }
  pad_active_logical = p;
  uint8_t reply = 0xFF;
  // One shot: the first address byte answered after power-on returns 0x00 instead of 0xFF.
  // pad_power_on arms it only when sio_source_pad_ack is 1.
  if (pad_power_on_first[p]) {
    reply = 0x00;
    pad_power_on_first[p] = 0;
  }
  pad_state = 1;
  answer(reply, true);
}

// The mode model's Analog button: digital and analog exchange (the type
// bit flips, as the reference pads do). Other pad types have no such button.
void toggle_digital_analog(int p) {
  // Types above kAnalog are kept out because flipping the low bit would turn them into some other
  // type. The press history and pad_analog_device stay untouched.
  if (analog_mode_locked[p] || pad_analog[p] > kAnalog) return;
  pad_analog[p] ^= 1;
}

}  // namespace

// ---- Protocol -----------------------------------------------------------------------

void pad_process_byte(uint8_t byte) {
  switch (pad_state) {
    case 0:
      address_byte(byte);
      break;
    case 1:
      command_byte(byte);
      break;
    case 2:
      parameter_byte(byte);
      break;
    default:
      no_answer();
      break;
  }
}

void pad_protocol_reset() {
  // pad_active_logical and the bytes in pad_response are left as they were; the next exchange sets
  // them again before use.
  pad_state = 0;
  pad_response_len = 0;
  pad_response_idx = 0;
  pad_current_cmd = 0;
}

void pad_history_reset(int port) {
  PadInputHistory& h = pad_input_history[port];
  // Skips 0 when the counter wraps, so a generation of 0 never comes from a reset.
  h.generation = h.generation + 1 == 0 ? 1 : h.generation + 1;
  // Buttons that are down now count as already held, so they add no press until they are released
  // and pushed again.
  h.held = static_cast<uint16_t>(~pad_buttons[port]);
  std::memset(h.presses, 0, sizeof h.presses);
}

void pad_commit_type(int port, uint8_t type) {
  // The old type is kept because each test below compares it with the new one, and pad_analog is
  // written last.
  const uint8_t old = pad_analog[port];
  if (type != old) {
    pad_history_reset(port);
    clear_jogcon(port);
  }
  // Crossing the NeGcon boundary drops configuration mode, lock, rumble map and motors. A change
  // between the other types, such as digital to analog, keeps all four.
  if ((old == kNegcon) != (type == kNegcon)) {
    pad_in_config[port] = 0;
    analog_mode_locked[port] = 0;
    clear_rumble_map(port);
    stop_motors(port);
  }
  if (type == kAnalog || type == kJogcon) pad_analog_device[port] = type;
  pad_analog[port] = type;
}

void pad_mode_sample_at_selection_end(int port) {
  if (!valid(port)) return;
  // Acts on the press edge only: a button held across several selections toggles once.
  if (pad_mode_button[port] && !pad_mode_previous[port]) toggle_digital_analog(port);
  pad_mode_previous[port] = pad_mode_button[port];
}

void pad_power_on() {
  pad_protocol_reset();
  pad_active_logical = 0;
  for (int p = 0; p < 2; ++p) {
    stop_motors(p);
    clear_jogcon(p);
    clear_rumble_map(p);
    std::memset(pad_negcon_analog[p], 0, 3);
    // Must come before pad_history_reset, which derives the held buttons from this word; all bits
    // set means nothing is held.
    pad_buttons[p] = 0xFFFF;
    set_sticks(p, 0x80, 0x80, 0x80, 0x80);
    pad_history_reset(p);
    pad_power_on_first[p] = sio_source_pad_ack == 1 ? 1 : 0;
    mouse_motion[p][0] = 0;
    mouse_motion[p][1] = 0;
    mouse_buttons[p] = 0;
    std::memcpy(negcon_data[p], kNegconInit, 6);
    std::memcpy(guncon_data[p], kGunconInit, 6);
    pad_analog_device[p] = kAnalog;
    pad_analog[p] = kDigital;
    pad_in_config[p] = 0;
    pad_type_req[p] = kPadTypeReqNone;
    analog_mode_locked[p] = 0;
    pad_supports_config[p] = 1;
  }
  // Both ports start empty, and address bytes get no answer until the host connects a pad.
  pad_connected = 0;
}

// ---- The pad-state interface --------------------------------------------------------

void sio_set_port_device(int port, int kind) {
  if (!valid(port)) return;
  const uint8_t k = (kind >= 1 && kind <= 3) ? static_cast<uint8_t>(kind) : 0;
  // Selecting the same kind again returns early, so gathered mouse motion, lock and rumble map
  // survive.
  if (k == pad_device_kind[port]) return;
  pad_device_kind[port] = k;
  mouse_motion[port][0] = 0;
  mouse_motion[port][1] = 0;
  mouse_buttons[port] = 0;
  std::memcpy(negcon_data[port], kNegconInit, 6);
  std::memcpy(guncon_data[port], kGunconInit, 6);
  pad_in_config[port] = 0;
  analog_mode_locked[port] = 0;
  pad_type_req[port] = kPadTypeReqNone;
  stop_motors(port);
  clear_rumble_map(port);
}

int sio_get_port_device(int port) { return valid(port) ? pad_device_kind[port] : 0; }

void sio_set_pad_connected(int port, int on) {
  if (!valid(port)) return;
  const bool was = connected(port);
  const bool now = on != 0;
  if (was == now) return;
  if (now) {
    pad_connected = static_cast<uint8_t>(pad_connected | (1u << port));
  } else {
    pad_connected = static_cast<uint8_t>(pad_connected & ~(1u << port));
    stop_motors(port);
    clear_jogcon(port);
  }
  // Starts a new press history on a real plug or unplug only. sio_connect_pad sets the bit without
  // this reset.
  pad_history_reset(port);
}

void sio_connect_pad(int port) {
  if (valid(port)) pad_connected = static_cast<uint8_t>(pad_connected | (1u << port));
}

int sio_get_pad_connected(int port) { return connected(port) ? 1 : 0; }

void sio_set_pad_state_slot(int port, uint16_t buttons) {
  if (!valid(port)) return;
  PadInputHistory& h = pad_input_history[port];
  // The host word is active low, so it is inverted first. With held 0x0001 and buttons 0xFFF6,
  // pressed is 0x0009 and fresh is 0x0008, which adds one to presses[3].
  const uint32_t pressed = static_cast<uint16_t>(~buttons);
  const uint32_t fresh = pressed & ~h.held;
  for (int bit = 0; bit < 16; ++bit)
    if (fresh & (1u << bit)) ++h.presses[bit];
  h.held = pressed;
  pad_buttons[port] = buttons;
}

void sio_set_pad_state(uint16_t buttons) { sio_set_pad_state_slot(0, buttons); }
uint16_t sio_get_pad_buttons() { return pad_buttons[0]; }
// A real button word has only 16 bits, so the all-ones 32-bit value can't be confused with one.
uint32_t sio_get_pad_buttons_slot(int port) { return valid(port) ? pad_buttons[port] : 0xFFFFFFFFu; }

void sio_set_pad_sticks(int port, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (valid(port)) set_sticks(port, lx, ly, rx, ry);
}

void sio_get_pad_sticks(int port, uint8_t out[4]) {
  if (!out) return;
  for (int i = 0; i < 4; ++i) out[i] = valid(port) ? pad_stick[port][i] : 0x80;
}

void sio_centre_pad_port(int port, int connected, int config_capable) {
  sio_set_pad_connected(port, connected);
  sio_set_pad_config_capable(port, config_capable);
  sio_set_pad_type(port, 0, 0x80, 0x80, 0x80, 0x80);
  sio_set_pad_sticks(port, 0x80, 0x80, 0x80, 0x80);
  // Comes last so that the history sees the buttons released; a type change above would still have
  // taken the old ones as held.
  sio_set_pad_state_slot(port, 0xFFFF);
}

void sio_set_pad_type(int port, int type, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!valid(port)) return;
  const uint8_t t = type_arg(type);
  if (t == kJogcon) pad_supports_config[port] = 1;
  // Takes effect at once, regardless of configuration mode or lock. The pending request is cleared
  // next, or it would replace this type at the following address byte.
  pad_commit_type(port, t);
  pad_type_req[port] = kPadTypeReqNone;
  set_sticks(port, lx, ly, rx, ry);
}

void sio_set_pad_analog(int port, int analog, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
  if (!valid(port)) return;
  pad_commit_type(port, analog ? kAnalog : kDigital);
  pad_type_req[port] = kPadTypeReqNone;
  set_sticks(port, lx, ly, rx, ry);
}

void sio_request_pad_type(int port, int type) {
  if (!valid(port)) return;
  const uint8_t t = type_arg(type);
  if (t == kJogcon) pad_supports_config[port] = 1;
  // Asking for the current type cancels an earlier request that is still waiting.
  pad_type_req[port] = t == pad_analog[port] ? kPadTypeReqNone : t;
}

int sio_get_pad_analog(int port) { return valid(port) ? pad_analog[port] : 0; }

int sio_toggle_pad_mode(int port) {
  // Refused with 0 when the pad is absent, not configurable, locked, or not of the digital/analog
  // kind. Reading pad_analog_device also catches a JogCon that is in digital mode now.
  if (!connected(port) || !pad_supports_config[port] || pad_analog_device[port] != kAnalog ||
      analog_mode_locked[port] || (pad_analog[port] != kDigital && pad_analog[port] != kAnalog))
    return 0;
  // A second toggle before the next address byte cancels the first, so the mode stays as it was.
  pad_type_req[port] = pad_type_req[port] == kPadTypeReqToggle ? kPadTypeReqNone : kPadTypeReqToggle;
  return 1;
}

void sio_set_pad_mode_button(int port, int held) {
  if (!valid(port) || !pad_mode_model) return;
  pad_mode_button[port] = held ? 1 : 0;
  // Without this switch the button is only recorded here, and pad_mode_sample_at_selection_end
  // acts on it later.
  if (!pad_mode_on_input) return;
  const bool selected_now = (sio_ctrl & kSioCtrlSelect) && ((sio_ctrl & kSioCtrlSlot) ? 1 : 0) == port;
  if (selected_now) return;  // sampled when the selection ends
  if (pad_mode_button[port] && !pad_mode_previous[port]) toggle_digital_analog(port);
  pad_mode_previous[port] = pad_mode_button[port];
}

int sio_get_pad_mode_button(int port) { return valid(port) ? pad_mode_button[port] : 0; }
int sio_get_pad_mode_locked(int port) { return valid(port) ? analog_mode_locked[port] : 0; }
int sio_get_pad_config_mode(int port) { return valid(port) ? pad_in_config[port] : 0; }
int sio_get_pad_config_capable(int port) { return valid(port) ? pad_supports_config[port] : 0; }

void sio_set_pad_config_capable(int port, int capable) {
  if (!valid(port)) return;
  pad_supports_config[port] = capable ? 1 : 0;
  if (!capable) {
    // Without configuration commands a game could no longer send 0x43 to leave the mode, so the
    // pad must not stay in it.
    pad_in_config[port] = 0;
    stop_motors(port);
  }
}

void sio_set_pad_negcon(int port, uint8_t i, uint8_t ii, uint8_t l) {
  if (!valid(port)) return;
  pad_negcon_analog[port][0] = i;
  pad_negcon_analog[port][1] = ii;
  pad_negcon_analog[port][2] = l;
}

void sio_get_pad_negcon(int port, uint8_t out[3]) {
  if (!out) return;
  for (int i = 0; i < 3; ++i) out[i] = valid(port) ? pad_negcon_analog[port][i] : 0;
}

int sio_get_pad_rumble(int port, uint8_t* small_motor, uint8_t* large_motor) {
  // An unplugged or invalid port reports both motors as stopped. Either pointer may be null, and
  // the return value is the large motor's.
  const bool on = connected(port);
  const uint8_t s = on ? pad_rumble_small[port] : 0;
  const uint8_t l = on ? pad_rumble_large[port] : 0;
  if (small_motor) *small_motor = s;
  if (large_motor) *large_motor = l;
  return l;
}

int sio_get_pad_jogcon_motor(int port, uint8_t* command, uint8_t* strength) {
  const bool on = connected(port) && pad_analog[port] == kJogcon;
  const uint8_t c = on ? pad_jogcon_motor_command[port] : 0;
  const uint8_t s = on ? pad_jogcon_motor_strength[port] : 0;
  if (command) *command = c;
  if (strength) *strength = s;
  return s;
}

namespace {
bool is_kind(int port, SioPortDevice kind) {
  return valid(port) && static_cast<SioPortDevice>(pad_device_kind[port]) == kind;
}
// Wide arithmetic: a huge host delta must not wrap before the clamp.
int16_t add_motion(int16_t acc, int delta) {
  const long long v = static_cast<long long>(acc) + delta;
  // Bounds the backlog to 1024 per axis, so after a large movement the pointer settles within nine
  // polls: eight of 127 and one of 8.
  return static_cast<int16_t>(v < -1024 ? -1024 : v > 1024 ? 1024 : v);
}
}  // namespace

void sio_mouse_add_motion(int port, int dx, int dy) {
  if (!is_kind(port, SioPortDevice::mouse)) return;
  mouse_motion[port][0] = add_motion(mouse_motion[port][0], dx);
  mouse_motion[port][1] = add_motion(mouse_motion[port][1], dy);
}

void sio_set_mouse_buttons(int port, int left, int right) {
  if (!is_kind(port, SioPortDevice::mouse)) return;
  mouse_buttons[port] = static_cast<uint8_t>((left ? 1 : 0) + (right ? 2 : 0));
}

void sio_mouse_clear_motion(int port) {
  if (!valid(port)) return;
  mouse_motion[port][0] = 0;
  mouse_motion[port][1] = 0;
}

void sio_set_negcon_state(int port, uint16_t buttons, uint8_t twist, uint8_t i, uint8_t ii, uint8_t l) {
  if (!is_kind(port, SioPortDevice::negcon)) return;
  uint8_t* d = negcon_data[port];
  // The OR forces bits 0..2 of the low byte and 0..2, 6 and 7 of the high byte to 1, which reads
  // as released. Only word bits 3..7 and 11..13 can report a press.
  d[0] = static_cast<uint8_t>(buttons | 0x07);
  d[1] = static_cast<uint8_t>((buttons >> 8) | 0xC7);
  d[2] = twist;
  d[3] = i;
  d[4] = ii;
  d[5] = l;
}

void sio_set_guncon_state(int port, uint16_t buttons, uint16_t x, uint16_t y) {
  if (!is_kind(port, SioPortDevice::guncon)) return;
  uint8_t* d = guncon_data[port];
  // Only bit 3 here and bits 13 and 14 of the word can report a press; the rest are forced to
  // released. Both coordinates follow low byte first, so x = 0x0123 is sent as 23 01.
  d[0] = static_cast<uint8_t>(buttons | 0xF7);
  d[1] = static_cast<uint8_t>((buttons >> 8) | 0x9F);
  d[2] = static_cast<uint8_t>(x);
  d[3] = static_cast<uint8_t>(x >> 8);
  d[4] = static_cast<uint8_t>(y);
  d[5] = static_cast<uint8_t>(y >> 8);
}

void sio_reset_dualshock(int port) {
  if (!valid(port)) return;
  pad_analog_device[port] = kAnalog;
  pad_in_config[port] = 0;
  analog_mode_locked[port] = 0;
  pad_mode_button[port] = 0;
  pad_mode_previous[port] = 0;
  stop_motors(port);
  clear_rumble_map(port);
  std::memset(pad_negcon_analog[port], 0, 3);
  clear_jogcon(port);
  // Set before pad_commit_type, whose history reset on a type change reads this word. A port that
  // is already digital keeps its history.
  pad_buttons[port] = 0xFFFF;
  pad_supports_config[port] = 1;
  pad_commit_type(port, kDigital);
  pad_type_req[port] = kPadTypeReqNone;
  set_sticks(port, 0x80, 0x80, 0x80, 0x80);
}

void sio_netplay_canonicalize_session_pads() {
  sio_set_multitap(0);
  sio_pads_swapped = 0;
  pad_protocol_reset();
  selected_slot = 0;
  pad_active_logical = 0;
  std::memset(pad_response, 0, sizeof pad_response);
  if (active_device == SIO_DEVICE_PAD) active_device = SIO_DEVICE_NONE;
  for (int p = 0; p < 2; ++p) {
    // Done before the fields below, as a change of kind also clears device data such as mouse
    // motion.
    if (pad_device_kind[p] != static_cast<uint8_t>(SioPortDevice::pad)) sio_set_port_device(p, 0);
    pad_connected = static_cast<uint8_t>(pad_connected | (1u << p));
    pad_analog[p] = kDigital;
    pad_type_req[p] = kPadTypeReqNone;
    pad_buttons[p] = 0xFFFF;
    pad_supports_config[p] = 1;
    set_sticks(p, 0x80, 0x80, 0x80, 0x80);
    // Matches the released buttons above, so the first press of the session counts. Generation and
    // press counts carry on.
    pad_input_history[p].held = 0;
    clear_rumble_map(p);
    pad_in_config[p] = 0;
    analog_mode_locked[p] = 0;
    pad_analog_device[p] = kAnalog;
    stop_motors(p);
  }
}

int sio_get_resolved_digital_pad(int port, PadInputHistory* out) {
  // Other types and unplugged ports return 0 and leave *out unwritten.
  if (!out || !connected(port) || pad_analog[port] != kDigital) return 0;
  *out = pad_input_history[port];
  return 1;
}

void sio_set_legacy_cfg(int legacy) {
  g_pad_legacy_cfg = legacy ? 1 : 0;
  // Both ports leave configuration mode on every call: legacy mode ignores the 0x43 parameter, so
  // a port still in the mode could not be taken out by the game.
  pad_in_config[0] = 0;
  pad_in_config[1] = 0;
}

int sio_get_legacy_cfg() { return g_pad_legacy_cfg; }
void sio_set_multitap_analog(int analog) { sio_multitap_analog_hack = analog ? 1 : 0; }
int sio_get_multitap_analog() { return sio_multitap_analog_hack; }

/*
 * Turns netplay messages into datagrams and back. A message is a ten-byte header (magic, type,
 * session id), a body laid out by type, and a four-byte checksum over everything before it, with
 * numbers in little-endian order. Encoders zero the buffer through header(), fill in the body and
 * close with finish(), returning the length or -1. znet_proto_decode undoes this after checking
 * magic, checksum and minimum size, so each offset used by an encoder must match the one read
 * there. Rollback control messages can gain an epoch afterwards through znet_proto_tag_rb_epoch.
 */
#include "net/znet/znet_proto.h"

#include <cstring>

namespace {

// Stores the low 16 bits, low byte first: 0x1234 becomes 34 12. Writing by bytes makes the result
// independent of the host's byte order and of alignment.
void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Widening each byte before the shift keeps the top one from being shifted into the sign bit of an
// int.
uint32_t get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Writes the header and zeroes the body; the caller fills the body and calls
// finish(), which appends the checksum.
void header(uint8_t* buf, int length, uint32_t magic, uint16_t type, uint32_t session_id) {
  // Body bytes that an encoder does not set are thus sent as zero and not as leftovers of the
  // buffer.
  std::memset(buf, 0, static_cast<size_t>(length));
  put32(buf, magic);
  put16(buf + 4, type);
  put32(buf + 6, session_id);
}
// Must be the last step: a byte changed afterwards makes the decoder reject the message, unless
// the sum is written anew.
int finish(uint8_t* buf, int length) {
  put32(buf + length - 4, znet_proto_checksum(buf, static_cast<size_t>(length - 4)));
  return length;
}

// Fixed length of the simple types (no variable part).
int probe_like(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint16_t type, uint8_t slot, uint8_t op,
               uint8_t arg, uint8_t b13, uint32_t size, uint32_t hash) {
  // The message takes 26 bytes, ten of header, twelve of body and four of checksum, but a capacity
  // of 28 is required.
  if (!buf || cap < 28) return -1;
  header(buf, 26, magic, type, sid);
  buf[10] = slot;
  buf[11] = op;
  buf[12] = arg;
  buf[13] = b13;
  put32(buf + 14, size);
  put32(buf + 18, hash);
  return finish(buf, 26);
}

// Minimum body bytes (between the header and the checksum) by type; -1 for
// types that mean nothing.
int min_body(uint16_t type) {
  // A body is the whole length less 14, so the 18-byte hello has 4. These minimums are what let
  // the decoder read the fixed offsets of a type without further length tests; a field added to a
  // layout must raise its number here.
  switch (type) {
    case ZNET_MSG_HELLO: case ZNET_MSG_READY: case ZNET_MSG_BYE: case ZNET_MSG_START:
    case ZNET_MSG_MODSET: case ZNET_MSG_MODSET_ACK: return 4;
    case ZNET_MSG_RB_RESOLVED: return 6;
    case ZNET_MSG_INPUT: case ZNET_MSG_DELAY_SYNC: return 8;
    case ZNET_MSG_SIO_MULTI_XFER: case ZNET_MSG_RB_FRAME_COMMIT: return 10;
    case ZNET_MSG_INPUT_CONFIRM: case ZNET_MSG_STATE_ACK: case ZNET_MSG_STATE_PROBE:
    case ZNET_MSG_STATE_PROBE_REPLY: case ZNET_MSG_STATE_PROBE_DONE: return 12;
    case ZNET_MSG_STATE_BEGIN: case ZNET_MSG_STATE_CHUNK: return 16;
    case ZNET_MSG_RB_POST: return 18;
    case ZNET_MSG_RB_SYNC: case ZNET_MSG_RB_SEAL_ROWS: return 20;
    case ZNET_MSG_RB_BASELINE: return 26;
    default: return -1;
  }
}

}  // namespace

// This is 32-bit FNV-1a, which mixes in the byte before multiplying; both ends must keep that
// order. Empty input returns the starting value.
uint32_t znet_proto_checksum(const void* data, size_t length) {
  uint32_t h = 0x811C9DC5u;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) {
    h ^= p[i];
    h *= 16777619u;
  }
  return h;
}

uint32_t znet_checksum(const void* data, size_t length) { return znet_proto_checksum(data, length); }

// These are the types whose body may be followed by a two-byte epoch, which the decoder looks for
// at its end.
bool znet_proto_is_rb_control(uint16_t type) { return type >= 20 && type <= 25; }

// Puts the epoch where the old checksum stood and writes a new checksum behind it, so the message
// grows by two bytes. A 20-byte message gets its epoch at 16 and its checksum at 18, and 22 is
// returned. Call it on a finished message, and once, since the decoder accepts a tail of exactly
// two bytes.
int znet_proto_tag_rb_epoch(uint8_t* buffer, int length, int capacity, uint16_t epoch) {
  if (!buffer || length < 14 || capacity < length + 2) return -1;
  put16(buffer + length - 4, epoch);
  const int body = length - 2;
  put32(buffer + body, znet_proto_checksum(buffer, static_cast<size_t>(body)));
  return length + 2;
}

int znet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot, uint8_t seats,
                            uint8_t delay) {
  if (!buf || cap < 20) return -1;
  header(buf, 18, magic, ZNET_MSG_HELLO, sid);
  buf[10] = slot;
  buf[11] = seats;
  buf[12] = delay;
  // Lets the receiver see which wire format the sender speaks; the decoder passes it on without
  // judging it.
  buf[13] = ZNET_WIRE_VERSION;
  return finish(buf, 18);
}

// One body byte carries data. The three zeros after it pad the body to the four bytes that
// min_body demands, as in the bye message.
int znet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot) {
  if (!buf || cap < 18) return -1;
  header(buf, 18, magic, ZNET_MSG_READY, sid);
  buf[10] = slot;
  return finish(buf, 18);
}

int znet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot) {
  if (!buf || cap < 18) return -1;
  header(buf, 18, magic, ZNET_MSG_BYE, sid);
  buf[10] = slot;
  return finish(buf, 18);
}

int znet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint32_t start_tick) {
  if (!buf || cap < 20) return -1;
  header(buf, 18, magic, ZNET_MSG_START, sid);
  put32(buf + 10, start_tick);
  return finish(buf, 18);
}

// Packs count entries, each a tick, a length and its payload, behind a fixed part of slot, count,
// epoch and acknowledged tick. Two entries with 8-byte payloads make 22 + 2 * 14 = 50 bytes.
int znet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot, uint16_t epoch,
                            uint32_t ack_tick, const ZNetInputEntry* entries, int count) {
  if (!buf || cap < 32 || !entries || count < 1 || count > ZNET_MAX_INPUT_ENTRIES) return -1;
  int length = 18 + 4;
  // Entries are checked and measured before the first write, so a refused call leaves buf
  // untouched.
  for (int i = 0; i < count; ++i) {
    if (entries[i].length > ZNET_MAX_PAYLOAD) return -1;
    length += 6 + entries[i].length;
  }
  if (length > cap) return -1;
  header(buf, length, magic, ZNET_MSG_INPUT, sid);
  buf[10] = slot;
  buf[11] = static_cast<uint8_t>(count);
  put16(buf + 12, epoch);
  put32(buf + 14, ack_tick);
  int at = 18;
  for (int i = 0; i < count; ++i) {
    put32(buf + at, entries[i].tick);
    put16(buf + at + 4, entries[i].length);
    std::memcpy(buf + at + 6, entries[i].payload, entries[i].length);
    at += 6 + entries[i].length;
  }
  return finish(buf, length);
}

// Extends a plain input message with n acknowledgements, between 3 and 8, the range the decoder
// accepts.
int znet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const ZNetInputEntry* entries, int count,
                                 const uint32_t* acks, int n) {
  if (!acks || n < 3 || n > 8) return -1;
  const int plain = znet_proto_encode_input(buf, cap, magic, sid, slot, epoch, ack_tick, entries, count);
  if (plain < 0) return -1;
  const int length = plain + 1 + 4 * n;
  if (length > cap) return -1;
  // The list starts on top of the plain message's checksum. With plain at 50 and n at 3, the count
  // goes to 46, the values to 47 through 58 and the new checksum to 59, for 63 bytes in all.
  int at = plain - 4;
  buf[at++] = static_cast<uint8_t>(n);
  for (int i = 0; i < n; ++i, at += 4) put32(buf + at, acks[i]);
  return finish(buf, length);
}

int znet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t new_delay,
                                 uint32_t from_tick) {
  if (!buf || cap < 24) return -1;
  header(buf, 22, magic, ZNET_MSG_DELAY_SYNC, sid);
  buf[10] = new_delay;
  // Bytes 11 to 13 stay zero; the tick sits at 14, where the decoder reads it.
  put32(buf + 14, from_tick);
  return finish(buf, 22);
}

int znet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t checksum) {
  if (!buf || cap < 28) return -1;
  header(buf, 26, magic, ZNET_MSG_INPUT_CONFIRM, sid);
  buf[10] = slot;
  // The epoch starts at the odd offset 11, directly after the slot, and byte 13 stays zero.
  put16(buf + 11, epoch);
  put32(buf + 14, tick);
  put32(buf + 18, checksum);
  return finish(buf, 26);
}

int znet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot, uint8_t op,
                                  uint8_t arg, uint32_t xfer_id, uint32_t size, uint32_t hash) {
  if (!buf || cap < 32) return -1;
  header(buf, 30, magic, ZNET_MSG_STATE_BEGIN, sid);
  buf[10] = slot;
  buf[11] = op;
  buf[12] = arg;
  // Byte 13 is left zero, so the three numbers start at 14 as the decoder expects.
  put32(buf + 14, xfer_id);
  put32(buf + 18, size);
  put32(buf + 22, hash);
  return finish(buf, 30);
}

// Sends one piece of a transfer, placed by its offset. The data starts at 26 and the checksum
// follows it, hence length + 30. Empty pieces are refused here and by the decoder.
int znet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                  uint32_t xfer_id, uint32_t offset, const uint8_t* data, int length) {
  if (!buf || !data || length < 1 || length > static_cast<int>(ZNET_STATE_CHUNK) || cap < length + 30) return -1;
  header(buf, length + 30, magic, ZNET_MSG_STATE_CHUNK, sid);
  buf[10] = slot;
  put32(buf + 14, xfer_id);
  put32(buf + 18, offset);
  // The data length is sent explicitly, and the two bytes after it remain zero.
  put16(buf + 22, static_cast<uint32_t>(length));
  std::memcpy(buf + 26, data, static_cast<size_t>(length));
  return finish(buf, length + 30);
}

// Slot, transfer id and byte count sit at the same offsets as slot, id and offset in a chunk
// message.
int znet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                uint32_t xfer_id, uint32_t acked) {
  if (!buf || cap < 26) return -1;
  header(buf, 26, magic, ZNET_MSG_STATE_ACK, sid);
  buf[10] = slot;
  put32(buf + 14, xfer_id);
  put32(buf + 18, acked);
  return finish(buf, 26);
}

// Sends zero in byte 13, which the decoder reports as probe_replied_mask; the _ex form below sets
// that byte.
int znet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot, uint8_t op,
                                  uint8_t arg, uint32_t size, uint32_t hash) {
  return probe_like(buf, cap, magic, sid, ZNET_MSG_STATE_PROBE, slot, op, arg, 0, size, hash);
}

int znet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                     uint8_t op, uint8_t arg, uint32_t size, uint32_t hash, uint8_t replied) {
  return probe_like(buf, cap, magic, sid, ZNET_MSG_STATE_PROBE, slot, op, arg, replied, size, hash);
}

int znet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                        uint8_t op, uint8_t arg, uint8_t match, uint32_t size, uint32_t hash) {
  // match is reduced to 0 or 1. The byte it travels in is the one a probe uses for its replied
  // mask, so the decoder picks the field by type.
  return probe_like(buf, cap, magic, sid, ZNET_MSG_STATE_PROBE_REPLY, slot, op, arg, match ? 1 : 0, size, hash);
}

int znet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                       uint8_t op, uint8_t arg, uint32_t size, uint32_t hash) {
  // The decoder does not read byte 13 for this type.
  return probe_like(buf, cap, magic, sid, ZNET_MSG_STATE_PROBE_DONE, slot, op, arg, 0, size, hash);
}

int znet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
  if (!buf || cap < 24) return -1;
  header(buf, 24, magic, ZNET_MSG_SIO_MULTI_XFER, sid);
  buf[10] = slot;
  buf[11] = a;
  // The values lie without gaps at 11, 12, 16 and 18, so the body is exactly the ten bytes
  // min_body asks for.
  put32(buf + 12, b);
  put16(buf + 16, c);
  put16(buf + 18, d);
  return finish(buf, 24);
}

int znet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot, uint32_t w0,
                              uint32_t w1, uint32_t w2, uint32_t w3, uint8_t byte_a, uint8_t kind, uint8_t byte_b) {
  // 34 bytes are written; the required 36 leave space for the two that znet_proto_tag_rb_epoch
  // adds.
  if (!buf || cap < 36) return -1;
  header(buf, 34, magic, ZNET_MSG_RB_SYNC, sid);
  buf[10] = slot;
  // The wire order differs from the parameter order: the three single bytes come ahead of the four
  // words.
  buf[11] = byte_a;
  buf[12] = kind;
  buf[13] = byte_b;
  put32(buf + 14, w0);
  put32(buf + 18, w1);
  put32(buf + 22, w2);
  put32(buf + 26, w3);
  return finish(buf, 34);
}

// Sends a run of input rows, nine bytes each, behind a 30-byte fixed part. Four rows make 34 + 36
// = 70 bytes, and zero rows are allowed, with rows then free to be null.
int znet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                   uint32_t epoch_id, uint32_t base_tick, uint32_t target_tick, uint8_t seat,
                                   uint32_t first_index, const ZNetSealRow* rows, int count) {
  if (!buf || count < 0) return -1;
  if (!rows && count != 0) return -1;
  // Surplus rows are left out without an error, so a caller with more than the limit has to send
  // the rest separately. Limiting count first also keeps the length product small.
  if (count > ZNET_MAX_SEAL_ROWS) count = ZNET_MAX_SEAL_ROWS;
  const int length = 34 + 9 * count;
  if (cap < length) return -1;
  header(buf, length, magic, ZNET_MSG_RB_SEAL_ROWS, sid);
  buf[10] = slot;
  buf[11] = seat;
  put16(buf + 12, static_cast<uint32_t>(count));
  put32(buf + 14, epoch_id);
  put32(buf + 18, base_tick);
  put32(buf + 22, target_tick);
  put32(buf + 26, first_index);
  uint8_t* p = buf + 30;
  for (int i = 0; i < count; ++i, p += 9) {
    put16(p, rows[i].buttons);
    // The signed stick values travel as raw bytes; the decoder casts them back, so -1 is sent as
    // 0xFF and read as -1.
    p[2] = static_cast<uint8_t>(rows[i].stick_x);
    p[3] = static_cast<uint8_t>(rows[i].stick_y);
    p[4] = rows[i].pad_type;
    p[5] = rows[i].invented;
    p[6] = rows[i].valid;
    p[7] = rows[i].stick2_x;
    p[8] = rows[i].stick2_y;
  }
  return finish(buf, length);
}

int znet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t digest, uint32_t ready,
                                  uint32_t av, uint32_t aux) {
  // The message fills all 40 bytes, so tagging it with an epoch takes a buffer of 42.
  if (!buf || cap < 40) return -1;
  header(buf, 40, magic, ZNET_MSG_RB_BASELINE, sid);
  buf[10] = slot;
  put32(buf + 12, epoch_id);
  put32(buf + 16, load_tick);
  put32(buf + 20, digest);
  put32(buf + 24, ready);
  put32(buf + 28, av);
  put32(buf + 32, aux);
  return finish(buf, 40);
}

int znet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                              uint32_t epoch_id, uint32_t tick, uint32_t digest, uint32_t av, uint8_t flag) {
  if (!buf || cap < 32) return -1;
  header(buf, 32, magic, ZNET_MSG_RB_POST, sid);
  buf[10] = slot;
  // Any nonzero flag is sent as 1.
  buf[11] = flag ? 1 : 0;
  put32(buf + 12, epoch_id);
  put32(buf + 16, tick);
  put32(buf + 20, digest);
  put32(buf + 24, av);
  return finish(buf, 32);
}

int znet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                      uint32_t tick, uint32_t digest) {
  if (!buf || cap < 24) return -1;
  header(buf, 24, magic, ZNET_MSG_RB_FRAME_COMMIT, sid);
  buf[10] = slot;
  // Byte 11 stays zero so that the two numbers begin at 12.
  put32(buf + 12, tick);
  put32(buf + 16, digest);
  return finish(buf, 24);
}

int znet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                  uint32_t tick) {
  // The shortest of the rollback messages: ten bytes of header, six of body and four of checksum.
  if (!buf || cap < 20) return -1;
  header(buf, 20, magic, ZNET_MSG_RB_RESOLVED, sid);
  buf[10] = slot;
  put32(buf + 12, tick);
  return finish(buf, 20);
}

namespace {
// Shared by the two text messages. Sends at most max_len characters with their count and without a
// terminator, so "abc" makes 21 bytes; a null text is sent as length zero.
int encode_text(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint16_t type, uint8_t slot, uint8_t b11,
                const char* text, int max_len) {
  if (!buf) return -1;
  int n = 0;
  if (text)
    while (n < max_len && text[n]) ++n;
  const int length = 18 + n;
  if (cap < length) return -1;
  header(buf, length, magic, type, sid);
  buf[10] = slot;
  buf[11] = b11;
  put16(buf + 12, static_cast<uint32_t>(n));
  if (n) std::memcpy(buf + 14, text, static_cast<size_t>(n));
  return finish(buf, length);
}
}  // namespace

int znet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot, const char* text) {
  return encode_text(buf, cap, magic, sid, ZNET_MSG_MODSET, slot, 0, text, ZNET_MODSET_MAX);
}

// Differs from the request in carrying a result in byte 11 and in having a text limit of its own.
int znet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t sid, uint8_t slot,
                                 uint8_t result, const char* text) {
  return encode_text(buf, cap, magic, sid, ZNET_MSG_MODSET_ACK, slot, result, text, ZNET_MODSET_ACK_MAX);
}

// Returns 0 for a well-formed message and -1 otherwise. out is cleared once the first checks pass
// and then filled step by step, so after -1 it may hold some fields of a rejected message; use it
// on 0.
int znet_proto_decode(const uint8_t* data, size_t length, uint32_t expected_magic, ZNetMessage* out) {
  if (!out || !data || length < 10) return -1;
  std::memset(out, 0, sizeof(*out));
  if (get32(data) != expected_magic) return -1;
  out->type = get16(data + 4);
  out->session_id = get32(data + 6);
  // The smallest frame is header plus checksum. Without this test the subtractions of 4 and 14
  // below could wrap around.
  if (length < 14) return -1;
  if (znet_proto_checksum(data, length - 4) != get32(data + length - 4)) return -1;
  const uint16_t type = out->type;
  const int need = min_body(type);
  if (need < 0) return -1;
  const size_t end = length - 4;  // where the checksum begins
  const size_t body = length - 14;
  // Longer bodies pass here. Input and rollback control messages go on to account for every byte;
  // for the other types, extra bytes before the checksum are ignored.
  if (body < static_cast<size_t>(need)) return -1;
  const uint8_t* d = data;
  size_t fixed_end = 0;  // end of the fixed body of the rollback control types
  switch (type) {
    case ZNET_MSG_HELLO:
      out->sender_slot = d[10];
      out->seat_count = d[11];
      out->input_delay = d[12];
      out->wire_version = d[13];
      break;
    case ZNET_MSG_READY:
    case ZNET_MSG_BYE:
      out->sender_slot = d[10];
      break;
    case ZNET_MSG_START:
      out->start_tick = get32(d + 10);
      break;
    case ZNET_MSG_INPUT: {
      out->sender_slot = d[10];
      out->entry_count = d[11];
      out->epoch = get16(d + 12);
      out->ack_tick = get32(d + 14);
      // Bounds the writes into out->entries, since the count comes from the wire.
      if (out->entry_count < 1 || out->entry_count > ZNET_MAX_INPUT_ENTRIES) return -1;
      size_t at = 18;
      for (uint32_t i = 0; i < out->entry_count; ++i) {
        // The six bytes of tick and length must lie before the checksum before they are read; the
        // payload is tested once its length is known.
        if (end < at + 6) return -1;
        const uint16_t len = get16(d + at + 4);
        if (len > ZNET_MAX_PAYLOAD || at + 6 + len > end) return -1;
        out->entries[i].tick = get32(d + at);
        out->entries[i].length = len;
        std::memcpy(out->entries[i].payload, d + at + 6, len);
        at += 6 + len;
      }
      // Whatever follows the last entry must be an acknowledgement list that ends exactly at the
      // checksum. With no bytes left, ack_count stays 0 from the clearing above.
      if (at < end) {
        const uint8_t n = d[at];
        if (n < 3 || n > 8 || at + 1 + 4u * n != end) return -1;
        out->ack_count = n;
        for (int i = 0; i < n; ++i) out->acks[i] = get32(d + at + 1 + 4 * i);
      }
      break;
    }
    case ZNET_MSG_DELAY_SYNC:
      out->new_delay = d[10];
      out->from_tick = get32(d + 14);
      break;
    case ZNET_MSG_INPUT_CONFIRM:
      out->sender_slot = d[10];
      out->epoch = get16(d + 11);
      out->confirm_tick = get32(d + 14);
      out->confirm_checksum = get32(d + 18);
      break;
    case ZNET_MSG_STATE_BEGIN:
      out->sender_slot = d[10];
      out->op = d[11];
      out->arg = d[12];
      out->xfer_id = get32(d + 14);
      out->size = get32(d + 18);
      out->hash = get32(d + 22);
      break;
    case ZNET_MSG_STATE_CHUNK: {
      out->sender_slot = d[10];
      out->xfer_id = get32(d + 14);
      out->chunk_offset = get32(d + 18);
      const uint16_t n = get16(d + 22);
      // n is tested against both the chunk limit and the bytes present, so the copy stays within
      // out->chunk and within the datagram.
      if (n < 1 || n > ZNET_STATE_CHUNK || 26u + n > end) return -1;
      out->chunk_len = n;
      std::memcpy(out->chunk, d + 26, n);
      break;
    }
    case ZNET_MSG_STATE_ACK:
      out->sender_slot = d[10];
      out->xfer_id = get32(d + 14);
      out->acked_bytes = get32(d + 18);
      break;
    case ZNET_MSG_STATE_PROBE:
    case ZNET_MSG_STATE_PROBE_REPLY:
    case ZNET_MSG_STATE_PROBE_DONE:
      out->sender_slot = d[10];
      out->op = d[11];
      out->arg = d[12];
      // The same byte has another meaning by type, and is left unread for a done message.
      if (type == ZNET_MSG_STATE_PROBE) out->probe_replied_mask = d[13];
      if (type == ZNET_MSG_STATE_PROBE_REPLY) out->probe_match = d[13];
      out->size = get32(d + 14);
      out->hash = get32(d + 18);
      break;
    case ZNET_MSG_SIO_MULTI_XFER:
      out->sender_slot = d[10];
      out->sio_a = d[11];
      out->sio_b = get32(d + 12);
      out->sio_c = get16(d + 16);
      out->sio_d = get16(d + 18);
      break;
    case ZNET_MSG_RB_SYNC:
      out->sender_slot = d[10];
      out->rb_byte_a = d[11];
      out->rb_kind = d[12];
      out->rb_byte_b = d[13];
      for (int i = 0; i < 4; ++i) out->rb_words[i] = get32(d + 14 + 4 * i);
      fixed_end = 30;
      break;
    case ZNET_MSG_RB_SEAL_ROWS: {
      out->sender_slot = d[10];
      out->seal_seat = d[11];
      out->seal_count = get16(d + 12);
      out->seal_epoch_id = get32(d + 14);
      out->seal_base_tick = get32(d + 18);
      out->seal_target_tick = get32(d + 22);
      out->seal_first_index = get32(d + 26);
      // Both tests precede the loop: the first bounds the writes into seal_rows, the second the
      // reads from the datagram.
      if (out->seal_count > ZNET_MAX_SEAL_ROWS) return -1;
      if (30u + 9u * out->seal_count > end) return -1;
      const uint8_t* p = d + 30;
      for (int i = 0; i < out->seal_count; ++i, p += 9) {
        ZNetSealRow& r = out->seal_rows[i];
        r.buttons = get16(p);
        r.stick_x = static_cast<int8_t>(p[2]);
        r.stick_y = static_cast<int8_t>(p[3]);
        r.pad_type = p[4];
        r.invented = p[5];
        r.valid = p[6];
        r.stick2_x = p[7];
        r.stick2_y = p[8];
      }
      // This end moves with the row count; with four rows it is 66, and an epoch would sit there.
      fixed_end = 30u + 9u * out->seal_count;
      break;
    }
    case ZNET_MSG_RB_BASELINE:
      out->sender_slot = d[10];
      out->rb_epoch_id = get32(d + 12);
      out->rb_tick = get32(d + 16);
      out->rb_digest = get32(d + 20);
      out->rb_ready = get32(d + 24);
      out->rb_av_digest = get32(d + 28);
      out->rb_aux_digest = get32(d + 32);
      fixed_end = 36;
      break;
    case ZNET_MSG_RB_POST:
      out->sender_slot = d[10];
      out->rb_flag = d[11];
      out->rb_epoch_id = get32(d + 12);
      out->rb_tick = get32(d + 16);
      out->rb_digest = get32(d + 20);
      out->rb_av_digest = get32(d + 24);
      fixed_end = 28;
      break;
    case ZNET_MSG_RB_FRAME_COMMIT:
      out->sender_slot = d[10];
      out->rb_tick = get32(d + 12);
      out->rb_digest = get32(d + 16);
      fixed_end = 20;
      break;
    case ZNET_MSG_RB_RESOLVED:
      out->sender_slot = d[10];
      out->rb_tick = get32(d + 12);
      fixed_end = 16;
      break;
    case ZNET_MSG_MODSET:
    case ZNET_MSG_MODSET_ACK: {
      out->sender_slot = d[10];
      const uint16_t n = get16(d + 12);
      // The limit depends on the type and is applied before the copy and the terminator written at
      // text[n].
      if (type == ZNET_MSG_MODSET && n > ZNET_MODSET_MAX) return -1;
      if (type == ZNET_MSG_MODSET_ACK && n > ZNET_MODSET_ACK_MAX) return -1;
      if (14u + n > end) return -1;
      if (type == ZNET_MSG_MODSET_ACK) out->modset_result = d[11];
      out->text_len = n;
      std::memcpy(out->text, d + 14, n);
      out->text[n] = '\0';
      break;
    }
    default:
      return -1;
  }
  if (znet_proto_is_rb_control(type)) {
    // Cannot wrap, because min_body and the row test have made sure that end reaches fixed_end. A
    // 20-byte resolved message has end 16 and rest 0; tagged, it has 22 bytes, end 18 and rest 2.
    // Without a tag, epoch stays 0.
    const size_t rest = end - fixed_end;
    if (rest == 2)
      out->epoch = get16(d + fixed_end);
    else if (rest != 0)
      return -1;
  }
  return 0;
}

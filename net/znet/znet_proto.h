#pragma once
// The netplay datagram: every message a session sends is one datagram of at
// most 1200 bytes: a 10-byte header (magic, type, session id), a body laid
// out by type, an optional 2-byte epoch trailer on the rollback control types
// and a 4-byte FNV-1a checksum over everything before it. All integers are
// little-endian. The encoders and the decoder are pure: no state, no
// allocation, -1 on any refusal.

#include <cstddef>
#include <cstdint>

#include "net/znet/znet_transport.h"

enum ZNetMsgType : uint16_t {
  ZNET_MSG_HELLO = 1,
  ZNET_MSG_READY = 2,
  ZNET_MSG_START = 3,
  ZNET_MSG_INPUT = 4,
  ZNET_MSG_DELAY_SYNC = 5,
  ZNET_MSG_INPUT_CONFIRM = 6,
  ZNET_MSG_BYE = 7,
  ZNET_MSG_STATE_BEGIN = 8,
  ZNET_MSG_STATE_CHUNK = 9,
  ZNET_MSG_STATE_ACK = 10,
  ZNET_MSG_STATE_PROBE = 11,
  ZNET_MSG_STATE_PROBE_REPLY = 12,
  ZNET_MSG_SIO_MULTI_XFER = 13,
  ZNET_MSG_STATE_PROBE_DONE = 14,
  ZNET_MSG_RB_SYNC = 20,
  ZNET_MSG_RB_SEAL_ROWS = 21,
  ZNET_MSG_RB_BASELINE = 22,
  ZNET_MSG_RB_POST = 23,
  ZNET_MSG_RB_FRAME_COMMIT = 24,
  ZNET_MSG_RB_RESOLVED = 25,
  ZNET_MSG_MODSET = 26,
  ZNET_MSG_MODSET_ACK = 27,
};

constexpr uint32_t ZNET_DEFAULT_MAGIC = 0x5A4E4554u;  // "TENZ" on the wire
constexpr int ZNET_MAX_DATAGRAM = 1200;
constexpr uint8_t ZNET_WIRE_VERSION = 2;
constexpr int ZNET_MAX_INPUT_ENTRIES = 21;
constexpr int ZNET_MAX_PAYLOAD = 32;
constexpr uint32_t ZNET_STATE_CHUNK = 1120;
constexpr uint32_t ZNET_STATE_MAX_SIZE = 8388608;
constexpr int ZNET_MAX_SEAL_ROWS = 24;
constexpr int ZNET_MODSET_MAX = 1023;
constexpr int ZNET_MODSET_ACK_MAX = 95;

// One datagram as it travels: at most 1200 bytes, header, body, optional
// epoch trailer and checksum (what the encoders write and the decoder reads).
struct ZNetDatagram {
  uint8_t bytes[ZNET_MAX_DATAGRAM];
  size_t length;
};

// One sealed input row as it travels in RB_SEAL_ROWS (nine wire bytes).
struct ZNetSealRow {
  uint16_t buttons;
  int8_t stick_x;
  int8_t stick_y;
  uint8_t pad_type;
  uint8_t invented;
  uint8_t valid;
  uint8_t stick2_x;
  uint8_t stick2_y;
};

// A decoded datagram; every field the type does not set is zero.
struct ZNetMessage {
  uint16_t type;
  uint32_t session_id;
  uint8_t sender_slot;
  // HELLO
  uint8_t seat_count;
  uint8_t input_delay;
  uint8_t wire_version;
  // START
  uint32_t start_tick;
  // INPUT
  uint32_t ack_tick;
  uint8_t ack_count;  // acknowledgement extension n, 0 when absent
  uint32_t acks[8];
  uint32_t entry_count;
  ZNetInputEntry entries[ZNET_MAX_INPUT_ENTRIES];
  // DELAY_SYNC
  uint8_t new_delay;
  uint32_t from_tick;
  // INPUT_CONFIRM
  uint32_t confirm_tick;
  uint32_t confirm_checksum;
  // inline epoch of INPUT / INPUT_CONFIRM, or the rollback control trailer
  uint16_t epoch;
  // state transfer and probes
  uint8_t op;
  uint8_t arg;
  uint32_t xfer_id;
  uint32_t size;  // STATE_BEGIN size; probe state size
  uint32_t hash;  // STATE_BEGIN hash; probe hash or token
  uint32_t chunk_offset;
  uint16_t chunk_len;
  uint32_t acked_bytes;
  uint8_t chunk[ZNET_STATE_CHUNK];
  uint8_t probe_match;
  uint8_t probe_replied_mask;
  // RB_SYNC
  uint8_t rb_byte_a;
  uint8_t rb_kind;
  uint8_t rb_byte_b;
  uint32_t rb_words[4];
  // RB_SEAL_ROWS
  uint8_t seal_seat;
  uint16_t seal_count;
  uint32_t seal_epoch_id;
  uint32_t seal_base_tick;
  uint32_t seal_target_tick;
  uint32_t seal_first_index;
  ZNetSealRow seal_rows[ZNET_MAX_SEAL_ROWS];
  // RB_BASELINE / RB_POST / RB_FRAME_COMMIT / RB_RESOLVED
  uint32_t rb_epoch_id;
  uint32_t rb_tick;  // baseline load tick, post tick, commit tick, resolved tick
  uint32_t rb_digest;
  uint32_t rb_ready;
  uint32_t rb_av_digest;
  uint32_t rb_aux_digest;
  uint8_t rb_flag;
  // MODSET / MODSET_ACK
  char text[1024];
  uint16_t text_len;
  uint8_t modset_result;
  // SIO_MULTI_XFER
  uint8_t sio_a;
  uint32_t sio_b;
  uint16_t sio_c;
  uint16_t sio_d;
};

uint32_t znet_proto_checksum(const void* data, size_t length);
uint32_t znet_checksum(const void* data, size_t length);
bool znet_proto_is_rb_control(uint16_t type);
int znet_proto_tag_rb_epoch(uint8_t* buffer, int length, int capacity, uint16_t epoch);

int znet_proto_encode_hello(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint8_t seat_count, uint8_t input_delay);
int znet_proto_encode_ready(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int znet_proto_encode_start(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint32_t start_tick);
int znet_proto_encode_input(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                            uint16_t epoch, uint32_t ack_tick, const ZNetInputEntry* entries, int count);
int znet_proto_encode_input_acks(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const ZNetInputEntry* entries, int count,
                                 const uint32_t* acks, int n);
int znet_proto_encode_delay_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t new_delay,
                                 uint32_t from_tick);
int znet_proto_encode_input_confirm(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t checksum);
int znet_proto_encode_bye(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot);
int znet_proto_encode_state_begin(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t arg, uint32_t xfer_id, uint32_t size, uint32_t hash);
int znet_proto_encode_state_chunk(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t xfer_id, uint32_t offset, const uint8_t* data, int length);
int znet_proto_encode_state_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                uint32_t xfer_id, uint32_t acked);
int znet_proto_encode_state_probe(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint8_t op, uint8_t arg, uint32_t size, uint32_t hash);
int znet_proto_encode_state_probe_ex(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t op, uint8_t arg, uint32_t size, uint32_t hash, uint8_t replied_mask);
int znet_proto_encode_state_probe_reply(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id,
                                        uint8_t slot, uint8_t op, uint8_t arg, uint8_t match, uint32_t size,
                                        uint32_t hash);
int znet_proto_encode_state_probe_done(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                       uint8_t op, uint8_t arg, uint32_t size, uint32_t hash);
int znet_proto_encode_sio_multi_xfer(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int znet_proto_encode_rb_sync(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint8_t byte_a, uint8_t kind,
                              uint8_t byte_b);
int znet_proto_encode_rb_seal_rows(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                   uint32_t epoch_id, uint32_t base_tick, uint32_t target_tick, uint8_t seat,
                                   uint32_t first_index, const ZNetSealRow* rows, int count);
int znet_proto_encode_rb_baseline(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t epoch_id, uint32_t load_tick, uint32_t digest, uint32_t ready,
                                  uint32_t av_digest, uint32_t aux_digest);
int znet_proto_encode_rb_post(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                              uint32_t epoch_id, uint32_t tick, uint32_t digest, uint32_t av_digest, uint8_t flag);
int znet_proto_encode_rb_frame_commit(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                      uint32_t tick, uint32_t digest);
int znet_proto_encode_modset(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                             const char* text);
int znet_proto_encode_modset_ack(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                 uint8_t result, const char* text);
int znet_proto_encode_rb_resolved(uint8_t* buf, int cap, uint32_t magic, uint32_t session_id, uint8_t slot,
                                  uint32_t tick);

int znet_proto_decode(const uint8_t* data, size_t length, uint32_t expected_magic, ZNetMessage* out);

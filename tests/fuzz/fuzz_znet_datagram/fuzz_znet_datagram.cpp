// libFuzzer target: one netplay datagram from a peer. The harness first
// makes the checksum right (so the fuzzer reaches every body), then
// decodes; whatever decodes is encoded again with its type's encoder and
// must decode to the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/znet/znet_proto.h"

namespace {

// Encodes a decoded message with its type's encoder (in canonical form).
int encode(const ZNetMessage& m, uint8_t* b, int cap, size_t source_length, size_t fixed_end) {
  const uint32_t k = ZNET_DEFAULT_MAGIC, sid = m.session_id;
  const uint8_t s = m.sender_slot;
  int n = -1;
  switch (m.type) {
    case ZNET_MSG_HELLO: n = znet_proto_encode_hello(b, cap, k, sid, s, m.seat_count, m.input_delay); break;
    case ZNET_MSG_READY: n = znet_proto_encode_ready(b, cap, k, sid, s); break;
    case ZNET_MSG_START: n = znet_proto_encode_start(b, cap, k, sid, m.start_tick); break;
    case ZNET_MSG_INPUT:
      n = m.ack_count ? znet_proto_encode_input_acks(b, cap, k, sid, s, m.epoch, m.ack_tick, m.entries,
                                                     static_cast<int>(m.entry_count), m.acks, m.ack_count)
                      : znet_proto_encode_input(b, cap, k, sid, s, m.epoch, m.ack_tick, m.entries,
                                                static_cast<int>(m.entry_count));
      break;
    case ZNET_MSG_DELAY_SYNC: n = znet_proto_encode_delay_sync(b, cap, k, sid, m.new_delay, m.from_tick); break;
    case ZNET_MSG_INPUT_CONFIRM:
      n = znet_proto_encode_input_confirm(b, cap, k, sid, s, m.epoch, m.confirm_tick, m.confirm_checksum);
      break;
    case ZNET_MSG_BYE: n = znet_proto_encode_bye(b, cap, k, sid, s); break;
    case ZNET_MSG_STATE_BEGIN:
      n = znet_proto_encode_state_begin(b, cap, k, sid, s, m.op, m.arg, m.xfer_id, m.size, m.hash);
      break;
    case ZNET_MSG_STATE_CHUNK:
      n = znet_proto_encode_state_chunk(b, cap, k, sid, s, m.xfer_id, m.chunk_offset, m.chunk, m.chunk_len);
      break;
    case ZNET_MSG_STATE_ACK: n = znet_proto_encode_state_ack(b, cap, k, sid, s, m.xfer_id, m.acked_bytes); break;
    case ZNET_MSG_STATE_PROBE:
      n = znet_proto_encode_state_probe_ex(b, cap, k, sid, s, m.op, m.arg, m.size, m.hash, m.probe_replied_mask);
      break;
    case ZNET_MSG_STATE_PROBE_REPLY:
      n = znet_proto_encode_state_probe_reply(b, cap, k, sid, s, m.op, m.arg, m.probe_match, m.size, m.hash);
      break;
    case ZNET_MSG_STATE_PROBE_DONE:
      n = znet_proto_encode_state_probe_done(b, cap, k, sid, s, m.op, m.arg, m.size, m.hash);
      break;
    case ZNET_MSG_SIO_MULTI_XFER:
      n = znet_proto_encode_sio_multi_xfer(b, cap, k, sid, s, m.sio_a, m.sio_b, m.sio_c, m.sio_d);
      break;
    case ZNET_MSG_RB_SYNC:
      n = znet_proto_encode_rb_sync(b, cap, k, sid, s, m.rb_words[0], m.rb_words[1], m.rb_words[2], m.rb_words[3],
                                    m.rb_byte_a, m.rb_kind, m.rb_byte_b);
      break;
    case ZNET_MSG_RB_SEAL_ROWS:
      n = znet_proto_encode_rb_seal_rows(b, cap, k, sid, s, m.seal_epoch_id, m.seal_base_tick, m.seal_target_tick,
                                         m.seal_seat, m.seal_first_index, m.seal_rows, m.seal_count);
      break;
    case ZNET_MSG_RB_BASELINE:
      n = znet_proto_encode_rb_baseline(b, cap, k, sid, s, m.rb_epoch_id, m.rb_tick, m.rb_digest, m.rb_ready,
                                        m.rb_av_digest, m.rb_aux_digest);
      break;
    case ZNET_MSG_RB_POST:
      n = znet_proto_encode_rb_post(b, cap, k, sid, s, m.rb_epoch_id, m.rb_tick, m.rb_digest, m.rb_av_digest,
                                    m.rb_flag);
      break;
    case ZNET_MSG_RB_FRAME_COMMIT: n = znet_proto_encode_rb_frame_commit(b, cap, k, sid, s, m.rb_tick, m.rb_digest); break;
    case ZNET_MSG_RB_RESOLVED: n = znet_proto_encode_rb_resolved(b, cap, k, sid, s, m.rb_tick); break;
    case ZNET_MSG_MODSET: n = znet_proto_encode_modset(b, cap, k, sid, s, m.text); break;
    case ZNET_MSG_MODSET_ACK: n = znet_proto_encode_modset_ack(b, cap, k, sid, s, m.modset_result, m.text); break;
    default: abort();  // the decoder accepted a type that means nothing
  }
  // A rollback control datagram that carried a trailer keeps it.
  if (n > 0 && znet_proto_is_rb_control(m.type) && source_length == fixed_end + 2 + 4)
    n = znet_proto_tag_rb_epoch(b, n, cap, m.epoch);
  return n;
}

// Fields whose encoders write canonical values, so the second decode can
// differ from a hand-made first one: bring the first in line.
void canonical(ZNetMessage& m) {
  if (m.type == ZNET_MSG_HELLO) m.wire_version = ZNET_WIRE_VERSION;
  if (m.type == ZNET_MSG_STATE_PROBE_REPLY) m.probe_match = m.probe_match ? 1 : 0;
  if (m.type == ZNET_MSG_RB_POST) m.rb_flag = m.rb_flag ? 1 : 0;
  if (m.type == ZNET_MSG_MODSET || m.type == ZNET_MSG_MODSET_ACK) {
    const size_t len = strnlen(m.text, m.text_len);  // a text ends at its first NUL
    std::memset(m.text + len, 0, sizeof(m.text) - len);
    m.text_len = static_cast<uint16_t>(len);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1400) return 0;
  uint8_t buf[1400];
  std::memcpy(buf, data, size);
  if (size >= 10) {
    std::memcpy(buf, &ZNET_DEFAULT_MAGIC, 4);  // little-endian host, like the wire
    if (size >= 14) {
      const uint32_t sum = znet_proto_checksum(buf, size - 4);
      std::memcpy(buf + size - 4, &sum, 4);
    }
  }
  static ZNetMessage first, second;
  if (znet_proto_decode(buf, size, ZNET_DEFAULT_MAGIC, &first) != 0) return 0;
  if (size > ZNET_MAX_DATAGRAM + 200) abort();
  // The end of the fixed body, to know whether a trailer was present.
  size_t fixed_end = 0;
  switch (first.type) {
    case ZNET_MSG_RB_SYNC: fixed_end = 30; break;
    case ZNET_MSG_RB_SEAL_ROWS: fixed_end = 30 + 9u * first.seal_count; break;
    case ZNET_MSG_RB_BASELINE: fixed_end = 36; break;
    case ZNET_MSG_RB_POST: fixed_end = 28; break;
    case ZNET_MSG_RB_FRAME_COMMIT: fixed_end = 20; break;
    case ZNET_MSG_RB_RESOLVED: fixed_end = 16; break;
    default: break;
  }
  uint8_t again[1600];
  const int n = encode(first, again, sizeof(again), size, fixed_end);
  if (n < 0) abort();
  if (znet_proto_decode(again, static_cast<size_t>(n), ZNET_DEFAULT_MAGIC, &second) != 0) abort();
  canonical(first);
  if (std::memcmp(&first, &second, sizeof(first)) != 0) abort();
  return 0;
}

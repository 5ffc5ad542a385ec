// libFuzzer target: a stream of datagrams from peers into a running
// session. The first byte picks the session (host or guest, 2 to 4 seats,
// an observer); the rest is a sequence of length-prefixed datagrams whose
// magic and checksum the harness makes right. Between datagrams the session
// admits ticks, drives its transfers and hands out whatever it queued, as
// the game side would. No sockets: the session has no transport.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/znet/znet_input_history.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_session.h"
#include "net/znet/znet_session_internal.h"

namespace {

uint64_t g_clock = 1000;
uint64_t now_ms(void*) { return g_clock; }
void sample(uint32_t tick, ZNetInputEntry* out, void*) {
  out->length = static_cast<uint16_t>(tick % 40);  // lengths above 32 are cut by the session
  std::memset(out->payload, static_cast<int>(tick), sizeof(out->payload));
}
void publish(uint32_t, const ZNetInputEntry* row, uint8_t seats, void*) {
  for (int i = 0; i < seats; ++i)
    if (row[i].length > 32) __builtin_trap();
}

void drain(ZNetSession* s) {
  ZNetInputFrame frames[24];
  int count = 0;
  while (znet_session_take_rb_sync(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
  }
  while (znet_session_take_rb_seal_rows(s, nullptr, nullptr, nullptr, nullptr, nullptr, frames, &count))
    if (count < 0 || count > 24) __builtin_trap();
  while (znet_session_take_rb_baseline(s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
  }
  while (znet_session_take_rb_post(s, nullptr, nullptr, nullptr, nullptr, nullptr)) {
  }
  while (znet_session_take_rb_frame_commit(s, nullptr, nullptr)) {
  }
  while (znet_session_take_rb_resolved(s, nullptr)) {
  }
  char text[1024];
  znet_session_take_modset(s, text, sizeof(text));
  uint8_t result = 0;
  while (znet_session_take_modset_ack(s, &result, text, sizeof(text))) {
  }
  while (znet_session_poll_sio_multi_xfer(s, nullptr, nullptr, nullptr, nullptr)) {
  }
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (znet_session_state_take_ready(s, nullptr, nullptr, &data, &size)) {
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < size; i += 4096) sink = sink + data[i];
    znet_session_state_finish(s, size & 1);
  }
  if (znet_session_state_probe_pending(s, nullptr, nullptr, nullptr, nullptr)) znet_session_state_probe_reply(s, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t pick = data[0];
  ZNetSessionConfig c{};
  c.seat_count = static_cast<uint8_t>(2 + (pick & 3) % 3);
  c.local_slot = static_cast<uint8_t>((pick >> 2) & 3);
  if (c.local_slot > c.seat_count) c.local_slot = c.seat_count;  // the seat count itself: an observer
  c.input_delay = static_cast<uint8_t>((pick >> 4) & 7);
  c.redundancy = 3;
  c.session_id = 7;
  c.magic = ZNET_DEFAULT_MAGIC;
  c.occupied_mask = (pick & 0x80) ? 0x5 | (1u << c.local_slot) : 0;
  ZNetSessionCallbacks cb{};
  cb.sample_local = sample;
  cb.publish = publish;
  cb.now_ms = now_ms;
  ZNetSession* s = znet_session_create(&c, &cb);
  if (!s) return 0;
  // A running session: states are set the way the handshake leaves them.
  s->state = 3;
  znet_s_prime_neutral(s);
  uint32_t tick = 0;
  size_t at = 1;
  uint8_t buf[ZNET_MAX_DATAGRAM];
  while (at + 2 <= size) {
    size_t len = static_cast<size_t>(data[at] | (data[at + 1] << 8)) % (ZNET_MAX_DATAGRAM + 1);
    at += 2;
    if (len > size - at) len = size - at;
    std::memcpy(buf, data + at, len);
    at += len;
    if (len >= 10) std::memcpy(buf, &ZNET_DEFAULT_MAGIC, 4);
    if (len >= 10) std::memcpy(buf + 6, &c.session_id, 4);
    if (len >= 14) {
      const uint32_t sum = znet_proto_checksum(buf, len - 4);
      std::memcpy(buf + len - 4, &sum, 4);
    }
    znet_s_accept_datagram(s, buf, len);
    g_clock += 3;
    if (znet_session_try_admit(s, tick)) {
      znet_session_advance(s);
      ++tick;
    }
    znet_session_pump(s);
    drain(s);
  }
  ZNetSessionStats st{};
  znet_session_get_stats(s, &st);
  znet_session_destroy(s);
  return 0;
}

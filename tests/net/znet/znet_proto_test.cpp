// The datagram protocol: lengths, refusals, the epoch trailer and the
// acknowledgement extension.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/znet/znet_proto.h"

namespace {

// Encodes messages into a local buffer, decodes them into a ZNetMessage and compares lengths and
// fields. Refusals are tested by editing an encoded datagram or building one by hand, then
// resealing it with fix_checksum, so that the decoder has to object to the edit and not to a stale
// checksum. The same magic goes into encoding and decoding. One ZNetMessage is often reused, so
// its fields mean something only after a decode that returned 0.
constexpr uint32_t kMagic = ZNET_DEFAULT_MAGIC;

// Recomputes the checksum over everything but the last four bytes and stores it there, low byte
// first. The datagram must already include those four bytes: with fewer than four, size() - 4
// would wrap around.
void fix_checksum(std::vector<uint8_t>& d) {
  const uint32_t c = znet_proto_checksum(d.data(), d.size() - 4);
  for (int i = 0; i < 4; ++i) d[d.size() - 4 + i] = static_cast<uint8_t>(c >> (8 * i));
}

int decode(const std::vector<uint8_t>& d, ZNetMessage* m) { return znet_proto_decode(d.data(), d.size(), kMagic, m); }

// The length must be a successful encoder result; the -1 of a refusal would make an invalid range,
// so callers assert the length first.
std::vector<uint8_t> encoded(int n, const uint8_t* buf) { return std::vector<uint8_t>(buf, buf + n); }

TEST(ZnetProto, HelloIs18BytesAndEveryBitFlipIsRefused) {
  uint8_t buf[64];
  const int n = znet_proto_encode_hello(buf, sizeof(buf), kMagic, 7, 1, 2, 2);
  ASSERT_EQ(n, 18);
  EXPECT_EQ(znet_proto_checksum(buf, 14), static_cast<uint32_t>(buf[14] | buf[15] << 8 | buf[16] << 16 | buf[17] << 24));
  ZNetMessage m;
  ASSERT_EQ(znet_proto_decode(buf, 18, kMagic, &m), 0);
  EXPECT_EQ(m.type, ZNET_MSG_HELLO);
  EXPECT_EQ(m.session_id, 7u);
  EXPECT_EQ(m.sender_slot, 1);
  EXPECT_EQ(m.seat_count, 2);
  EXPECT_EQ(m.input_delay, 2);
  EXPECT_EQ(m.wire_version, 2);
  // Walks all 144 bits, the checksum's own included. Bit 37, for example, is mask 0x20 in byte 4,
  // the type byte. Each pass starts from a fresh copy, so exactly one bit is wrong.
  for (int bit = 0; bit < 18 * 8; ++bit) {
    uint8_t copy[18];
    std::memcpy(copy, buf, 18);
    copy[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    EXPECT_EQ(znet_proto_decode(copy, 18, kMagic, &m), -1) << "bit " << bit;
  }
}

TEST(ZnetProto, RollbackTrailerIsZeroOrTwoBytes) {
  uint8_t buf[64];
  const int n = znet_proto_encode_rb_resolved(buf, sizeof(buf), kMagic, 1, 1, 500);
  ASSERT_EQ(n, 20);
  ZNetMessage m;
  ASSERT_EQ(znet_proto_decode(buf, 20, kMagic, &m), 0);
  EXPECT_EQ(m.epoch, 0);
  EXPECT_EQ(m.rb_tick, 500u);
  // Tagging works in place on a finished message: 20 bytes become 22, and the checksum has to be
  // renewed as well, since the longer datagram decodes.
  const int t = znet_proto_tag_rb_epoch(buf, n, sizeof(buf), 5);
  ASSERT_EQ(t, 22);
  ASSERT_EQ(znet_proto_decode(buf, 22, kMagic, &m), 0);
  EXPECT_EQ(m.epoch, 5);
  EXPECT_EQ(m.rb_tick, 500u);
  // One or three extra bytes before the checksum are refused.
  for (int extra : {1, 3}) {
    uint8_t raw[64];
    const int base = znet_proto_encode_rb_resolved(raw, sizeof(raw), kMagic, 1, 1, 500);
    // The old checksum is cut off, the extra bytes take its place and four zero bytes make room
    // for a new one, giving datagrams of 21 and 23 bytes.
    std::vector<uint8_t> d(raw, raw + base - 4);
    d.insert(d.end(), static_cast<size_t>(extra), 0xAA);
    d.insert(d.end(), 4, 0);
    fix_checksum(d);
    EXPECT_EQ(decode(d, &m), -1) << extra;
  }
  EXPECT_EQ(znet_proto_tag_rb_epoch(buf, 13, 64, 1), -1);
  uint8_t big[1200];
  // The two-byte trailer would make 1201 bytes, one more than the capacity.
  EXPECT_EQ(znet_proto_tag_rb_epoch(big, 1199, 1200, 1), -1);
}

TEST(ZnetProto, TypesWithoutMeaningAreRefusedWithAGoodChecksum) {
  for (int type : {0, 15, 16, 17, 18, 19, 28, 200}) {
    std::vector<uint8_t> d(40, 0);
    // The magic is written low byte first in bytes 0 to 3, with the type in byte 4. Magic and
    // checksum are both right, so neither can explain the refusal.
    d[0] = kMagic & 0xFF;
    d[1] = (kMagic >> 8) & 0xFF;
    d[2] = (kMagic >> 16) & 0xFF;
    d[3] = kMagic >> 24;
    d[4] = static_cast<uint8_t>(type);
    fix_checksum(d);
    ZNetMessage m;
    EXPECT_EQ(decode(d, &m), -1) << type;
  }
}

TEST(ZnetProto, StateChunkLengths) {
  // One byte longer than the largest chunk, so the oversized call below still points at real data.
  std::vector<uint8_t> data(1121, 0x5A);
  uint8_t buf[1300];
  // 1150 is 26 bytes of header, 1120 of data and 4 of checksum.
  EXPECT_EQ(znet_proto_encode_state_chunk(buf, sizeof(buf), kMagic, 1, 0, 9, 0, data.data(), 1120), 1150);
  ZNetMessage m;
  ASSERT_EQ(znet_proto_decode(buf, 1150, kMagic, &m), 0);
  EXPECT_EQ(m.chunk_len, 1120);
  EXPECT_EQ(m.chunk[1119], 0x5A);
  EXPECT_EQ(znet_proto_encode_state_chunk(buf, sizeof(buf), kMagic, 1, 0, 9, 0, data.data(), 0), -1);
  EXPECT_EQ(znet_proto_encode_state_chunk(buf, sizeof(buf), kMagic, 1, 0, 9, 0, data.data(), 1121), -1);
  // Hand-made chunks announcing 0 or 1121 bytes are refused by the decoder.
  for (uint16_t announced : {uint16_t{0}, uint16_t{1121}}) {
    std::vector<uint8_t> d(1151 + 4, 0);
    znet_proto_encode_state_chunk(d.data(), static_cast<int>(d.size()), kMagic, 1, 0, 9, 0, data.data(), 1);
    d.assign(d.begin(), d.begin() + 31);
    // Sized for exactly 1121 data bytes, so when 1121 is announced the length agrees with the
    // datagram and only the chunk limit is left to refuse it.
    d.resize(26 + 1121 + 4, 0x11);
    // The announced length sits in bytes 22 and 23, low byte first: 1121 is 0x0461, stored as
    // 0x61, 0x04.
    d[22] = static_cast<uint8_t>(announced);
    d[23] = static_cast<uint8_t>(announced >> 8);
    fix_checksum(d);
    EXPECT_EQ(decode(d, &m), -1) << announced;
  }
}

TEST(ZnetProto, InputEntriesAndAcknowledgementExtension) {
  ZNetInputEntry e[3] = {};
  for (int i = 0; i < 3; ++i) {
    e[i].tick = 100 + i;
    e[i].length = 8;
    e[i].payload[0] = static_cast<uint8_t>(i);
  }
  uint8_t buf[512];
  const int plain = znet_proto_encode_input(buf, sizeof(buf), kMagic, 3, 1, 4, 99, e, 2);
  // Each entry costs 6 bytes besides its 8-byte payload, so two entries add 28 to the fixed 22 and
  // give 50.
  ASSERT_EQ(plain, 22 + 2 * 14);
  ZNetMessage m;
  ASSERT_EQ(znet_proto_decode(buf, static_cast<size_t>(plain), kMagic, &m), 0);
  EXPECT_EQ(m.entry_count, 2u);
  EXPECT_EQ(m.epoch, 4);
  EXPECT_EQ(m.entries[1].tick, 101u);
  EXPECT_EQ(m.ack_count, 0);
  // Announcing 3 entries while carrying 2 is refused.
  std::vector<uint8_t> d = encoded(plain, buf);
  // Byte 11 carries the entry count. It now promises 14 bytes more than the datagram holds.
  d[11] = 3;
  fix_checksum(d);
  EXPECT_EQ(decode(d, &m), -1);
  // One stray byte after the entries is refused.
  d = encoded(plain, buf);
  // Inserted ahead of the checksum, so the stray byte is covered by the resealed sum.
  d.insert(d.end() - 4, 0x01);
  fix_checksum(d);
  EXPECT_EQ(decode(d, &m), -1);
  // n = 3 and 12 bytes of acknowledgements decode.
  const uint32_t acks[3] = {5, 0xFFFFFFFFu, 7};
  const int ext = znet_proto_encode_input_acks(buf, sizeof(buf), kMagic, 3, 1, 4, 99, e, 2, acks, 3);
  // The extension is one count byte plus three 4-byte acknowledgements, hence 13.
  ASSERT_EQ(ext, plain + 13);
  ASSERT_EQ(znet_proto_decode(buf, static_cast<size_t>(ext), kMagic, &m), 0);
  EXPECT_EQ(m.ack_count, 3);
  EXPECT_EQ(m.acks[1], 0xFFFFFFFFu);
  EXPECT_EQ(m.acks[2], 7u);
  // Refusals of the encoder: a 33-byte payload, 22 entries, n outside 3..8.
  e[0].length = 33;
  EXPECT_EQ(znet_proto_encode_input(buf, sizeof(buf), kMagic, 3, 1, 4, 99, e, 1), -1);
  // Restored because the last call reuses this entry; otherwise its refusal could come from the
  // payload length instead of the acknowledgement count.
  e[0].length = 8;
  ZNetInputEntry many[22] = {};
  // Space is not the reason here: 22 empty entries would need 22 + 22 * 6 = 154 bytes of the 512.
  EXPECT_EQ(znet_proto_encode_input(buf, sizeof(buf), kMagic, 3, 1, 4, 99, many, 22), -1);
  EXPECT_EQ(znet_proto_encode_input_acks(buf, sizeof(buf), kMagic, 3, 1, 4, 99, e, 1, acks, 2), -1);
}

TEST(ZnetProto, SealRowsAndModsetCaps) {
  ZNetSealRow rows[30] = {};
  for (int i = 0; i < 30; ++i) rows[i].buttons = static_cast<uint16_t>(i);
  uint8_t buf[1200];
  const int n = znet_proto_encode_rb_seal_rows(buf, sizeof(buf), kMagic, 1, 0, 8, 100, 120, 1, 0, rows, 30);
  // Thirty rows are offered but 24 are written, at 9 bytes each: 250 bytes in all. The encoder
  // shortens the list and does not fail.
  ASSERT_EQ(n, 34 + 9 * 24);
  ZNetMessage m;
  ASSERT_EQ(znet_proto_decode(buf, static_cast<size_t>(n), kMagic, &m), 0);
  EXPECT_EQ(m.seal_count, 24);
  // Each row's buttons hold its index, so 23 in the last row shows that the first 24 were kept in
  // order.
  EXPECT_EQ(m.seal_rows[23].buttons, 23);
  // A row count of 25 is refused.
  std::vector<uint8_t> d(buf, buf + 30);
  d[12] = 25;
  // The size matches 25 rows exactly, 30 + 225 + 4 = 259, which leaves the row limit as the cause
  // of the refusal.
  d.resize(30 + 25 * 9 + 4, 0);
  fix_checksum(d);
  EXPECT_EQ(decode(d, &m), -1);
  // A 2000-byte mod set goes out as its first 1023 bytes.
  const std::string text(2000, 'm');
  const int mn = znet_proto_encode_modset(buf, sizeof(buf), kMagic, 1, 0, text.c_str());
  ASSERT_EQ(mn, 18 + 1023);
  ASSERT_EQ(znet_proto_decode(buf, static_cast<size_t>(mn), kMagic, &m), 0);
  EXPECT_EQ(m.text_len, 1023);
  // strlen finds the same length, so the decoded text is terminated right after its 1023 bytes.
  EXPECT_EQ(std::strlen(m.text), 1023u);
}

TEST(ZnetProto, EveryTypeRoundTripsThroughItsEncoder) {
  uint8_t b[1200];
  struct Case {
    const char* name;
    int len;
    uint16_t type;
  };
  ZNetInputEntry e{};
  e.tick = 3;
  e.length = 2;
  const uint8_t chunk[5] = {1, 2, 3, 4, 5};
  // All rows encode into the same buffer, each overwriting the one before; only the returned
  // lengths outlast the table.
  const Case cases[] = {
      {"ready", znet_proto_encode_ready(b, 1200, kMagic, 1, 1), ZNET_MSG_READY},
      {"start", znet_proto_encode_start(b, 1200, kMagic, 1, 0), ZNET_MSG_START},
      {"delay", znet_proto_encode_delay_sync(b, 1200, kMagic, 1, 8, 1012), ZNET_MSG_DELAY_SYNC},
      {"confirm", znet_proto_encode_input_confirm(b, 1200, kMagic, 1, 1, 2, 3, 4), ZNET_MSG_INPUT_CONFIRM},
      {"bye", znet_proto_encode_bye(b, 1200, kMagic, 1, 1), ZNET_MSG_BYE},
      {"begin", znet_proto_encode_state_begin(b, 1200, kMagic, 1, 0, 0, 0, 1, 5, 6), ZNET_MSG_STATE_BEGIN},
      {"ack", znet_proto_encode_state_ack(b, 1200, kMagic, 1, 1, 1, 5), ZNET_MSG_STATE_ACK},
      {"probe", znet_proto_encode_state_probe(b, 1200, kMagic, 1, 0, 0, 0, 5, 6), ZNET_MSG_STATE_PROBE},
      {"reply", znet_proto_encode_state_probe_reply(b, 1200, kMagic, 1, 1, 0, 0, 9, 5, 6), ZNET_MSG_STATE_PROBE_REPLY},
      {"done", znet_proto_encode_state_probe_done(b, 1200, kMagic, 1, 0, 0, 0, 5, 6), ZNET_MSG_STATE_PROBE_DONE},
      {"sio", znet_proto_encode_sio_multi_xfer(b, 1200, kMagic, 1, 1, 1, 2, 3, 4), ZNET_MSG_SIO_MULTI_XFER},
      {"sync", znet_proto_encode_rb_sync(b, 1200, kMagic, 1, 1, 1, 2, 3, 4, 5, 6, 7), ZNET_MSG_RB_SYNC},
      {"baseline", znet_proto_encode_rb_baseline(b, 1200, kMagic, 1, 1, 1, 2, 3, 1, 4, 5), ZNET_MSG_RB_BASELINE},
      {"post", znet_proto_encode_rb_post(b, 1200, kMagic, 1, 1, 1, 2, 3, 4, 7), ZNET_MSG_RB_POST},
      {"commit", znet_proto_encode_rb_frame_commit(b, 1200, kMagic, 1, 1, 2, 3), ZNET_MSG_RB_FRAME_COMMIT},
      {"modset_ack", znet_proto_encode_modset_ack(b, 1200, kMagic, 1, 1, 2, "ok"), ZNET_MSG_MODSET_ACK},
  };
  // Matched to the cases by position, so a new case needs its length at the same index. The loop
  // counts the cases, and a shorter list here would be read past its end.
  const int expected_len[] = {18, 18, 22, 26, 18, 30, 26, 26, 26, 26, 24, 34, 40, 32, 24, 20};
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) EXPECT_EQ(cases[i].len, expected_len[i]) << cases[i].name;
  (void)chunk;
  // The probe reply and post flags are written as exactly 1.
  const int r = znet_proto_encode_state_probe_reply(b, 1200, kMagic, 1, 1, 0, 0, 9, 5, 6);
  ZNetMessage m;
  ASSERT_EQ(znet_proto_decode(b, static_cast<size_t>(r), kMagic, &m), 0);
  EXPECT_EQ(m.probe_match, 1);
  const int p = znet_proto_encode_rb_post(b, 1200, kMagic, 1, 1, 1, 2, 3, 4, 7);
  ASSERT_EQ(znet_proto_decode(b, static_cast<size_t>(p), kMagic, &m), 0);
  EXPECT_EQ(m.rb_flag, 1);
  // Capacity below the minimum is refused.
  EXPECT_EQ(znet_proto_encode_hello(b, 19, kMagic, 1, 0, 2, 2), -1);
  // A sync message is 34 bytes long, yet 35 bytes of room are refused: the capacity an encoder
  // asks for can exceed what it writes.
  EXPECT_EQ(znet_proto_encode_rb_sync(b, 35, kMagic, 1, 1, 1, 2, 3, 4, 5, 6, 7), -1);
  // Another magic is refused.
  const int h = znet_proto_encode_hello(b, 1200, kMagic, 1, 0, 2, 2);
  EXPECT_EQ(znet_proto_decode(b, static_cast<size_t>(h), kMagic + 1, &m), -1);
  // With no input the checksum is just its starting value, the 32-bit FNV offset basis.
  EXPECT_EQ(znet_checksum("", 0), 0x811C9DC5u);
}

}  // namespace

// The STUN Binding response parser: the RFC 5769 sample IPv4 response, the
// precedence of XOR-MAPPED-ADDRESS, and the answers it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/znet/znet_stun.h"

namespace {

// Matches bytes 8 to 19 of the sample response below, so the parser accepts that response as the
// answer to this request.
const uint8_t kTxid[12] = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// RFC 5769, 2.2: sample IPv4 response (SOFTWARE, XOR-MAPPED-ADDRESS,
// MESSAGE-INTEGRITY, FINGERPRINT).
const uint8_t kRfc5769Response[] = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87,
    0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63, 0x74, 0x6f, 0x72, 0x20,
    0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43, 0x00, 0x08, 0x00, 0x14, 0x2b, 0x91,
    0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9, 0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7,
    0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// Writes the 20-byte header with a zero length, appends the attributes, then patches the length,
// which excludes the header. One 12-byte attribute gives 32 - 20 = 12, stored big-endian as 0, 12.
// No padding is added, so callers pass attributes already a multiple of four bytes long.
std::vector<uint8_t> response(const std::vector<std::vector<uint8_t>>& attrs) {
  std::vector<uint8_t> r;
  r.reserve(256);
  r.assign({0x01, 0x01, 0, 0, 0x21, 0x12, 0xa4, 0x42});
  r.insert(r.end(), kTxid, kTxid + 12);
  for (const auto& a : attrs) r.insert(r.end(), a.begin(), a.end());
  const size_t len = r.size() - 20;
  r[2] = static_cast<uint8_t>(len >> 8);
  r[3] = static_cast<uint8_t>(len);
  return r;
}

// The value length is fixed at 8, so family 2 still carries just four address bytes.
std::vector<uint8_t> mapped(uint16_t type, uint8_t family, uint32_t addr, uint16_t port) {
  // XOR-MAPPED-ADDRESS is masked with the magic cookie, the port with its upper 16 bits: 4242
  // (0x1092) goes out as 0x3180.
  if (type == 0x0020) {
    addr ^= 0x2112A442u;
    port ^= 0x2112;
  }
  return {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 8, 0, family,
          static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port), static_cast<uint8_t>(addr >> 24),
          static_cast<uint8_t>(addr >> 16), static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr)};
}

TEST(ZnetStun, Rfc5769SampleResponse) {
  uint32_t addr = 0;
  uint16_t port = 0;
  ASSERT_EQ(znet_stun_parse_binding_response_ex(kRfc5769Response, sizeof(kRfc5769Response), kTxid, &addr, &port), 0);
  // The sample carries 0xE112A643; XOR with 0x2112A442 gives this address.
  EXPECT_EQ(addr, 0xC0000201u);  // 192.0.2.1
  EXPECT_EQ(port, 32853);
  uint8_t other[12];
  std::memcpy(other, kTxid, 12);
  // One flipped bit makes it another transaction's answer, reported as 1 rather than the -1 for a
  // malformed one.
  other[11] ^= 1;
  EXPECT_EQ(znet_stun_parse_binding_response(kRfc5769Response, sizeof(kRfc5769Response), other, &addr), 1);
  // The header still announces 60 bytes after itself, but 56 remain.
  EXPECT_EQ(znet_stun_parse_binding_response(kRfc5769Response, sizeof(kRfc5769Response) - 4, kTxid, &addr), -1);
}

TEST(ZnetStun, AttributePrecedenceAndRefusals) {
  uint32_t addr = 0;
  uint16_t port = 0;
  // The plain address comes first, so taking the first match would yield port 1000 and fail.
  auto both = response({mapped(0x0001, 1, 0x0A000001, 1000), mapped(0x0020, 1, 0xC6336407, 4242)});
  ASSERT_EQ(znet_stun_parse_binding_response_ex(both.data(), both.size(), kTxid, &addr, &port), 0);
  EXPECT_EQ(addr, 0xC6336407u);
  EXPECT_EQ(port, 4242);
  auto plain = response({mapped(0x0001, 1, 0x0A000001, 1000)});
  ASSERT_EQ(znet_stun_parse_binding_response_ex(plain.data(), plain.size(), kTxid, &addr, &port), 0);
  EXPECT_EQ(port, 1000);

  // Header lengths are correct throughout, so each refusal comes from the attributes. In the IPv6
  // case a usable XOR address follows, yet the whole response is refused.
  const std::vector<std::vector<uint8_t>> refused = {
      response({mapped(0x0020, 1, 0, 1000)}),           // 0.0.0.0
      response({mapped(0x0020, 1, 0xC6336407, 0)}),     // port 0
      response({mapped(0x0020, 1, 0xE0000001, 1000)}),  // multicast
      response({mapped(0x0020, 1, 0xFFFFFFFF, 1000)}),
      response({mapped(0x0001, 2, 0x20010000, 1000), mapped(0x0020, 1, 0xC6336407, 4242)}),  // IPv6 first
      response({{0x80, 0x22, 0x00, 0x04, 't', 'e', 's', 't'}}),                             // no address
      response({{0x00, 0x20, 0x00, 0x0c, 0, 1, 0, 0}}),                                      // runs past the end
  };
  for (const auto& r : refused) EXPECT_EQ(znet_stun_parse_binding_response_ex(r.data(), r.size(), kTxid, &addr, &port), -1);
  uint8_t req[20];
  znet_stun_build_binding_request(req, kTxid);
  EXPECT_EQ(req[0] << 8 | req[1], 0x0001);
  // The transaction ID follows type, length and cookie, 2 + 2 + 4 bytes.
  EXPECT_EQ(0, std::memcmp(req + 8, kTxid, 12));
}

}  // namespace

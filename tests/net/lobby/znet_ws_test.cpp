// WebSocket framing and the hashes under it: the standard test vectors, the
// frame forms on the wire, the reader's answers (pings, closes, capacity),
// the upgrade check, and real server libraries accepting every client frame.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/lobby/znet_sha.h"
#include "net/lobby/znet_ws.h"
#include "tests/net/znet/netns/netns_rig.h"

namespace {

// Checks the hashes against fixed digests, then the frame writer, encoder, decoder and reader
// against bytes built or unpacked by hand. Most socket tests use a Pair: the code under test works
// on end a, while the test queues or drains raw bytes on end b. frame() builds input without the
// library's encoder, so a mistake shared by encoder and decoder cannot hide. The last test sends
// the same kinds of frame over loopback TCP to Python servers.
std::string hex(const uint8_t* p, size_t n) {
  std::vector<char> out(2 * n + 1);
  znet_hex(p, n, out.data());
  return out.data();
}

struct Pair {
  // -1 marks an end that is not open. A test that closes an end itself must set it back to -1, or
  // the destructor would close that descriptor number a second time.
  int a = -1, b = -1;  // a: the client's end, b: the test's "server" end
  Pair() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0) {
      a = sv[0];
      b = sv[1];
    }
  }
  ~Pair() {
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
  }
  std::string drain(int fd) {
    std::string out;
    char buf[70000];
    for (;;) {
      // MSG_DONTWAIT ends the loop once the queue is empty, so drain returns what has already been
      // sent and does not wait for more.
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  // ASSERT_EQ needs a function returning void, and its failure leaves only put(), not the calling
  // test.
  void put(const std::string& bytes) { ASSERT_EQ(::send(b, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
};

TEST(ZnetHash, StandardVectors) {
  uint8_t d1[20], d2[32];
  znet_sha1("abc", 3, d1);
  EXPECT_EQ(hex(d1, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  znet_sha256_compute("abc", 3, d2);
  EXPECT_EQ(hex(d2, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks of padding (56 bytes), and the incremental form in odd pieces.
  const std::string m = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // 56 message bytes, one marker byte and the 8-byte length make 65, one more than a 64-byte block
  // holds.
  znet_sha1(m.data(), m.size(), d1);
  EXPECT_EQ(hex(d1, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  ZNetSha256 ctx;
  znet_sha256_init(&ctx);
  // Steps of 5 give eleven full pieces and a last one of 1 byte, so the context has to carry
  // partial blocks between calls.
  for (size_t i = 0; i < m.size(); i += 5) znet_sha256_update(&ctx, m.data() + i, std::min<size_t>(5, m.size() - i));
  znet_sha256_final(&ctx, d2);
  EXPECT_EQ(hex(d2, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // RFC 4231 test case 2; and case 6 (a key longer than the block).
  znet_hmac_sha256("Jefe", 4, "what do ya want for nothing?", 28, d2);
  EXPECT_EQ(hex(d2, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  const std::string long_key(131, '\xaa');
  const std::string msg6 = "Test Using Larger Than Block-Size Key - Hash Key First";
  znet_hmac_sha256(long_key.data(), long_key.size(), msg6.data(), msg6.size(), d2);
  EXPECT_EQ(hex(d2, 32), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(ZnetWs, AcceptKey) {
  // A 20-byte SHA-1 digest becomes 28 base64 characters, plus the terminator.
  char out[29];
  ASSERT_EQ(znet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out), 0);
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // 91 characters is the longest key taken; with the 36-character GUID the protocol appends, that
  // makes 127.
  EXPECT_EQ(znet_ws_accept_key(std::string(91, 'k').c_str(), out), 0);
  EXPECT_EQ(znet_ws_accept_key(std::string(92, 'k').c_str(), out), -1);
  EXPECT_EQ(znet_ws_accept_key(nullptr, out), -1);
}

TEST(ZnetWs, WrittenFrameForms) {
  struct Case {
    size_t n;
    bool masked;
    // Two fixed bytes, two more for the extended length from 126 up, and four for a mask key: 126
    // masked gives 2 + 2 + 4 = 8.
    size_t header;
  } cases[] = {{0, false, 2}, {0, true, 6}, {125, false, 2}, {125, true, 6},
               {126, false, 4}, {126, true, 8}, {65535, false, 4}, {65535, true, 8}};
  for (const Case& c : cases) {
    Pair p;
    std::string text(c.n, 'x');
    for (size_t i = 0; i < c.n; ++i) text[i] = char('a' + i % 26);
    ASSERT_EQ(znet_ws_write_text(p.a, text.c_str(), c.masked), 0) << c.n;
    const std::string wire = p.drain(p.b);
    ASSERT_EQ(wire.size(), c.n + c.header) << c.n;
    // 0x81 is the final-fragment bit 0x80 with opcode 1, text.
    EXPECT_EQ(uint8_t(wire[0]), 0x81);
    EXPECT_EQ((uint8_t(wire[1]) & 0x80) != 0, c.masked);
    if (c.n >= 126) {
      // Here 126 is a marker, not a length; the real length follows in two bytes, high byte first.
      EXPECT_EQ(uint8_t(wire[1]) & 0x7F, 126);
      EXPECT_EQ((size_t(uint8_t(wire[2])) << 8) | uint8_t(wire[3]), c.n);
    }
    // The mask key is the last four header bytes, so with a 6-byte header it sits at 2 to 5, and
    // payload byte i is XORed with key byte i & 3.
    std::string payload = wire.substr(c.header);
    if (c.masked)
      for (size_t i = 0; i < payload.size(); ++i) payload[i] ^= wire[c.header - 4 + (i & 3)];
    EXPECT_EQ(payload, text) << c.n;
  }
  Pair p;
  // One byte more than a 16-bit length can express. The empty drain below shows that the refusal
  // comes before anything is written.
  EXPECT_EQ(znet_ws_write_text(p.a, std::string(65536, 'x').c_str(), 1), -1);
  EXPECT_EQ(p.drain(p.b).size(), 0u);
  EXPECT_EQ(znet_ws_write_text(p.a, nullptr, 1), -1);
  // A peer that has gone: -1, and no broken-pipe signal ends the test.
  ::close(p.b);
  p.b = -1;
  EXPECT_EQ(znet_ws_write_text(p.a, "hello", 1), -1);
}

// The encoder the lobby client sends with: each header form, masked or not,
// decodes back to its opcode and payload; a refused frame leaves nothing.
TEST(ZnetWs, EncodedFramesDecodeToTheirPayload) {
  struct Case {
    int opcode;
    size_t n;
    bool masked;
    size_t header;
  } cases[] = {{1, 0, false, 2}, {1, 0, true, 6},      {10, 125, true, 6},    {8, 2, true, 6},
               {1, 126, false, 4}, {1, 126, true, 8}, {1, 65535, true, 8}, {9, 7, false, 2}};
  for (const Case& c : cases) {
    std::string payload(c.n, '\0');
    // Arbitrary bytes, zeros included in the longer payloads, so the encoder must go by the length
    // it is given and not by a terminator.
    for (size_t i = 0; i < c.n; ++i) payload[i] = char(i * 7 + 3);
    // The encoder must replace the old content; appending to it would make the size check below
    // fail by 9.
    std::string out = "left over";
    ASSERT_EQ(znet_ws_encode_frame(c.opcode, payload.data(), c.n, c.masked, &out), 0) << c.opcode << " " << c.n;
    ASSERT_EQ(out.size(), c.header + c.n) << c.n;
    EXPECT_EQ(uint8_t(out[0]), 0x80 | c.opcode);
    ZNetWsFrame f{};
    ASSERT_EQ(znet_ws_decode(reinterpret_cast<const uint8_t*>(out.data()), out.size(), &f), 1) << c.n;
    EXPECT_EQ(f.opcode, c.opcode);
    EXPECT_EQ(f.masked, c.masked ? 1 : 0);
    EXPECT_EQ(f.header, c.header);
    ASSERT_EQ(f.length, c.n);
    std::string body = out.substr(f.header);
    // Also called for unmasked frames, whose payload has to come through unchanged.
    if (c.n) znet_ws_unmask(f, reinterpret_cast<uint8_t*>(&body[0]));
    EXPECT_EQ(body, payload) << c.n;
  }
  std::string out = "kept";
  // Control frames such as ping carry at most 125 bytes. The literal is far shorter than the
  // stated 126, so the refusal must come before the payload is read.
  EXPECT_EQ(znet_ws_encode_frame(9, "x", 126, true, &out), -1);
  EXPECT_EQ(znet_ws_encode_frame(1, nullptr, 3, true, &out), -1);
  EXPECT_EQ(out, "kept");
}

TEST(ZnetWs, MaskKeysDiffer) {
  Pair p;
  ASSERT_EQ(znet_ws_write_text(p.a, "same", 1), 0);
  ASSERT_EQ(znet_ws_write_text(p.a, "same", 1), 0);
  const std::string wire = p.drain(p.b);
  // Each frame is 2 + 4 + 4 = 10 bytes, which puts the two keys at offsets 2 and 12.
  ASSERT_EQ(wire.size(), 20u);
  EXPECT_NE(wire.substr(2, 4), wire.substr(12, 4));
}

// Builds one final frame with a 7-bit or 16-bit length, so payloads must stay below 65536 bytes.
// Masked "hello" becomes 81 85, the key 11 22 33 44, then the text XORed with it, starting 0x68 ^
// 0x11 = 0x79.
std::string frame(int opcode, const std::string& payload, bool masked = false, const char* key = "\x11\x22\x33\x44") {
  std::string f;
  f += char(0x80 | opcode);
  const char bit = masked ? char(0x80) : 0;
  if (payload.size() < 126) {
    f += char(bit | char(payload.size()));
  } else {
    f += char(bit | 126);
    f += char(payload.size() >> 8);
    f += char(payload.size() & 0xFF);
  }
  std::string body = payload;
  if (masked) {
    f.append(key, 4);
    for (size_t i = 0; i < body.size(); ++i) body[i] ^= key[i & 3];
  }
  return f + body;
}

TEST(ZnetWs, ReaderAnswers) {
  char buf[64];
  int closed = -1;
  {
    Pair p;
    // Nothing waiting on a non-blocking socket: 0.
    const int flags = fcntl(p.a, F_GETFL);
    // On a blocking socket the read below could wait for data that is not coming.
    fcntl(p.a, F_SETFL, flags | O_NONBLOCK);
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), 0);
    // closed went in as -1, so 0 shows that the reader sets it even when there is nothing to read.
    EXPECT_EQ(closed, 0);
    // Empty text, a masked server text, a ping between two texts (answered
    // with a pong carrying its payload), then a close (not answered).
    p.put(frame(1, "") + frame(1, "hello", true) + frame(9, "pp") + frame(1, "second") + frame(8, "\x03\xe8" "bye"));
    // An empty text returns 0 just as an empty queue does; only the cleared buffer shows that a
    // message was taken.
    strcpy(buf, "junk");
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), 5);
    EXPECT_STREQ(buf, "hello");
    // The ping uses up a call of its own: it is answered and 0 comes back, and the text behind it
    // waits for the next call.
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), 0);
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), 6);
    EXPECT_STREQ(buf, "second");
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 1);
    const std::string answers = p.drain(p.b);
    ASSERT_EQ(answers.size(), 8u);  // the masked pong "pp" alone
    EXPECT_EQ(uint8_t(answers[0]), 0x8A);
    // 0x82 is the mask bit with length 2. The key fills bytes 2 to 5 and the payload starts at 6,
    // hence the XOR of bytes 6 and 2 below.
    EXPECT_EQ(uint8_t(answers[1]), 0x82);
    EXPECT_EQ(char(answers[6] ^ answers[2]), 'p');
  }
  {
    // Capacity: capacity - 1 bytes fit, capacity bytes do not.
    Pair p;
    // The 64-byte buffer keeps one byte for the terminator, so 63 is the longest text that fits.
    p.put(frame(1, std::string(63, 'a')));
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), 63);
    p.put(frame(1, std::string(64, 'a')));
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), -1);
    // An oversized text is an error but not a close, and closed is what lets a caller tell the two
    // apart.
    EXPECT_EQ(closed, 0);
  }
  // Frames the client never accepts.
  for (const std::string& bad : {std::string("\x81\x7f", 2) + std::string(8, '\0'), frame(2, "bin"), frame(0, "cont"),
                                 frame(10, "pong"), std::string("\x89\x7e\x00\x80", 4)}) {
    // A fresh pair for each case, since unread bytes of a refused frame would spoil the next. The
    // cases are the 64-bit length form, even with length zero, a binary frame, a continuation, a
    // pong, and a ping announcing 128 bytes, whose payload is not sent, so its header alone must
    // be enough to refuse it.
    Pair p;
    p.put(bad);
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), -1);
    EXPECT_EQ(closed, 0);
  }
  {
    // End of stream.
    Pair p;
    ::close(p.b);
    p.b = -1;
    EXPECT_EQ(znet_ws_read_text(p.a, buf, sizeof buf, &closed), -1);
    // A stream that ends without a close frame is reported as closed too.
    EXPECT_EQ(closed, 1);
  }
}

TEST(ZnetWs, DecodeFromBuffer) {
  ZNetWsFrame f{};
  const std::string t = frame(1, "hello", true);
  // Any prefix of the 11-byte frame, from 0 to 10 bytes, has to mean "need more" and not an error.
  for (size_t cut = 0; cut < t.size(); ++cut)
    EXPECT_EQ(znet_ws_decode(reinterpret_cast<const uint8_t*>(t.data()), cut, &f), 0) << cut;
  ASSERT_EQ(znet_ws_decode(reinterpret_cast<const uint8_t*>(t.data()), t.size(), &f), 1);
  EXPECT_EQ(f.opcode, 1);
  EXPECT_EQ(f.header, 6u);
  EXPECT_EQ(f.length, 5u);
  std::string body = t.substr(f.header);
  // Decoding leaves the payload masked; the frame record carries what is needed to unmask it in
  // place.
  znet_ws_unmask(f, reinterpret_cast<uint8_t*>(&body[0]));
  EXPECT_EQ(body, "hello");
  const std::string big = std::string("\x81\x7f", 2) + std::string(8, '\0');
  // The answer is -1 rather than 0, as 0 would leave a caller waiting for more bytes.
  EXPECT_EQ(znet_ws_decode(reinterpret_cast<const uint8_t*>(big.data()), big.size(), &f), -1);
}

TEST(ZnetWs, UpgradeCheck) {
  const char* key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  EXPECT_EQ(znet_ws_check_upgrade(good.c_str(), key), 0);
  std::string lower = good;
  // Header names are case-insensitive in HTTP, so a server may send this one in lower case.
  lower.replace(lower.find("Sec-WebSocket-Accept"), 20, "sec-websocket-accept");
  EXPECT_EQ(znet_ws_check_upgrade(lower.c_str(), key), 0);
  std::string wrong = good;
  wrong.replace(wrong.find("s3pP"), 4, "AAAA");
  EXPECT_EQ(znet_ws_check_upgrade(wrong.c_str(), key), -1);
  EXPECT_EQ(znet_ws_check_upgrade("HTTP/1.1 400 Bad Request\r\n\r\n", key), -1);
  // The accept value is right here, but "1010" merely begins with 101, so the status code must be
  // compared as a whole.
  EXPECT_EQ(znet_ws_check_upgrade("HTTP/1.1 1010\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", key), -1);
  EXPECT_EQ(znet_ws_check_upgrade("HTTP/1.1 101 OK\r\nX: 1\r\n\r\n", key), -1);
  char req[512];
  ASSERT_GT(znet_ws_upgrade_request("127.0.0.1", 8765, "", key, req, sizeof req), 0);
  // The empty path passed in has to become "/" in the request line.
  EXPECT_EQ(std::string(req).rfind("GET / HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n", 0), 0u);
  // 24 base64 characters, which encode the 16-byte nonce, plus the terminator.
  char k1[25], k2[25];
  ASSERT_EQ(znet_ws_make_key(k1), 0);
  ASSERT_EQ(znet_ws_make_key(k2), 0);
  EXPECT_EQ(std::strlen(k1), 24u);
  EXPECT_STRNE(k1, k2);
}

// Returns a connected descriptor that the caller must close, or -1 after closing its own.
int connect_local(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Real server libraries take every frame the client writes, of every length
// form, and echo it; the reader takes their frames back.
TEST(ZnetWs, RealServersAcceptClientFrames) {
  const std::string dir = rig::scratch_dir("ws-echo");
  int port = 9101;
  for (const char* server : {"websockets", "aiohttp"}) {
    rig::Process p({"/usr/bin/python3", std::string(KESTRALON_TEST_SOURCE_DIR) + "/tests/net/lobby/standins/ws_echo.py",
                    "--server", server, "--port", std::to_string(port)},
                   dir + "/" + server + ".log");
    // Connecting before the server listens would be refused, so wait for its ready line first.
    ASSERT_TRUE(rig::wait_for([&] { return p.output().find("listening") != std::string::npos; }, 60)) << server;
    const int fd = connect_local(port);
    ASSERT_GE(fd, 0) << server;
    uint8_t extra[64];
    size_t extra_len = 0;
    ASSERT_EQ(znet_ws_client_upgrade(fd, "127.0.0.1", port, "/", 5000, extra, sizeof extra, &extra_len), 0) << server;
    std::vector<char> buf(70000);
    // 125 is the last length in the 7-bit form, 126 the first in the 16-bit form, and 65535 the
    // longest the writer takes; 70000 bytes of buffer leave room for its terminator.
    for (size_t n : {size_t(1), size_t(125), size_t(126), size_t(4000), size_t(65535)}) {
      std::string text(n, 'q');
      text[0] = '{';
      ASSERT_EQ(znet_ws_write_text(fd, text.c_str(), 1), 0) << server << " " << n;
      int closed = 0;
      EXPECT_EQ(znet_ws_read_text(fd, buf.data(), buf.size(), &closed), int(n)) << server << " " << n;
      EXPECT_EQ(std::string(buf.data()), text);
    }
    ::close(fd);
    // Stopped before its output is searched, so the log no longer grows during the check.
    p.stop();
    EXPECT_EQ(p.output().find("other"), std::string::npos) << p.output();
    // The second server gets port 9102, so it does not depend on the first one's port being free
    // again.
    ++port;
  }
}

}  // namespace

// The lobby client's receive path over a socket pair: the server's bytes
// arrive in pieces, as from a network, and the pump reads them into its frame
// buffer. A frame the client ignores is dropped whole however large it is and
// however it is split, so bytes inside it are never read as frames; the
// client answers pings and ends on a close.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/lobby/psx_lobby_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A server frame: FIN and `opcode`, the payload's length in the shortest
// form (or the 64-bit form when `long_form`), masked with a fixed key when
// `masked`.
Bytes frame(int opcode, const Bytes& payload, bool masked = false, bool long_form = false) {
  Bytes f{static_cast<uint8_t>(0x80 | opcode)};
  const uint8_t mask_bit = masked ? 0x80 : 0;
  const uint64_t n = payload.size();
  if (long_form) {
    f.push_back(mask_bit | 127);
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
  } else if (n >= 126) {
    f.push_back(mask_bit | 126);
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
  } else {
    f.push_back(static_cast<uint8_t>(mask_bit | n));
  }
  const uint8_t key[4] = {0x11, 0x22, 0x33, 0x44};
  if (masked) f.insert(f.end(), key, key + 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f.push_back(masked ? payload[i] ^ key[i & 3] : payload[i]);
  return f;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// `size` filler bytes that end in a close frame and, before it, a text frame
// of a server chat line: what a reader that lost its place would act on.
Bytes hiding(std::size_t size) {
  const Bytes decoy = frame(1, text(R"({"op":"server_chat","from":"S","text":"decoy"})"));
  Bytes b(size, 'x');
  std::copy(decoy.begin(), decoy.end(), b.end() - 2 - static_cast<std::ptrdiff_t>(decoy.size()));
  b[size - 2] = 0x88;
  b[size - 1] = 0x00;
  return b;
}

// The lobby connection on one end of a socket pair; the test is the server.
class LobbyFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(psx_lobby_adopt_open_socket(sv[0]), 0);
    server_ = sv[1];
    taken_ = psx_lobby_server_chat_count();
  }
  void TearDown() override {
    psx_lobby_disconnect();
    ::close(server_);
  }
  // Sends `bytes` in pieces of `piece`, with a pump after each.
  void serve(const Bytes& bytes, std::size_t piece) {
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      const std::size_t n = std::min(piece, bytes.size() - at);
      ASSERT_EQ(::send(server_, bytes.data() + at, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
      psx_lobby_pump();
    }
    psx_lobby_pump();
  }
  // What the client has sent back so far.
  Bytes answers() {
    Bytes out;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = ::recv(server_, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.insert(out.end(), buf, buf + n);
    return out;
  }
  // The server chat line after the last one taken, or "none".
  std::string next_line() {
    PsxLobbyChatLine line{};
    if (psx_lobby_server_chat_count() <= taken_ || psx_lobby_server_chat_get(taken_, &line) != 1) return "none";
    ++taken_;
    return line.text;
  }
  int server_ = -1;
  int taken_ = 0;
};

TEST_F(LobbyFrames, IgnoredFramesAreDroppedWholeAtAnySize) {
  struct Case {
    const char* what;
    Bytes frame;
  };
  const Case cases[] = {
      {"a 30,000-byte binary frame", frame(2, hiding(30000))},
      {"a small binary frame", frame(2, hiding(60))},
      {"a 20,000-byte continuation frame", frame(0, hiding(20000))},
      {"a 40,000-byte frame of a reserved opcode", frame(5, hiding(40000))},
      {"a 300-byte ping", frame(9, hiding(300))},
      {"a 200-byte close", frame(8, hiding(200))},
      {"a 20,000-byte text frame", frame(1, hiding(20000))},
      {"a masked 18,000-byte text frame", frame(1, hiding(18000), true)},
      {"a masked ping", frame(9, hiding(100), true)},
      {"a 70,000-byte frame in the 64-bit form", frame(2, hiding(70000), false, true)},
  };
  const Bytes after = frame(1, text(R"({"op":"server_chat","from":"S","text":"after"})"));
  for (const Case& c : cases) {
    for (const std::size_t piece : {std::size_t(1000), std::size_t(7), std::size_t(65536)}) {
      SCOPED_TRACE(std::string(c.what) + ", in pieces of " + std::to_string(piece));
      Bytes stream = c.frame;
      stream.insert(stream.end(), after.begin(), after.end());
      serve(stream, piece);
      EXPECT_TRUE(psx_lobby_connected());
      EXPECT_EQ(next_line(), "after");
      EXPECT_EQ(next_line(), "none");
      EXPECT_TRUE(answers().empty());
    }
  }
}

// Signals are taken for a launch or for the waiting room's ICE probe: out
// of a waiting room with a peer, the pump turns their acceptance off
// whoever turned it on, and a signal that comes then is lost.
TEST_F(LobbyFrames, OutsideAWaitingRoomThePumpStopsTakingSignals) {
  const Bytes signal = frame(1, text(R"({"op":"signal","type":7,"flag":1,"text":"late"})"));
  psx_lobby_set_ice_signal_accept(1);
  serve(signal, 1000);  // read in the pass, before the pass turns acceptance off
  int type = 0;
  uint8_t flag = 0;
  char t[64] = "";
  ASSERT_EQ(psx_lobby_poll_signal(&type, &flag, t, sizeof t), 1);
  EXPECT_STREQ(t, "late");
  serve(signal, 1000);
  EXPECT_EQ(psx_lobby_poll_signal(&type, &flag, t, sizeof t), 0);
  EXPECT_TRUE(psx_lobby_connected());
}

TEST_F(LobbyFrames, PingsAreAnsweredAndACloseEndsTheConnection) {
  Bytes stream = frame(9, text("hb"));
  const Bytes close = frame(8, Bytes{0x03, 0xE8});
  stream.insert(stream.end(), close.begin(), close.end());
  serve(stream, 3);
  const Bytes sent = answers();
  // A masked pong with the ping's payload; the close is not answered.
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0], 0x8A);
  EXPECT_EQ(sent[1], 0x82);
  EXPECT_EQ(sent[6] ^ sent[2], 'h');
  EXPECT_FALSE(psx_lobby_connected());
}

// A stated length no lobby message comes near ends the connection at once,
// including lengths of the 64-bit form so near its top that adding the
// header would wrap them to a frame of a few bytes.
TEST_F(LobbyFrames, AnImpossibleLengthEndsTheConnection) {
  const uint64_t lengths[] = {uint64_t(1) << 24, ~uint64_t(0), ~uint64_t(0) - 9, ~uint64_t(0) - 13};
  for (const uint64_t n : lengths) {
    for (const bool masked : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (masked ? ", masked" : ""));
      if (!psx_lobby_connected()) {
        TearDown();
        SetUp();
      }
      Bytes f{0x82, static_cast<uint8_t>((masked ? 0x80 : 0) | 127)};
      for (int i = 7; i >= 0; --i) f.push_back(static_cast<uint8_t>(n >> (8 * i)));
      if (masked) f.insert(f.end(), {1, 2, 3, 4});
      f.insert(f.end(), 16, 0x00);
      serve(f, f.size());
      EXPECT_FALSE(psx_lobby_connected());
    }
  }
}

}  // namespace

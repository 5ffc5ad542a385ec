// The debug server's check of who is connecting.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "debug/debug_peer.h"

namespace {

// A connected loopback TCP pair: the listening side's accepted end and the
// client's end.
struct LoopbackPair {
  int listener = -1, client = -1, accepted = -1;
  LoopbackPair() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    accepted = accept(listener, nullptr, nullptr);
  }
  ~LoopbackPair() {
    for (int fd : {accepted, client, listener})
      if (fd >= 0) close(fd);
  }
};

TEST(DebugPeer, TheKernelsAnswerForALoopbackClientIsTheTablesAnswer) {
  LoopbackPair pair;
  ASSERT_GE(pair.accepted, 0);
  uid_t by_lookup = 12345, by_table = 54321;
  ASSERT_TRUE(debug_tcp_peer_uid(pair.accepted, &by_lookup));
  ASSERT_TRUE(debug_tcp_peer_uid_from_table(pair.accepted, &by_table));
  EXPECT_EQ(by_lookup, getuid());
  EXPECT_EQ(by_table, getuid());
  EXPECT_TRUE(debug_peer_is_our_user(pair.accepted));
  // Asked from the client's side, the socket looked up is the listener's
  // accepted one: also ours.
  uid_t other = 12345;
  ASSERT_TRUE(debug_tcp_peer_uid(pair.client, &other));
  EXPECT_EQ(other, getuid());
}

TEST(DebugPeer, SocketsWithoutAnIpv4PeerAreNotAnswered) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  uid_t uid = 12345;
  EXPECT_FALSE(debug_tcp_peer_uid(sv[0], &uid));
  EXPECT_EQ(uid, 12345u);
  close(sv[0]);
  close(sv[1]);

  const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(unconnected, 0);
  EXPECT_FALSE(debug_tcp_peer_uid(unconnected, &uid));
  EXPECT_FALSE(debug_peer_is_our_user(unconnected));
  close(unconnected);
}

// A client of another user is told apart from one of ours, whichever way the
// owner is found (the check can only be made where the test may change user).
TEST(DebugPeer, AClientOfAnotherUserIsNotOurs) {
  if (getuid() != 0) GTEST_SKIP() << "needs to run as root to connect as another user";
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  int hold[2];
  ASSERT_EQ(pipe(hold), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The connection stays open until the parent has asked about it and
    // closed its end of the pipe.
    close(hold[1]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    char b;
    while (read(hold[0], &b, 1) < 0) {
    }
    _exit(0);
  }
  close(hold[0]);
  const int accepted = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  uid_t by_lookup = 0, by_table = 0;
  EXPECT_TRUE(debug_tcp_peer_uid(accepted, &by_lookup));
  EXPECT_TRUE(debug_tcp_peer_uid_from_table(accepted, &by_table));
  EXPECT_EQ(by_lookup, 65534u);
  EXPECT_EQ(by_table, 65534u);
  EXPECT_FALSE(debug_peer_is_our_user(accepted));
  close(hold[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(accepted);
  close(listener);
}

}  // namespace

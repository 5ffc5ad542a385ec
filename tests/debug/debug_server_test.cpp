// The debug server end to end over loopback: request lines, bad input, the
// hand-off and its time-outs, and the request key routines.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "debug/debug_json.h"
#include "debug_test_util.h"


using dbgtest::Server;

namespace {

nlohmann::json parse(const std::string& reply) { return nlohmann::json::parse(reply); }

TEST(DebugJson, KeysAreReadAsKeys) {
  char out[64];
  struct Case {
    const char* request;
    const char* key;
    const char* want;  // null: key absent
  } cases[] = {
      {R"({"cmd":"read_ram","addr":4096})", "addr", "0x1000"},
      {R"({"addr":-4})", "addr", "-4"},
      {R"({"a":,"b":1})", "a", ""},
      {R"({"p":"ab\"cd"})", "p", "ab\\"},
      {R"({"x":1})", "y", nullptr},
      {R"({"addr":2147549184})", "addr", "0x80010000"},
      // A member's value that reads like the key is not the key.
      {R"({"note":"addr","addr":"0x10"})", "addr", "0x10"},
      {R"({"label":"addr"})", "addr", nullptr},
      {R"({"note":"a\"addr\":7","addr":8})", "addr", "0x8"},
      // Blanks around the colon; a key in a nested object, and the outer
      // object's key before it.
      {R"({ "addr" : "0x20" })", "addr", "0x20"},
      {R"({"args":{"addr":5}})", "addr", "0x5"},
      {R"({"args":{"addr":5},"addr":6})", "addr", "0x6"},
      // The bare form with keys behind the command name.
      {R"(watch "addr":"0x30")", "addr", "0x30"},
  };
  for (const Case& c : cases) {
    const char* got = json_get_str(c.request, c.key, out, sizeof out);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.request;
    } else {
      ASSERT_NE(got, nullptr) << c.request;
      EXPECT_STREQ(got, c.want) << c.request;
    }
  }
  EXPECT_EQ(json_get_int(R"({"id":"7"})", "id", 0), 7);
  EXPECT_EQ(json_get_int(R"({"id":0x10})", "id", 0), 16);
  EXPECT_EQ(json_get_int(R"({"id":010})", "id", 0), 8);
  EXPECT_EQ(json_get_int(R"({"id":+5})", "id", -1), -1);
  EXPECT_EQ(json_get_int(R"({"note":"id","id":5})", "id", 0), 5);
  EXPECT_EQ(json_get_int(R"({"note":"id"})", "id", -1), -1);

  char esc[8];
  json_escape_string(esc, sizeof esc, "a\"b");
  EXPECT_STREQ(esc, "a\\\"b");
  char tab[16];
  json_escape_string(tab, sizeof tab, "\t");
  EXPECT_STREQ(tab, "\\u0009");
  char cut[6];
  json_escape_string(cut, sizeof cut, "abcd\t");  // the escape does not fit whole
  EXPECT_STREQ(cut, "abcd");
}

TEST(DebugServer, RequestForms) {
  const int port = Server::get().port();
  EXPECT_TRUE(parse(dbgtest::exchange(port, "frame\n"))["ok"].get<bool>());
  EXPECT_EQ(dbgtest::exchange(port, "{\"cmd\":\"PAUSE\",\"id\":9}\n"),
            "{\"id\":9,\"ok\":false,\"error\":\"unknown command\"}\n");
  const auto removed = parse(dbgtest::exchange(port, "{\"cmd\":\"pause\",\"id\":\"7\"}\n"));
  EXPECT_EQ(removed["id"], 7);
  EXPECT_EQ(removed["error"],
            "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, "
            "etc.) instead of synthesizing a snapshot");
  // The bare form with a carriage return and blanks.
  EXPECT_EQ(parse(dbgtest::exchange(port, "frame  \r\n"))["id"], 0);
  // Every command of the table has its family now; the last built answers.
  const auto later = parse(dbgtest::exchange(port, "{\"cmd\":\"stereo_stats\",\"id\":3}\n"));
  EXPECT_EQ(later["id"], 3);
  EXPECT_TRUE(later["ok"].get<bool>());
  // A ring nothing records into answers as an empty ring.
  const auto ring = parse(dbgtest::exchange(port, "{\"cmd\":\"wtrace_dump\",\"id\":4}\n"));
  EXPECT_TRUE(ring["ok"].get<bool>());
  EXPECT_EQ(ring["total"], 0);
  // The ping is answered by the I/O thread itself.
  EXPECT_EQ(dbgtest::exchange(port, "{\"cmd\":\"ping\",\"id\":5}\n"),
            "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
  // A command whose other member reads "ping" is that command.
  const auto noted = parse(dbgtest::exchange(port, "{\"cmd\":\"frame\",\"id\":6,\"note\":\"ping\"}\n"));
  EXPECT_EQ(noted["id"], 6);
  EXPECT_FALSE(noted.contains("pong"));
}

// Any local user can reach the loopback port: a client of another user is
// closed unanswered, ours is served. Switching users needs root.
TEST(DebugServer, PeerOfAnotherUserIsClosedUnanswered) {
  const int port = Server::get().port();
  if (getuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the parent has threads.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    const int fd = dbgtest::connect_to(port);
    if (fd < 0) _exit(4);
    const char req[] = "{\"cmd\":\"frame\",\"id\":1}\n";
    if (send(fd, req, sizeof req - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof req - 1)) _exit(5);
    shutdown(fd, SHUT_WR);
    char buf[64];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    _exit(n <= 0 ? 0 : 1);  // closed, or reset over the unread request
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the other user got an answer";
  EXPECT_EQ(parse(dbgtest::exchange(port, "{\"cmd\":\"frame\",\"id\":2}\n"))["id"], 2);
}

TEST(DebugServer, BadInputIsAnsweredOrClosedAndServingGoesOn) {
  const int port = Server::get().port();
  // An unclosed JSON object is still one request line.
  EXPECT_TRUE(parse(dbgtest::exchange(port, "{\"cmd\":\"frame\",\"id\":2\n"))["ok"].get<bool>());
  // An empty line runs nothing and closes without an answer.
  EXPECT_EQ(dbgtest::exchange(port, "\n"), "");
  // Two lines: only the first is served.
  EXPECT_EQ(dbgtest::exchange(port, "{\"cmd\":\"frame\",\"id\":11}\n{\"cmd\":\"frame\",\"id\":12}\n")
                .find("\"id\":12"),
            std::string::npos);
  // 8191 bytes without a line feed: served from those bytes (a bare name
  // nothing matches).
  EXPECT_EQ(parse(dbgtest::exchange(port, std::string(8191, 'x')))["error"], "unknown command");
  // Data that ends early without a line feed is not served.
  EXPECT_EQ(dbgtest::exchange(port, "frame"), "");
  // 100 KB of garbage: the first 8191 bytes are one (unknown) request.
  std::string garbage(100 * 1024, '\0');
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>('!' + (i * 7) % 90);
  const std::string reply = dbgtest::exchange(port, garbage);
  EXPECT_TRUE(reply.empty() || reply.find("unknown command") != std::string::npos) << reply;
  EXPECT_TRUE(parse(dbgtest::exchange(port, "frame\n"))["ok"].get<bool>());
}

TEST(DebugServer, SilentClientDoesNotBlockTheNext) {
  const int port = Server::get().port();
  debug_server_set_recv_deadline_ms(400);
  const int silent = dbgtest::connect_to(port);
  ASSERT_GE(silent, 0);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(parse(dbgtest::exchange(port, "frame\n"))["ok"].get<bool>());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  // The silent connection is dropped after its deadline, unanswered.
  EXPECT_EQ(dbgtest::read_all(silent), "");
  close(silent);
  debug_server_set_recv_deadline_ms(5000);
}

TEST(DebugServer, TimedOutReplyNeverReachesTheNextClient) {
  Server& s = Server::get();
  debug_server_set_handoff_timeout_ms(300);
  s.hold(true);
  EXPECT_EQ(dbgtest::exchange(s.port(), "{\"cmd\":\"frame\",\"id\":41}\n"),
            "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
  // The ping still answers while the emulator thread does not poll.
  EXPECT_NE(dbgtest::exchange(s.port(), "\"ping\"\n").find("\"pong\":true"), std::string::npos);
  // The emulator thread runs the stale request now; its reply is dropped.
  debug_server_poll();
  s.hold(false);
  debug_server_set_handoff_timeout_ms(30000);
  const auto next = parse(dbgtest::exchange(s.port(), "{\"cmd\":\"frame\",\"id\":42}\n"));
  EXPECT_EQ(next["id"], 42);
}

// The pause loops rest in debug_server_wait_request: a posted request ends
// the rest at once, and with nothing posted the rest lasts its time (before
// and after a request is served), so the loop keeps its pace.
TEST(DebugServer, PostedRequestEndsAWaitAndNothingPostedLastsItsTime) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  Server& s = Server::get();
  s.hold(true);
  auto t0 = steady_clock::now();
  EXPECT_EQ(debug_server_wait_request(60), 0);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(60));

  std::string reply;
  std::thread client([&] { reply = dbgtest::exchange(s.port(), "{\"cmd\":\"frame\",\"id\":51}\n"); });
  t0 = steady_clock::now();
  EXPECT_EQ(debug_server_wait_request(20000), 1);
  EXPECT_LT(steady_clock::now() - t0, milliseconds(10000));
  // Still posted until a poll runs it: a second wait returns at once.
  t0 = steady_clock::now();
  EXPECT_EQ(debug_server_wait_request(20000), 1);
  EXPECT_LT(steady_clock::now() - t0, milliseconds(10000));
  debug_server_poll();
  client.join();
  EXPECT_EQ(parse(reply)["id"], 51);

  t0 = steady_clock::now();
  EXPECT_EQ(debug_server_wait_request(40), 0);
  EXPECT_GE(steady_clock::now() - t0, milliseconds(40));
  s.hold(false);
}

TEST(DebugServer, StatusAndSecondBind) {
  const int port = Server::get().port();
  int listening = 0, got_port = 0, err = 0;
  debug_server_get_status(&listening, &got_port, &err);
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(got_port, port);
  // Starting again while listening does nothing, even with another port.
  debug_server_init(port + 1);
  debug_server_get_status(nullptr, &got_port, nullptr);
  EXPECT_EQ(got_port, port);
}

}  // namespace

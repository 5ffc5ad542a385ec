// Account sign-in against our stand-in server over TLS with the test's own
// CA: the Discord sign-in with its polls, the secret file (owner-only,
// migrated from the old place), session resume and its failures, handle
// changes, sign-out, and the refusal to send a secret in the clear.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "net/lobby/znet_auth.h"
#include "tests/net/lobby/lobby_test_util.h"

namespace {

using lobbytest::Standin;

class Account : public ::testing::Test {
 protected:
  void SetUp() override {
    lobbytest::pki_dir();
    dir_ = rig::scratch_dir(std::string("account-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    old_cwd_ = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    opened_ = lobbytest::fake_opener(dir_);
    ASSERT_TRUE(znet_account_reset(5000));
    znet_account_set_timing(8, 5);  // the shortest pause between polls the client takes
    znet_account_set_secret_path((dir_ + "/cfg_secret").c_str());
  }
  void TearDown() override {
    EXPECT_TRUE(znet_account_reset(10000));
    ::setenv("PATH", old_path_.c_str(), 1);  // fake_opener put its folder first
    if (old_cwd_) {
      EXPECT_EQ(::chdir(old_cwd_), 0);
      std::free(old_cwd_);
    }
  }
  // Waits for the running job to settle on a state other than 1.
  int settle() {
    rig::wait_for([] { return znet_account_state() != 1; }, 60);
    return znet_account_state();
  }
  void write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  std::string secret_file() const { return dir_ + "/cfg_secret"; }
  bool exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }

  std::string dir_, opened_, old_path_;
  char* old_cwd_ = nullptr;
};

TEST(AccountHelpers, ProofRepliesAndNonces) {
  // The HMAC key is the hex text of SHA-256(secret), not the secret itself.
  EXPECT_EQ(znet_account_proof("topsecret", "00112233445566778899aabbccddeeff"),
            "f0239ade08bbd22ec5f753a9e4fe467bc1315bbc7cc4208aceecb9ca2d29e912");
  EXPECT_EQ(znet_account_reply_value(R"({"nonce":"abc"})", "nonce", 127), "abc");
  EXPECT_EQ(znet_account_reply_value(R"({"nonce":5})", "nonce", 127), "");
  // A nested key never stands in for a top-level one.
  EXPECT_EQ(znet_account_reply_value(R"({"x":{"session":"inner"}})", "session", 100), "");
  EXPECT_EQ(znet_account_reply_value(R"({"handle":"a\nb\u00e9"})", "handle", 63), "a\nb\xc3\xa9");
  EXPECT_EQ(znet_account_reply_value(R"({"handle":"abcdef"})", "handle", 3), "abc");
  EXPECT_EQ(znet_account_reply_value(std::string(40, '[') + std::string(40, ']'), "x", 3), "");
  EXPECT_EQ(znet_account_reply_value("not json", "x", 3), "");
  // A nonce goes back as the server wrote it; a quote in it stays inside
  // its string.
  EXPECT_EQ(znet_account_json_text("00112233445566778899aabbccddeeff"), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(znet_account_json_text("abc"), "abc");
  EXPECT_EQ(znet_account_json_text("a\"b\\c\x01"), "a\\\"b\\\\c\\u0001");
  std::string body;
  EXPECT_EQ(znet_account_parse_response("HTTP/1.1 202 Accepted\r\nX: y\r\n\r\n{\"a\":1}", &body), 202);
  EXPECT_EQ(body, "{\"a\":1}");
  EXPECT_EQ(znet_account_parse_response("HTTP/1.1 20", &body), -4);
  EXPECT_EQ(znet_account_parse_response("garbage garbage garbage", &body), -4);
}

TEST_F(Account, DiscordSignInAfterPendingPolls) {
  Standin s(dir_ + "/standin.log", 9000, false, {"--poll-pending", "149"});
  ASSERT_TRUE(s.ready);
  // "wss://" with a port and a path: TLS to port 9000.
  znet_account_init("wss://127.0.0.1:9000/lobby");
  ASSERT_EQ(znet_account_login_begin(), 0);
  ASSERT_EQ(settle(), 2) << znet_account_error();
  EXPECT_EQ(znet_account_handle(), "NewPlayer");
  EXPECT_EQ(znet_account_username(), "disc#1");
  EXPECT_EQ(znet_account_session().rfind("sess-", 0), 0u);
  struct stat st{};
  ASSERT_EQ(::stat(secret_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(rig::read_file(opened_).find("https://127.0.0.1:9000/discord/authorize?code="), std::string::npos);
  s.p.stop();
  const std::string log = s.p.output();
  EXPECT_EQ(log.find("tls=0"), std::string::npos);
  size_t pending = 0;
  for (size_t at = 0; (at = log.find("/auth/discord/poll -> 202", at)) != std::string::npos; ++at) ++pending;
  EXPECT_EQ(pending, 149u);
  // The next run resumes from the stored secret without a browser.
  ASSERT_TRUE(znet_account_reset(5000));
  Standin s2(dir_ + "/standin2.log", 9000, false, {});
  ASSERT_TRUE(s2.ready);
  znet_account_init("wss://127.0.0.1:9000");
  // The stand-in of this run does not know the account: refused, file gone.
  znet_account_pump();
  EXPECT_EQ(settle(), 0);
  EXPECT_FALSE(exists(secret_file()));
}

TEST_F(Account, DiscordOutcomes) {
  struct Case {
    std::vector<std::string> options;
    int state;
    const char* error;
    bool stored;
  } cases[] = {
      {{"--poll-pending", "150"}, 3, "Discord did not answer in time. Press Retry.", false},
      {{"--status", "/auth/discord/poll=403"}, 3, "Discord sign-in did not complete. Press Retry.", false},
      {{"--status", "/auth/discord/poll=403", "--expired-body"}, 3,
       "That sign-in expired before it finished. Press Retry to start a new one.", false},
      {{"--poll-no-secret"}, 2, "", false},
      {{"--no-discord"}, 3, "This lobby server does not offer Discord sign-in.", false},
  };
  int port = 9010;
  for (const Case& c : cases) {
    ASSERT_TRUE(znet_account_reset(5000));
    Standin s(dir_ + "/standin" + std::to_string(port) + ".log", port, false, c.options);
    ASSERT_TRUE(s.ready);
    znet_account_init(("wss://127.0.0.1:" + std::to_string(port)).c_str());
    testing::internal::CaptureStderr();
    ASSERT_EQ(znet_account_login_begin(), 0);
    EXPECT_EQ(settle(), c.state) << c.options[0];
    const std::string said = testing::internal::GetCapturedStderr();
    // A poll that ends otherwise than done or pending says its status and
    // the server's answer.
    if (c.options.size() == 3)
      EXPECT_NE(said.find("znet_account: poll ended with HTTP 403 {"), std::string::npos) << said;
    EXPECT_EQ(znet_account_error(), c.error);
    EXPECT_EQ(exists(secret_file()), c.stored);
    EXPECT_EQ(znet_account_available(), c.options[0] != "--no-discord");
    ++port;
  }
}

TEST_F(Account, ResumeHandleAndSignOut) {
  write(secret_file(), "p-1234 s3cret-value\r\n");
  Standin s(dir_ + "/standin.log", 8765, false, {"--account", "p-1234:s3cret-value"});
  ASSERT_TRUE(s.ready);
  znet_account_init("wss://127.0.0.1");  // no port: 8765
  znet_account_pump();
  ASSERT_EQ(settle(), 2) << znet_account_error();
  EXPECT_EQ(znet_account_handle(), "Handle-p-12");
  EXPECT_EQ(znet_account_set_handle("taken"), -1);
  EXPECT_EQ(znet_account_error(), "That name can't be used. Please pick another one.");
  EXPECT_EQ(znet_account_set_handle("Marrow Fan"), 0);
  EXPECT_EQ(znet_account_handle(), "Marrow Fan");
  EXPECT_EQ(znet_account_state(), 2);
  ASSERT_EQ(znet_account_sign_out(), 0);
  ASSERT_TRUE(rig::wait_for([] { return znet_account_state() == 0; }, 30));
  rig::wait_for([&] { return !exists(secret_file()); }, 10);
  EXPECT_FALSE(exists(secret_file()));
  EXPECT_EQ(znet_account_session(), "");
  s.p.stop();
  EXPECT_NE(s.p.output().find("/auth/secret/revoke -> 200"), std::string::npos);
  // Without a secret a handle change asks for a sign-in first.
  EXPECT_EQ(znet_account_set_handle("Other"), -1);
  EXPECT_EQ(znet_account_error(), "Sign in before changing your name.");
}

TEST_F(Account, ResumeFailures) {
  {
    // Three unreachable answers: the sign-in is kept for the next run.
    write(secret_file(), "p-1 sec\n");
    Standin s(dir_ + "/a.log", 9020, false, {"--account", "p-1:sec", "--status", "/auth/session=500,500,500"});
    ASSERT_TRUE(s.ready);
    znet_account_init("wss://127.0.0.1:9020");
    znet_account_pump();
    EXPECT_EQ(settle(), 3);
    EXPECT_EQ(znet_account_error(),
              "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
    EXPECT_TRUE(exists(secret_file()));
    // Once per process: a second pump starts nothing.
    znet_account_pump();
    EXPECT_EQ(znet_account_state(), 3);
  }
  {
    // Two failures then success: the backoff retries.
    ASSERT_TRUE(znet_account_reset(5000));
    Standin s(dir_ + "/b.log", 9021, false, {"--account", "p-1:sec", "--status", "/auth/session=500,502"});
    ASSERT_TRUE(s.ready);
    znet_account_init("wss://127.0.0.1:9021");
    znet_account_pump();
    EXPECT_EQ(settle(), 2);
  }
  {
    // 404 to the challenge: the secret is not accepted and is deleted.
    ASSERT_TRUE(znet_account_reset(5000));
    Standin s(dir_ + "/c.log", 9022, false, {"--account", "p-1:sec", "--status", "/auth/challenge=404"});
    ASSERT_TRUE(s.ready);
    znet_account_init("wss://127.0.0.1:9022");
    znet_account_pump();
    EXPECT_EQ(settle(), 0);
    EXPECT_FALSE(exists(secret_file()));
  }
}

TEST_F(Account, SecretOnlyOverTlsOrLoopback) {
  write(secret_file(), "p-1 zq-secret-77\n");
  testing::internal::CaptureStderr();
  znet_account_init("http://10.0.0.1:9030");
  znet_account_pump();
  EXPECT_EQ(settle(), 3);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("not sending sign-in data in the clear to 10.0.0.1"), std::string::npos) << err;
  EXPECT_EQ(err.find("zq-secret-77"), std::string::npos);
  EXPECT_TRUE(exists(secret_file()));
  // A plain address on this machine is fine (a lobby on the same host).
  ASSERT_TRUE(znet_account_reset(5000));
  Standin s(dir_ + "/plain.log", 9031, true, {"--account", "p-1:zq-secret-77"});
  ASSERT_TRUE(s.ready);
  znet_account_init("ws://127.0.0.1:9031");
  znet_account_pump();
  EXPECT_EQ(settle(), 2);
  // A TLS address whose certificate this machine does not trust: nothing
  // is sent; the sign-in stays saved.
  ASSERT_TRUE(znet_account_reset(5000));
  znet_account_init("wss://127.0.0.1:9031");
  znet_account_pump();
  EXPECT_EQ(settle(), 3);
  EXPECT_TRUE(exists(secret_file()));
}

TEST_F(Account, SecretFileForms) {
  // A line without a space holds nothing.
  write(secret_file(), "nospace\n");
  znet_account_init("wss://127.0.0.1:9040");
  znet_account_pump();
  EXPECT_EQ(znet_account_state(), 0);
  // The legacy file in the working folder moves to the set path.
  ASSERT_TRUE(znet_account_reset(5000));
  ::unlink(secret_file().c_str());
  write(dir_ + "/netplay_secret", "p-9 legacy\n");
  Standin s(dir_ + "/standin.log", 9041, false, {"--account", "p-9:legacy"});
  ASSERT_TRUE(s.ready);
  znet_account_init("wss://127.0.0.1:9041");
  EXPECT_TRUE(exists(dir_ + "/netplay_secret")) << "the old file stays";
  EXPECT_EQ(rig::read_file(secret_file()), "p-9 legacy\n");
  struct stat st{};
  ASSERT_EQ(::stat(secret_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  znet_account_pump();
  EXPECT_EQ(settle(), 2);
  // A folder in the secret file's place is not read (with no old file to
  // fall back on).
  ASSERT_TRUE(znet_account_reset(5000));
  ::unlink(secret_file().c_str());
  ::unlink((dir_ + "/netplay_secret").c_str());
  ::mkdir(secret_file().c_str(), 0700);
  znet_account_init("wss://127.0.0.1:9041");
  znet_account_pump();
  EXPECT_EQ(znet_account_state(), 0);
  ::rmdir(secret_file().c_str());
}

TEST_F(Account, LoginCancelsResume) {
  write(secret_file(), "p-1 sec\n");
  // A slow resume (every session answer fails, backoff of 1 s units).
  znet_account_set_timing(16, 1000);
  Standin s(dir_ + "/standin.log", 9050, false,
            {"--account", "p-1:sec", "--status", "/auth/session=500,500,500", "--poll-pending", "0"});
  ASSERT_TRUE(s.ready);
  znet_account_init("wss://127.0.0.1:9050");
  znet_account_pump();
  ASSERT_EQ(znet_account_state(), 1);
  ASSERT_EQ(znet_account_login_begin(), 0);
  EXPECT_EQ(settle(), 2) << znet_account_error();
  EXPECT_EQ(znet_account_handle(), "NewPlayer");
}

}  // namespace

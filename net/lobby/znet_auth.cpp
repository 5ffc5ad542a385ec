// Account sign-in. The HTTP exchange is one request per connection, over
// TLS when the lobby address asks for it; a plain exchange is only made with
// a loopback address, since every request or reply carries a secret or a
// token. The secret file is written owner-only, through a temporary file and
// a rename, so a crash never leaves half a secret behind.
#include "net/lobby/znet_auth.h"
#include "net/lobby/znet_tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/lobby/znet_open_url.h"
#include "net/lobby/znet_sha.h"

namespace {

// Runs account work as one background job at a time and publishes the results in the shared
// `s_acct`. An operation raises `busy`, lowers `cancel` and starts a detached thread; the job
// posts to the lobby server, stores its texts under the mutex, and the thread lowers `busy` last.
// Sign-in, resume and sign-out report through `state`: 0 not signed in, 1 working, 2 signed in, 3
// failed with a text in `error`. znet_account_init must run first to load the saved secret, which
// znet_account_pump then trades for a session.
constexpr const char* k_legacy_name = "netplay_secret";
constexpr int k_session_attempts = 3;
// The pauses before the second and the third session attempt.
constexpr int kSessionBackoffMs[k_session_attempts - 1] = {250, 750};
// With the default 2000 ms between polls, 150 of them give the user about five minutes to finish
// in the browser, not counting the requests' own time.
constexpr int k_max_polls = 150;

struct Target {
  std::string host;  // as written (IPv6 literals keep their brackets)
  // Stays when the address names no port or one outside 1..65535.
  int port = 8765;
  bool tls = false;
};

// Shared between callers and the job thread. The atomics are read without the lock; `loaded` and
// `resume_started` are plain and are touched only with `mu` held.
struct Account {
  std::mutex mu;  // guards every text below and the target
  Target target;
  std::string secret_path;
  std::string secret, session, player_id, handle, discord_username, error, code, requested_handle;
  std::atomic<int> state{0};
  // Raised before the thread starts and lowered when its job has ended; this is what keeps jobs
  // from overlapping.
  std::atomic<int> busy{0};
  // Only a request to stop: job_discord and job_resume look at it between requests and during
  // pauses, so a request already under way runs to its end.
  std::atomic<int> cancel{0};
  std::atomic<int> discord_unavailable{0};
  std::atomic<int> job_kind{0};
  bool loaded = false;
  bool resume_started = false;
  std::atomic<int> poll_interval_ms{2000};
  // Length of the first pause in job_resume; the second is three times as long.
  std::atomic<int> backoff_unit_ms{250};
};

Account s_acct;

// Takes the lock itself, so it must not be called with `mu` held: a std::mutex cannot be locked
// twice by one thread.
void set_text(std::string& field, const std::string& value) {
  std::lock_guard<std::mutex> lock(s_acct.mu);
  field = value;
}

std::string get_text(const std::string& field) {
  std::lock_guard<std::mutex> lock(s_acct.mu);
  return field;
}

// clear() alone would leave the bytes in the buffer, and the volatile pointer keeps the compiler
// from dropping the zeroing as dead stores.
void wipe(std::string& s) {
  volatile char* p = s.empty() ? nullptr : &s[0];
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// ---- Request strings

// Escapes for JSON (control characters dropped; quote and backslash
// escaped), cut at `limit` characters, never inside an escape.
std::string escape_cut(const std::string& in, size_t limit) {
  std::string out;
  for (const char ch : in) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20) continue;
    // The limit counts output characters, backslashes included. With limit 3, the input ab" stops
    // after ab, since the escaped quote needs two more and 2 + 2 exceeds 3.
    const size_t need = (c == '"' || c == '\\') ? 2 : 1;
    if (out.size() + need > limit) break;
    if (need == 2) out += '\\';
    out += ch;
  }
  return out;
}

// ---- Transport

SSL_CTX* tls_context() {
  static std::once_flag once;
  static SSL_CTX* ctx = nullptr;
  // Jobs on different threads share one context, created once. A failed creation is not tried
  // again: the pointer stays null and each later TLS connection fails.
  std::call_once(once, [] {
    ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // The system's trust store, or the file SSL_CERT_FILE names.
    SSL_CTX_set_default_verify_paths(ctx);
  });
  return ctx;
}

}  // namespace

// Gives null on failure. The descriptor stays the caller's to close either way; a returned session
// goes to znet_tls_close first.
ssl_st* znet_tls_connect(int fd, const char* host) {
  SSL_CTX* ctx = tls_context();
  SSL* ssl = ctx && host ? SSL_new(ctx) : nullptr;
  bool ok = ssl != nullptr;
  if (ok) {
    unsigned char ip[16];
    // A literal address is checked against the certificate's IP entries; a name is sent as SNI and
    // checked as a host name. Without this step a valid certificate for some other host would be
    // accepted. IPv6 literals must arrive without brackets to be recognised.
    const bool literal = inet_pton(AF_INET, host, ip) == 1 || inet_pton(AF_INET6, host, ip) == 1;
    if (literal)
      ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host) == 1;
    else
      ok = SSL_set_tlsext_host_name(ssl, host) == 1 && SSL_set1_host(ssl, host) == 1;
  }
  // The certificate is checked during the handshake, so the expected host has to be set before
  // SSL_connect; if setting it failed, no handshake is attempted.
  ok = ok && SSL_set_fd(ssl, fd) == 1 && SSL_connect(ssl) == 1;
  if (!ok) {
    // OpenSSL's error queue belongs to the thread and outlives the session, so leftovers could be
    // mistaken for the failure of a later call.
    ERR_clear_error();
    if (ssl) SSL_free(ssl);
    return nullptr;
  }
  return ssl;
}

void znet_tls_close(ssl_st* ssl) {
  if (!ssl) return;
  // A single call sends the closing alert without waiting for the peer's answer.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

namespace {

// Judges the resolved address, not the name, so a local-sounding name that resolves elsewhere does
// not count. The whole 127 block counts, also when mapped into IPv6.
bool is_loopback(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    const uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
    return (ip >> 24) == 127;
  }
  if (a->sa_family == AF_INET6) {
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&ip)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&ip)) return ip.s6_addr[12] == 127;
  }
  return false;
}

// Gives a connected blocking socket, or -1 with nothing left open.
int connect_bounded(const addrinfo* ai) {
  const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  // Non-blocking only while connecting, so that poll can limit the wait to 5 seconds; the old
  // flags are put back for the plain reads and writes that follow.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd p{fd, POLLOUT, 0};
    int err = -1;
    socklen_t len = sizeof err;
    // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
    // succeeded.
    if (::poll(&p, 1, 5000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) rc = 0;
  }
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, flags);
  // Limits each single receive or send to 5 seconds, not the whole exchange. TLS runs over the
  // same socket and is held to it too.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// One POST: the status, or -1 (no address), -2 (no connection, or TLS
// failed), -3 (not sent), -4 (short reply), -5 (refused: plain text to a
// host that is not this machine).
int http_post(const Target& t, const char* path, const std::string& body, std::string* reply) {
  reply->clear();
  std::string bare = t.host;
  // Name lookup and the certificate check need an IPv6 literal without its brackets, while the
  // Host header keeps them.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string port = std::to_string(t.port);
  if (bare.empty() || ::getaddrinfo(bare.c_str(), port.c_str(), &hints, &res) != 0 || !res) return -1;
  int fd = -1;
  bool refused_plain = false;
  for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
    // Decided per address: a name that resolves to both loopback and other addresses is still
    // tried on loopback in plain text.
    if (!t.tls && !is_loopback(ai->ai_addr)) {
      refused_plain = true;
      continue;
    }
    fd = connect_bounded(ai);
  }
  ::freeaddrinfo(res);
  if (fd < 0) {
    if (refused_plain)
      std::fprintf(stderr,
                   "znet_account: not sending sign-in data in the clear to %s; use a wss:// or https:// lobby "
                   "address\n",
                   t.host.c_str());
    return refused_plain ? -5 : -2;
  }
  SSL* ssl = nullptr;
  if (t.tls) {
    ssl = znet_tls_connect(fd, bare.c_str());
    if (!ssl) {
      ::close(fd);
      return -2;
    }
  }
  char request[2048];
  const int n = std::snprintf(request, sizeof request,
                              "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                              "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                              path, t.host.c_str(), t.port, int(body.size()), body.c_str());
  int result = -3;
  // snprintf returns the length it wanted, so a request of 2048 bytes or more is not sent at all
  // and gives -3, instead of going out with a body shorter than its Content-Length.
  if (n > 0 && size_t(n) < sizeof request) {
    size_t sent = 0;
    while (sent < size_t(n)) {
      // Either call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
      // connection closed by the peer into an error rather than a SIGPIPE that would end the
      // program.
      const int w = ssl ? SSL_write(ssl, request + sent, int(size_t(n) - sent))
                        : int(::send(fd, request + sent, size_t(n) - sent, MSG_NOSIGNAL));
      if (w <= 0) {
        if (!ssl && w < 0 && errno == EINTR) continue;
        break;
      }
      sent += size_t(w);
    }
    if (sent == size_t(n)) {
      std::string raw;
      char buf[4096];
      // Reads until the server closes, as "Connection: close" asks, or until 4095 bytes are held.
      // A timeout also ends the loop, and whatever has arrived by then is parsed.
      while (raw.size() < 4095) {
        const int r = ssl ? SSL_read(ssl, buf, int(4095 - raw.size()))
                          : int(::recv(fd, buf, 4095 - raw.size(), 0));
        if (r <= 0) {
          if (!ssl && r < 0 && errno == EINTR) continue;
          break;
        }
        raw.append(buf, size_t(r));
      }
      result = znet_account_parse_response(raw, reply);
      volatile char* p = raw.empty() ? nullptr : &raw[0];
      for (size_t i = 0; i < raw.size(); ++i) p[i] = 0;
    }
  }
  std::memset(request, 0, sizeof request);
  znet_tls_close(ssl);
  ::close(fd);
  return result;
}

// ---- The secret file

std::string secret_path_locked() { return s_acct.secret_path.empty() ? k_legacy_name : s_acct.secret_path; }

// Reads "player_id secret" from a regular file (at most 167 bytes); false
// when the file is missing, not a regular file or holds no such line.
bool read_secret_file(const std::string& path, std::string* player_id, std::string* secret) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st{};
  char buf[168];
  ssize_t n = -1;
  // The type is checked on the open descriptor, so the file checked is the file read even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, buf, 167);
  ::close(fd);
  if (n <= 0) return false;
  std::string line(buf, size_t(n));
  std::memset(buf, 0, sizeof buf);
  const size_t cut = line.find_first_of("\r\n");
  if (cut != std::string::npos) line.resize(cut);
  // The first space ends the id, so an id cannot contain one. At most 63 bytes of id and 95 of
  // secret are kept; with the space and a newline that makes 160, within the 167 read.
  const size_t space = line.find(' ');
  if (space == std::string::npos) {
    wipe(line);
    return false;
  }
  *player_id = line.substr(0, std::min<size_t>(space, 63));
  *secret = line.substr(space + 1, 95);
  wipe(line);
  return !player_id->empty() && !secret->empty();
}

// Writes the file owner-only through a temporary file and a rename.
bool write_secret_file(const std::string& path, const std::string& player_id, const std::string& secret) {
  // Created beside the target, because rename replaces a file in one step only within the same
  // file system.
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(&tmp[0]);  // created 0600
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  std::string line = player_id + " " + secret + "\n";
  bool ok = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  wipe(line);
  // The data must reach the disk before the rename gives it the real name. `ok` stands last in
  // these lines so that fsync and close run even after a failed write.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Writes the file without holding the lock, so readers do not wait for the disk, and changes the
// copy in memory only once the file is in place; on false, `s_acct` keeps what it had.
bool store_secret(const std::string& player_id, const std::string& secret) {
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s_acct.mu);
    path = secret_path_locked();
  }
  if (!write_secret_file(path, player_id, secret)) return false;
  std::lock_guard<std::mutex> lock(s_acct.mu);
  s_acct.player_id = player_id;
  s_acct.secret = secret;
  return true;
}

// The file and the copy in memory go under one lock, so no other thread sees one without the
// other. A missing file is not an error.
void forget_secret() {
  std::lock_guard<std::mutex> lock(s_acct.mu);
  ::unlink(secret_path_locked().c_str());
  wipe(s_acct.secret);
  s_acct.player_id.clear();
}

// ---- Jobs

struct Held {
  std::string player_id, secret;
};

// Copies both under one lock, so the id and the secret belong together even if another thread
// replaces them.
Held held() {
  std::lock_guard<std::mutex> lock(s_acct.mu);
  return {s_acct.player_id, s_acct.secret};
}

// Challenge then the follow-up request with the proof; the follow-up's
// status, or the challenge's failure (status or transport code), with
// `got_nonce` telling which.
int challenged(const Target& t, const Held& h, const char* path, const std::string& extra, std::string* reply,
               bool* got_nonce) {
  *got_nonce = false;
  // The file and the sign-in reply give ids of at most 63 bytes; escaping can at most double that,
  // so 126 leaves such an id uncut.
  const std::string pid = escape_cut(h.player_id, 126);
  std::string answer;
  const int st = http_post(t, "/auth/challenge", "{\"player_id\":\"" + pid + "\"}", &answer);
  if (st != 200) return st;
  const std::string nonce = znet_account_reply_value(answer, "nonce", 127);
  // An answer with status 200 but no nonce is handled like a short reply.
  if (nonce.empty()) return -4;
  *got_nonce = true;
  std::string proof = znet_account_proof(h.secret, nonce);
  std::string body = "{\"player_id\":\"" + pid + "\",\"nonce\":\"" + znet_account_json_text(nonce) + "\",\"proof\":\"" +
                     proof + "\"" + extra + "}";
  // `extra` is pasted in as it stands: it must be empty, or begin with a comma and be escaped
  // already.
  const int result = http_post(t, path, body, reply);
  wipe(proof);
  wipe(body);
  return result;
}

// job_resume takes these statuses as a final no and deletes the saved secret; other statuses and
// the negative transport codes leave it in place.
bool refused_status(int st) { return st == 401 || st == 403 || st == 404; }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Asks for a page address and a code, opens the page in the browser, then polls with the code
// until the user is done there. Expects `state` to be 1 already.
void job_discord(Target t) {
  std::string reply;
  int st = http_post(t, "/auth/discord/start", "{}", &reply);
  if (st == 503) {
    s_acct.discord_unavailable.store(1, std::memory_order_release);
    set_text(s_acct.error, "This lobby server does not offer Discord sign-in.");
    s_acct.state.store(3, std::memory_order_release);
    return;
  }
  // A status other than 200 leaves both empty, so the one check below covers a refusal, a lost
  // connection and an incomplete reply.
  const std::string url = st == 200 ? znet_account_reply_value(reply, "url", 1023) : "";
  const std::string code = st == 200 ? znet_account_reply_value(reply, "code", 127) : "";
  if (url.empty() || code.empty()) {
    set_text(s_acct.error, "Could not reach the lobby server to start the sign-in.");
    s_acct.state.store(3, std::memory_order_release);
    return;
  }
  s_acct.discord_unavailable.store(0, std::memory_order_release);
  set_text(s_acct.code, code);
  if (!znet_open_url(url.c_str())) {
    set_text(s_acct.error, "Could not launch a browser. Check your default browser setup, then press Retry.");
    s_acct.state.store(3, std::memory_order_release);
    return;
  }
  const std::string poll_body = "{\"code\":\"" + escape_cut(code, 158) + "\"}";
  for (int i = 0; i < k_max_polls; ++i) {
    // Leaves `state` alone, because whoever raised the flag sets the next state: a new sign-in
    // sets 1, a reset 0.
    if (s_acct.cancel.load(std::memory_order_acquire)) return;
    st = http_post(t, "/auth/discord/poll", poll_body, &reply);
    if (st == 200) {
      const std::string session = znet_account_reply_value(reply, "session", 1023);
      const std::string handle = znet_account_reply_value(reply, "handle", 63);
      const std::string name = znet_account_reply_value(reply, "discord_username", 63);
      std::string secret = znet_account_reply_value(reply, "netplay_secret", 95);
      const std::string pid = znet_account_reply_value(reply, "player_id", 63);
      wipe(reply);
      {
        std::lock_guard<std::mutex> lock(s_acct.mu);
        s_acct.session = session;
        s_acct.handle = handle;
        s_acct.discord_username = name;
      }
      // The secret and the id are saved only as a pair; a reply lacking one still signs in, with
      // nothing stored for the next start.
      if (!secret.empty() && !pid.empty()) store_secret(pid, secret);
      wipe(secret);
      // Set after the texts, with release order, so a caller that reads 2 through
      // znet_account_state also finds the session and the names.
      s_acct.state.store(2, std::memory_order_release);
      return;
    }
    // 202 means the user has not finished yet. The pause is slept in eighths, 250 ms each at the
    // default interval, so a cancel is noticed soon. A status other than 200 or 202 ends the
    // sign-in.
    if (st == 202) {
      const int interval = s_acct.poll_interval_ms.load();
      for (int k = 0; k < 8 && !s_acct.cancel.load(std::memory_order_acquire); ++k) sleep_ms(interval / 8);
      continue;
    }
    std::fprintf(stderr, "znet_account: poll ended with HTTP %d %s\n", st, reply.c_str());
    const bool expired = st == 403 && reply.find("expired") != std::string::npos;
    set_text(s_acct.error, expired                ? "That sign-in expired before it finished. Press Retry to start a new one."
                           : st < 0 ? "Lost contact with the lobby server during sign-in. Press Retry."
                                    : "Discord sign-in did not complete. Press Retry.");
    s_acct.state.store(3, std::memory_order_release);
    return;
  }
  // A cancel during the last pause must not be followed by the timeout text and state 3, which
  // would overwrite what the canceller sets.
  if (s_acct.cancel.load(std::memory_order_acquire)) return;
  set_text(s_acct.error, "Discord did not answer in time. Press Retry.");
  s_acct.state.store(3, std::memory_order_release);
}

// Trades the saved secret for a session. Done gives state 2; refused deletes the secret and gives
// state 0; unreachable, after three tries, keeps the secret and gives state 3, so a later start
// can try again.
void job_resume(Target t) {
  enum Outcome { kDone, kRefused, kUnreachable };
  Outcome outcome = kUnreachable;
  for (int attempt = 0; attempt < k_session_attempts; ++attempt) {
    // The pauses scale with the backoff unit: a unit of 250 gives 250 and 750 ms, a unit of 10
    // gives 10 and 30 ms.
    if (attempt > 0) {
      if (s_acct.cancel.load(std::memory_order_acquire)) return;
      // Paused in short steps, so a new sign-in need not wait out the pause.
      const auto until = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(kSessionBackoffMs[attempt - 1] * s_acct.backoff_unit_ms.load() /
                                                   kSessionBackoffMs[0]);
      while (std::chrono::steady_clock::now() < until && !s_acct.cancel.load(std::memory_order_acquire)) sleep_ms(5);
      if (s_acct.cancel.load(std::memory_order_acquire)) return;
    }
    const Held h = held();
    // With nothing to present, the outcome is the same as a refusal: signed out, with no error
    // text.
    if (h.player_id.empty() || h.secret.empty()) {
      outcome = kRefused;
      break;
    }
    std::string reply;
    bool got_nonce = false;
    const int st = challenged(t, h, "/auth/session", "", &reply, &got_nonce);
    if (refused_status(st)) {
      outcome = kRefused;
      break;
    }
    if (got_nonce && st == 200) {
      const std::string session = znet_account_reply_value(reply, "session", 1023);
      const std::string handle = znet_account_reply_value(reply, "handle", 63);
      const std::string name = znet_account_reply_value(reply, "discord_username", 63);
      wipe(reply);
      std::lock_guard<std::mutex> lock(s_acct.mu);
      s_acct.session = session;
      s_acct.handle = handle;
      s_acct.discord_username = name;
      // A 200 reply without a session text does not count as done; it is tried again like a lost
      // connection.
      if (!session.empty()) {
        outcome = kDone;
        break;
      }
    }
    outcome = kUnreachable;
  }
  // Checked before the outcome is applied, so a cancelled resume neither changes `state` nor
  // deletes the secret, even if the server refused it.
  if (s_acct.cancel.load(std::memory_order_acquire)) return;
  if (outcome == kDone) {
    s_acct.state.store(2, std::memory_order_release);
  } else if (outcome == kRefused) {
    set_text(s_acct.session, "");
    forget_secret();
    s_acct.state.store(0, std::memory_order_release);
  } else {
    set_text(s_acct.session, "");
    set_text(s_acct.error, "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
    s_acct.state.store(3, std::memory_order_release);
  }
}

// Proves itself with the saved secret, not the session. `state` is left alone; an `error` that is
// still empty afterwards means success, and znet_account_set_handle relies on that.
void job_handle(Target t) {
  const Held h = held();
  if (h.player_id.empty() || h.secret.empty()) {
    set_text(s_acct.error, "Sign in before changing your name.");
    return;
  }
  const std::string wanted = get_text(s_acct.requested_handle);
  std::string reply;
  bool got_nonce = false;
  const int st =
      challenged(t, h, "/auth/handle", ",\"handle\":\"" + escape_cut(wanted, 158) + "\"", &reply, &got_nonce);
  if (!got_nonce) {
    set_text(s_acct.error, "Could not reach the lobby server.");
  } else if (st != 200) {
    set_text(s_acct.error, "That name can't be used. Please pick another one.");
  } else {
    // Stores the name as the server returned it, which may differ from the one asked for.
    set_text(s_acct.handle, znet_account_reply_value(reply, "handle", 63));
  }
}

void job_sign_out(Target t) {
  const Held h = held();
  if (!h.player_id.empty() && !h.secret.empty()) {
    std::string reply;
    bool got_nonce = false;
    // The result is not looked at: the local secret and session are dropped even when the server
    // cannot be reached.
    challenged(t, h, "/auth/secret/revoke", "", &reply, &got_nonce);
  }
  forget_secret();
  {
    std::lock_guard<std::mutex> lock(s_acct.mu);
    s_acct.session.clear();
    s_acct.handle.clear();
    s_acct.discord_username.clear();
  }
  s_acct.state.store(0, std::memory_order_release);
}

// The caller must have raised `busy` already; the thread lowers it when the job returns, or the
// catch does when no thread could be created. The target is copied, so a later znet_account_init
// does not redirect a running job.
bool start_job(int kind) {
  Target t;
  {
    std::lock_guard<std::mutex> lock(s_acct.mu);
    t = s_acct.target;
  }
  s_acct.job_kind.store(kind);
  try {
    std::thread([kind, t] {
      // 1 signs in through the browser, 2 resumes with the saved secret, 3 changes the name, and
      // the rest sign out.
      switch (kind) {
        case 1: job_discord(t); break;
        case 2: job_resume(t); break;
        case 3: job_handle(t); break;
        default: job_sign_out(t); break;
      }
      s_acct.busy.store(0, std::memory_order_release);
    }).detach();
  } catch (...) {
    s_acct.busy.store(0, std::memory_order_release);
    return false;
  }
  return true;
}

}  // namespace

// ---- Helpers open for tests and fuzzing

std::string znet_account_reply_value(const std::string& body, const char* key, size_t width) {
  constexpr int kMaxDepth = 16;
  struct TooDeep {};
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(
        body,
        [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > kMaxDepth) throw TooDeep{};
          return true;
        },
        true);
  } catch (...) {
    return "";
  }
  if (!doc.is_object()) return "";
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return "";
  std::string v = it->get<std::string>();
  if (v.size() > width) {
    // Cut on a character boundary so the text stays valid UTF-8.
    size_t cut = width;
    while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
    // With width 63 and a two-byte character on bytes 62 and 63, the cut moves back from 63 to 62
    // and drops that character whole.
    v.resize(cut);
  }
  return v;
}

// An HMAC-SHA256 of the nonce in hex. Its key is the 64 hex characters of the secret's SHA-256
// digest, not the 32 raw bytes; the server has to form the key the same way, so changing either
// form would make the proofs fail.
std::string znet_account_proof(const std::string& secret, const std::string& nonce) {
  uint8_t digest[32];
  char key[65];
  znet_sha256_compute(secret.data(), secret.size(), digest);
  znet_hex(digest, 32, key);
  uint8_t mac[32];
  znet_hmac_sha256(key, 64, nonce.data(), nonce.size(), mac);
  char out[65];
  znet_hex(mac, 32, out);
  std::memset(key, 0, sizeof key);
  std::memset(digest, 0, sizeof digest);
  return out;
}

std::string znet_account_json_text(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    if (static_cast<unsigned char>(ch) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(ch)));
      out += esc;
      continue;
    }
    out += ch;
  }
  return out;
}

int znet_account_parse_response(const std::string& raw, std::string* body) {
  if (body) body->clear();
  if (raw.size() < 12 || raw.compare(0, 5, "HTTP/") != 0) return -4;
  int status = 0;
  // Relies on the fixed layout of the status line: in "HTTP/1.1 200" the version and the space
  // fill positions 0 to 8, so the digits stand at 9, 10 and 11.
  for (size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(raw[i]))) return -4;
    status = status * 10 + (raw[i] - '0');
  }
  const size_t end = raw.find("\r\n\r\n");
  // Without a blank line after the headers the body stays empty, but the status is still returned.
  if (body && end != std::string::npos) *body = raw.substr(end + 4);
  return status;
}

// ---- Public operations

void znet_account_set_secret_path(const char* path) {
  // Should be called before znet_account_init, which reads the secret from this path. Null or an
  // empty path selects the file name in `k_legacy_name`.
  std::lock_guard<std::mutex> lock(s_acct.mu);
  s_acct.secret_path = path && path[0] ? std::string(path).substr(0, 511) : std::string();
}

// May be called again: the target is replaced each time, while the secret is read only if none has
// been loaded since the start or the last reset.
void znet_account_init(const char* lobby_url) {
  Target t;
  std::string rest = lobby_url ? lobby_url : "";
  // An address without a scheme keeps `tls` false, and http_post then sends to loopback addresses
  // only.
  for (const auto& [scheme, tls] : {std::pair<const char*, bool>{"wss://", true}, {"https://", true},
                                    {"ws://", false}, {"http://", false}}) {
    if (rest.rfind(scheme, 0) == 0) {
      rest = rest.substr(std::strlen(scheme));
      t.tls = tls;
      break;
    }
  }
  std::string authority = rest.substr(0, rest.find('/')).substr(0, 191);
  const size_t colon = authority.rfind(':');
  // A bracketed IPv6 literal without a port has a ']' after its last colon, so that colon is left
  // alone. With ":9000" behind the bracket, the last colon is the port's.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    char* end = nullptr;
    const long port = std::strtol(digits.c_str(), &end, 10);
    // A bad port such as 70000 leaves the default 8765 in place, yet its text is still cut from
    // the host.
    if (!digits.empty() && end && *end == '\0' && port >= 1 && port <= 65535) t.port = int(port);
    authority.resize(colon);
  }
  t.host = authority;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(s_acct.mu);
    s_acct.target = t;
    first = !s_acct.loaded;
  }
  if (!first) return;
  s_acct.state.store(0, std::memory_order_release);
  std::string path;
  {
    std::lock_guard<std::mutex> lock(s_acct.mu);
    wipe(s_acct.secret);
    s_acct.player_id.clear();
    path = secret_path_locked();
  }
  std::string pid, secret;
  if (read_secret_file(path, &pid, &secret)) {
    std::lock_guard<std::mutex> lock(s_acct.mu);
    s_acct.player_id = pid;
    s_acct.secret = secret;
  } else if (path != k_legacy_name && read_secret_file(k_legacy_name, &pid, &secret)) {
    // The old location: the secret is copied to the set path (the old file
    // stays, for a program that still reads it there).
    if (!store_secret(pid, secret)) {
      // The copy could not be written, so the secret is used from memory for this run.
      std::lock_guard<std::mutex> lock(s_acct.mu);
      s_acct.player_id = pid;
      s_acct.secret = secret;
    }
  }
  wipe(secret);
  std::lock_guard<std::mutex> lock(s_acct.mu);
  // Set last, since znet_account_pump does nothing until the load has finished.
  s_acct.loaded = true;
}

// Can be called over and over: it starts the resume job once per load, and only when an id and a
// secret are held.
void znet_account_pump() {
  {
    std::lock_guard<std::mutex> lock(s_acct.mu);
    if (!s_acct.loaded || s_acct.resume_started || s_acct.secret.empty() || s_acct.player_id.empty()) return;
    // Returns before `resume_started` is set, so a later call can still start the resume once the
    // running job has ended.
    if (s_acct.busy.load(std::memory_order_acquire)) return;
    s_acct.resume_started = true;
  }
  s_acct.cancel.store(0, std::memory_order_release);
  s_acct.state.store(1, std::memory_order_release);
  s_acct.busy.store(1, std::memory_order_release);
  start_job(2);
}

bool znet_account_available() { return s_acct.discord_unavailable.load(std::memory_order_acquire) == 0; }

// Starts a browser sign-in in place of a running job: that job is asked to stop and given up to 40
// * 50 ms, 2 seconds, to end. If it is still busy then, this gives -1 and the cancel request stays
// in force.
int znet_account_login_begin() {
  if (s_acct.busy.load(std::memory_order_acquire)) {
    s_acct.cancel.store(1, std::memory_order_release);
    for (int i = 0; i < 40 && s_acct.busy.load(std::memory_order_acquire); ++i) sleep_ms(50);
    if (s_acct.busy.load(std::memory_order_acquire)) {
      set_text(s_acct.error, "Still finishing the last sign-in attempt. Try again in a moment.");
      return -1;
    }
  }
  s_acct.cancel.store(0, std::memory_order_release);
  s_acct.state.store(1, std::memory_order_release);
  set_text(s_acct.error, "");
  s_acct.busy.store(1, std::memory_order_release);
  return start_job(1) ? 0 : -1;
}

int znet_account_sign_out() {
  int expected = 0;
  // Tests and claims `busy` in one step, so of two simultaneous callers only one starts a job. A
  // running job is not cancelled; the call gives -1.
  if (!s_acct.busy.compare_exchange_strong(expected, 1)) return -1;
  s_acct.cancel.store(0, std::memory_order_release);
  return start_job(4) ? 0 : -1;
}

int znet_account_set_handle(const char* handle) {
  if (!handle || !handle[0]) return -1;
  int expected = 0;
  if (!s_acct.busy.compare_exchange_strong(expected, 1)) return -1;
  set_text(s_acct.requested_handle, std::string(handle).substr(0, 63));
  // Must be emptied before the job starts, because an old text would be read below as this job's
  // failure.
  set_text(s_acct.error, "");
  s_acct.cancel.store(0, std::memory_order_release);
  if (!start_job(3)) return -1;
  // Blocks the caller while the job runs, for up to 400 * 10 ms, 4 seconds.
  for (int i = 0; i < 400 && s_acct.busy.load(std::memory_order_acquire); ++i) sleep_ms(10);
  return get_text(s_acct.error).empty() ? 0 : -1;
}

int znet_account_state() { return s_acct.state.load(std::memory_order_acquire); }
std::string znet_account_handle() { return get_text(s_acct.handle); }
std::string znet_account_username() { return get_text(s_acct.discord_username); }
std::string znet_account_error() { return get_text(s_acct.error); }
std::string znet_account_session() { return get_text(s_acct.session); }

// The lower limit of 8 keeps an eighth of the interval at 1 ms or more, so the poll loop does not
// run without pausing.
void znet_account_set_timing(int poll_interval_ms, int backoff_unit_ms) {
  s_acct.poll_interval_ms.store(poll_interval_ms < 8 ? 8 : poll_interval_ms);
  s_acct.backoff_unit_ms.store(backoff_unit_ms < 1 ? 1 : backoff_unit_ms);
}

// Forgets the account in memory only: the secret file, its path, the target and the timings stay,
// and the next znet_account_init loads the file again. If a job is still running after the wait,
// it gives false with only the cancel flag changed.
bool znet_account_reset(int max_ms) {
  s_acct.cancel.store(1, std::memory_order_release);
  for (int i = 0; i < max_ms / 10 && s_acct.busy.load(std::memory_order_acquire); ++i) sleep_ms(10);
  if (s_acct.busy.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> lock(s_acct.mu);
  wipe(s_acct.secret);
  s_acct.session.clear();
  s_acct.player_id.clear();
  s_acct.handle.clear();
  s_acct.discord_username.clear();
  s_acct.error.clear();
  s_acct.code.clear();
  s_acct.requested_handle.clear();
  s_acct.loaded = false;
  s_acct.resume_started = false;
  s_acct.state.store(0);
  s_acct.cancel.store(0);
  s_acct.discord_unavailable.store(0);
  return true;
}

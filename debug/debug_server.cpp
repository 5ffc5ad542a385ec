// The debug server's transport: switching on and off, the I/O thread that
// owns the sockets, the one-request hand-off to the emulator thread and the
// reply buffer.
//
// The I/O thread reads request lines from up to kMaxPending connections at
// once, each with its own deadline, so a client that connects and sends
// nothing never holds up the next one. A complete line is handed over to the
// emulator thread, which runs it at its next poll; the reply goes back to
// the same connection, which is then closed. Every hand-off carries a
// number: a reply finished after its client was answered "busy" is dropped,
// never sent to a later client.
#include "debug/debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/atomic_write.h"
#include "debug/debug_json.h"
#include "debug/debug_peer.h"
#include "debug/debug_pad_override.h"
#include "debug/debug_startup.h"
#include "debug/guest_cycle_profile.h"
#include "widescreen/ws_census.h"

CPUState* debug_cpu_ptr = nullptr;

namespace fs = std::filesystem;

namespace {

constexpr int kDefaultPort = 4370;
constexpr size_t kReqMax = 8192;  // request line: at most 8191 bytes and a NUL
constexpr size_t kRespInitial = 65536;
constexpr size_t kRespLimit = 67108864;  // 64 MiB, NUL included
constexpr int kMaxPending = 16;
constexpr char kPingReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
constexpr char kBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

int s_port = kDefaultPort;
int s_listen = -1;
// The recorders' gate: the server listens; an input-route observer captures.
std::atomic<int> s_recorders_listen{0};
std::atomic<int> s_recorders_observer{0};
int s_listen_err = 0;
int s_client = -1;
std::atomic<int> s_io_running{0};
// Held by pointer: a process that exits with the server running must not
// destroy a joinable thread object.
std::thread* s_io_thread = nullptr;
std::mutex* s_io_mutex = nullptr;
std::condition_variable* s_io_req_cv = nullptr;
std::condition_variable* s_io_resp_cv = nullptr;
char s_io_req[kReqMax];
int s_io_state = 0;            // 0 idle, 1 request posted, 2 reply ready
uint64_t s_io_seq = 0;         // number of the posted request
uint64_t s_io_done_seq = 0;    // number of the request whose reply is ready
uint64_t s_run_seq = 0;        // number of the request the emulator thread runs
char* s_resp_buf = nullptr;
size_t s_resp_cap = 0;
size_t s_resp_len = 0;
int s_in_command = 0;
std::atomic<uint64_t> s_tcp_send_stall_ms{0};
CPUState* s_cpu = nullptr;
int s_requested = 0;
std::atomic<int> s_handoff_timeout_ms{30000};
std::atomic<int> s_recv_deadline_ms{5000};

const DebugCommand* s_commands = nullptr;
void (*s_on_start)() = nullptr;
std::string s_data_dir;

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sends everything or fails: 1 MiB a call, 2 s a call, 15 s in all. A peer
// that has gone away fails the send; it never raises SIGPIPE.
int send_all_blocking(int fd, const char* data, size_t len) {
  const uint64_t start = now_ms();
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int result = 0;
  size_t sent = 0;
  while (sent < len) {
    if (now_ms() - start > 15000) {
      result = -1;
      break;
    }
    const size_t chunk = std::min<size_t>(len - sent, 1048576);
    const ssize_t n = send(fd, data + sent, chunk, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      result = -1;
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (flags >= 0) fcntl(fd, F_SETFL, flags);
  s_tcp_send_stall_ms += now_ms() - start;
  return result;
}

// Ends a connection without resetting it: the reply already sent is not
// lost to unread request bytes (which would make the kernel send a reset).
void close_gracefully(int fd) {
  shutdown(fd, SHUT_WR);
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const uint64_t until = now_ms() + 200;
  char sink[4096];
  size_t drained = 0;
  while (drained < (1u << 20) && now_ms() < until) {
    const ssize_t n = recv(fd, sink, sizeof sink, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) break;
      if (fd >= FD_SETSIZE) break;
      fd_set rd;
      FD_ZERO(&rd);
      FD_SET(fd, &rd);
      timeval tv{0, 20000};
      select(fd + 1, &rd, nullptr, nullptr, &tv);
      continue;
    }
    drained += static_cast<size_t>(n);
  }
  close(fd);
}

struct Pending {
  int fd;
  uint64_t deadline;
  size_t len;
  char buf[kReqMax];
};

// The request in the bytes a connection has sent so far (at most
// kReqMax - 1): 1 and the request in req when a line is complete (or the
// buffer is full), else 0.
int request_line(const char* buf, size_t len, char* req) {
  if (const char* lf = static_cast<const char*>(std::memchr(buf, '\n', len))) {
    size_t n = static_cast<size_t>(lf - buf);
    if (n > 0 && buf[n - 1] == '\r') --n;
    std::memcpy(req, buf, n);
    req[n] = '\0';
    return 1;
  }
  if (len >= kReqMax - 1) {
    size_t n = kReqMax - 1;
    if (buf[n - 1] == '\r') --n;
    std::memcpy(req, buf, n);
    req[n] = '\0';
    return 1;
  }
  return 0;
}

int take_request(Pending* c, char* req) {
  c->buf[c->len] = '\0';
  return request_line(c->buf, c->len, req);
}

// A ping the I/O thread answers itself: the command named "ping", or a line
// that is only the quoted word. A member's value that happens to read
// "ping" is not one.
bool io_thread_ping(const char* req) {
  char name[64];
  if (json_get_str(req, "cmd", name, sizeof name)) return std::strcmp(name, "ping") == 0;
  const char* p = req;
  while (*p == ' ' || *p == '\t') ++p;
  if (std::strncmp(p, "\"ping\"", 6) != 0) return false;
  for (p += 6; *p; ++p)
    if (*p != ' ' && *p != '\t' && *p != '\r') return false;
  return true;
}

// The reply buffer the I/O thread holds while it sends: taken from the
// emulator thread in exchange for the one sent before, so that a client that
// reads slowly holds only its own copy, never the lock every poll takes.
struct SendBuffer {
  char* buf = nullptr;
  size_t cap = 0;
  ~SendBuffer() { std::free(buf); }
};

// Hands one request to the emulator thread and sends its reply.
void serve(int fd, const char* req, SendBuffer* out) {
  if (io_thread_ping(req)) {
    send_all_blocking(fd, kPingReply, sizeof kPingReply - 1);
    return;
  }
  std::unique_lock<std::mutex> lock(*s_io_mutex);
  std::snprintf(s_io_req, sizeof s_io_req, "%s", req);
  const uint64_t mine = ++s_io_seq;
  s_io_state = 1;
  s_io_req_cv->notify_one();
  const uint64_t give_up = now_ms() + static_cast<uint64_t>(s_handoff_timeout_ms.load());
  while (!(s_io_state == 2 && s_io_done_seq == mine) && s_io_running.load()) {
    const uint64_t t = now_ms();
    if (t >= give_up) break;
    s_io_resp_cv->wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(1000, give_up - t)));
  }
  if (s_io_state == 2 && s_io_done_seq == mine) {
    // The reply is taken out whole and sent with no lock held: a poll never
    // waits for this client. The emulator thread writes its next reply into
    // the buffer it gets back, and only after another request is posted,
    // which this thread does only when this send is over.
    const size_t len = s_resp_len;
    std::swap(out->buf, s_resp_buf);
    std::swap(out->cap, s_resp_cap);
    s_resp_len = 0;
    if (s_resp_buf) s_resp_buf[0] = '\0';
    s_io_state = 0;
    lock.unlock();
    if (len > 0) send_all_blocking(fd, out->buf, len);
    // One large reply does not keep a second large buffer for the rest of
    // the run.
    if (out->cap > kRespInitial) {
      std::free(out->buf);
      out->buf = nullptr;
      out->cap = 0;
    }
  } else {
    // The request stays posted; whatever it answers later is dropped.
    lock.unlock();
    send_all_blocking(fd, kBusyReply, sizeof kBusyReply - 1);
  }
}

void io_thread_main() {
  // Named so a thread list or a debugger shows which thread owns the sockets.
  pthread_setname_np(pthread_self(), "psx-dbg-io");
  std::vector<Pending*> pending;
  SendBuffer send_buffer;
  char req[kReqMax];
  auto drop = [&](size_t i, bool graceful) {
    if (graceful)
      close_gracefully(pending[i]->fd);
    else
      close(pending[i]->fd);
    delete pending[i];
    pending.erase(pending.begin() + static_cast<long>(i));
  };
  while (s_io_running.load()) {
    const int listen_fd = s_listen;
    if (listen_fd < 0 || listen_fd >= FD_SETSIZE) {
      sleep_ms(5);
      continue;
    }
    fd_set rd;
    FD_ZERO(&rd);
    int maxfd = -1;
    if (static_cast<int>(pending.size()) < kMaxPending) {
      FD_SET(listen_fd, &rd);
      maxfd = listen_fd;
    }
    for (const Pending* c : pending) {
      FD_SET(c->fd, &rd);
      maxfd = std::max(maxfd, c->fd);
    }
    timeval tv{0, 200000};
    const int ready = select(maxfd + 1, &rd, nullptr, nullptr, &tv);
    if (ready < 0) {
      if (errno != EINTR && errno != EAGAIN) sleep_ms(5);
      continue;
    }
    const uint64_t t = now_ms();
    // Connections past their deadline are dropped unanswered.
    for (size_t i = pending.size(); i-- > 0;)
      if (t >= pending[i]->deadline && !(ready > 0 && FD_ISSET(pending[i]->fd, &rd))) drop(i, false);
    if (ready == 0) continue;
    for (size_t i = 0; i < pending.size() && s_io_running.load();) {
      Pending* c = pending[i];
      if (!FD_ISSET(c->fd, &rd)) {
        ++i;
        continue;
      }
      const ssize_t n = recv(c->fd, c->buf + c->len, kReqMax - 1 - c->len, 0);
      if (n < 0 && (errno == EAGAIN || errno == EINTR || errno == EWOULDBLOCK)) {
        ++i;
        continue;
      }
      if (n <= 0) {
        drop(i, false);
        continue;
      }
      c->len += static_cast<size_t>(n);
      if (take_request(c, req)) {
        // An empty line is handed over too: no command runs, nothing is sent.
        serve(c->fd, req, &send_buffer);
        drop(i, true);
        continue;
      }
      if (now_ms() >= c->deadline) {
        drop(i, false);
        continue;
      }
      ++i;
    }
    if (FD_ISSET(listen_fd, &rd) && static_cast<int>(pending.size()) < kMaxPending) {
      const int fd = accept(listen_fd, nullptr, nullptr);
      if (fd < 0) {
        if (errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK) sleep_ms(5);
        continue;
      }
      if (fd >= FD_SETSIZE || !debug_peer_is_our_user(fd)) {
        // Another local user may reach the loopback port too: closed unanswered.
        close(fd);
        continue;
      }
      const int flags = fcntl(fd, F_GETFL, 0);
      if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        close(fd);
        continue;
      }
      Pending* c = new Pending;
      c->fd = fd;
      c->len = 0;
      c->deadline = now_ms() + static_cast<uint64_t>(std::max(1, s_recv_deadline_ms.load()));
      pending.push_back(c);
    }
  }
  while (!pending.empty()) drop(pending.size() - 1, false);
}

// Appends one line and a line feed to the reply buffer, growing it by
// doubling up to the 64 MiB limit; a line that does not fit is dropped.
void append_reply(const char* text, size_t len) {
  const size_t need = s_resp_len + len + 2;
  if (need > s_resp_cap) {
    size_t cap = s_resp_cap;
    if (s_resp_len == 0 && cap < kRespInitial && need <= kRespInitial) {
      cap = kRespInitial;
    } else {
      if (cap == 0) cap = kRespInitial;
      while (cap < need) cap *= 2;
    }
    if (cap > kRespLimit) return;
    char* grown = static_cast<char*>(std::realloc(s_resp_buf, cap));
    if (!grown) return;
    s_resp_buf = grown;
    s_resp_cap = cap;
  }
  std::memcpy(s_resp_buf + s_resp_len, text, len);
  s_resp_len += len;
  s_resp_buf[s_resp_len++] = '\n';
  s_resp_buf[s_resp_len] = '\0';
}

void dispatch(int, const char* req);

bool is_env_exact(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, value) == 0;
}

}  // namespace

int debug_recorders_active() {
  return s_recorders_listen.load(std::memory_order_relaxed) | s_recorders_observer.load(std::memory_order_relaxed);
}
void debug_recorders_note_observer(int on) { s_recorders_observer.store(on ? 1 : 0, std::memory_order_relaxed); }

// --- Switching on and off -----------------------------------------------------

void debug_server_init(int port) {
  if (s_listen != -1) return;
  if (port > 0) s_port = port;
  s_listen_err = 0;
  debug_pad_apply_initial_pad_type();
  // Probes and recordings armed from the environment hold from the first
  // guest instruction on, even when listening fails below.
  debug_startup_read_options();

  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    s_listen_err = errno;
    std::printf("kestralon: debug server socket() FAILED\n");
    std::fflush(stdout);
    debug_server_shutdown();
    return;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(s_port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    s_listen_err = errno;
    std::printf("kestralon: debug server bind(%d) FAILED\n", s_port);
    std::fflush(stdout);
    close(fd);
    s_listen = -1;
    debug_server_shutdown();
    return;
  }
  if (listen(fd, 16) < 0) {
    s_listen_err = errno;
    close(fd);
    s_listen = -1;
    return;
  }
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    s_listen_err = errno;
    close(fd);
    s_listen = -1;
    return;
  }
  s_listen = fd;
  s_recorders_listen.store(1, std::memory_order_relaxed);
  std::printf("kestralon: debug server LISTENING on 127.0.0.1:%d\n", s_port);
  std::fflush(stdout);

  s_io_mutex = new std::mutex;
  s_io_req_cv = new std::condition_variable;
  s_io_resp_cv = new std::condition_variable;
  s_resp_cap = kRespInitial;
  s_resp_buf = static_cast<char*>(std::malloc(s_resp_cap));
  if (!s_resp_buf) {
    debug_server_shutdown();
    return;
  }
  s_resp_buf[0] = '\0';
  s_resp_len = 0;
  s_io_running = 1;
  try {
    s_io_thread = new std::thread(io_thread_main);
  } catch (...) {
    s_io_running = 0;
    debug_server_shutdown();
    return;
  }
  debug_startup_prepare_rings();
  if (s_on_start) s_on_start();
}

void debug_server_shutdown() {
  s_recorders_listen.store(0, std::memory_order_relaxed);
  // Nothing reads the census while no server listens.
  ws_census_set_reader(0);
  guest_cycle_profile_uninstall();
  s_io_running = 0;
  if (s_io_thread) {
    if (s_io_mutex) {
      std::lock_guard<std::mutex> lock(*s_io_mutex);
      s_io_resp_cv->notify_all();
    }
    if (s_io_thread->get_id() != std::this_thread::get_id())
      s_io_thread->join();
    else
      s_io_thread->detach();
    delete s_io_thread;
    s_io_thread = nullptr;
  }
  if (s_listen != -1) {
    close(s_listen);
    s_listen = -1;
  }
  if (s_client != -1) {
    close(s_client);
    s_client = -1;
  }
  delete s_io_req_cv;
  delete s_io_resp_cv;
  delete s_io_mutex;
  s_io_req_cv = nullptr;
  s_io_resp_cv = nullptr;
  s_io_mutex = nullptr;
  std::free(s_resp_buf);
  s_resp_buf = nullptr;
  s_resp_len = 0;
  s_resp_cap = 0;
  s_io_state = 0;
}

void debug_server_apply_request(int port) {
  int listening = 0;
  debug_server_get_status(&listening, nullptr, nullptr);
  if (is_env_exact("PSX_DEBUG_SERVER", "0")) {
    if (listening) debug_server_shutdown();
    return;
  }
  if (is_env_exact("PSX_DEBUG_SERVER", "1")) {
    if (!listening) debug_server_init(port);
    return;
  }
  if (s_requested && !listening) debug_server_init(port);
  if (!s_requested && listening) debug_server_shutdown();
}

int debug_server_request(int on) {
  s_requested = on != 0 ? 1 : 0;
  return s_requested;
}

int debug_server_requested() {
  if (is_env_exact("PSX_DEBUG_SERVER", "0")) return 0;
  if (is_env_exact("PSX_DEBUG_SERVER", "1")) return 1;
  return s_requested;
}

void debug_server_get_status(int* listening, int* port, int* error) {
  if (listening) *listening = s_listen != -1 ? 1 : 0;
  if (port) *port = s_port;
  if (error) *error = s_listen_err;
}

int debug_server_is_connected() { return s_client != -1 ? 1 : 0; }

// --- The emulator thread --------------------------------------------------------

void debug_server_poll() {
  if (!s_io_mutex || s_in_command) return;
  char req[kReqMax];
  {
    std::lock_guard<std::mutex> lock(*s_io_mutex);
    if (s_io_state != 1) return;
    std::memcpy(req, s_io_req, sizeof req);
    s_run_seq = s_io_seq;
  }
  s_resp_len = 0;
  if (s_resp_buf) s_resp_buf[0] = '\0';
  s_in_command = 1;
  if (req[0] != '\0') dispatch(0, req);
  s_in_command = 0;
  if (!s_io_mutex) return;  // a command shut the server down
  std::lock_guard<std::mutex> lock(*s_io_mutex);
  if (s_io_state == 1 && s_io_seq == s_run_seq) {
    s_io_state = 2;
    s_io_done_seq = s_run_seq;
    s_io_resp_cv->notify_all();
  }
}

int debug_server_wait_request(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, ms));
  // Inside a command the request in flight is still posted (it is answered
  // when the command returns): waking for it would turn the rest into a spin.
  if (!s_io_mutex || s_in_command) {
    std::this_thread::sleep_until(until);
    return 0;
  }
  std::unique_lock<std::mutex> lock(*s_io_mutex);
  return s_io_req_cv->wait_until(lock, until, [] { return s_io_state == 1; }) ? 1 : 0;
}

void debug_server_wait_if_paused() {}
void debug_server_log_sio_write(uint32_t, uint32_t, int) {}

void debug_server_set_cpu(CPUState* cpu) {
  s_cpu = cpu;
  debug_cpu_ptr = cpu;
}

uint32_t debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0; }
uint32_t debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0; }
uint64_t debug_server_get_tcp_stall_ms() { return s_tcp_send_stall_ms.load(); }
int debug_server_get_tcp_drops() { return 0; }

// --- Replies ------------------------------------------------------------------------

void debug_server_send_line(const char* line) {
  if (!s_in_command || !line) return;
  append_reply(line, std::strlen(line));
}

void debug_server_send_fmt(const char* format, ...) {
  if (!s_in_command || !format) return;
  char stack[65536];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(stack, sizeof stack, format, ap);
  va_end(ap);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof stack) {
    append_reply(stack, static_cast<size_t>(n));
    return;
  }
  char* heap = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!heap) return;
  va_start(ap, format);
  const int m = std::vsnprintf(heap, static_cast<size_t>(n) + 1, format, ap);
  va_end(ap);
  if (m >= 0) append_reply(heap, static_cast<size_t>(m));
  std::free(heap);
}

void debug_server_send_error(int id, const char* text) {
  char esc[1024];
  json_escape_string(esc, sizeof esc, text ? text : "");
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, esc);
}

int debug_server_in_command() { return s_in_command; }

int debug_server_flush_reply() {
  if (!s_in_command || !s_io_mutex) return 0;
  std::unique_lock<std::mutex> lock(*s_io_mutex);
  if (s_io_state != 1 || s_io_seq != s_run_seq) return 0;
  s_io_state = 2;
  s_io_done_seq = s_run_seq;
  s_io_resp_cv->notify_all();
  // The I/O thread takes the mutex to send and sets the state back to idle.
  const uint64_t give_up = now_ms() + 5000;
  while (s_io_state == 2 && s_io_done_seq == s_run_seq && now_ms() < give_up) {
    lock.unlock();
    sleep_ms(1);
    lock.lock();
  }
  return s_io_state != 2 ? 1 : 0;
}

// --- The command table ------------------------------------------------------------

void debug_server_set_commands(const DebugCommand* table, void (*on_start)()) {
  s_commands = table;
  s_on_start = on_start;
}

const DebugCommand* debug_server_commands() { return s_commands; }

namespace {

void dispatch(int, const char* req) {
  char name[64];
  if (!json_get_str(req, "cmd", name, sizeof name)) {
    // The bare form: the line itself names the command.
    std::snprintf(name, sizeof name, "%.63s", req);
    size_t n = std::strlen(name);
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = '\0';
  }
  const int id = json_get_int(req, "id", 0);
  if (s_commands) {
    for (const DebugCommand* c = s_commands; c->name; ++c) {
      if (std::strcmp(c->name, name) == 0) {
        if (c->handler) c->handler(id, req);
        return;
      }
    }
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
}

}  // namespace

// --- Files named in requests ---------------------------------------------------------

void debug_server_set_data_dir(const std::string& dir) { s_data_dir = dir; }
const std::string& debug_server_data_dir() { return s_data_dir; }

namespace {

// The folder request paths are confined to, absolute and lexically normal.
fs::path confinement_base() {
  std::error_code ec;
  fs::path base = s_data_dir.empty() ? fs::current_path(ec) : fs::path(s_data_dir);
  return fs::absolute(base, ec).lexically_normal();
}

// `q` relative to `root` when it lies inside it (lexically), else empty.
fs::path inside_part(const fs::path& root, const fs::path& q) {
  const fs::path rel = q.lexically_relative(root);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == ".." || rel == ".") return {};
  return rel;
}

}  // namespace

bool debug_server_write_file(const std::string& path, std::string_view bytes, std::string* error) {
  const fs::path base = confinement_base();
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(path), ec).lexically_normal();
  const fs::path rel = ec ? fs::path() : inside_part(base, full);
  if (rel.empty()) return psx::atomic_write_file(path, bytes, error);
  return psx::atomic_write_beneath(base, rel, bytes, error);
}

bool debug_server_make_dir(const std::string& path, std::string* error) {
  const fs::path base = confinement_base();
  std::error_code ec;
  const fs::path full = fs::absolute(fs::path(path), ec).lexically_normal();
  if (!ec && full == base) return true;
  const fs::path rel = ec ? fs::path() : inside_part(base, full);
  if (rel.empty()) {
    fs::create_directories(path, ec);
    if (ec && error) *error = ec.message();
    return !ec;
  }
  return psx::make_folders_beneath(base, rel, error);
}

bool debug_server_resolve_path(const char* requested, const char* default_name, std::string* out,
                               std::string* error) {
  std::error_code ec;
  const fs::path base = confinement_base();
  const std::string text = (requested && *requested) ? requested : (default_name ? default_name : "");
  if (text.empty()) {
    if (error) *error = "missing path";
    return false;
  }
  const fs::path p(text);
  fs::path full;
  if (p.is_absolute()) {
    full = p.lexically_normal();
  } else {
    for (const auto& part : p)
      if (part == "..") {
        if (error) *error = "path must stay inside the data directory";
        return false;
      }
    full = (base / p).lexically_normal();
  }
  // Inside the data directory, also once links are followed.
  auto inside = [](const fs::path& root, const fs::path& q) {
    const auto rel = q.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
  };
  const fs::path real_base = fs::weakly_canonical(base, ec);
  const fs::path real_full = fs::weakly_canonical(full, ec);
  if (!inside(base, full) || ec || !inside(real_base, real_full)) {
    if (error) *error = "path must stay inside the data directory";
    return false;
  }
  if (out) *out = full.string();
  return true;
}

// --- Tests -----------------------------------------------------------------------------

std::string debug_server_run_request(const char* bytes, std::size_t len) {
  char req[kReqMax];
  const size_t n = len < kReqMax - 1 ? len : kReqMax - 1;
  if (!request_line(bytes ? bytes : "", bytes ? n : 0, req)) {
    // A connection that ends before its line feed sends what it has.
    std::memcpy(req, bytes ? bytes : "", bytes ? n : 0);
    req[bytes ? n : 0] = '\0';
  }
  s_resp_len = 0;
  if (s_resp_buf) s_resp_buf[0] = '\0';
  s_in_command = 1;
  if (req[0] != '\0') dispatch(0, req);
  s_in_command = 0;
  std::string reply = s_resp_buf ? std::string(s_resp_buf, s_resp_len) : std::string();
  s_resp_len = 0;
  return reply;
}

void debug_server_set_handoff_timeout_ms(int ms) { s_handoff_timeout_ms = ms > 0 ? ms : 30000; }
void debug_server_set_recv_deadline_ms(int ms) { s_recv_deadline_ms = ms > 0 ? ms : 5000; }

// The ICE agent on libnice. libnice runs every agent on one GLib main
// context served by one thread of ours (started with the first agent,
// joined when the last one goes); its signal handlers only fill the agent's
// queues under the agent's mutex. Everything else runs on the owner's
// thread. Agents are torn down on the context's thread, so no handler can
// run against a freed agent.
//
// libnice and what it pulls in (GLib, GIO, GnuTLS, GUPnP, libsoup, ICU,
// Kerberos: some forty libraries) are opened with the first agent, not
// linked: loading and relocating them cost every start of the program
// about 17 ms, and only a networked match makes an agent.
#include "net/znet/znet_ice.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <nice/agent.h>

#include <condition_variable>
#include <new>
#include <string>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "net/znet/znet_os.h"

const char* const ZNET_DEFAULT_STUN_HOST = "stun.l.google.com";

namespace {

// ---- libnice and GLib, opened on first use

// Every function of libnice, GObject and GLib this unit calls.
#define ZNET_NICE_FUNCTIONS(X)                                                                            \
  X(g_free) X(g_idle_source_new) X(g_main_context_new) X(g_main_context_pop_thread_default)              \
  X(g_main_context_push_thread_default) X(g_main_context_unref) X(g_main_loop_is_running)                \
  X(g_main_loop_new) X(g_main_loop_quit) X(g_main_loop_run) X(g_main_loop_unref)                         \
  X(g_object_class_find_property) X(g_object_set) X(g_object_unref) X(g_signal_connect_data)             \
  X(g_signal_handlers_disconnect_matched) X(g_slist_append) X(g_slist_free_full) X(g_source_attach)      \
  X(g_source_set_callback) X(g_source_set_priority) X(g_source_unref) X(nice_address_get_port)           \
  X(nice_address_init) X(nice_address_set_from_string) X(nice_address_to_string)                         \
  X(nice_agent_add_local_address) X(nice_agent_add_stream) X(nice_agent_attach_recv)                     \
  X(nice_agent_close_async) X(nice_agent_gather_candidates) X(nice_agent_generate_local_candidate_sdp)   \
  X(nice_agent_generate_local_sdp) X(nice_agent_get_selected_pair) X(nice_agent_new_full)                \
  X(nice_agent_parse_remote_candidate_sdp) X(nice_agent_parse_remote_sdp)                                \
  X(nice_agent_peer_candidate_gathering_done) X(nice_agent_send) X(nice_agent_set_port_range)            \
  X(nice_agent_set_relay_info) X(nice_agent_set_remote_candidates) X(nice_agent_set_stream_name)         \
  X(nice_candidate_free)

// Each member takes its type from the library header through decltype, so calls through this table
// are type-checked although nothing is linked. A new libnice or GLib call needs its name in
// ZNET_NICE_FUNCTIONS, which both declares the member here and makes open_nice fill it.
struct NiceLib {
#define ZNET_NICE_MEMBER(name) decltype(&::name) name = nullptr;
  ZNET_NICE_FUNCTIONS(ZNET_NICE_MEMBER)
#undef ZNET_NICE_MEMBER
};

// Why the library could not be opened ("" when it was), kept for every
// later attempt: a library that failed once is not tried again.
std::string s_nice_failure;

// Opens libnice (and through it GObject and GLib) once and takes every
// function; null, with s_nice_failure set, when any is missing. The handle
// stays open: GLib's type system cannot be unloaded.
const NiceLib* open_nice() {
  // The function-local static runs the lambda once, and C++ makes concurrent first callers wait
  // for it. Later calls from the owner's thread or the context's thread therefore read a settled
  // pointer without a lock of their own. A null result is kept in the same way.
  static const NiceLib* const opened = []() -> const NiceLib* {
    void* handle = nullptr;
    // RTLD_NOW makes an unresolvable symbol fail here instead of in the middle of a match.
    // RTLD_LOCAL keeps the symbols out of the program's global lookup; dlsym on this handle still
    // finds the GLib and GObject functions, because it also searches the library's dependencies.
    for (const char* name : {"libnice.so.10", "libnice.so"})
      if ((handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    if (!handle) {
      const char* e = dlerror();
      s_nice_failure = e ? e : "libnice.so.10 was not found";
      return nullptr;
    }
    auto* lib = new NiceLib();
// The return in this macro leaves the whole lambda, so the first name not found ends the opening:
// the half-filled table is deleted and s_nice_failure names that function.
#define ZNET_NICE_TAKE(name)                                                 \
    lib->name = reinterpret_cast<decltype(lib->name)>(dlsym(handle, #name)); \
    if (!lib->name) {                                                        \
      s_nice_failure = "libnice has no " #name;                              \
      delete lib;                                                            \
      return nullptr;                                                        \
    }
    ZNET_NICE_FUNCTIONS(ZNET_NICE_TAKE)
#undef ZNET_NICE_TAKE
    return lib;
  }();
  return opened;
}

// The opened library; only called once an agent exists, which needs it.
const NiceLib& lib() { return *open_nice(); }

// ---- the shared GLib main context and its thread

struct IceRuntime {
  // Guards the other fields and stays locked while the thread is started or joined, so an agent
  // created during the last one's teardown waits and then starts a fresh loop.
  std::mutex mu;
  // Number of successful runtime_acquire calls not yet matched by runtime_release. The step from 0
  // to 1 starts the thread and the step from 1 to 0 stops it.
  int users = 0;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
};

IceRuntime& runtime() {
  static IceRuntime* rt = new IceRuntime();  // never destroyed: agents may outlive statics
  return *rt;
}

GMainContext* runtime_acquire() {
  IceRuntime& rt = runtime();
  std::lock_guard<std::mutex> lock(rt.mu);
  if (rt.users++ == 0) {
    rt.ctx = lib().g_main_context_new();
    rt.loop = lib().g_main_loop_new(rt.ctx, FALSE);
    GMainLoop* loop = rt.loop;
    GMainContext* ctx = rt.ctx;
    // The thread gets the loop and context by value, so it has no need to read the IceRuntime
    // fields, which change under rt.mu. Making ctx the thread's default context lets GLib's
    // asynchronous calls begun on this thread deliver their callbacks here.
    rt.thread = std::thread([loop, ctx]() {
      lib().g_main_context_push_thread_default(ctx);
      lib().g_main_loop_run(loop);
      lib().g_main_context_pop_thread_default(ctx);
    });
    // Wait until the loop runs so that invocations are served.
    while (!lib().g_main_loop_is_running(loop)) std::this_thread::yield();
  }
  return rt.ctx;
}

// Must be called once for each runtime_acquire, after the agent's libnice object has been torn
// down, since that teardown needs the loop to be running. It must not run on the context's thread,
// which would then join itself.
void runtime_release() {
  IceRuntime& rt = runtime();
  std::lock_guard<std::mutex> lock(rt.mu);
  if (--rt.users > 0) return;
  // The quit is certain to count because runtime_acquire waited until the loop was running.
  // g_main_loop_run sets the running flag itself, so a quit arriving before it would be lost and
  // the join below would wait forever.
  lib().g_main_loop_quit(rt.loop);
  if (rt.thread.joinable()) rt.thread.join();
  lib().g_main_loop_unref(rt.loop);
  lib().g_main_context_unref(rt.ctx);
  rt.loop = nullptr;
  rt.ctx = nullptr;
}

// One call handed to the context's thread. It lives on the stack of run_on_context, which cannot
// return before done is set, so the callback can use a plain pointer to it.
struct Invocation {
  std::function<void()> fn;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

gboolean invoke_cb(gpointer data) {
  Invocation* inv = static_cast<Invocation*>(data);
  inv->fn();
  // Setting done and notifying both happen with the mutex held. The waiter cannot leave its wait
  // until the lock is released, so the Invocation still exists when notify_all touches its
  // condition variable.
  std::lock_guard<std::mutex> lock(inv->mu);
  inv->done = true;
  inv->cv.notify_all();
  return G_SOURCE_REMOVE;
}

// Runs fn on the context's thread and waits for it.
void run_on_context(GMainContext* ctx, std::function<void()> fn) {
  // Calling this from the context's thread would deadlock, as the thread would wait for work only
  // it can do. The caller must not hold the agent's mutex either: a signal handler waiting for
  // that mutex would keep the loop from ever reaching this call.
  Invocation inv;
  inv.fn = std::move(fn);
  GSource* src = lib().g_idle_source_new();
  // Idle sources have a low priority by default, so steady socket traffic on the loop could put
  // the call off. High priority runs it ahead of the ordinary sources.
  lib().g_source_set_priority(src, G_PRIORITY_HIGH);
  lib().g_source_set_callback(src, invoke_cb, &inv, nullptr);
  lib().g_source_attach(src, ctx);
  // The context took its own reference when the source was attached, so dropping ours leaves the
  // source alive until invoke_cb returns G_SOURCE_REMOVE.
  lib().g_source_unref(src);
  std::unique_lock<std::mutex> lock(inv.mu);
  inv.cv.wait(lock, [&] { return inv.done; });
}

// The packet ring holds 256 slots of 2048 bytes, 524288 bytes of data in each agent, which is why
// an agent belongs on the heap and not on a stack.
constexpr int kRecvSlots = 256;
constexpr int kRecvBytes = 2048;
constexpr int kCandSlots = 32;
constexpr int kCandChars = 280;

}  // namespace

// State of one connection, kept across ICE restarts while the libnice object inside is replaced.
// Fields marked (m) are filled by handlers on the context's thread and drained by the owner under
// mu; the read, write and count indexes of both rings follow the same rule.
struct ZNetIceAgent {
  NiceAgent* nice = nullptr;
  guint stream = 0;
  GMainContext* ctx = nullptr;
  std::mutex mu;
  // Uses the numbering of libnice's component states, 0 to 5, which is also the index order in
  // znet_ice_state_name.
  volatile uint32_t state = 0;
  ZNetIceEmitFn emit = nullptr;
  void* emit_user = nullptr;
  bool gathering_done = false;  // (m)
  // While set, remote descriptions and remote candidates are ignored. A restart clears it.
  bool frozen = false;
  uint32_t drops = 0;  // (m)
  bool remote_set = false;
  struct {
    uint8_t data[kRecvBytes];
    uint32_t length;
    uint64_t at_ms;
  } rq[kRecvSlots];  // (m)
  // Read is the oldest entry and write the next slot to fill. Both are equal when the ring is
  // empty and when it is full, so count is what tells the two apart.
  uint32_t rq_read = 0, rq_write = 0, rq_count = 0;
  char cq[kCandSlots][kCandChars];  // (m)
  uint32_t cq_read = 0, cq_write = 0, cq_count = 0;
  char stun_host[128] = "";
  char turn_host[128] = "";
  char turn_user[192] = "";
  char turn_password[128] = "";
  char bind_address[64] = "";
  int turn_count = 0;
  uint16_t turn_port = 0;
  uint16_t stun_port = 0;
  uint16_t local_port = 0;
  bool controlling = false;
  bool gathering_started = false;
  // Gathering was asked for on the controlled side before the peer's description came. It starts
  // when that description arrives or when the agent is made controlling.
  bool gathering_deferred = false;
  // Gathering was asked for and failed (e.g. an interface address that
  // cannot be bound yet); the poll tries again from this time on.
  uint64_t gather_retry_ms = 0;
  bool pair_logged = false;
  bool force_relay = false;
  // Limits the automatic fall-back to relay to once per agent. reset_for_restart leaves this and
  // force_relay as they are, so a restart does not return to direct paths.
  bool relay_fallback_done = false;
  int remote_candidates = 0;
  int public_remote_candidates = 0;
  // The servers' names, looked up on threads of their own (a resolver that
  // takes seconds must not hold the owner's thread, the lobby's pump or the
  // game's frame): the lookups, their answers once in (empty: no such
  // server or no answer), whether those are set on the current libnice
  // agent, and a gathering asked for before they came.
  ZNetOsLookup* stun_lookup = nullptr;
  ZNetOsLookup* turn_lookup = nullptr;
  bool lookup_taken = false;
  std::string stun_ip, turn_ip;
  // Belongs to the current libnice object, so create_nice clears it, while the looked-up addresses
  // stay and can be given to the next object without a new lookup.
  bool servers_applied = false;
  bool gather_waits_for_servers = false;
};

namespace {

// Copies with truncation; the result is terminated whenever cap is above zero, and a null source
// gives an empty string.
void copy_cut(char* dst, size_t cap, const char* src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

// Called on the owner's thread, from polling and gathering, with the agent's mutex free. The
// signal lives on this stack frame, so the callback must copy what it wants to keep.
void emit_signal(ZNetIceAgent* a, uint32_t kind, const char* text) {
  if (!a->emit) return;
  ZNetIceSignal sig{};
  sig.kind = kind;
  sig.flag = 0;
  sig.slot = -1;
  copy_cut(sig.text, sizeof(sig.text), text);
  a->emit(&sig, a->emit_user);
}

// Finds the type token of a candidate line. The result is a string literal, empty when the line is
// null or has no known type, so callers can compare it directly and must not free it.
const char* cand_type(const char* line) {
  if (!line) return "";
  if (std::strstr(line, " typ relay")) return "relay";
  if (std::strstr(line, " typ srflx")) return "srflx";
  if (std::strstr(line, " typ prflx")) return "prflx";
  if (std::strstr(line, " typ host")) return "host";
  return "";
}

// Fills both buffers with candidate lines of the selected pair, or returns false and leaves them
// untouched while no pair exists. The remote candidate goes through the same "local" formatter
// because both have the same structure. The candidates stay libnice's; only the generated strings
// are freed.
bool selected_lines(ZNetIceAgent* a, char* local, size_t lcap, char* remote, size_t rcap) {
  if (!a->nice) return false;
  NiceCandidate* l = nullptr;
  NiceCandidate* r = nullptr;
  if (!lib().nice_agent_get_selected_pair(a->nice, a->stream, 1, &l, &r) || !l || !r) return false;
  gchar* ls = lib().nice_agent_generate_local_candidate_sdp(a->nice, l);
  gchar* rs = lib().nice_agent_generate_local_candidate_sdp(a->nice, r);
  copy_cut(local, lcap, ls);
  copy_cut(remote, rcap, rs);
  lib().g_free(ls);
  lib().g_free(rs);
  return true;
}

// Writes each end as address and port joined by a colon. An IPv6 address gets no brackets, so its
// port is what follows the last colon. As with selected_lines, false leaves the buffers untouched.
bool selected_addresses(ZNetIceAgent* a, char* local, size_t lcap, char* remote, size_t rcap) {
  if (!a->nice) return false;
  NiceCandidate* l = nullptr;
  NiceCandidate* r = nullptr;
  if (!lib().nice_agent_get_selected_pair(a->nice, a->stream, 1, &l, &r) || !l || !r) return false;
  char buf[NICE_ADDRESS_STRING_LEN];
  lib().nice_address_to_string(&l->addr, buf);
  std::snprintf(local, lcap, "%s:%u", buf, lib().nice_address_get_port(&l->addr));
  lib().nice_address_to_string(&r->addr, buf);
  std::snprintf(remote, rcap, "%s:%u", buf, lib().nice_address_get_port(&r->addr));
  return true;
}

void log_selected_pair(ZNetIceAgent* a) {
  if (a->pair_logged || !a->nice) return;
  char l[512], r[512];
  if (!selected_lines(a, l, sizeof(l), r, sizeof(r))) return;
  std::fprintf(stderr, "znet_ice: selected candidates\n  local:  %s\n  remote: %s\n", l[0] ? l : "(none)",
               r[0] ? r : "(none)");
  // Set only after a pair was found, so a state change that comes before one is known leaves the
  // logging to the next. A restart clears it, and the new pair is logged again.
  a->pair_logged = true;
  if (a->force_relay && !(std::strcmp(cand_type(l), "relay") == 0 && std::strcmp(cand_type(r), "relay") == 0)) {
    const char* lt = cand_type(l);
    const char* rt = r[0] ? cand_type(r) : "unknown";
    std::fprintf(stderr,
                 "znet_ice: force_relay but pair is local=%s remote=%s (libnice still gathers local host; non-relay "
                 "was stripped from signaled SDP/trickle)\n",
                 lt[0] ? lt : "unknown", rt[0] ? rt : "unknown");
  }
  char la[256], ra[256];
  if (selected_addresses(a, la, sizeof(la), ra, sizeof(ra)))
    std::fprintf(stderr, "znet_ice: selected addresses local=%s remote=%s\n", la[0] ? la : "(none)",
                 ra[0] ? ra : "(none)");
}

// ---- libnice signal handlers (context thread)

void on_state_changed(NiceAgent*, guint, guint, guint state, gpointer user) {
  ZNetIceAgent* a = static_cast<ZNetIceAgent*>(user);
  {
    std::lock_guard<std::mutex> lock(a->mu);
    // Values outside 1 to 5 are stored as 0, idle, which keeps the state within the table of
    // names. The lock covers just this store; the logging below runs without it.
    a->state = (state >= 1 && state <= 5) ? state : 0;
  }
  if (state == 3 || state == 4) log_selected_pair(a);
  if (state == 5) std::fprintf(stderr, "znet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

void on_candidate(NiceAgent* agent, NiceCandidate* cand, gpointer user) {
  ZNetIceAgent* a = static_cast<ZNetIceAgent*>(user);
  if (!cand) return;
  gchar* line = lib().nice_agent_generate_local_candidate_sdp(agent, cand);
  if (!line) return;
  // In relay-only mode libnice may still gather host candidates, so they are held back here and
  // the peer is not offered a direct address.
  if (a->force_relay && !std::strstr(line, " typ relay")) {
    lib().g_free(line);
    return;
  }
  if (line[0]) {
    std::lock_guard<std::mutex> lock(a->mu);
    // A full ring gives up its oldest line. With read and write both 5 and count 32, read moves to
    // 6 and count to 31, then the new line overwrites slot 5 and count is 32 again.
    if (a->cq_count == kCandSlots) {
      a->cq_read = (a->cq_read + 1) % kCandSlots;
      --a->cq_count;
    }
    copy_cut(a->cq[a->cq_write], kCandChars, line);
    a->cq_write = (a->cq_write + 1) % kCandSlots;
    ++a->cq_count;
  }
  lib().g_free(line);
}

void on_gathering_done(NiceAgent*, guint, gpointer user) {
  ZNetIceAgent* a = static_cast<ZNetIceAgent*>(user);
  std::lock_guard<std::mutex> lock(a->mu);
  a->gathering_done = true;
}

void on_recv(NiceAgent*, guint, guint, guint len, gchar* buf, gpointer user) {
  ZNetIceAgent* a = static_cast<ZNetIceAgent*>(user);
  // A datagram larger than a slot is discarded whole instead of being cut, and it does not add to
  // drops, which counts packets pushed out of a full ring.
  if (!buf || len < 1 || len > kRecvBytes) return;
  // The arrival time is taken before the lock, so time spent waiting for the owner to finish a
  // read does not show up as network delay.
  const uint64_t now = znet_os_monotonic_ms();
  std::lock_guard<std::mutex> lock(a->mu);
  if (a->rq_count == kRecvSlots) {
    a->rq_read = (a->rq_read + 1) % kRecvSlots;
    --a->rq_count;
    ++a->drops;
  }
  auto& slot = a->rq[a->rq_write];
  std::memcpy(slot.data, buf, len);
  slot.length = len;
  slot.at_ms = now;
  a->rq_write = (a->rq_write + 1) % kRecvSlots;
  ++a->rq_count;
}

// Starts the lookups of the servers the agent was configured with (STUN
// only when it may be used: relay-only agents never ask it).
void start_server_lookup(ZNetIceAgent* a) {
  if (a->stun_host[0] && !a->force_relay) a->stun_lookup = znet_os_lookup_start(a->stun_host, a->stun_port);
  if (a->turn_count) a->turn_lookup = znet_os_lookup_start(a->turn_host, a->turn_port);
}

// Whether the lookups have answered; their answers are then the agent's.
bool lookup_done(ZNetIceAgent* a) {
  if (a->lookup_taken) return true;
  sockaddr_in stun{}, turn{};
  // A result of 0 means still looking, 1 means an address came, and anything else counts as no
  // address. A server that was not configured has no lookup and starts at -1, so it does not hold
  // the agent up.
  const int stun_rc = a->stun_lookup ? znet_os_lookup_result(a->stun_lookup, &stun) : -1;
  const int turn_rc = a->turn_lookup ? znet_os_lookup_result(a->turn_lookup, &turn) : -1;
  // Both lookups must have ended before either answer is taken: a fast STUN answer waits for a
  // slow TURN one, because libnice reads the two together when gathering starts.
  if (stun_rc == 0 || turn_rc == 0) return false;
  char ip[INET_ADDRSTRLEN];
  if (stun_rc == 1 && inet_ntop(AF_INET, &stun.sin_addr, ip, sizeof(ip))) a->stun_ip = ip;
  if (turn_rc == 1 && inet_ntop(AF_INET, &turn.sin_addr, ip, sizeof(ip))) a->turn_ip = ip;
  znet_os_lookup_release(&a->stun_lookup);
  znet_os_lookup_release(&a->turn_lookup);
  a->lookup_taken = true;
  return true;
}

// Gives the current libnice agent the servers that answered; before its
// candidates are gathered, which is when libnice reads them.
void apply_servers(ZNetIceAgent* a) {
  if (!a->nice || a->servers_applied) return;
  // force_relay is tested again because it can be switched on after the STUN lookup began, by a
  // relay restart. The known STUN address must then not be used.
  if (!a->stun_ip.empty() && !a->force_relay)
    lib().g_object_set(a->nice, "stun-server", a->stun_ip.c_str(), "stun-server-port",
                       static_cast<guint>(a->stun_port), nullptr);
  if (a->turn_count && !a->turn_ip.empty())
    lib().nice_agent_set_relay_info(a->nice, a->stream, 1, a->turn_ip.c_str(), a->turn_port, a->turn_user,
                                    a->turn_password, NICE_RELAY_TYPE_TURN_UDP);
  a->servers_applied = true;
}

// Whether every IPv4 address this machine has is a loopback one (a machine
// alone, or a private network namespace). libnice leaves loopback out of
// its host candidates; on such a machine the only peers are its own
// processes, and they are reached there.
bool only_loopback_addresses() {
  ZNetIpv4Entry list[16];
  const int n = znet_ipv4_enumerate(list, 16);
  // A failed enumeration (negative) answers false, which leaves libnice to find the interfaces
  // itself; no addresses at all counts as loopback only. The loop below also stops at 16, the size
  // of the list, whatever the count says.
  if (n <= 0) return n == 0;
  for (int i = 0; i < n && i < 16; ++i)
    if (std::strncmp(list[i].address, "127.", 4) != 0) return false;
  return true;
}

// Creates the libnice agent from the copied configuration.
bool create_nice(ZNetIceAgent* a) {
  NiceAgent* nice = lib().nice_agent_new_full(a->ctx, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
  if (!nice) return false;
  // Only UDP candidates are wanted, and libnice is kept from opening router ports of its own.
  lib().g_object_set(nice, "ice-tcp", FALSE, "upnp", FALSE, "controlling-mode", a->controlling ? TRUE : FALSE, nullptr);
  // The property is looked up first because not every libnice has it. Without it, the filters in
  // on_candidate and ice_sdp_strip_non_relay still keep direct candidates out of what is
  // signalled.
  if (a->force_relay && a->turn_count &&
      lib().g_object_class_find_property(G_OBJECT_GET_CLASS(nice), "force-relay"))
    lib().g_object_set(nice, "force-relay", TRUE, nullptr);
  const char* local = a->bind_address[0] ? a->bind_address : only_loopback_addresses() ? "127.0.0.1" : nullptr;
  if (local) {
    NiceAddress addr;
    lib().nice_address_init(&addr);
    if (lib().nice_address_set_from_string(&addr, local)) lib().nice_agent_add_local_address(nice, &addr);
  }
  const guint stream = lib().nice_agent_add_stream(nice, 1);
  // libnice numbers streams from 1, so 0 means that none was added.
  if (stream == 0) {
    lib().g_object_unref(nice);
    return false;
  }
  lib().nice_agent_set_stream_name(nice, stream, "application");
  // Equal lower and upper bounds pin the component to this one port; a zero local_port leaves the
  // choice open.
  if (a->local_port) lib().nice_agent_set_port_range(nice, stream, 1, a->local_port, a->local_port);
  // All three handlers carry the agent as their user data, and destroy_nice finds them by that
  // pointer. A handler connected with other data would survive the teardown and could run on a
  // freed agent.
  lib().g_signal_connect_data(nice, "component-state-changed", G_CALLBACK(on_state_changed), a, nullptr, static_cast<GConnectFlags>(0));
  lib().g_signal_connect_data(nice, "new-candidate-full", G_CALLBACK(on_candidate), a, nullptr, static_cast<GConnectFlags>(0));
  lib().g_signal_connect_data(nice, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a, nullptr, static_cast<GConnectFlags>(0));
  // Attaching a receiver is also what makes libnice read the sockets on this context, so
  // connectivity checks depend on it and not just the game's packets.
  lib().nice_agent_attach_recv(nice, stream, 1, a->ctx, on_recv, a);
  a->nice = nice;
  a->stream = stream;
  a->servers_applied = false;
  // On a restart the addresses are usually known already and are set at once. On a first creation
  // the lookups have just begun, and gather_now normally sets them later.
  if (lookup_done(a)) apply_servers(a);
  return true;
}

// Closing lets libnice release its TURN allocations (a refresh with
// lifetime 0) before the agent goes; the owner waits a little for that and
// otherwise leaves the last reference to the close callback.
struct CloseWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

void on_closed(GObject* source, GAsyncResult*, gpointer data) {
  auto* wait = static_cast<std::shared_ptr<CloseWait>*>(data);
  // Drops the reference that nice_agent_new_full gave create_nice. Nothing here touches the
  // ZNetIceAgent, which may already be deleted if the owner stopped waiting.
  lib().g_object_unref(source);
  {
    std::lock_guard<std::mutex> lock((*wait)->mu);
    (*wait)->done = true;
  }
  (*wait)->cv.notify_all();
  delete wait;
}

// Takes the libnice object down from the owner's thread. The handlers are removed on the context's
// thread, where none can be half-way through, so once run_on_context returns none can reach the
// agent again. Only then does the owner wait for the close, for at most two seconds.
void destroy_nice(ZNetIceAgent* a) {
  if (!a->nice) return;
  NiceAgent* nice = a->nice;
  const guint stream = a->stream;
  // Shared because either side may finish last: the close callback holds its own heap-allocated
  // reference, so the wait state outlives this function if the two seconds run out.
  auto wait = std::make_shared<CloseWait>();
  run_on_context(a->ctx, [nice, stream, a, wait]() {
    lib().nice_agent_attach_recv(nice, stream, 1, a->ctx, nullptr, nullptr);
    lib().g_signal_handlers_disconnect_matched(nice, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, a);
    lib().nice_agent_close_async(nice, on_closed, new std::shared_ptr<CloseWait>(wait));
  });
  {
    std::unique_lock<std::mutex> lock(wait->mu);
    wait->cv.wait_for(lock, std::chrono::seconds(2), [&] { return wait->done; });
  }
  a->nice = nullptr;
  a->stream = 0;
}

// Returns 0 when gathering has begun and also when it is put off until the servers are known;
// gathering_started tells the two apart. It returns -1 when there is no libnice object or libnice
// refuses to start.
int gather_now(ZNetIceAgent* a) {
  if (!a->nice) return -1;
  if (!a->servers_applied) {
    // The servers are still being looked up: the poll gathers once they are
    // known, so the candidates include what they give.
    if (!lookup_done(a)) {
      a->gather_waits_for_servers = true;
      return 0;
    }
    apply_servers(a);
  }
  a->gather_waits_for_servers = false;
  if (!lib().nice_agent_gather_candidates(a->nice, a->stream)) return -1;
  a->gathering_started = true;
  a->gathering_deferred = false;
  // The description is sent as soon as gathering has started, without waiting for its end.
  // Candidates found later go out one by one through the queue and znet_ice_agent_poll.
  gchar* sdp = lib().nice_agent_generate_local_sdp(a->nice);
  if (!sdp) return 0;
  char text[4096];
  copy_cut(text, sizeof(text), sdp);
  lib().g_free(sdp);
  if (a->force_relay) {
    char filtered[4096];
    if (ice_sdp_strip_non_relay(text, filtered, sizeof(filtered)) == 0) copy_cut(text, sizeof(text), filtered);
  }
  // Keeps the description to 2047 characters, as many as znet_ice_agent_push_signal takes in on
  // the receiving side.
  text[2047] = '\0';
  emit_signal(a, ZNET_ICE_SIG_LOCAL_DESCRIPTION, text);
  return 0;
}

void classify_remote(ZNetIceAgent* a, const char* line) {
  if (znet_ice_candidate_address_class(line) == 1) ++a->public_remote_candidates;
}

void reset_for_restart(ZNetIceAgent* a) {
  // The old object goes first, so its handlers cannot refill the queues cleared below. Server
  // addresses, role, relay mode and the drop count are kept. The caller has to run create_nice
  // next, as a->nice is null after this.
  destroy_nice(a);
  {
    std::lock_guard<std::mutex> lock(a->mu);
    a->gathering_done = false;
    a->rq_read = a->rq_write = a->rq_count = 0;
    a->cq_read = a->cq_write = a->cq_count = 0;
  }
  a->remote_set = false;
  a->gathering_started = false;
  a->gathering_deferred = false;
  a->gather_retry_ms = 0;
  a->gather_waits_for_servers = false;
  a->pair_logged = false;
  a->remote_candidates = 0;
  a->public_remote_candidates = 0;
  a->state = 0;
  a->frozen = false;
}

}  // namespace

int znet_ice_candidate_address_class(const char* line) {
  if (!line) return -1;
  const char* p = line;
  if (std::strncmp(p, "a=", 2) == 0) p += 2;
  if (std::strncmp(p, "candidate:", 10) == 0) p += 10;
  char field[128] = "";
  for (int f = 0; f < 5; ++f) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return -1;
    size_t n = 0;
    while (p[n] && p[n] != ' ' && p[n] != '\t') ++n;
    if (f == 4) {
      const size_t k = n < 127 ? n : 127;
      std::memcpy(field, p, k);
      field[k] = '\0';
    }
    p += n;
  }
  unsigned o[4];
  const char* q = field;
  for (int i = 0; i < 4; ++i) {
    if (*q < '0' || *q > '9') return -1;
    unsigned v = 0;
    int digits = 0;
    while (*q >= '0' && *q <= '9') {
      v = v * 10 + static_cast<unsigned>(*q - '0');
      // Stopping at a fourth digit also bounds v to 999, so a long run of digits cannot overflow
      // it before the range test.
      if (++digits > 3) return -1;
      ++q;
    }
    if (v > 255) return -1;
    o[i] = v;
    if (i < 3) {
      if (*q != '.') return -1;
      ++q;
    }
  }
  const bool priv = o[0] == 10 || o[0] == 127 || (o[0] == 169 && o[1] == 254) ||
                    (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
  return priv ? 0 : 1;
}

// Copies a description without its non-relay candidate lines and ends each kept line with a plain
// newline. It returns -1 on null or zero-sized arguments or when the output is full, and in the
// latter case out holds the lines that fitted. The two buffers must not overlap.
int ice_sdp_strip_non_relay(const char* in, char* out, size_t capacity) {
  if (!in || !out || capacity == 0) return -1;
  size_t used = 0;
  out[0] = '\0';
  const char* p = in;
  while (*p) {
    const char* end = p;
    while (*end && *end != '\n' && *end != '\r') ++end;
    const size_t len = static_cast<size_t>(end - p);
    const char* t = p;
    while (t < end && (*t == ' ' || *t == '\t')) ++t;
    bool keep = true;
    const size_t rest = static_cast<size_t>(end - t);
    if ((rest >= 12 && std::strncmp(t, "a=candidate:", 12) == 0) || (rest >= 10 && std::strncmp(t, "candidate:", 10) == 0)) {
      std::string line(p, len);
      keep = line.find(" typ relay") != std::string::npos;
    }
    if (keep) {
      // Leaves room for the newline and the terminator. With capacity 10 and nothing used, a line
      // of 8 fits exactly (8 + 1 + 1), and one of 9 is refused.
      if (used + len + 1 > capacity - 1) return -1;
      std::memcpy(out + used, p, len);
      used += len;
      out[used++] = '\n';
      out[used] = '\0';
    }
    if (*end == '\r' && end[1] == '\n')
      p = end + 2;
    else if (*end)
      p = end + 1;
    else
      p = end;
  }
  return 0;
}

ZNetIceAgent* znet_ice_agent_create(const ZNetIceConfig* c, ZNetIceEmitFn emit, void* user) {
  if (!c) return nullptr;
  ZNetIceAgent* a = new (std::nothrow) ZNetIceAgent();
  if (!a) return nullptr;
  copy_cut(a->stun_host, sizeof(a->stun_host), c->stun_host);
  copy_cut(a->bind_address, sizeof(a->bind_address), c->bind_address);
  a->stun_port = c->stun_port ? c->stun_port : 3478;
  // TURN is configured only when host, user and password are all given; otherwise turn_count stays
  // 0 and the relay fall-back is unavailable.
  if (c->turn_host && c->turn_host[0] && c->turn_user && c->turn_password) {
    copy_cut(a->turn_host, sizeof(a->turn_host), c->turn_host);
    copy_cut(a->turn_user, sizeof(a->turn_user), c->turn_user);
    copy_cut(a->turn_password, sizeof(a->turn_password), c->turn_password);
    a->turn_port = c->turn_port ? c->turn_port : 3478;
    a->turn_count = 1;
  }
  a->local_port = c->local_port;
  a->controlling = c->controlling != 0;
  a->force_relay = c->force_relay != 0;
  a->emit = emit;
  a->emit_user = user;
  // Must succeed before any use of lib(), which dereferences the table without a test. At this
  // point the agent holds no lookup or runtime, so deleting it is all the clean-up needed.
  if (!open_nice()) {
    std::fprintf(stderr, "znet_ice: libnice could not be opened (%s); no ICE connection\n", s_nice_failure.c_str());
    delete a;
    return nullptr;
  }
  // Has to come before create_nice, which calls lookup_done. With no lookup started, that function
  // would take "no servers" as the final answer and keep it for the agent's life.
  start_server_lookup(a);
  a->ctx = runtime_acquire();
  if (!create_nice(a)) {
    runtime_release();
    znet_os_lookup_release(&a->stun_lookup);
    znet_os_lookup_release(&a->turn_lookup);
    delete a;
    return nullptr;
  }
  if (a->force_relay) {
    if (a->turn_count)
      std::fprintf(stderr,
                   "znet_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; libnice may still "
                   "gather local host)\n");
    else
      std::fprintf(stderr,
                   "znet_ice: force_relay set but no TURN server in ZNetIceConfig — agent created without relay\n");
  }
  return a;
}

void znet_ice_agent_destroy(ZNetIceAgent* a) {
  if (!a) return;
  // Needs the context's thread to run its teardown, so it comes before runtime_release, which may
  // stop that thread. The agent itself is deleted last.
  destroy_nice(a);
  runtime_release();
  znet_os_lookup_release(&a->stun_lookup);
  znet_os_lookup_release(&a->turn_lookup);
  delete a;
}

void znet_ice_agent_set_emit(ZNetIceAgent* a, ZNetIceEmitFn emit, void* user) {
  if (!a) return;
  a->emit = emit;
  a->emit_user = user;
}

// The controlling side gathers at once; the controlled side waits for the peer's description
// unless it already has one. Waiting also returns 0, and a repeated call after gathering has
// started does nothing.
int znet_ice_agent_start_gathering(ZNetIceAgent* a) {
  if (!a || !a->nice) return -1;
  if (a->controlling || a->remote_set) {
    if (a->gathering_started) return 0;
    return gather_now(a);
  }
  a->gathering_deferred = true;
  return 0;
}

// The owner has to call this regularly: delayed gathering, retries and the delivery of queued
// candidates all happen here.
void znet_ice_agent_poll(ZNetIceAgent* a) {
  if (!a) return;
  // gather_now clears the waiting flag before it asks libnice, so a refusal is not repeated by
  // this test on the next poll. The timer set here hands it to the retry below, 250 ms later.
  if (a->gather_waits_for_servers && a->nice && !a->gathering_started && lookup_done(a) && gather_now(a) != 0)
    a->gather_retry_ms = znet_os_monotonic_ms() + 250;
  if (a->gather_retry_ms && !a->gathering_started && a->nice && znet_os_monotonic_ms() >= a->gather_retry_ms)
    a->gather_retry_ms = gather_now(a) == 0 ? 0 : znet_os_monotonic_ms() + 250;
  // The queue is copied out under the lock and emitted after it is released. The callback can then
  // call functions that take the mutex, and the handlers are not held up. The array has as many
  // slots as the ring, so n cannot pass its end.
  char cands[kCandSlots][kCandChars];
  uint32_t n = 0;
  bool done = false;
  {
    std::lock_guard<std::mutex> lock(a->mu);
    while (a->cq_count) {
      std::memcpy(cands[n++], a->cq[a->cq_read], kCandChars);
      a->cq_read = (a->cq_read + 1) % kCandSlots;
      --a->cq_count;
    }
    done = a->gathering_done;
    a->gathering_done = false;
  }
  // Candidates go out before the end-of-gathering signal, so the peer is not told that the list is
  // complete while some of it is still to come.
  for (uint32_t i = 0; i < n; ++i) emit_signal(a, ZNET_ICE_SIG_LOCAL_CANDIDATE, cands[i]);
  if (done) emit_signal(a, ZNET_ICE_SIG_GATHERING_DONE, "");
}

void znet_ice_agent_push_signal(ZNetIceAgent* a, const ZNetIceSignal* sig) {
  if (!a || !sig) return;
  char text[2048];
  copy_cut(text, sizeof(text), sig->text);
  switch (sig->kind) {
    case ZNET_ICE_SIG_REMOTE_DESCRIPTION: {
      if (a->frozen || !text[0]) return;
      // A second description means that the peer restarted ICE, so this side needs a fresh libnice
      // object too. With TURN configured it also turns to relay only, since a peer's fall-back
      // restart offers nothing but relay candidates.
      if (a->remote_set) {
        if (a->turn_count && !a->force_relay) {
          a->force_relay = true;
          a->relay_fallback_done = true;
          std::fprintf(stderr, "znet_ice: peer ICE restart — adopting force_relay\n");
        }
        reset_for_restart(a);
        if (!create_nice(a)) return;
      }
      if (!a->nice) return;
      const char* use = text;
      char filtered[4096];
      if (a->force_relay && ice_sdp_strip_non_relay(text, filtered, sizeof(filtered)) == 0) use = filtered;
      if (lib().nice_agent_parse_remote_sdp(a->nice, use) < 0) {
        std::fprintf(stderr, "znet_ice: the peer's description was not readable (%zu bytes)\n", std::strlen(use));
        return;
      }
      a->remote_set = true;
      // This is where the controlled side normally starts: its gathering waits for the peer's
      // description. A controlling agent that has already begun passes by.
      if ((a->gathering_deferred || !a->controlling) && !a->gathering_started && gather_now(a) != 0) {
        // A fresh interface address can refuse its socket for a moment (an
        // IPv6 address still being checked for duplicates): try again soon
        // instead of leaving the agent idle until the peer gives up.
        std::fprintf(stderr, "znet_ice: gathering did not start after the peer's description; retrying\n");
        a->gather_retry_ms = znet_os_monotonic_ms() + 250;
      }
      return;
    }
    case ZNET_ICE_SIG_REMOTE_CANDIDATE: {
      if (a->frozen || !a->nice || !text[0]) return;
      if (a->force_relay && !std::strstr(text, " typ relay")) return;
      // Counted before libnice parses the line, so the counts cover the candidates received here,
      // including one it then rejects.
      ++a->remote_candidates;
      classify_remote(a, text);
      // The parser expects the attribute form, so "candidate:1 ..." becomes "a=candidate:1 ..."
      // while a line that already has the prefix is passed as it is.
      std::string line = std::strncmp(text, "a=", 2) == 0 ? std::string(text) : std::string("a=") + text;
      NiceCandidate* c = lib().nice_agent_parse_remote_candidate_sdp(a->nice, a->stream, line.c_str());
      if (!c) return;
      GSList* list = lib().g_slist_append(nullptr, c);
      lib().nice_agent_set_remote_candidates(a->nice, a->stream, 1, list);
      // libnice copies the candidates it is given, so the list and its one element are still ours
      // to free.
      lib().g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(lib().nice_candidate_free));
      return;
    }
    case ZNET_ICE_SIG_GATHERING_DONE:
      if (a->nice) lib().nice_agent_peer_candidate_gathering_done(a->nice, a->stream);
      return;
    case ZNET_ICE_SIG_CONTROLLING: {
      a->controlling = sig->flag != 0;
      if (a->nice) lib().g_object_set(a->nice, "controlling-mode", a->controlling ? TRUE : FALSE, nullptr);
      // An agent that was waiting as the controlled side has no reason to wait once it is
      // controlling, so the deferred gathering starts now.
      if (a->controlling && a->gathering_deferred && !a->gathering_started) gather_now(a);
      return;
    }
    default:
      return;
  }
}

// Sends one datagram over the selected pair. It returns the given length on success and -1 on
// empty input, on a libnice error or in any state but connected and completed.
int znet_ice_agent_send(ZNetIceAgent* a, const void* data, size_t length) {
  if (!a || !a->nice || !data || length == 0) return -1;
  const uint32_t st = a->state;
  if (st != ZNET_ICE_CONNECTED && st != ZNET_ICE_COMPLETED) return -1;
  const gint n = lib().nice_agent_send(a->nice, a->stream, 1, static_cast<guint>(length), static_cast<const gchar*>(data));
  return n < 0 ? -1 : static_cast<int>(length);
}

// Takes the oldest packet and never blocks; -1 also means an empty queue, so a caller can read
// until it gets that. A packet larger than capacity is cut, its rest is lost, and out_length gives
// the copied size. The time is the arrival on the monotonic clock.
int znet_ice_agent_recv_at(ZNetIceAgent* a, void* buffer, size_t capacity, size_t* out_length, uint64_t* at) {
  if (!a || !buffer || capacity == 0 || !out_length) return -1;
  std::lock_guard<std::mutex> lock(a->mu);
  if (a->rq_count == 0) return -1;
  const auto& slot = a->rq[a->rq_read];
  const size_t n = slot.length < capacity ? slot.length : capacity;
  std::memcpy(buffer, slot.data, n);
  *out_length = n;
  if (at) *at = slot.at_ms;
  a->rq_read = (a->rq_read + 1) % kRecvSlots;
  --a->rq_count;
  return 0;
}

int znet_ice_agent_recv(ZNetIceAgent* a, void* buffer, size_t capacity, size_t* out_length) {
  return znet_ice_agent_recv_at(a, buffer, capacity, out_length, nullptr);
}

uint32_t znet_ice_agent_state(const ZNetIceAgent* a) { return a ? a->state : 0; }

void znet_ice_agent_selected_info(ZNetIceAgent* a, char* path, size_t pcap, char* local, size_t lcap, char* remote,
                                  size_t rcap) {
  if (path && pcap) path[0] = '\0';
  if (local && lcap) local[0] = '\0';
  if (remote && rcap) remote[0] = '\0';
  if (!a) return;
  char l[512], r[512];
  const bool ok = selected_lines(a, l, sizeof(l), r, sizeof(r));
  if (path && pcap) {
    if (!ok) {
      copy_cut(path, pcap, "unknown");
    } else {
      const char* lt = cand_type(l);
      const char* rt = cand_type(r);
      const char* chosen;
      // A relay on either end makes the whole path "relay". Otherwise the remote type decides:
      // local host with remote srflx gives "srflx", and local srflx with remote host gives "host".
      if (!std::strcmp(lt, "relay") || !std::strcmp(rt, "relay"))
        chosen = "relay";
      else if (r[0])
        chosen = rt[0] ? rt : lt;
      else
        chosen = l[0] ? lt : "unknown";
      copy_cut(path, pcap, chosen[0] ? chosen : "unknown");
    }
  }
  // selected_addresses fills both ends, so an end the caller did not ask for is written to a
  // scratch buffer.
  char scratch_l[256], scratch_r[256];
  char* lo = (local && lcap) ? local : scratch_l;
  char* ro = (remote && rcap) ? remote : scratch_r;
  selected_addresses(a, lo, (local && lcap) ? lcap : sizeof(scratch_l), ro,
                     (remote && rcap) ? rcap : sizeof(scratch_r));
}

void znet_ice_agent_freeze(ZNetIceAgent* a) {
  if (a) a->frozen = true;
}
bool znet_ice_agent_is_frozen(const ZNetIceAgent* a) { return a && a->frozen; }

uint32_t znet_ice_agent_recv_drops(ZNetIceAgent* a) {
  if (!a) return 0;
  std::lock_guard<std::mutex> lock(a->mu);
  return a->drops;
}

bool znet_ice_agent_has_turn(const ZNetIceAgent* a) { return a && a->turn_count > 0; }
bool znet_ice_agent_has_remote(const ZNetIceAgent* a) { return a && a->remote_set; }
bool znet_ice_agent_is_force_relay(const ZNetIceAgent* a) { return a && a->force_relay; }
bool znet_ice_agent_relay_fallback_done(const ZNetIceAgent* a) { return a && a->relay_fallback_done; }
void znet_ice_agent_mark_relay_fallback_done(ZNetIceAgent* a) {
  if (a) a->relay_fallback_done = true;
}

// False until a first candidate has arrived, so an empty list is not mistaken for a private peer.
bool znet_ice_agent_remote_only_private(const ZNetIceAgent* a) {
  return a && a->remote_candidates > 0 && a->public_remote_candidates == 0;
}

// Works once per agent and only with TURN; both flags are set before the restart, so a failed
// attempt is not repeated. The controlling side gathers and emits a new description, which the
// peer's znet_ice_agent_push_signal sees as a second one and answers with its own restart. The
// controlled side waits for a description.
int znet_ice_agent_restart_force_relay(ZNetIceAgent* a) {
  if (!a || !a->turn_count || a->relay_fallback_done) return -1;
  a->force_relay = true;
  a->relay_fallback_done = true;
  std::fprintf(stderr,
               "znet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
  reset_for_restart(a);
  if (!create_nice(a)) return -1;
  if (a->controlling) return gather_now(a) == 0 ? 0 : -1;
  a->gathering_deferred = true;
  return 0;
}

// The first call opens the library and pays its loading time; later calls just read the kept
// result.
bool znet_ice_available() { return open_nice() != nullptr; }

const char* znet_ice_state_name(uint32_t state) {
  static const char* const names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
  return state < 6 ? names[state] : "unknown";
}

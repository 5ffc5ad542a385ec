// The lobby's ICE queries, answered once where libnice can be opened (this
// machine) and once where it cannot: the test runs itself again in a mount
// namespace of its own in which the library file reads as empty, as on a
// machine without the package.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "net/lobby/ae_np.h"
#include "net/lobby/psx_lobby.h"
#include "net/lobby/psx_lobby_caps.h"
#include "net/lobby/psx_lobby_client.h"
#include "net/znet/znet_host_ice.h"
#include "net/znet/znet_host_relay.h"
#include "net/znet/znet_ice.h"
#include "tests/net/znet/netns/netns_rig.h"

namespace {

// Set in the run without libnice.
constexpr const char* kWithoutVar = "KESTRALON_TEST_WITHOUT_LIBNICE";

// The file the dynamic loader opens for libnice ("" when it has none).
std::string libnice_file() {
  void* h = dlopen("libnice.so.10", RTLD_NOW | RTLD_LOCAL);
  if (!h) return {};
  link_map* map = nullptr;
  std::string path;
  // The loader's link map gives the path it opened. realpath turns that into an absolute path with
  // symbolic links resolved, the file the second run mounts over. If either lookup fails the path
  // stays empty, and the caller's assertion stops the test.
  if (dlinfo(h, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) {
    char real[PATH_MAX];
    if (realpath(map->l_name, real)) path = real;
  }
  return path;
}

// True only when the encoder reports a positive length and its JSON has this exact spelling,
// without spaces. A failed encoding therefore reads the same as caps without an ICE carrier.
bool relay_via_ice_written(const PsxLobbyMatchCaps& caps) {
  char out[9700];
  return psx_lobby_encode_match_caps(&caps, out, sizeof out) > 0 && std::strstr(out, "\"relay_via\":\"ice\"");
}

// One question with its expected answer for each of the two runs. Rows that check two things pack
// both into a single int, such as result * 10 + mode.
struct Query {
  const char* what;
  std::function<int()> ask;
  int with_libnice;
  int without_libnice;
};

// Every query of the table, answered here; the preferences and launcher
// values each row changes are put back.
void answer_table(bool libnice) {
  PsxLobbyMatchCaps relayed{};
  relayed.valid = 1;
  relayed.aspect_num = 4;
  relayed.aspect_den = 3;
  relayed.input_delay = 6;
  relayed.input_prediction = 10;
  relayed.relay = 1;
  const int via_was = g_lnch_relay_via_ice;
  // The rows run in order and share the process's state. The default-on row must come before those
  // that set the relay-through-host preference, and the guest agent row needs the reason left by
  // the hub row before it.
  const Query rows[] = {
      {"the library's own answer", [] { return znet_ice_available() ? 1 : 0; }, 1, 0},
      {"the host ICE hub's answer", [] { return znet_host_ice_available(); }, 1, 0},
      {"psx_lobby_ice_available", [] { return psx_lobby_ice_available(); }, 1, 0},
      {"an ICE agent can be made",
       [] {
         // An empty configuration and null arguments are enough here, since only creation is
         // tested. After the destroy, the pointer is only compared with null.
         ZNetIceConfig cfg{};
         ZNetIceAgent* a = znet_ice_agent_create(&cfg, nullptr, nullptr);
         if (a) znet_ice_agent_destroy(a);
         return a ? 1 : 0;
       },
       1, 0},
      {"relay over ICE (the launcher's option, chosen on)",
       [] {
         g_lnch_relay_via_ice = 1;
         return ae_np_relay_via_ice_get(nullptr);
       },
       1, 0},
      {"relay over ICE chosen off",
       [] {
         g_lnch_relay_via_ice = 0;
         return ae_np_relay_via_ice_get(nullptr);
       },
       0, 0},
      {"caps with the host relay name ICE as its carrier", [&] { return relay_via_ice_written(relayed) ? 1 : 0; }, 1,
       0},
      {"the relay-via-ICE preference off: no ICE carrier",
       [&] {
         // Turned back on before returning, so the preference does not stay off for later code in
         // this process.
         psx_lobby_set_relay_via_ice_pref(0);
         const int written = relay_via_ice_written(relayed) ? 1 : 0;
         psx_lobby_set_relay_via_ice_pref(1);
         return written;
       },
       0, 0},
      {"host ICE status without a hub", [] {
         ZNetHostIceStatus st{};
         // 7 is a marker. The expected 0 means that the call returned 0 and also overwrote mode
         // with 0; an untouched record would give 0 * 10 + 7 = 7.
         st.mode = 7;
         return psx_lobby_host_ice_status(&st) * 10 + st.mode;
       },
       0, 0},
      {"host ICE status into no record", [] { return psx_lobby_host_ice_status(nullptr); }, 0, 0},
      {"host relay status before any pump", [] {
         ZNetHostRelayStatus st{};
         st.mode = 7;
         return psx_lobby_host_relay_status(&st) * 10 + st.mode;
       },
       0, 0},
      {"host relay status into no record", [] { return psx_lobby_host_relay_status(nullptr); }, 0, 0},
      {"releasing the host relay's port without a relay", [] {
         psx_lobby_host_relay_release_port();
         return 1;
       },
       1, 1},
      {"the relay-through-host preference: default on", [] { return psx_lobby_relay_host_pref(); }, 1, 1},
      {"the relay-through-host preference set off, kept as a flag",
       [] {
         // Off reads back as 0 and 5 as 1, so the row gives 0 * 10 + 1 = 1. A preference stored as
         // the raw number would give 5.
         psx_lobby_set_relay_host_pref(0);
         const int off = psx_lobby_relay_host_pref();
         psx_lobby_set_relay_host_pref(5);
         return off * 10 + psx_lobby_relay_host_pref();
       },
       1, 1},
      {"the launcher's relay-through-host option sets the preference",
       [] {
         const int was = g_lnch_relay_host;
         ae_np_relay_host_set(nullptr, 0);
         const int pref = psx_lobby_relay_host_pref();
         ae_np_relay_host_set(nullptr, was);
         return pref;
       },
       0, 0},
      {"a hub taken with nothing handed over, and its reason (an earlier cause is kept)",
       [] {
         // Copied into a string so the comparison does not depend on the client's own text staying
         // unchanged. A refused take returns -1 and the right reason adds 1: -1 * 10 + 1 = -9.
         const std::string before = psx_lobby_ice_launch_error();
         ZNetIceHubSeat seats[8];
         const int got = psx_lobby_ice_take_hub(seats, 8);
         const std::string after = psx_lobby_ice_launch_error();
         return got * 10 + (after == (before.empty() ? "no ICE hub handover is pending" : before) ? 1 : 0);
       },
       -9, -9},
      {"a guest agent taken with nothing handed over keeps the first reason",
       [] {
         const std::string before = psx_lobby_ice_launch_error();
         return psx_lobby_ice_take_guest_agent() == nullptr && !before.empty() &&
                before == psx_lobby_ice_launch_error();
       },
       1, 1},
      {"discarding nothing", [] {
         psx_lobby_ice_discard();
         ZNetIceHubSeat seats[2];
         return psx_lobby_ice_take_hub(seats, 2);
       },
       -1, -1},
  };
  for (const Query& q : rows) {
    SCOPED_TRACE(q.what);
    EXPECT_EQ(q.ask(), libnice ? q.with_libnice : q.without_libnice) << (libnice ? "with" : "without") << " libnice";
  }
  g_lnch_relay_via_ice = via_was;
  // The rows above leave this preference changed, so it is set to 1, the value the default row
  // expects.
  psx_lobby_set_relay_host_pref(1);
  psx_lobby_disconnect();
}

TEST(LobbyIceQueries, AnswerWithAndWithoutLibnice) {
  psx_lobby_disconnect();
  // The child process runs this same test, so it must return here; going on would start another
  // child.
  if (std::getenv(kWithoutVar)) {
    // The run below: the library is there as a file but cannot be opened.
    answer_table(false);
    return;
  }
  const std::string lib = libnice_file();
  ASSERT_FALSE(lib.empty()) << "libnice is one of the program's dependencies (scripts/install-deps.sh)";
  answer_table(true);

  char self[PATH_MAX];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string log = rig::scratch_dir("lobby-ice-without") + "/run.log";
  // This process is root in its own user namespace: a mount namespace of
  // the child's own sees the library's file as /dev/null.
  const std::string cmd = "mount --bind /dev/null '" + lib + "' && " + kWithoutVar + "=1 exec '" + self +
                          "' --gtest_filter=LobbyIceQueries.AnswerWithAndWithoutLibnice";
  // The mount exists only in the child's namespace and goes away with it. Because the shell execs
  // the test program, the status is that program's own, or the failed mount's.
  const int status = rig::run({"unshare", "-m", "sh", "-c", cmd}, log);
  EXPECT_EQ(status, 0) << rig::capture("cat '" + log + "'");
  // A filter that matches no test can also exit with 0, so the log must show that one test really
  // ran and passed.
  EXPECT_NE(rig::capture("cat '" + log + "'").find("[  PASSED  ] 1 test"), std::string::npos)
      << rig::capture("cat '" + log + "'");
}

}  // namespace

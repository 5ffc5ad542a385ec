// The Host Lobby and Join Direct actions against UDP ports that are taken,
// in a network namespace of the test's own (see CMakeLists): a LAN room on a
// port held by netcat is refused, an online room moves to the next free port,
// and a join with 7778-7809 all taken finds no port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "launcher/ui/launcher_imgui_netplay.h"
#include "net/lobby/ae_np.h"
#include "tests/support/test_ports.h"

namespace {

int g_creates = 0, g_joins = 0;
std::string g_endpoint;
int f_create(void*, const char*, char* endpoint, const char*, const ZelvarLauncherCSettings*, int, int) {
  ++g_creates;
  g_endpoint = endpoint;
  return 0;
}
int f_join(void*, const char*, const char*, char*) { return ++g_joins, 0; }
int f_connected(void*) { return 1; }

bool port_free(int port) {
  const int fd = testports::hold_udp_port(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// `nc -u -l <port>`, stopped (by its id) when the holder goes.
struct Netcat {
  pid_t pid = -1;
  explicit Netcat(int port) {
    pid = fork();
    if (pid == 0) {
      const std::string p = std::to_string(port);
      execlp("nc", "nc", "-u", "-l", p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && port_free(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~Netcat() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

struct NetplayPorts : ::testing::Test {
  ZelvarLauncherCNetplayCallbacks table{};
  std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
  LauncherModel* m = model.get();
  void SetUp() override {
    launcher_model_init(m, nullptr, nullptr, nullptr);
    m->netplay = &table;
    table.slot[13 - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(f_create);
    table.slot[14 - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(f_join);
    table.slot[4 - 1] = reinterpret_cast<ZelvarLauncherCNetplayFn>(f_connected);
    g_creates = g_joins = 0;
    g_np_status[0] = '\0';
    std::snprintf(m->room_host_address, sizeof m->room_host_address, "127.0.0.1");
    std::snprintf(m->room_port, sizeof m->room_port, "7790");
    m->room_max_choice = 2;
    m->host_modal_open = 1;
    // The network settings file lands in a folder of the test's own.
    char tmpl[] = "/tmp/kest_np_ports_XXXXXX";
    dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    if (chdir("/") == 0) std::filesystem::remove_all(dir);
  }
  std::string dir;
};

TEST_F(NetplayPorts, LanRoomOnAPortHeldByNetcatIsRefused) {
  Netcat nc(7790);
  ASSERT_FALSE(port_free(7790)) << "netcat holds the port";
  m->host_is_lan = 1;
  EXPECT_FALSE(np_host_create(m, 2));
  EXPECT_STREQ(np_host_create_status(), "Port 7790 is already in use. Choose a different port for this LAN lobby.");
  EXPECT_EQ(g_creates, 0);
  EXPECT_EQ(m->host_modal_open, 1);
}

TEST_F(NetplayPorts, OnlineRoomMovesToTheNextFreePort) {
  Netcat nc(7790);
  m->host_is_lan = 0;
  ASSERT_TRUE(np_host_create(m, 4));
  EXPECT_EQ(g_endpoint, "127.0.0.1:7791");
  EXPECT_STREQ(m->room_port, "7791") << "the port field shows the port really used";
  EXPECT_STREQ(m->room_join_target, "127.0.0.1:7791");
  EXPECT_EQ(m->room_max_players, 2);
  EXPECT_EQ(m->host_modal_open, 0);
}

TEST_F(NetplayPorts, JoinWithEveryGuestPortTakenFindsNone) {
  std::vector<int> held;
  for (int p = 7778; p <= 7809; ++p) held.push_back(testports::hold_udp_port(p));
  for (int fd : held) ASSERT_GE(fd, 0);
  std::snprintf(m->room_direct_address, sizeof m->room_direct_address, "127.0.0.1");
  std::snprintf(m->room_direct_port, sizeof m->room_direct_port, "7777");
  m->join_direct_open = 1;
  EXPECT_FALSE(np_join_direct(m));
  EXPECT_STREQ(g_np_status, "No free UDP port near 7778. Try again.");
  EXPECT_EQ(g_joins, 0);
  ::close(held.back());  // 7809 free again: the join goes ahead
  EXPECT_TRUE(np_join_direct(m));
  EXPECT_EQ(g_joins, 1);
  EXPECT_STREQ(m->room_join_target, "127.0.0.1:7777");
  for (size_t i = 0; i + 1 < held.size(); ++i) ::close(held[i]);
}

}  // namespace

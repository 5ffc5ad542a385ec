// Two pair-driver processes play the toy game together: on fixed ports
// 127.0.0.1:7777/7778 (in a namespace of their own, so the ports never
// collide), with the library's link simulator engaged, and between two
// namespaces through an impaired link. Their printed rows and states must
// be identical line by line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/net/znet/impair_relay.h"
#include "tests/net/znet/netns/netns_rig.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') out.push_back(line);
  return out;
}

struct PairRun {
  std::string a_out, b_out, a_log, b_log;
  int a_rc = -1, b_rc = -1;
};

// Runs both drivers (inside `ns_a` and `ns_b`) until both end by themselves.
PairRun run_pair(const rig::Netns& ns_a, const rig::Netns& ns_b, const std::string& dir, const std::string& bind_a,
                 const std::string& peer_a, const std::string& bind_b, const std::string& peer_b, int ticks,
                 const std::vector<std::string>& env, const std::vector<std::string>& extra_a = {}) {
  PairRun r;
  r.a_out = dir + "/a.rows";
  r.b_out = dir + "/b.rows";
  r.a_log = dir + "/a.log";
  r.b_log = dir + "/b.log";
  auto argv = [&](const rig::Netns& ns, int slot, const std::string& bind, const std::string& peer,
                  const std::string& out, const std::vector<std::string>& extra) {
    std::vector<std::string> v = ns.enter();
    v.push_back("env");
    v.insert(v.end(), env.begin(), env.end());
    v.insert(v.end(), {ZNET_PAIR_DRIVER, "--slot", std::to_string(slot), "--bind", bind, "--peer", peer, "--ticks",
                       std::to_string(ticks), "--delay", "2", "--out", out, "--quiet-ms", "120000"});
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  rig::Process a(argv(ns_a, 0, bind_a, peer_a, r.a_out, extra_a), r.a_log);
  rig::Process b(argv(ns_b, 1, bind_b, peer_b, r.b_out, {}), r.b_log);
  r.a_rc = a.wait();
  r.b_rc = b.wait();
  return r;
}

void expect_identical(const PairRun& r, size_t ticks) {
  EXPECT_EQ(r.a_rc, 0) << rig::read_file(r.a_log);
  EXPECT_EQ(r.b_rc, 0) << rig::read_file(r.b_log);
  const std::vector<std::string> a = lines_of(rig::read_file(r.a_out)), b = lines_of(rig::read_file(r.b_out));
  ASSERT_EQ(a.size(), ticks);
  ASSERT_EQ(b.size(), ticks);
  for (size_t i = 0; i < ticks; ++i) ASSERT_EQ(a[i], b[i]) << "first difference at tick " << i;
}

std::string line_of_tick(const std::string& rows, uint32_t tick) {
  for (const std::string& l : lines_of(rows))
    if (l.rfind(std::to_string(tick) + " ", 0) == 0) return l;
  return "";
}

TEST(ZnetPair, LoopbackFixedPortsThenTheLinkSimulator) {
  rig::Netns ns;
  ASSERT_TRUE(ns.ok());
  const std::string dir = rig::scratch_dir("pair-loopback");
  // 3,600 ticks at D 2; the host asks for D 8 at tick 1000, which every
  // peer applies from tick 1012.
  PairRun r = run_pair(ns, ns, dir, "127.0.0.1:7777", "127.0.0.1:7778", "127.0.0.1:7778", "127.0.0.1:7777", 3600, {},
                       {"--delay-change", "1000:8"});
  expect_identical(r, 3600);
  const std::string rows = rig::read_file(r.a_out);
  EXPECT_NE(rows.find("request_delay_change 8 at 1000\n"), std::string::npos);
  EXPECT_NE(line_of_tick(rows, 1011).find(" D2 "), std::string::npos);
  EXPECT_NE(line_of_tick(rows, 1012).find(" D8 "), std::string::npos);
  EXPECT_NE(line_of_tick(rig::read_file(r.b_out), 1012).find(" D8 "), std::string::npos);

  // 1,200 more ticks with the receive-side link simulator on both sides.
  const std::string dir2 = rig::scratch_dir("pair-loopback-sim");
  PairRun s = run_pair(ns, ns, dir2, "127.0.0.1:7777", "127.0.0.1:7778", "127.0.0.1:7778", "127.0.0.1:7777", 1200,
                       {"ZNET_SIM_LOSS_PCT=30", "ZNET_SIM_LATENCY_MS=40", "ZNET_SIM_JITTER_MS=30"});
  expect_identical(s, 1200);
  EXPECT_NE(rig::read_file(s.a_log).find("znet: *** LINK SIMULATOR ENGAGED *** +40ms recv delay, +/-30ms jitter, "
                                         "30% loss (this side only; peer adds its own)."),
            std::string::npos);
}

TEST(ZnetPair, BetweenTwoNamespacesOverAnImpairedLink) {
  // A and B each reach a router namespace R over a veth. The link between
  // them is impaired by netem where the kernel has it, else by the
  // impairment relay running inside R.
  rig::Netns a, b, r;
  ASSERT_TRUE(a.ok() && b.ok() && r.ok());
  ASSERT_TRUE(rig::link(a, "va", "10.57.1.2/24", r, "ra", "10.57.1.1/24"));
  ASSERT_TRUE(rig::link(b, "vb", "10.57.2.2/24", r, "rb", "10.57.2.1/24"));
  ASSERT_EQ(a.sh("ip route add default via 10.57.1.1"), 0);
  ASSERT_EQ(b.sh("ip route add default via 10.57.2.1"), 0);
  const std::string dir = rig::scratch_dir("pair-netns");
  const bool netem = rig::netem_available();
  PairRun run;
  if (netem) {
    std::printf("impairment: tc netem (loss 10%%, delay 20ms +/- 15ms) on the router's links\n");
    ASSERT_EQ(r.sh("echo 1 > /proc/sys/net/ipv4/ip_forward"), 0);
    ASSERT_EQ(r.sh("tc qdisc add dev ra root netem loss 10% delay 20ms 15ms && "
                   "tc qdisc add dev rb root netem loss 10% delay 20ms 15ms"),
              0);
    run = run_pair(a, b, dir, "10.57.1.2:7777", "10.57.2.2:7778", "10.57.2.2:7778", "10.57.1.2:7777", 1200, {});
  } else {
    std::printf("impairment: the impairment relay in the router namespace (this kernel has no netem qdisc): "
                "loss 10%%, delay 20ms +/- 15ms, 1%% duplicates, 1%% bit flips\n");
    znet_test::ImpairConfig imp;
    imp.loss_pct = 10;
    imp.delay_ms = 20;
    imp.jitter_ms = 15;
    imp.dup_pct = 1;
    imp.flip_pct = 1;
    znet_test::ImpairRelay relay(imp, "10.57.1.1", 7000, znet_test::relay_addr("10.57.1.2", 7777), "10.57.2.1", 7000,
                                 znet_test::relay_addr("10.57.2.2", 7778), r.path());
    ASSERT_TRUE(relay.ok());
    run = run_pair(a, b, dir, "10.57.1.2:7777", "10.57.1.1:7000", "10.57.2.2:7778", "10.57.2.1:7000", 1200, {});
    EXPECT_GT(relay.stats().dropped, 0u);
  }
  expect_identical(run, 1200);
}

// Long runs of every impairment, one after another: `make soak` runs them
// (they are not part of `make test`). ZNET_SOAK_TICKS sets the length of
// each run (default 20,000 ticks).
TEST(ZnetPairSoak, DISABLED_EveryImpairment) {
  const char* env = std::getenv("ZNET_SOAK_TICKS");
  const int ticks = env && std::atoi(env) > 0 ? std::atoi(env) : 20000;
  rig::Netns a, b, r;
  ASSERT_TRUE(a.ok() && b.ok() && r.ok());
  ASSERT_TRUE(rig::link(a, "va", "10.57.1.2/24", r, "ra", "10.57.1.1/24"));
  ASSERT_TRUE(rig::link(b, "vb", "10.57.2.2/24", r, "rb", "10.57.2.1/24"));
  struct Case {
    const char* name;
    znet_test::ImpairConfig imp;
    std::vector<std::string> sim_env;
  };
  auto imp = [](uint32_t loss, uint32_t delay, uint32_t jitter, uint32_t dup, uint32_t flip) {
    znet_test::ImpairConfig c;
    c.loss_pct = loss;
    c.delay_ms = delay;
    c.jitter_ms = jitter;
    c.dup_pct = dup;
    c.flip_pct = flip;
    return c;
  };
  const Case cases[] = {
      {"loss 30%", imp(30, 0, 0, 0, 0), {}},
      {"delay 80 ms", imp(0, 80, 0, 0, 0), {}},
      {"jitter 40 +/- 40 ms (reordering)", imp(0, 40, 40, 0, 0), {}},
      {"duplicates 20%", imp(0, 5, 0, 20, 0), {}},
      {"bit flips 10%", imp(0, 5, 0, 0, 10), {}},
      {"everything at once", imp(15, 30, 25, 5, 5), {}},
      {"link simulator 30% / 40 +/- 30 ms", imp(0, 0, 0, 0, 0),
       {"ZNET_SIM_LOSS_PCT=30", "ZNET_SIM_LATENCY_MS=40", "ZNET_SIM_JITTER_MS=30"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::printf("soak: %s, %d ticks\n", c.name, ticks);
    std::fflush(stdout);
    const std::string dir = rig::scratch_dir("soak-" + std::to_string(n++));
    znet_test::ImpairRelay relay(c.imp, "10.57.1.1", 7000, znet_test::relay_addr("10.57.1.2", 7777), "10.57.2.1",
                                 7000, znet_test::relay_addr("10.57.2.2", 7778), r.path());
    ASSERT_TRUE(relay.ok());
    PairRun run =
        run_pair(a, b, dir, "10.57.1.2:7777", "10.57.1.1:7000", "10.57.2.2:7778", "10.57.2.1:7000", ticks, c.sim_env);
    expect_identical(run, static_cast<size_t>(ticks));
  }
}

}  // namespace

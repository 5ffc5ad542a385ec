// The waiting room's ICE hub between two namespaces (host and guest), with
// the lobby's signal routing played by the test: a guest description that
// arrives before the host lists the guest is held and applied later, both
// sides complete, round trips are measured, the guest reports its path,
// and the completed agents are handed to sessions that play together.
// Also LAN room beacons between namespaces and the ICE round-trip probe.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "net/znet/znet_host_ice.h"
#include "net/znet/znet_lan_beacon.h"
#include "net/znet/znet_proto.h"
#include "net/znet/znet_rtt_probe.h"
#include "net/znet/znet_session.h"
#include "tests/net/znet/netns/netns_rig.h"
#include "tests/net/znet/znet_test_util.h"

namespace {

struct Msg {
  std::string to, from;
  int kind, flag;
  std::string text;
};

struct Lobby {
  std::deque<Msg> queue;
  std::vector<std::string> json;
  std::string me;
  static void send_signal(const char* to, int kind, int flag, const char* text, void* user) {
    Lobby* l = static_cast<Lobby*>(user);
    l->queue.push_back({to, l->me, kind, flag, text});
  }
  static int send_json(const char* json, void* user) {
    static_cast<Lobby*>(user)->json.emplace_back(json);
    return 0;
  }
};

struct Tick {
  uint32_t tick = 0;
};

TEST(ZnetHostIceHub, HeldSignalsCompletionReportsAndHandOver) {
  rig::Netns nh, ng;
  ASSERT_TRUE(nh.ok() && ng.ok());
  ASSERT_TRUE(rig::link(nh, "hh", "10.61.0.1/24", ng, "hg", "10.61.0.2/24"));
  ZNetHostIce* host = znet_host_ice_create();
  ZNetHostIce* guest = znet_host_ice_create();
  Lobby lh, lg;
  lh.me = "host-player";
  lg.me = "guest-player";
  ZNetHostIcePeerRef none[1] = {{"nobody", -1}};
  ZNetHostIcePeerRef guest_ref[1] = {{"guest-player", 1}};
  ZNetHostIcePeerRef host_ref[1] = {{"host-player", 0}};
  ZNetHostIceInput hin{1, 1, 0, none, 1, "", 0, "10.61.0.1", Lobby::send_signal, Lobby::send_json, &lh,
                       nullptr, 0, nullptr, nullptr, 0};
  ZNetHostIceInput gin{1, 0, 1, host_ref, 1, "", 0, "10.61.0.2", Lobby::send_signal, Lobby::send_json, &lg,
                       nullptr, 0, nullptr, nullptr, 0};
  auto deliver = [&](Lobby& from, ZNetHostIce* to_hub, const rig::Netns& to_ns) {
    while (!from.queue.empty()) {
      const Msg m = from.queue.front();
      from.queue.pop_front();
      rig::InNetns in(to_ns);
      znet_host_ice_push_signal(to_hub, m.from.c_str(), m.from == "host-player" ? 0 : 1, m.kind, m.flag,
                                m.text.c_str());
    }
  };
  {
    rig::InNetns in(nh);
    znet_host_ice_update(host, &hin);  // the host's room lists nobody yet
  }
  {
    rig::InNetns in(ng);
    znet_host_ice_update(guest, &gin);  // the guest offers at once (generation 1)
  }
  deliver(lg, host, nh);
  EXPECT_GE(znet_host_ice_held_count(host, "guest-player"), 1);
  EXPECT_EQ(znet_host_ice_push_signal(host, "guest-player", 1, 132, 1, "x"), -1);  // not a kind we accept
  EXPECT_EQ(znet_host_ice_push_signal(guest, "stranger", 0, 131, 1, "x"), -1);     // not the host
  ZNetHostIceStatus st{};
  znet_host_ice_status(guest, &st);
  EXPECT_EQ(st.refused, 1);

  hin.peers = guest_ref;
  ASSERT_TRUE(rig::wait_for([&] {
    {
      rig::InNetns in(nh);
      znet_host_ice_update(host, &hin);
    }
    deliver(lh, guest, ng);
    {
      rig::InNetns in(ng);
      znet_host_ice_update(guest, &gin);
    }
    deliver(lg, host, nh);
    return znet_host_ice_peer_completed(host, "guest-player") && znet_host_ice_peer_completed(guest, "host-player") &&
           znet_host_ice_peer_rtt_ms(host, 1) >= 0 && znet_host_ice_peer_rtt_ms(guest, 0) >= 0;
  }));
  EXPECT_EQ(znet_host_ice_held_count(host, "guest-player"), 0);
  ASSERT_FALSE(lg.json.empty());
  EXPECT_EQ(lg.json[0], "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}");
  EXPECT_TRUE(lh.json.empty());  // only guests report
  znet_host_ice_status(host, &st);
  EXPECT_EQ(st.peers_completed, 1);
  EXPECT_STREQ(st.peers[0].path, "host");
  EXPECT_EQ(st.peers[0].generation, 1);

  // The match starts: both agents move to sessions, which play together.
  ZNetIceAgent* ha = znet_host_ice_take_completed(host, "guest-player");
  ZNetIceAgent* ga = znet_host_ice_take_completed(guest, "host-player");
  ASSERT_TRUE(ha && ga);
  EXPECT_EQ(znet_host_ice_peer_completed(host, "guest-player"), 0);
  Tick th, tg;
  znet_test::ToyGame game_h, game_g;
  game_g.seat = 1;
  auto make = [](int slot, znet_test::ToyGame* g) {
    const ZNetSessionConfig c = znet_test::config(2, static_cast<uint8_t>(slot));
    const ZNetSessionCallbacks cb = g->callbacks(false);
    return znet_session_create(&c, &cb);
  };
  ZNetSession* sh = make(0, &game_h);
  ZNetSession* sg = make(1, &game_g);
  const ZNetSlotAgent pairs[1] = {{1, ha}};
  ASSERT_EQ(znet_session_start_ice_hub_adopt(sh, pairs, 1), 0);
  ASSERT_EQ(znet_session_adopt_ice_agent(sg, ga), 0);
  ASSERT_TRUE(rig::wait_for([&] {
    for (auto [s, t] : {std::pair{sh, &th}, std::pair{sg, &tg}}) {
      znet_session_pump(s);
      if (t->tick < 60 && znet_session_try_admit(s, t->tick)) {
        znet_session_advance(s);
        ++t->tick;
      }
    }
    return th.tick >= 60 && tg.tick >= 60;
  }));
  ZNetSessionStats ss{};
  znet_session_get_stats(sh, &ss);
  EXPECT_STREQ(ss.path, "hub");
  znet_session_get_stats(sg, &ss);
  EXPECT_STREQ(ss.path, "host");
  znet_session_destroy(sh);
  znet_session_destroy(sg);
  znet_host_ice_destroy(&host);
  znet_host_ice_destroy(&guest);
  EXPECT_EQ(host, nullptr);
}

// A guest's whole first offer (description, candidates, gathering done)
// reaches the host from seat 1 while the host's room still lists that guest
// without a seat, then briefly at another seat: the host keeps holding it,
// and once the guest's seat is set the host answers that same generation;
// the guest never has to rebuild.
TEST(ZnetHostIceHub, HeldOfferAnsweredOnceTheSeatIsSet) {
  rig::Netns nh, ng;
  ASSERT_TRUE(nh.ok() && ng.ok());
  ASSERT_TRUE(rig::link(nh, "sh", "10.64.0.1/24", ng, "sg", "10.64.0.2/24"));
  ZNetHostIce* host = znet_host_ice_create();
  ZNetHostIce* guest = znet_host_ice_create();
  Lobby lh, lg;
  lh.me = "host-player";
  lg.me = "guest-player";
  ZNetHostIcePeerRef unseated[1] = {{"guest-player", -1}};
  ZNetHostIcePeerRef seated[1] = {{"guest-player", 1}};
  ZNetHostIcePeerRef host_ref[1] = {{"host-player", 0}};
  ZNetHostIceInput hin{1, 1, 0, unseated, 1, "", 0, "10.64.0.1", Lobby::send_signal, Lobby::send_json, &lh,
                       nullptr, 0, nullptr, nullptr, 0};
  ZNetHostIceInput gin{1, 0, 1, host_ref, 1, "", 0, "10.64.0.2", Lobby::send_signal, Lobby::send_json, &lg,
                       nullptr, 0, nullptr, nullptr, 0};
  std::vector<Msg> answers;  // what the host sent the guest
  auto host_to_guest = [&] {
    rig::InNetns in(ng);
    while (!lh.queue.empty()) {
      answers.push_back(lh.queue.front());
      const Msg& m = answers.back();
      znet_host_ice_push_signal(guest, m.from.c_str(), 0, m.kind, m.flag, m.text.c_str());
      lh.queue.pop_front();
    }
  };
  auto guest_to_host = [&] {
    rig::InNetns in(nh);
    while (!lg.queue.empty()) {
      const Msg m = lg.queue.front();
      lg.queue.pop_front();
      znet_host_ice_push_signal(host, m.from.c_str(), 1, m.kind, m.flag, m.text.c_str());
    }
  };
  bool offer_done = false;
  ASSERT_TRUE(rig::wait_for(
      [&] {
        {
          rig::InNetns in(nh);
          znet_host_ice_update(host, &hin);
        }
        {
          rig::InNetns in(ng);
          znet_host_ice_update(guest, &gin);
        }
        for (const Msg& m : lg.queue) offer_done = offer_done || m.kind == 135;
        guest_to_host();
        return offer_done;
      },
      10));
  const int held = znet_host_ice_held_count(host, "guest-player");
  EXPECT_GE(held, 3);  // description, candidate(s), gathering done
  EXPECT_TRUE(answers.empty() && lh.queue.empty());

  // The room's view lags: the guest shows up at seat 2 first. Nothing from
  // seat 1 may reach that agent, and nothing held may be lost either.
  ZNetHostIcePeerRef elsewhere[1] = {{"guest-player", 2}};
  hin.peers = elsewhere;
  for (int i = 0; i < 5; ++i) {
    {
      rig::InNetns in(nh);
      znet_host_ice_update(host, &hin);
    }
    {
      rig::InNetns in(ng);
      znet_host_ice_update(guest, &gin);
    }
    guest_to_host();
  }
  EXPECT_TRUE(answers.empty() && lh.queue.empty());
  EXPECT_EQ(znet_host_ice_held_count(host, "guest-player"), held);

  hin.peers = seated;
  // Well inside the guest's 25 s give-up, so no rebuild can rescue it.
  ASSERT_TRUE(rig::wait_for(
      [&] {
        {
          rig::InNetns in(nh);
          znet_host_ice_update(host, &hin);
        }
        host_to_guest();
        {
          rig::InNetns in(ng);
          znet_host_ice_update(guest, &gin);
        }
        guest_to_host();
        return znet_host_ice_peer_completed(host, "guest-player") && znet_host_ice_peer_completed(guest, "host-player");
      },
      15));
  EXPECT_EQ(znet_host_ice_held_count(host, "guest-player"), 0);
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers[0].kind, 131);
  EXPECT_EQ(answers[0].flag, 1);
  ZNetHostIceStatus st{};
  znet_host_ice_status(guest, &st);
  EXPECT_EQ(st.peers[0].generation, 1);
  EXPECT_EQ(st.held_drops, 0);
  znet_host_ice_status(host, &st);
  EXPECT_EQ(st.peers[0].generation, 1);
  EXPECT_EQ(st.held_drops, 0);
  znet_host_ice_destroy(&host);
  znet_host_ice_destroy(&guest);
}

TEST(ZnetLanBeaconNetns, FoundByKeyAcrossNamespaces) {
  rig::Netns a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(rig::link(a, "ba", "10.62.0.1/24", b, "bb", "10.62.0.2/24"));
  ASSERT_EQ(a.sh("ip route add default via 10.62.0.2"), 0);
  ZNetLanBeacon* pub = nullptr;
  ZNetLanBeacon* listen = nullptr;
  {
    rig::InNetns in(b);
    ASSERT_EQ(znet_lan_beacon_listen_open(&listen, 0), 0);
  }
  {
    rig::InNetns in(a);
    ASSERT_EQ(znet_lan_beacon_publish_open(&pub, 0), 0);
  }
  EXPECT_EQ(znet_lan_beacon_publish_set(pub, "lobby-42", "127.0.0.1:7777", "Marrowhelm"), -1);
  EXPECT_EQ(znet_lan_beacon_publish_tick(pub), 0);  // nothing to announce
  ASSERT_EQ(znet_lan_beacon_publish_set(pub, "lobby-42", "10.62.0.1:7777", "Marrowhelm"), 0);
  char endpoint[64] = "";
  ASSERT_TRUE(rig::wait_for([&] {
    EXPECT_EQ(znet_lan_beacon_publish_tick(pub), 0);
    znet_lan_beacon_listen_pump(listen);
    return znet_lan_beacon_lookup(listen, "lobby-42", endpoint, sizeof(endpoint)) == 1;
  }));
  EXPECT_STREQ(endpoint, "10.62.0.1:7777");
  ZNetLanRoom room{};
  ASSERT_EQ(znet_lan_beacon_get(listen, 0, &room), 1);
  EXPECT_STREQ(room.label, "Marrowhelm");
  znet_lan_beacon_close(&pub);
  znet_lan_beacon_close(&listen);
}

TEST(ZnetIceRtt, MeasuresOverAConnectedAgent) {
  rig::Netns a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(rig::link(a, "ra", "10.63.0.1/24", b, "rb", "10.63.0.2/24"));
  struct Wire {
    std::deque<ZNetIceSignal> to[2];
  } wire;
  struct Ctx {
    Wire* w;
    int side;
    static void emit(const ZNetIceSignal* s, void* user) {
      Ctx* c = static_cast<Ctx*>(user);
      ZNetIceSignal copy = *s;
      if (copy.kind == 1) copy.kind = 2;
      if (copy.kind == 3) copy.kind = 4;
      c->w->to[1 - c->side].push_back(copy);
    }
  } ca{&wire, 0}, cb{&wire, 1};
  ZNetIceConfig pa{}, pb{};
  pa.bind_address = "10.63.0.1";
  pa.controlling = 1;
  pb.bind_address = "10.63.0.2";
  ZNetIceRtt* pinger = nullptr;
  ZNetIceRtt* answerer = nullptr;
  {
    rig::InNetns in(a);
    ASSERT_EQ(znet_ice_rtt_open(&pinger, &pa, Ctx::emit, &ca), 0);
  }
  {
    rig::InNetns in(b);
    ASSERT_EQ(znet_ice_rtt_open(&answerer, &pb, Ctx::emit, &cb), 0);
  }
  char path[16];
  znet_ice_rtt_selected_path(answerer, path, sizeof(path));
  EXPECT_STREQ(path, "pending");
  ASSERT_TRUE(rig::wait_for([&] {
    for (int side = 0; side < 2; ++side) {
      rig::InNetns in(side ? b : a);
      ZNetIceRtt* p = side ? answerer : pinger;
      while (!wire.to[side].empty()) {
        znet_ice_rtt_push_signal(p, &wire.to[side].front());
        wire.to[side].pop_front();
      }
      znet_ice_rtt_pump(p);
    }
    return znet_ice_rtt_samples(pinger) >= 3;
  }));
  EXPECT_GE(znet_ice_rtt_ms(pinger), 0);
  EXPECT_EQ(znet_ice_rtt_samples(answerer), 0);  // only the controlling side pings
  znet_ice_rtt_selected_path(pinger, path, sizeof(path));
  EXPECT_STREQ(path, "host");
  EXPECT_EQ(znet_ice_rtt_state(pinger), 4u);
  znet_ice_rtt_close(&pinger);
  znet_ice_rtt_close(&answerer);
  znet_ice_rtt_selected_path(nullptr, path, sizeof(path));
  EXPECT_STREQ(path, "none");
}

// A peer that answers late (here after 5 s, past the relay fallback's wait)
// still gets the direct path: the wait for the TURN fallback starts with
// the peer's answer, not with the probe. The TURN server given is
// unreachable, so a relay-only restart would never connect.
TEST(ZnetIceRtt, LateAnswerKeepsTheDirectPath) {
  rig::Netns a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_TRUE(rig::link(a, "la", "10.66.0.1/24", b, "lb", "10.66.0.2/24"));
  std::deque<ZNetIceSignal> to[2];
  struct Ctx {
    std::deque<ZNetIceSignal>* q;
    static void emit(const ZNetIceSignal* s, void* user) {
      ZNetIceSignal copy = *s;
      if (copy.kind == 1) copy.kind = 2;
      if (copy.kind == 3) copy.kind = 4;
      static_cast<Ctx*>(user)->q->push_back(copy);
    }
  } ca{&to[1]}, cb{&to[0]};
  ZNetIceConfig pa{}, pb{};
  for (ZNetIceConfig* c : {&pa, &pb}) {
    c->turn_host = "10.66.0.99";
    c->turn_port = 3478;
    c->turn_user = "u";
    c->turn_password = "p";
  }
  pa.bind_address = "10.66.0.1";
  pa.controlling = 1;
  pb.bind_address = "10.66.0.2";
  ZNetIceRtt* pinger = nullptr;
  ZNetIceRtt* answerer = nullptr;
  {
    rig::InNetns in(a);
    ASSERT_EQ(znet_ice_rtt_open(&pinger, &pa, Ctx::emit, &ca), 0);
  }
  {
    rig::InNetns in(b);
    ASSERT_EQ(znet_ice_rtt_open(&answerer, &pb, Ctx::emit, &cb), 0);
  }
  // Both wait past the fallback's 3.5 s with nothing from the other side.
  const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < quiet_until) {
    znet_ice_rtt_pump(pinger);
    znet_ice_rtt_pump(answerer);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(znet_ice_agent_is_force_relay(pinger->agent));
  EXPECT_FALSE(znet_ice_agent_is_force_relay(answerer->agent));
  ASSERT_TRUE(rig::wait_for([&] {
    for (int side = 0; side < 2; ++side) {
      rig::InNetns in(side ? b : a);
      ZNetIceRtt* p = side ? answerer : pinger;
      while (!to[side].empty()) {
        znet_ice_rtt_push_signal(p, &to[side].front());
        to[side].pop_front();
      }
      znet_ice_rtt_pump(p);
    }
    return znet_ice_rtt_samples(pinger) >= 1;
  }));
  char path[16];
  znet_ice_rtt_selected_path(pinger, path, sizeof(path));
  EXPECT_STREQ(path, "host");
  znet_ice_rtt_close(&pinger);
  znet_ice_rtt_close(&answerer);
}

}  // namespace

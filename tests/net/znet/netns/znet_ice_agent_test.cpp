// The ICE agent on its own (inside the test's private network, loopback
// only): deferred gathering, the receive queue's bound, remote candidate
// classes, the relay filter, restarts into relay-only mode and what a
// frozen agent still applies.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <cstring>
#include <string>
#include <vector>

#include "support/fresh_process.h"
#include "net/znet/znet_ice.h"
#include "net/znet/znet_os.h"
#include "net/znet/znet_session.h"
#include "tests/net/znet/netns/netns_rig.h"

namespace {

struct Emitted {
  std::vector<ZNetIceSignal> signals;
  static void emit(const ZNetIceSignal* s, void* user) { static_cast<Emitted*>(user)->signals.push_back(*s); }
  int count(uint32_t kind) const {
    int n = 0;
    for (const ZNetIceSignal& s : signals) n += s.kind == kind;
    return n;
  }
};

ZNetIceSignal signal(uint32_t kind, const std::string& text, uint8_t flag = 0) {
  ZNetIceSignal s{};
  s.kind = kind;
  s.flag = flag;
  s.slot = -1;
  std::snprintf(s.text, sizeof(s.text), "%s", text.c_str());
  return s;
}

// Carries every emitted signal of `from` to `to` (local kinds become remote).
void carry(Emitted& from, ZNetIceAgent* to) {
  for (ZNetIceSignal s : from.signals) {
    if (s.kind == 1) s.kind = 2;
    if (s.kind == 3) s.kind = 4;
    znet_ice_agent_push_signal(to, &s);
  }
  from.signals.clear();
}

// libnice (and the forty libraries behind it) is not linked: the process
// has none of it until its first agent, which opens it. Asked in a fresh
// process, whatever agents the other tests made before.
TEST(ZnetIceAgent, LibniceIsOpenedByTheFirstAgent) {
  test_files::FreshProcessDeathTests fresh;
  EXPECT_EXIT(
      {
        auto loaded = [] {
          void* h = dlopen("libnice.so.10", RTLD_NOW | RTLD_NOLOAD);
          if (h) dlclose(h);
          return h != nullptr;
        };
        // 3: loaded before any agent (linked, or opened by something else).
        if (loaded()) std::_Exit(3);
        ZNetIceConfig c{};
        c.bind_address = "127.0.0.1";
        c.controlling = 1;
        Emitted e;
        ZNetIceAgent* a = znet_ice_agent_create(&c, Emitted::emit, &e);
        if (!a) std::_Exit(4);
        if (!loaded()) std::_Exit(5);
        if (znet_ice_agent_start_gathering(a) != 0 || e.count(1) != 1) std::_Exit(6);
        znet_ice_agent_destroy(a);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ZnetIceAgent, NonControllingWaitsForTheOfferThenConnects) {
  ZNetIceConfig ca{}, cb{};
  ca.bind_address = cb.bind_address = "127.0.0.1";
  ca.controlling = 1;
  Emitted ea, eb;
  ZNetIceAgent* a = znet_ice_agent_create(&ca, Emitted::emit, &ea);
  ZNetIceAgent* b = znet_ice_agent_create(&cb, Emitted::emit, &eb);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(znet_ice_agent_start_gathering(b), 0);
  EXPECT_TRUE(eb.signals.empty());
  EXPECT_EQ(znet_ice_agent_start_gathering(a), 0);
  ASSERT_EQ(ea.count(1), 1);
  carry(ea, b);
  EXPECT_EQ(eb.count(1), 1);  // the offer started b's gathering
  ASSERT_TRUE(rig::wait_for([&] {
    znet_ice_agent_poll(a);
    znet_ice_agent_poll(b);
    carry(ea, b);
    carry(eb, a);
    return znet_ice_agent_state(a) == 4 && znet_ice_agent_state(b) == 4;
  }));
  char path[16], local[96], remote[96];
  znet_ice_agent_selected_info(a, path, sizeof(path), local, sizeof(local), remote, sizeof(remote));
  EXPECT_STREQ(path, "host");
  EXPECT_EQ(std::string(local).rfind("127.0.0.1:", 0), 0u);

  // Datagrams pile up unread until the queue drops its oldest: it then
  // holds exactly 256, in order. (Sent until a drop shows, since the
  // kernel may itself lose some of a burst on a busy machine.)
  uint32_t sent = 0;
  ASSERT_TRUE(rig::wait_for([&] {
    for (int k = 0; k < 64; ++k, ++sent) znet_ice_agent_send(a, &sent, sizeof(sent));
    return znet_ice_agent_recv_drops(b) >= 1;
  }));
  std::vector<uint32_t> got;
  uint32_t v = 0;
  size_t n = 0;
  while (znet_ice_agent_recv(b, &v, sizeof(v), &n) == 0) got.push_back(v);
  ASSERT_GE(got.size(), 256u);  // more may have landed while reading
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
  // A datagram above 2048 bytes is neither queued nor counted.
  const uint32_t drops = znet_ice_agent_recv_drops(b);
  std::vector<uint8_t> big(2049, 7);
  EXPECT_EQ(znet_ice_agent_send(a, big.data(), big.size()), 2049);
  const uint32_t end = 0xFFFFFFFFu;
  znet_ice_agent_send(a, &end, 4);
  uint8_t buf[4096];
  std::vector<size_t> lengths;
  ASSERT_TRUE(rig::wait_for([&] {
    while (znet_ice_agent_recv(b, buf, sizeof(buf), &n) == 0) lengths.push_back(n);
    return !lengths.empty() && lengths.back() == 4 && std::memcmp(buf, &end, 4) == 0;
  }));
  for (size_t len : lengths) EXPECT_LE(len, 2048u);
  EXPECT_EQ(znet_ice_agent_recv_drops(b), drops);

  // Frozen: descriptions and candidates are ignored, kinds 5 and 6 apply.
  znet_ice_agent_freeze(b);
  EXPECT_TRUE(znet_ice_agent_is_frozen(b));
  const ZNetIceSignal desc = signal(2, "v=0\r\n");
  znet_ice_agent_push_signal(b, &desc);
  EXPECT_EQ(znet_ice_agent_state(b), 4u);
  const ZNetIceSignal ctl = signal(6, "", 1);
  znet_ice_agent_push_signal(b, &ctl);
  EXPECT_EQ(znet_ice_agent_send(b, &end, 4), 4);
  znet_ice_agent_destroy(a);
  znet_ice_agent_destroy(b);
}

TEST(ZnetIceAgent, RemoteCandidateClassesAndRelayOnlyFiltering) {
  ZNetIceConfig c{};
  c.bind_address = "127.0.0.1";
  Emitted e;
  ZNetIceAgent* a = znet_ice_agent_create(&c, Emitted::emit, &e);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(znet_ice_agent_remote_only_private(a));
  for (const char* line : {"a=candidate:1 1 UDP 2015363327 172.31.255.255 4000 typ host",
                           "candidate:2 1 UDP 2015363327 fe80::1 4000 typ host",
                           "candidate:3 1 UDP 2015363327 peer.example 4000 typ host"}) {
    const ZNetIceSignal s = signal(4, line);
    znet_ice_agent_push_signal(a, &s);
  }
  EXPECT_TRUE(znet_ice_agent_remote_only_private(a));
  const ZNetIceSignal pub = signal(4, "candidate:4 1 UDP 2015363327 172.32.0.1 4000 typ host");
  znet_ice_agent_push_signal(a, &pub);
  EXPECT_FALSE(znet_ice_agent_remote_only_private(a));
  // Without TURN there is no relay fallback.
  EXPECT_EQ(znet_ice_agent_restart_force_relay(a), -1);
  EXPECT_FALSE(znet_ice_agent_is_force_relay(a));
  EXPECT_STREQ(znet_ice_state_name(6), "unknown");
  EXPECT_STREQ(znet_ice_state_name(4), "completed");
  znet_ice_agent_destroy(a);

  const char* sdp =
      "v=0\r\nm=application 0 ICE/SDP\r\n  a=candidate:1 1 UDP 1 10.0.0.1 5 typ host\r\n"
      "a=candidate:2 1 UDP 1 10.0.0.2 6 typ relay raddr 1.2.3.4 rport 7\ncandidate:3 1 UDP 1 1.1.1.1 8 typ srflx\r"
      "a=ice-ufrag:x\n\nend";
  char out[4096];
  ASSERT_EQ(ice_sdp_strip_non_relay(sdp, out, sizeof(out)), 0);
  EXPECT_STREQ(out,
               "v=0\nm=application 0 ICE/SDP\na=candidate:2 1 UDP 1 10.0.0.2 6 typ relay raddr 1.2.3.4 rport 7\n"
               "a=ice-ufrag:x\n\nend\n");
  char tiny[20];
  EXPECT_EQ(ice_sdp_strip_non_relay(sdp, tiny, sizeof(tiny)), -1);
}

TEST(ZnetIceAgent, PeerRestartTurnsRelayOnlyOnceAndAnswersAgain) {
  // A TURN server that does not exist inside this private network: the
  // agent never reaches it, which is all this test needs.
  ZNetIceConfig c{};
  c.bind_address = "127.0.0.1";
  c.turn_host = "127.0.0.1";
  c.turn_port = 9;
  c.turn_user = "u";
  c.turn_password = "p";
  ZNetIceConfig offerer{};
  offerer.bind_address = "127.0.0.1";
  offerer.controlling = 1;
  Emitted e, eo;
  ZNetIceAgent* a = znet_ice_agent_create(&c, Emitted::emit, &e);
  ZNetIceAgent* o = znet_ice_agent_create(&offerer, Emitted::emit, &eo);
  ASSERT_TRUE(a && o);
  EXPECT_TRUE(znet_ice_agent_has_turn(a));
  znet_ice_agent_start_gathering(a);
  znet_ice_agent_start_gathering(o);
  ZNetIceSignal offer = eo.signals.at(0);
  offer.kind = 2;
  znet_ice_agent_push_signal(a, &offer);
  ASSERT_EQ(e.count(1), 1);
  testing::internal::CaptureStderr();
  znet_ice_agent_push_signal(a, &offer);  // a second description: the peer restarted
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("znet_ice: peer ICE restart — adopting force_relay\n"), std::string::npos);
  EXPECT_TRUE(znet_ice_agent_is_force_relay(a));
  EXPECT_TRUE(znet_ice_agent_relay_fallback_done(a));
  ASSERT_EQ(e.count(1), 2);  // answered with a new description...
  EXPECT_EQ(std::string(e.signals.back().text).find(" typ host"), std::string::npos);  // ...without host lines
  EXPECT_EQ(znet_ice_agent_restart_force_relay(a), -1);  // used once only
  znet_ice_agent_destroy(a);
  znet_ice_agent_destroy(o);
}

TEST(ZnetIceAgent, SessionFallsBackToRelayOnlyOnceAfterAStall) {
  // A peer that never answers: after the stall time the session restarts
  // its agent in relay-only mode (a new description, no host lines) and
  // returns to waiting for the transport; it never does so twice.
  setenv("ZNET_ICE_RELAY_FALLBACK_MS", "2000", 1);
  Emitted e;
  ZNetSessionConfig c{};
  c.seat_count = 2;
  c.local_slot = 0;
  c.input_delay = 2;
  c.redundancy = 3;
  c.session_id = 3;
  c.magic = 0x5A4E4554u;
  ZNetSessionCallbacks cb{};
  cb.sample_local = [](uint32_t, ZNetInputEntry* out, void*) { out->length = 0; };
  cb.publish = [](uint32_t, const ZNetInputEntry*, uint8_t, void*) {};
  cb.on_signal = Emitted::emit;
  cb.user = &e;
  ZNetSession* s = znet_session_create(&c, &cb);
  ZNetIceConfig ice{};
  ice.bind_address = "127.0.0.1";
  ice.turn_host = "127.0.0.1";
  ice.turn_port = 9;
  ice.turn_user = "u";
  ice.turn_password = "p";
  ice.controlling = 1;
  ASSERT_EQ(znet_session_start_ice(s, &ice), 0);
  ASSERT_EQ(e.count(1), 1);
  testing::internal::CaptureStderr();
  const bool restarted = rig::wait_for([&] {
    znet_session_pump(s);
    return e.count(1) == 2;
  });
  for (int i = 0; i < 50; ++i) znet_session_pump(s);
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("ZNET_ICE_RELAY_FALLBACK_MS");
  ASSERT_TRUE(restarted);
  EXPECT_NE(err.find("znet_ice: TURN fallback after host/STUN stall ("), std::string::npos) << err;
  EXPECT_NE(err.find("znet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or "
                     "stalled)\n"),
            std::string::npos);
  EXPECT_EQ(err.find("TURN fallback", err.find("auto TURN fallback") + 20), std::string::npos);
  std::string last;
  for (const ZNetIceSignal& sig : e.signals)
    if (sig.kind == 1) last = sig.text;
  EXPECT_EQ(last.find(" typ host"), std::string::npos);
  EXPECT_EQ(znet_session_ice_state(s) == 4, false);
  znet_session_destroy(s);
}

}  // namespace

// Match capabilities and mod packages in JSON: the written form, the reader's
// defaults and limits, the package checks, and the session BIOS CRC text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "net/lobby/psx_lobby_caps.h"

namespace {

PsxLobbyMatchCaps base_caps() {
  PsxLobbyMatchCaps c{};
  c.valid = 1;
  c.aspect_num = 16;
  c.aspect_den = 9;
  c.input_delay = 4;
  c.input_prediction = 8;
  c.rollback = 1;
  c.guest_memcard = 1;
  return c;
}

PsxLobbyModPkg pkg(const char* id, const char* ver = "1.0", const char* feats = "") {
  PsxLobbyModPkg p{};
  std::snprintf(p.id, sizeof p.id, "%s", id);
  std::snprintf(p.ver, sizeof p.ver, "%s", ver);
  std::snprintf(p.name, sizeof p.name, "Name \"%s\"", id);
  std::snprintf(p.feats, sizeof p.feats, "%s", feats);
  p.size = 1234;
  return p;
}

nlohmann::json written(const PsxLobbyMatchCaps& c) {
  char out[9700];
  const size_t n = psx_lobby_encode_match_caps(&c, out, sizeof out);
  EXPECT_GT(n, 0u);
  EXPECT_EQ(std::string(out).rfind(",\"match_caps\":{\"v\":1,", 0), 0u);
  return nlohmann::json::parse(std::string("{\"op\":\"start\"") + out + "}")["match_caps"];
}

TEST(MatchCaps, WrittenForm) {
  PsxLobbyMatchCaps c = base_caps();
  std::strcpy(c.language, "pt_BR!");
  nlohmann::json j = written(c);
  EXPECT_EQ(j["language"], "pt_BR");
  EXPECT_FALSE(j.contains("mod_plan_fp"));
  EXPECT_FALSE(j.contains("mods"));
  EXPECT_EQ(j["aspect_num"], 16);
  EXPECT_EQ(j["rollback"], true);
  c.language[0] = '\0';
  EXPECT_EQ(written(c)["language"], "en");
  std::strcpy(c.session_bios, "scph1001");
  c.session_bios_crc = 0x37157331;
  j = written(c);
  EXPECT_EQ(j["session_bios"], "scph1001");
  EXPECT_EQ(j["session_bios_crc"], "37157331");
  std::strcpy(c.session_bios, "openbios");
  EXPECT_EQ(written(c)["session_bios_crc"], "");
  std::strcpy(c.session_bios, "SCPH1001");
  EXPECT_EQ(written(c)["session_bios"], "");
  // A fingerprint that is not hexadecimal: left out without mods, empty
  // with mods.
  std::strcpy(c.mod_plan_fp, "abcg");
  EXPECT_FALSE(written(c).contains("mod_plan_fp"));
  c.mod_count = 1;
  c.mods[0] = pkg("demo.mod");
  j = written(c);
  EXPECT_EQ(j["mod_plan_fp"], "");
  EXPECT_EQ(j["mods"][0]["name"], "Name \"demo.mod\"");
  EXPECT_EQ(j["mods"][0]["size"], 1234);
  c.relay = 1;
  const std::string relay = written(c).dump();
  EXPECT_NE(relay.find("\"relay\":\"host\""), std::string::npos);
  // Refusals: not valid, 13 mods, a package id with a space.
  char out[9700];
  PsxLobbyMatchCaps bad = c;
  bad.valid = 0;
  EXPECT_EQ(psx_lobby_encode_match_caps(&bad, out, sizeof out), 0u);
  bad = c;
  bad.mod_count = 13;
  EXPECT_EQ(psx_lobby_encode_match_caps(&bad, out, sizeof out), 0u);
  bad = c;
  bad.mods[0] = pkg("demo mod");
  EXPECT_EQ(psx_lobby_encode_match_caps(&bad, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(psx_lobby_encode_match_caps(&c, out, 40), 0u);
}

TEST(MatchCaps, RoundTripAndReaderLimits) {
  PsxLobbyMatchCaps c = base_caps();
  std::strcpy(c.session_bios, "scph1001");
  c.session_bios_crc = 0xff3eeb8c;
  std::strcpy(c.mod_plan_fp, std::string(64, 'a').c_str());
  c.mod_count = 12;
  for (int i = 0; i < 12; ++i) c.mods[i] = pkg(("mod." + std::to_string(i)).c_str(), "2.1", "hd=on,fps:60");
  char out[9700];
  ASSERT_GT(psx_lobby_encode_match_caps(&c, out, sizeof out), 0u);
  const std::string object = nlohmann::json::parse(std::string("{") + (out + 1) + "}")["match_caps"].dump();
  PsxLobbyMatchCaps r{};
  ASSERT_EQ(psx_lobby_parse_match_caps(object.c_str(), &r), 0);
  EXPECT_EQ(r.valid, 1);
  EXPECT_EQ(r.aspect_num, 16);
  EXPECT_EQ(r.input_delay, 4);
  EXPECT_EQ(r.session_bios_crc, 0xff3eeb8cu);
  EXPECT_EQ(r.mod_count, 12);
  EXPECT_STREQ(r.mods[11].id, "mod.11");
  EXPECT_STREQ(r.mods[11].feats, "hd=on,fps:60");
  EXPECT_EQ(r.mods[11].size, 1234u);

  struct Case {
    const char* text;
    int32_t PsxLobbyMatchCaps::*field;
    int32_t want;
  } cases[] = {
      {R"({"input_delay":-5})", &PsxLobbyMatchCaps::input_delay, 0},
      {R"({"input_delay":99})", &PsxLobbyMatchCaps::input_delay, 20},
      {R"({"input_delay":"4"})", &PsxLobbyMatchCaps::input_delay, 0},
      {R"({})", &PsxLobbyMatchCaps::input_delay, 6},
      {R"({"input_prediction":1})", &PsxLobbyMatchCaps::input_prediction, 2},
      {R"({"input_prediction":40})", &PsxLobbyMatchCaps::input_prediction, 16},
      {R"({"relay":"HOST"})", &PsxLobbyMatchCaps::relay, 0},
      {R"({"relay":"host"})", &PsxLobbyMatchCaps::relay, 1},
      {R"({})", &PsxLobbyMatchCaps::bios_hle, 1},
      {R"({"guest_memcard":1})", &PsxLobbyMatchCaps::guest_memcard, 1},  // not a bool: the default
      {R"({"rollback":true})", &PsxLobbyMatchCaps::rollback, 1},
      // A key nested deeper never stands in for the top-level one.
      {R"({"x":{"rollback":true},"language":"\"rollback\":true"})", &PsxLobbyMatchCaps::rollback, 0},
      {R"({"aspect_num":99999999999})", &PsxLobbyMatchCaps::aspect_num, INT32_MAX},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(psx_lobby_parse_match_caps(k.text, &r), 0) << k.text;
    EXPECT_EQ(r.*k.field, k.want) << k.text;
  }
  ASSERT_EQ(psx_lobby_parse_match_caps(R"({"mod_plan_fp":"12g4","session_bios":"openbios","session_bios_crc":"37157331"})", &r), 0);
  EXPECT_STREQ(r.mod_plan_fp, "");
  EXPECT_EQ(r.session_bios_crc, 0u);
  // Malformed: not an object, too deep, 13 packages, a bad package.
  for (const std::string& bad :
       {std::string("[1]"), std::string("{\"a\":") + std::string(20, '[') + std::string(20, ']') + "}",
        std::string("{\"mods\":[") + [] {
          std::string s;
          for (int i = 0; i < 13; ++i) s += std::string(i ? "," : "") + "{\"id\":\"m" + std::to_string(i) + "\"}";
          return s;
        }() + "]}",
        std::string(R"({"mods":[{"id":"a b"}]})"), std::string(R"({"mods":[{"id":"a","size":4294967296}]})"),
        std::string(R"({"mods":[{"id":"a","size":-1}]})"), std::string(R"({"mods":{"id":"a"}})"),
        std::string(9615, ' ')}) {
    EXPECT_EQ(psx_lobby_parse_match_caps(bad.c_str(), &r), -1) << bad.substr(0, 60);
    EXPECT_EQ(r.valid, 0);
    EXPECT_EQ(r.mod_count, 0);
  }
  ASSERT_EQ(psx_lobby_parse_match_caps(R"({"mods":[{"id":"a","size":4294967295}]})", &r), 0);
  EXPECT_EQ(r.mods[0].size, 4294967295u);

  // Capabilities agreed elsewhere are taken only with "v" and, with
  // packages, a whole plan fingerprint; a refusal leaves the record alone.
  const std::string fp63(63, 'a'), fp64(64, 'a');
  struct Agreed {
    std::string text;
    int result;
  } agreed[] = {
      {R"({"input_delay":4})", -1},
      {R"({"v":1,"input_delay":4})", 0},
      {R"({"v":1,"mod_plan_fp":")" + fp63 + R"(","mods":[{"id":"a"}]})", -1},
      {R"({"v":1,"mod_plan_fp":")" + fp64 + R"(","mods":[{"id":"a"}]})", 0},
  };
  for (const Agreed& a : agreed) {
    PsxLobbyMatchCaps held{};
    held.input_delay = 17;
    EXPECT_EQ(psx_lobby_decode_match_caps(a.text.c_str(), &held), a.result) << a.text;
    EXPECT_EQ(held.input_delay, a.result == 0 ? (a.text.find("input_delay") != std::string::npos ? 4 : 6) : 17)
        << a.text;
    EXPECT_EQ(held.valid, a.result == 0 ? 1 : 0) << a.text;
  }
}

TEST(MatchCaps, EscapeAndCrcText) {
  char out[16];
  psx_lobby_json_escape("a\tb\x07\"c", out, sizeof out);
  EXPECT_STREQ(out, "a\\tb\\\"c");
  // Never ends inside an escape pair: room for 4 characters.
  psx_lobby_json_escape("abc\"d", out, 6);
  EXPECT_STREQ(out, "abc");
  char crc[16];
  netplay_bios_format_crc(0, crc, sizeof crc);
  EXPECT_STREQ(crc, "");
  netplay_bios_format_crc(0x37157331, crc, sizeof crc);
  EXPECT_STREQ(crc, "37157331");
  EXPECT_EQ(netplay_bios_parse_crc(" 37157331\n"), 0x37157331u);
  EXPECT_EQ(netplay_bios_parse_crc(" 3715733\n"), 0u);
  EXPECT_EQ(netplay_bios_parse_crc(" 371573311\n"), 0u);
  EXPECT_EQ(netplay_bios_parse_crc("FF3EEB8C"), 0xff3eeb8cu);
}

}  // namespace

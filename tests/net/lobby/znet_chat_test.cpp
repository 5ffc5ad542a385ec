// The chat word filter's folding and matching rules with example entries,
// and the chat report message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "net/lobby/znet_chat.h"

namespace {

std::string filtered(const std::string& in, int* count = nullptr) {
  char buf[4200];
  const int n = znet_chat_filter_copy(in.c_str(), buf, sizeof buf);
  if (count) *count = n;
  return buf;
}

class ChatFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ZNET_CHAT_FILTER");
    znet_chat_filter_load_words("abcd\n~xy\nfoo\nbell\n");
  }
};

TEST_F(ChatFilter, MasksDisguisedWords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"ABCD", "****"},
      {"@bcd", "****"},
      {"a.b-c-d", "*******"},
      {"a b c d", "*******"},
      {"aabbccdd", "********"},
      {"\xc3\xa1" "b\xc3\xa7" "d", "****"},  // ábçd: each accented letter one '*'
      {"abcde", "abcde"},
      {"xabcd", "xabcd"},
      {"ABCDE", "****E"},  // an upper-case letter after a match counts as a separator
      {"zzxyzz", "zz**zz"},
      {"f o o", "f o o"},  // a three-letter word needs its letters side by side
      {"foo", "***"},
      {"bel", "bel"},
      {"bell", "****"},
      {"bbeelll", "*******"},
      {"well bell done", "well **** done"},
      {"\xef\xbc\xa1" "bcd", "****"},  // fullwidth A
      {"abcd-", "****-"},
      {"abc-", "abc-"},
      {"a.b.c.", "a.b.c."},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.in), c.out) << c.in;
  int count = 0;
  EXPECT_EQ(filtered("abcd and foo", &count), "**** and ***");
  EXPECT_EQ(count, 2);
}

TEST_F(ChatFilter, FailsOpen) {
  int count = -1;
  EXPECT_EQ(filtered("abcd \xff", &count), "abcd \xff");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(filtered("abcd \xc3", &count), "abcd \xc3");
  std::string longest = "abcd" + std::string(1020, ' ');
  EXPECT_EQ(filtered(longest, &count).substr(0, 4), "****");
  EXPECT_EQ(count, 1);
  std::string over = "abcd" + std::string(1021, ' ');
  EXPECT_EQ(filtered(over, &count), over);
  EXPECT_EQ(count, 0);
  char small[4] = "abc";
  EXPECT_EQ(znet_chat_filter_apply(small, 0), 0);
  EXPECT_EQ(znet_chat_filter_apply(nullptr, 10), 0);
  char dst[8];
  EXPECT_EQ(znet_chat_filter_copy(nullptr, dst, sizeof dst), 0);
  EXPECT_STREQ(dst, "");
  // The copy is cut to the destination, then filtered.
  EXPECT_EQ(znet_chat_filter_copy("abcd", dst, 5), 1);
  EXPECT_STREQ(dst, "****");
}

TEST_F(ChatFilter, Switch) {
  for (const char* off : {"no", "0", "false", "N"}) {
    ::setenv("ZNET_CHAT_FILTER", off, 1);
    znet_chat_filter_load_words("abcd\n");
    EXPECT_FALSE(znet_chat_filter_enabled()) << off;
    EXPECT_EQ(filtered("abcd"), "abcd");
  }
  for (const char* on : {"yes", "1"}) {
    ::setenv("ZNET_CHAT_FILTER", on, 1);
    znet_chat_filter_load_words("abcd\n");
    EXPECT_TRUE(znet_chat_filter_enabled()) << on;
  }
  ::unsetenv("ZNET_CHAT_FILTER");
  // Entries: spaces and carriage returns left out, empty ones take no slot,
  // an invalid byte skipped on its own.
  znet_chat_filter_load_words("a b\r\n\n \n~\nc\xff" "d\n");
  EXPECT_EQ(znet_chat_filter_word_count(), 2);
  EXPECT_EQ(filtered("ab cd"), "** **");
}

TEST(ChatFilterBuiltIn, ListLoadsAndMasks) {
  ::unsetenv("ZNET_CHAT_FILTER");
  znet_chat_filter_load_words("");
  EXPECT_FALSE(znet_chat_filter_enabled());  // no words: nothing to do
  znet_chat_filter_load_words(nullptr);      // the built-in list
  EXPECT_TRUE(znet_chat_filter_enabled());
  // 462 entries, a word or phrase each, in many languages and scripts.
  EXPECT_EQ(znet_chat_filter_word_count(), 462);
  EXPECT_EQ(filtered("you ASSH0LE!"), "you *******!");
  EXPECT_EQ(filtered("good game, well played"), "good game, well played");
  struct Case {
    const char* line;
    const char* masked;
  } cases[] = {
      {"ENCULE", "******"},                                         // accented entry, plain letters
      {"\xce\x9c\xce\x91\xce\x9b\xce\x91\xce\x9a\xce\x91", "******"},  // Greek capitals
      {"\xd0\x91\xd0\x9b\xd0\xaf\xd0\x94\xd0\xac!", "*****!"},          // Cyrillic capitals
      {"\xe4\xbd\xa0\xe8\xbf\x99\xe4\xb8\xaa\xe5\x82\xbb\xe9\x80\xbc",
       "\xe4\xbd\xa0\xe8\xbf\x99\xe4\xb8\xaa**"},  // inside a line without spaces
      {"send a pic of the bite at this hour (hora)", "send a pic of the bite at this hour (hora)"},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.line), c.masked) << c.line;
}

TEST(ChatReport, Message) {
  const char* ids[20] = {};
  ids[0] = "m1";
  ids[1] = "";
  ids[2] = "m\"3";
  for (int i = 3; i < 20; ++i) ids[i] = "mx";
  ChatReportContext ctx{"Marrowhelm", "1.0", "psx", "lobby.example", nullptr, "lobby"};
  char out[4096];
  const std::string note = std::string(598, 'n') + "\"\x01";
  const int n = znet_chat_report_build(out, sizeof out, ids, 20, nullptr, note.c_str(), &ctx);
  ASSERT_GT(n, 0);
  const auto j = nlohmann::json::parse(out);
  EXPECT_EQ(std::string(out).rfind("{\"op\":\"chat_report\",\"v\":1,\"reason\":\"other\",\"note\":\"", 0), 0u);
  EXPECT_EQ(j["note"].get<std::string>(), std::string(500, 'n'));
  EXPECT_EQ(j["lobby"], "");
  EXPECT_EQ(j["mids"].size(), 15u);  // 16 looked at, the empty one skipped
  EXPECT_EQ(j["mids"][1], "m\"3");
  // The escapes: a quote and a control byte.
  const char* one[1] = {"id"};
  const std::string tricky = "a\"b\x01";
  ASSERT_GT(znet_chat_report_build(out, sizeof out, one, 1, "spam", tricky.c_str(), nullptr), 0);
  EXPECT_NE(std::string(out).find("\"note\":\"a\\\"b\\u0001\""), std::string::npos);
  const char* empty[2] = {"", nullptr};
  EXPECT_EQ(znet_chat_report_build(out, sizeof out, empty, 2, "spam", "", nullptr), 0);
  EXPECT_EQ(znet_chat_report_build(out, 63, one, 1, "spam", "", nullptr), 0);
  EXPECT_EQ(znet_chat_report_build(out, 100, one, 1, "spam", std::string(200, 'x').c_str(), nullptr), 0);
}

}  // namespace

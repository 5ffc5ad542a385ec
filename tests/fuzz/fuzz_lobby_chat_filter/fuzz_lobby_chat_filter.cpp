// libFuzzer target: chat lines from other players through the word filter
// (against the built-in list and against a word list taken from the input's
// first line), and the chat report built from them. A filtered line never
// grows, stays terminated, and a report is one JSON-safe text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/lobby/znet_chat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t nl = in.find('\n');
  const std::string words = nl == std::string::npos ? std::string() : in.substr(0, nl);
  const std::string line = nl == std::string::npos ? in : in.substr(nl + 1);
  for (int pass = 0; pass < 2; ++pass) {
    znet_chat_filter_load_words(pass == 0 ? nullptr : (words + "\n~" + words + "\n").c_str());
    char buf[256];
    znet_chat_filter_copy(line.c_str(), buf, sizeof buf);
    const size_t before = std::strlen(buf) < sizeof buf ? std::strlen(buf) : sizeof buf;
    char copy[256];
    std::memcpy(copy, buf, sizeof buf);
    znet_chat_filter_apply(copy, sizeof copy);
    if (std::memchr(copy, '\0', sizeof copy) == nullptr || std::strlen(copy) > before) __builtin_trap();
  }
  const char* ids[2] = {line.c_str(), words.c_str()};
  char out[2048];
  const int n = znet_chat_report_build(out, sizeof out, ids, 2, words.c_str(), line.c_str(), nullptr);
  if (n < 0 || size_t(n) >= sizeof out || (n > 0 && std::strlen(out) != size_t(n))) __builtin_trap();
  for (int i = 0; i < n; ++i)
    if (static_cast<unsigned char>(out[i]) < 0x20) __builtin_trap();
  return 0;
}

// libFuzzer target: a sign-in server's raw HTTP reply (status line and JSON
// body) as the account jobs read it, and a secret file as the first start
// reads it. Values come back within their widths; a nonce passes only as
// hexadecimal digits.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "net/lobby/znet_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  std::string body;
  const int status = znet_account_parse_response(raw, &body);
  if (status != -4 && (status < 0 || status > 999)) __builtin_trap();
  static const struct {
    const char* key;
    size_t width;
  } k_fields[] = {{"nonce", 127}, {"session", 1023}, {"handle", 63}, {"discord_username", 63},
                  {"netplay_secret", 95}, {"player_id", 63}, {"url", 1023}, {"code", 127}};
  for (const auto& f : k_fields) {
    const std::string v = znet_account_reply_value(body, f.key, f.width);
    if (v.size() > f.width) __builtin_trap();
    // A value as it goes back inside a JSON string: no bare quote, no
    // control character, and no lone backslash at its end.
    const std::string sent = znet_account_json_text(v);
    for (size_t i = 0; i < sent.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(sent[i]);
      if (c < 0x20) __builtin_trap();
      if (c == '\\') {
        if (i + 1 >= sent.size()) __builtin_trap();
        ++i;
      } else if (c == '"') {
        __builtin_trap();
      }
    }
  }
  // The same bytes as the secret file (no job starts: no server is set).
  static const std::string path = "/tmp/fuzz_lobby_secret." + std::to_string(::getpid());
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    znet_account_reset(0);
    znet_account_set_secret_path(path.c_str());
    znet_account_init(nullptr);
    if (znet_account_state() != 0) __builtin_trap();
  }
  return 0;
}

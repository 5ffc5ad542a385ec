// The D layout's texts from outside. First byte 0: a replacement name; a
// parsed key formats to a canonical name that parses to the same key.
// 1: config.yaml, options kept within their limits, aliases handed over
// only with keys that are valid. 2: texture-pack.toml's game_ids.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "assets/dlay_texture_names.h"
#include "assets/dlay_texture_pack.h"
#include "assets/texture_pack_install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const std::string name(text.substr(0, 256));
      if (name.find('\0') != std::string::npos) return 0;
      DlayTextureKey key;
      if (!dlay_texture_parse_name(name.c_str(), &key)) return 0;
      const std::string canon = dlay_texture_canonical_name(key);
      DlayTextureKey back;
      if (canon.empty() || !dlay_texture_parse_name(canon.c_str(), &back) ||
          std::memcmp(&back, &key, sizeof key) != 0)
        std::abort();
      return 0;
    }
    case 1: {
      DlayTextureOptions o;
      dlay_texture_parse_config(
          text, &o, [](const std::string& w) { if (w.empty()) std::abort(); },
          [](const DlayTextureKey& k, const std::string&) {
            if (!dlay_texture_key_valid(k)) std::abort();
            return std::string();
          });
      if (o.max_hash_cache_entries > 4096 || o.hash_cache_budget > 67108864u || o.decode_budget > 67108864u)
        std::abort();
      return 0;
    }
    default: {
      std::vector<std::string> ids;
      std::string err;
      texture_pack_read_game_ids(text, &ids, &err);
      return 0;
    }
  }
}

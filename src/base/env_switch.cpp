#include "base/env_switch.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace psx {
namespace {

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

// Looked up by the name as given, without making a string of it: switches
// are read on hot paths of the guest machine.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Cache = std::unordered_map<std::string, std::optional<std::string>, NameHash, std::equal_to<>>;

// Node-based map: the stored strings never move, so returned pointers stay valid.
Cache& cache() {
  static auto* c = new Cache();
  return *c;
}

}  // namespace

const char* env_get(const char* name) {
  std::lock_guard<std::mutex> lock(cache_mutex());
  auto& c = cache();
  auto it = c.find(std::string_view(name));
  if (it == c.end()) {
    const char* v = std::getenv(name);
    it = c.emplace(name, v ? std::optional<std::string>(v) : std::nullopt).first;
  }
  return it->second ? it->second->c_str() : nullptr;
}

char env_first(const char* name) {
  const char* v = env_get(name);
  return v ? v[0] : '\0';
}

bool env_set(const char* name) {
  char c = env_first(name);
  return c != '\0' && c != '0';
}

long long env_int(const char* name, long long fallback) {
  const char* v = env_get(name);
  if (!v || !*v) return fallback;
  errno = 0;
  char* endp = nullptr;
  long long n = std::strtoll(v, &endp, 10);
  if (errno != 0 || endp == v || *endp != '\0') return fallback;
  return n;
}

void env_cache_reset_for_tests() {
  std::lock_guard<std::mutex> lock(cache_mutex());
  cache().clear();
}

}  // namespace psx

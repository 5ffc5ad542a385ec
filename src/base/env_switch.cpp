#include "base/env_switch.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace psx {
namespace {

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

// Node-based map: the stored strings never move, so returned pointers stay valid.
std::unordered_map<std::string, std::optional<std::string>>& cache() {
  static auto* c = new std::unordered_map<std::string, std::optional<std::string>>();
  return *c;
}

}  // namespace

const char* env_get(const char* name) {
  std::lock_guard<std::mutex> lock(cache_mutex());
  auto& c = cache();
  auto it = c.find(name);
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

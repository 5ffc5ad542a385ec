#include "base/env_switch.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
// A map dropped by a test reset is leaked, never freed, for the same reason.
Cache* s_cache = new Cache();
Cache& cache() { return *s_cache; }

// Lock-free front cache keyed by the address of the caller's name (almost
// always a string literal), so a switch read on a hot path costs a few loads
// and a short compare. A slot is a small seqlock: a reader trusts it only when
// the key is unchanged around its reads, the generation is current and the
// stored name equals the one asked for (a reused buffer cannot alias).
struct FrontSlot {
  std::atomic<const char*> key{nullptr};
  std::atomic<const Cache::value_type*> entry{nullptr};
  std::atomic<uint32_t> generation{0};
};
constexpr size_t kFrontSlots = 256;
FrontSlot s_front[kFrontSlots];
std::atomic<uint32_t> s_generation{1};

size_t front_index(const char* name) {
  auto p = reinterpret_cast<uintptr_t>(name);
  return static_cast<size_t>((p >> 3) ^ (p >> 11)) & (kFrontSlots - 1);
}

const char* value_of(const Cache::value_type* e) { return e->second ? e->second->c_str() : nullptr; }

}  // namespace

const char* env_get(const char* name) {
  FrontSlot& slot = s_front[front_index(name)];
  const char* k = slot.key.load(std::memory_order_acquire);
  if (k == name) {
    const Cache::value_type* e = slot.entry.load(std::memory_order_relaxed);
    const uint32_t g = slot.generation.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.key.load(std::memory_order_relaxed) == k && e &&
        g == s_generation.load(std::memory_order_relaxed) && std::strcmp(e->first.c_str(), name) == 0)
      return value_of(e);
  }

  std::lock_guard<std::mutex> lock(cache_mutex());
  auto& c = cache();
  auto it = c.find(std::string_view(name));
  if (it == c.end()) {
    const char* v = std::getenv(name);
    it = c.emplace(name, v ? std::optional<std::string>(v) : std::nullopt).first;
  }
  slot.key.store(nullptr, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.entry.store(&*it, std::memory_order_relaxed);
  slot.generation.store(s_generation.load(std::memory_order_relaxed), std::memory_order_relaxed);
  slot.key.store(name, std::memory_order_release);
  return value_of(&*it);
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
  s_generation.fetch_add(1, std::memory_order_relaxed);
  s_cache = new Cache();
}

}  // namespace psx

#pragma once

#include <atomic>

namespace psx {

// A global the emulator thread writes and another thread (the phase sampler)
// reads without a lock. Every access is a relaxed atomic: the other thread
// sees some recent value, never a torn one, and the program has no data race.
// On x86-64 a relaxed load or store is the same plain mov as an ordinary
// access, so the emulator's hot paths cost nothing more. Assignment and
// conversion keep the writers' and readers' code as it was.
template <typename T>
class RelaxedGlobal {
 public:
  constexpr RelaxedGlobal(T v = T{}) noexcept : v_(v) {}
  RelaxedGlobal(const RelaxedGlobal&) = delete;
  RelaxedGlobal& operator=(const RelaxedGlobal&) = delete;

  RelaxedGlobal& operator=(T v) noexcept {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  operator T() const noexcept { return v_.load(std::memory_order_relaxed); }
  T load() const noexcept { return v_.load(std::memory_order_relaxed); }
  void store(T v) noexcept { v_.store(v, std::memory_order_relaxed); }

 private:
  static_assert(std::atomic<T>::is_always_lock_free);
  std::atomic<T> v_;
};

}  // namespace psx

#pragma once
// Zeroes a large buffer without touching the pages that hold no data yet.
//
// A buffer in the program's zero-initialised storage (or a large heap block)
// lives in private anonymous memory: a page nobody has written is not backed
// by memory at all and reads as zero. Filling such a buffer with zeros makes
// the kernel hand out a fresh page for every 4 KB (a page fault each, dear on
// a virtual machine) only to write the zeros it already had. zero_fill_pages
// writes the zeros only where a page is in memory; every other whole page is
// handed back to the kernel, which gives it out zeroed at its next use. The
// buffer's address does not change, and afterwards it reads as all zeros
// exactly as after a memset.
//
// Only for buffers in private anonymous memory (static zero-initialised
// arrays, heap blocks); never for a file mapping or memory shared with
// another process.

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

namespace psx {

void zero_fill_pages(void* data, std::size_t size);

// An allocator for large buffers of trivial elements that start as zeros:
// the block comes from calloc (a large one is fresh zero pages, not written)
// and a value-less construction writes nothing, so std::vector<T,
// ZeroedAllocator<T>>(n) is n zeros without a page of it touched. Elements
// given a value are constructed as usual.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n == 0) n = 1;
    void* p = std::calloc(n, sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  void construct(U* p) noexcept {
    static_assert(std::is_trivially_default_constructible_v<U>, "only for trivial elements");
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const ZeroedAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const ZeroedAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace psx

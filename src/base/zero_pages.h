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

// PSX_RESIDENT_RINGS: set, the fixed rings and tables that fill as the
// program runs are in memory from the start (calloc_ring's blocks as they
// are made, make_filling_storage_resident's storage when it is called), so
// that the resident set grows only by memory the program takes and keeps
// (what the memory soak measures). Unset, the default, each page comes into
// memory when it is first written: a ring costs only what it holds.
bool rings_resident();

// A zeroed block of `count` elements of `size` bytes for a fixed ring the
// program fills as it runs: with rings_resident() every page of it is in
// memory at once (written once, so that each is the program's own and not
// the kernel's shared zero page); else as plain calloc. Null when the
// allocation fails or count * size overflows; freed with std::free.
void* calloc_ring(std::size_t count, std::size_t size);

// Brings every page of [data, data + size) into memory as the program's own,
// leaving every byte as it is: for a fixed ring in the program's static
// storage, which otherwise comes into memory a page at a time as it fills.
// Before any other thread writes the range (where the system cannot fill
// the pages in itself, each page's first byte is written back with its own
// value).
void make_resident(void* data, std::size_t size);

// Fixed storage in static memory that fills as the game runs (a device's
// event trace, a table that gains an entry per new address): declared once
// beside the storage, at namespace scope,
//   const psx::FillingStorage kTraceStorage(s_trace, sizeof s_trace);
// so that make_filling_storage_resident can bring all of it into memory at
// once. A run that does not ask for that takes the pages as they fill.
struct FillingStorage {
  FillingStorage(void* data, std::size_t size);
};
// make_resident over every FillingStorage when rings_resident(); the total
// bytes brought in (0 when not asked for).
std::size_t make_filling_storage_resident();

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

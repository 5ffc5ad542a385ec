// Zeroing large buffers by handing untouched pages back: afterwards every
// byte reads zero, whatever was written where, and the buffer stays put.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/env_switch.h"
#include "base/zero_pages.h"
#include "support/resident_pages.h"

namespace {

constexpr size_t kBytes = 3u * 1024u * 1024u + 123u;
alignas(64) uint8_t s_buffer[kBytes + 64];

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

bool resident(const void* p) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char v = 0;
  void* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(p) & ~(page - 1));
  return mincore(start, 1, &v) == 0 && (v & 1u) != 0;
}

// A static array and a heap block, starting off a page boundary: bytes
// written at both ends, in scattered pages and in one long run; the bytes
// around the buffer are left alone.
TEST(ZeroPages, EveryByteReadsZeroAndTheNeighboursStay) {
  std::vector<uint8_t> heap(kBytes + 64);
  for (uint8_t* base : {s_buffer, heap.data()}) {
    uint8_t* const p = base + 7;
    base[6] = 0xEE;
    p[kBytes] = 0xDD;
    p[0] = 1;
    p[kBytes - 1] = 2;
    for (size_t at = 4096; at < kBytes; at += 5 * 4096 + 17) p[at] = 3;
    std::memset(p + 1024 * 1024, 0x5A, 512 * 1024);
    psx::zero_fill_pages(p, kBytes);
    // A page that was never written is not brought in by the clear (asked
    // before anything reads it).
    if (base == s_buffer) EXPECT_FALSE(resident(p + 2 * 1024 * 1024 + 4096 * 3));
    EXPECT_TRUE(all_zero(p, kBytes));
    EXPECT_EQ(base[6], 0xEE);
    EXPECT_EQ(p[kBytes], 0xDD);
    // Written again after the clear, it holds what was written.
    p[2 * 1024 * 1024] = 9;
    EXPECT_EQ(p[2 * 1024 * 1024], 9);
    psx::zero_fill_pages(p, kBytes);
    EXPECT_TRUE(all_zero(p, kBytes));
  }
}

// Small buffers and empty calls.
TEST(ZeroPages, SmallBuffersAndNothingAtAll) {
  uint8_t small[100];
  std::memset(small, 0x11, sizeof small);
  psx::zero_fill_pages(small + 1, 98);
  EXPECT_EQ(small[0], 0x11);
  EXPECT_EQ(small[99], 0x11);
  EXPECT_TRUE(all_zero(small + 1, 98));
  psx::zero_fill_pages(nullptr, 10);
  psx::zero_fill_pages(small, 0);
  EXPECT_EQ(small[0], 0x11);
}

// A vector with the zeroed allocator starts as zeros; copies and values
// work as with any vector.
TEST(ZeroPages, TheZeroedAllocatorStartsAtZero) {
  std::vector<uint32_t, psx::ZeroedAllocator<uint32_t>> v(640 * 480);
  EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](uint32_t x) { return x == 0; }));
  v[5] = 7;
  std::vector<uint32_t, psx::ZeroedAllocator<uint32_t>> w(v.size());
  w = v;
  EXPECT_EQ(w[5], 7u);
  std::vector<uint32_t, psx::ZeroedAllocator<uint32_t>> filled(10, 3u);
  EXPECT_EQ(filled[9], 3u);
}

using test_pages::pages_not_resident;
using test_pages::ResidentRings;

// A ring's block reads as zeros. Under PSX_RESIDENT_RINGS it is in memory
// from its first to its last page as soon as it is made; without, it is as
// a plain calloc of that size (fresh pages from the system, not in memory
// until written). A size that does not fit is refused, not wrapped round.
TEST(ZeroPages, ARingIsInMemoryAtOnceOnlyWhenAskedAndReadsZero) {
  constexpr size_t kCount = 3u * 1024u * 1024u + 5u;  // 24-byte records
  for (const char* value : {"1", "0", static_cast<const char*>(nullptr)}) {
    ResidentRings env(value);
    const bool resident = value && value[0] == '1';
    EXPECT_EQ(psx::rings_resident(), resident);
    for (size_t count : {size_t{1}, size_t{4097}, kCount}) {
      auto* block = static_cast<uint8_t*>(psx::calloc_ring(count, 24));
      ASSERT_NE(block, nullptr) << count;
      if (resident)
        EXPECT_EQ(pages_not_resident(block, count * 24), 0u) << count;
      else if (count == kCount)
        EXPECT_GT(pages_not_resident(block, count * 24), count * 24 / 4096 / 2);
      EXPECT_TRUE(all_zero(block, count * 24)) << count;
      std::free(block);
    }
    EXPECT_EQ(psx::calloc_ring(SIZE_MAX / 8, 16), nullptr);
  }
}

// Static storage brought into memory keeps every byte it held, the bytes
// already written and the zeros of the pages never touched; a registered
// FillingStorage is brought in with the rest.
constexpr size_t kStatic = 2u * 1024u * 1024u + 333u;
alignas(4096) uint8_t s_filling[kStatic];
alignas(4096) uint8_t s_plain[kStatic];
const psx::FillingStorage kFilling(s_filling + 5, kStatic - 5);

TEST(ZeroPages, MakingStorageResidentKeepsWhatItHolds) {
  s_plain[0] = 0x42;
  s_plain[4096 * 100 + 7] = 0x17;
  s_plain[kStatic - 1] = 0x99;
  ASSERT_GT(pages_not_resident(s_plain, kStatic), 0u);
  psx::make_resident(s_plain + 1, kStatic - 1);
  EXPECT_EQ(pages_not_resident(s_plain, kStatic), 0u);
  EXPECT_EQ(s_plain[0], 0x42);
  EXPECT_EQ(s_plain[4096 * 100 + 7], 0x17);
  EXPECT_EQ(s_plain[kStatic - 1], 0x99);
  size_t set = 0;
  for (size_t i = 0; i < kStatic; ++i) set += s_plain[i] != 0;
  EXPECT_EQ(set, 3u);
  psx::make_resident(nullptr, 100);
  psx::make_resident(s_plain, 0);

  // The declared storage is brought in only under PSX_RESIDENT_RINGS.
  s_filling[4096 * 3] = 5;
  ASSERT_GT(pages_not_resident(s_filling, kStatic), 0u);
  {
    ResidentRings env(nullptr);
    EXPECT_EQ(psx::make_filling_storage_resident(), 0u);
    EXPECT_GT(pages_not_resident(s_filling, kStatic), 0u);
  }
  ResidentRings env("1");
  EXPECT_GE(psx::make_filling_storage_resident(), kStatic - 5);
  EXPECT_EQ(pages_not_resident(s_filling + 5, kStatic - 5), 0u);
  EXPECT_EQ(s_filling[4096 * 3], 5);
}

}  // namespace

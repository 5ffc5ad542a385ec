#pragma once
// A small, bounded pool of large buffers mapped from the system, kept for
// reuse: the storage of the overlay capture's snapshots (3.3 MiB each with
// 2 MiB of RAM, one taken every few seconds while capture runs and dropped
// on a writer thread).
//
// Mapped fresh and unmapped when dropped, every snapshot would bring its
// pages into memory anew, so the resident set would rise by a snapshot while
// one is being written; taken from malloc, the first freed one would stay in
// the heap for good (glibc raises its mapping threshold above a freed block
// of that size). Kept here, the buffers of the sizes in use stay in memory
// from the first snapshot on and every later snapshot writes into them.
//
// At most `keep` buffers wait in the pool; one given back to a full pool is
// unmapped, unless the pool holds a buffer of another size (a RAM size no
// longer in use), which then goes instead. A request of a size the pool does
// not hold is mapped fresh. Safe to use from any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace psx {

class SnapshotPool {
 public:
  struct Counts {
    std::size_t kept = 0;        // buffers waiting in the pool
    std::size_t kept_bytes = 0;  // their bytes
    uint64_t mapped = 0;         // buffers mapped from the system
    uint64_t reused = 0;         // requests served from the pool
    uint64_t unmapped = 0;       // buffers handed back to the system
  };

  explicit SnapshotPool(std::size_t keep);
  ~SnapshotPool();
  SnapshotPool(const SnapshotPool&) = delete;
  SnapshotPool& operator=(const SnapshotPool&) = delete;

  // A buffer of at least `bytes` (rounded up to whole pages), page-aligned;
  // its contents are whatever its last user left. Null when `bytes` is 0 or
  // the system refuses the mapping.
  void* take(std::size_t bytes);
  // Gives back a buffer from take() with the size asked for then.
  void give(void* block, std::size_t bytes) noexcept;
  // Fills the pool to its bound with buffers of `bytes` (dropping those of
  // any other size) and brings every page of them into memory; the bytes of
  // the buffers of that size now in the pool (0 when `bytes` is 0).
  std::size_t fill_resident(std::size_t bytes);
  // Unmaps every buffer in the pool and sets the counts to zero (buffers
  // taken and not yet given back stay valid).
  void drop_all();

  Counts counts() const;
  std::size_t keep() const { return keep_; }

 private:
  struct Block {
    void* data;
    std::size_t bytes;
  };
  const std::size_t keep_;
  mutable std::mutex mutex_;
  std::vector<Block> kept_;
  Counts counts_;
};

}  // namespace psx

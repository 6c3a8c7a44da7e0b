// Process-wide memory settings for programs that handle whole video frames.
//
// Frame work allocates frames of a few megabytes and scratch arrays of tens
// or hundreds of kilobytes on every call. Where the allocator gives such
// blocks back to the system when they are freed, the next call faults every
// page in again, which can cost as much as the work:
//   - with glibc, TuneAllocator's settings keep them in the process;
//   - in the Windows build (core/memory_windows.cpp) the heap takes blocks of
//     about 1 MB and more straight from the system and hands them back on
//     free, and decommits the pages of smaller free blocks. Under Wine here a
//     1080p RGB frame allocated, written and freed took 2.1 ms against 0.07
//     for the same block reused, and a vector of 104 KB 12 µs against 0.5
//     for 64 KB. The build replaces the global operator new and delete: blocks
//     of BlocksKeptLeast bytes and more are kept in a BlockCache when freed,
//     up to BlocksKeptMost bytes in all, and handed out again for their size.
#pragma once

#include <array>
#include <cstddef>

#include "engine/core/short_lock.hpp"

namespace kivra {

// Call once at the start of main. Does nothing where the allocator has no
// such settings (the Windows build keeps its blocks itself, see above).
void TuneAllocator();

inline constexpr std::size_t BlocksKeptLeast = 4096;
inline constexpr std::size_t BlocksKeptMost = std::size_t{128} << 20;

namespace detail {

// Whether this build makes the settings at all (glibc): for tests, since
// nothing else shows when the settings are silently left out.
bool TunesAllocator();
// Whether this build's operator new keeps freed blocks (Windows).
bool KeepsFreedBlocks();

// Freed blocks kept for reuse. Sizes are rounded up to a size class, and a
// block is handed out again only for a request of its class (frames and
// their scratch come back at the same few sizes call after call), the one
// freed last first: it is the likeliest still in the caches. Blocks below
// `least` are not kept (nor rounded); when keeping one would hold more than
// `most` bytes or MostBlocks blocks in all, the blocks freed longest ago go
// first. Thread-safe; one lock, held for a search of the kept blocks.
class BlockCache {
 public:
  struct Source {
    void* (*get)(std::size_t bytes) noexcept;  // null when out of memory
    void (*put)(void* p, std::size_t bytes) noexcept;
  };
  BlockCache(std::size_t least, std::size_t most, Source source) : least_(least), most_(most), source_(source) {}
  ~BlockCache();
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;

  // A block of at least `bytes`, or null when the source has none.
  void* Take(std::size_t bytes) noexcept;
  // A block from Take, with the size it was asked for.
  void Give(void* p, std::size_t bytes) noexcept;
  std::size_t Kept() const;  // bytes held in kept blocks

  // Whether blocks of this size are kept rather than given back at once.
  bool Keeps(std::size_t bytes) const { return Rounded(bytes) >= least_; }
  // The size class: up to the next multiple of an eighth of the largest
  // power of two not above it, and of at least a page (at most 1/8 more
  // than asked). 0 for sizes no address space holds.
  static std::size_t Rounded(std::size_t bytes);

 private:
  struct Block {
    void* p;
    std::size_t size;  // rounded
  };
  // No storage of its own is allocated: the Windows build's operator new
  // uses a cache, so allocating here would come back to it.
  static constexpr std::size_t MostBlocks = 1024;
  const std::size_t least_, most_;
  const Source source_;
  mutable ShortLock mu_;                // held for a search of at most MostBlocks entries
  std::array<Block, MostBlocks> kept_;  // [0, count_), oldest first
  std::size_t count_ = 0, keptBytes_ = 0;
};

}  // namespace detail

}  // namespace kivra

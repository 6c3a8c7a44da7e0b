#include "engine/core/memory.hpp"

// Any C library header defines __GLIBC__ (through <features.h>); without one
// the #if below would always be false and the settings never made.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kivra {

void TuneAllocator() {
#if defined(__GLIBC__)
  // Frames up to 64 MiB come from the heap rather than fresh mappings, and
  // up to 128 MiB of freed heap stays with the process.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

bool detail::TunesAllocator() {
#if defined(__GLIBC__)
  return true;
#else
  return false;
#endif
}

namespace detail {

std::size_t BlockCache::Rounded(std::size_t bytes) {
  const std::size_t step = std::max<std::size_t>(4096, std::bit_floor(bytes) / 8);
  if (bytes > ~std::size_t{0} - (step - 1)) return 0;
  return (bytes + step - 1) / step * step;
}

BlockCache::~BlockCache() {
  for (std::size_t i = 0; i < count_; ++i) source_.put(kept_[i].p, kept_[i].size);
}

void* BlockCache::Take(std::size_t bytes) noexcept {
  if (!Keeps(bytes)) return source_.get(bytes);
  const std::size_t size = Rounded(bytes);
  if (size == 0) return nullptr;  // beyond any address space
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = count_; i-- > 0;)
      if (kept_[i].size == size) {
        void* p = kept_[i].p;
        std::copy(kept_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  kept_.begin() + static_cast<std::ptrdiff_t>(count_), kept_.begin() + static_cast<std::ptrdiff_t>(i));
        --count_;
        keptBytes_ -= size;
        return p;
      }
  }
  return source_.get(size);
}

void BlockCache::Give(void* p, std::size_t bytes) noexcept {
  if (!p) return;
  if (!Keeps(bytes)) return source_.put(p, bytes);
  const std::size_t size = Rounded(bytes);
  if (size > most_) return source_.put(p, size);
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  while (keptBytes_ + size > most_ || count_ - n >= MostBlocks) {
    source_.put(kept_[n].p, kept_[n].size);
    keptBytes_ -= kept_[n++].size;
  }
  std::copy(kept_.begin() + static_cast<std::ptrdiff_t>(n), kept_.begin() + static_cast<std::ptrdiff_t>(count_),
            kept_.begin());
  count_ -= n;
  kept_[count_++] = {p, size};
  keptBytes_ += size;
}

std::size_t BlockCache::Kept() const {
  std::lock_guard lock(mu_);
  return keptBytes_;
}

#if !defined(_WIN32)
bool KeepsFreedBlocks() { return false; }
#endif

}  // namespace detail

}  // namespace kivra

// The Windows build's global operator new and delete (core/memory.hpp says
// why): every block carries its size in a header before it and comes from
// the BlockCache, which keeps those of a page and more and hands the others
// straight to malloc and free. The aligned forms stay the C++ library's
// (they pair _aligned_malloc with _aligned_free and do not meet these).
//
// The linker takes these over the C++ library's: the engine's library comes
// before it on every link line, and this file is pulled in by the first
// operator new it finds undefined. A program linking both would fail with
// duplicate symbols, not run on a mix.
#include <cstdlib>
#include <new>

#include "engine/core/memory.hpp"

namespace kivra {

namespace {

constexpr std::size_t header = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
static_assert(header >= sizeof(std::size_t));

detail::BlockCache& blocks() {
  // In static storage and never destroyed: blocks freed by destructors of
  // objects with static storage may come after it would have been. Making
  // it allocates nothing, so the first operator new may make it.
  alignas(detail::BlockCache) static unsigned char storage[sizeof(detail::BlockCache)];
  static detail::BlockCache* cache = ::new (static_cast<void*>(storage))
      detail::BlockCache(BlocksKeptLeast, BlocksKeptMost,
                         {[](std::size_t bytes) noexcept { return std::malloc(bytes); },
                          [](void* p, std::size_t) noexcept { std::free(p); }});
  return *cache;
}

void* allocate(std::size_t n) noexcept {
  if (n > ~std::size_t{0} - header) return nullptr;
  const std::size_t total = n + header;
  void* base = blocks().Take(total);
  if (!base) return nullptr;
  *static_cast<std::size_t*>(base) = total;
  return static_cast<char*>(base) + header;
}

void release(void* p) noexcept {
  if (!p) return;
  void* base = static_cast<char*>(p) - header;
  blocks().Give(base, *static_cast<const std::size_t*>(base));
}

void* allocateOrThrow(std::size_t n) {
  for (;;) {
    if (void* p = allocate(n)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocateOrNull(std::size_t n) noexcept {
  try {
    return allocateOrThrow(n);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool detail::KeepsFreedBlocks() { return true; }

}  // namespace kivra

void* operator new(std::size_t n) { return kivra::allocateOrThrow(n); }
void* operator new[](std::size_t n) { return kivra::allocateOrThrow(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return kivra::allocateOrNull(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return kivra::allocateOrNull(n); }
void operator delete(void* p) noexcept { kivra::release(p); }
void operator delete[](void* p) noexcept { kivra::release(p); }
void operator delete(void* p, std::size_t) noexcept { kivra::release(p); }
void operator delete[](void* p, std::size_t) noexcept { kivra::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { kivra::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { kivra::release(p); }

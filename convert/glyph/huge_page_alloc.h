// Huge-page storage for the glyph fit's large arrays and tables.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace pixmill {

// `bytes` (a multiple of 2 MB) of zeroed memory mapped on a 2 MB boundary and marked for huge pages, so that it
// comes in with a few faults instead of one per 4 KB page; the pages are mapped as they are first touched. Where
// the system gives no huge pages it is ordinary pages, with the same contents. Give it back with UnmapHugePages.
inline void* MapHugePages(size_t bytes) {
  constexpr size_t kHuge = size_t{1} << 21;
  void* raw = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
  // Hand back the unaligned head and tail.
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t end = start + bytes + kHuge;
  if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
  madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

inline void UnmapHugePages(void* p, size_t bytes) noexcept {
  munmap(p, bytes);
}

// Storage for the fit's large per-cell arrays (megabytes, every byte written as they are filled):
// from 1 MB on, mapped on 2 MB boundaries and marked for huge pages, so that it comes in with a
// few faults instead of one per 4 KB page. Smaller blocks come from the ordinary heap.
template <class T>
struct THugePageAllocator {
  using value_type = T;
  static constexpr size_t kHuge = size_t{1} << 21;
  static constexpr size_t kSmall = kHuge / 2;

  THugePageAllocator() = default;
  template <class U>
  THugePageAllocator(const THugePageAllocator<U>&) noexcept {}

  static size_t Mapped(size_t n) { return (n * sizeof(T) + kHuge - 1) & ~(kHuge - 1); }
  T* allocate(size_t n) {
    if (n * sizeof(T) < kSmall) return std::allocator<T>().allocate(n);
    return static_cast<T*>(MapHugePages(Mapped(n)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kSmall)
      std::allocator<T>().deallocate(p, n);
    else
      UnmapHugePages(p, Mapped(n));
  }
  template <class U>
  bool operator==(const THugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace pixmill

// An allocator for the glyph fit's large per-cell arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include <sys/mman.h>

namespace pixmill {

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
    const size_t bytes = Mapped(n);
    void* raw = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHuge - 1) & ~(kHuge - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + bytes + kHuge;
    if (end > aligned + bytes) munmap(reinterpret_cast<void*>(aligned + bytes), end - aligned - bytes);
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
    return reinterpret_cast<T*>(aligned);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n * sizeof(T) < kSmall)
      std::allocator<T>().deallocate(p, n);
    else
      munmap(p, Mapped(n));
  }
  template <class U>
  bool operator==(const THugePageAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace pixmill

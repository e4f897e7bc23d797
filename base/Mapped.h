#pragma once
// An allocator for the store's big buffers (line text, line spans, sort
// keys and their items): blocks of a megabyte or more are mapped from the
// system and unmapped when freed, so a buffer that goes away gives its
// memory back at once. Through malloc they would land in the per-thread
// arenas (glibc raises its mapping threshold after the first big free) and
// stay resident. Elements are default-initialised: resizing a buffer of
// bytes or spans writes nothing before the caller fills it.
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace tv {

namespace mapped {

inline constexpr std::size_t kMapFrom = std::size_t{1} << 20;

// Whole pages from the system; throws std::bad_alloc when there are none.
void* Map(std::size_t bytes);
void Unmap(void* block, std::size_t bytes) noexcept;

}  // namespace mapped

template <typename T>
class MappedAllocator {
 public:
  using value_type = T;

  MappedAllocator() noexcept = default;
  template <typename U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}  // NOLINT: allocators convert implicitly

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= mapped::kMapFrom) return static_cast<T*>(mapped::Map(bytes));
    return static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= mapped::kMapFrom) {
      mapped::Unmap(p, bytes);
    } else {
      ::operator delete(p, bytes, std::align_val_t{alignof(T)});
    }
  }

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <typename U>
  bool operator==(const MappedAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace tv
